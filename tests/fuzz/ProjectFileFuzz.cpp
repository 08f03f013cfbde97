// Feeds arbitrary bytes to the project-file reader. Whatever the bytes, the reader must stay inside
// them and give a model or a result code; a model it gives that can be stored must read back into
// the same bytes.
#include "engine/project/ProjectFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    norv::ProjectFileModel model;
    const norv::ProjectOpenResult result = norv::parseProjectFile(data, size, model);
    if (result != norv::ProjectOpenResult::Ok) {
        if (result != norv::ProjectOpenResult::Damaged && result != norv::ProjectOpenResult::NotAProject) std::abort();
        return 0;
    }
    std::string bytes;
    if (!norv::serializeProjectFile(model, bytes)) return 0;
    norv::ProjectFileModel back;
    std::string again;
    if (norv::parseProjectFile(bytes.data(), bytes.size(), back) != norv::ProjectOpenResult::Ok ||
        !norv::serializeProjectFile(back, again) || again != bytes)
        std::abort();
    return 0;
}
