/*
 * Checks how a project file names its images and finds them again: a name is stored bare or in
 * full, joined to a folder on opening, and looked for through a host callback once the file has
 * gone. Tables of cases drive the path, preview size and content level functions, which need no
 * files. The tests on moved files use a fixture that builds a scratch folder and swaps the global
 * callback table, so they can script the user's answers and count the questions.
 */
#include "engine/project/ProjectFile.h"
#include "engine/project/ProjectPaths.h"

#include "engine/host/HostCallbacks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace norv {
namespace {

namespace fs = std::filesystem;

TEST(ProjectPaths, StoresBareNamesOnlyForTheProjectsOwnFolder)
{
    struct Case
    {
        const char *project, *file, *stored;
    };
    // The folder must match as a whole, not as a prefix: /home/u/pan and /home/u/pano/raw both
    // keep the full path. Two names without a folder count as sharing one.
    const Case cases[] = {
        {"/home/u/pano/p.qzp", "/home/u/pano/a.jpg", "a.jpg"},
        {"/home/u/pano/p.qzp", "/home/u/Pano/a.jpg", "/home/u/Pano/a.jpg"}, // case matters here
        {"/home/u/pano/p.qzp", "/home/u/pano/raw/a.jpg", "/home/u/pano/raw/a.jpg"},
        {"/home/u/pano/p.qzp", "/home/u/pan/a.jpg", "/home/u/pan/a.jpg"},
        {"p.qzp", "a.jpg", "a.jpg"},
        {"C:\\shots\\p.qzp", "C:\\shots\\a.jpg", "a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(makeProjectRelativePath(c.project, c.file), c.stored);
    }
}

TEST(ProjectPaths, StoredNamesResolveAgainstTheProjectFolderOrTheSearchFolder)
{
    struct Case
    {
        const char *stored, *search, *resolved;
    };
    // A search folder replaces whatever folder the stored name carries, even an absolute one. A
    // ".." is joined as it stands, not folded away.
    const Case cases[] = {
        {"a.jpg", "", "/p/a.jpg"},
        {"../shots/a.jpg", "", "/p/../shots/a.jpg"},
        {"/abs/a.jpg", "", "/abs/a.jpg"},
        {"C:\\shots\\a.jpg", "", "/p/C:/shots/a.jpg"}, // another system's path: missing, so the user is asked
        {"/abs/a.jpg", "/moved", "/moved/a.jpg"},
        {"a.jpg", "/moved/", "/moved/a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(resolveStoredPath(c.stored, "/p", c.search), c.resolved);
    }
}

TEST(ProjectPaths, PreviewKeepsTheCanvasAspectWithinItsBox)
{
    struct Case
    {
        int w, h;
        PreviewSize size;
    };
    // The box is 280 x 56. 1000 x 100 shrinks by 0.28 to 280 x 28; 100 x 1000 gives a width of
    // 5.6, cut to 5; 200 x 50 already fits and is not enlarged. A side that would round to 0
    // becomes 1, and a canvas without area gives 0 x 0.
    const Case cases[] = {{1000, 100, {280, 28}}, {100, 1000, {5, 56}}, {200, 50, {200, 50}},
                          {100000, 10, {280, 1}}, {0, 50, {0, 0}},    {-5, 5, {0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(projectPreviewSize(c.w, c.h), c.size);
    }
    EXPECT_EQ(projectContentLevel(12, false, false, false), 3);
    EXPECT_EQ(projectContentLevel(1, true, false, false), 3);
    EXPECT_EQ(projectContentLevel(10, false, false, true), 2);
    EXPECT_EQ(projectContentLevel(9, false, false, true), 1);
    EXPECT_EQ(projectContentLevel(9, false, false, false), 0);
}

class MovedFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("qzp-moved-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "new");
        fs::create_directories(root / "old");
        std::ofstream(root / "new" / "logo.png") << "x";
        std::ofstream(root / "new" / "icon.png") << "x";
        // A copy of the current table, so the callbacks not replaced here keep working.
        table = *hostCallbacks;
        table.locateMovedFolder = [](const char16_t*, std::u16string* folder) {
            ++asked();
            *folder = answers().empty() ? std::u16string() : answers().front();
            if (!answers().empty()) answers().erase(answers().begin());
        };
        saved = hostCallbacks;
        hostCallbacks = &table;
        asked() = 0;
        answers().clear();
    }
    void TearDown() override
    {
        // The pointer must go back before the fixture dies, because it points at the fixture's own
        // table.
        hostCallbacks = saved;
        fs::remove_all(root);
    }
    static int& asked()
    {
        // Static because the callback captures nothing and cannot reach the fixture; SetUp resets
        // it for each test.
        static int n = 0;
        return n;
    }
    static std::vector<std::u16string>& answers()
    {
        static std::vector<std::u16string> list;
        return list;
    }
    fs::path root;
    HostCallbacks table{};
    HostCallbacks* saved = nullptr;
};

TEST_F(MovedFiles, TheUsersFolderServesTheRestOfTheOpening)
{
    MovedFileResolver resolver;
    const std::u16string folder = (root / "new").u16string();
    // The first answer is a folder that does not exist, so the resolver has to ask a second time.
    answers() = {(root / "elsewhere").u16string(), folder};
    EXPECT_EQ(resolver.resolve((root / "old" / "logo.png").string()), (root / "new" / "logo.png").string());
    EXPECT_EQ(asked(), 2);
    EXPECT_EQ(resolver.resolve((root / "old" / "icon.png").string()), (root / "new" / "icon.png").string());
    EXPECT_EQ(asked(), 2); // found in the search folder without asking
}

TEST_F(MovedFiles, AfterTheUserDeclinesNobodyIsAskedAgain)
{
    MovedFileResolver resolver;
    for (int i = 0; i < 50; ++i) EXPECT_EQ(resolver.resolve((root / "old" / "gone.png").string()), "");
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(firstMissingFile({(root / "new" / "logo.png").string(), (root / "old").string(),
                                (root / "x.png").string()}),
              (root / "old").string()); // a folder is not an image
}

} // namespace
} // namespace norv
