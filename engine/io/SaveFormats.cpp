/*
 * Sorts an image to be saved into size classes by byte count and side length, and lets through the
 * formats whose kind can hold those classes. The registry's entries become pairs of index and
 * kind; the single check, the n-th lookup and the dialog lists all put such pairs through
 * formatKindAccepts, so they agree on what fits. Separate small functions give the layer exports
 * their file names and pixel type.
 */
#include "engine/io/SaveFormats.h"

#include "engine/image/PixelTypes.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"

#include <cstdio>

namespace norv {

SaveSizeClass saveSizeClass(std::int64_t width, std::int64_t height, int pixelType)
{
    int bytes = bytesPerPixel(pixelType);
    if (bytes == 4 || bytes == 8 || bytes == 16) bytes = bytes / 4 * 3; // the fourth channel is not saved
    // Multiplying in double keeps large sides from overflowing an integer. 30000 x 23300 pixels at
    // 3 bytes give 2,097,000,000, above 1999 MiB (2,096,103,424) although neither side is over
    // 30,000.
    const double size = double(width) * double(height) * bytes;
    SaveSizeClass c;
    c.over1999MiB = size > 2096103424.0;
    c.over3999MiB = size > 4193255424.0;
    c.over30000 = width > 30000 || height > 30000;
    c.over65500 = width > 65500 || height > 65500;
    return c;
}

// A kind must pass every class that is set. Jpeg is limited by side length alone, Tiff by bytes
// alone, BigTiff and Psb by nothing here, and Other by any class.
bool formatKindAccepts(SaveFormatKind kind, const SaveSizeClass& size)
{
    const bool tiff = kind == SaveFormatKind::Tiff, big = kind == SaveFormatKind::BigTiff,
               psb = kind == SaveFormatKind::Psb, jpeg = kind == SaveFormatKind::Jpeg;
    if (size.over3999MiB && !(big || psb || jpeg)) return false;
    if (size.over1999MiB && !(tiff || big || psb || jpeg)) return false;
    if (size.over65500 && !(tiff || big || psb)) return false;
    if (size.over30000 && !(tiff || big || psb || jpeg)) return false;
    return true;
}

std::vector<WritableFormat> writableFormats(const ImageIoRegistry& registry)
{
    std::vector<WritableFormat> out;
    for (int i = 0; i < registry.formatCount(); ++i) {
        const ImageIoFormat* f = registry.format(i);
        // Skipped entries make positions in the result differ from registry indices, so each pair
        // carries its index.
        if (!f || f->saveIndex < 1) continue;
        SaveFormatKind kind = SaveFormatKind::Other;
        if (i == registry.tiffIndex) kind = SaveFormatKind::Tiff;
        else if (i == registry.bigTiffIndex) kind = SaveFormatKind::BigTiff;
        else if (i == registry.psbIndex) kind = SaveFormatKind::Psb;
        else if (i == registry.jpegIndex) kind = SaveFormatKind::Jpeg;
        out.push_back({i, kind});
    }
    return out;
}

bool formatAcceptsImageSize(const std::vector<WritableFormat>& formats, int index, std::int64_t width,
                            std::int64_t height, int pixelType)
{
    const SaveSizeClass size = saveSizeClass(width, height, pixelType);
    for (const WritableFormat& f : formats)
        if (f.index == index) return formatKindAccepts(f.kind, size);
    return false;
}

int nthWritableFormatForSize(const std::vector<WritableFormat>& formats, std::int64_t width, std::int64_t height,
                             int pixelType, int n)
{
    const SaveSizeClass size = saveSizeClass(width, height, pixelType);
    // Only accepted formats count. With Other, Tiff and Jpeg at indices 1, 2 and 3 and a width of
    // 40,000, n = 1 gives 2, n = 2 gives 3, and n = 3 falls through to 1, as does an n below 1.
    int seen = 0;
    for (const WritableFormat& f : formats)
        if (formatKindAccepts(f.kind, size) && ++seen == n) return f.index;
    return 1;
}

std::string tiffSeriesFileName(std::string_view basePath, int number)
{
    // A dot before the last separator belongs to a folder and must not cut the path: "a.b/pano"
    // with number 3 gives "a.b/pano03.tif".
    const std::size_t slash = basePath.find_last_of("/\\");
    const std::size_t dot = basePath.rfind('.');
    std::string name(basePath);
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) name.resize(dot);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", number);
    return name + digits + ".tif";
}

int layerPixelType(int pixelType)
{
    // The canonical type serves the tests only; a type that needs no change is returned as it was
    // passed in.
    const int canonical = canonicalPixelType(pixelType);
    if (isFloatPixelType(canonical) || canonical == PixelType::Rgba16Signed) return PixelType::Rgba16;
    return pixelType;
}

std::u16string saveFormatItemText(std::string_view filter)
{
    // A missing mark gives npos, the largest value, so the minimum picks the other mark or keeps
    // the whole text. "TIFF (*.tif;*.tiff)|*.tif" becomes "TIFF (*.tif", which the bracket added
    // below closes.
    std::string_view text = filter.substr(0, std::min(filter.find('|'), filter.find(';')));
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::string item(text);
    if (item.empty() || item.back() != ')') item += ')';
    return utf8ToWide(item);
}

void ImageIoRegistry::fillSaveFormatLists(bool over1999MiB, bool over3999MiB, bool over30000, bool over65500)
{
    saveFilterText.clear();
    saveFormatItems.clear();
    hdrSaveFormatItems.clear();
    // The braces fill the fields by position, so this order must stay that of SaveSizeClass.
    const SaveSizeClass size{over1999MiB, over3999MiB, over30000, over65500};
    for (const WritableFormat& f : writableFormats(*this)) {
        if (!formatKindAccepts(f.kind, size)) continue;
        const std::string filter = formatFilter(f.index);
        // The filter text and the item list grow in the same pass, which keeps their entries in
        // the same order.
        if (!saveFilterText.empty()) saveFilterText += u'|';
        saveFilterText += utf8ToWide(filter);
        const SaveFormatItem item{saveFormatItemText(filter), f.index};
        saveFormatItems.push_back(item);
        if (f.kind == SaveFormatKind::Tiff || f.kind == SaveFormatKind::BigTiff) hdrSaveFormatItems.push_back(item);
    }
}

} // namespace norv
