// Feeds arbitrary text to the PanoTools script reader. Whatever the bytes, the reader must stay
// inside them and give records or an error; records it gives must convert to a project model, and
// a script written from them must read back and write out the same text again.
#include "engine/interchange/PtoFile.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    norv::PtoProject project;
    std::string error;
    if (!norv::parsePtoText(std::string_view(reinterpret_cast<const char*>(data), size), project, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const std::string text = norv::writePtoText(project);
    norv::PtoProject back;
    if (!norv::parsePtoText(text, back) || norv::writePtoText(back) != text) std::abort();
    norv::ProjectFileModel model;
    std::vector<std::string> notTaken, fitLog;
    if (norv::ptoToProjectModel(project, "/shots/p.pto", model, notTaken, fitLog, &error)) {
        // The masks at the sizes the image lines claim, as if the files had them: bounded in all.
        std::vector<std::array<int, 2>> sizes;
        for (const norv::PtoImage& image : project.images) sizes.push_back({image.width, image.height});
        if (!norv::rasterisePtoMasks(project, sizes, model, notTaken)) std::abort();
        norv::PtoProject again;
        if (!norv::projectModelToPto(model, again, fitLog, &error, &project)) std::abort();
        norv::PtoProject reread;
        if (!norv::parsePtoText(norv::writePtoText(again), reread)) std::abort();
    }
    return 0;
}
