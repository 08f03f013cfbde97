/*
 * Runs the per-row functions that turn, copy and resample images on the thread pool, then checks
 * the destination pixels one by one. Source pixels carry bytes computed from their coordinates, so
 * a check asks which source position a pixel came from and needs no reference image. The turn and
 * copy tests put stream images, reached through row pins, and memory images, reached through row
 * pointers, through one loop body. Resampling uses kernels defined here, placed in the source's
 * sampler slots before the job runs. The last test covers the callback wrapper that reports a
 * shared counter.
 */
#include "engine/image/RowBodies.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/image/SamplerTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace norv;
using namespace norv::QMRenderer;

namespace {

// Pixel (x, y) of a test image: distinct bytes for every pixel and pixel size.
void stamp(std::uint8_t* pixel, int size, int x, int y)
{
    // The sum wraps to a byte: pixel (2, 1) starts with 62 + 17 + 1 = 80, then 87, 94. The k term
    // makes swapped bytes within a pixel show up.
    for (int k = 0; k < size; ++k) pixel[k] = std::uint8_t(x * 31 + y * 17 + k * 7 + 1);
}

bool hasStamp(const std::uint8_t* pixel, int size, int x, int y)
{
    std::uint8_t expected[16];
    stamp(expected, size, x, y);
    return std::memcmp(pixel, expected, std::size_t(size)) == 0;
}

struct Size
{
    int width, height;
};
// One pixel, single rows and columns, odd and even heights. Height 1 gives the half turn no row
// pair at all, and unequal sides expose a turn that mixes up width and height.
const Size sizes[] = {{1, 1}, {1, 5}, {5, 1}, {6, 4}, {7, 9}, {40, 3}};
const int pixelTypes[] = {PixelType::Rgba8, PixelType::Rgba16, PixelType::RgbaFloat}; // 4, 8, 16 bytes

// Workers: 1, 2 and every one of poolMain's (0). The turns write one column of every destination
// row from each index, so the result must not depend on who runs which.
const int workerCaps[] = {1, 2, 0};

template <class Body> void runRows(int rows, Body& body, int maxTasks)
{
    ThreadPool::parallelFor(poolMain, 0, rows, body, LoopSchedule::Strides, {}, maxTasks);
}

// Runs on the test's own thread before the pool starts, hence worker index 0. Each write pin ends
// with its loop pass, so no source row is still pinned when the bodies begin.
void stampStream(StreamImage& image)
{
    const int size = image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y) {
        RowPin row(image, y, false, 0);
        for (int x = 0; x < image.width(); ++x) stamp(row.data() + x * size, size, x, y);
    }
}

void stampMemory(tbaseImageData& image)
{
    const int size = image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) stamp(image.rowPointer(y) + x * size, size, x, y);
}

} // namespace

TEST(RowBodies, QuarterTurnsMoveEveryPixel)
{
    for (int type : pixelTypes)
        for (const Size& s : sizes)
            for (int cap : workerCaps) {
                SCOPED_TRACE(testing::Message()
                             << "type " << type << ", " << s.width << "x" << s.height << ", workers " << cap);
                const int size = norv::bytesPerPixel(type);
                const int w = s.width, h = s.height;
                StreamImage source(w, h, type);
                StreamImage turned90(h, w, type), turned270(h, w, type);
                tbaseImageData memory(w, h, type), memory90(h, w, type), memory270(h, w, type);
                stampStream(source);
                stampMemory(memory);
                // Source row y becomes column h - 1 - y of the 90 degree result and column y of
                // the 270 degree one. Indices running at once therefore write into the same
                // destination rows, but never into the same pixel.
                auto body = [&](int y) {
                    rotateStreamRow90(source, turned90, y);
                    rotateStreamRow270(source, turned270, y);
                    rotateImageRow90(memory, memory90, y);
                    rotateImageRow270(memory, memory270, y);
                };
                runRows(h, body, cap);
                for (int y = 0; y < w; ++y) {
                    RowPin row90(turned90, y, true, 0), row270(turned270, y, true, 0);
                    for (int x = 0; x < h; ++x) {
                        // D(H - 1 - y, x) = S(x, y) and D(y, W - 1 - x) = S(x, y), read backwards.
                        ASSERT_TRUE(hasStamp(row90.data() + x * size, size, y, h - 1 - x)) << x << ", " << y;
                        // In the 6 x 4 case pixel (0, 0) of the 90 degree result must hold source
                        // pixel (0, 3), and that of the 270 degree result source pixel (5, 0).
                        ASSERT_TRUE(hasStamp(row270.data() + x * size, size, w - 1 - y, x)) << x << ", " << y;
                        ASSERT_TRUE(hasStamp(memory90.rowPointer(y) + x * size, size, y, h - 1 - x));
                        ASSERT_TRUE(hasStamp(memory270.rowPointer(y) + x * size, size, w - 1 - y, x));
                    }
                }
                // The row pins above ended with their loop, so a count left over here would be a
                // pin the turn did not release.
                for (std::uint32_t b = 0; b < turned90.blockCount; ++b)
                    EXPECT_EQ(turned90.pinCount(int(b)), 0);
            }
}

TEST(RowBodies, HalfTurnsSwapRowPairsAndLeaveTheMiddleRow)
{
    for (int type : pixelTypes)
        for (const Size& s : sizes) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", " << s.width << "x" << s.height);
            const int size = norv::bytesPerPixel(type);
            const int w = s.width, h = s.height;
            StreamImage stream(w, h, type);
            tbaseImageData memory(w, h, type);
            stampStream(stream);
            stampMemory(memory);
            auto body = [&](int y) {
                rotateStreamRowPair180(stream, y);
                rotateImageRowPair180(memory, y);
            };
            // One index handles row y and its partner h - 1 - y, so half the rows are enough. For
            // h = 9 the indices 0 to 3 settle rows 0 to 3 and 5 to 8; row 4 gets no index and is
            // expected unchanged, not even mirrored.
            runRows(h / 2, body, 0);
            for (int y = 0; y < h; ++y) {
                RowPin row(stream, y, true, 0);
                const bool middle = h % 2 == 1 && y == h / 2;
                for (int x = 0; x < w; ++x) {
                    const int fromX = middle ? x : w - 1 - x, fromY = middle ? y : h - 1 - y;
                    ASSERT_TRUE(hasStamp(row.data() + x * size, size, fromX, fromY)) << x << ", " << y;
                    ASSERT_TRUE(hasStamp(memory.rowPointer(y) + x * size, size, fromX, fromY))
                        << x << ", " << y;
                }
            }
        }
}

TEST(RowBodies, CopiesRows)
{
    StreamImage source(9, 70, PixelType::Rgb16), destination(9, 70, PixelType::Rgb16);
    tbaseImageData memory(9, 70, PixelType::Rgb16), memoryCopy(9, 70, PixelType::Rgb16);
    stampStream(source);
    stampMemory(memory);
    auto body = [&](int y) {
        copyStreamRow(source, destination, y);
        copyImageRow(memory, memoryCopy, y);
    };
    ThreadPool::parallelFor(poolMain, 0, 70, body, LoopSchedule::Chunks);
    for (int y = 0; y < 70; ++y) {
        RowPin row(destination, y, true, 0);
        for (int x = 0; x < 9; ++x) {
            ASSERT_TRUE(hasStamp(row.data() + x * 6, 6, x, y));
            ASSERT_TRUE(hasStamp(memoryCopy.rowPointer(y) + x * 6, 6, x, y));
        }
    }

    // Width 0: nothing to move, but the rows are still pinned and released.
    StreamImage empty(0, 3, PixelType::Rgba8), emptyCopy(0, 3, PixelType::Rgba8);
    for (int y = 0; y < 3; ++y) copyStreamRow(empty, emptyCopy, y);
    EXPECT_EQ(emptyCopy.pinCount(0), 0);
    // Width 0 leaves no pixels to write, so the dirty flag can come from the write pin alone.
    EXPECT_TRUE(emptyCopy.blockState(0).dirty);
}

namespace {

// A stand-in kernel for the float slot that writes the position it was asked for, so the test
// sees exactly where the body samples.
void echoPosition(const SamplerTable*, double x, double y, void* out)
{
    // Channel b carries x and g carries y, to be read back from the destination; r and a are fixed
    // filler.
    const PixelRgbaFloat p{float(x), float(y), 0.5f, 1.0f};
    std::memcpy(out, &p, sizeof(p));
}

// Nearest pixel of an 8-bit stream image, as a real kernel would read it through its pins.
void nearestU8(const SamplerTable* table, double x, double y, void* out)
{
    StreamImage& image = *static_cast<StreamImage*>(table->image);
    // Adding 0.5 before the cut to int rounds a position that is not negative to the nearest
    // pixel. The kernel runs inside the pool's loop, so it pins with the calling thread's own
    // index.
    RowPin row(image, int(y + 0.5), true, currentWorkerIndex());
    std::memcpy(out, row.data() + 4 * int(x + 0.5), 4);
}

} // namespace

TEST(RowBodies, ResampleSamplesAtScaledPositionsAndConverts)
{
    StreamImage source(11, 21, PixelType::RgbaFloat);
    source.samplerTable.slots[int(SamplerSlot::Float)] = echoPosition;
    StreamImage asFloat(6, 5, PixelType::RgbaFloat), asHalf(6, 5, PixelType::RgbaHalf);
    // The steps are (11 - 1) / (6 - 1) = 2 and (21 - 1) / (5 - 1) = 5, so the first and last
    // pixels of both images line up: column 5 samples x = 10 and row 4 samples y = 20. The source
    // is never filled, as the kernel ignores its pixels.
    const StreamResampleJob toFloat{&source, &asFloat, 6, 10.0 / 5.0, 20.0 / 4.0};
    const StreamResampleJob toHalf{&source, &asHalf, 6, 10.0 / 5.0, 20.0 / 4.0};
    auto body = [&](int y) {
        resampleStreamRow(toFloat, y);
        resampleStreamRow(toHalf, y);
    };
    ThreadPool::parallelFor(poolMain, 0, 5, body, LoopSchedule::Strides);
    for (int y = 0; y < 5; ++y) {
        RowPin f(asFloat, y, true, 0), h(asHalf, y, true, 0);
        for (int x = 0; x < 6; ++x) {
            const PixelRgbaFloat p = f.as<PixelRgbaFloat>()[x];
            EXPECT_EQ(p.b, float(x * 2.0)); // the last column samples the source's last column
            EXPECT_EQ(p.g, float(y * 5.0));
            PixelRgbaHalf expected;
            rgbaFloatToHalf(p, expected);
            EXPECT_EQ(std::memcmp(&h.as<PixelRgbaHalf>()[x], &expected, 8), 0);
        }
    }

    // Equal sizes sample whole pixels only: the image comes back unchanged.
    StreamImage image(13, 8, PixelType::Rgba8), same(13, 8, PixelType::Rgba8);
    stampStream(image);
    image.samplerTable.slots[int(SamplerSlot::U8)] = nearestU8;
    const StreamResampleJob identity{&image, &same, 13, 1.0, 1.0};
    auto copyBody = [&](int y) { resampleStreamRow(identity, y); };
    ThreadPool::parallelFor(poolMain, 0, 8, copyBody, LoopSchedule::Strides);
    for (int y = 0; y < 8; ++y) {
        RowPin row(same, y, true, 0);
        for (int x = 0; x < 13; ++x) ASSERT_TRUE(hasStamp(row.data() + 4 * x, 4, x, y));
    }

    EXPECT_TRUE(canResampleStreamRow(PixelType::Rgba16, PixelType::Rgba16Signed));
    EXPECT_FALSE(canResampleStreamRow(PixelType::Rgba8, PixelType::RgbaFloat)); // needs a converter
}

TEST(CounterProgress, ReportsTheDriversCountOnTheProgressThreadOnly)
{
    std::vector<double> reported;
    std::atomic<int> done{7};
    // Built and first called on the test's thread. The call from the second thread below must add
    // no report, which is why three calls leave two entries.
    const CounterProgress progress([&](double f) { reported.push_back(f); }, done, 7);
    progress(0.25); // the pool's fraction is ignored
    std::thread([&] { progress(0.5); }).join();
    // The counter is read at each call, so the next report is 3 / 7, whatever fraction is passed
    // in.
    done = 3;
    progress(1.0);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], 1.0);
    EXPECT_DOUBLE_EQ(reported[1], 3.0 / 7.0);

    const CounterProgress silent(ProgressFn{}, done, 7);
    silent(0.5); // no callback: nothing to call
}
