// Opens every window of the user interface offscreen on a generated project and saves one PNG
// per window into the folder given on the command line, so the whole interface can be looked at
// without clicking. Windows added later join the list in `screens` below.
//
//   norv_ui_screens <output folder>

#include "engine/EngineStartup.h"
#include "engine/host/ConsoleHost.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/view/PanoDocument.h"
#include "ui/QuillmereQT.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/shell/ProjectTypeDialog.h"
#include "ui/shell/SplashDialog.h"
#include "ui/imagemanager/ImageManageWidget.h"
#include "ui/widgets/AccordionButton.h"
#include "ui/widgets/DoubleSliderSpinBox.h"
#include "ui/widgets/LineChart.h"
#include "ui/widgets/TCurveEdit.h"
#include "ui/widgets/TGradientBar.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>

#include <cstdio>
#include <cstring>
#include <memory>
#include <functional>
#include <vector>

namespace {

// One picture: its file name and the code that opens the window and returns what to grab.
struct Screen
{
    QString file;
    std::function<QWidget*(QuillmereQT&)> open;
};

void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

bool save(QWidget* widget, const QString& path)
{
    settle();
    const QPixmap picture = widget->grab();
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(stderr, "norv_ui_screens: cannot save %s\n", path.toUtf8().constData());
        return false;
    }
    std::printf("%s\n", path.toUtf8().constData());
    return true;
}

// The menu popped up at the window's corner; closed again by the caller.
QWidget* popped(QMenu* menu, QuillmereQT& window)
{
    menu->popup(window.mapToGlobal(QPoint(0, 0)));
    return menu;
}

// A multi-row project of generated pictures in two groups, for the image manager.
std::unique_ptr<norv::PanoDocument> document; // released before the engine stops

norv::PanoDocument& managerProject()
{
    if (!document) {
        document = std::make_unique<norv::PanoDocument>(u"Neues Panorama 1", 1, 2, norv::PanoDocument::PreviewFinished{});
        for (int i = 0; i < 6; ++i) {
            auto* entry = new norv::ImageEntry;
            auto grey = [i](int w, int h) {
                auto image = std::make_unique<norv::PanoImage>(w, h, norv::PixelType::Rgba8);
                for (int y = 0; y < h; ++y)
                    std::memset(image->rowPointer(y), 0x30 + 0x18 * i, std::size_t(w) * 4);
                return image;
            };
            entry->loadedImage = grey(4000, 3000);
            entry->workingImage = grey(400, 300);
            entry->thumbnail = grey(128, 96);
            const std::u16string name = u"/photos/IMG_10" + std::u16string(1, char16_t(u'0' + i)) + u".jpg";
            entry->loadedImage->files.source.path = name;
            entry->group = i / 4;
            norv::insertImageEntry(document->panorama->images, entry, i);
        }
    }
    return *document;
}

// The shared widgets side by side: accordion sections, an adjustment row, the curve editor with
// its bars and a line chart.
QWidget* sharedWidgets()
{
    auto* page = new QWidget;
    page->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QGridLayout(page);
    auto* column = new QVBoxLayout;
    auto* open = new AccordionButton(page);
    setSectionTitle(open, QStringLiteral("Licht und Farbe"));
    auto* row = new DoubleSliderSpinBox(page);
    row->configure(-100, 0, 20);
    row->setValue(25);
    auto* closed = new AccordionButton(page);
    setSectionTitle(closed, QStringLiteral("Gradationskurve"));
    auto* closedContent = new QLabel(QStringLiteral("..."), page);
    column->addWidget(open);
    column->addWidget(row);
    column->addWidget(closed);
    column->addWidget(closedContent);
    column->addStretch();
    open->setContentWidget(row, true);
    closed->setContentWidget(closedContent, true);
    open->siblings = {closed};
    closed->siblings = {open};
    open->setChecked(true);
    layout->addLayout(column, 0, 0, 2, 1);
    static TCurve curve;
    curve.points = {{0, 0}, {0.3f, 0.2f}, {0.7f, 0.85f}, {1, 1}};
    auto* editor = new TCurveEdit(page);
    editor->setFixedSize(258, 258);
    editor->curve = &curve;
    editor->setCurveKind(1);
    auto* vertical = new TGradientBar(page);
    vertical->vertical = 1;
    vertical->setFixedSize(10, 258);
    auto* horizontal = new TGradientBar(page);
    horizontal->setFixedSize(258, 10);
    layout->addWidget(vertical, 0, 1);
    layout->addWidget(editor, 0, 2);
    layout->addWidget(horizontal, 1, 2);
    auto* chart = new LineChart(page);
    chart->setFixedSize(258, 160);
    chart->series = {{{0, 0.1}, {0.3, 0.5}, {0.6, 0.4}, {1, 0.9}}};
    chart->points = {{0.3, 0.5}, {0.6, 0.4}};
    chart->selectedIndex = 1;
    layout->addWidget(chart, 2, 2);
    page->show();
    return page;
}

std::vector<Screen> screens()
{
    std::vector<Screen> list;
    list.push_back({QStringLiteral("main-window.png"), [](QuillmereQT& w) -> QWidget* { return &w; }});
    // The same window once a single-row project of three pictures is aligned and rendered: the
    // output steps are on and show their texts.
    list.push_back({QStringLiteral("main-window-rendered.png"), [](QuillmereQT& w) -> QWidget* {
                        w.createDocument(QStringLiteral("Neues Panorama 2"));
                        w.taskCombo->setCurrentIndex(1);
                        norv::PanoDocument* document = w.currentDocument();
                        for (int i = 0; i < 3; ++i)
                            document->panorama->images.push_back(new norv::ImageEntry);
                        document->projectState.stage = 12;
                        document->editState->mode = 1;
                        w.updateActions(0);
                        return &w;
                    }});
    for (const char* name : {"menuFile", "menuView", "menuInputImages", "menuPanorama", "menuBearbeiten",
                             "menuOptimize", "menuWindow", "menuHelp"})
        list.push_back(
            {QStringLiteral("menu-%1.png").arg(QLatin1String(name)), [name](QuillmereQT& w) -> QWidget* {
                 return popped(w.findChild<QMenu*>(QLatin1String(name)), w);
             }});
    list.push_back({QStringLiteral("splash.png"), [](QuillmereQT& w) -> QWidget* {
                        splashWindow = new SplashDialog(&w);
                        splashWindow->show();
                        return splashWindow;
                    }});
    list.push_back({QStringLiteral("project-type-dialog.png"), [](QuillmereQT& w) -> QWidget* {
                        auto* dialog = new ProjectTypeDialog(&w, &w);
                        dialog->setAttribute(Qt::WA_DeleteOnClose);
                        dialog->show();
                        return dialog;
                    }});
    list.push_back({QStringLiteral("progress.png"), [](QuillmereQT&) -> QWidget* {
                        progressBegin(1);
                        progressSetStatus(QStringLiteral("Bilder laden..."));
                        progressSetValue(40, 100);
                        return progressWindow;
                    }});
    list.push_back({QStringLiteral("image-manager.png"), [](QuillmereQT&) -> QWidget* {
                        auto* manager = new ImageManageWidget(managerProject().panorama.get());
                        manager->setAttribute(Qt::WA_DeleteOnClose);
                        manager->resize(700, 520);
                        manager->categoryBox()->setCurrentIndex(6);
                        manager->setEditMode(1, false);
                        return manager;
                    }});
    list.push_back({QStringLiteral("shared-widgets.png"), [](QuillmereQT&) -> QWidget* { return sharedWidgets(); }});
    return list;
}

void closeAfter(QWidget* widget)
{
    if (auto* menu = qobject_cast<QMenu*>(widget)) menu->close();
    else if (qobject_cast<ImageManageWidget*>(widget)) delete widget; // its close only asks its window
    else if (widget == progressWindow) progressEnd();
    else if (widget && widget != mainWindow) widget->close();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_FONT_DPI")) qputenv("QT_FONT_DPI", "96");
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: norv_ui_screens <output folder>\n");
        return 2;
    }
    const QString folder = args[1];
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "norv_ui_screens: cannot make %s\n", folder.toUtf8().constData());
        return 1;
    }
    // Nobody answers here: boxes print and take their default, the start-up windows stay shut.
    setUiInteractive(false);
    norv::installConsoleHost();
    norv::engineStartup();
    int failures = 0;
    for (const bool dark : {false, true}) {
        norv::programSettings.form.winDarkMode4 = dark;
        QuillmereQT window;
        mainWindow = &window;
        window.tempFolderCheckDone = true;
        window.startupPending = false;
        window.resize(1200, 800);
        window.show();
        // The generated project: a new multi-row document, the way the start-up makes it.
        window.createDocument(QStringLiteral("Neues Panorama 1"));
        window.updateActions(0);
        const QString prefix = dark ? QStringLiteral("dark-") : QString();
        for (const Screen& screen : screens()) {
            QWidget* widget = screen.open(window);
            if (!widget || !save(widget, folder + QLatin1Char('/') + prefix + screen.file)) ++failures;
            closeAfter(widget);
            settle();
        }
        splashWindow = nullptr;
        mainWindow = nullptr;
    }
    document.reset();
    norv::engineShutdown();
    return failures == 0 ? 0 : 1;
}
