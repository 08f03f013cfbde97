// The seam masks a plan keeps beside it come back from a shared folder, where anything may have
// changed them: the reader must refuse what does not fit, and never read or write past a mask,
// whatever the bytes. The reader is asked for the identity "x": seeded with a .seams file whose
// identity is rewritten to it, both files of another plan and damaged masks of this one are reached.
#include "engine/blend/BlendMaskFile.h"
#include "engine/image/StreamImage.h"
#include "tests/fuzz/FuzzScratchFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string swap = fuzzScratchFolder("norv-seams-fuzz-swap");
    static const bool ready =
        norv::QMRenderer::StreamImage::initImageSystem(std::u16string(swap.begin(), swap.end()));
    static const std::string path = fuzzScratchFile("norv-seams-fuzz");
    if (!ready) std::abort();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::vector<norv::QMRenderer::BlendMask> masks;
    try {
        norv::QMRenderer::readBlendMasks(path, "x", masks);
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
