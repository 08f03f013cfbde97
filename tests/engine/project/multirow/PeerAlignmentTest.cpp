// Test-only comparison with a peer stitcher's command-line tools (hugin-tools: pto_gen, cpfind,
// pto_var, autooptimiser) on the same views: its control points and optimiser against our
// pipeline, by the worst rotation error between overlapping views.

#include "engine/project/GeoLocation.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "tests/engine/project/multirow/SyntheticRig.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace norv {
namespace {

using test::Rotation3;

// Angles and field of view of one image, in degrees. An hfov of 0 means the line gave no number
// for it, which readPeerImages relies on to fill in linked values.
struct Angles
{
    double yaw = 0.0, pitch = 0.0, roll = 0.0, hfov = 0.0;
};

// The "i" lines of a project file the peer wrote (field of view links resolved).
std::vector<Angles> readPeerImages(const std::string& path)
{
    std::ifstream in(path);
    std::vector<Angles> out;
    std::string line;
    while (std::getline(in, line)) {
        // The length test comes first so that line[1] exists, and the space after the i keeps out
        // longer words that start with the same letter.
        if (line.size() < 2 || line[0] != 'i' || line[1] != ' ') continue;
        Angles a;
        std::istringstream words(line.substr(2));
        std::string w;
        while (words >> w) {
            // Each word is a key letter with its value attached, so "y-12.5" gives a yaw of -12.5.
            // A word such as "v=0" links to another image's value and holds no number of its own.
            if (w.size() < 2 || w[1] == '=') continue;
            const char key = w[0];
            if (key != 'y' && key != 'p' && key != 'r' && key != 'v') continue;
            // std::stod throws on text that is no number. The word is then passed over and the
            // field keeps what it had.
            try {
                (key == 'y' ? a.yaw : key == 'p' ? a.pitch : key == 'r' ? a.roll : a.hfov) = std::stod(w.substr(1));
            } catch (...) {
            }
        }
        // A linked field of view is taken from the first image, which must already be in the list,
        // so the first line has to carry its own number.
        if (a.hfov == 0.0 && !out.empty()) a.hfov = out.front().hfov;
        out.push_back(a);
    }
    return out;
}

bool run(const std::string& command)
{
    // The result is 0 only if the shell could start the command and it succeeded. Both output
    // streams are discarded.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Several seconds: the peer's feature finder over eight views is the point of the comparison.
TEST(PeerAlignment, RotationErrorBesideThePeers)
{
    for (const char* tool : {"/usr/bin/pto_gen", "/usr/bin/cpfind", "/usr/bin/autooptimiser", "/usr/bin/pto_var"})
        if (!std::filesystem::exists(tool)) NORV_SKIP_WITHOUT_REFERENCE() << tool << " is not installed (scripts/setup)";
    const auto path = test::wallpaper("Path");
    if (!std::filesystem::exists(path)) NORV_SKIP_WITHOUT_REFERENCE() << path << " is missing (scripts/setup)";
    const test::LinearPhoto photo(path);
    const test::Rig rig = test::makeRig(2, 4, 20.0, 16.0, 2.0, 0.33, 0.05, 11);

    ProjectState state;
    state.stage = 1;
    PanoramaSettings settings;
    GeoLocation geo;
    PanoramaMultiRow panorama(u"peer", int(::getpid()), &state, &settings, &geo);
    settings.lensMode = 1;
    settings.sensorFormat = 0;
    settings.vignettingMode = 0;
    panorama.setAlignmentQuality(1);
    // The process id in the name keeps test runs going on at the same time out of each other's
    // files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("norv-peer-rig-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string views;
    for (int v = 0; v < int(rig.views.size()); ++v) {
        ImageEntry* entry = test::renderEntry(rig, v, photo);
        // The position v ties everything together: panorama.images[v], rig.views[v] and the peer's
        // image line v must be the same view, or the errors below compare different ones.
        insertImageEntry(panorama.images, entry, v);
        const PanoImage& image = *entry->loadedImage;
        cv::Mat bgr(image.height(), image.width(), CV_8UC3);
        // Source pixels take four bytes and the image for cv::imwrite three, so the fourth is
        // dropped. The order of the other three is kept.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                for (int c = 0; c < 3; ++c) bgr.at<cv::Vec3b>(y, x)[c] = image.rowPointer(y)[4 * x + c];
        const std::string file = (folder / ("view" + std::to_string(v) + ".tif")).string();
        ASSERT_TRUE(cv::imwrite(file, bgr));
        views += " '" + file + "'";
    }
    ASSERT_EQ(panorama.align(true, true, true, false), alignOk) << panorama.alignmentMessage;

    const std::string f = folder.string();
    // The peer starts from the same guess our automatic mode does (40 mm on 36 x 24 mm) and
    // optimises field of view, yaw, pitch and roll with view 0 fixed.
    const double startHfov = 2.0 * std::atan(18.0 / 40.0) * 57.29577951308232;
    // The half width of 18 mm over 40 mm gives 2 * atan(0.45), about 48.46 degrees. The files are
    // passed in view order.
    ASSERT_TRUE(run("pto_gen -f " + std::to_string(startHfov) + " -o '" + f + "/gen.pto'" + views));
    // Each tool reads the file the one before it wrote, so the order is fixed and a failed step
    // ends the test.
    ASSERT_TRUE(run("cpfind --multirow -o '" + f + "/cp.pto' '" + f + "/gen.pto'"));
    ASSERT_TRUE(run("pto_var --opt 'y,p,r,v,!y0,!p0,!r0' -o '" + f + "/var.pto' '" + f + "/cp.pto'"));
    // With -n the optimiser works on the variables pto_var wrote into the project, so that step
    // has to come first.
    ASSERT_TRUE(run("autooptimiser -q -p -n -o '" + f + "/out.pto' '" + f + "/var.pto'"));
    const std::vector<Angles> peer = readPeerImages(f + "/out.pto");
    std::filesystem::remove_all(folder);
    // The loop below indexes peer with our image numbers, so a missing image line must stop the
    // test here.
    ASSERT_EQ(peer.size(), rig.views.size());

    double ours = 0.0, theirs = 0.0;
    // Both results are judged on the same pairs, those our alignment linked. Comparing one view
    // relative to another cancels the overall orientation, which each side may choose differently.
    for (const ImagePair* pair : panorama.largestComponent()->pairs) {
        const std::size_t a = std::size_t(pair->imageA), b = std::size_t(pair->imageB);
        const ImageParams& pa = panorama.images[a]->params;
        const ImageParams& pb = panorama.images[b]->params;
        ours = std::max(ours, Rotation3::relativeAngleDegrees(Rotation3::fromDegrees(pa.yaw, pa.pitch, pa.roll),
                                                              Rotation3::fromDegrees(pb.yaw, pb.pitch, pb.roll),
                                                              rig.views[a].truth, rig.views[b].truth));
        theirs = std::max(theirs, Rotation3::relativeAngleDegrees(
                                      Rotation3::fromDegrees(peer[a].yaw, peer[a].pitch, peer[a].roll),
                                      Rotation3::fromDegrees(peer[b].yaw, peer[b].pitch, peer[b].roll),
                                      rig.views[a].truth, rig.views[b].truth));
    }
    std::printf("worst rotation between overlapping views: ours %.4f deg, peer %.4f deg; field of view error "
                "ours %.4f deg, peer %.4f deg\n",
                ours, theirs, std::fabs(panorama.images[0]->params.hfov - rig.hfov), std::fabs(peer[0].hfov - rig.hfov));
    // If the peer's angles were read in another convention, its error would be huge and the next
    // check would pass without meaning anything.
    ASSERT_LT(theirs, 1.0); // the peer read the views the same way
    EXPECT_LE(ours, theirs);
}

} // namespace
} // namespace norv
