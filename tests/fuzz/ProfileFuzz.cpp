// Feeds arbitrary bytes to the settings-file reader and checks what must hold for any file:
// an untouched document writes back the bytes it was read from, a write changes only its own key
// and reads back exactly, and reading the settings and writing them again reaches a fixed point.
#include "engine/host/SettingsFile.h"
#include "platform/profile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

using platform::ProfileEncoding;
using platform::ProfileFile;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A printable value taken from the input, so the fuzzer also picks what is written.
std::u16string valueFrom(std::string_view bytes)
{
    std::u16string value;
    for (std::size_t i = 0; i < bytes.size() && value.size() < 12; ++i)
        value += char16_t(0x20 + static_cast<unsigned char>(bytes[i]) % 0x5F);
    return value;
}

void checkDocument(std::string_view bytes)
{
    ProfileFile file = ProfileFile::fromBytes(bytes);
    const bool utf16 = file.encoding() == ProfileEncoding::Utf16Le || file.encoding() == ProfileEncoding::Utf16Be;
    // Only the half character at the end of a cut UTF-16 file is lost.
    check(file.toBytes() == (utf16 && bytes.size() % 2 ? bytes.substr(0, bytes.size() - 1) : bytes));

    std::vector<std::tuple<std::u16string, std::u16string, std::u16string>> before;
    for (const std::u16string& section : file.sectionNames())
        for (const std::u16string& key : file.keyNames(section)) {
            const auto value = file.value(section, key);
            check(value.has_value());
            if (!platform::profileNamesEqual(section, u"FuzzSection") || !platform::profileNamesEqual(key, u"FuzzKey"))
                before.emplace_back(section, key, *value);
        }

    const std::u16string value = valueFrom(bytes);
    check(file.writeString(u"FuzzSection", u"FuzzKey", value));
    check(file.value(u"FuzzSection", u"FuzzKey") == value);
    const ProfileFile reread = ProfileFile::fromBytes(file.toBytes());
    check(reread.value(u"FuzzSection", u"FuzzKey") == value);
    for (const auto& [section, key, old] : before)
        check(reread.value(section, key) == old);
}

void checkSettings(std::string_view bytes)
{
    norv::SettingsHooks hooks;
    hooks.prepareTempFolder = [] { return true; }; // no folders are touched
    norv::appSettings = norv::AppSettings{};
    norv::programSettings = norv::ProgramSettings{};

    const ProfileFile original = ProfileFile::fromBytes(bytes);
    norv::readWindowGeometry(original, {{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}});
    norv::loadSettingsFrom(original, hooks);
    ProfileFile once = original;
    norv::saveSettingsInto(once, nullptr);
    norv::loadSettingsFrom(once, hooks);
    ProfileFile twice = once;
    norv::saveSettingsInto(twice, nullptr);
    check(twice.toBytes() == once.toBytes());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkDocument(bytes);
    checkSettings(bytes);
    return 0;
}
