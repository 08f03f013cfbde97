// One decoder of the general image plug-in over arbitrary bytes, as the host calls it: size only,
// then a full load into a small box (so scaling runs too) with every metadata callback present.
// Built once per format (NORV_FUZZ_DECODER names the loader). A crash, a leak or a write outside
// the host's rows is a finding; refusing the bytes is not.

#include "plugins/abi/ImageIoAbi.h"
#include "plugins/common/Formats.h"
#include "plugins/common/PluginSupport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int boxWidth = 64, boxHeight = 48;

struct Rows
{
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(std::size_t(boxWidth) * boxHeight * 16);
    int bytesPerPixel = 4;
};

extern "C" void* rowPointer(void* user, int row, int)
{
    auto* r = static_cast<Rows*>(user);
    if (row < 0 || row >= boxHeight) return nullptr;
    return r->pixels.data() + std::size_t(row) * boxWidth * r->bytesPerPixel;
}
extern "C" void rowDone(void*, int) {}
extern "C" void* hostAlloc(std::uint32_t n)
{
    return std::malloc(n ? n : 1);
}
extern "C" void hostFree(void* p)
{
    std::free(p);
}
extern "C" int addTag(void* holder, int, const char* name, const char* text, const std::int32_t* values)
{
    // Touch everything the plug-in hands over, as the host's copy would.
    volatile std::size_t sum = std::strlen(name) + std::strlen(text) + std::size_t(values[5]);
    (void)sum;
    return holder ? 1 : 0;
}
extern "C" int setIcc(void* holder, const void* bytes, std::uint32_t length, IORecord*)
{
    auto* icc = static_cast<std::vector<std::uint8_t>*>(holder);
    icc->assign(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + length);
    return 0;
}

void loadOnce(const std::uint8_t* data, std::size_t size, int pixelType, bool infoOnly)
{
    norv::common::MemoryInput in(data, size);
    Rows rows;
    rows.bytesPerPixel = pixelType == IoPixelType::Rgba16 ? 8 : 4;
    void* exifBlock = nullptr;
    std::vector<std::uint8_t> icc;
    int holder = 0;
    char xmp[16384];
    IORecord r{};
    r.fileName = u"fuzz";
    r.requestedFormat = pixelType;
    r.width = r.maxWidth = boxWidth;
    r.height = r.maxHeight = boxHeight;
    r.infoOnly = infoOnly ? 1 : 0;
    r.loadRowPointer = rowPointer;
    r.loadRowDone = rowDone;
    r.loadRowUser = &rows;
    r.alloc = hostAlloc;
    r.free = hostFree;
    r.metadataWanted = 1;
    r.metadataUser = &holder;
    r.exifBlock = &exifBlock;
    r.addMetadataTag = addTag;
    r.iccWanted = 1;
    r.iccUser = &icc;
    r.setIcc = setIcc;
    r.xmpBuffer = xmp;
    r.xmpBufferSize = sizeof xmp - 1;
    NORV_FUZZ_DECODER(r, in);
    std::free(exifBlock);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    loadOnce(data, size, IoPixelType::Rgba8, true);
    loadOnce(data, size, IoPixelType::Rgba8, false);
    loadOnce(data, size, IoPixelType::Rgba16, false);
    return 0;
}
