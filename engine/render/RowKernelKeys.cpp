/*
 * Builds readable kernel names from keys: kernelName joins the destination and source format
 * names, a suffix for each option that is set, and the weight class.
 */
#include "engine/render/RowKernelKeys.h"

namespace norv::QMRenderer {

const char* kernelFormatName(KernelFormat format)
{
    switch (format) {
    case KernelFormat::U8:
        return "U8";
    case KernelFormat::U16:
        return "U16";
    case KernelFormat::Half:
        return "Half";
    case KernelFormat::Float:
        return "Float";
    }
    return "?";
}

std::string kernelName(const KernelKey& key)
{
    std::string name = "rowKernel";
    name += kernelFormatName(key.dst);
    name += "From";
    name += kernelFormatName(key.src);
    if (key.corr) name += "Corr";
    if (key.to15Bit) name += "To15Bit";
    if (key.bg) name += "Bg";
    if (key.opaque) name += "Opaque";
    if (key.fade) name += "Fade";
    // Indexed by the numeric weight class, so the entries must stay in the order of the enum.
    static const char* const weightNames[weightClassCount] = {"W0", "W1", "W2", "W3", "W456"};
    name += weightNames[int(key.weight)];
    return name;
}

} // namespace norv::QMRenderer
