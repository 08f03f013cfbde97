// Feeds arbitrary bytes to the reader of the web export's settings blob, which comes from project
// files: it must never read outside the bytes, and what it accepts must pack and read back to the
// same settings.
#include "plugins/tourgen/AppletSettingsBlob.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tourgen::AppletSettings settings;
    if (!tourgen::unpackAppletSettings(bytes, nullptr, settings)) return 0;
    const std::vector<std::uint8_t> packed = tourgen::packAppletSettings(settings);
    tourgen::AppletSettings again;
    if (!tourgen::unpackAppletSettings({reinterpret_cast<const char*>(packed.data()), packed.size()}, nullptr,
                                       again) ||
        !(again == settings))
        std::abort();
    return 0;
}
