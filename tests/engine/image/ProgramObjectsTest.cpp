/*
 * Checks the process-wide program objects: the empty mask clipboard, the create and destroy calls,
 * and the neutral render settings. The tests share one set of objects, so a mask left behind by
 * one would reach the next.
 */
#include "engine/image/ProgramObjects.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <gtest/gtest.h>

namespace {

using namespace norv;

TEST(ProgramObjects, MaskClipboardStartsEmptySoPasteChangesNothing)
{
    ImageMask& clipboard = programObjects().maskClipboard;
    ASSERT_EQ(clipboard.bitMask(), nullptr);
    tbaseImageData image(3, 2, PixelType::Rgba8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) image.rowAs<PixelRgba8>(y)[x] = {1, 2, 3, std::uint8_t(x * 40 + y)};
    clipboard.applyToAlpha(image);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(image.rowAs<PixelRgba8>(y)[x].a, x * 40 + y);
}

TEST(ProgramObjects, RebuiltObjectsAreFresh)
{
    // The mask marks this set of objects: it survives the second create call, and its absence at
    // the end proves that a new set was built. The repeated destroy must do no harm.
    programObjects().maskClipboard.setBitMask(std::make_unique<BitMask>(4, 4));
    createProgramObjects(); // already there: kept
    EXPECT_NE(programObjects().maskClipboard.bitMask(), nullptr);
    destroyProgramObjects();
    destroyProgramObjects();
    createProgramObjects();
    EXPECT_EQ(programObjects().maskClipboard.bitMask(), nullptr);
}

TEST(ProgramObjects, NeutralRenderSettingsAskForNoAdjustment)
{
    PostProcessingSettings neutral = programObjects().neutralRenderSettings;
    EXPECT_FALSE(neutral.analyse());
}

} // namespace
