// The host's EXIF patchers over arbitrary TIFF structures (they write into blocks that come from
// files) and the XMP readers over arbitrary packets. Any read or write outside the bytes, or a
// walk that does not end, is a finding.

#include "engine/io/ExifInfo.h"
#include "engine/io/XmpMetadata.h"

#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so the sanitizer sees any access past the block's end.
    std::vector<std::uint8_t> block(data, data + size);
    norv::patchExifSoftwareTag(block.data(), block.size());
    norv::patchExifResolutionTags(block.data(), block.size(), 300);

    const std::string_view packet(reinterpret_cast<const char*>(data), size);
    double a = 0, b = 0, c = 0, d = 0;
    int projection = 0;
    norv::parseQuilloXmpProperties(packet, a, b, c, d, projection);
    norv::parseXmpGPanoPose(packet, a, b, c);
    norv::parseXmpDroneGimbalAngles(packet, a, b, c);
    return 0;
}
