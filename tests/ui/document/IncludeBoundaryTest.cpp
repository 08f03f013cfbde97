// The document windows and the dialogs lie below the main window: they get what they need of it
// from their caller (the document, a callback, the small interfaces of ui/document/), so no file
// of theirs includes the main window's header or anything of ui/mainwindow/, directly or through
// one of the headers it includes.

#include "tests/ScratchFolder.h"
#include "tests/support/QuotedIncludes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool aboveTheWindows(const std::string& name)
{
    return name == "ui/QuillmereQT.h" || name.rfind("ui/mainwindow/", 0) == 0;
}

using norv::testsupport::quotedIncludes;

// Every source and header under the folders, and every header of the tree they reach; one line
// per include of the main window's floor.
std::vector<std::string> reachesMainWindow(const fs::path& root, const std::vector<std::string>& folders)
{
    std::vector<fs::path> pending;
    for (const std::string& folder : folders)
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) pending.push_back(entry.path());
        }
    std::vector<std::string> findings;
    std::set<fs::path> seen;
    while (!pending.empty()) {
        const fs::path file = pending.back();
        pending.pop_back();
        if (!seen.insert(file).second) continue;
        for (const std::string& name : quotedIncludes(file)) {
            if (aboveTheWindows(name))
                findings.push_back(file.lexically_relative(root).generic_string() + " includes " + name);
            else if (fs::is_regular_file(root / name))
                pending.push_back(root / name);
        }
    }
    std::sort(findings.begin(), findings.end());
    return findings;
}

TEST(DocumentAndDialogs, ReachNoMainWindow)
{
    const fs::path root = NORV_SOURCE_DIR;
    ASSERT_TRUE(fs::is_regular_file(root / "ui/document/MDIChildWin.cpp"));
    ASSERT_TRUE(fs::is_regular_file(root / "ui/dialogs/hdr/HdrModeDialog.cpp"));
    std::string found;
    for (const std::string& finding : reachesMainWindow(root, {"ui/dialogs", "ui/document"}))
        found += finding + "\n";
    EXPECT_TRUE(found.empty()) << found;
}

// A main-window header reached through a header of another folder counts as much as one
// included directly.
TEST(DocumentAndDialogs, CheckFollowsIncludedHeaders)
{
    ScratchFolder tree;
    const fs::path root = tree.path;
    for (const char* folder : {"ui/dialogs/hdr", "ui/document", "ui/shell", "ui/mainwindow"})
        fs::create_directories(root / folder);
    writeBytes(tree.file("ui/dialogs/hdr/Ask.cpp"), "#include \"ui/dialogs/hdr/Ask.h\"\n#include <QDialog>\n");
    writeBytes(tree.file("ui/dialogs/hdr/Ask.h"), "#include \"ui/shell/Boxes.h\"\n");
    writeBytes(tree.file("ui/shell/Boxes.h"), "  #include \"ui/mainwindow/Seams.h\"\n");
    writeBytes(tree.file("ui/document/Window.cpp"), "#include \"ui/QuillmereQT.h\"\n#include \"ui_Window.h\"\n");

    EXPECT_EQ(reachesMainWindow(root, {"ui/dialogs", "ui/document"}),
              (std::vector<std::string>{"ui/document/Window.cpp includes ui/QuillmereQT.h",
                                        "ui/shell/Boxes.h includes ui/mainwindow/Seams.h"}));
}

} // namespace
