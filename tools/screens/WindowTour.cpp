// Opens every window of the user interface offscreen, one after another, on generated projects,
// and hands each to a visitor while it is shown. Windows added later join the list in `screens`
// below, or in `documentScreens` when they need the aligned project.

#include "tools/screens/WindowTour.h"

#include "engine/host/ConsoleHost.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "engine/host/Folders.h"
#include "engine/host/SettingsFile.h"
#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/Renderer3D.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/webexport/WebExportHost.h"
#include "ui/QuillmereQT.h"
#include "ui/dialogs/editing/CropDialog.h"
#include "ui/dialogs/editing/KeypointEditorDialog.h"
#include "ui/dialogs/editing/MaskDialog.h"
#include "ui/dialogs/editing/RotateDialog.h"
#include "ui/dialogs/hdr/SavePostProcessingDialog.h"
#include "ui/dialogs/output/ExportSaveDialog.h"
#include "ui/dialogs/output/ImageOpenDialog.h"
#include "ui/dialogs/output/PrintPosterDialog.h"
#include "ui/dialogs/output/RectilinearDialog.h"
#include "ui/dialogs/output/SaveAsImageDialog.h"
#include "ui/dialogs/settings/CamEditDialog.h"
#include "ui/dialogs/settings/DConsoleDialog.h"
#include "ui/dialogs/settings/LensDatabaseDialog.h"
#include "ui/dialogs/settings/LensParametersDialog.h"
#include "ui/dialogs/settings/LocationDialog.h"
#include "ui/dialogs/settings/PanoImportDialog.h"
#include "ui/dialogs/settings/PanoInfoDialog.h"
#include "ui/dialogs/settings/PicInfoDialog.h"
#include "ui/dialogs/settings/RawSettingsDialog.h"
#include "ui/dialogs/settings/UpdateCheckDialog.h"
#include "ui/toolwindows/HsConfigWidget.h"
#include "ui/toolwindows/ToolSettingsDialog.h"
#include "ui/dialogs/hdr/HdrModeDialog.h"
#include "ui/dialogs/output/SizeDialog.h"
#include "ui/dialogs/settings/AboutDialog.h"
#include "ui/dialogs/settings/PrefsDialog.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/document/DocumentHooks.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PopupOverviewDialog.h"
#include "ui/mainwindow/AlignCommands.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/EditCommands.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/shell/ProjectTypeDialog.h"
#include "ui/shell/QtHostCallbacks.h"
#include "ui/shell/SplashDialog.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/imagemanager/ImageManageWidget.h"
#include "ui/widgets/AccordionButton.h"
#include "ui/widgets/DoubleSliderSpinBox.h"
#include "ui/widgets/LineChart.h"
#include "ui/widgets/TCurveEdit.h"
#include "ui/widgets/TGradientBar.h"
#include "ui/toolwindows/ToolboxDialog.h"

#include <QApplication>
#include <QWindow>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QScrollArea>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QMenu>
#include <QListWidget>
#include <QTabWidget>
#include <QPointer>
#include <QTimer>
#include <QMenuBar>
#include <QPixmap>

#include <cstdio>
#include <cstring>
#include <memory>
#include <tuple>
#include <functional>
#include <vector>

namespace {

// One window: its name and the code that opens it and returns what to visit.
struct Screen
{
    QString name;
    std::function<QWidget*(QuillmereQT&)> open;
};

void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

bool visitShown(const WindowVisit& visit, QWidget* widget, const QString& name)
{
    settle();
    // On a real display the window manager maps a window and may size it a moment after show():
    // wait until it is exposed, then let the layouts follow its final size.
    if (QGuiApplication::platformName() != QLatin1String("offscreen") && widget) {
        QElapsedTimer waiting;
        waiting.start();
        const QWindow* shown = widget->window()->windowHandle();
        while (shown && !shown->isExposed() && waiting.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        waiting.restart();
        while (waiting.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return visit(widget, name);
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
    list.push_back({QStringLiteral("main-window"), [](QuillmereQT& w) -> QWidget* { return &w; }});
    for (const char* name : {"menuFile", "menuView", "menuInputImages", "menuPanorama", "menuBearbeiten",
                             "menuOptimize", "menuWindow", "menuHelp"})
        list.push_back(
            {QStringLiteral("menu-%1").arg(QLatin1String(name)), [name](QuillmereQT& w) -> QWidget* {
                 return popped(w.findChild<QMenu*>(QLatin1String(name)), w);
             }});
    list.push_back({QStringLiteral("splash"), [](QuillmereQT& w) -> QWidget* {
                        splashWindow = new SplashDialog(&w);
                        splashWindow->show();
                        return splashWindow;
                    }});
    list.push_back({QStringLiteral("project-type-dialog"), [](QuillmereQT& w) -> QWidget* {
                        auto* dialog = new ProjectTypeDialog(&w, &w);
                        dialog->setAttribute(Qt::WA_DeleteOnClose);
                        dialog->show();
                        return dialog;
                    }});
    list.push_back({QStringLiteral("progress"), [](QuillmereQT&) -> QWidget* {
                        progressBegin(1);
                        progressSetStatus(QStringLiteral("Bilder laden..."));
                        progressSetValue(40, 100);
                        return progressWindow;
                    }});
    list.push_back({QStringLiteral("image-manager"), [](QuillmereQT&) -> QWidget* {
                        auto* manager = new ImageManageWidget(managerProject().panorama.get());
                        manager->setAttribute(Qt::WA_DeleteOnClose);
                        manager->resize(700, 520);
                        manager->categoryBox()->setCurrentIndex(6);
                        manager->setEditMode(1, false);
                        return manager;
                    }});
    list.push_back({QStringLiteral("shared-widgets"), [](QuillmereQT&) -> QWidget* { return sharedWidgets(); }});
    // The dialogs, shown without a modal loop and closed (and deleted) after their picture.
    auto dialog = [&list](const char* name, std::function<QDialog*(QuillmereQT&)> make) {
        list.push_back({QString::fromLatin1(name), [make](QuillmereQT& w) -> QWidget* {
                            QDialog* d = make(w);
                            d->setAttribute(Qt::WA_DeleteOnClose);
                            d->show();
                            return d;
                        }});
    };
    dialog("hdr-mode-dialog", [](QuillmereQT& w) { return new HdrModeDialog(&w); });
    dialog("size-dialog", [](QuillmereQT& w) { return new SizeDialog(&w); });
    dialog("about-dialog", [](QuillmereQT& w) { return new AboutDialog(&w); });
    dialog("licences-dialog", [](QuillmereQT& w) { return new LicensesDialog(&w); });
    dialog("preferences-dialog", [](QuillmereQT& w) { return new PrefsDialog(&w); });
    // The other pages of the preferences, each in a window of its own.
    for (int page = 1; page < 7; ++page)
        dialog(qPrintable(QStringLiteral("preferences-dialog-%1").arg(page + 1)), [page](QuillmereQT& w) {
            auto* preferences = new PrefsDialog(&w);
            preferences->catList->setCurrentRow(page);
            return preferences;
        });
    dialog("rotate-dialog", [](QuillmereQT& w) { return new RotateDialog(&w); });
    dialog("save-preset-dialog", [](QuillmereQT& w) { return new SavePostProcessingDialog(&w); });
    dialog("camera-dialog", [](QuillmereQT& w) { return new CamEditDialog(&w); });
    dialog("lens-database-dialog", [](QuillmereQT& w) {
        return new LensDatabaseDialog(LensRecord{}, QDir::temp().filePath(QStringLiteral("screens-lensdb.dat")).toStdString(),
                                      &w);
    });
    dialog("location-dialog",
           [](QuillmereQT& w) { return new LocationDialog(w.currentDocument()->geoLocation, &w); });
    dialog("update-check-dialog", [](QuillmereQT& w) { return new UpdateCheckDialog(&w); });
    dialog("console-dialog", [](QuillmereQT& w) { return new DConsoleDialog(&w); });
    dialog("raw-settings-dialog", [](QuillmereQT& w) { return new RawSettingsDialog(&w, std::u16string()); });
    dialog("tool-presets-dialog", [](QuillmereQT& w) { return new ToolSettingsDialog(&w, QDir::tempPath()); });
    dialog("image-open-dialog", [](QuillmereQT& w) {
        static OpenDialogState state;
        return new ImageOpenDialog(&w, state);
    });
    dialog("export-save-dialog", [](QuillmereQT& w) {
        static ExportSaveDialogState state;
        return new ExportSaveDialog(&w, state);
    });
    return list;
}

// A project of real pixels: a rig of `rows` rows of three views that the sample-rig tool beside
// this program cuts from a photograph of Debian's wallpapers into `folder`; none when either is
// missing. focal35 receives the views' 35 mm focal length.
QList<QUrl> projectImages(const QString& folder, const char* rows, double& focal35)
{
    QList<QUrl> urls;
    const QString photograph = QStringLiteral("/usr/share/wallpapers/Path/contents/images/1920x1200.jpg");
    if (!QDir().mkpath(folder)) return urls;
    QProcess rig;
    rig.start(QCoreApplication::applicationDirPath() + QStringLiteral("/norv_sample_rig"),
              {photograph, folder, rows, "3", "480", "360", "40", "7", "2", "0.2", "0.03"});
    if (!rig.waitForFinished(-1) || rig.exitCode() != 0) return urls;
    QFile list(folder + QStringLiteral("/rig.txt"));
    if (!list.open(QIODevice::ReadOnly)) return urls;
    QTextStream in(&list);
    focal35 = in.readLine().split(QLatin1Char(' ')).value(5).toDouble();
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.isEmpty()) urls << QUrl::fromLocalFile(folder + QLatin1Char('/') + line.section(QLatin1Char(' '), 0, 0));
    }
    return urls;
}

// A new single-row document of the views, as the task box and a drop make it.
MDIChildWin* singleRowDocument(QuillmereQT& window, const QString& title, const QList<QUrl>& urls)
{
    window.createDocument(title);
    window.modeIndexChanged(1);
    MDIChildWin* row = currentDocumentWindow();
    row->dropFiles(urls);
    return row;
}

// Waits until no section of the tool window is opening: the panels open one with a 300 ms
// animation that on a busy machine may take longer (a few seconds at most).
void waitForSections(ToolboxDialog* tools)
{
    QElapsedTimer opening;
    opening.start();
    const auto moving = [tools] {
        for (AccordionButton* header : tools->findChildren<AccordionButton*>())
            if (header->animations().state() == QAbstractAnimation::Running) return true;
        return false;
    };
    while (opening.elapsed() < 500 || (moving() && opening.elapsed() < 5000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A single-row project of one row of views, stitched and rendered through the window's own
// commands: the panels that only a single row has (its alignment, blends and details), then the
// main window with the rendered panorama, the overview popup over it and the tool window's output
// panels.
int singleRowScreens(QuillmereQT& window, const QList<QUrl>& urls, double focal35, const WindowVisit& visit,
                     const QString& prefix)
{
    if (urls.isEmpty()) return 0;
    int failures = 0;
    auto shoot = [&](QWidget* widget, const QString& name) {
        if (!visitShown(visit, widget, prefix + name)) ++failures;
    };
    MDIChildWin* row = singleRowDocument(window, QStringLiteral("Eine Reihe"), urls);
    norv::PanoDocument& document = *row->document;
    norv::PanoramaSettings& settings = document.settings;
    settings.focalLength = settings.configuredFocalLength = focal35;
    settings.focalMode = 2;
    stitchSingleRowCommand(window, document, false, false);
    if (document.projectState.stage < 10) {
        std::fprintf(stderr, "window tour: the row was not stitched; no single-row panels and no rendered window\n");
        return 1;
    }
    auto* tools = dynamic_cast<ToolboxDialog*>(documentToolWindow);
    if (!tools) return failures + 1;
    const auto panel = [&](bool entered, const char* file) {
        if (!entered) {
            std::fprintf(stderr, "window tour: the single row refused the panel %s\n", file);
            ++failures;
            return;
        }
        waitForSections(tools);
        shoot(tools, QLatin1String(file));
        tools->finish();
        settle();
    };
    panel(editImageAlignmentCommand(window, &document, 0), "tool-alignment-row");
    panel(editToolModeCommand(window, &document, norv::EditModeBlend), "tool-blend");
    panel(editToolModeCommand(window, &document, norv::EditModeDetails), "tool-details");

    renderModeCommand(window, &document);
    if (!renderPanoramaCommand(window, &document)) {
        std::fprintf(stderr, "window tour: the row was not rendered; no rendered window\n");
        return failures + 1;
    }
    tools->finish();
    settle();
    shoot(&window, QStringLiteral("main-window-rendered"));
    // The post-processing menu over the rendered row: the effect filters are offered here, for a
    // single row (the filters have no window of their own).
    QWidget* effects = popped(window.ui.menuOptimize, window);
    shoot(effects, QStringLiteral("menu-effect-filters"));
    window.ui.menuOptimize->close();
    settle();
    if (overviewPopup) {
        overviewPopup->show();
        shoot(overviewPopup, QStringLiteral("overview-popup"));
        overviewPopup->close();
        settle();
    }
    // The output steps' panels of the tool window over the rendered panorama.
    for (const auto& [mode, subMode, file] :
         {std::tuple{norv::EditModeGraphics, 1, "tool-graphics"}, {norv::EditModeHotspots, 5, "tool-hotspots"}}) {
        tools->setupForMode(mode, subMode);
        tools->show();
        shoot(tools, QLatin1String(file));
        tools->hide();
        settle();
    }
    return failures;
}

// The document windows over the project: the single-row strip, the multi-row input overview and,
// once the program has aligned the views, the 3D and 2D tabs.
int documentScreens(QuillmereQT& window, const QList<QUrl>& urls, double focal35, const WindowVisit& visit,
                    const QString& prefix)
{
    if (urls.isEmpty()) return 0;
    int failures = 0;
    auto shoot = [&](QWidget* widget, const QString& name) {
        if (!visitShown(visit, widget, prefix + name)) ++failures;
    };
    singleRowDocument(window, QStringLiteral("Einzelbilder"), urls);
    shoot(&window, QStringLiteral("document-strip"));

    window.createDocument(QStringLiteral("Mehrere Reihen"));
    MDIChildWin* multi = currentDocumentWindow();
    multi->dropFiles(urls);
    shoot(&window, QStringLiteral("document-overview"));
    auto* pano = dynamic_cast<norv::PanoramaMultiRow*>(multi->panorama());
    norv::PanoramaSettings& settings = multi->document->settings;
    settings.focalLength = settings.configuredFocalLength = focal35;
    settings.focalMode = 2;
    if (!pano || pano->align(true, true, false, false) != norv::alignOk) {
        std::fprintf(stderr, "window tour: the views were not aligned (%s); no 3D and 2D pictures\n",
                     pano ? pano->alignmentMessage.c_str() : "");
        return failures;
    }
    multi->editState()->enterMode(0, 0);
    multi->setEditMode(0);
    multi->setPreviewMode(1);
    multi->DisplayModeTab->setCurrentWidget(multi->View3DTab);
    if (multi->renderer3D()) multi->renderer3D()->showImage(multi->viewState.get(), 1);
    multi->invalidateView(0);
    shoot(&window, QStringLiteral("document-3d"));
    multi->DisplayModeTab->setCurrentWidget(multi->View2DTab);
    multi->zoomToFit();
    multi->invalidateView(0);
    shoot(&window, QStringLiteral("document-2d"));
    // The tool window's HDR and post-processing panels, as the edit modes open them.
    if (auto* tools = dynamic_cast<ToolboxDialog*>(documentToolWindow)) {
        const auto panel = [&](int mode, const char* file) {
            multi->editState()->enterMode(mode, 0);
            multi->setEditMode(mode);
            waitForSections(tools);
            shoot(tools, QLatin1String(file));
            multi->editState()->enterMode(0, 0);
            multi->setEditMode(0);
        };
        panel(norv::EditModeHdr, "tool-hdr");
        // Post-processing works on the rendered panorama.
        if (multi->document->projectState.stage < 10) multi->document->projectState.stage = 10;
        if (pano->createResultImage()) {
            multi->recreateView();
            multi->zoomToFit();
            panel(norv::EditModePostProcessing, "tool-postprocessing");
        } else {
            std::fprintf(stderr, "window tour: the panorama was not rendered; no post-processing panel\n");
            ++failures;
        }
    }
    // The dialogs over the aligned (and, when it rendered, finished) project, shown without a
    // modal loop and closed after their picture.
    // Deleted here rather than on close: on a busy X server a popup can lose its grab and close
    // itself before its visit, and is then shown again instead of being visited after deletion.
    const auto show = [&](QWidget* widget, const char* file) {
        widget->show();
        settle();
        for (int retry = 0; retry < 3 && !widget->isVisible(); ++retry) {
            widget->show();
            settle();
        }
        shoot(widget, QLatin1String(file));
        const QPointer<QWidget> alive(widget);
        widget->close();
        settle();
        delete alive.data(); // a dialog that deletes itself on close is gone already
    };
    // The result first: the exposure mode below drops it.
    if (pano->resultImage) {
        auto* save = new SaveAsImageDialog(&window);
        save->setFileNames(QStringLiteral("panorama"), QDir::tempPath());
        save->prepareForImage(pano->resultImage->width(), pano->resultImage->height(), pano->resultImage->pixelType(),
                              &pano->images.front()->metadata);
        show(save, "save-as-image-dialog");
        auto* view = new RectilinearDialog(&window);
        view->resize(900, 600);
        view->setPanorama(pano->resultImage.get(), 360.0, -90.0, 90.0, true, false, pano->colourContext.get(), pano,
                          multi->document.get(), nullptr);
        show(view, "rectilinear-view-dialog");
        show(new PrintPosterDialog(&window, *pano->resultImage, &pano->postProcessor, 2), "poster-dialog");
        auto* poster = new PrintPosterDialog(&window, *pano->resultImage, &pano->postProcessor, 2);
        if (auto* tabs = poster->findChild<QTabWidget*>(QStringLiteral("pageControl1"))) tabs->setCurrentIndex(1);
        show(poster, "poster-dialog-settings");
    }
    if (auto* panels = dynamic_cast<ToolboxDialog*>(documentToolWindow)) {
        for (const auto& [mode, file] : {std::pair{norv::EditModeFocal, "tool-lens"},
                                          {norv::EditModeAlign, "tool-alignment"},
                                          {norv::EditModeExposure, "tool-exposure"},
                                          {norv::EditModeHorizon, "tool-horizon"},
                                          {norv::EditModeRender, "tool-render"}}) {
            multi->editState()->enterMode(mode, 0);
            multi->setEditMode(mode);
            settle();
            shoot(panels, QLatin1String(file));
            // The lens panel's last command sits below the fold: shown as a person scrolls to it.
            if (mode == norv::EditModeFocal)
                if (auto* command = panels->findChild<QPushButton*>(QStringLiteral("lensProfileButton"))) {
                    QWidget* around = command->parentWidget();
                    while (around && !qobject_cast<QScrollArea*>(around)) around = around->parentWidget();
                    if (auto* scroll = qobject_cast<QScrollArea*>(around)) {
                        scroll->ensureWidgetVisible(command);
                        settle();
                        shoot(panels, QStringLiteral("tool-lens-lensfun"));
                    }
                }
            multi->editState()->enterMode(0, 0);
            multi->setEditMode(0);
        }
    }
    show(new KeypointEditorDialog(&window, pano, 0, 1), "keypoint-editor");
    show(new MaskDialog(&window, pano, 0), "mask-dialog");
    show(new CropDialog(&window, pano, 0), "fisheye-crop-dialog");
    show(new LensParametersDialog(&window, pano, 0), "lens-parameters-dialog");
    {
        auto* properties = new PanoInfoDialog(&window);
        norv::PanoDocument* projectDocument = multi->document.get();
        properties->currentDocument = [projectDocument] { return projectDocument; };
        show(properties, "properties-dialog");
        auto* information = new PicInfoDialog(&window);
        information->entry = pano->images.front();
        information->panorama = pano;
        show(information, "image-information-dialog");
    }
    {
        auto* popup = new HsConfigWidget(&window);
        popup->setWindowFlags(Qt::Popup);
        show(popup, "hotspot-properties-popup");
    }
    // Last: the import window writes its extent into the project at once.
    if (PanoImportDialog* import = runPanoImportDialog(&window, multi->document.get(), connectPanoImportToMainWindow))
        show(import, "panorama-import-dialog");
    return failures;
}

// The web export dialog of the tourgen module beside the program, one visit per page of its
// category list, then cancelled.
int webExportScreens(QuillmereQT& window, const WindowVisit& visit, const QString& prefix)
{
    int failures = 0;
    int pages = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("MainDlg")) return;
        poll.stop();
        if (auto* list = dialog->findChild<QListWidget*>(QStringLiteral("catList"))) {
            for (int row = 0; row < list->count(); ++row) {
                list->setCurrentRow(row);
                ++pages;
                if (!visitShown(visit, dialog, prefix + QStringLiteral("web-export-%1").arg(row + 1))) ++failures;
            }
        }
        dialog->reject();
    });
    poll.start(20);
    norv::PanoramaSettings settings;
    norv::WebExportDocument document;
    document.settings = &settings;
    QTemporaryDir folder;
    norv::webExportUiHooks.mainWindow = &window;
    norv::configureInteractiveExport(document, 4000, 2000, false,
                                     (folder.path() + QStringLiteral("/tour.html")).toStdU16String());
    norv::webExportUiHooks.mainWindow = nullptr;
    if (pages == 0) {
        std::fprintf(stderr, "window tour: the web export dialog did not open\n");
        ++failures;
    }
    return failures;
}

// The tour window of the tourgen module over a tour of another viewer (two scenes linked both
// ways, one with an info spot), then closed.
int tourEditScreens(QuillmereQT& window, const WindowVisit& visit, const QString& prefix)
{
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("rundgang.xml")));
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly)) return 1;
    file.write(R"(<krpano title="Haus" onstart="loadscene(flur, null, MERGE);">
<scene name="flur" title="Flur"><view hlookat="0" vlookat="0" fov="90"/>
<image type="CUBE" multires="true" tilesize="512"><level tiledimagewidth="1024" tiledimageheight="1024">
<front url="t/flur_f_%v_%h.jpg"/><right url="t/flur_r_%v_%h.jpg"/><back url="t/flur_b_%v_%h.jpg"/>
<left url="t/flur_l_%v_%h.jpg"/><up url="t/flur_u_%v_%h.jpg"/><down url="t/flur_d_%v_%h.jpg"/></level></image>
<hotspot name="tuer" ath="40" atv="5" tooltip="Zur Küche" linkedscene="kueche" linkedscene_lookat="90,0,70"/>
</scene>
<scene name="kueche" title="Küche"><view hlookat="0" vlookat="0" fov="90"/>
<image type="CUBE" multires="true" tilesize="512"><level tiledimagewidth="1024" tiledimageheight="1024">
<front url="t/kueche_f_%v_%h.jpg"/><right url="t/kueche_r_%v_%h.jpg"/><back url="t/kueche_b_%v_%h.jpg"/>
<left url="t/kueche_l_%v_%h.jpg"/><up url="t/kueche_u_%v_%h.jpg"/><down url="t/kueche_d_%v_%h.jpg"/></level></image>
<hotspot name="zurueck" ath="-120" atv="2" tooltip="Zum Flur" linkedscene="flur"/>
</scene></krpano>
)");
    file.close();
    int failures = 0;
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("TourEditDlg")) return;
        poll.stop();
        shown = true;
        if (!visitShown(visit, dialog, prefix + QStringLiteral("tour-edit-dialog"))) ++failures;
        dialog->reject();
    });
    poll.start(20);
    norv::editTour(file.fileName().toStdU16String(), &window);
    if (!shown) {
        std::fprintf(stderr, "window tour: the tour window did not open\n");
        ++failures;
    }
    return failures;
}

void closeAfter(QWidget* widget)
{
    if (auto* menu = qobject_cast<QMenu*>(widget)) menu->close();
    else if (qobject_cast<ImageManageWidget*>(widget)) delete widget; // its close only asks its window
    else if (widget == progressWindow) progressEnd();
    else if (widget && widget != mainWindow) widget->close();
}

} // namespace


void prepareWindowTour()
{
    // Nobody answers here: boxes print and take their default, the start-up windows stay shut.
    setUiInteractive(false);
    norv::installConsoleHost();
    // The document windows' scroll bars, cursors, zoom and title slots.
    static norv::HostCallbacks host = *norv::hostCallbacks;
    installDocumentHostSlots(host);
    norv::hostCallbacks = &host;
    // The aligned project keeps its working copies in the per-user temporary folder.
    int fellBack = 0;
    norv::setupTempFolder(true, u"", &fellBack);
    // The program's modules (the web export's tourgen) are found beside this program, as beside
    // the program itself; the per-user folders stay the test's.
    if (norv::programFolder.empty()) norv::programFolder = platform::fromUtf8(platform::executableFolder());
    // Cache names carry the process, as in the program, so runs side by side never meet.
    norv::appSettings.processId = platform::currentProcessId();
    if (norv::appSettings.previewSize == 0) norv::appSettings.previewSize = 1000000;
}

int tourWindows(const WindowVisit& visit)
{
    QTemporaryDir project;
    double focal35 = 0;
    const QList<QUrl> urls =
        project.isValid() ? projectImages(project.filePath(QStringLiteral("rig")), "2", focal35) : QList<QUrl>();
    double rowFocal35 = 0;
    const QList<QUrl> rowUrls =
        project.isValid() ? projectImages(project.filePath(QStringLiteral("row")), "1", rowFocal35) : QList<QUrl>();
    int failures = 0;
    for (const bool dark : {false, true}) {
        norv::programSettings.form.winDarkMode4 = dark;
        QuillmereQT window;
        mainWindow = &window;
        // The tool window's slots, as the program's host table has them once the window made it.
        norv::hostCallbacks->updateToolWindow = qtHostCallbacks.updateToolWindow;
        norv::hostCallbacks->isToolWindowVisible = qtHostCallbacks.isToolWindowVisible;
        norv::hostCallbacks->selectImage = qtHostCallbacks.selectImage;
        window.tempFolderCheckDone = true;
        window.startupPending = false;
        // As in the program: the plug-ins are bound on the first show, the effect filters ahead of
        // the post-processing menu's closing entries.
        window.loadPluginsOnFirstShow = true;
        // The program scales its window with the font DPI; so does the tour.
        const double scale = window.logicalDpiX() / 96.0;
        window.resize(qRound(1200 * scale), qRound(800 * scale));
        window.show();
        // The generated project: a new multi-row document, the way the start-up makes it.
        window.createDocument(QStringLiteral("Neues Panorama 1"));
        window.updateActions(0);
        const QString prefix = dark ? QStringLiteral("dark-") : QString();
        for (const Screen& screen : screens()) {
            QWidget* widget = screen.open(window);
            if (!widget || !visitShown(visit, widget, prefix + screen.name)) ++failures;
            closeAfter(widget);
            settle();
        }
        failures += webExportScreens(window, visit, prefix);
        failures += tourEditScreens(window, visit, prefix);
        failures += singleRowScreens(window, rowUrls, rowFocal35, visit, prefix);
        failures += documentScreens(window, urls, focal35, visit, prefix);
        splashWindow = nullptr;
        mainWindow = nullptr;
    }
    document.reset();
    return failures;
}
