/*
 * Checks how the applet export's starting settings and opening view are derived from an
 * AppletExportRecord. Each test builds a record from angular extents, points an AppletExportState
 * at it, calls a reset function and compares the state's fields. The record has to be attached
 * before the reset, which reads it through the state.
 */
#include "plugins/tourgen/AppletExportState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace tourgen;

// Pan starts at 0, so panSpan is also panMax and a fitted view's pan is half of it: 120 gives 60.
AppletExportRecord extentRecord(double panSpan, double tiltMin, double tiltMax)
{
    AppletExportRecord r{};
    r.panMin = 0;
    r.panMax = panSpan;
    r.tiltMin = tiltMin;
    r.tiltMax = tiltMax;
    return r;
}

TEST(AppletSettings, DefaultsFollowTheRecord)
{
    const AppletSettings none = defaultAppletSettings(nullptr);
    EXPECT_FALSE(none.AddGyro);
    EXPECT_FALSE(none.GyroButton);
    // Asserted, not expected, because the loop below indexes eight entries.
    ASSERT_EQ(none.contextMenu.size(), 8u);
    const int types[] = {1, 0, 2, 3, 0, 4, 0, 5};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(none.contextMenu[i].type, types[i]);
    EXPECT_EQ(none.TextColor, 0xFFFFFFu);
    EXPECT_EQ(none.outputScale, 100);
    EXPECT_EQ(none.MapZoom, 18);

    AppletExportRecord full = extentRecord(360, -90, 90);
    full.isFull360 = 1;
    AppletExportState state;
    state.record = &full;
    // A leftover entry shows that the reset replaces the menu; appending to it would leave more
    // than 8.
    state.settings.contextMenu.push_back({7, u"x", u"y"});
    resetAppletSettings(state);
    EXPECT_TRUE(state.settings.AddGyro);
    EXPECT_TRUE(state.settings.GyroButton);
    EXPECT_EQ(state.settings.contextMenu.size(), 8u);
}

TEST(AppletView, StoredOrFittedToTheExtent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        AppletExportRecord record;
        double storedHfov, storedPan, storedMin, storedMax;
        // Order is HFov, HFovMax, HFovMin, Pan, Tilt, so maximum comes before minimum, unlike the
        // stored values above.
        AppletView expected;
    } cases[] = {
        {"full sphere", extentRecord(360, -90, 90), 0, 0, 0, 0, {90, 140, 5, 180, 0}},
        {"120 x 40", extentRecord(120, -20, 20), 0, 0, 0, 0, {60, 140, 5, 60, 0}},
        // A strip 3.11° high would fit at 4.67°, below the view's own least field of view.
        {"narrow strip", extentRecord(120, -1.555, 1.555), 0, 0, 0, 0, {5, 140, 5, 60, 0}},
        {"negative stored hfov", extentRecord(120, -20, 20), -3, 10, 5, 100, {60, 140, 5, 60, 0}},
        {"stored view", extentRecord(360, -90, 90), 70, 33, 10, 120, {70, 120, 10, 33, 0}},
        // A project may carry anything; the viewer would get null for these.
        {"NaN stored pan", extentRecord(360, -90, 90), 70, nan, 10, 120, {90, 140, 5, 180, 0}},
        {"infinite stored hfov", extentRecord(360, -90, 90), inf, 0, 10, 120, {90, 140, 5, 180, 0}},
        {"min above max", extentRecord(360, -90, 90), 70, 0, 130, 120, {90, 140, 5, 180, 0}},
        {"no extent", extentRecord(0, 0, 0), 0, 0, 0, 0, {90, 140, 5, 0, 0}},
    };
    // Not const: the stored view is written into the case's own record, which the state then
    // points to.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.record.viewHfov = c.storedHfov;
        c.record.viewPan = c.storedPan;
        c.record.viewMinHfov = c.storedMin;
        c.record.viewMaxHfov = c.storedMax;
        AppletExportState state;
        state.record = &c.record;
        resetAppletView(state);
        // NaN equals nothing, so a stored NaN that reached the view would fail these comparisons
        // too.
        EXPECT_DOUBLE_EQ(state.view.HFov, c.expected.HFov);
        EXPECT_DOUBLE_EQ(state.view.HFovMax, c.expected.HFovMax);
        EXPECT_DOUBLE_EQ(state.view.HFovMin, c.expected.HFovMin);
        EXPECT_DOUBLE_EQ(state.view.Pan, c.expected.Pan);
        EXPECT_DOUBLE_EQ(state.view.Tilt, c.expected.Tilt);
        EXPECT_TRUE(isValidAppletView(state.view));
    }
}

} // namespace
