#include "engine/view/ForceDirectedLayout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norv {
namespace {

double distance(const LayoutPoint& a, const LayoutPoint& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Images closer than 2 units met ln(r/2) <= 0 in the near-range force: at r = 2 a division by
// zero (infinite, then NaN positions), below it an attraction that pulled them together.
TEST(ForceDirectedLayout, CloseImagesRepelAndStayFinite)
{
    struct Case
    {
        const char* name;
        double gap;
    };
    const Case cases[] = {{"identical", 0.0}, {"one apart", 1.0}, {"exactly two apart", 2.0}, {"three apart", 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LayoutPoint> pos = {{500.0, 300.0}, {500.0 + c.gap, 300.0}, {100.0, 100.0}};
        forceDirectedLayout(600.0, pos, {}, {}, 10.0);
        for (const LayoutPoint& p : pos) {
            EXPECT_TRUE(std::isfinite(p.x));
            EXPECT_TRUE(std::isfinite(p.y));
        }
        EXPECT_GT(distance(pos[0], pos[1]), 20.0);
    }
}

TEST(ForceDirectedLayout, SameInputGivesTheSameLayout)
{
    const std::vector<LayoutPoint> start = {{10, 10}, {10, 10}, {40, 12}, {80, 50}};
    const std::vector<LayoutLink> links = {{0, 1}, {1, 2}, {2, 3}, {3, -1}};
    std::vector<LayoutPoint> a = start;
    std::vector<LayoutPoint> b = start;
    forceDirectedLayout(300.0, a, {}, links, 5.0);
    forceDirectedLayout(300.0, b, {}, links, 5.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].y, b[i].y);
    }
    EXPECT_GT(distance(a[0], a[1]), 1.0); // identical starts were split
}

TEST(ForceDirectedLayout, LinksPullDistantImagesTogether)
{
    std::vector<LayoutPoint> linked = {{0, 300}, {1000, 300}};
    std::vector<LayoutPoint> free = linked;
    forceDirectedLayout(600.0, linked, {}, {{0, 1}}, 1.0);
    forceDirectedLayout(600.0, free, {}, {}, 1.0);
    EXPECT_LT(distance(linked[0], linked[1]), distance(free[0], free[1]));
}

TEST(FindNearestImages, FillsTheFirstLargerSlotWithoutShifting)
{
    // Rays at 0, 10, 20 and 5 degrees of longitude in the horizontal plane.
    auto ray = [](double deg) {
        const double a = deg * 3.141592653589793 / 180.0;
        return Vec4(std::sin(a), 0.0, std::cos(a), 1.0);
    };
    const auto nearest = findNearestImages({ray(0), ray(10), ray(20), ray(5)});
    ASSERT_EQ(nearest.size(), 4u);
    // Image 0 sees 1 (10 deg) into slot 0, 2 (20 deg) into slot 1, then 3 (5 deg) overwrites slot 0.
    EXPECT_EQ(nearest[0].index[0], 3);
    EXPECT_EQ(nearest[0].index[1], 2);
    EXPECT_EQ(nearest[0].index[2], -1); // k = 3 slots; no image left for it
    EXPECT_NEAR(nearest[0].angle[0], 5.0 * 3.141592653589793 / 180.0, 1e-12);
    EXPECT_EQ(findNearestImages({ray(0)})[0].index[0], -1);
}

TEST(IntersectSegments, CrossingsParallelsAndMisses)
{
    LayoutPoint p;
    ASSERT_TRUE(intersectSegments({0, 0}, {10, 10}, {0, 10}, {10, 0}, p));
    EXPECT_DOUBLE_EQ(p.x, 5.0);
    EXPECT_DOUBLE_EQ(p.y, 5.0);
    EXPECT_FALSE(intersectSegments({0, 0}, {10, 0}, {0, 1}, {10, 1}, p));  // parallel
    EXPECT_FALSE(intersectSegments({0, 0}, {1, 1}, {0, 10}, {10, 0}, p));  // beyond the first
    // A centre line leaving a thumbnail through its right side.
    ASSERT_TRUE(intersectSegments({50, 50}, {250, 50}, {100, 0}, {100, 100}, p));
    EXPECT_DOUBLE_EQ(p.x, 100.0);
}

} // namespace
} // namespace norv
