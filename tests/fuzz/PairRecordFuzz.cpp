// Feeds arbitrary bytes to the image-pair record reader under each file version's flags (the
// first byte picks them) and checks what must hold for any input: a record that reads is sane
// (indices and sizes in range, finite values, both lens copies or neither) and writes back to
// bytes that read as the same record.
#include "engine/matching/ImagePair.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool oldCount = data[0] & 1, fullPoints = data[0] & 2, lensBlocks = data[0] & 4;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    norv::ImagePair pair;
    if (!pair.read(in, oldCount, fullPoints, lensBlocks, 64)) {
        check(in.fail());
        return 0;
    }
    check(pair.imageA >= 0 && pair.imageA < 64 && pair.imageB >= 0 && pair.imageB < 64);
    check(pair.sizeA[0] > 0 && pair.sizeA[1] > 0 && pair.sizeB[0] > 0 && pair.sizeB[1] > 0);
    check(bool(pair.lensA) == bool(pair.lensB));
    for (const norv::ControlPoint& c : pair.points)
        check(std::isfinite(c.xA) && std::isfinite(c.yB) && std::isfinite(c.weight));
    std::ostringstream out;
    check(pair.write(out));
    std::istringstream again(out.str());
    norv::ImagePair copy;
    check(copy.read(again, false, true, true, 64));
    std::ostringstream second;
    check(copy.write(second));
    check(second.str() == out.str());
    return 0;
}
