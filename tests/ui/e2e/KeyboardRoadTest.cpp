// The window's road finished by the keyboard alone: every window from the start to the end is
// reached by its shortcut and answered by keys typed where the focus is, as a person without a
// mouse works; no step clicks a button or sets a field's text.

#include "tests/ui/e2e/WindowRoad.h"
#include "tests/ui/shell/SampleRig.h"

#include "engine/view/PanoDocument.h"
#include "ui/QuillmereQT.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/DocumentWindowGlue.h"

#include <QAction>
#include <QDir>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>

#include <string>
#include <vector>

namespace {

using namespace road;

// Where the keys go: the focused widget of the active window, else that window.
QWidget* keyTarget()
{
    if (QWidget* focus = QApplication::focusWidget()) return focus;
    if (QWidget* active = QApplication::activeModalWidget()) return active;
    return QApplication::activeWindow();
}

// Makes `window` the active one, as the window manager does for a new modal window.
void activate(QWidget* window)
{
    if (window && QApplication::activeWindow() != window) {
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }
}

// Keys pressed in the window `window` (the modal window on the screen when null).
void keys(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    activate(window ? window : QApplication::activeModalWidget());
    QTest::keyClick(keyTarget(), key, modifiers);
}

// Text typed into the focused field, after selecting what it holds (Ctrl+A).
void typeReplacing(QWidget* window, const QString& text)
{
    keys(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(keyTarget(), text);
}

// The modal window on the screen of class `className`.
QWidget* modal(const char* className)
{
    QWidget* w = QApplication::activeModalWidget();
    return w && w->isVisible() && w->inherits(className) ? w : nullptr;
}

// A file dialog answered by keys: the name typed into its name field (where it opens with the
// focus) and Return.
Step fileTyped(const std::string& name, const QString& title, const QString& path)
{
    return {name, [title] { return fileDialog(title) != nullptr; },
            [title, path] {
                QFileDialog* dialog = fileDialog(title);
                typeReplacing(dialog, path);
                keys(dialog, Qt::Key_Return);
            }};
}

TEST(KeyboardRoad, FromTheImportToTheSavedProjectByKeysAlone)
{
    ProgramEnvironment environment;
    const auto& home = environment.home;
    const QStringList views =
        cutRig(home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    ASSERT_EQ(views.size(), 3);
    QString typedViews;
    for (const QString& view : views) typedViews += QStringLiteral("\"%1\" ").arg(view);
    QString image;
    // The page goes into a folder of pages, the project into a folder of its own.
    QDir().mkpath(QString::fromStdString(home.file("seiten")));
    QDir().mkpath(QString::fromStdString(home.file("st")));
    const QString page = QString::fromStdString(home.file("seiten/wald.html"));
    const QString project = QString::fromStdString(home.file("st/ufer.qzp"));
    const QString presets = QStringLiteral("Vorgaben");
    const QString render = QStringLiteral("Panorama fertigstellen");
    QStringList seen;
    bool presetsGreyedWithReason = false, quitInFileMenu = false, askedOnQuit = false;
    QString firstPageProposal, secondPageProposal;
    Road road({
        {"Return on the splash window", [] { return visibleWindow("SplashDialog") != nullptr; },
         [] { keys(visibleWindow("SplashDialog"), Qt::Key_Return); }},
        {"Return on the task chooser", [] { return visibleButton(visibleWindow("ProjectTypeDialog"), "Panorama erstellen"); },
         [] { keys(visibleWindow("ProjectTypeDialog"), Qt::Key_Return); }},
        {"Ctrl+I in the new project", [] { return idle() && documentWindow() != nullptr; },
         [] { press(Qt::Key_I, Qt::ControlModifier); }},
        fileTyped("the views' names", QStringLiteral("Bilder importieren..."), typedViews),
        {"F2 once the views are in", [] { return idle() && imageCount() == 3; }, [] { press(Qt::Key_F2); }},
        {"Return in the presets", [presets] { return idle() && toolWindow(presets) != nullptr; },
         [presets] { keys(toolWindow(presets), Qt::Key_Return); }},
        {"F3 once the presets are confirmed", [] { return idle() && !visibleWindow("ToolboxDialog"); },
         [] { press(Qt::Key_F3); }},
        {"the aligned views", [] { return idle() && stage() >= 10; },
         [&] {
             QAction* entry = mainWindow->findChild<QAction*>(QStringLiteral("actionPresets"));
             presetsGreyedWithReason = entry && !entry->isEnabled() && entry->statusTip().contains("Ausrichtung");
             press(Qt::Key_F5);
         }},
        {"Return in the render panel", [render] { return idle() && toolWindow(render) != nullptr; },
         [render] { keys(toolWindow(render), Qt::Key_Return); }},
        {"Ctrl+J on the rendered panorama", [] { return idle() && stage() >= 12 && !visibleWindow("ToolboxDialog"); },
         [] { press(Qt::Key_J, Qt::ControlModifier); }},
        {"Return in the save-as-image window, on the proposed name", [] { return modal("SaveAsImageDialog") != nullptr; },
         [&image] {
             image = modal("SaveAsImageDialog")->findChild<QLineEdit*>(QStringLiteral("ldrImgFileName"))->text();
             keys(modal("SaveAsImageDialog"), Qt::Key_Return);
         }},
        {"Ctrl+D once the image is written", [&image] { return idle() && !image.isEmpty() && QFileInfo(image).size() > 0; },
         [] { press(Qt::Key_D, Qt::ControlModifier); }},
        {"the page's name typed and Return", [] { return modal("MainDlg") != nullptr; },
         [&, page] {
             QWidget* dialog = modal("MainDlg");
             firstPageProposal = dialog->findChild<QLineEdit*>(QStringLiteral("filenameEdit"))->text();
             typeReplacing(dialog, page);
             keys(dialog, Qt::Key_Return);
         }},
        {"Escape on the question after the export", [page] { return QFileInfo::exists(page) && messageBox(QStringLiteral("anzeigen")); },
         [] { keys(messageBox(QStringLiteral("anzeigen")), Qt::Key_Escape); }},
        {"Ctrl+S once the page is written", [] { return idle(); }, [] { press(Qt::Key_S, Qt::ControlModifier); }},
        fileTyped("the project's name", QStringLiteral("Projekt speichern..."), project),
        {"Ctrl+D once the project is saved", [project] { return idle() && QFileInfo::exists(project); },
         [] { press(Qt::Key_D, Qt::ControlModifier); }},
        {"Escape on the web export", [] { return modal("MainDlg") != nullptr; },
         [&] {
             QWidget* dialog = modal("MainDlg");
             secondPageProposal = dialog->findChild<QLineEdit*>(QStringLiteral("filenameEdit"))->text();
             keys(dialog, Qt::Key_Escape);
         }},
        {"F5 after the web export's Escape", [] { return idle(); }, [] { press(Qt::Key_F5); }},
        {"Escape on the render's question whether to let the picture go", [] { return messageBox(QStringLiteral("verworfen")) != nullptr; },
         [] { keys(messageBox(QStringLiteral("verworfen")), Qt::Key_Escape); }},
        {"Ctrl+J once the panel is gone", [] { return idle() && !visibleWindow("ToolboxDialog"); },
         [] { press(Qt::Key_J, Qt::ControlModifier); }},
        {"Escape in the save-as-image window", [] { return modal("SaveAsImageDialog") != nullptr; },
         [] { keys(modal("SaveAsImageDialog"), Qt::Key_Escape); }},
        {"Ctrl+Shift+E on the rendered panorama", [] { return idle(); },
         [] { press(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"Escape on the question whether to let the picture go", [] { return messageBox(QStringLiteral("verworfen")) != nullptr; },
         [] { keys(messageBox(QStringLiteral("verworfen")), Qt::Key_Escape); }},
        {"Ctrl+Q after the dialogs' Escapes", [] { return idle() && !visibleWindow("ToolboxDialog"); },
         [&] {
             QAction* quit = mainWindow->findChild<QAction*>(QStringLiteral("actionQuit"));
             quitInFileMenu = quit && quit->shortcut() == QKeySequence(QStringLiteral("Ctrl+Q"));
             // Nothing changed since the save: a question here is one too many; it is answered
             // "Nein" by its letter so that the program still ends.
             auto* answer = new QTimer(mainWindow);
             QObject::connect(answer, &QTimer::timeout, [&] {
                 if (QMessageBox* box = messageBox(QStringLiteral("speichern"))) {
                     askedOnQuit = true;
                     keys(box, Qt::Key_Escape);
                 }
             });
             answer->start(10);
             press(Qt::Key_Q, Qt::ControlModifier);
         }},
    });
    EXPECT_EQ(road.run({}), 0);
    EXPECT_TRUE(presetsGreyedWithReason) << "\"Vorgaben\" greyed after the alignment without saying why";
    EXPECT_GT(QFileInfo(image).size(), 0);
    EXPECT_TRUE(QFileInfo::exists(page));
    EXPECT_TRUE(QFileInfo::exists(project));
    EXPECT_TRUE(quitInFileMenu);
    EXPECT_FALSE(askedOnQuit) << "an Escape marked the saved project changed";
    // One proposal for the image and the page of a project not yet saved; then the saved
    // project's folder and name, not the folder the last page went to.
    EXPECT_EQ(QFileInfo(firstPageProposal).completeBaseName().toStdString(), QFileInfo(image).completeBaseName().toStdString());
    EXPECT_EQ(secondPageProposal.toStdString(), QString::fromStdString(home.file("st/ufer.html")).toStdString());
}

} // namespace
