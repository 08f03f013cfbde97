/*
 * Checks that platform::formatC formats numbers with a decimal point even under a comma locale,
 * and returns long and empty results whole.
 */
#include "platform/cformat.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(FormatC, UsesTheDecimalPointWhateverTheProcessLocale)
{
    // Copied into a string at once, because the next setlocale call may overwrite the storage the
    // returned pointer refers to.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        NORV_SKIP_WITHOUT_REFERENCE() << "the German locale is not installed";
    char german[32];
    std::snprintf(german, sizeof german, "%.4f", 1.5);
    const std::string viaFormatC = platform::formatC("%.4f;%d;%s", 1.5, -3, "x");
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_STREQ(german, "1,5000"); // proves the locale was in effect
    EXPECT_EQ(viaFormatC, "1.5000;-3;x");
}

TEST(FormatC, HasNoLengthLimit)
{
    const std::string long_(5000, 'a');
    EXPECT_EQ(platform::formatC("<%s>", long_.c_str()), "<" + long_ + ">");
    EXPECT_EQ(platform::formatC("%s", ""), "");
}

} // namespace
