#pragma once

// Drives the whole window program as a person does: the program is started through the same
// start-up function main() runs, with files on its command line, and a road of steps answers what
// comes up. Each step waits until what it needs is on the screen (a visible top-level window, a
// visible and enabled button, a document state) and then acts through the visible controls: it
// clicks buttons, presses shortcut keys, picks menu entries. Steps act from a timer, so they work
// the same inside the program's own event loop and inside any modal window's loop.

#include "tests/EnvironmentOverride.h"
#include "tests/ScratchFolder.h"
#include "engine/project/Hotspot.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ViewState.h"
#include "engine/view/View3DAccess.h"
#include "ui/QuillmereQT.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/shell/QuillmereMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace road {

// A control's text as shown, without its mnemonic marker.
inline QString shownText(QString text) { return text.remove(QLatin1Char('&')); }

// The visible top-level window of class `className` (or one derived from it), the newest first.
inline QWidget* visibleWindow(const char* className)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if ((*it)->isVisible() && (*it)->inherits(className)) return *it;
    return nullptr;
}

// A visible top-level window whose title is `title`.
inline QWidget* visibleWindowTitled(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
}

// A visible, enabled button in `window` showing `text`.
inline QAbstractButton* visibleButton(QWidget* window, const QString& text)
{
    if (!window) return nullptr;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(window) && button->isVisible() && button->isEnabled() &&
            shownText(button->text()) == text)
            return button;
    return nullptr;
}

// The menu entry at `path` (a menu-bar menu's title, submenu titles, the entry's text), as a person
// opening those menus sees it: each menu is opened (so it brings its entries up to date) and closed
// again, and the entry is returned only when it is visible and enabled.
inline QAction* menuEntry(QuillmereQT& window, const QStringList& path)
{
    QList<QAction*> actions = window.menuBar()->actions();
    QAction* found = nullptr;
    for (const QString& text : path) {
        found = nullptr;
        for (QAction* action : actions)
            if (shownText(action->text()) == text && action->isVisible() && action->isEnabled()) found = action;
        if (!found) return nullptr;
        if (QMenu* menu = found->menu(); menu && &text != &path.last()) {
            menu->popup(window.mapToGlobal(QPoint(0, 0)));
            actions = menu->actions();
            menu->hide();
        }
    }
    return found;
}

// The current document window, its image count and its stage (-1 without a document).
inline MDIChildWin* documentWindow() { return currentDocumentWindow(); }

inline int imageCount()
{
    MDIChildWin* w = documentWindow();
    return w && w->panorama() ? int(w->panorama()->images.size()) : -1;
}

inline int stage()
{
    MDIChildWin* w = documentWindow();
    return w && w->document ? w->document->projectState.stage : -1;
}

// Nothing is running and no window waits for an answer.
inline bool idle() { return !QApplication::activeModalWidget() && !(progressWindow && progressWindow->isVisible()); }

// The file dialog titled `title`, when it is on the screen.
inline QFileDialog* fileDialog(const QString& title)
{
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() && dialog->windowTitle() == title ? dialog : nullptr;
}

// Types `path` into the file dialog's name field and presses Return, as a person does.
inline void typeFileName(QFileDialog* dialog, const QString& path)
{
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
}

// The visible message box whose text contains `text`.
inline QMessageBox* messageBox(const QString& text)
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->text().contains(text) ? box : nullptr;
}

// The box's standard button `which` (its text is the translated one), when it is on the screen.
inline QAbstractButton* boxButton(QMessageBox* box, QMessageBox::StandardButton which)
{
    QAbstractButton* button = box ? box->button(which) : nullptr;
    return button && button->isVisible() && button->isEnabled() ? button : nullptr;
}

// The tool window, when it is shown with the title `title`.
inline QWidget* toolWindow(const QString& title)
{
    QWidget* w = visibleWindow("ToolboxDialog");
    return w && w->windowTitle() == title ? w : nullptr;
}

// Presses `key` on the main window, as a person presses a shortcut.
inline void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QWidget* main = mainWindow;
    // The offscreen platform activates windows only through the event queue; a person's click
    // on the window does it at once.
    main->activateWindow();
    if (QApplication::activeWindow() != main) QApplication::setActiveWindow(main);
    QTest::keyClick(main, key, modifiers);
}

// The visible top-level windows' class names and titles, for a failure's message.
inline std::string visibleWindows()
{
    std::string list;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            list += std::string(w->metaObject()->className()) + " \"" + w->windowTitle().toStdString() + "\"; ";
    return list;
}

struct Step
{
    std::string name;
    std::function<bool()> ready; // what the step waits for
    std::function<void()> act;   // runs once, from the event loop, when `ready` holds
};

// Runs the program with `arguments` and walks `steps`; a step that waits longer than
// `stepTimeout` milliseconds fails the test and ends the process, as nothing else can close the
// windows then. Returns the program's exit code.
class Road
{
public:
    explicit Road(std::vector<Step> steps, int stepTimeout = 60000) : steps_(std::move(steps)), timeout_(stepTimeout) {}

    int run(const QStringList& arguments)
    {
        std::vector<std::string> args{"Quillmere"};
        for (const QString& a : arguments) args.push_back(a.toStdString());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int argc = int(args.size());
        StartupDriver driver;
        driver.windowCreated = [this](QuillmereQT& window) {
            window_ = &window;
            auto* timer = new QTimer(&window);
            QObject::connect(timer, &QTimer::timeout, [this] { poll(); });
            timer->start(10);
            waited_.start();
        };
        const int code = runQuillmere(argc, argv.data(), driver);
        EXPECT_EQ(next_, steps_.size()) << "the program ended before the step \""
                                        << (next_ < steps_.size() ? steps_[next_].name : "") << "\"";
        return code;
    }

    QuillmereQT& window() { return *window_; }

private:
    void poll()
    {
        if (acting_ || next_ >= steps_.size()) return;
        // An action still under way (a command that pumps events while it works) lets the next step
        // in only through a window it waits on, as a person can only reach that window then.
        const bool busy = running_ > 0 && !QApplication::activeModalWidget() && !QApplication::activePopupWidget() &&
                          !(progressWindow && progressWindow->isVisible());
        Step& step = steps_[next_];
        if (busy || !step.ready()) {
            if (waited_.elapsed() > timeout_) {
                ADD_FAILURE() << "waited in vain for the step \"" << step.name << "\"; on the screen: "
                              << visibleWindows();
                std::fflush(nullptr);
                std::_Exit(1);
            }
            return;
        }
        ++next_;
        waited_.restart();
        // The action runs on its own from the event loop: a modal window it opens runs its loop
        // there, and this timer goes on polling inside it.
        acting_ = true;
        QTimer::singleShot(0, window_, [this, act = step.act] {
            acting_ = false;
            ++running_;
            act();
            --running_;
        });
    }

    std::vector<Step> steps_;
    int timeout_;
    std::size_t next_ = 0;
    bool acting_ = false;
    int running_ = 0;
    QElapsedTimer waited_;
    QuillmereQT* window_ = nullptr;
};

// Steps joined into one road, in order.
inline std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The splash window's "Ok", then the task chooser's button `choice` once its buttons are armed.
inline std::vector<Step> chooserSteps(const QString& choice)
{
    return {
        {"the splash window's Ok", [] { return visibleButton(visibleWindow("SplashDialog"), "Ok") != nullptr; },
         [] { visibleButton(visibleWindow("SplashDialog"), "Ok")->click(); }},
        {"the task chooser's \"" + choice.toStdString() + "\"",
         [choice] { return visibleButton(visibleWindow("ProjectTypeDialog"), choice) != nullptr; },
         [choice] { visibleButton(visibleWindow("ProjectTypeDialog"), choice)->click(); }},
    };
}

// Closes the main window as a person does and declines to save.
inline std::vector<Step> closeDecliningSave()
{
    return {
        {"closing the window", [] { return idle(); }, [] { mainWindow->close(); }},
        {"declining to save", [] { return messageBox(QStringLiteral("speichern")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("speichern")), QMessageBox::No)->click(); }},
    };
}

// Closes the main window once `ready` holds, declining every offer to save, however many
// documents ask.
inline Step closingDecliningEverySave(std::function<bool()> ready = idle)
{
    return {"closing the window", std::move(ready), [] {
                auto* answer = new QTimer(mainWindow);
                QObject::connect(answer, &QTimer::timeout, [] {
                    if (QMessageBox* box = messageBox(QStringLiteral("speichern")))
                        if (QAbstractButton* no = boxButton(box, QMessageBox::No)) no->click();
                });
                answer->start(10);
                mainWindow->close();
            }};
}

// The file dialog answered with `path`, typed into its name field.
inline Step fileNamed(const std::string& name, const QString& path)
{
    return {name, [] { return visibleWindow("QFileDialog") != nullptr; },
            [path] {
                auto* edit = visibleWindow("QFileDialog")->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                edit->setText(path);
                QTest::keyClick(edit, Qt::Key_Return);
            }};
}

// The poster window's "Drucken", the PDF file's name typed into the file dialog, and the poster
// window's "Schließen" once the file is written.
inline std::vector<Step> printingToPdf(const QString& pdf)
{
    return {
        {"the poster window's \"Drucken\"",
         [] { return visibleButton(visibleWindow("PrintPosterDialog"), "Drucken") != nullptr; },
         [] { visibleButton(visibleWindow("PrintPosterDialog"), "Drucken")->click(); }},
        fileNamed("the PDF file's name", pdf),
        {"the poster window's \"Schließen\"",
         [pdf] {
             return QFileInfo(pdf).size() > 0 && !visibleWindow("QFileDialog") &&
                    visibleButton(visibleWindow("PrintPosterDialog"), "Schließen");
         },
         [] { visibleButton(visibleWindow("PrintPosterDialog"), "Schließen")->click(); }},
    };
}

// The web export window answered with the page's name `page` and "Speichern"; the question after
// the export (whether to show the page) answered "Nein" once the page is written.
inline std::vector<Step> pageSavedAs(const QString& page)
{
    return {{"the page's name and \"Speichern\"", [] { return visibleWindow("MainDlg") != nullptr; },
             [page] {
                 QWidget* dialog = visibleWindow("MainDlg");
                 dialog->findChild<QLineEdit*>(QStringLiteral("filenameEdit"))->setText(page);
                 visibleButton(dialog, "Speichern")->click();
             }},
            {"the written page", [page] { return QFileInfo::exists(page) && !visibleWindow("MainDlg"); },
             [] {
                 if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                     if (QAbstractButton* no = boxButton(box, QMessageBox::No)) no->click();
             }}};
}

// The program's per-user folders, its display platform and font resolution for one test.
struct ProgramEnvironment
{
    ProgramEnvironment()
    {
        env.set("HOME", home.path);
        env.set("XDG_CONFIG_HOME", home.file("config"));
        env.set("XDG_DATA_HOME", home.file("data"));
        env.set("XDG_CACHE_HOME", home.file("cache"));
        env.set("XDG_RUNTIME_DIR", nullptr);
        env.set("QT_QPA_PLATFORM", "offscreen");
        env.set("QT_FONT_DPI", "96");
        env.set("DISPLAY", nullptr);
        // The program's own, German texts, whatever locale the tests run under.
        env.set("LC_ALL", nullptr);
        env.set("LANGUAGE", nullptr);
        env.set("LC_MESSAGES", "de_DE.UTF-8");
    }
    // The program on a real X server instead, where activation and the keyboard's focus are the
    // server's answers rather than the toolkit's bookkeeping.
    void onXServer(const std::string& display)
    {
        env.set("QT_QPA_PLATFORM", "xcb");
        env.set("DISPLAY", display.c_str());
    }
    ScratchFolder home;
    EnvironmentOverride env;
};

// Where a person clicks to hit placed image `placed` in the current view: the viewport point
// nearest to that image's centre that the view itself picks as the image.
inline QPoint pointOnImage(int placed)
{
    MDIChildWin* w = currentDocumentWindow();
    const auto& list = static_cast<norv::PanoramaMultiRow&>(*w->panorama()).placedImages;
    const norv::PanoImage* image = list[std::size_t(placed)]->image(1);
    const bool flat = w->document->projectState.displayMode == 2;
    const QSize size = w->canvas->viewport()->size();
    QPoint best(-1, -1);
    double bestDistance = 1e300;
    for (int y = 4; y < size.height(); y += 6)
        for (int x = 4; x < size.width(); x += 6) {
            double u = 0, v = 0, uu = 0, uv = 0;
            if (w->viewAccess->pickImage(flat, x, y, u, v, uu, uv) != placed) continue;
            const double d = std::hypot(u - image->width() / 2.0, v - image->height() / 2.0);
            if (d < bestDistance) bestDistance = d, best = QPoint(x, y);
        }
    return best;
}

// A click in the document's view, as a person clicks.
inline void clickView(QPoint at)
{
    QWidget* viewport = currentDocumentWindow()->canvas->viewport();
    QTest::mouseMove(viewport, at);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
}

// A drag with the left button across the document's view, from a third of its width to two
// thirds and a little down, in steps as a hand moves.
inline void dragAcrossView()
{
    QWidget* viewport = documentWindow()->canvas->viewport();
    const QPoint from(viewport->width() / 3, viewport->height() / 2);
    const QPoint to(viewport->width() * 2 / 3, viewport->height() / 2 + viewport->height() / 10);
    QTest::mouseMove(viewport, from);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 8; ++i) {
        const QPoint at = from + (to - from) * i / 8;
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
}

// The document's view as it is on the screen, once its pictures drawn in the background are in.
inline QImage viewShot()
{
    QWidget* viewport = documentWindow()->canvas->viewport();
    viewport->repaint();
    return viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The share of pixels two shots of the view differ in.
inline double changedShare(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull()) return 1.0;
    int changed = 0, total = 0;
    for (int y = 0; y < a.height(); y += 2)
        for (int x = 0; x < a.width(); x += 2, ++total) changed += a.pixel(x, y) != b.pixel(x, y);
    return total ? double(changed) / total : 0.0;
}

// A step that waits a second after the last, for the view's background drawing.
inline std::function<bool()> settled()
{
    auto since = std::make_shared<QElapsedTimer>();
    return [since] {
        if (!idle()) return false;
        if (!since->isValid()) since->start();
        return since->elapsed() > 1000;
    };
}

// The texts of the document window's view tabs, in order.
inline QStringList viewTabs()
{
    QStringList texts;
    MDIChildWin* w = documentWindow();
    auto* tabs = w ? w->findChild<QTabWidget*>(QStringLiteral("DisplayModeTab")) : nullptr;
    if (!tabs || tabs->height() == 0) return texts;
    for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
    return texts;
}

// Clicks the view tab showing `text`, as a person does.
inline void clickViewTab(const QString& text)
{
    auto* tabs = documentWindow()->findChild<QTabWidget*>(QStringLiteral("DisplayModeTab"));
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == text) QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
}

// How much of the document's view the panorama covers: the share of the view's pixels that differ
// from the colour at the view's most common colour (the empty working area, when there is one).
inline double panoramaShare()
{
    MDIChildWin* w = documentWindow();
    if (!w) return 0;
    w->canvas->viewport()->repaint();
    const QImage shot = w->canvas->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    int total = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2, ++total) ++counts[shot.pixel(x, y)];
    int most = 0;
    for (const auto& [colour, n] : counts) most = std::max(most, n);
    return total ? 1.0 - double(most) / total : 0.0;
}

// A key pressed as a person presses it: it goes to the window the platform has active, and is
// lost when there is none.
inline bool typedKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    if (!target) return false;
    QTest::keyClick(target, key, modifiers);
    return true;
}

// The open tool panel's closing button, whichever of "Ok" and "Fertig!" it shows.
inline QAbstractButton* panelCloseButton(const QString& title)
{
    QAbstractButton* ok = visibleButton(toolWindow(title), QStringLiteral("Ok"));
    return ok ? ok : visibleButton(toolWindow(title), QStringLiteral("Fertig!"));
}

inline std::vector<Step> closePanel(const QString& title)
{
    return {{"the panel's Ok", [title] { return idle() && panelCloseButton(title); },
             [title] { panelCloseButton(title)->click(); }},
            {"the panel closed", [] { return idle() && !visibleWindow("ToolboxDialog"); }, [] {}}};
}

// Where the point (u, v) of the rendered panorama (fractions of its width and height) is on the
// screen.
inline QPoint onThePanorama(double u = 0.5, double v = 0.5)
{
    MDIChildWin* w = documentWindow();
    int canvas[2] = {0, 0};
    w->panorama()->canvasSize(canvas);
    return {w->viewState->imageToScreenX(int(canvas[0] * u)), w->viewState->imageToScreenY(int(canvas[1] * v))};
}

// The hotspots of the current document.
inline int hotspotCount()
{
    const auto& list = documentWindow()->panorama()->hotspots;
    return list ? int(list->items.size()) : 0;
}

} // namespace road
