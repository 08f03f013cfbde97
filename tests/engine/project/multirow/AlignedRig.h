#pragma once

// A small multi-row project aligned from a rig cut out of a photograph: two rows of three views,
// 40 degrees wide, 25 degrees apart (neighbours overlap, images 0 and 2 do not), 400 x 300
// pixels. For the control-point editor and its operations on links.

#include "engine/matching/ImagePair.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "tests/engine/project/multirow/SyntheticRig.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace norv::test {

inline std::filesystem::path alignedRigPhoto() { return wallpaper("Path", "1920x1200.jpg"); }

struct AlignedRig
{
    ProjectState state;
    PanoramaSettings settings;
    GeoLocation geo;
    // The document id names the cache files: processes running side by side must not share it.
    PanoramaMultiRow panorama;
    Rig rig = makeRig(2, 3, 25.0, 20.0, 1.0, 0.0, 0.0, 5);
    bool ready = false;

    explicit AlignedRig(const std::u16string& name = u"rig")
        : panorama(name, int(::getpid()), &state, &settings, &geo)
    {
        if (!std::filesystem::exists(alignedRigPhoto())) return;
        const LinearPhoto photo(alignedRigPhoto());
        rig.width = 400;
        rig.height = 300;
        rig.hfov = 40.0;
        state.stage = 1;
        settings.lensMode = 1;
        settings.sensorFormat = 0;
        settings.vignettingMode = 0;
        for (int v = 0; v < int(rig.views.size()); ++v)
            insertImageEntry(panorama.images, renderEntry(rig, v, photo), v);
        panorama.setAlignmentQuality(1);
        ready = panorama.align(true, true, false, false) == alignOk;
    }

    // How far a point's end in image B lies from where the rig puts its end in image A, pixels.
    double truthError(const ImagePair& pair, const ControlPoint& c) const
    {
        const double f = rig.focal(), cx = (rig.width - 1) * 0.5, cy = (rig.height - 1) * 0.5;
        const double local[3] = {c.xA - cx, c.yA - cy, f};
        double world[3], inB[3];
        rig.views[std::size_t(pair.imageA)].truth.apply(local, world);
        rig.views[std::size_t(pair.imageB)].truth.applyTransposed(world, inB);
        if (inB[2] <= 0.0) return 1e9;
        return std::hypot(f * inB[0] / inB[2] + cx - c.xB, f * inB[1] / inB[2] + cy - c.yB);
    }

    // The project's link between images a and b (either order), or null.
    ImagePair* link(int a, int b)
    {
        for (const auto& p : panorama.matchGraph.pairs)
            if ((p->imageA == a && p->imageB == b) || (p->imageA == b && p->imageB == a)) return p.get();
        return nullptr;
    }

    // The project's link with the most control points.
    ImagePair* mostPoints()
    {
        ImagePair* best = nullptr;
        for (const auto& p : panorama.matchGraph.pairs)
            if (!best || p->pointCount() > best->pointCount()) best = p.get();
        return best;
    }
};

} // namespace norv::test
