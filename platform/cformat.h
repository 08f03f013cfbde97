#pragma once

#include <cstdarg>
#include <string>

namespace platform {

// printf-style formatting in the "C" locale whatever the process or thread locale is, so numbers
// in files and logs always use '.' as the decimal point. The result has any length.
std::string formatC(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatC(const char* format, std::va_list args);

} // namespace platform
