#pragma once

#include <cstdint>

struct IORecord;

namespace rawmill {

// The plug-in's command table behind IOEntry. Never throws: a failed allocation or any other
// exception inside a command answers 0 (a failed load to the host).
void rawmillEntry(int command, IORecord* record, std::int64_t* result) noexcept;

// True when the record selects the dcraw engine (IORecord::rawEngine in 1..41).
bool dcrawModeOf(const IORecord* record);

inline constexpr const char* rawFilterText =
    "Camera RAW (*.crw;*.cr2;*.cr3;*.dng;*.nef;*.mrw;*.pef;*.orf;*.arw;*.dcr;*.raw;*.raf;*.rw2;*.3fr;*.rwl)|"
    "*.crw;*.cr2;*.cr3;*.dng;*.nef;*.mrw;*.pef;*.orf;*.arw;*.dcr;*.raw;*.raf;*.rw2;*.3fr;*.rwl";
inline constexpr const char* rawTypeName = "RAW Camera File";

} // namespace rawmill
