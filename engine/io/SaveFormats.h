#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

class ImageIoRegistry;

// Which writable formats can hold an image of a given size, and the small naming rules of the
// layer exports. Pure functions; the registry is only read.

// The size classes of an image to save, from its bytes without the fourth channel.
struct SaveSizeClass
{
    bool over1999MiB = false;
    bool over3999MiB = false;
    bool over30000 = false; // a side above 30,000 pixels
    bool over65500 = false; // a side above 65,500 pixels
};
SaveSizeClass saveSizeClass(std::int64_t width, std::int64_t height, int pixelType);

enum class SaveFormatKind
{
    Tiff,
    BigTiff,
    Psb,
    Jpeg,
    Other
};

// True when a format of this kind can hold an image of these size classes.
bool formatKindAccepts(SaveFormatKind kind, const SaveSizeClass& size);

struct WritableFormat
{
    int index = 0;
    SaveFormatKind kind = SaveFormatKind::Other;
};
// The registry's writable formats in index order, with their kinds.
std::vector<WritableFormat> writableFormats(const ImageIoRegistry& registry);

// Whether format `index` (of `formats`) is writable and can hold the image.
bool formatAcceptsImageSize(const std::vector<WritableFormat>& formats, int index, std::int64_t width,
                            std::int64_t height, int pixelType);
// The index of the n-th (1-based, in index order) writable format that can hold the image; 1 when
// fewer than n can.
int nthWritableFormatForSize(const std::vector<WritableFormat>& formats, std::int64_t width, std::int64_t height,
                             int pixelType, int n);

// The file of layer `number` (1-based) of a TIFF series: the base path without its last "." and
// what follows it (only in the file-name part), then the number as "%02d", then ".tif".
std::string tiffSeriesFileName(std::string_view basePath, int number);

// The pixel type the layer exports write for a panorama whose first image has `pixelType`: half
// and float types and signed 16-bit become 16-bit RGBA.
int layerPixelType(int pixelType);

// The save dialog's text of a format: its filter text up to the first "|" or ";", trimmed, with
// ")" appended when it does not end with one.
std::u16string saveFormatItemText(std::string_view filter);

} // namespace norv
