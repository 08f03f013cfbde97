/*
 * Exports viewer files with settings chosen to strain the writers' quoting, then lets node and
 * python3 read them, so the verdict comes from parsers the exporter does not share. The settings
 * and hotspot builders feed buildViewerParams, which writes into a scratch folder; the file names
 * are gathered and passed to the tools through a shell, where the exit status is the result and
 * the captured output the failure message. Both tools must be on the path, so the tests probe for
 * what they use before exporting anything.
 */
#include "ViewerExport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

using namespace tourgen;
using namespace viewertest;

// Runs a shell command; returns its exit status and its standard output.
int run(const std::string& command, std::string* output = nullptr)
{
    // popen captures standard output only, so callers that want a tool's error messages in the
    // failure text add 2>&1 to the command.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    std::string out;
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // The pipe is read to its end before this waits for the child; a child with more output than
    // the pipe holds could otherwise not finish.
    const int status = ::pclose(pipe);
    if (output) *output = out;
    // A shell that did not exit normally gives -1, which no caller takes for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep double quotes, dollar signs and parentheses literal, so even a whole script
// can be one argument. The text must hold no single quote itself, as that would end the argument.
std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// Every option that adds text to the files, with user texts that hold quotes, backslashes, line
// breaks and a closing script tag.
AppletSettings everythingOn(int design, bool json)
{
    AppletSettings s = defaultAppletSettings(nullptr);
    s.TBDesign = design;
    s.ExtensionJSON = json;
    s.AddGyro = s.GyroButton = s.GyroEnabled = s.HotspotsButton = true;
    s.AddVrMode = s.AddGallery = s.AddMap = s.AddOrientation = s.PositionNorth = true;
    s.GallerySlideshow = s.HideOnInactivity = s.LittlePlanetIntro = true;
    // Taking options from the design number spreads their combinations over the eight designs
    // without more exports. Thumbnails show on odd designs and the map on even ones, so one of the
    // two is visible in each export.
    s.GalleryThumbnailVisible = design % 2 == 1;
    s.MapVisible = design % 2 == 0;
    s.MapType = design % 5;
    s.ShowInfoBox = design % 3 != 0;
    s.GalleryButtons = (design + json) % 3;
    // Eight designs in steps of 5 modulo 12 give eight different elements per variant. Design 3
    // gets 15 % 12 = 3 in the script variant and 22 % 12 = 10 in the data variant.
    s.OrientationElement = (design * 5 + (json ? 7 : 0)) % 12;
    s.OrientationElementPosition = design % 4;
    s.ShowToolbar = (design + json) % 2 == 0;
    s.GmAPIKey = u"key-0123456789";
    s.AddCloseButton = true;
    s.CloseButtonAction = design % 3;
    s.CloseButtonUrl = u"https://x.example/?q='a'\"b\"\\</script>\n";
    s.CloseButtonJavaScript = u"alert(\"zu\\\"r\u00fcck\"); var t = '</script>';\nhistory.back();";
    s.contextMenu.push_back({7, u"Eigener \"Eintrag\"", u"window.alert(\"a\\\\b\");"});
    s.Title = u"Titel \"mit\" </script><script>alert(1)</script>\nZeile";
    // Text that looks like a handler must still be written as a string;
    // KeepAHostileTitleAsTextInTheScriptVariant checks its type after evaluation.
    s.ShortDescription = u"function(){ alert(2) }";
    s.InfoHTML = u"<p onclick=\"x()\">Info 'a' \\ </script></p>";
    s.InfoGlobal = design % 2 == 1;
    s.logoFileName = u"logo\".png";
    s.LogoURL = u"https://x.example/\"";
    s.soundFileName = u"wind.mp3";
    s.AudioGlobal = design % 2 == 0;
    s.BackgroundColor = 0x102030;
    return s;
}

// Four types with two actions each make eight hotspots. Only type 6 is embedded, and mouseOver
// follows the action, so it is set on half of them.
std::vector<AppletHotspot> hotspotsOfEveryKind()
{
    std::vector<AppletHotspot> list;
    for (int type : {0, 6, 9, 14}) {
        for (int action : {0, 1}) {
            AppletHotspot h;
            h.type = type;
            h.action = action;
            h.x = 0.3;
            h.y = 0.6;
            h.embedded = type == 6;
            h.embeddedWidth = 0.1f;
            h.bitmapPath = u":/hotspots/ring.png";
            h.label = "Turm \"alt\" </script>";
            h.linkUrl = "https://x.example/'\"";
            h.infoText = "<b>Info</b> \"x\" </script>";
            h.frameCount = 4;
            h.frameOffset = 2;
            h.mouseOver = action;
            h.anchorX = h.anchorY = 3;
            h.transitionFlags = 3;
            list.push_back(h);
        }
    }
    return list;
}

TEST(ViewerFilesOutside, ParseAndCompileInNodeAndPython)
{
    ASSERT_EQ(run("node --version >/dev/null 2>&1"), 0) << "node is missing: run scripts/setup";
    ASSERT_EQ(run("python3 --version >/dev/null 2>&1"), 0) << "python3 is missing: run scripts/setup";
    const std::vector<AppletHotspot> hotspots = hotspotsOfEveryKind();
    std::vector<const AppletHotspot*> pointers;
    for (const AppletHotspot& h : hotspots) pointers.push_back(&h);
    // The list is a begin and end pointer over pointers into `hotspots`; neither vector may grow
    // or go away while exports use it.
    AppletHotspotList list{pointers.data(), pointers.data() + pointers.size()};

    ScratchFolder folder;
    std::vector<std::string> scripts, data;
    for (int design = 0; design < 8; ++design) {
        for (bool json : {false, true}) {
            for (bool flat : {false, true}) {
                const std::string stem = "d" + std::to_string(design) + (flat ? "flat" : "sphere");
                // Each variant has its own folder, so the data gallery counts 8 designs times 2
                // shapes, the 16 entries expected at the end.
                const std::string sub = folder.path + (json ? "json/" : "js/");
                std::filesystem::create_directories(sub);
                AppletExportState state;
                state.settings = everythingOn(design, json);
                state.exportType = flat ? exportFlatZoom : exportInteractive3D;
                AppletExportRecord record = sphereRecord();
                record.hotspotList = &list;
                const std::string ext = json ? ".json" : ".js";
                const std::u16string dir = u16(sub);
                ASSERT_EQ(buildViewerParams(state, dir, dir, dir, u"", u16(stem + ext),
                                            u16(stem + "_controls" + ext), u"",
                                            u16("quilloViewerGallery" + ext), record),
                          1);
                for (const std::string& name : {stem + ext, stem + "_controls" + ext})
                    (json ? data : scripts).push_back(sub + name);
            }
        }
    }
    // All exports into a folder write the same gallery file, so it is added once, after the loops,
    // in its final state.
    scripts.push_back(folder.path + "js/quilloViewerGallery.js");
    data.push_back(folder.path + "json/quilloViewerGallery.json");

    // One node and one python process for all files: their start-up dominates the run time. The
    // check script compiles every script file exactly as `node --check` does, and runs it.
    std::string files, dataFiles, output;
    for (const std::string& f : scripts) files += " " + quoted(f);
    for (const std::string& f : data) dataFiles += " " + quoted(f);
    EXPECT_EQ(run("node " + quoted(NORV_VIEWER_CHECK_SCRIPT) + files + dataFiles +
                      " --texts shortdescription text 2>&1",
                  &output),
              0)
        << output;
    // The first script is d0sphere.js and the last is the gallery; these two also go through
    // node's own check.
    for (const std::string& f : {scripts.front(), scripts.back()})
        EXPECT_EQ(run("node --check " + quoted(f) + " 2>&1", &output), 0) << f << "\n" << output;
    // Python cuts off the assignment in front and parses the rest as JSON, which fails on a
    // trailing comma or a bare function. The code uses single quotes inside because the shell
    // argument is in double quotes.
    const std::string py =
        "python3 -c \"import json,sys\nfor f in sys.argv[1:]:\n t=open(f,encoding='utf-8').read()\n "
        "p='QuillmereViewerParams = '\n assert t.startswith(p), f\n json.loads(t[len(p):])\" ";
    EXPECT_EQ(run(py + dataFiles + " 2>&1", &output), 0) << output;
    // The gallery lists every panorama of the folder; in the script variant the earlier ones hold
    // bare functions and are not data, so only the panorama just exported is listed.
    EXPECT_EQ(readDataFile(folder.path + "json/quilloViewerGallery.json").value("gallery").toArray().size(),
              16);
}

TEST(ViewerFilesOutside, KeepAHostileTitleAsTextInTheScriptVariant)
{
    ASSERT_EQ(run("node --version >/dev/null 2>&1"), 0) << "node is missing: run scripts/setup";
    ScratchFolder folder;
    AppletExportState state;
    state.settings = everythingOn(1, false);
    AppletExportRecord record = sphereRecord();
    exportInto(folder, state, record);
    std::string output;
    // The script holds no single quotes because quoted() wraps it in them. With -e node has no
    // script path among its arguments, so argv[1] is the file.
    const std::string script = "const vm=require(\"vm\"),fs=require(\"fs\"); const c={}; "
                               "vm.runInNewContext(fs.readFileSync(process.argv[1],\"utf8\"),c);"
                               " const n=c.QuillmereViewerParams.quillmereViewer.node; "
                               "process.stdout.write(JSON.stringify([n.textbox[0].text,"
                               " n.view.shortdescription, typeof n.view.shortdescription]));";
    ASSERT_EQ(run("node -e " + quoted(script) + " " + quoted(folder.file("tour.js")), &output), 0) << output;
    // The line break and quotes come back as they were set, and the type "string" shows that the
    // description did not become a function.
    EXPECT_EQ(output,
              "[\"Titel \\\"mit\\\" </script><script>alert(1)</script>\\nZeile\",\"function(){ alert(2) "
              "}\",\"string\"]");
}

// The web viewer's own helpers: the link guard against every disguise of a script scheme, file
// names with URL marks, tile names wider than their pattern, skin strings with nested colours.
TEST(ViewerScript, GuardsLinksAndNamesFiles)
{
    ASSERT_EQ(run("node --version >/dev/null 2>&1"), 0) << "node is missing: run scripts/setup";
    std::string output;
    EXPECT_EQ(
        run("node " + quoted(NORV_VIEWER_SCRIPT_CHECK) + " " + quoted(NORV_VIEWER_SCRIPT) + " 2>&1", &output),
        0)
        << output;
}

} // namespace
