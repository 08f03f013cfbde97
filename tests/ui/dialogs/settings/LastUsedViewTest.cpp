/*
 * Checks when two LastUsedView values count as the same view and how rememberView() fills a list
 * of four. The first test changes a copy of a base view in each table row and compares it with the
 * base; the second stores five views, each of them twice.
 */
#include "ui/dialogs/settings/LastUsedView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

TEST(LastUsedView, ComparesTheFieldsItsKindUses)
{
    LastUsedView planet;
    planet.kind = 8;
    planet.planetTilt = 90;
    planet.planetZoom = 10;
    planet.width = planet.height = 1000;
    LastUsedView rect;
    rect.tilt = 5;
    rect.hfov = 90;
    rect.width = 1600;
    rect.height = 1000;
    const struct
    {
        const char* name;
        LastUsedView base;
        std::function<void(LastUsedView&)> change;
        bool equal;
    } cases[] = {
        {"planet ignores tilt", planet,
         [](LastUsedView& v) {
             v.tilt = 40;
             v.hfov = 3;
         },
         true},
        {"planet zoom", planet, [](LastUsedView& v) { v.planetZoom = 11; }, false},
        {"rectilinear ignores planet", rect, [](LastUsedView& v) { v.planetZoom = 50; }, true},
        {"kind 1 vs 256", rect, [](LastUsedView& v) { v.kind = 256; }, false},
        {"output size", rect, [](LastUsedView& v) { v.width = 1601; }, false},
        {"interpolation", rect, [](LastUsedView& v) { v.interpolation = 3; }, false},
        {"pan", rect, [](LastUsedView& v) { v.pan = 0.5; }, false},
        {"NaN equals anything", rect, [](LastUsedView& v) { v.hfov = std::nan(""); }, true},
        {"used ignored", rect, [](LastUsedView& v) { v.used = !v.used; }, true},
    };
    for (const auto& c : cases) {
        LastUsedView other = c.base;
        c.change(other);
        EXPECT_EQ(c.base.equals(other), c.equal) << c.name;
        // The result must not depend on which side is asked, so the NaN row is tried with the NaN
        // in the argument and in the object itself.
        EXPECT_EQ(other.equals(c.base), c.equal) << c.name;
    }
}

TEST(LastUsedView, ListKeepsEachViewOnce)
{
    std::array<LastUsedView, 4> list{};
    // Pans 1 to 5 go into four slots, newest first, which leaves 5, 4, 3, 2. If the repeated call
    // added a second copy, the list would read 5, 5, 4, 4 and the last slot would not hold 2.
    for (int i = 1; i <= 5; ++i) {
        LastUsedView v;
        v.pan = i;
        v.width = v.height = 100;
        rememberView(list, v);
        rememberView(list, v);
    }
    EXPECT_EQ(list[0].pan, 5);
    EXPECT_EQ(list[3].pan, 2);
    EXPECT_TRUE(list[3].used);
}
