// The web export module lies below the program: it is built from its own sources and those of the
// floors beneath it, and no header it includes, directly or through one of its own headers, comes
// from the program's folders above it (ui/, engine/). The source list is the one the build used.

#include "tests/ScratchFolder.h"
#include "tests/support/QuotedIncludes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folders a plug-in may reach: the platform layer, the shared libraries, the plug-in
// interface and the module's own folder.
bool allowed(const std::string& repoPath)
{
    for (const char* floor : {"platform/", "lib/", "plugins/abi/", "plugins/tourgen/"})
        if (repoPath.rfind(floor, 0) == 0) return true;
    return false;
}

bool under(const fs::path& path, const fs::path& root)
{
    const std::string p = path.lexically_normal().string();
    const std::string r = (root / "").lexically_normal().string();
    return p.rfind(r, 0) == 0;
}

using norv::testsupport::quotedIncludes;

// What the sources reach outside the module's floors, one line per finding. Files in `generated`
// (the build's forms, resources and meta-object code) are the module's own.
std::vector<std::string> reachesAbove(const std::vector<fs::path>& sources, const fs::path& root,
                                      const fs::path& generated)
{
    std::vector<std::string> findings;
    std::set<fs::path> seen;
    std::vector<fs::path> pending;
    for (const fs::path& source : sources) {
        if (under(source, generated)) continue;
        const std::string repoPath = source.lexically_relative(root).generic_string();
        if (!under(source, root) || !allowed(repoPath))
            findings.push_back("built in: " + repoPath);
        else
            pending.push_back(source);
    }
    while (!pending.empty()) {
        const fs::path file = pending.back();
        pending.pop_back();
        if (!seen.insert(file).second) continue;
        for (const std::string& name : quotedIncludes(file)) {
            if (name.rfind("ui_", 0) == 0) continue; // the module's generated form headers
            if (!allowed(name))
                findings.push_back(file.lexically_relative(root).generic_string() + " includes " + name);
            else if (fs::is_regular_file(root / name))
                pending.push_back(root / name);
        }
    }
    return findings;
}

TEST(TourgenModule, ReachesNothingAboveIt)
{
    const fs::path root = NORV_SOURCE_DIR;
    std::ifstream list(NORV_TOURGEN_SOURCES);
    ASSERT_TRUE(list) << NORV_TOURGEN_SOURCES;
    std::vector<fs::path> sources;
    for (std::string line; std::getline(list, line);)
        if (!line.empty())
            sources.push_back(fs::path(line).is_absolute() ? fs::path(line)
                                                           : root / "plugins/tourgen" / line);
    // The list is the whole module's: its entry, its settings panel and its viewer files.
    for (const char* file : {"TourgenEntry.cpp", "ui/InteractiveSettingsWidget.cpp", "ViewerJson.cpp"}) {
        bool listed = false;
        for (const fs::path& source : sources)
            listed |= source.lexically_normal() == (root / "plugins/tourgen" / file).lexically_normal();
        EXPECT_TRUE(listed) << file;
    }

    std::string found;
    for (const std::string& finding : reachesAbove(sources, root, NORV_BINARY_DIR)) found += finding + "\n";
    EXPECT_TRUE(found.empty()) << found;
}

// A program header reached through one of the module's own headers counts as much as a source
// of the program compiled in.
TEST(TourgenModule, CheckFollowsTheModulesHeaders)
{
    ScratchFolder tree;
    const fs::path root = tree.path;
    fs::create_directories(root / "plugins/tourgen");
    fs::create_directories(root / "ui/widgets");
    writeBytes(tree.file("plugins/tourgen/Panel.cpp"),
               "#include \"plugins/tourgen/Panel.h\"\n#include <QWidget>\n");
    writeBytes(tree.file("plugins/tourgen/Panel.h"),
               "#include \"platform/paths.h\"\n#include \"ui/widgets/Grid.h\"\n");
    writeBytes(tree.file("ui/widgets/Grid.cpp"), "#include \"ui/widgets/Grid.h\"\n");

    const std::vector<std::string> findings = reachesAbove(
        {root / "plugins/tourgen/Panel.cpp", root / "ui/widgets/Grid.cpp"}, root, root / "build");
    EXPECT_EQ(findings, (std::vector<std::string>{"built in: ui/widgets/Grid.cpp",
                                                  "plugins/tourgen/Panel.h includes ui/widgets/Grid.h"}));
}

} // namespace
