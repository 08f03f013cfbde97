/*
 * Formats printf-style text under the "C" locale, so that a decimal point stays a point whatever
 * locale the program uses; formatC wraps its arguments for vformatC.
 */
#include "platform/cformat.h"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace platform {
namespace {

locale_t cLocale()
{
    // Created once on first use and kept for the life of the process.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

} // namespace

std::string vformatC(const char* format, std::va_list args)
{
    // The thread's own locale is switched for the call only; the process locale is never touched.
    const locale_t c = cLocale();
    const locale_t previous = c ? ::uselocale(c) : locale_t(0);
    char small[256];
    // The first vsnprintf consumes args, so a second pass needs its own copy.
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    // 255 characters still fit beside the terminator; errors leave text empty.
    if (n > 0 && std::size_t(n) < sizeof small) {
        text.assign(small, std::size_t(n));
    } else if (n > 0) {
        text.resize(std::size_t(n));
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    if (c)
        ::uselocale(previous);
    return text;
}

std::string formatC(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string text = vformatC(format, args);
    va_end(args);
    return text;
}

} // namespace platform
