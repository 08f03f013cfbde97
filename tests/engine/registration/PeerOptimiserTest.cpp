// Cross-check against a peer optimiser (test only): the same control points, written as the
// peer's project, are optimised by it and by the feature registration; both solutions are judged
// against the known cameras and by the registration's own error measure.

#include "engine/geometry/ImageParams.h"
#include "engine/registration/FeatureRegistration.h"
#include "tests/engine/registration/SyntheticPanorama.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace norv::QMRegistration {
namespace {

using namespace synthetic;

const char* const peerProgram = "/usr/bin/autooptimiser";

TEST(PeerOptimiser, OrientationsAndRmsAtLeastAsGood)
{
    if (!std::filesystem::exists(peerProgram))
        NORV_SKIP_WITHOUT_REFERENCE() << "the peer optimiser is not installed (scripts/setup)";
    auto p = makePanorama(12, 50.0, Lens{0, {0, 0, 0, 0}}, 0.3, 30, 91, 2);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("norv-peer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string in = (folder / "in.pto").string(), out = (folder / "out.pto").string();
    writePeerProject(*p, 55.0, in);
    // Pairwise start, then the script's variables: field of view, yaw, pitch and roll.
    const std::string command = std::string(peerProgram) + " -q -p -n -o '" + out + "' '" + in + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<Orientation> peer = readPeerProject(out);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(peer.size(), p->images.size());

    std::vector<LensGroup> lenses(1);
    lenses[0].lensMode = 0;
    lenses[0].focalPixels = focalFromFieldOfView(p->width, 55.0, 0);
    FeatureRegistration reg(p->images, lenses, nullptr, AlignmentPresets{});
    reg.alignIncrementally(p->set, ProgressSpan{}, {}, p->graph, true, false, false);

    const double ourRotation = worstRelativeRotationError(*p), peerRotation = worstRelativeRotationError(*p, peer);
    const double ourRms = rmsPixelsAt(*p, orientationsOf(*p)), peerRms = rmsPixelsAt(*p, peer);
    std::printf("worst relative rotation: ours %.4f deg, peer %.4f deg; hfov error ours %.4f, peer %.4f; RMS ours "
                "%.4f px, peer %.4f px, truth %.4f px\n",
                ourRotation, peerRotation, std::fabs(p->params[0]->hfov - p->hfov), std::fabs(peer[0].hfov - p->hfov),
                ourRms, peerRms, truthRmsPixels(*p));
    ASSERT_LT(peerRotation, 0.2); // the peer read the same points the same way
    EXPECT_LE(ourRms, peerRms * 1.0005);
    EXPECT_LE(ourRotation, peerRotation + 0.005);
}

} // namespace
} // namespace norv::QMRegistration
