#pragma once

// The export settings as the byte block that the project stores (version 17; versions 1 to 16 are
// still read). Little-endian, no padding; a string is an int32 byte count and that many bytes of
// UTF-8. The format is fixed: projects saved by every version rely on it.

#include "plugins/tourgen/AppletExportState.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tourgen {

inline constexpr std::int32_t appletSettingsBlobVersion = 17;

// Bytes before the first string, by version (index 1..17).
int appletSettingsFixedSize(int version);

// Version 17 from the settings.
std::vector<std::uint8_t> packAppletSettings(const AppletSettings& settings);

// Appends one string (int32 count, UTF-8 bytes) and returns the bytes written (4 + n).
std::size_t writeBlobString(std::vector<std::uint8_t>& out, std::u16string_view text);

// Reads a blob of version 1 to 17 into `settings`. `bytes` are the bytes that exist; the blob's
// own size field must lie within them and cover the version's fixed part, and every string and
// item must lie within the size field. Fields an older version lacks get the values that version
// implied; values are brought into the ranges the writers can handle. Returns false, with
// `settings` at the defaults for `record` and the reason in `error`, for anything else.
bool unpackAppletSettings(std::string_view bytes, const AppletExportRecord* record, AppletSettings& settings,
                          std::string* error = nullptr);

// Command 6: resets the state's settings, then reads the blob whose size field (its first four
// bytes) the program guarantees to lie within its buffer. Sets settingsLoaded only on success.
void unpackAppletSettings(AppletExportState& state, const void* blob);

} // namespace tourgen
