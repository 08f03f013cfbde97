/*
 * Compares the area average of stream images with the in-memory version, for equal and for
 * differing pixel types, and checks that enlarging is refused. The in-memory result is computed
 * once for each pair and then serves as the reference for every worker count.
 */
#include "engine/imageops/AreaAverage.h"

#include "engine/image/PixelConverter.h"
#include "tests/engine/imageops/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace norv;
using norv::test::fillRandom;
using norv::test::fromStream;
using norv::test::samePixels;
using norv::test::SmallStreamBudget;
using norv::test::toStream;
using norv::test::typeName;

// The stream reduction gives exactly the in-memory one, far beyond the memory budget, whatever
// the number of workers.
TEST(StreamAreaAverage, MatchesInMemoryWhileSwappingWithAnyWorkerCount)
{
    // Room for 8192 / 2048 = 4 blocks, while the smallest source, 700 x 37 at four bytes, needs
    // 103600 bytes.
    SmallStreamBudget small(2048, 8192);
    const int pairs[][2] = {{PixelType::Rgba8, PixelType::Rgba8},
                            {PixelType::Rgba16Signed, PixelType::RgbaHalf},
                            {PixelType::RgbaFloat, PixelType::Rgba16}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(testing::Message() << typeName(pair[0]) << " to " << typeName(pair[1]));
        tbaseImageData memory(700, 37, pair[0]);
        fillRandom(memory, 90);
        tbaseImageData reduced(300, 16, pair[1]);
        ASSERT_TRUE(areaAverageImages(memory, reduced, &defaultPixelConverter, nullptr, {}));
        test::forWorkerCounts([&](int workers) {
            SCOPED_TRACE(testing::Message() << workers << " workers");
            auto source = toStream(memory);
            QMRenderer::StreamImage down(300, 16, pair[1], false);
            ASSERT_TRUE(QMRenderer::areaAverageInto(*source, down, &defaultPixelConverter, nullptr, {}));
            // A failed swap would show in this flag, so it is checked before the pixels are read
            // back.
            EXPECT_FALSE(down.ioError.load());
            EXPECT_TRUE(samePixels(*fromStream(down), reduced));
        });
    }
}

TEST(StreamAreaAverage, RefusesALargerDestination)
{
    tbaseImageData memory(20, 10, PixelType::Rgba8);
    fillRandom(memory, 3);
    auto source = toStream(memory);
    // Just one column wider than the source, though with half its rows: a single larger side is
    // enough for a refusal, which comes before any progress report.
    QMRenderer::StreamImage wider(21, 5, PixelType::Rgba8, false);
    int calls = 0;
    EXPECT_FALSE(QMRenderer::areaAverageInto(*source, wider, nullptr, nullptr, [&](double) { ++calls; }));
    EXPECT_EQ(calls, 0);
}

} // namespace
