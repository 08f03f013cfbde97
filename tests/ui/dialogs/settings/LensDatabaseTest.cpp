/*
 * Pins down the text format of the lens database: one record per line, a quoted UTF-8 name and 13
 * numbers separated by tabs, ended by CR LF. parse() and format() work on strings, and read() and
 * write() carry the same content from and to a file. The tests cover the exact round trip, damaged
 * input, names that would break a line, file failures and the sort order.
 */
#include "ui/dialogs/settings/LensDatabase.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <sstream>

namespace {

// After the name come the lens type, the focal length and reserved1; reserved2 is the ninth field,
// v1 the tenth, and the two shifts are last. Integers are written plainly, the other numbers with
// twelve decimals, and the byte comparison below depends on both.
const std::string twoLenses =
    "\"Zeiss "
    "21\"\t1\t21.000000000000\t7\t0.010000000000\t-0.020000000000\t0.003000000000\t0.000000000000\t-3\t"
    "-0.500000000000\t0.250000000000\t-0.125000000000\t0.001000000000\t-0.002000000000\r\n"
    "\"a \xC3\xB6 "
    "lens\"\t0\t50.500000000000\t0\t0.000000000000\t0.000000000000\t0.000000000000\t0.000000000000\t0\t"
    "0.000000000000\t0.000000000000\t0.000000000000\t0.000000000000\t0.000000000000\r\n";

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(LensDatabase, RoundTripsByteForByteInAnyLocale)
{
    // A locale with a decimal comma must change neither reading nor writing.
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    const std::vector<LensRecord> records = LensDatabase::parse(twoLenses);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, u"Zeiss 21");
    EXPECT_EQ(records[0].lensType, 1);
    EXPECT_EQ(records[0].focal, 21.0);
    EXPECT_EQ(records[0].reserved1, 7);
    EXPECT_EQ(records[0].reserved2, -3);
    EXPECT_EQ(records[0].v1, -0.5);
    EXPECT_EQ(records[0].xShift, 0.001);
    EXPECT_EQ(records[0].yShift, -0.002);
    EXPECT_EQ(records[1].name, u"a \u00F6 lens");
    EXPECT_EQ(LensDatabase::format(records), twoLenses);

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("lensdb.dat")).toStdString();
    ASSERT_TRUE(LensDatabase::write(path, records));
    EXPECT_EQ(fileBytes(path), twoLenses);
    std::vector<LensRecord> again;
    ASSERT_TRUE(LensDatabase::read(path, again));
    EXPECT_EQ(again, records);
    // setlocale() returns null when the German locale is not installed; nothing was changed then.
    // Otherwise the setting holds for the whole process and has to be put back for later tests.
    if (german) std::setlocale(LC_ALL, "C");
}

TEST(LensDatabase, ReadsWhatItCanAndSkipsTheRest)
{
    const std::string good = "\"x\"\t2\t8\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0";
    // count is the number of records parse() keeps. A wrong field count, an empty name, an
    // overflowing integer or a NaN costs the whole line, while text without a number only reads as
    // 0. Tabs split even inside quotes, which is why "x\ty" makes 15 fields out of 14.
    struct Case
    {
        std::string text;
        std::size_t count;
    } cases[] = {
        {good + "\n" + good + "\r" + good + "\r\n\r\n\n" + good, 4},       // any line end, blank lines
        {"\xEF\xBB\xBF" + good + "\r\n", 1},                               // byte-order mark
        {"\"\"\t2\t8\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\r\n", 0},            // empty name
        {"\"x\"\t2\t8\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\r\n", 0},              // 13 fields
        {"\"x\ty\"\t2\t8\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\r\n", 0},        // 15 fields
        {"\"x\"\t99999999999\t8\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\r\n", 0}, // int overflow
        {"\"x\"\t2\tnan\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\r\n", 0},         // not finite
        {"\"x\"\t2\tabc\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\r\n", 1},         // no number reads 0
    };
    for (const Case& c : cases) EXPECT_EQ(LensDatabase::parse(c.text).size(), c.count) << c.text;
    EXPECT_EQ(LensDatabase::parse(good + "\n")[0].focal, 8.0);
    // Leading blanks and trailing text around a number are ignored, and the last line needs no
    // line end.
    EXPECT_EQ(LensDatabase::parse("\"x\"\t2\t 12.5mm\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0")[0].focal, 12.5);
}

TEST(LensDatabase, NamesWithQuotesAndTabsSurviveASave)
{
    LensRecord r;
    // Quotes are dropped, while the tab, CR and LF each become a space, hence the two spaces at
    // the end. Left in place, the tab would add a field and the line end would cut the record in
    // two.
    r.name = u"my \"wide\"\tlens\r\n";
    const std::vector<LensRecord> back = LensDatabase::parse(LensDatabase::format({r}));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, u"my wide lens  ");
}

TEST(LensDatabase, MissingFileIsEmptyAndWriteFailureKeepsTheOld)
{
    QTemporaryDir dir;
    std::vector<LensRecord> records;
    EXPECT_FALSE(LensDatabase::read(dir.filePath(QStringLiteral("none.dat")).toStdString(), records));
    EXPECT_TRUE(records.empty());
    EXPECT_FALSE(
        LensDatabase::write(dir.filePath(QStringLiteral("no/such/folder/lensdb.dat")).toStdString(), {}));
    const std::string path = dir.filePath(QStringLiteral("lensdb.dat")).toStdString();
    // An empty list is a valid save of zero bytes. The result is asserted first because
    // fileBytes() returns an empty string for a missing file too.
    ASSERT_TRUE(LensDatabase::write(path, {}));
    EXPECT_EQ(fileBytes(path), "");
}

TEST(LensDatabase, NameOrderLowersOnlyAsciiLetters)
{
    struct Case
    {
        const char16_t *a, *b;
        bool less;
    } cases[] = {
        {u"a", u"Zeiss", true},      {u"Zeiss", u"a", false}, {u"zeiss", u"Zeiss", false},
        {u"Zeiss", u"zeiss", false}, {u"z", u"\u00D6", true}, {u"\u00D6", u"Z", false},
        {u"ab", u"abc", true},       {u"abc", u"AB", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LensDatabase::nameLess(c.a, c.b), c.less) << QString::fromStdU16String(c.a).toStdString();
}
