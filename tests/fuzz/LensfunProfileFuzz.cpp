// Feeds arbitrary bytes as the lensfun database file a calibration is added to. Whatever the
// bytes, the file is either kept as it was, with an error said, or replaced by a database that
// takes the same calibration again to the same bytes (a focal length measured again replaces its
// row, everything else stays).
#include "engine/interchange/LensfunProfile.h"
#include "tests/engine/interchange/ZoomCalibration.h"
#include "tests/fuzz/FuzzScratchFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = fuzzScratchFile("lensfun-profile");
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << input;
    }
    const norv::LensfunCalibration c = norv::test::zoomAt(5.8, 0.01);
    std::string error;
    if (!norv::writeLensfunProfile(path, c, error)) {
        if (error.empty() || contents(path) != input) std::abort();
        return 0;
    }
    const std::string once = contents(path);
    if (!norv::writeLensfunProfile(path, c, error) || contents(path) != once) std::abort();
    return 0;
}
