/*
 * Holds the stream versions of turning, mirroring, free rotation and copying against their
 * in-memory twins, and checks the replay of an operation list on a stream image. The usual path is
 * to fill an image, copy it with toStream, apply the operation to both and compare the stream read
 * back with the image. Small budgets force blocks out to the swap in most tests, so swapping is
 * tested along with the pixel work. The ioError flag carries a failed swap write from the image to
 * the result of each later operation.
 */
#include "engine/imageops/StreamOperations.h"

#include "engine/imageops/ImageOperationList.h"
#include "engine/imageops/RotateMirror.h"
#include "engine/image/SamplerTable.h"
#include "tests/engine/imageops/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::fillRandom;
using norv::test::fromStream;
using norv::test::samePixels;
using norv::test::SmallStreamBudget;
using norv::test::toStream;
using norv::test::typeName;

// One operation in its two forms. Both change the image in place and return whether they
// succeeded.
struct Operation
{
    const char* name;
    std::function<bool(tbaseImageData&)> memory;
    std::function<bool(StreamImage&)> stream;
};

// The stream twins give the in-memory results, also when the images are far beyond the budget.
TEST(StreamOperations, MatchTheInMemoryOperationsWhileSwapping)
{
    const Operation operations[] = {
        {"turn by 90", [](tbaseImageData& i) { return rotateImageByType(i, 90, {}); },
         [](StreamImage& i) { return rotateStreamImageByType(i, 90, {}); }},
        {"turn by 180", [](tbaseImageData& i) { return rotateImageByType(i, 180, {}); },
         [](StreamImage& i) { return rotateStreamImageByType(i, 180, {}); }},
        {"turn by 270", [](tbaseImageData& i) { return rotateImageByType(i, 270, {}); },
         [](StreamImage& i) { return rotateStreamImageByType(i, 270, {}); }},
        {"mirror", [](tbaseImageData& i) { return mirrorImage(i); }, [](StreamImage& i) { return mirrorStreamImage(i); }},
        {"free rotation", [](tbaseImageData& i) { return rotateImageFree(i, false, 0.3, {}); },
         [](StreamImage& i) { return rotateStreamImageFree(i, false, 0.3, {}); }},
        {"cropped free rotation", [](tbaseImageData& i) { return rotateImageFree(i, true, -0.7, {}); },
         [](StreamImage& i) { return rotateStreamImageFree(i, true, -0.7, {}); }},
    };
    // Four blocks of 1024 bytes fit into the budget; the smallest image below, 61 x 45 at four
    // bytes, takes 10980.
    SmallStreamBudget small(1024, 4096);
    for (int type : test::computingTypes)
        for (const Operation& op : operations) {
            SCOPED_TRACE(testing::Message() << typeName(type) << " " << op.name);
            tbaseImageData memory(61, 45, type); // odd sides: the middle row and column matter
            fillRandom(memory, unsigned(type) + 3);
            // The stream has to be filled before the in-memory operation runs, because that
            // replaces the pixels of memory.
            auto stream = toStream(memory);
            ASSERT_TRUE(op.memory(memory));
            ASSERT_TRUE(op.stream(*stream));
            EXPECT_FALSE(stream->ioError.load());
            EXPECT_TRUE(samePixels(*fromStream(*stream), memory));
        }
}

TEST(StreamOperations, TurnsAndMirrorsUndoThemselves)
{
    SmallStreamBudget small(1024, 4096);
    tbaseImageData memory(50, 31, PixelType::Rgba16Signed);
    fillRandom(memory, 77);
    auto stream = toStream(memory);
    // The turns add up to two full circles. Between the first two the image is 31 x 50, so the
    // layout changes and changes back.
    for (int degrees : {90, 270, 180, 180}) ASSERT_TRUE(rotateStreamImageRgba16(*stream, degrees, {}));
    ASSERT_TRUE(mirrorStreamImage(*stream));
    ASSERT_TRUE(mirrorStreamImage(*stream));
    EXPECT_TRUE(samePixels(*fromStream(*stream), memory));
    for (int degrees : {0, 45, 360, -90}) EXPECT_FALSE(rotateStreamImageRgba16(*stream, degrees, {})) << degrees;
    // The second comparison shows that the refused angles left the pixels alone.
    EXPECT_TRUE(samePixels(*fromStream(*stream), memory));
}

TEST(StreamOperations, FreeRotationReportsEveryFifthRowAndSkipsAngleZero)
{
    tbaseImageData memory(30, 20, PixelType::Rgba8);
    fillRandom(memory, 1);
    auto stream = toStream(memory);
    // A kind other than bilinear, so that the check below can tell a skipped rotation from one
    // that ran.
    stream->samplerTable.kind = InterpolationKind::Spline36;
    std::vector<double> reported;
    auto record = [&](double f) { reported.push_back(f); };
    // An angle of 0 counts as success, with no report and no change of the sampler.
    EXPECT_TRUE(rotateStreamImageFree(*stream, false, 0.0, record));
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(stream->samplerTable.kind, InterpolationKind::Spline36);

    ASSERT_TRUE(rotateStreamImageFree(*stream, false, std::numbers::pi / 2, record));
    EXPECT_EQ(stream->width(), 20);
    EXPECT_EQ(stream->height(), 30);
    EXPECT_EQ(stream->samplerTable.kind, InterpolationKind::Bilinear);
    // The turned image has 30 rows, so the reports come at rows 0, 5, 10, 15, 20 and 25, the last
    // one as 25 / 30.
    ASSERT_EQ(reported.size(), 6u);
    for (std::size_t i = 0; i < reported.size(); ++i) EXPECT_DOUBLE_EQ(reported[i], 5.0 * i / 30);
}

TEST(CopyInto, KeepsOrReplacesTheTargetsLayout)
{
    // The budget of 1 MB holds these images, at most 9600 bytes of pixels each, so this test is
    // about the layout and not about swapping.
    SmallStreamBudget small(1024, 1 << 20);
    tbaseImageData memory(40, 30, PixelType::RgbaHalf);
    fillRandom(memory, 6);
    auto source = toStream(memory);

    StreamImage same(40, 30, PixelType::RgbaHalf);
    // The block count serves as the sign of whether the layout was kept: with equal size and type
    // it must not change.
    const std::uint32_t blocks = same.blockCount;
    ASSERT_TRUE(copyInto(*source, same));
    EXPECT_EQ(same.blockCount, blocks);
    EXPECT_TRUE(samePixels(*fromStream(same), memory));

    // A target of another size takes over the source's size and gets a layout to match.
    StreamImage smaller(3, 2, PixelType::RgbaHalf);
    ASSERT_TRUE(copyInto(*source, smaller));
    EXPECT_EQ(smaller.width(), 40);
    EXPECT_EQ(smaller.height(), 30);
    EXPECT_TRUE(samePixels(*fromStream(smaller), memory));

    // Pixels are not converted: a different type is refused before the target changes.
    StreamImage other(3, 2, PixelType::Rgba8);
    EXPECT_FALSE(copyInto(*source, other));
    EXPECT_EQ(other.width(), 3);
}

// Stands in for the swap writer and fails like a write to a full disk, with the reason in errno
// and nothing written.
bool fullDisk(int, std::uint64_t, const void*, std::size_t)
{
    errno = ENOSPC;
    return false;
}

// A swap write that fails during a turn must not pass for success, nor vanish in the new layout.
TEST(CopyInto, SwapFailuresSurviveTheNewLayoutAndFailTheOperation)
{
    SmallStreamBudget small(1024, 4096);
    tbaseImageData memory(64, 40, PixelType::RgbaFloat);
    fillRandom(memory, 10);
    auto stream = toStream(memory);
    // Installed after toStream, so the stream is filled without an error and the failure falls
    // into the turn. The image takes 64 * 40 * 16 = 40960 bytes, ten times the budget, so the turn
    // cannot do without swapping.
    StreamImage::setSwapWriter(fullDisk);
    EXPECT_FALSE(rotateStreamImageFloat(*stream, 90, {}));
    EXPECT_TRUE(stream->ioError.load());
    // With the normal writer back, only the flag kept from the failed turn can make the mirror
    // fail.
    StreamImage::setSwapWriter(nullptr);
    EXPECT_FALSE(mirrorStreamImage(*stream)); // the flag stays for the image's lifetime
}

// Sets the kind and the angle and leaves the other fields at their defaults, so a crop record made
// here has no corners of its own.
ImageOperation record(ImageOperationKind kind, int degrees = 0)
{
    ImageOperation r;
    r.kind = kind;
    r.degrees = degrees;
    return r;
}

TEST(ImageOperationListStream, ReplaysTheRecordsOnTheResultImage)
{
    SmallStreamBudget small(1024, 8192);
    tbaseImageData memory(37, 21, PixelType::Rgba16Signed);
    fillRandom(memory, 8);
    auto stream = toStream(memory);

    ImageOperationList none;
    // An empty list succeeds on an existing image; the last line of this test shows that it fails
    // without one.
    EXPECT_TRUE(none.applyToStream(stream.get()));
    ImageOperationList undo; // appended as recorded, without the merging of the reader
    undo.append(record(ImageOperationKind::Mirror));
    undo.append(record(ImageOperationKind::Mirror));
    // Two mirrors cancel out, as do 90 and 270 degrees, so the replay of all four must give back
    // the original.
    undo.append(record(ImageOperationKind::Rotate, 90));
    undo.append(record(ImageOperationKind::Rotate, 270));
    EXPECT_TRUE(undo.applyToStream(stream.get()));
    EXPECT_TRUE(samePixels(*fromStream(*stream), memory));

    // Stream images are never cropped: the replay stops there, keeping what came before.
    ImageOperationList cropFirst;
    cropFirst.append(record(ImageOperationKind::Crop));
    cropFirst.append(record(ImageOperationKind::Mirror));
    // The mirror after the crop must not run, so the pixels still equal memory.
    EXPECT_FALSE(cropFirst.applyToStream(stream.get()));
    EXPECT_TRUE(samePixels(*fromStream(*stream), memory));
    ImageOperationList mirrorThenCrop;
    mirrorThenCrop.append(record(ImageOperationKind::Mirror));
    mirrorThenCrop.append(record(ImageOperationKind::Crop));
    EXPECT_FALSE(mirrorThenCrop.applyToStream(stream.get()));
    // The mirror came before the crop and is not undone when the replay fails, so memory is
    // mirrored as well to serve as the reference from here on.
    ASSERT_TRUE(mirrorImage(memory));
    EXPECT_TRUE(samePixels(*fromStream(*stream), memory));

    // A resize to the image's own size keeps every pixel and the layout.
    const std::uint32_t blocks = stream->blockCount;
    ImageOperationList ownSize;
    ownSize.addResize(37, 21);
    EXPECT_TRUE(ownSize.applyToStream(stream.get()));
    // Pixels alone would not show that the image was built anew; the block count is compared for
    // that.
    EXPECT_EQ(stream->blockCount, blocks);
    EXPECT_TRUE(samePixels(*fromStream(*stream), memory));

    ImageOperationList halve;
    // Only the size is checked here, since the sides do not halve evenly: 37 x 21 becomes the
    // requested 18 x 10.
    halve.addResize(18, 10);
    EXPECT_TRUE(halve.applyToStream(stream.get()));
    EXPECT_EQ(stream->width(), 18);
    EXPECT_EQ(stream->height(), 10);
    EXPECT_FALSE(none.applyToStream(nullptr));
}

} // namespace
