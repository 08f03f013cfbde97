#pragma once

#include <mutex>

namespace rawmill {

// The library's VNG interpolation (LibRaw 0.20, as Debian ships it) keeps a pointer in a static
// variable of the routine, so two developments interpolating at once corrupt each other's
// images or crash. Both decoding paths run that one routine under this lock; everything else of
// a development runs concurrently.
std::mutex& vngInterpolationLock();

} // namespace rawmill
