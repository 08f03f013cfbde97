#include "ui/widgets/LineChart.h"

#include <gtest/gtest.h>

TEST(LineChart, BuildLevelsFillsOnlyBeyondTheEndPoints)
{
    LineChart chart;
    for (int i = 0; i < 256; ++i)
        chart.levels[i] = 7;
    chart.points = {{10, 40}};
    chart.buildLevels(); // one point: nothing happens
    EXPECT_EQ(chart.levels[0], 7);

    chart.points = {{10.5, 40.9}, {100, 120}, {200.2, 250.7}};
    chart.buildLevels();
    EXPECT_EQ(chart.levels[0], 40);
    EXPECT_EQ(chart.levels[10], 40); // 10 < 10.5
    EXPECT_EQ(chart.levels[11], 7);
    EXPECT_EQ(chart.levels[200], 7);
    EXPECT_EQ(chart.levels[201], 250); // from int(200.2 + 1)
    EXPECT_EQ(chart.levels[255], 250);
}

TEST(LineChart, DrawsGridFrameSeriesAndPointsAndKeepsPathsUntilResized)
{
    LineChart empty;
    empty.resize(102, 102);
    empty.grab();
    EXPECT_EQ(QColor(empty.picture().pixel(10, 10)).rgb(), QColor(0xDDDDDD).rgb());
    EXPECT_EQ(QColor(empty.picture().pixel(2, 24)).rgb(), QColor(0xA0A0A0).rgb()); // first grid line, int(99 / 4)
    EXPECT_TRUE(empty.paths.isEmpty());

    LineChart chart;
    chart.resize(102, 102);
    chart.series = {{{0, 0.5}, {1, 0.5}}};
    chart.grab();
    ASSERT_EQ(chart.paths.size(), 1);
    // y 0.5 maps to 100 + 1 - 50 + 1 = 52.
    EXPECT_EQ(QColor(chart.picture().pixel(40, 52)).rgb(), QColor(Qt::black).rgb());

    chart.series = {{{0, 0.2}, {1, 0.2}}, {{0, 0.9}, {1, 0.9}}};
    chart.grab();
    EXPECT_EQ(chart.paths.size(), 1); // same size: the old lines stay
    chart.resize(103, 102);
    chart.grab();
    EXPECT_EQ(chart.paths.size(), 2);

    // A zero data range counts as 1: the point is drawn, not divided by zero.
    LineChart flat;
    flat.resize(102, 102);
    flat.xMin = flat.xMax = 5;
    flat.points = {{0.5, 0.5}};
    flat.selectedIndex = 0;
    flat.grab();
    // left = int(99 * 0.5 + 0.5) - 1 = 49, top = 99 - 1 - 50 - 1 = 47; filled red inside.
    EXPECT_EQ(QColor(flat.picture().pixel(51, 49)).rgb(), QColor(Qt::red).rgb());
}
