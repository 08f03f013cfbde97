/*
 * Drives the image manager panel as a user and the document would, and checks what reaches the
 * project, the program settings and a recording host. User actions are simulated through the
 * model, the menu actions and the tree's signals, so no mouse position matters. The host notes
 * each command, selection and current image it is told about, which lets the tests separate
 * changes made by the user from those made by the document. Tests that change the program-wide
 * settings restore them at their end.
 */
#include "engine/host/SettingsFile.h"
#include "tests/ui/ShownToolBar.h"
#include "tests/ui/imagemanager/TestProject.h"
#include "ui/imagemanager/IMTreeItem.h"
#include "ui/imagemanager/IMTreeModel.h"
#include "ui/imagemanager/IMTreeWidget.h"
#include "ui/imagemanager/ImageManageWidget.h"

#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

using test::ImagePlan;
using test::Project;
using test::RecordingHost;

namespace {

// Keeps the program-wide image manager settings of one test.
struct SettingsScope
{
    // The constructor copies the settings and the destructor writes them back, even when a failed
    // ASSERT leaves the test early. Declare it before any manager: locals are destroyed in reverse
    // order, so the settings are then restored last.
    SettingsScope() : saved(norv::programSettings.imageManager) {}
    ~SettingsScope() { norv::programSettings.imageManager = saved; }
    norv::ProgramSettings::ImageManager saved;
};

// `position` counts rows within the group and is not the image index; the two differ as soon as
// there are several groups.
QModelIndex cellOf(ImageManageWidget& manager, int group, int position, int column)
{
    return manager.tree()->treeModel()->indexForItem(manager.tree()->childItem(group, position), column);
}

// Takes the same way as a click on the check box. The result of setData is ignored because it is
// false even when the state was accepted.
void tick(ImageManageWidget& manager, int group, int position, int column, bool checked)
{
    manager.tree()->treeModel()->setData(cellOf(manager, group, position, column),
                                         checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

} // namespace

TEST(ImageManageWidget, SingleRowProjectsHaveNoOptimisationArea)
{
    Project project(0, {{}, {}});
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    EXPECT_EQ(manager.objectName(), "imageManageWidget");
    EXPECT_EQ(manager.windowTitle(), "Einzelbilder verwalten");
    // The panel is not shown in this test, so isVisible would be false for every child widget.
    // isHidden tells whether the widget itself was hidden.
    EXPECT_TRUE(manager.optimiseButton()->isHidden());
    EXPECT_TRUE(manager.findChild<QWidget*>("bottomWidget")->isHidden());
    EXPECT_FALSE(manager.findChild<QAction*>("actionSelectiveParameters")->isVisible());
    EXPECT_EQ(manager.tree()->treeModel()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
              "Ausrichtung (x-Offset|y-Offset)");

    // The same checks on the other kind of project show that the button and the header text follow
    // the kind and are not fixed.
    Project multi(2, {{}});
    ImageManageWidget multiManager(multi.panorama(), &host);
    EXPECT_FALSE(multiManager.optimiseButton()->isHidden());
    EXPECT_EQ(multiManager.tree()->treeModel()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
              "Ausrichtung (yaw|pitch|roll)");
}

// The tool bar is part of the shown panel, its buttons reachable.
TEST(ImageManageWidget, ToolBarIsInThePanel)
{
    Project project(2, {{}, {}});
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    manager.resize(400, 500);
    // Mode 1 shows the panel, which the check of the tool button below depends on.
    manager.setEditMode(1, false);
    expectToolButtonShown(&manager, manager.findChild<QAction*>("actionSelectiveParameters"));
}

TEST(ImageManageWidget, EditModesShowAndHideTheDock)
{
    Project project(2, {{}, {}});
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    // Mode 1 shows the dock, allows several rows to be selected and also fills the tree, without a
    // separate call to populate.
    manager.setEditMode(1, false);
    EXPECT_TRUE(manager.isVisible());
    EXPECT_EQ(manager.tree()->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(manager.isPopulated());
    // Hiding must be reversible: mode 3 takes the dock away and mode 1 brings it back.
    manager.setEditMode(3, false);
    EXPECT_FALSE(manager.isVisible());
    manager.setEditMode(1, false);
    EXPECT_TRUE(manager.isVisible());
}

TEST(ImageManageWidget, CategoriesPickTheColumnsAndReachTheSettingsOnlyFromTheActiveWindow)
{
    SettingsScope scope;
    Project project(2, {{}, {}});
    RecordingHost host;
    // With an inactive window the choice must change this panel's columns and leave the settings
    // alone.
    host.active = false;
    ImageManageWidget manager(project.panorama(), &host);
    manager.show();
    // Index 5 shows columns 3 and 5 next to column 0 and hides columns 1, 2 and 4.
    manager.categoryBox()->setCurrentIndex(5); // alignment and exposure
    EXPECT_EQ(norv::programSettings.imageManager.pCategories, scope.saved.pCategories);
    IMTreeWidget* tree = manager.tree();
    EXPECT_FALSE(tree->isColumnHidden(0));
    EXPECT_TRUE(tree->isColumnHidden(1));
    EXPECT_TRUE(tree->isColumnHidden(2));
    EXPECT_FALSE(tree->isColumnHidden(3));
    EXPECT_TRUE(tree->isColumnHidden(4));
    EXPECT_FALSE(tree->isColumnHidden(5));

    host.active = true;
    // The same kind of change with an active window is written to the settings, here as the value
    // 3.
    manager.categoryBox()->setCurrentIndex(3);
    EXPECT_EQ(norv::programSettings.imageManager.pCategories, 3);

    // A category value of 0 from the settings hides all but column 0; the box stays.
    norv::programSettings.imageManager.pCategories = 0;
    // The panel takes its categories from the settings, so it has to be created after the value
    // was set to 0.
    ImageManageWidget zero(project.panorama(), &host);
    zero.show();
    for (int column = 1; column < 6; ++column)
        EXPECT_TRUE(zero.tree()->isColumnHidden(column)) << column;
    EXPECT_EQ(zero.categoryBox()->currentIndex(), 0);
}

TEST(ImageManageWidget, ThumbnailSizesFollowTheMenu)
{
    SettingsScope scope;
    // The starting size is set before the panel is created, so the first icon size does not depend
    // on the user's settings.
    norv::programSettings.imageManager.thumbSize = 0;
    Project project(2, {{}, {}});
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    manager.show();
    // The sides are 32, 64 and 128 pixels at 96 DPI, grown with the tree's DPI.
    const auto side = [&](int base) {
        // For example, at 120 DPI a base of 64 gives 64 * 120 / 96 = 80 pixels. Fractions are cut
        // off, not rounded.
        const int pixels = int(manager.tree()->logicalDpiX() * base / 96.0);
        return QSize(pixels, pixels);
    };
    EXPECT_EQ(manager.tree()->iconSize(), side(32));
    const int marker = Qt::UserRole + 7; // set on the old row only (its address may be reused)
    manager.tree()->childItem(0, 0)->setData(0, marker, true);
    // One trigger must change the size, store it in the settings and rebuild the rows with larger
    // icons. The lost marker proves that the row is a new one.
    manager.thumbSizeAction(1)->trigger();
    EXPECT_EQ(manager.thumbnailSize(), 1);
    EXPECT_EQ(manager.tree()->iconSize(), side(64));
    EXPECT_EQ(norv::programSettings.imageManager.thumbSize, 1);
    IMTreeItem* rebuilt = manager.tree()->childItem(0, 0);
    EXPECT_FALSE(rebuilt->hasData(0, marker));
    // The decoration has to be made again at the new size; a larger iconSize alone would not
    // enlarge the old picture.
    EXPECT_EQ(rebuilt->data(0, Qt::DecorationRole).value<QIcon>().availableSizes().value(0), side(64));
    rebuilt->setData(0, marker, true);
    manager.thumbSizeAction(1)->trigger(); // the size already set rebuilds nothing
    EXPECT_TRUE(manager.tree()->childItem(0, 0)->hasData(0, marker));
    EXPECT_TRUE(manager.thumbSizeAction(1)->isChecked());
    EXPECT_FALSE(manager.thumbSizeAction(0)->isChecked());
}

TEST(ImageManageWidget, CheckBoxesSetTheFlagsOfEverySelectedImage)
{
    Project project(2, std::vector<ImagePlan>(6));
    project.align();
    // Bit 2 gives the alignment column its check boxes and bit 4 the exposure column; both columns
    // are ticked below.
    project.panorama()->state->selectiveFlags = 2 | 4;
    // Starting from 0 makes sure that any bit found later was set by the tick.
    for (norv::ImageEntry* entry : project.images())
        entry->optimizeFlags = 0;
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    manager.show();
    // Five of six images are selected. The sixth is the control whose flags must stay as they are.
    manager.selectImages({0, 1, 2, 3, 4});
    // The ticked row is one of the selected rows, so the tick applies to the whole selection.
    // Column 3 stands for the three low bits of optimizeFlags, hence the value 7.
    tick(manager, 0, 2, 3, true);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(project.images()[std::size_t(i)]->optimizeFlags & 7, 7) << i;
        EXPECT_EQ(manager.tree()->childItem(0, i)->checkState(3), Qt::Checked) << i;
    }
    EXPECT_EQ(project.images()[5]->optimizeFlags & 7, 0);
    // The project is aligned, so changed flags make its result outdated. The advice is stored in
    // the project and shown by a bold button, weight 75 against the normal 50.
    EXPECT_TRUE(project.panorama()->state->reoptimiseAdvised);
    EXPECT_EQ(manager.optimiseButton()->font().weight(), 75);

    // Column 5 works on bit 0 of optionFlags. Clearing it from row 0 again reaches all five
    // selected images, while the sixth keeps its 1.
    tick(manager, 0, 0, 5, false);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(project.images()[std::size_t(i)]->optionFlags & 1, 0) << i;
    EXPECT_EQ(project.images()[5]->optionFlags & 1, 1);

    // Before the alignment a tick changes the flags but does not advise a re-optimisation.
    Project loose(2, std::vector<ImagePlan>(2));
    loose.panorama()->state->selectiveFlags = 2;
    loose.images()[0]->optimizeFlags = 0;
    ImageManageWidget looseManager(loose.panorama(), &host);
    looseManager.show();
    // Nothing has been selected in this panel, so the tick has to work for its own row without a
    // selection.
    tick(looseManager, 0, 0, 3, true);
    EXPECT_EQ(loose.images()[0]->optimizeFlags, 7);
    EXPECT_FALSE(loose.panorama()->state->reoptimiseAdvised);
    EXPECT_EQ(looseManager.optimiseButton()->font().weight(), 50);
}

TEST(ImageManageWidget, ParameterMenuSwitchesTheSelectiveFlags)
{
    Project project(2, std::vector<ImagePlan>(3));
    project.align();
    project.panorama()->state->selectiveFlags = 2;
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    manager.show();
    // With bit 2 set, the alignment cell has a check state at all; once the bit is gone the role
    // must be missing, not merely unchecked.
    EXPECT_TRUE(manager.tree()->childItem(0, 1)->hasData(3, Qt::CheckStateRole));
    for (norv::ImageEntry* entry : project.images())
        entry->optimizeFlags = 0;

    // Sends the signal by hand so that the actions take their ticks from the project without a
    // menu opening on the screen.
    QMetaObject::invokeMethod(manager.parameterMenu(), "aboutToShow");
    EXPECT_TRUE(manager.parameterAction(1)->isChecked());
    // Switching the selective mode off changes what the next optimisation works on, so the flags
    // of the images are reset and a new run is advised.
    manager.parameterAction(1)->trigger(); // unticks "Selektive Ausrichtung"
    EXPECT_EQ(project.panorama()->state->selectiveFlags, 0);
    EXPECT_TRUE(project.panorama()->state->reoptimiseAdvised);
    EXPECT_EQ(manager.optimiseButton()->font().weight(), 75);
    // The anchor keeps its orientation; every other image is optimised again.
    EXPECT_EQ(project.images()[0]->optimizeFlags & 7, 0);
    EXPECT_EQ(project.images()[1]->optimizeFlags & 7, 7);
    EXPECT_FALSE(manager.tree()->childItem(0, 1)->hasData(3, Qt::CheckStateRole));

    // Action n switches bit 1 << n: action 2 turns 0 into 4, and action 0 then adds 1, which makes
    // 5.
    manager.parameterAction(2)->trigger();
    EXPECT_EQ(project.panorama()->state->selectiveFlags, 4);
    EXPECT_TRUE(manager.tree()->childItem(0, 1)->hasData(5, Qt::CheckStateRole));
    manager.parameterAction(0)->trigger();
    EXPECT_EQ(project.panorama()->state->selectiveFlags, 5);
}

TEST(ImageManageWidget, LinksStartTheCommandsOfTheirImage)
{
    // Image 0 is alone in group 0 and images 1 to 3 form group 1, so position 2 of group 1 is
    // image 3.
    Project project(2, {test::inGroup(0), test::inGroup(1), test::inGroup(1), test::inGroup(1)});
    project.align();
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    manager.show();
    IMTreeWidget* tree = manager.tree();
    manager.setCurrentImage(3); // the third image of group 1
    // Emitting the tree's signal takes the place of a click on the link.
    Q_EMIT tree->itemLinkActivated(cellOf(manager, 1, 2, 3), "yaw");
    Q_EMIT tree->itemLinkActivated(cellOf(manager, 1, 2, 3), "roll");
    Q_EMIT tree->itemLinkActivated(cellOf(manager, 1, 2, 5), "exposure");
    // Each pair is the image index and a number for the link: yaw gives 1, roll 3 and exposure 9.
    // The index 3 shows that the row was translated and its position 2 not passed on.
    EXPECT_EQ(host.alignmentEdits, (std::vector<std::pair<int, int>>{{3, 1}, {3, 3}}));
    EXPECT_EQ(host.exposureEdits, (std::vector<std::pair<int, int>>{{3, 9}}));

    // Group links: the lens dialog, cancelled and accepted.
    const QModelIndex group = tree->treeModel()->index(0, 0);
    // The host refuses the lens dialog until lensAccepted is set, so this first call counts as
    // cancelled and must not advise a new optimisation.
    Q_EMIT tree->itemLinkActivated(group, "lens");
    EXPECT_EQ(host.lensDialogs, 1);
    EXPECT_FALSE(project.panorama()->state->reoptimiseAdvised);
    host.lensAccepted = true;
    Q_EMIT tree->itemLinkActivated(group, "vign");
    EXPECT_TRUE(project.panorama()->state->reoptimiseAdvised);
    // An image link on a group row is ignored: the two edits are those recorded above.
    Q_EMIT tree->itemLinkActivated(group, "yaw"); // not a group link
    EXPECT_EQ(host.alignmentEdits.size(), 2u);

    // Optimisation commands, and none while a modal window is open.
    manager.optimisationMenu()->actions().at(0)->trigger();
    manager.optimisationMenu()->actions().at(2)->trigger();
    // The button pops its menu up at once, so its clicked slot is reached by name here.
    QMetaObject::invokeMethod(&manager, "on_optimizeButton_clicked");
    host.modal = true;
    manager.optimisationMenu()->actions().at(1)->trigger();
    // The menu entries 0 and 2 add 0 and 2, and the button itself adds 1. The last trigger adds
    // nothing, because the host reports a modal window by then.
    EXPECT_EQ(host.realigns, (std::vector<int>{0, 2, 1}));
}

TEST(ImageManageWidget, HoveringTheLensLinkOfAGroupShowsItsValues)
{
    Project project(2, {{}, {}});
    project.align();
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    // Index 6 includes the lens parameters, which appear in the group cell once the project is
    // aligned.
    manager.categoryBox()->setCurrentIndex(6);
    manager.show();
    IMTreeItem* group = manager.tree()->topLevelItem(0);
    EXPECT_TRUE(group->text(0).contains("Objektiv-Parameter"));
    // Hovering is imitated by writing the anchor into the render cache and announcing the change.
    // The panel reacts to that announcement by building the group's text again.
    group->renderCache[0].hoverAnchor = "lens";
    const QModelIndex index = manager.tree()->treeModel()->index(0, 0);
    manager.tree()->treeModel()->announceChanged(index, index);
    EXPECT_TRUE(group->lensHover);
    EXPECT_TRUE(group->text(0).contains("...["));
    // Clearing the anchor alone changes nothing on the screen; the second announcement is what
    // brings the parameter names back.
    group->renderCache[0].hoverAnchor.clear();
    manager.tree()->treeModel()->announceChanged(index, index);
    EXPECT_FALSE(group->lensHover);
    EXPECT_TRUE(group->text(0).contains("Objektiv-Parameter"));
}

TEST(ImageManageWidget, SelectionAndCurrentImageAreExchangedByImageIndex)
{
    // The groups are mixed so that index and row differ: image 1 is the row of group 0, images 0
    // and 2 are rows 0 and 1 of group 1.
    Project project(2, {test::inGroup(1), test::inGroup(0), test::inGroup(1)});
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    manager.show();
    IMTreeWidget* tree = manager.tree();

    // From the document: no signal back to it.
    EXPECT_TRUE(manager.selectImages({0, 2}));
    // The result tells whether anything changed, so repeating the same selection gives false.
    EXPECT_FALSE(manager.selectImages({0, 2}));
    EXPECT_TRUE(tree->childItem(1, 0)->selected);
    EXPECT_TRUE(tree->childItem(1, 1)->selected);
    EXPECT_TRUE(host.selections.empty());
    EXPECT_TRUE(manager.setCurrentImage(2));
    EXPECT_FALSE(manager.setCurrentImage(2));
    EXPECT_EQ(manager.currentImage(), 2);
    EXPECT_EQ(host.current, -1); // set by the document, not reported back

    // From the user: image indices go to the document, and the view and actions refresh.
    tree->selectionModel()->select(cellOf(manager, 0, 0, 0), QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
    // back() on an empty vector is undefined, so the test must stop here if nothing was reported.
    ASSERT_FALSE(host.selections.empty());
    // ClearAndSelect drops images 0 and 2 that the document had selected, which leaves image 1.
    EXPECT_EQ(host.selections.back(), (std::vector<int>{1}));
    EXPECT_GE(host.invalidations, 1);
    EXPECT_GE(host.actionUpdates, 1);
    // NoUpdate moves the current row without touching the selection, so this checks the report of
    // the current image by itself.
    tree->selectionModel()->setCurrentIndex(cellOf(manager, 1, 0, 0), QItemSelectionModel::NoUpdate);
    EXPECT_EQ(host.current, 0);
    tree->selectionModel()->setCurrentIndex(tree->treeModel()->index(0, 0), QItemSelectionModel::NoUpdate);
    EXPECT_EQ(host.current, -1); // a group row is no image
    EXPECT_EQ(manager.currentImage(), -1);

    manager.hide();
    EXPECT_EQ(manager.currentImage(), -1);
}
