/*
 * Checks which file formats are offered for an image of a given size and pixel type, and the names
 * and texts that go with them. The first tests use a fixed table of formats and need no plug-in.
 * The last one loads a real plug-in into an ImageIoRegistry, fills its save lists for different
 * limits and compares them with the registry's own format indices. It is compiled only when
 * NORV_TEST_PLUGIN_DIR is defined and skipped when the plug-in file is absent.
 */
#include "engine/io/SaveFormats.h"

#include "engine/image/PixelTypes.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

namespace norv {
namespace {

// TIFF 0, PNG 1, JPEG 2, Photoshop 3, Windows Bitmap 4, BigTIFF 5, PSB 6.
const std::vector<WritableFormat> formats = {
    {0, SaveFormatKind::Tiff},  {1, SaveFormatKind::Other},   {2, SaveFormatKind::Jpeg}, {3, SaveFormatKind::Other},
    {4, SaveFormatKind::Other}, {5, SaveFormatKind::BigTiff}, {6, SaveFormatKind::Psb}};

TEST(SaveFormats, SizeClassesLeaveOnlyTheFormatsThatCanHoldTheImage)
{
    struct Case
    {
        const char* name;
        std::int64_t w, h;
        int pixelType;
        std::vector<int> accepted;
    };
    // The first two cases have the same number of pixels, so the formats lost in the second are
    // lost to its width. At 70,000 columns JPEG drops out as well, since its frame header stores
    // the width in 16 bits. The two 16-bit cases lie on either side of the limit for TIFF, index
    // 0.
    const Case cases[] = {
        {"8-bit 20,000 x 20,000", 20000, 20000, PixelType::Rgba8, {0, 1, 2, 3, 4, 5, 6}},
        {"8-bit 40,000 x 10,000", 40000, 10000, PixelType::Rgba8, {0, 2, 5, 6}},
        {"8-bit 70,000 x 10,000", 70000, 10000, PixelType::Rgba8, {0, 5, 6}},
        {"16-bit 30,000 x 20,000", 30000, 20000, PixelType::Rgba16, {0, 2, 5, 6}},
        {"16-bit 40,000 x 20,000", 40000, 20000, PixelType::Rgba16, {2, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> accepted;
        // The table is in index order, so the collected indices are ascending and can be compared
        // directly with the expected list.
        for (const WritableFormat& f : formats)
            if (formatAcceptsImageSize(formats, f.index, c.w, c.h, c.pixelType)) accepted.push_back(f.index);
        EXPECT_EQ(accepted, c.accepted);
    }
    // The position counts from 1: formats 2, 5 and 6 remain for this size, and the second of them
    // is 5. Position 4 is past the end and gives 1.
    EXPECT_EQ(nthWritableFormatForSize(formats, 40000, 20000, PixelType::Rgba16, 2), 5);
    EXPECT_EQ(nthWritableFormatForSize(formats, 40000, 20000, PixelType::Rgba16, 4), 1);
    EXPECT_FALSE(formatAcceptsImageSize(formats, 9, 10, 10, PixelType::Rgba8)); // not writable
}

TEST(SaveFormats, SeriesNamesAndLayerTypes)
{
    // The number is padded to two digits but not cut, so 100 takes three. A name without a suffix
    // gets .tif.
    EXPECT_EQ(tiffSeriesFileName("/out/pano.tif", 1), "/out/pano01.tif");
    EXPECT_EQ(tiffSeriesFileName("/out/pano.tif", 12), "/out/pano12.tif");
    EXPECT_EQ(tiffSeriesFileName("/out/pano", 2), "/out/pano02.tif");
    EXPECT_EQ(tiffSeriesFileName("/out.d/pano", 3), "/out.d/pano03.tif"); // a dot in a folder stays
    EXPECT_EQ(tiffSeriesFileName("/out/pano", 100), "/out/pano100.tif");
    // Half, float and signed 16-bit layers become unsigned 16-bit; the two unsigned types stay as
    // they are.
    EXPECT_EQ(layerPixelType(PixelType::RgbaHalf), PixelType::Rgba16);
    EXPECT_EQ(layerPixelType(PixelType::RgbaFloat), PixelType::Rgba16);
    EXPECT_EQ(layerPixelType(PixelType::Rgba16Signed), PixelType::Rgba16);
    EXPECT_EQ(layerPixelType(PixelType::Rgba8), PixelType::Rgba8);
    EXPECT_EQ(layerPixelType(PixelType::Rgba16), PixelType::Rgba16);
}


TEST(SaveFormats, DialogTextOfAFilter)
{
    // The text ends at the first pattern: leading spaces, the further patterns and the part after
    // the bar are gone, and the bracket is closed again.
    EXPECT_EQ(saveFormatItemText("  JPEG Image (*.jpg;*.jpeg)|*.jpg;*.jpeg"), u"JPEG Image (*.jpg)");
    EXPECT_EQ(saveFormatItemText("Windows Bitmap (*.bmp)|*.bmp"), u"Windows Bitmap (*.bmp)");
    EXPECT_EQ(saveFormatItemText(""), u")");
}

#ifdef NORV_TEST_PLUGIN_DIR
TEST(SaveFormats, DialogListsFollowTheSizeOfTheImage)
{
    const std::string plugin = std::string(NORV_TEST_PLUGIN_DIR) + "/common.pio";
    if (!std::filesystem::exists(plugin)) GTEST_SKIP() << "the general image plug-in is not built";
    ImageIoRegistry registry(std::vector<std::string>{plugin});
    auto indices = [](const std::vector<SaveFormatItem>& items) {
        std::vector<int> out;
        for (const SaveFormatItem& item : items) out.push_back(item.formatIndex);
        return out;
    };
    registry.fillSaveFormatLists(false, false, false, false);
    const std::size_t all = writableFormats(registry).size();
    EXPECT_EQ(registry.saveFormatItems.size(), all);
    // Without any limit the HDR list already holds no more than the two TIFF kinds.
    EXPECT_EQ(indices(registry.hdrSaveFormatItems), (std::vector<int>{registry.tiffIndex, registry.bigTiffIndex}));
    // Over 3999 MiB: BigTIFF, PSB and JPEG remain, in index order.
    registry.fillSaveFormatLists(true, true, false, false);
    // The indices come from the loaded plug-in, so they are sorted here instead of assuming an
    // order.
    std::vector<int> expected = {registry.jpegIndex, registry.bigTiffIndex, registry.psbIndex};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(indices(registry.saveFormatItems), expected);
    EXPECT_EQ(indices(registry.hdrSaveFormatItems), (std::vector<int>{registry.bigTiffIndex}));
    std::u16string filter;
    // Filters are joined in list order with a bar between them and none before the first.
    for (int index : expected) filter += (filter.empty() ? u"" : u"|") + utf8ToWide(registry.formatFilter(index));
    EXPECT_EQ(registry.saveFilter(), filter);
}
#endif

} // namespace
} // namespace norv
