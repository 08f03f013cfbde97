/*
 * Checks the pieces that put an exported tour on disk: deriving names and folders from the chosen
 * path, querying and copying files, producing the HTML page and storing presets in ini files. Path
 * and text functions are compared with literal results, while the file functions work in a
 * ScratchFolder that each test creates for itself. The page tests call htmlPageText for the text
 * alone, and one test then checks that writeHtmlPage puts that same text on disk. The ini test
 * writes, reads back and also looks at the raw bytes, because the encoding of the file is part of
 * what it checks.
 */
#include "plugins/tourgen/ExportPaths.h"
#include "plugins/tourgen/HtmlPage.h"
#include "plugins/tourgen/TourgenIni.h"

#include "platform/paths.h"
#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace tourgen;

// The tests build paths as UTF-8 strings, while the functions under test take UTF-16.
std::u16string w(const std::string& s)
{
    return platform::fromUtf8(s);
}

// The two folder functions differ in their ending: folderOfWidePath drops the final slash except
// for the root, while folderOfPath keeps it so that a name can be appended directly. Both give an
// empty string for a bare file name.
TEST(ExportPaths, NamesAndFolders)
{
    EXPECT_EQ(fileNameOfWidePath(u"/a/b/tour.html"), u"tour.html");
    EXPECT_EQ(fileNameOfWidePath(u"tour.html"), u"tour.html");
    EXPECT_EQ(folderOfWidePath(u"/a/b/tour.html"), u"/a/b");
    EXPECT_EQ(folderOfWidePath(u"/tour.html"), u"/");
    EXPECT_EQ(folderOfWidePath(u"tour.html"), u"");
    EXPECT_EQ(folderOfPath(u"/a/b/tour.html"), u"/a/b/");
    EXPECT_EQ(folderOfPath(u"tour.html"), u"");

    // Only the last dot counts, and only with at most five characters after it. The suffix is
    // appended even when nothing was removed, as in tour to tour.js.
    struct Case
    {
        const char16_t* name;
        const char16_t* suffix;
        const char16_t* expected;
    } cases[] = {
        {u"tour.html", u"", u"tour"},
        {u"tour.night.html", u"", u"tour.night"},
        {u"a.b.c.json", u"_thumb.jpg", u"a.b.c_thumb.jpg"},
        {u"tour.abcdef", u"", u"tour.abcdef"}, // six characters after the dot: no extension
        {u"tour.abcde", u"", u"tour"},
        {u"tour", u".js", u"tour.js"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replaceExtension(c.name, c.suffix), c.expected) << platform::toUtf8(c.name);

    // The base name of tour.night.html is tour.night, whose stem is tour.
    const OutputNames n = splitOutputPath(u"tour.night", u".js");
    // The name loses ".night" because its five characters pass for an extension, so tour.night
    // gives tour.html and not tour.night.html.
    EXPECT_EQ(n.pageName, u"tour.html");
    EXPECT_EQ(n.paramName, u"tour.js");
    EXPECT_EQ(n.skinName, u"tour_controls.js");
    EXPECT_EQ(tilesFolderPath(u"/x/y/", u"tour.json"), u"/x/y/tour_tiles");
    EXPECT_EQ(viewerScriptPath(u"/opt/q/"), u"/opt/q/QuillmereViewer/quilloViewer.js");
}

TEST(ExportPaths, FileQueriesLeaveNothingBehind)
{
    ScratchFolder dir;
    const std::u16string page = w(dir.file("page.html"));
    // The page does not exist yet: writable here means that it could be created. The missing
    // parent folder below makes the same question false.
    EXPECT_TRUE(isFileWritable(page));
    EXPECT_FALSE(std::filesystem::exists(dir.file("page.html"))) << "the probe must not leave an empty page";
    EXPECT_FALSE(isFileWritable(w(dir.file("missing/page.html"))));
    // A missing file counts as 0 bytes, so this result alone does not tell a missing file from an
    // empty one.
    EXPECT_EQ(fileSizeOf(page), 0);

    std::filesystem::create_directory(dir.file("t"));
    writeBytes(dir.file("t/a.jpg"), std::string(1000, 'a'));
    writeBytes(dir.file("t/b.jpg"), std::string(24, 'b'));
    std::filesystem::create_symlink(dir.file("t/a.jpg"), dir.file("t/link.jpg"));
    std::filesystem::create_directory(dir.file("t/sub"));
    writeBytes(dir.file("t/sub/c.jpg"), std::string(500, 'c'));
    // 1000 + 24. Following the link would give 2024, and descending into sub would add 500.
    EXPECT_EQ(folderSize(w(dir.file("t"))), 1024);
    EXPECT_EQ(folderSize(w(dir.file("none"))), 0);
    EXPECT_EQ(fileSizeOf(w(dir.file("t/a.jpg"))), 1000);

    // A read-only source gives a copy its owner can overwrite next time.
    ::chmod(dir.file("t/b.jpg").c_str(), 0444);
    // A copy that took over mode 0444 would make the second call fail for an ordinary user; root
    // ignores the mode, so a run as root cannot notice it. The sizes differ, 24 then 1000, so the
    // size check proves the replacement.
    ASSERT_TRUE(copyFileReplacing(w(dir.file("t/b.jpg")), w(dir.file("copy.jpg"))));
    ASSERT_TRUE(copyFileReplacing(w(dir.file("t/a.jpg")), w(dir.file("copy.jpg"))));
    EXPECT_EQ(readBytes(dir.file("copy.jpg")).size(), 1000u);
    EXPECT_FALSE(copyFileReplacing(w(dir.file("none.jpg")), w(dir.file("copy2.jpg"))));
}

// The page's lines exactly, for both templates.
TEST(HtmlPage, WritesTheTemplatesLineByLine)
{
    const std::string noscript =
        "<noscript><div style=\"color: red; width: 30%; border: 1px solid red; padding: 4px; font-family: "
        "sans-serif;\">Um dieses Panorama zu sehen, muss JavaScript im Browser eingeschaltet "
        "sein.</div></noscript>";
    const std::string viewportTag =
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, viewport-fit=cover\">";
    // The box template indents this line by two tabs and four spaces, the full-window one by a
    // single tab, hence the tag is kept apart from its indentation.
    const std::string viewport = "\t\t    " + viewportTag;
    // Indentation and order belong to the expected text, so any change to a template must be
    // repeated here. The three cases cover the pixel box, the relative box and the full window.
    // Titles that are empty, or empty once their tags are gone, fall back to the page's base name,
    // tour.
    struct Case
    {
        const char* name;
        int fullWindow, relative;
        const char16_t* title;
        // False adds disable_webgl_warning to the html5 options, joined by a bar; true leaves
        // viewport_fit_cover alone.
        bool webglWarning;
        std::vector<std::string> lines;
    } cases[] = {
        {"box in pixels, bold title",
         0,
         0,
         u"Hafen <b>am</b> Abend",
         false,
         {"<!DOCTYPE HTML>", "  \t\t   <html lang=\"de\"><head>",
          "\t\t    <meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">", viewport,
          "\t\t\t<meta property=\"og:image\" content=\"tour_tiles/tour_thumb.jpg\">",
          "\t\t\t<title>Hafen am Abend</title>", "\t\t\t</head>", "\t\t\t<body style=\"margin: 0px;\">",
          "\t\t\t\t<div style=\"margin: 0 auto; width: 1024px; height: 540px; text-align: center;\">",
          "\t\t\t\t" + noscript,
          "\t\t\t\t<div id=\"quilloViewerID\" style=\"position: relative; margin: auto; padding: 0px; left: "
          "0px; "
          "top: 0px; width: 100%; height: 100%;\"></div>",
          "\t\t\t\t<script src=\"quilloViewer.js\"></script>",
          "\t\t\t\t<script>quilloViewer.insert(\"quilloViewerID\",\"tour.json\",{html5:\"viewport_fit_cover|"
          "disable_"
          "webgl_warning\"});</script>",
          "\t\t\t\t</div>", "\t\t\t</body></html>"}},
        {"relative box, title of tags only",
         0,
         1,
         u"<b></b>",
         true,
         {"<!DOCTYPE HTML>", "  \t\t   <html lang=\"de\"><head>",
          "\t\t    <meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">", viewport,
          "\t\t\t<meta property=\"og:image\" content=\"tour_tiles/tour_thumb.jpg\">",
          "\t\t\t<title>tour</title>", "\t\t\t</head>",
          "\t\t\t<body style=\"margin: 0px;\">",
          "\t\t\t\t<div style=\"margin: 0 auto; width: 80%; height: 80vh; text-align: center;\">",
          "\t\t\t\t" + noscript,
          "\t\t\t\t<div id=\"quilloViewerID\" style=\"position: relative; margin: auto; padding: 0px; left: "
          "0px; "
          "top: 0px; width: 100%; height: 100%;\"></div>",
          "\t\t\t\t<script src=\"quilloViewer.js\"></script>",
          "\t\t\t\t<script>quilloViewer.insert(\"quilloViewerID\",\"tour.json\",{html5:\"viewport_fit_"
          "cover\"});"
          "</script>",
          "\t\t\t\t</div>", "\t\t\t</body></html>"}},
        {"full window",
         1,
         0,
         u"",
         false,
         {"<!DOCTYPE HTML>", "  \t   <html lang=\"de\"><head>",
          "\t    <meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">",
          "\t    " + viewportTag, "\t\t<meta property=\"og:image\" content=\"tour_tiles/tour_thumb.jpg\">",
          "\t\t<title>tour</title>", "\t\t</head>", "\t\t<body>",
          "\t\t\t \t<div style=\"margin: 0 auto; height: 100%; overflow:hidden; text-align: center;\">",
          "\t\t\t\t" + noscript,
          "\t\t\t\t<div id=\"quilloViewerID\" style=\"position: absolute; left: 0px; top: 0px; width: 100%; "
          "height: 100%;\"></div>",
          "\t\t\t\t<script src=\"quilloViewer.js\"></script>",
          "\t\t\t\t<script>quilloViewer.insert(\"quilloViewerID\",\"tour.json\",{html5:\"viewport_fit_cover|"
          "disable_"
          "webgl_warning\"});</script>",
          "\t\t\t</div>", "\t\t</body></html>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppletExportRecord r{};
        r.pageFullWindow = c.fullWindow;
        r.pageRelativeSize = static_cast<std::uint8_t>(c.relative);
        // Both pairs of sizes are filled in for all cases, so a page that picks the wrong pair
        // shows it: 1024px by 540px against 80% by 80vh. The full-window page uses neither.
        r.pageWidthPx = 1024;
        r.pageHeightPx = 540;
        r.pageWidthPercent = 80;
        r.pageHeightVh = 80;
        AppletSettings s;
        s.Title = c.title;
        s.ShowWebGLWarning = c.webglWarning;
        std::string expected;
        // The last line ends in CR LF too.
        for (const std::string& line : c.lines) expected += line + "\r\n";
        EXPECT_EQ(htmlPageText(u"tour.json", u"tour.json", r, s), expected);
    }
}

// Names and titles with quotes or markup must not break out of the attribute, the script string
// or the title element.
TEST(HtmlPage, EscapesTextsForWhereTheyLand)
{
    AppletExportRecord r{};
    AppletSettings s;
    s.Title = u"a < b & \"c\"";
    // The two names differ on purpose: the first supplies the base name for the preview image, the
    // second the argument of the viewer call. Both are percent-encoded, which removes the quote
    // that would end the attribute or string and the "<" that could close the script; the slash
    // stays as it is.
    const std::string page = htmlPageText(u"x\"&y.js", u"x\"</script>\\y.js", r, s);
    EXPECT_NE(page.find("content=\"x%22%26y_tiles/x%22%26y_thumb.jpg\""), std::string::npos);
    EXPECT_NE(page.find("insert(\"quilloViewerID\",\"x%22%3C/script%3E%5Cy.js\""), std::string::npos);
    // Names that a browser would read as a fragment, a query or an escape, and spaces and
    // non-ASCII letters, reach the viewer as the file they name.
    const std::string named = htmlPageText(u"Tour #1 & 50% Ä?.json", u"Tour #1 & 50% Ä?.json", r, s);
    // Each byte is encoded once: the literal "%" becomes %25, and "Ä", two bytes in UTF-8, becomes
    // %C3%84.
    EXPECT_NE(named.find("\"Tour%20%231%20%26%2050%25%20%C3%84%3F.json\""), std::string::npos);
    EXPECT_NE(named.find("content=\"Tour%20%231%20%26%2050%25%20%C3%84%3F_tiles/"
                         "Tour%20%231%20%26%2050%25%20%C3%84%3F_thumb.jpg\""),
              std::string::npos);
    // A "<" followed by a space starts no tag, so it is kept and escaped. The quotes may stay,
    // since they have no meaning inside element content.
    EXPECT_NE(page.find("<title>a &lt; b &amp; \"c\"</title>"), std::string::npos);
    EXPECT_EQ(stripHtmlTags(""), "");
}

// The title loses what a browser reads as markup and keeps every other '<', '>' and '&', shown
// as the characters they are.
TEST(HtmlPage, TitleLosesItsTagsAndKeepsItsAngleBrackets)
{
    const struct
    {
        const char16_t* title;
        // Holds the surrounding title tags as well, so that text left over on either side makes
        // the search fail.
        const char* element;
    } cases[] = {
        {u"Ufer <b>Nord</b>", "<title>Ufer Nord</title>"},
        {u"<img src=x onerror=alert(1)>Tour<br/>", "<title>Tour</title>"},
        {u"Tour<!-- draft --><?x?>", "<title>Tour</title>"},
        {u"a < b > c", "<title>a &lt; b &gt; c</title>"},
        {u"I <3 Bergen, 5>3", "<title>I &lt;3 Bergen, 5&gt;3</title>"},
        {u"<>", "<title>&lt;&gt;</title>"},
        {u"Tour <b", "<title>Tour &lt;b</title>"},
        {u"Tour </", "<title>Tour &lt;/</title>"},
        {u"Haus &amp; Hof &auml;", "<title>Haus &amp;amp; Hof &amp;auml;</title>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        AppletExportRecord r{};
        AppletSettings s;
        s.Title = c.title;
        EXPECT_NE(htmlPageText(u"t.js", u"t.js", r, s).find(c.element), std::string::npos);
    }
}

TEST(HtmlPage, FailedWriteLeavesNoPage)
{
    ScratchFolder dir;
    AppletExportRecord r{};
    AppletSettings s;
    // The folder none was never created, so the file cannot be opened; 0 reports the failure and 1
    // a written page.
    EXPECT_EQ(writeHtmlPage(w(dir.file("none/tour.html")), u"tour.js", u"tour.js", r, s), 0);
    EXPECT_EQ(writeHtmlPage(w(dir.file("tour.html")), u"tour.js", u"tour.js", r, s), 1);
    // Byte for byte the same, which rules out a byte order mark or converted line ends.
    EXPECT_EQ(readBytes(dir.file("tour.html")), htmlPageText(u"tour.js", u"tour.js", r, s));
}

TEST(TourgenIni, WritesUtf16AndConvertsOtherFiles)
{
    ScratchFolder dir;
    const std::u16string file = w(dir.file("preset.ini"));
    // The file does not exist before this call, which has to create it; the next one adds a key to
    // the section already there.
    ASSERT_TRUE(writeIniString(u"Applet", u"Title", u"Blick über Ω", file));
    ASSERT_TRUE(writeIniString(u"Applet", u"PanRate", u"2.5", file));
    const std::string bytes = readBytes(dir.file("preset.ini"));
    ASSERT_GE(bytes.size(), 2u);
    // FF FE is the byte order mark of little-endian UTF-16.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // Section and key are written as Applet and Title but read in lower case, so the lookup must
    // ignore case. The defaults here and below differ from the stored values, which exposes a
    // failed lookup.
    EXPECT_EQ(readIniString(u"applet", u"title", u"-", file), u"Blick über Ω");
    EXPECT_DOUBLE_EQ(readAppletIniDouble(u"PanRate", 9, file), 2.5);

    // An 8-bit file of several sections keeps every line when it is converted.
    const std::string latin1 = "; presets\r\n[Applet]\r\nTitle=Gr\xFC\xDF\r\n[Maps]\r\nGAPIKey=k1\r\n";
    writeBytes(dir.file("old.ini"), latin1);
    const std::u16string old = w(dir.file("old.ini"));
    // Adding one key to Maps rewrites the whole file as UTF-16, so the reads below also check the
    // untouched Applet section and the older key of Maps.
    ASSERT_TRUE(writeIniString(u"Maps", u"Zoom", u"12", old));
    EXPECT_EQ(readBytes(dir.file("old.ini")).substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(readIniString(u"Applet", u"Title", u"", old), u"Grüß");
    EXPECT_EQ(readIniString(u"Maps", u"GAPIKey", u"", old), u"k1");
    EXPECT_EQ(readIniString(u"Maps", u"Zoom", u"", old), u"12");

    // Numbers: missing key gives the default, a non-number 0, the "C" locale's full stop.
    ASSERT_TRUE(writeIniString(u"Applet", u"Bad", u"abc", file));
    EXPECT_DOUBLE_EQ(readAppletIniDouble(u"Missing", 1.23456, file), 1.23456);
    // The default of 7 applies only to a missing key; a key that is present but holds no number
    // gives 0.
    EXPECT_DOUBLE_EQ(readAppletIniDouble(u"Bad", 7, file), 0.0);
    // A file that does not exist is treated like a missing key.
    EXPECT_EQ(readIniString(u"Applet", u"Missing", u"dflt", w(dir.file("none.ini"))), u"dflt");
}

} // namespace
