#include "engine/project/SourceRowStream.h"

#include "engine/io/CacheImageFiles.h"
#include "engine/project/ImageEntry.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/project/SourceImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace norv {
namespace {

// A JPEG of noise over gradients, and the image its whole load gives (the file's record in it).
std::unique_ptr<PanoImage> writeAndLoad(const std::string& path, int width, int height)
{
    PanoImage picture(width, height, PixelType::Rgba8);
    std::uint32_t state = 5;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            std::uint8_t* p = picture.rowPointer(y) + 4 * x;
            p[0] = std::uint8_t(x + (state >> 28)), p[1] = std::uint8_t(y + (state >> 27)), p[2] = std::uint8_t(state >> 24);
            p[3] = 0;
        }
    if (!saveJpeg(picture, path, 90)) return nullptr;
    ImageLoadRequest request(std::u16string(path.begin(), path.end()), nullptr, true, 0);
    if (!request.run()) return nullptr;
    SourceImageFile source;
    source.path = request.path;
    source.loadResult = request.result;
    source.sourcePixelType = request.pixelType;
    auto whole = std::make_unique<PanoImage>(source);
    if (!whole->loadFromSource(nullptr, nullptr, nullptr, nullptr, false)) return nullptr;
    return whole;
}

// A reader taking the file band by band gets the rows of the whole load and never holds more
// than its window, whether it lets go of each band at once or only by asking for the next; a
// reader that goes back has the file decoded again from the top.
TEST(SourceRowStream, GivesTheRowsOfTheWholeLoadBandByBand)
{
    test::RegistryScope registry;
    if (!registry.ready()) GTEST_SKIP() << "the image plug-in is not built";
    ScratchFolder dir;
    const std::unique_ptr<PanoImage> whole = writeAndLoad(dir.file("tall.jpg"), 203, 1100);
    ASSERT_TRUE(whole);
    const int h = whole->height();
    for (const int band : {1, 64, 300, h}) {
        SCOPED_TRACE(band);
        SourceRowStream stream(*whole, nullptr);
        ASSERT_EQ(stream.height(), h);
        int differing = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (int y0 = 0; y0 < h; y0 += band) {
                const int y1 = std::min(h, y0 + band);
                ASSERT_TRUE(stream.waitForRows(y0, y1)) << y0;
                for (int y = y0; y < y1; ++y)
                    differing += std::memcmp(stream.row(y), whole->rowPointer(y), std::size_t(whole->width()) * 4) != 0;
                // The first pass lets go of each band once it is read, as the result rows do.
                if (pass == 0) stream.release();
            }
        EXPECT_EQ(differing, 0);
        EXPECT_LE(stream.windowRows(), std::min(h, SourceRowStream::windowFor(band)));
        EXPECT_EQ(stream.starts(), 2);
    }
}

// Bands that grow past what the window was made for still give the file's rows.
TEST(SourceRowStream, ALargerBandStillGivesTheFileRows)
{
    test::RegistryScope registry;
    if (!registry.ready()) GTEST_SKIP() << "the image plug-in is not built";
    ScratchFolder dir;
    const std::unique_ptr<PanoImage> whole = writeAndLoad(dir.file("tall.jpg"), 203, 1100);
    ASSERT_TRUE(whole);
    SourceRowStream stream(*whole, nullptr);
    int differing = 0;
    for (const auto& [y0, y1] : {std::pair{0, 10}, std::pair{10, 20}, std::pair{20, 400}, std::pair{400, 1100}}) {
        ASSERT_TRUE(stream.waitForRows(y0, y1)) << y0;
        for (int y = y0; y < y1; ++y)
            differing += std::memcmp(stream.row(y), whole->rowPointer(y), std::size_t(whole->width()) * 4) != 0;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(stream.windowRows(), 1100);
}

// A file cut short gives the rows it has and then fails, and a stream dropped while its decoder
// waits for room stops it: neither hangs.
TEST(SourceRowStream, ACutFileFailsAndADroppedStreamStops)
{
    test::RegistryScope registry;
    if (!registry.ready()) GTEST_SKIP() << "the image plug-in is not built";
    ScratchFolder dir;
    const std::unique_ptr<PanoImage> whole = writeAndLoad(dir.file("tall.jpg"), 203, 1100);
    ASSERT_TRUE(whole);
    {
        SourceRowStream dropped(*whole, nullptr);
        ASSERT_TRUE(dropped.waitForRows(0, 10));
    }
    const std::string bytes = readBytes(dir.file("tall.jpg"));
    writeBytes(dir.file("cut.jpg"), std::string_view(bytes).substr(0, bytes.size() / 2));
    PanoImage cut(1, 1, PixelType::Rgba8);
    cut.files.source = whole->files.source;
    cut.files.source.path = u"";
    for (char c : dir.file("cut.jpg")) cut.files.source.path.push_back(char16_t(c));
    SourceRowStream stream(cut, nullptr);
    int y0 = 0;
    while (y0 < stream.height() && stream.waitForRows(y0, std::min(stream.height(), y0 + 50))) y0 += 50;
    EXPECT_GT(y0, 0);
    EXPECT_LT(y0, stream.height());
}

} // namespace
} // namespace norv
