// A person who stood in one of two shots comes out of the real program whole, in one shot or
// the other, never cut or half transparent; and a user's masks decide which
// (tools/camerashots/PersonPairs.h: the pairs, shot with nobody, the person in one shot and in
// both, and the judge of an output against the program's own renders of the other two).

#include "tests/ScratchFolder.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tools/camerashots/PersonPairs.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

using namespace norv;

struct PairRun
{
    camerashots::PairShots shots;
    std::string nobody, person, both; // the folders
};

bool shootThreeWays(const ScratchFolder& home, const camerashots::PersonPair& pair, const std::string& name,
                    PairRun& run)
{
    run.nobody = home.file(name + "/nobody"), run.person = home.file(name + "/person"),
    run.both = home.file(name + "/both");
    for (const std::string* f : {&run.nobody, &run.person, &run.both}) std::filesystem::create_directories(*f);
    run.shots = camerashots::shootPersonPair(pair, {run.nobody, run.person, run.both});
    EXPECT_EQ(run.shots.error, "");
    return run.shots.error.empty();
}

// Renders the folder's pair.pto (or `script`) to out.png with the program's defaults.
QImage render(const ScratchFolder& home, const std::string& folder, const std::string& script = "pair.pto")
{
    const ProgramRun run =
        runProgram(home, {QString::fromStdString(folder + "/" + script), "-o", QString::fromStdString(folder + "/out.png"), "-x"},
                   120000);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    return QImage(QString::fromStdString(folder + "/out.png"));
}

// The pair shot three ways and each stitched: the person's output judged against the other two,
// or nothing when a shot could not be made.
std::optional<camerashots::PersonVerdict> judgedPair(const ScratchFolder& home, const camerashots::PersonPair& pair,
                                                     const std::string& name)
{
    PairRun run;
    if (!shootThreeWays(home, pair, name, run)) return std::nullopt;
    return camerashots::judgePerson(render(home, run.person), render(home, run.both), render(home, run.nobody));
}

// The table: the person in the first shot or the second by turns, every third pair's second
// shot a stop darker, in the scenes of the hand-held rigs. The bench (bench/peers/person-seams.sh)
// runs 40 and more at larger sizes beside the peers.
TEST(PersonSeams, APersonInOneShotComesOutWhole)
{
    ASSERT_TRUE(QFileInfo::exists("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg"))
        << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const std::vector<camerashots::PersonPair> pairs = camerashots::personPairs(8, 320, 108);
    int whole = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE("pair " + std::to_string(i));
        const std::optional<camerashots::PersonVerdict> judged = judgedPair(home, pairs[i], "pair" + std::to_string(i));
        if (!judged) continue;
        const camerashots::PersonVerdict& v = *judged;
        EXPECT_TRUE(v.comparable) << "the person's place has " << v.place << " pixels";
        std::printf("pair %zu (person in shot %d, second shot %g): shown %.3f absent %.3f of %d px\n", i,
                    pairs[i].shownIn, pairs[i].darker, v.shown, v.absent, v.place);
        whole += v.whole();
    }
    // At least 95 % of the pairs: all of these eight.
    EXPECT_EQ(whole, int(pairs.size()));
}

// The blend mixes the shots across a seam over a reach that grows by a level with each doubling
// of the output: a seam hugging the person smeared their colours over the other shot's side, and
// the other's over theirs. Pairs of the bench's table that came out so: two at 1600 pixels a
// shot (one with the second shot a stop darker), and two at 800 where the seam kept too little
// room, or where clearing the room round the person's body cut their legs off it.
TEST(PersonSeams, APersonComesOutWholeFromLargerShots)
{
    ASSERT_TRUE(QFileInfo::exists("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg"))
        << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    struct Case
    {
        int width;
        std::size_t pair;
    };
    for (const Case c : {Case{1600, 8}, Case{1600, 13}, Case{800, 21}, Case{800, 22}}) {
        const std::string name = "pair" + std::to_string(c.pair) + "-" + std::to_string(c.width);
        SCOPED_TRACE(name);
        const std::vector<camerashots::PersonPair> pairs = camerashots::personPairs(int(c.pair) + 1, c.width, 108);
        const std::optional<camerashots::PersonVerdict> judged = judgedPair(home, pairs[c.pair], name);
        if (!judged) continue;
        const camerashots::PersonVerdict& v = *judged;
        ASSERT_TRUE(v.comparable) << "the person's place has " << v.place << " pixels";
        EXPECT_TRUE(v.whole()) << "shown " << v.shown << " absent " << v.absent;
    }
}

// A user's mask (a script's "k" line) around the person's place in one shot decides the seam:
// an exclusion (type 0) is never crossed by the shot it excludes, an inclusion (type 1) keeps the
// place whole from its shot. Which shot shows the place follows, however the seam would have run.
TEST(PersonSeams, MasksDecideWhichShotShowsThePlace)
{
    ASSERT_TRUE(QFileInfo::exists("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg"))
        << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const std::vector<camerashots::PersonPair> pairs = camerashots::personPairs(2, 320, 7);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        PairRun run;
        if (!shootThreeWays(home, pairs[i], "pair" + std::to_string(i), run)) continue;
        const QImage both = render(home, run.both), nobody = render(home, run.nobody);
        std::ifstream in(run.person + "/pair.pto");
        std::stringstream text;
        text << in.rdbuf();
        for (const int type : {0, 1})
            for (int masked = 0; masked < 2; ++masked) {
                SCOPED_TRACE("pair " + std::to_string(i) + ", mask of type " + std::to_string(type) + " on shot " +
                             std::to_string(masked) + ", the person in shot " + std::to_string(pairs[i].shownIn));
                const int* b = run.shots.box[masked];
                const int g = 6; // the mask a little larger than the person, as a user draws it
                std::ofstream script(run.person + "/masked.pto");
                script << text.str() << "k i" << masked << " t" << type << " p\"" << b[0] - g << " " << b[1] - g
                       << " " << b[2] + g << " " << b[1] - g << " " << b[2] + g << " " << b[3] + g << " "
                       << b[0] - g << " " << b[3] + g << "\"\n";
                script.close();
                const camerashots::PersonVerdict v =
                    camerashots::judgePerson(render(home, run.person, "masked.pto"), both, nobody);
                ASSERT_TRUE(v.comparable);
                // The person shows when the masked shot is theirs and included, or the other's and excluded.
                const bool shows = (masked == pairs[i].shownIn) == (type == 1);
                if (shows)
                    EXPECT_GE(v.shown, 0.95) << "absent " << v.absent;
                else
                    EXPECT_GE(v.absent, 0.95) << "shown " << v.shown;
            }
    }
}

} // namespace
