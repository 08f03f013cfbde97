#pragma once

#include <mutex>

namespace platform {

// The program's critical sections may be entered again by the thread that holds them.
using CriticalSection = std::recursive_mutex;

} // namespace platform
