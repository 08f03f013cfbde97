/*
 * Measures loading and saving a settings file held as bytes in memory. Both benchmarks start from
 * one byte string built before timing and parse it inside the loop, so parsing counts in each; the
 * save also counts turning the result back into bytes.
 */
#include "engine/host/SettingsFile.h"
#include "platform/profile.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A settings file of about 20 KB: every key the program writes, plus sections of other parts
// and of newer versions that it must carry along.
std::string settingsFileBytes()
{
    platform::ProfileFile file;
    file.setEncoding(platform::ProfileEncoding::Utf16Le);
    // Adds 240 entries: sections OtherA to OtherL, each with Keya to Keyt.
    for (int s = 0; s < 12; ++s)
        for (int k = 0; k < 20; ++k)
            file.writeString(u"Other" + std::u16string(1, char16_t(u'A' + s)),
                             u"Key" + std::u16string(1, char16_t(u'a' + k)), u"/home/benutzer/Bilder/Urlaub");
    norv::saveSettingsInto(file, nullptr);
    return file.toBytes();
}

norv::SettingsHooks pureHooks()
{
    norv::SettingsHooks hooks;
    // Reports success without creating a folder, so this hook adds no file system work to the
    // load.
    hooks.prepareTempFolder = [] { return true; };
    return hooks;
}

void BM_LoadSettings(benchmark::State& state)
{
    const std::string bytes = settingsFileBytes();
    const norv::SettingsHooks hooks = pureHooks();
    for (auto _ : state)
        norv::loadSettingsFrom(platform::ProfileFile::fromBytes(bytes), hooks);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_LoadSettings);

void BM_SaveSettings(benchmark::State& state)
{
    const std::string bytes = settingsFileBytes();
    for (auto _ : state) {
        // Parsed again in each round because the save writes into the object; every round then
        // starts from the same content.
        platform::ProfileFile file = platform::ProfileFile::fromBytes(bytes);
        norv::saveSettingsInto(file, nullptr);
        benchmark::DoNotOptimize(file.toBytes());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_SaveSettings);

} // namespace
