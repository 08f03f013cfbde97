/*
 * Tests a list template of graphic overlays with a fake entry, so no real picture is loaded. The
 * first test checks what add writes into the entry and the item; the second follows ownership
 * through a copy, a render copy and the two clears. The free functions below supply placement and
 * copying.
 */
#include "engine/project/GraphicOverlayList.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

// Stands in for the image list's entry: a camera and a name.
struct FakeEntry
{
    // Roll starts at 5 so that the later check for 0 proves that add placed the entry.
    double yaw = 0.0, pitch = 0.0, roll = 5.0, fieldOfView = 0.0;
    std::string name;
};

void placeGraphicEntry(FakeEntry& e)
{
    e.yaw = GraphicCamera::yaw;
    e.pitch = GraphicCamera::pitch;
    e.roll = GraphicCamera::roll;
    e.fieldOfView = GraphicCamera::fieldOfView;
}

// Dereferences its argument, so a null entry must be handled before this call.
std::shared_ptr<FakeEntry> copyGraphicEntry(const FakeEntry& e)
{
    return std::make_shared<FakeEntry>(e);
}

using List = GraphicOverlayListOf<FakeEntry>;

TEST(GraphicOverlayTest, AddPlacesTheCameraAndBothValueSets)
{
    List list;
    EXPECT_TRUE(list.items.empty());
    EXPECT_TRUE(list.shown);
    EXPECT_EQ(list.selectedIndex, -1);

    const auto logo = std::make_shared<FakeEntry>();
    EXPECT_EQ(list.add(logo, u"logo.png", 0.25, 0.75, 0.2), 0);
    // A null entry still takes a slot and an index.
    EXPECT_EQ(list.add(nullptr, u"none.png", 0.5, 0.5, 0.2), 1);
    EXPECT_EQ(list.add(std::make_shared<FakeEntry>(), u"sig.png", 1.0, 0.0, 0.1), 2);

    EXPECT_EQ(logo->yaw, 160.0);
    EXPECT_EQ(logo->pitch, -10.0);
    EXPECT_EQ(logo->roll, 0.0);
    EXPECT_EQ(logo->fieldOfView, 40.0);
    const auto& o = list.items[0];
    EXPECT_FALSE(o.flag);
    EXPECT_EQ(o.angle, 0.0);
    EXPECT_EQ(o.x2, 0.25);
    EXPECT_EQ(o.y2, 0.75);
    EXPECT_EQ(o.size2, 0.2);
    EXPECT_EQ(o.path, u"logo.png");
    EXPECT_EQ(list.items[1].entry, nullptr);
}

TEST(GraphicOverlayTest, CopiesOwnTheirEntriesAndRenderCopiesShareThem)
{
    List owner;
    owner.add(std::make_shared<FakeEntry>(FakeEntry{0, 0, 0, 0, "logo"}), u"logo.png", 0.5, 0.5, 0.2);
    owner.add(nullptr, u"none.png", 0.1, 0.1, 0.2);
    owner.selectedIndex = 0;
    owner.shown = false;

    // A copy drops the selection but keeps the shown state.
    const List snapshot(owner);
    EXPECT_EQ(snapshot.selectedIndex, -1);
    EXPECT_FALSE(snapshot.shown);
    ASSERT_EQ(snapshot.items.size(), 2u);
    EXPECT_NE(snapshot.items[0].entry, owner.items[0].entry);
    EXPECT_EQ(snapshot.items[0].entry->name, "logo");
    EXPECT_EQ(snapshot.items[1].entry, nullptr);

    // Filled beforehand, so a final size of 2 rather than 4 proves that copyInto replaces the old
    // items.
    List render;
    render.add(std::make_shared<FakeEntry>(), u"old.png", 0, 0, 1);
    render.add(std::make_shared<FakeEntry>(), u"old2.png", 0, 0, 1);
    owner.copyInto(render);
    ASSERT_EQ(render.items.size(), 2u);
    EXPECT_EQ(render.items[0].entry, owner.items[0].entry);

    // The owner lets go first; the renderer's copy still holds a valid picture.
    const std::weak_ptr<FakeEntry> watch = owner.items[0].entry;
    owner.clear();
    EXPECT_TRUE(owner.items.empty());
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(render.items[0].entry->name, "logo");
    render.clear();
    // The weak pointer owns nothing, so it expires once both lists have let go.
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace norv
