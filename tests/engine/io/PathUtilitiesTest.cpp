/*
 * Checks how paths are split, how suffixes are swapped, how a file is deleted and how text is
 * formatted for the user's locale. The path functions are compared with literal results. The
 * formatting tests set LC_ALL through UserLocaleScope, which leaves the process locale at "C", so
 * a decimal comma shows that the formatter itself took up the environment's setting.
 */
#include "engine/io/PathUtilities.h"

#include "tests/engine/io/LocaleScope.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace norv;

namespace {

TEST(PathUtilities, FileNamesAndExtensions)
{
    struct Case
    {
        std::u16string path, name, suffix, directory;
    };
    const Case cases[] = {
        {u"/a/b.jpg", u"b.jpg", u"jpg", u"/a/"},       {u"b.jpg", u"b.jpg", u"jpg", u""},
        {u"/b.jpg", u"/b.jpg", u"jpg", u"/"},          {u"/photos.old/tile", u"tile", u"", u"/photos.old/"},
        {u"x/IMG_1.TIF", u"IMG_1.TIF", u"TIF", u"x/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToUtf8(c.path));
        EXPECT_EQ(fileNameOfPath(c.path), c.name);
        EXPECT_EQ(fileSuffixOf(c.path), c.suffix);
        EXPECT_EQ(directoryOfPath(c.path), c.directory);
    }
    EXPECT_EQ(lowerCaseSuffixLatin1(u"x/IMG.TIF"), "tif");
    // The result is one Latin-1 byte per letter, not UTF-8. The literal is split because "\xE4b"
    // would read the b as a further hex digit.
    EXPECT_EQ(lowerCaseSuffixLatin1(u"bild.\u00C4B"), std::string("\xE4") + "b");
    EXPECT_EQ(lowerCaseSuffixLatin1(u"noSuffix"), "");
    EXPECT_EQ(replaceFileSuffix(u"a/pano.tif", u".jpg"), u"a/pano.jpg");
    EXPECT_EQ(replaceFileSuffix(u"a.b/pano", u".jpg"), u"a.b/pano.jpg");
}

TEST(PathUtilities, ReplaceExtensionOnlyInTheFileName)
{
    EXPECT_EQ(replaceExtension(u"tile.jpeg", u".png"), u"tile.png");
    EXPECT_EQ(replaceExtension(u"/photos.old/tile", u".png"), u"/photos.old/tile.png");
    // Seven letters are too long to count as an extension, so the new one is appended.
    EXPECT_EQ(replaceExtension(u"x.toolong", u".png"), u"x.toolong.png");
    // A dot in a folder name near the end is not the file's extension.
    EXPECT_EQ(replaceExtension(u"/x.y/ab", u".png"), u"/x.y/ab.png");
}

TEST(PathUtilities, DeleteFile)
{
    const std::string file = testing::TempDir() + "/norv-delete-me";
    // The temporary stream closes at the end of this statement, before the file is deleted.
    std::ofstream(file) << "x";
    EXPECT_TRUE(deleteFile(utf8ToWide(file)));
    EXPECT_FALSE(deleteFile(utf8ToWide(file)));
}

TEST(LocalisedFormat, NumbersFollowTheUsersSettings)
{
    char text[32];
    {
        UserLocaleScope english("C");
        EXPECT_EQ(sprintfLocalized(text, sizeof text, "%.2fmm", 2.5), 6);
        EXPECT_STREQ(text, "2.50mm");
    }
    UserLocaleScope german("de_DE.UTF-8");
    if (!german.available()) NORV_SKIP_WITHOUT_REFERENCE() << "de_DE.UTF-8 is not installed";
    EXPECT_EQ(sprintfLocalized(text, sizeof text, "%.2fmm", 2.5), 6);
    EXPECT_STREQ(text, "2,50mm");
    EXPECT_EQ(sprintfLocalized(text, sizeof text, "+%.2f EV (%d.)", 1.25, 3), 13);
    EXPECT_STREQ(text, "+1,25 EV (3.)");
    char16_t wide[32];
    // 97.25 is exact in binary, so one decimal rounds to even: 97,2. The count is in char16_t
    // units, where ü is one.
    EXPECT_EQ(swprintfLocalized(wide, 32, u"%ls: %.1f%%", u"Güte", 97.25), 11);
    EXPECT_EQ(std::u16string(wide), u"Güte: 97,2%");
}

TEST(LocalisedFormat, TextsThatDoNotFitAreRefused)
{
    char text[5];
    // Five digits and the terminator need 6 places; four digits fill the 5 exactly.
    EXPECT_EQ(sprintfLocalized(text, sizeof text, "%d", 12345), -1);
    EXPECT_EQ(sprintfLocalized(text, sizeof text, "%d", 1234), 4);
    char16_t wide[3];
    EXPECT_EQ(swprintfLocalized(wide, 3, u"%d", 123), -1);
}

} // namespace
