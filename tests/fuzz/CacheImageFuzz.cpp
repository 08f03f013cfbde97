// Feeds arbitrary files to the cache-image readers. The first byte picks the pixel type and the
// next two the size of the image the caller prepared (the readers must refuse any other size);
// the rest is the file. Whatever the bytes, the readers must neither crash nor write outside the
// image.
#include "engine/image/BaseImage.h"
#include "engine/image/PixelTypes.h"
#include "engine/io/CacheImageFiles.h"
#include "tests/fuzz/FuzzScratchFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = fuzzScratchFile("norv-cache-fuzz");
    if (size < 3) return 0;
    static const int types[] = {norv::PixelType::Rgba8, norv::PixelType::Rgba16, norv::PixelType::RgbaHalf,
                                norv::PixelType::RgbaFloat};
    const int type = types[data[0] % 4];
    const int width = 1 + data[1] % 64;
    const int height = 1 + data[2] % 64;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data + 3, 1, size - 3, f);
    std::fclose(f);

    norv::BaseImage image(width, height, type);
    norv::loadBmp(image, path);
    norv::loadBmpOrJpeg(image, path, true);
    return 0;
}
