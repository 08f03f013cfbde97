// The window program walked for its keys and its tool panels: every key the menus show reaches
// the entry that shows it, in each stage of a project; a drag in "Horizont begradigen" turns the
// panorama, and the view shows it, as after the panel's buttons; and on the offscreen platform's
// 800 x 600 screen the render panel and the web export with its buttons lie whole on the screen;
// the image manager shows its buttons and columns whole at 96 and 144 dpi.

#include "tests/ui/e2e/WindowRoad.h"
#include "tests/ui/shell/SampleRig.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/RequiredReference.h"

#include "engine/project/ImageEntry.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PanoScrollCanvas.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcutEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <cmath>
#include <memory>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace road;

// ---- The roads' common parts ----

// Three overlapping views of a photograph, as JPEG files.
QStringList threeViews(const ScratchFolder& home)
{
    return cutRig(home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
}

// A multi-row project of the three views aligned with F3, the presets declined.
std::vector<Step> alignedProject()
{
    return chooserSteps(QStringLiteral("Panorama erstellen")) + std::vector<Step>{
        {"F3 once the images are in", [] { return idle() && imageCount() == 3; }, [] { press(Qt::Key_F3); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
        {"the aligned images", [] { return idle() && stage() >= 10; }, [] {}}};
}

const QString renderPanel = QStringLiteral("Panorama fertigstellen");

// ---- Keys ----

// Who got the key events' shortcut deliveries while it watched; it swallows them, so a key pressed
// to see where it goes runs no command.
class ShortcutWatch : public QObject
{
public:
    ShortcutWatch() { qApp->installEventFilter(this); }
    ~ShortcutWatch() override { qApp->removeEventFilter(this); }

    struct Delivery
    {
        QObject* receiver;
        bool ambiguous;
    };
    std::vector<Delivery> deliveries;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Shortcut) return false;
        deliveries.push_back({watched, static_cast<QShortcutEvent*>(event)->isAmbiguous()});
        return true;
    }
};

// An action by its object name (a menu entry's name stays while its text follows the state), else
// by its text; another receiver by its class.
QString actionName(const QObject* object)
{
    if (!object) return QStringLiteral("nothing");
    if (!object->objectName().isEmpty()) return object->objectName();
    if (const auto* action = qobject_cast<const QAction*>(object); action && !action->text().isEmpty())
        return QStringLiteral("\"%1\"").arg(shownText(action->text()));
    return QString::fromLatin1(object->metaObject()->className());
}

// Every menu's entries as the menu shows them when a person opens it: each menu (and each of its
// sub-menus) is opened, so that it brings its entries up to date, and closed again.
void gatherMenu(QMenu* menu, std::vector<QAction*>& entries, std::map<QAction*, bool>& armed)
{
    menu->popup(mainWindow->mapToGlobal(QPoint(0, 0)));
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions)
        if (!action->isSeparator() && !action->menu()) {
            entries.push_back(action);
            armed[action] = action->isVisible() && action->isEnabled();
        }
    for (QAction* action : actions)
        if (action->menu() && action->isVisible() && action->isEnabled()) gatherMenu(action->menu(), entries, armed);
    menu->hide();
}

// What one stage showed: each key with the names of all that hold it (menu entries, the window's
// own actions, the document windows' own menus), and the keys whose press reached another
// receiver than the entry that shows it.
struct KeyTable
{
    std::map<QString, std::set<QString>> owners;
    std::vector<std::string> wrong;
};

KeyTable keyTable()
{
    KeyTable table;
    std::vector<QAction*> entries;
    std::map<QAction*, bool> armed;
    for (QAction* top : mainWindow->menuBar()->actions())
        if (top->menu() && top->isVisible()) gatherMenu(top->menu(), entries, armed);

    std::vector<QAction*> holders = entries;
    for (QAction* own : mainWindow->actions()) holders.push_back(own);
    for (QMdiSubWindow* sub : mainWindow->findChildren<QMdiSubWindow*>())
        if (sub->systemMenu())
            for (QAction* own : sub->systemMenu()->actions()) holders.push_back(own);
    std::set<QAction*> seen;
    for (QAction* holder : holders)
        if (seen.insert(holder).second)
            for (const QKeySequence& key : holder->shortcuts())
                table.owners[key.toString()].insert(actionName(holder));

    for (QAction* entry : entries)
        for (const QKeySequence& key : entry->shortcuts()) {
            ShortcutWatch watch;
            mainWindow->activateWindow();
            if (QApplication::activeWindow() != mainWindow) QApplication::setActiveWindow(mainWindow);
            QTest::keySequence(mainWindow, key);
            bool right = true;
            if (armed[entry])
                right = watch.deliveries.size() == 1 && watch.deliveries[0].receiver == entry &&
                        !watch.deliveries[0].ambiguous;
            else
                for (const auto& delivery : watch.deliveries) right = right && delivery.receiver == entry;
            if (right) continue;
            std::ostringstream line;
            line << key.toString().toStdString() << " of " << actionName(entry).toStdString()
                 << (armed[entry] ? " (enabled)" : " (disabled)") << " reached";
            for (const auto& delivery : watch.deliveries)
                line << " " << actionName(delivery.receiver).toStdString()
                     << (delivery.ambiguous ? " (ambiguous)" : "");
            if (watch.deliveries.empty()) line << " nothing";
            table.wrong.push_back(line.str());
        }
    return table;
}

std::string ownersText(const std::map<QString, std::set<QString>>& owners)
{
    std::string text;
    for (const auto& [key, names] : owners) {
        text += key.toStdString() + ":";
        for (const QString& name : names) text += " " + name.toStdString();
        text += "; ";
    }
    return text;
}

// The key table of each stage: every key one owner, the keys that clashed with their owners of the
// menus (Ctrl+W, which the document windows' own menus use to close, and Ctrl+Y, which redo held
// before a render), and each key's press reaching its entry.
void expectOneOwnerPerKey(const std::vector<std::string>& stages, const std::vector<KeyTable>& tables)
{
    ASSERT_EQ(stages.size(), tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const KeyTable& t = tables[i];
        for (const std::string& line : t.wrong) ADD_FAILURE() << stages[i] << ": " << line;
        for (const auto& [key, names] : t.owners)
            EXPECT_EQ(names.size(), 1u) << stages[i] << ": " << ownersText({{key, names}});
        const std::map<QString, QString> fixed = {{"Ctrl+W", "actionRotate90"},
                                                  {"Ctrl+Y", "actionPerspectiveProjection"},
                                                  {"Ctrl+Shift+Z", "actionRedo"},
                                                  {"Ctrl+Z", "actionUndo"},
                                                  {"Ctrl+X", "actionCloseProject"}};
        for (const auto& [key, name] : fixed) {
            const auto it = t.owners.find(key);
            EXPECT_TRUE(it != t.owners.end() && it->second == std::set<QString>{name})
                << stages[i] << ": " << key.toStdString() << " should be " << name.toStdString() << "'s; "
                << ownersText(t.owners);
        }
    }
}

Step keyTableStep(const char* stage, std::vector<std::string>& stages, std::vector<KeyTable>& tables)
{
    return {std::string("the key table ") + stage, [] { return idle(); }, [stage, &stages, &tables] {
                stages.push_back(stage);
                tables.push_back(keyTable());
            }};
}

// A single-row project's images with a thumbnail selected: Ctrl+W turns the image, as its entry
// "Nach rechts drehen" says, and does not close the document; every other key of the menus too
// reaches the entry showing it and nothing else.
TEST(WindowWalk, MenuKeysWithASelectedThumbnail)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    std::vector<std::string> stages;
    std::vector<KeyTable> tables;
    Road road(chooserSteps(QStringLiteral("Klassisches, einreihiges Panorama erstellen")) + std::vector<Step>{
        {"a click on the first thumbnail", [] { return idle() && imageCount() == 3; }, [] {
             const QSize size = documentWindow()->canvas->viewport()->size();
             clickView(QPoint(size.width() / 8, size.height() / 2));
         }},
        keyTableStep("of a selected thumbnail", stages, tables)} + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    expectOneOwnerPerKey(stages, tables);
}

// A multi-row project before and after its alignment and after its render: the menus' keys keep
// their owners from stage to stage, and each reaches the entry showing it.
TEST(WindowWalk, MenuKeysBeforeAndAfterAlignmentAndRender)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    std::vector<std::string> stages;
    std::vector<KeyTable> tables;
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + std::vector<Step>{
        {"the images in", [] { return idle() && imageCount() == 3; }, [] {}},
        keyTableStep("before the alignment", stages, tables),
        {"F3", [] { return idle(); }, [] { press(Qt::Key_F3); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
        {"the aligned images", [] { return idle() && stage() >= 10; }, [] {}},
        keyTableStep("after the alignment", stages, tables),
        {"F5", [] { return idle(); }, [] { press(Qt::Key_F5); }},
        {"the render panel's Ok", [] { return visibleButton(toolWindow(renderPanel), "Ok") != nullptr; },
         [] { visibleButton(toolWindow(renderPanel), "Ok")->click(); }},
        {"the rendered panorama", [] { return idle() && stage() >= 12; }, [] {}},
        keyTableStep("after the render", stages, tables)} + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_EQ(tables.size(), 3u);
    expectOneOwnerPerKey(stages, tables);
}

// ---- The horizon panel ----

const QString horizonPanel = QStringLiteral("Horizont begradigen");

// The images' yaw, pitch and roll, rounded to hundredths of a degree.
std::vector<double> imageAngles()
{
    std::vector<double> angles;
    for (const norv::ImageEntry* e : documentWindow()->panorama()->images)
        for (double a : {e->params.yaw, e->params.pitch, e->params.roll}) angles.push_back(std::round(a * 100) / 100);
    return angles;
}


// "Horizont begradigen" (Ctrl+Shift+H) on an aligned multi-row project: a drag across the view
// turns the images and the view shows them turned, as after the panel's buttons; with
// "Beschränke auf horizontales Verschieben" a drag turns them too.
TEST(WindowWalk, ADragInTheHorizonPanelTurnsThePanorama)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    std::vector<double> before, dragged, buttoned, horizontal;
    QImage shotBefore, shotDragged, shotButtoned, shotHorizontal;
    Road road(alignedProject() + std::vector<Step>{
        {"Ctrl+Shift+H", [] { return idle(); }, [] { press(Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"the panel's \"180° Drehen\"",
         [ready = settled()] { return ready() && visibleButton(toolWindow(horizonPanel), QString::fromUtf8("180° Drehen")); },
         [&] {
             before = imageAngles();
             shotBefore = viewShot();
             visibleButton(toolWindow(horizonPanel), QString::fromUtf8("180° Drehen"))->click();
         }},
        {"a drag across the view", settled(), [&] {
             buttoned = imageAngles();
             shotButtoned = viewShot();
             dragAcrossView();
         }},
        {"the panel's \"Beschränke auf horizontales Verschieben\"", settled(), [&] {
             dragged = imageAngles();
             shotDragged = viewShot();
             toolWindow(horizonPanel)->findChild<QAbstractButton*>(QStringLiteral("horMoveHorizontallyBox"))->click();
             dragAcrossView();
         }},
        {"the view after the level drag", settled(), [&] {
             horizontal = imageAngles();
             shotHorizontal = viewShot();
         }}} + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    ASSERT_EQ(before.size(), 9u);
    EXPECT_NE(buttoned, before) << "the button turned nothing";
    EXPECT_GT(changedShare(shotBefore, shotButtoned), 0.05) << "the view does not show the button's turn";
    EXPECT_NE(dragged, buttoned) << "the drag turned nothing";
    EXPECT_GT(changedShare(shotButtoned, shotDragged), 0.05) << "the view does not show the drag's turn";
    EXPECT_NE(horizontal, dragged) << "the level drag turned nothing";
    EXPECT_GT(changedShare(shotDragged, shotHorizontal), 0.05) << "the view does not show the level drag's turn";
}

// ---- An 800 x 600 screen ----

// A widget lies whole in its screen's available area.
testing::AssertionResult onScreen(QWidget* widget, const char* what)
{
    if (!widget) return testing::AssertionFailure() << what << " is not there";
    const QRect area = widget->screen()->availableGeometry();
    const QRect at = widget->isWindow() ? widget->frameGeometry()
                                         : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    if (area.contains(at)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << what << " at " << at.x() << "," << at.y() << " " << at.width() << "x"
                                       << at.height() << " on a screen of " << area.width() << "x" << area.height();
}

// The share of the document view's area that shows the panorama where no window covers it:
// pixels other than the view's most common colour (its empty working area), outside `cover`.
double uncoveredPanoramaShare(const QRect& cover)
{
    QWidget* viewport = documentWindow()->canvas->viewport();
    viewport->repaint();
    const QImage shot = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect covered(viewport->mapFromGlobal(cover.topLeft()), cover.size());
    std::map<QRgb, int> counts;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) ++counts[shot.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (const auto& [colour, n] : counts)
        if (n > most) most = n, background = colour;
    int shown = 0, total = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2, ++total)
            if (!covered.contains(x, y) && shot.pixel(x, y) != background) ++shown;
    return total ? double(shown) / total : 0.0;
}

// On the offscreen platform's 800 x 600 screen: the render panel (F5) lies whole on the screen
// and leaves a good part of the panorama's preview in sight beside it, and the web export
// (Ctrl+D) lies whole on the screen with its "Speichern", "Abbrechen" and "Zurücksetzen"
// reachable.
TEST(WindowWalk, RenderPanelAndWebExportFitASmallScreen)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    double previewShown = 0;
    testing::AssertionResult panel = testing::AssertionFailure(), dialog = testing::AssertionFailure();
    std::vector<testing::AssertionResult> buttons;
    QSize screen;
    Road road(alignedProject() + std::vector<Step>{
        {"F5", [] { return idle(); }, [] { press(Qt::Key_F5); }},
        {"the render panel's Ok", [] { return visibleButton(toolWindow(renderPanel), "Ok") != nullptr; },
         [&] {
             QWidget* tool = toolWindow(renderPanel);
             screen = tool->screen()->availableGeometry().size();
             panel = onScreen(tool, "the render panel");
             previewShown = uncoveredPanoramaShare(tool->frameGeometry());
             visibleButton(tool, "Ok")->click();
         }},
        {"Ctrl+D once rendered", [] { return idle() && stage() >= 12; }, [] { press(Qt::Key_D, Qt::ControlModifier); }},
        {"the web export's Abbrechen", [] { return visibleWindow("MainDlg") != nullptr; }, [&] {
             QWidget* exportDialog = visibleWindow("MainDlg");
             dialog = onScreen(exportDialog, "the web export");
             auto* box = exportDialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
             for (auto which : {QDialogButtonBox::Save, QDialogButtonBox::Cancel, QDialogButtonBox::Reset})
                 buttons.push_back(onScreen(box->button(which), shownText(box->button(which)->text()).toUtf8().constData()));
             box->button(QDialogButtonBox::Cancel)->click();
         }}} + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_EQ(screen, QSize(800, 600)) << "the offscreen platform's screen";
    EXPECT_TRUE(panel);
    EXPECT_GT(previewShown, 0.1) << "of the view, the panorama shows beside the render panel";
    EXPECT_TRUE(dialog);
    ASSERT_EQ(buttons.size(), 3u);
    for (const auto& button : buttons) EXPECT_TRUE(button);
}

// On the offscreen platform's 800 x 600 screen the main window itself fits: its least width and
// height lie within the screen, and so does the window, at the start, with an aligned project in
// it and after its render.
TEST(WindowWalk, TheMainWindowFitsASmallScreen)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    QSize screen;
    std::vector<std::string> stages;
    std::vector<QSize> least;
    std::vector<testing::AssertionResult> window;
    const auto look = [&](const char* stage) {
        return Step{std::string("the window ") + stage, [] { return idle(); }, [&, stage] {
                        screen = mainWindow->screen()->availableGeometry().size();
                        stages.push_back(stage);
                        least.push_back(mainWindow->minimumSizeHint().expandedTo(mainWindow->minimumSize()));
                        window.push_back(onScreen(mainWindow, "the main window"));
                    }};
    };
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + std::vector<Step>{
        {"the images in", [] { return idle() && imageCount() == 3; }, [] {}},
        look("at the start"),
        {"F3", [] { return idle(); }, [] { press(Qt::Key_F3); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
        {"the aligned images", [] { return idle() && stage() >= 10; }, [] {}},
        look("aligned"),
        {"F5", [] { return idle(); }, [] { press(Qt::Key_F5); }},
        {"the render panel's Ok", [] { return visibleButton(toolWindow(renderPanel), "Ok") != nullptr; },
         [] { visibleButton(toolWindow(renderPanel), "Ok")->click(); }},
        {"the rendered panorama", [] { return idle() && stage() >= 12; }, [] {}},
        look("rendered")} + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_EQ(screen, QSize(800, 600)) << "the offscreen platform's screen";
    ASSERT_EQ(stages.size(), 3u);
    for (std::size_t i = 0; i < stages.size(); ++i) {
        SCOPED_TRACE(stages[i]);
        EXPECT_LE(least[i].width(), screen.width());
        EXPECT_LE(least[i].height(), screen.height());
        EXPECT_TRUE(window[i]);
    }
}

// ---- The tool panels' own buttons ----

// The pixels of a shot of the view in the crop frame's pure red (a forest has none).
int redPixels(const QImage& shot)
{
    int red = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            red += qRed(p) > 180 && qGreen(p) < 60 && qBlue(p) < 60;
        }
    return red;
}

// "Abbrechen" in the render panel (F5) of an aligned project renders nothing and leaves the crop:
// the view shows the aligned panorama without the crop's frame, with the views the alignment
// offered, as before F5.
TEST(WindowWalk, AbbrechenInTheRenderPanelLeavesTheCrop)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    QStringList tabsBefore, tabsAfter;
    QImage shotBefore, shotAfter;
    int modeAfter = -1, cropFrame = 0;
    Road road(alignedProject() + std::vector<Step>{
        {"F5 once the view settled", settled(), [&] {
             tabsBefore = viewTabs();
             shotBefore = viewShot();
             press(Qt::Key_F5);
         }},
        {"the render panel's Abbrechen",
         [ready = settled()] { return ready() && visibleButton(toolWindow(renderPanel), "Abbrechen"); },
         [&] {
             cropFrame = redPixels(viewShot());
             visibleButton(toolWindow(renderPanel), "Abbrechen")->click();
         }},
        {"the view after Abbrechen", [ready = settled()] { return ready() && !visibleWindow("ToolboxDialog"); }, [&] {
             tabsAfter = viewTabs();
             shotAfter = viewShot();
             modeAfter = documentWindow()->editState()->mode;
         }}} + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_EQ(tabsAfter, tabsBefore);
    EXPECT_NE(modeAfter, int(norv::EditModeRender)) << "still in the crop";
    EXPECT_GT(cropFrame, 100) << "the crop showed no frame";
    EXPECT_EQ(redPixels(shotAfter), redPixels(shotBefore)) << "the crop's frame stayed";
}

// The presets confirmed with Ok in F2 are the presets: F3 right after aligns without asking for
// them again.
TEST(WindowWalk, PresetsConfirmedInF2AreNotAskedForByF3)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    bool asked = false;
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + std::vector<Step>{
        {"F2", [] { return idle() && imageCount() == 3; }, [] { press(Qt::Key_F2); }},
        {"the presets' Ok", [] { return idle() && visibleButton(toolWindow(QStringLiteral("Vorgaben")), "Ok"); },
         [] { visibleButton(toolWindow(QStringLiteral("Vorgaben")), "Ok")->click(); }},
        {"F3", [] { return idle() && !visibleWindow("ToolboxDialog"); }, [] { press(Qt::Key_F3); }},
        {"aligned, or the question declined",
         [] { return messageBox(QStringLiteral("Keine Vorgaben")) || (idle() && stage() >= 10); },
         [&] {
             if (QMessageBox* box = messageBox(QStringLiteral("Keine Vorgaben"))) {
                 asked = true;
                 boxButton(box, QMessageBox::No)->click();
             }
         }},
        {"the aligned images", [] { return idle() && stage() >= 10; }, [] {}}} + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_FALSE(asked) << "F3 asked for the presets just confirmed";
}

// ---- The image manager at the font in force ----

// The image manager as it first opens beside a new project's images, on an X server's 1920 x 1080
// screen at the given font resolution: every button of its tool bar lies whole in the bar, and its
// list shows its columns whole, with nothing to scroll to sideways. At 144 dpi the width it opened
// with, measured at 96, cut its last column.
class ImageManagerAtFont : public testing::TestWithParam<int>
{
};

TEST_P(ImageManagerAtFont, ShowsItsButtonsAndColumnsWhole)
{
    norv::testsupport::PrivateXServer server("1920x1080x24", GetParam());
    if (server.display.empty()) NORV_SKIP_WITHOUT_REFERENCE() << "Xvfb is missing";
    ProgramEnvironment environment;
    environment.onXServer(server.display);
    environment.env.set("QT_FONT_DPI", std::to_string(GetParam()).c_str());
    const QStringList views = threeViews(environment.home);
    const auto manager = [] {
        auto* dock = mainWindow->findChild<QDockWidget*>(QStringLiteral("imageManageWidget"));
        return dock && dock->isVisible() ? dock : nullptr;
    };
    std::vector<std::string> cut;
    int sideways = -1;
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + std::vector<Step>{
        {"the images in", [] { return idle() && imageCount() == 3; },
         [manager] {
             if (!manager()) menuEntry(*mainWindow, {"Ansicht", "Einzelbilder-Verwaltung"})->trigger();
         }},
        {"the image manager", [manager] { return manager() != nullptr; }, [] {}},
        {"the image manager settled", settled(), [&, manager] {
             QDockWidget* dock = manager();
             auto* bar = dock->findChild<QToolBar*>(QStringLiteral("imageToolBar"));
             for (QToolButton* button : bar->findChildren<QToolButton*>())
                 if (button->defaultAction() && !button->text().isEmpty() &&
                     (!button->isVisible() || !bar->rect().contains(button->geometry())))
                     cut.push_back(shownText(button->text()).toStdString());
             auto* list = dock->findChild<QTreeView*>(QStringLiteral("imageTree"));
             sideways = list->horizontalScrollBar()->maximum();
             const QHeaderView* header = list->header();
             for (int column = 0; column < header->count(); ++column)
                 if (!header->isSectionHidden(column) &&
                     (header->sectionSize(column) < header->sectionSizeHint(column) ||
                      header->sectionViewportPosition(column) + header->sectionSize(column) > list->viewport()->width()))
                     cut.push_back("column " + header->model()->headerData(column, Qt::Horizontal).toString().toStdString());
         }}} + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_TRUE(cut.empty()) << testing::PrintToString(cut);
    EXPECT_EQ(sideways, 0) << "pixels of the list lie beyond its right edge";
}

INSTANTIATE_TEST_SUITE_P(Fonts, ImageManagerAtFont, testing::Values(96, 144),
                         [](const testing::TestParamInfo<int>& info) { return "Dpi" + std::to_string(info.param); });

} // namespace
