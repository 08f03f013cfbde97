#pragma once

#include "engine/host/HostCallbacks.h"
#include "engine/image/BitMask.h"
#include "engine/image/PixelTypes.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/PanoImage.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace norv::test {

// The EXIF samples of the Debian package golang-github-rwcarlsen-goexif-dev (installed by
// scripts/setup): the eight orientation pictures, two phone pictures, a camera picture and three
// files with deliberately broken EXIF blocks.
inline const std::string goexifFolder = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/";

inline bool goexifInstalled()
{
    return std::filesystem::exists(goexifFolder + "sample1.jpg");
}

// The program's registry over the built general plug-in, for the length of a test.
class RegistryScope
{
public:
    RegistryScope()
    {
#ifdef NORV_TEST_PLUGIN_DIR
        if (std::filesystem::exists(std::string(NORV_TEST_PLUGIN_DIR) + "/common.pio"))
            registry = std::make_unique<ImageIoRegistry>(
                std::vector<std::string>{std::string(NORV_TEST_PLUGIN_DIR) + "/common.pio"});
#endif
        previous = imageIoRegistry;
        imageIoRegistry = registry.get();
    }
    ~RegistryScope()
    {
        imageIoRegistry = previous;
    }
    bool ready() const
    {
        return registry != nullptr;
    }

private:
    std::unique_ptr<ImageIoRegistry> registry;
    ImageIoRegistry* previous = nullptr;
};

// Collects the messages that reach the user through the progress error slot (texts) and the
// critical message box (critical).
class ErrorMessages
{
public:
    ErrorMessages() : previous(hostCallbacks), table(*hostCallbacks)
    {
        table.progressError = [](const char16_t* text, const char16_t*) {
            texts().push_back(text ? std::u16string(text) : std::u16string());
            return 0;
        };
        table.showCritical = [](const char16_t* text, const char16_t*) {
            critical().push_back(text ? std::u16string(text) : std::u16string());
            return hostButtonOk;
        };
        texts().clear();
        critical().clear();
        hostCallbacks = &table;
    }
    ~ErrorMessages() { hostCallbacks = previous; }
    static std::vector<std::u16string>& texts()
    {
        static std::vector<std::u16string> list;
        return list;
    }
    static std::vector<std::u16string>& critical()
    {
        static std::vector<std::u16string> list;
        return list;
    }

private:
    HostCallbacks* previous;
    HostCallbacks table;
};

// An image of w x h whose every byte is 0x40.
inline std::unique_ptr<PanoImage> plainImage(int w, int h, int type = PixelType::Rgba8)
{
    auto image = std::make_unique<PanoImage>(w, h, type);
    for (int y = 0; y < h; ++y) std::memset(image->rowPointer(y), 0x40, std::size_t(w) * image->bytesPerPixel());
    return image;
}

// An 8 x 8 mask with one bit set.
inline std::unique_ptr<BitMask> someMask()
{
    auto mask = std::make_unique<BitMask>(8, 8);
    mask->setBit(1, 1);
    return mask;
}

} // namespace norv::test
