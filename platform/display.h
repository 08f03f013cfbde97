#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Largest monitor profile accepted; real ones are a few kilobytes, large LUT profiles a few MB.
inline constexpr std::size_t maxMonitorProfileBytes = 64u << 20;

// The bytes of the monitor's ICC profile, as found in this order:
//   1. the file at overridePath (UTF-8), when a path is given and the file can be read;
//   2. the X11 root window's _ICC_PROFILE property of the default screen, when an X display is
//      reachable through $DISPLAY (the X client library is loaded only when it is installed);
//   3. none: an empty result, which the caller treats as sRGB (headless machines, Wayland
//      sessions without X, no profile set).
// Files or properties larger than maxMonitorProfileBytes count as absent. The bytes are not
// checked as a profile; the caller does that. Any thread; never throws except std::bad_alloc.
std::vector<std::uint8_t> monitorIccProfile(const std::string& overridePath);

// Step 2 alone: the _ICC_PROFILE property of the display named (an X display name such as
// ":0"; empty means $DISPLAY). Empty when there is none or no X server answers.
std::vector<std::uint8_t> x11RootWindowIccProfile(const std::string& displayName);

} // namespace platform
