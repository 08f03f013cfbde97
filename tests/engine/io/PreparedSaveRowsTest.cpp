/*
 * Checks that rows converted ahead of the writer, in blocks on the thread pool, equal a direct
 * conversion of the same row. FloatRows supplies the source pixels and counts how many of its rows
 * are pinned, and its expected() gives the reference bytes. PreparedSaveRows wraps that source and
 * offers a SaveSource of its own, from which the tests read as a writer would. It lives in an
 * inner scope, so its destructor has finished before the pin count is compared with 0.
 */
#include "engine/io/PreparedSaveRows.h"

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/parallel/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace norv {
namespace {

// Float rows whose values tell row and column apart; row `failing` cannot be read.
struct FloatRows
{
    // The default of -1 matches no row, so all rows can be read.
    int width, height, failing = -1;
    std::vector<float> pixels;
    // Atomic because the callbacks that change it may run in pool tasks.
    std::atomic<int> pinned{0};

    FloatRows(int w, int h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h) * 4)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float* p = &pixels[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
                p[0] = float(x) / float(w);
                p[1] = float(y) / float(h);
                // The remainder runs from 0 to 28, which gives -0.2 to 1.2, so the conversion also
                // meets values outside its range.
                p[2] = float((x * 7 + y * 13) % 29) / 20.0f - 0.2f; // below 0 and above 1 too
                p[3] = float((x + y) % 3) / 2.0f;
            }
    }
    SaveSource source()
    {
        SaveSource s;
        // The callbacks get this object back as user, so it must outlive the SaveSource and
        // whatever reads from it.
        s.user = this;
        s.width = width;
        s.height = height;
        s.pixelType = PixelType::RgbaFloat;
        s.rowPointer = [](void* user, int y, int) -> void* {
            auto* self = static_cast<FloatRows*>(user);
            // A failed row is not counted as pinned; a rowDone for it would push the count below
            // 0.
            if (y == self->failing) return nullptr;
            ++self->pinned;
            return &self->pixels[std::size_t(y) * std::size_t(self->width) * 4];
        };
        s.rowDone = [](void* user, int) { --static_cast<FloatRows*>(user)->pinned; };
        return s;
    }
    // Row y as a plug-in converts it on its own thread.
    std::vector<std::uint8_t> expected(int y)
    {
        std::vector<std::uint8_t> row(std::size_t(width) * 4);
        ioColourCallbacks().convertPixels(&pixels[std::size_t(y) * std::size_t(width) * 4], PixelType::RgbaFloat,
                                          row.data(), PixelType::Rgba8, 0, width, false, &defaultPixelConverter,
                                          nullptr);
        return row;
    }
};

bool rowEquals(const void* row, const std::vector<std::uint8_t>& expected)
{
    // The null test comes first, so a refused row is a mismatch and never reaches memcmp.
    return row && std::memcmp(row, expected.data(), expected.size()) == 0;
}

TEST(PreparedSaveRows, EveryRowIsThePlugInsConversionAcrossBlocksAndSlots)
{
    ASSERT_TRUE(poolMain.isRunning());
    struct Case
    {
        // In order: a block larger than the image, exactly one block, a short last block (16 + 16
        // + 5 rows), 300 blocks of one row, and 233 blocks of three with one row left over.
        int width, height, blockRows;
    } cases[] = {{13, 1, 16}, {13, 16, 16}, {31, 37, 16}, {9, 300, 1}, {5, 700, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", blocks of " << c.blockRows);
        FloatRows image(c.width, c.height);
        {
            PreparedSaveRows prepared(image.source(), &defaultPixelConverter, nullptr, nullptr, poolMain,
                                      c.blockRows);
            const SaveSource rows = prepared.source();
            EXPECT_EQ(rows.pixelType, PixelType::Rgba8);
            for (int y = 0; y < c.height; ++y) {
                ASSERT_TRUE(rowEquals(rows.rowPointer(rows.user, y, 1), image.expected(y))) << "row " << y;
                rows.rowDone(rows.user, y);
            }
            // Out of order, after its slot was taken by later blocks.
            EXPECT_TRUE(rowEquals(rows.rowPointer(rows.user, 0, 1), image.expected(0)));
            EXPECT_EQ(rows.rowPointer(rows.user, c.height, 1), nullptr);
        }
        EXPECT_EQ(image.pinned.load(), 0) << "every source row is released";
    }
}

TEST(PreparedSaveRows, UnreadableRowFailsItsBlockOnlyAndAnEarlyEndWaitsForTheTasks)
{
    FloatRows image(40, 100);
    image.failing = 20;
    {
        PreparedSaveRows prepared(image.source(), &defaultPixelConverter, nullptr, nullptr, poolMain, 8);
        const SaveSource rows = prepared.source();
        for (int y = 0; y < 40; ++y) {
            const void* row = rows.rowPointer(rows.user, y, 1);
            // Row 20 lies in block 20 / 8 = 2, which covers rows 16 to 23. All eight are refused,
            // while the blocks on both sides still arrive.
            if (y >= 16 && y < 24)
                EXPECT_EQ(row, nullptr) << "row " << y;
            else
                EXPECT_TRUE(rowEquals(row, image.expected(y))) << "row " << y;
        }
    }
    // This also covers source rows pinned in the failing block before row 20 was reached.
    EXPECT_EQ(image.pinned.load(), 0);

    // A writer that gives up after the first row: the blocks queued ahead end before the rows go.
    FloatRows large(500, 2000);
    {
        PreparedSaveRows prepared(large.source(), &defaultPixelConverter, nullptr, nullptr, poolMain, 4);
        const SaveSource rows = prepared.source();
        EXPECT_TRUE(rowEquals(rows.rowPointer(rows.user, 0, 1), large.expected(0)));
    }
    EXPECT_EQ(large.pinned.load(), 0);
}

} // namespace
} // namespace norv
