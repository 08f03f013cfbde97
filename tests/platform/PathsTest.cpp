/*
 * Checks the conversion between UTF-8 bytes and UTF-16 text in both directions, on sound and on
 * broken input, and that the temp folder's name can take a file name straight after it.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf16Paths, RoundTripKeepsEveryPlane)
{
    // Umlaut (2-byte), euro sign (3-byte) and a supplementary-plane character (surrogate pair).
    const std::u16string wide = u"Bilder/Über €/\U0001F4F7.jpg";
    const std::string utf8 = platform::toUtf8(wide);
    EXPECT_EQ(utf8, "Bilder/\xC3\x9C" "ber \xE2\x82\xAC/\xF0\x9F\x93\xB7.jpg");
    EXPECT_EQ(platform::fromUtf8(utf8), wide);
    EXPECT_EQ(platform::fromPath(platform::toPath(wide)), wide);
}

TEST(Utf16Paths, BrokenInputBecomesReplacementCharacter)
{
    struct Case
    {
        const char* name;
        std::string utf8;
        std::u16string expected;
    };
    // One broken sequence gives one U+FFFD, however many bytes it spans: the three bytes ED A0 80
    // yield a single mark. Sound neighbours survive, so 80 followed by z gives the mark and then
    // z.
    const Case cases[] = {
        {"truncated sequence", "a\xC3", u"a\uFFFD"},
        {"stray continuation byte", "\x80z", u"\uFFFDz"},
        {"overlong encoding of '/'", "\xC0\xAF", u"\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::fromUtf8(c.utf8), c.expected);
    }
    EXPECT_EQ(platform::toUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy"); // lone high surrogate
}

TEST(Utf16Paths, TempFolderEndsWithSeparator)
{
    const std::u16string folder = platform::systemTempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), u'/');
}

} // namespace
