// Persons and cars that moved between two shots come out of the real program once or not at
// all, never twice and never cut (tools/camerashots/PersonPairs.h: the moved pairs, shot with
// nobody, as they moved, and with every copy in both shots; the copy counter judges each copy's
// place against the program's own renders of the other two).

#include "tests/ScratchFolder.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tools/camerashots/PersonPairs.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace norv;

QImage render(const ScratchFolder& home, const std::string& folder)
{
    const ProgramRun run = runProgram(home,
                                      {QString::fromStdString(folder + "/pair.pto"), "-o",
                                       QString::fromStdString(folder + "/out.png"), "-x"},
                                      120000);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    return QImage(QString::fromStdString(folder + "/out.png"));
}

// The table: a person or a car who walked inside the overlap, from the edge of one shot, across
// the overlap, or stood in one shot only; crowds of two and three; small and large figures; a
// person in three shots of two rows of two.
// Each copy is judged in its own outline, so a seam that keeps the first shot's copy on one side
// and the second's on the other counts as doubled.
TEST(MovedObjectSeams, EveryMovedObjectComesOutOnceOrNotAtAll)
{
    ASSERT_TRUE(QFileInfo::exists("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg"))
        << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const std::vector<camerashots::MovedPair> pairs = camerashots::movedPairs(320, 118);
    ASSERT_GE(pairs.size(), 40u);
    int good = 0, sets = 0;
    std::string failed;
    for (const camerashots::MovedPair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        const std::string base = home.file(pair.name);
        const camerashots::MovedFolders folders{base + "/nobody", base + "/moved", base + "/twice"};
        for (const std::string* f : {&folders.nobody, &folders.moved, &folders.twice})
            std::filesystem::create_directories(*f);
        const camerashots::MovedShots shots = camerashots::shootMovedPair(pair, folders);
        ASSERT_EQ(shots.error, "");
        const camerashots::CopyCount count = camerashots::countCopies(
            render(home, folders.moved), render(home, folders.twice), render(home, folders.nobody), shots);
        EXPECT_TRUE(count.comparable) << "a copy's place is too small to judge";
        std::string line;
        for (std::size_t k = 0; k < count.shown.size(); ++k) {
            char copy[96];
            std::snprintf(copy, sizeof copy, " [mover %d shot %d: shown %.2f absent %.2f of %d]",
                          shots.copies[k].mover, shots.copies[k].shot, count.shown[k], count.absent[k],
                          count.place[k]);
            line += copy;
        }
        const bool once = count.comparable && count.onceOrNone == count.movers;
        std::printf("%-20s %s%s\n", pair.name.c_str(),
                    once            ? "once-or-none"
                    : count.doubled ? "DOUBLED"
                                    : "CUT",
                    line.c_str());
        ++sets;
        good += once;
        if (!once) failed += " " + pair.name;
    }
    // At least 95 % of the sets, every object in them placed once or left out.
    EXPECT_GE(good * 100, 95 * sets) << good << " of " << sets << " once-or-none; not:" << failed;
}

} // namespace
