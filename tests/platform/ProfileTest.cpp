/*
 * Pins down how INI files are parsed, queried, edited and saved. Most tests build a ProfileFile
 * from bytes in memory, look values up or edit them, and compare toBytes with the exact bytes
 * expected, so that encoding, line ends and untouched lines are checked along with the values.
 * Several tests then parse the written bytes again, because a write counts as right only when a
 * later read returns the same value. The last two tests go through real files in a scratch folder,
 * for modes, links, leftovers and failures.
 */
#include "platform/paths.h"
#include "platform/profile.h"

#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

using platform::ProfileEncoding;
using platform::ProfileFile;

namespace {

// Builds the expected bytes independently of the class under test: the mark FF FE, then each unit
// with its low byte first, so € (U+20AC) becomes AC 20. Surrogate pairs need no special care,
// since each half is a unit of its own.
std::string utf16le(std::u16string_view text)
{
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    return bytes;
}

// A file as a user or an older program version may have left it: comments, odd spacing, mixed
// case, quotes, a repeated section and key, and text before the first section.
const char16_t* const handMade = u"orphan=before any section\r\n"
                                 u"; comment line\r\n"
                                 u"[Form]\r\n"
                                 u"  WinDarkMode4 = 0  \r\n"
                                 u"ThumbnailSize=250\r\n"
                                 u"Quoted=\"  spaced  \"\r\n"
                                 u"Single='x'\r\n"
                                 u"Half=\"open\r\n"
                                 u"Empty=\r\n"
                                 u"Twice=first\r\n"
                                 u"twice=second\r\n"
                                 u";Commented=1\r\n"
                                 u"\r\n"
                                 u"[ stitch ]\r\n"
                                 u"MinOverlap=12\r\n"
                                 u"[FORM]\r\n"
                                 u"Hidden=only in the repeated section\r\n"
                                 u"[Ünïcode]\r\n"
                                 u"Straße=Köln\r\n";

// Names match without regard to case, beyond ASCII too, but one character for one: ÜNÏCODE finds
// [Ünïcode], while STRASSE does not find Straße. Blanks around names and values are dropped before
// a matching pair of quotes is taken off, so blanks inside the quotes stay.
TEST(ProfileFile, LooksUpNamesAsThePrivateProfileFunctionsDo)
{
    const ProfileFile file = ProfileFile::fromBytes(utf16le(handMade));
    EXPECT_EQ(file.encoding(), ProfileEncoding::Utf16Le);
    struct Case
    {
        const char16_t* section;
        const char16_t* key;
        const char16_t* expected; // null: missing
    };
    const Case cases[] = {
        {u"Form", u"WinDarkMode4", u"0"},
        {u"form", u"WINDARKMODE4", u"0"},
        {u"Form", u"ThumbnailSize", u"250"},
        {u"Form", u"Quoted", u"  spaced  "},
        {u"Form", u"Single", u"x"},
        {u"Form", u"Half", u"\"open"},
        {u"Form", u"Empty", u""},
        {u"Form", u"Twice", u"first"},
        {u"Form", u"Commented", nullptr},
        {u"Form", u";Commented", nullptr},
        {u"Form", u"Hidden", nullptr}, // the first matching section hides the second
        {u"Stitch", u"MinOverlap", u"12"},
        {u"Stitch", u"ThumbnailSize", nullptr},
        {u"Form", u"orphan", nullptr},
        {u"", u"orphan", nullptr},
        {u"ÜNÏCODE", u"STRASSE", nullptr},
        {u"ÜNÏCODE", u"straße", u"Köln"},
        {u"Missing", u"Key", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.section) + "/" + platform::toUtf8(c.key));
        const auto v = file.value(c.section, c.key);
        if (c.expected) {
            // A key with nothing after its '=' must still count as present, so presence is tested
            // apart from the text; the assertion also stops the test before an empty optional is
            // read.
            ASSERT_TRUE(v.has_value());
            EXPECT_EQ(*v, c.expected);
        } else {
            EXPECT_FALSE(v.has_value());
        }
    }
    // The fallback stands in for a missing key only: Empty exists, so its empty text is returned.
    EXPECT_EQ(file.readString(u"Form", u"Nothing", u"fallback"), u"fallback");
    EXPECT_EQ(file.readString(u"Form", u"Empty", u"fallback"), u"");
    // Names are listed as first spelled, without the blanks inside the brackets. The repeated
    // [FORM] adds no second entry, nor does the second spelling of Twice, and Hidden is absent
    // because only the first section's keys are listed.
    EXPECT_EQ(file.sectionNames(), (std::vector<std::u16string>{u"Form", u"stitch", u"Ünïcode"}));
    EXPECT_EQ(file.keyNames(u"FORM"), (std::vector<std::u16string>{u"WinDarkMode4", u"ThumbnailSize", u"Quoted",
                                                                   u"Single", u"Half", u"Empty", u"Twice"}));
}

// The default, 33 here, is returned for a missing key and for an empty value, but text without
// leading digits gives 0. Quotes are removed before the number is read, reading stops at the first
// character that is no digit (2.9 gives 2), and numbers beyond the range of int stop at its ends
// instead of wrapping.
TEST(ProfileFile, ReadsIntegersFromTheirLeadingDigits)
{
    const ProfileFile file = ProfileFile::fromBytes("[S]\n"
                                                    "plain=42\n"
                                                    "negative=-5\n"
                                                    "plus=+7\n"
                                                    "junk=12abc\n"
                                                    "word=abc\n"
                                                    "sign=-\n"
                                                    "empty=\n"
                                                    "quoted=\"9\"\n"
                                                    "huge=99999999999\n"
                                                    "tiny=-99999999999\n"
                                                    "real=2.9\n");
    struct Case
    {
        const char16_t* key;
        int expected;
    };
    const Case cases[] = {{u"plain", 42}, {u"negative", -5},   {u"plus", 7},          {u"junk", 12},
                          {u"word", 0},   {u"sign", 0},        {u"empty", 33},        {u"quoted", 9},
                          {u"huge", INT_MAX}, {u"tiny", INT_MIN}, {u"real", 2},       {u"missing", 33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.key));
        EXPECT_EQ(file.readInt(u"S", c.key, 33), c.expected);
    }
}

TEST(ProfileFile, WritesInPlaceAndKeepsEveryOtherByte)
{
    ProfileFile file = ProfileFile::fromBytes(utf16le(handMade));
    // Checked before any edit: if parsing alone changed a byte, the comparison after the writes
    // could not tell which step did it.
    ASSERT_EQ(file.toBytes(), utf16le(handMade)); // untouched round trip is exact

    // The line is rebuilt around the file's own key name, so "  WinDarkMode4 = 0  " becomes
    // "WinDarkMode4=1" without its blanks. The edit goes to the first [Form], though the call
    // spells it like the later [FORM].
    EXPECT_TRUE(file.writeString(u"FORM", u"winDARKmode4", u"1"));  // existing key: spelling kept
    EXPECT_TRUE(file.writeString(u"Form", u"NewKey", u"neu"));      // before the blank line
    // Stitch matches the header "[ stitch ]", which keeps its odd spacing since only the new line
    // is added.
    EXPECT_TRUE(file.writeString(u"Stitch", u"MaxOverlap", u"85")); // at the end of its section
    EXPECT_TRUE(file.writeString(u"Temp", u"TempDir", u"/home/ä/")); // a new section at the end

    const std::u16string expected = u"orphan=before any section\r\n"
                                    u"; comment line\r\n"
                                    u"[Form]\r\n"
                                    u"WinDarkMode4=1\r\n"
                                    u"ThumbnailSize=250\r\n"
                                    u"Quoted=\"  spaced  \"\r\n"
                                    u"Single='x'\r\n"
                                    u"Half=\"open\r\n"
                                    u"Empty=\r\n"
                                    u"Twice=first\r\n"
                                    u"twice=second\r\n"
                                    u";Commented=1\r\n"
                                    u"NewKey=neu\r\n"
                                    u"\r\n"
                                    u"[ stitch ]\r\n"
                                    u"MinOverlap=12\r\n"
                                    u"MaxOverlap=85\r\n"
                                    u"[FORM]\r\n"
                                    u"Hidden=only in the repeated section\r\n"
                                    u"[Ünïcode]\r\n"
                                    u"Straße=Köln\r\n"
                                    u"[Temp]\r\n"
                                    u"TempDir=/home/ä/\r\n";
    EXPECT_EQ(file.toBytes(), utf16le(expected));
}

TEST(ProfileFile, KeepsEncodingAndLineEndsOfTheFile)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        ProfileEncoding encoding;
        std::string afterWrite; // the bytes after writing [S] b=ü
    };
    // New lines take the line end the file already uses. In the first case the last line has none,
    // so the write must close it before adding b, or the two would join as "a=1b=ü". The UTF-16
    // strings carry explicit lengths because they hold NUL bytes, at which a plain literal would
    // end: 2 bytes of mark and 4 units make 10, and the 4 units of the new line make 18.
    const Case cases[] = {
        {"UTF-8 with LF", "[S]\na=1", ProfileEncoding::Utf8, "[S]\na=1\nb=\xC3\xBC\n"},
        {"UTF-8 with mark", "\xEF\xBB\xBF[S]\r\na=1\r\n", ProfileEncoding::Utf8Bom,
         "\xEF\xBB\xBF[S]\r\na=1\r\nb=\xC3\xBC\r\n"},
        {"Latin-1 (not UTF-8)", "[S]\r\na=\xE4\r\n", ProfileEncoding::Latin1, "[S]\r\na=\xE4\r\nb=\xFC\r\n"},
        {"UTF-8 mark before bytes that are not UTF-8", "\xEF\xBB\xBF[S]\na=\xE4\n", ProfileEncoding::Latin1,
         "\xEF\xBB\xBF[S]\na=\xE4\nb=\xFC\n"},
        {"UTF-16 big-endian", std::string("\xFE\xFF\0[\0S\0]\0\n", 10), ProfileEncoding::Utf16Be,
         std::string("\xFE\xFF\0[\0S\0]\0\n\0b\0=\0\xFC\0\n", 18)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileFile file = ProfileFile::fromBytes(c.bytes);
        EXPECT_EQ(file.encoding(), c.encoding);
        EXPECT_EQ(file.toBytes(), c.bytes);
        ASSERT_TRUE(file.writeString(u"S", u"b", u"ü"));
        EXPECT_EQ(file.toBytes(), c.afterWrite);
    }
    // A Latin-1 file that must hold a character beyond Latin-1 becomes UTF-8 rather than lose it.
    ProfileFile latin = ProfileFile::fromBytes("[S]\na=\xE4\n");
    ASSERT_TRUE(latin.writeString(u"S", u"euro", u"€"));
    // The whole file is converted, not just the new line: the old E4 becomes C3 A4. A mixture
    // would be no valid UTF-8, and the next load would take it for Latin-1 and misread the euro
    // sign.
    EXPECT_EQ(latin.toBytes(), "[S]\na=\xC3\xA4\neuro=\xE2\x82\xAC\n");
    EXPECT_EQ(ProfileFile::fromBytes(latin.toBytes()).readString(u"S", u"a", u""), u"ä");
}

TEST(ProfileFile, DamagedBytesReadAsWhatTheyHold)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::optional<std::u16string> expectedA; // value of [S] a
    };
    std::string binary;
    // A fixed pattern keeps the test repeatable. As 131 is odd, 256 steps in a row pass through
    // every byte value once, so the 512 bytes hold each value twice.
    for (int i = 0; i < 512; ++i)
        binary += char((i * 131 + 7) & 0xFF);
    // The cut UTF-8 value reads as U+00C3 because a lone C3 is no valid UTF-8 and the file falls
    // back to Latin-1. In the cut inside the value, 2 bytes of mark and 8 units leave "a=1"
    // without its 2. NULs are kept as part of the value, and a header lacking its ']' still opens
    // section S.
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"only a byte-order mark", "\xFF\xFE", std::nullopt},
        {"UTF-16 cut inside a character", utf16le(u"[S]\r\na=12").substr(0, 2 + 2 * 9 + 1), u"12"},
        {"UTF-16 cut inside the value", utf16le(u"[S]\r\na=12").substr(0, 2 + 2 * 8), u"1"},
        {"UTF-8 cut inside a character", "[S]\na=\xC3", u"\u00C3"},
        {"NUL bytes", std::string("[S]\na=1\0\0x\n", 11), std::u16string(u"1\0\0x", 4)},
        {"binary", binary, std::nullopt},
        {"unclosed section header", "[S\na=5\n", u"5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileFile file = ProfileFile::fromBytes(c.bytes);
        const auto a = file.value(u"S", u"a");
        EXPECT_EQ(a, c.expectedA);
        // Whatever the damage, the file must stay usable: the write is accepted, and a fresh parse
        // of the result finds the new value.
        EXPECT_TRUE(file.writeString(u"S", u"a", u"7"));
        EXPECT_EQ(ProfileFile::fromBytes(file.toBytes()).readInt(u"S", u"a", 0), 7);
    }
}

TEST(ProfileFile, ValuesReadBackExactlyAsWritten)
{
    // Reading trims blanks and removes one pair of quotes; what a write stores must survive both.
    struct Case
    {
        const char* name;
        std::u16string value;
        const char* line; // as stored in the file
    };
    // Quotes are added only where reading would take something away: for a blank or tab at either
    // end, or when the value begins and ends with the same quote character. "x" is thus stored as
    // ""x"", and reading removes the outer pair only. A lone quote or an unmatched pair such as
    // "x' is stored bare, since reading leaves it alone.
    const Case cases[] = {
        {"plain", u"/home/ute/Bilder", "k=/home/ute/Bilder"},
        {"empty", u"", "k="},
        {"leading blank", u" Bilder", "k=\" Bilder\""},
        {"trailing blanks", u"Bilder  ", "k=\"Bilder  \""},
        {"tab", u"\tx", "k=\"\tx\""},
        {"double-quoted", u"\"x\"", "k=\"\"x\"\""},
        {"single-quoted", u"'x'", "k=\"'x'\""},
        {"two quotes", u"\"\"", "k=\"\"\"\""},
        {"one quote", u"\"", "k=\""},
        {"unmatched quotes", u"\"x'", "k=\"x'"},
        {"inner quotes", u"a\"b", "k=a\"b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileFile file;
        ASSERT_TRUE(file.writeString(u"S", u"k", c.value));
        // An object that was never loaded starts out empty, writes CRLF line ends and puts no
        // byte-order mark in front of this text.
        EXPECT_EQ(file.toBytes(), std::string("[S]\r\n") + c.line + "\r\n");
        EXPECT_EQ(ProfileFile::fromBytes(file.toBytes()).value(u"S", u"k"), c.value);
    }
}

TEST(ProfileFile, RefusesWritesThatWouldNotReadBack)
{
    struct Case
    {
        const char* name;
        std::u16string section, key, value;
    };
    // Each case would be read back as something else. The first value would bring a [Form] section
    // of its own into the file, a key "a=b" would be split at its first '=', and a name with
    // blanks at its edge would be trimmed and no longer match.
    const Case cases[] = {
        {"line break in a value", u"S", u"k", u"a\n[Form]\nWinDarkMode4=0"},
        {"carriage return in a value", u"S", u"k", u"a\rb"},
        {"NUL in a value", u"S", u"k", std::u16string(u"a\0b", 3)},
        {"']' in a section name", u"S]x", u"k", u"v"},
        {"empty section name", u"", u"k", u"v"},
        {"blank-edged section name", u" S", u"k", u"v"},
        {"'=' in a key name", u"S", u"a=b", u"v"},
        {"empty key name", u"S", u"", u"v"},
        {"blank-edged key name", u"S", u"k ", u"v"},
        {"key name like a comment", u"S", u";k", u"v"},
        {"key name like a section", u"S", u"[k", u"v"},
        {"line break in a key name", u"S", u"a\nb", u"v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileFile file = ProfileFile::fromBytes("[S]\nk=old\n");
        EXPECT_FALSE(file.writeString(c.section, c.key, c.value));
        // A refusal must come before any change: no section or key may be added, and the old value
        // of k has to survive.
        EXPECT_EQ(file.toBytes(), "[S]\nk=old\n");
    }
}

TEST(ProfileFile, RemovesKeysAndSections)
{
    ProfileFile file = ProfileFile::fromBytes("[A]\na=1\nb=2\n[B]\nc=3\n[A]\nd=4\n");
    // Removal ignores case as lookups do, and reports false when there was nothing to remove: key
    // c exists, but in [B].
    EXPECT_TRUE(file.removeKey(u"a", u"B"));
    EXPECT_FALSE(file.removeKey(u"A", u"c"));
    EXPECT_TRUE(file.removeSection(u"A"));
    EXPECT_FALSE(file.removeSection(u"C"));
    // Only the first [A] goes. The second one, hidden until now, stays in the file with d=4 and is
    // the section a later lookup of A would find.
    EXPECT_EQ(file.toBytes(), "[B]\nc=3\n[A]\nd=4\n");
}

TEST(ProfileFile, SavesAtomicallyWithPrivateModeForNewFiles)
{
    ScratchFolder dir;
    const std::string path = dir.file("Quillmere.INI");
    ProfileFile file;
    // A new file has no bytes from which to tell an encoding, so it is chosen here; the saved
    // bytes then begin with the FF FE mark.
    file.setEncoding(ProfileEncoding::Utf16Le);
    ASSERT_TRUE(file.writeString(u"Form", u"A", u"1"));
    ASSERT_TRUE(file.save(path));
    EXPECT_EQ(readBytes(path), utf16le(u"[Form]\r\nA=1\r\n"));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Settings may hold private data such as paths, so a new file is readable and writable by its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing file keeps its mode, and a link to it stays a link.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string link = dir.file("link.ini");
    // The target is relative, so it resolves within the link's own folder.
    ASSERT_EQ(::symlink("Quillmere.INI", link.c_str()), 0);
    // The write goes through the link to the file behind it. Key A from the earlier save must
    // survive, which the reads through the real path confirm below.
    ASSERT_TRUE(platform::writeProfileString(link, u"Form", u"B", u"2"));
    // lstat looks at the link itself, whereas stat follows it to the file, so the two calls tell a
    // kept link from one replaced by a regular file.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(platform::readProfileString(path, u"form", u"b", u""), u"2");
    EXPECT_EQ(platform::readProfileInt(path, u"Form", u"A", 0), 1);

    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path))
        ++entries;
    // The two entries are the INI file and the link to it; a temporary file left by either save
    // would make a third.
    EXPECT_EQ(entries, 2);
}

TEST(ProfileFile, FailedSaveLeavesTheOldFile)
{
    ScratchFolder dir;
    std::string error;
    EXPECT_FALSE(ProfileFile::fromBytes("[S]\na=1\n").save(dir.file("missing/folder/x.ini"), &error));
    // The message has to name the path, so that a user can see which file could not be saved.
    EXPECT_NE(error.find("missing/folder"), std::string::npos) << error;

    // A path that exists but cannot be read as a file is never replaced.
    const std::string folder = dir.file("sub");
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(platform::writeProfileString(folder, u"S", u"a", u"1", &error));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Reading a path that cannot be read gives the caller's fallback, with no error raised.
    EXPECT_EQ(platform::readProfileString(folder, u"S", u"a", u"none"), u"none");

    ProfileFile loaded;
    // The two results must stay distinct: an absent file can be started afresh, but treating an
    // unreadable one as empty would let the next save overwrite what it holds.
    EXPECT_EQ(loaded.load(dir.file("absent.ini")), platform::ReadResult::Missing);
    EXPECT_EQ(loaded.load(folder), platform::ReadResult::Failed);
}

} // namespace
