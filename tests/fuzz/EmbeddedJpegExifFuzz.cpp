// The reader of the EXIF in a JPEG that a RAW file embeds, over arbitrary bytes as the file holds
// them. Any read outside the bytes, or a walk that does not end, is a finding.
#include "plugins/rawmill/RawSensorTags.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so the sanitizer sees any access past the end.
    const std::vector<std::uint8_t> bytes(data, data + size);
    rawmill::SensorTags::Embedded embedded;
    rawmill::readEmbeddedJpegExif(bytes.data(), bytes.size(), embedded);
    return 0;
}
