// Feeds arbitrary bytes to rawmill's load command, on both decoding paths, as a file the way the
// program hands RAW files over: by path (an in-memory file here). Every call must end with a
// result and without touching memory outside the host's rows.
#include "plugins/abi/ImageIoAbi.h"
#include "plugins/rawmill/RawmillEntry.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

struct Rows
{
    static constexpr int width = 48;
    static constexpr int height = 32;
    // Room for the widest layout (four floats).
    std::vector<unsigned char> pixels = std::vector<unsigned char>(std::size_t(width) * height * 16);
};

void* rowPointer(void* user, int row, int)
{
    auto* rows = static_cast<Rows*>(user);
    if (row < 0 || row >= Rows::height)
        return nullptr;
    return rows->pixels.data() + std::size_t(row) * Rows::width * 16;
}

void rowDone(void*, int) {}

int addTag(void*, int, const char* name, const char* text, const std::int32_t* values)
{
    // Touch everything the host would read.
    volatile std::size_t sink = std::strlen(name) + std::strlen(text) + std::size_t(values[5]);
    (void)sink;
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = memfd_create("rawmill-fuzz", 0);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::u16string widePath(path.begin(), path.end());
    // The last byte also picks the output colour space, so the conversions after a linear
    // development (Display P3, Rec. 2020) and the linear layouts get their share of inputs.
    const int colourSpace = size ? data[size - 1] % 9 : 1;
    for (const int engine : {0, 1}) {
        for (const int format : {IoPixelType::Rgba8, IoPixelType::Rgba16, IoPixelType::RgbaFloat}) {
            Rows rows;
            IORecord r;
            std::memset(&r, 0, sizeof r);
            r.fileName = widePath.c_str();
            r.requestedFormat = format;
            r.detailLevel = 3;
            r.maxWidth = Rows::width;
            r.maxHeight = Rows::height;
            r.loadRowPointer = rowPointer;
            r.loadRowDone = rowDone;
            r.loadRowUser = &rows;
            r.rawBrightness = 1.0;
            r.rawOutputColorSpace = colourSpace;
            r.rawHighlightMode = 9;
            r.metadataWanted = 1;
            r.metadataUser = &rows;
            r.addMetadataTag = addTag;
            r.rawEngine = engine;
            std::int64_t result = 0;
            rawmill::rawmillEntry(IoCommand::Load, &r, &result);
        }
    }
    close(fd);
    return 0;
}
