#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Wide strings are UTF-16 at every interface; the file system takes UTF-8. Invalid sequences
// become U+FFFD rather than failing, so a damaged name still reaches an error message.
std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

// A file-system path from a wide path string, and back.
std::filesystem::path toPath(std::u16string_view widePath);
std::u16string fromPath(const std::filesystem::path& path);

// The system's temporary folder ($TMPDIR, else /tmp), ending with '/'.
std::u16string systemTempFolder();

} // namespace platform
