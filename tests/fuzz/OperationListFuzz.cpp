// Feeds arbitrary bytes to the edit-list reader of project files. Whatever the bytes, the
// reader must stay inside them, and whatever it kept must write out and read back unchanged
// (reading normalises, so a list it produced is already in its normal form).
#include "engine/imageops/ImageOperationList.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    norv::ByteReader in(data, size);
    norv::ImageOperationList list;
    list.read(in);
    if (in.offset() > size) std::abort();

    std::string bytes;
    if (!list.write(&bytes)) std::abort();
    norv::ByteReader again(bytes.data(), bytes.size());
    norv::ImageOperationList back;
    if (!back.read(again) || again.remaining() != 0 || back.operations() != list.operations()) std::abort();
    return 0;
}
