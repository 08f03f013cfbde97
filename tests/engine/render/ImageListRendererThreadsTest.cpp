#include "engine/render/ImageListRenderer.h"

#include "ListRenderTestSupport.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/parallel/ThreadPool.h"

#include <gtest/gtest.h>

#include <vector>

namespace norv::test {
namespace {

// Stream sources into a stream canvas: workers pin canvas rows, open stream copies on their first
// sample and free the copies the render has passed, all at once. The pixels must not depend on
// how many workers share that, and every copy must be gone afterwards.
TEST_F(ListRenderTest, StreamRenderIsIndependentOfTheWorkerCount)
{
    const std::vector<std::uint8_t> reference = referenceRender();
    for (int workers : {1, 2, 8}) {
        SCOPED_TRACE(workers);
        ThreadPool pool;
        pool.start(workers, 0);
        std::vector<SamplerContext> list = contexts(true);
        StreamImage canvas(canvasSize.width, canvasSize.height, PixelType::Rgba8);
        fillCanvas(canvas);
        const int liveImages = StreamImage::registeredImageCount();
        RenderInStreamImage destination(&canvas);
        renderImageList(list, destination, canvasSize, nullptr, nullptr, view, {}, nullptr, nullptr, {},
                        &pool);
        pool.stop();
        EXPECT_TRUE(pixelsOf(canvas) == reference);
        EXPECT_EQ(StreamImage::registeredImageCount(), liveImages);
    }
}

} // namespace
} // namespace norv::test
