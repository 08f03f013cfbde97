/*
 * Backs the snapshot's view of overlaps with plain in-memory records, so tests can run without
 * real images or blending. A test fills the items, lets the code under test read and write them
 * through the interface, then checks the fields and the log. Setters change a record silently,
 * while paint, apply, restore and reblend requests change no record and only add a log line.
 */
#pragma once

#include "engine/view/EditSnapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norv::testing {

// Overlaps as the snapshot sees them, recording what it asked for.
struct FakeOverlaps : OverlapSnapshotAccess
{
    struct Overlap
    {
        std::vector<SnapshotTile> tiles;
        bool editing = false;
        int x0 = 0, x1 = 0;
        bool keeps = false;
        int width = 20;
        std::vector<int> selection;
    };
    // The index i of each method is a position in this vector and is not range-checked, so a test
    // must add the items first.
    std::vector<Overlap> items;
    // Entries stand in call order, so a test can check sequence as well as content.
    std::vector<std::string> log;

    int overlapCount() const override { return int(items.size()); }
    std::vector<SnapshotTile> tiles(int i) const override { return items[size_t(i)].tiles; }
    void setTiles(int i, const std::vector<SnapshotTile>& t) override { items[size_t(i)].tiles = t; }
    bool inTileEditing(int i) const override { return items[size_t(i)].editing; }
    void repaintTiles(int i) override { log.push_back("repaint " + std::to_string(i)); }
    void applyTiles(int i) override { log.push_back("apply " + std::to_string(i)); }
    void band(int i, int& x0, int& x1) const override { x0 = items[size_t(i)].x0, x1 = items[size_t(i)].x1; }
    void setBand(int i, int x0, int x1) override { items[size_t(i)].x0 = x0, items[size_t(i)].x1 = x1; }
    bool keepsImages(int i) const override { return items[size_t(i)].keeps; }
    void restorePixels(int i) override
    {
        // Only an overlap that keeps its images can blend from them.
        EXPECT_TRUE(items[size_t(i)].keeps) << i;
        // EXPECT_TRUE does not stop the test, so the request is logged even when the check fails.
        log.push_back("restore " + std::to_string(i));
    }
    void reblendOverlap(int i) override { log.push_back("reblend " + std::to_string(i)); }
    void reblendAll() override { log.push_back("reblendAll"); }
    int overlapWidth(int i) const override { return items[size_t(i)].width; }
    std::vector<int> selection(int i) const override { return items[size_t(i)].selection; }
    void setSelection(int i, const std::vector<int>& s) override { items[size_t(i)].selection = s; }
    // Tile 3 of overlap 1 is logged as "paint 1.3".
    void paintTile(int i, int t) override { log.push_back("paint " + std::to_string(i) + "." + std::to_string(t)); }
};

} // namespace norv::testing
