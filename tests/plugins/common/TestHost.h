#pragma once

// A minimal host for driving the general image plug-in directly: in-memory images whose row
// callbacks refuse rows outside the image, a tag store, an ICC holder, and helpers to run the
// command-line tools that check files from outside.

#include "plugins/abi/ImageIoAbi.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testhost {

enum Format
{
    Tiff,
    BigTiff,
    Png,
    Psd,
    Psb,
    Jpeg,
    Bmp,
    FormatCount
};

IoEntryFn entry(Format format);
std::int64_t call(Format format, int command, IORecord* rec);
// The plug-in's text of the last failure on this thread.
std::string pluginError();

struct Image
{
    int width = 0;
    int height = 0;
    int pixelType = IoPixelType::Rgba8;
    int bytesPerPixel = 4;
    std::vector<std::uint8_t> pixels;
    int rowsDone = 0;
    bool refuseRows = false; // the host "fails" to give rows
    int refuseFrom = -1;     // from this row on (-1: never), as a cancelled or failing host does

    Image() = default;
    Image(int w, int h, int type);
    std::uint8_t* row(int y) { return pixels.data() + std::size_t(y) * std::size_t(width) * bytesPerPixel; }
    const std::uint8_t* row(int y) const
    {
        return pixels.data() + std::size_t(y) * std::size_t(width) * bytesPerPixel;
    }
    // Channel c (0 B, 1 G, 2 R, 3 fourth) of pixel (x, y) as a double.
    double at(int x, int y, int c) const;
};

struct Tag
{
    std::string name, text;
    std::int32_t values[6] = {};
};

// Metadata and colour holders of one call.
struct Holders
{
    std::map<int, Tag> tags;
    std::vector<int> tagOrder;
    void* exifBlock = nullptr;
    std::vector<std::uint8_t> icc;
    bool defaultIccSet = false;
    ~Holders();
    // The TIFF structure of the raw EXIF block, empty when there is none.
    std::vector<std::uint8_t> exifTiff() const;
};

// A load record for file into target (null: info only), as the program builds it.
IORecord loadRecord(const std::u16string& file, Image* target, Holders* holders, bool infoOnly = false);
// A save record for source into file.
IORecord saveRecord(const std::u16string& file, Image* source, Holders* holders, int writePixelFormat,
                    int dpi = 72, const char* xmp = "");

// Loads file completely into a new image of pixelType (fit into maxW x maxH when given).
bool loadFile(Format format, const std::string& file, Image& out, Holders* holders, int pixelType = 4,
              int maxW = 0, int maxH = 0);

std::u16string wide(const std::string& utf8);

// A folder of its own for one test, removed with everything in it.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    std::string file(const std::string& name) const { return path + "/" + name; }
    const std::string& folder() const { return path; }

private:
    std::string path;
};

// The path of an outside tool, empty when it is not installed.
std::string tool(const std::string& name);
// Runs a shell command line; returns its exit status and captures standard output.
int run(const std::string& command, std::string* output = nullptr);
std::string quote(const std::string& s);

// A test pattern: smooth gradients in every channel with transparency in one corner.
Image pattern(int width, int height, int pixelType, bool withTransparency);

std::vector<std::uint8_t> readBytes(const std::string& file);
void writeBytes(const std::string& file, const std::vector<std::uint8_t>& bytes);

} // namespace testhost
