// The lenses, cameras and hand-held rigs the tests and the accuracy bench shoot. The lens figures
// are lensfun's published calibrations (Debian's liblensfun-data-v1, /usr/share/lensfun/version_1),
// copied as data with the file and entry they come from; the crop factors of the cameras are
// lensfun's too. Each lens is used at the crop and aspect of its calibration, so its polynomial
// holds in the image's own half short sides.

#include "tools/camerashots/CameraShots.h"

#include <cmath>
#include <string>

namespace norv::camerashots {

const std::vector<LensProfile>& lenses()
{
    static const std::vector<LensProfile> table{
        // Barrel at the wide end of a kit zoom.
        {"Canon", "Canon EF-S 18-55mm f/3.5-5.6 IS STM", 18, 0.01786, -0.05378, 0.01216, -0.2978, 0.0609, -0.0342,
         "slr-canon.xml, Canon EF-S 18-55mm f/3.5-5.6 IS STM: ptlens at 18 mm, pa vignetting at f/8"},
        // Pincushion in the middle of a travel zoom.
        {"Nikon", "Nikon AF-S DX VR Zoom-Nikkor 18-200mm f/3.5-5.6G IF-ED", 35, 0.01273, -0.02637, 0.03572, 0, 0, 0,
         "slr-nikon.xml, Nikon AF-S DX VR Zoom-Nikkor 18-200mm f/3.5-5.6G IF-ED: ptlens at 35 mm"},
        // A mirrorless kit zoom, dark corners wide open.
        {"Sony", "E 18-55mm f/3.5-5.6 OSS", 24, 0.01405, -0.02629, 0.00229, -0.8526, 0.6279, -0.3075,
         "mil-sony.xml, E 18-55mm f/3.5-5.6 OSS: ptlens at 24 mm, pa vignetting at f/4, 0.95 m", 4},
        // The fixed lens of a compact, poly3 (k1 is the polynomial's b).
        {"Canon", "", 7.7, 0, -0.01427, 0, 0, 0, 0,
         "compact-canon.xml, Canon PowerShot SD950 IS & compatibles (Standard): poly3 at 7.7 mm"},
        // A small compact's lens at its wide end, for the camera nobody catalogued.
        {"", "", 5.8, 0.009753, -0.025366, 0, -0.35, 0.05, 0,
         "compact-canon.xml, Canon PowerShot SD200 & compatibles (Standard): ptlens at 5.8 mm (vignetting ours)"},
        // The same lens zoomed in, as narrow as the street that came out sideways.
        {"", "", 10.093, 0, -0.006845, 0, -0.2, 0, 0,
         "compact-canon.xml, Canon PowerShot SD200 & compatibles (Standard): ptlens at 10.093 mm (vignetting ours)"},
    };
    return table;
}

namespace {

// Sensor sizes from lensfun's crop factors (by the diagonal) and the image's aspect.
CameraBody body(const char* maker, const char* model, double crop, double aspect, bool writes35mm, int unit,
                const char* pattern, int first)
{
    const double diagonal = 43.2666 / crop;
    const double width = diagonal * aspect / std::hypot(aspect, 1.0);
    return {maker, model, width, width / aspect, writes35mm, unit, pattern, first};
}

} // namespace

std::vector<RigPlan> handheldRigs(const std::string& wallpapers)
{
    const auto photo = [&](const char* name) { return wallpapers + "/" + name + "/contents/images/2560x1600.jpg"; };
    // Canon's reflex cameras write no 35 mm equivalent but the focal plane in inches; Nikon's and
    // Sony's write the 35 mm equivalent only; the compacts the focal plane; the camera lensfun does
    // not know the focal plane in centimetres.
    const CameraBody canon = body("Canon", "Canon EOS 650D", 1.613, 1.5, false, 2, "IMG_%04d.JPG", 42);
    const CameraBody nikon = body("NIKON CORPORATION", "NIKON D7000", 1.523, 1.5, true, 0, "DSC_%04d.JPG", 4711);
    const CameraBody sony = body("SONY", "NEX-5N", 1.534, 1.5, true, 0, "DSC%05d.JPG", 2931);
    const CameraBody compact = body("Canon", "Canon PowerShot SD950 IS", 4.7, 4.0 / 3, false, 2, "IMG_%04d.JPG", 1);
    const CameraBody unknown = body("Vireo", "Vireo HX 9", 6.05, 4.0 / 3, false, 3, "P%07d.JPG", 1000123);
    // A camera that writes the focal length alone, with nothing to say how large its sensor is.
    const CameraBody bare = body("Vireo", "Vireo HX 9", 6.05, 4.0 / 3, false, 0, "P%07d.JPG", 1000200);
    const std::vector<LensProfile>& l = lenses();

    std::vector<RigPlan> rigs;
    const auto add = [&](const char* name, const CameraBody& camera, const LensProfile& lens, const char* wallpaper,
                         int rows, int columns, double overlap, unsigned seed) -> RigPlan& {
        RigPlan p;
        p.name = name;
        p.photograph = photo(wallpaper);
        p.camera = camera;
        p.lens = lens;
        p.height = camera.sensorWidthMm / camera.sensorHeightMm > 1.4 ? 427 : 480;
        p.rows = rows;
        p.columns = columns;
        p.overlap = overlap;
        p.seed = seed;
        rigs.push_back(p);
        return rigs.back();
    };
    add("canon-barrel-row", canon, l[0], "Path", 1, 4, 0.30, 1);
    add("canon-barrel-two-rows", canon, l[0], "EveningGlow", 2, 3, 0.30, 2);
    add("canon-barrel-overlap-20", canon, l[0], "OneStandsOut", 1, 4, 0.20, 3).rollRange = 4;
    add("nikon-pincushion-row", nikon, l[1], "Path", 1, 5, 0.30, 4);
    add("nikon-pincushion-two-rows", nikon, l[1], "OneStandsOut", 2, 4, 0.35, 5);
    add("nikon-pincushion-overlap-40", nikon, l[1], "EveningGlow", 1, 4, 0.40, 6);
    add("sony-vignetting-row", sony, l[2], "OneStandsOut", 1, 4, 0.25, 7);
    add("sony-vignetting-two-rows", sony, l[2], "Path", 2, 3, 0.30, 8);
    add("compact-row", compact, l[3], "Path", 1, 4, 0.30, 9);
    add("compact-two-rows", compact, l[3], "EveningGlow", 2, 3, 0.30, 10);
    add("unknown-camera-row", unknown, l[4], "OneStandsOut", 1, 4, 0.30, 11);
    add("unknown-camera-two-rows", unknown, l[4], "EveningGlow", 2, 3, 0.35, 12);
    add("focal-length-alone", bare, l[5], "Path", 1, 6, 0.30, 16);
    // A lens without distortion or vignetting (corrected in the camera): the fit has no lens to bend.
    LensProfile corrected;
    corrected.focalMm = 6;
    corrected.source = "none: a lens the camera corrects itself";
    add("distortion-free-row", compact, corrected, "EveningGlow", 1, 5, 0.30, 22).seamScene = false;
    // EXIF that states twice the focal length (the field halved) or half of it (the field doubled).
    RigPlan& halfField = add("wrong-exif-half-field", unknown, l[5], "EveningGlow", 1, 5, 0.30, 18);
    halfField.exifFocalScale = 2.0;
    halfField.seamScene = false;
    RigPlan& doubleField = add("wrong-exif-double-field", unknown, l[5], "OneStandsOut", 1, 5, 0.30, 19);
    doubleField.exifFocalScale = 0.5;
    doubleField.seamScene = false;
    // The camera swings 3 to 10 cm between shots in front of a wall `distance` metres away, its
    // top `top` metres below the eye: a fifth of the way up the frames, or a kerb's or a parked
    // car's sill across a third of them.
    const auto beforeAWall = [&](RigPlan& plan, double distance, double top) -> RigPlan& {
        plan.stepMin = 0.03;
        plan.stepMax = 0.10;
        plan.nearDistance = distance;
        plan.nearTop = top;
        plan.nearPhotograph = photo("OneStandsOut");
        return plan;
    };
    beforeAWall(add("parallax-wall-1.5m", canon, l[0], "Path", 1, 4, 0.35, 13), 1.5, 0.35);
    beforeAWall(add("parallax-wall-3m", nikon, l[1], "EveningGlow", 1, 4, 0.35, 14), 3.0, 0.45);
    beforeAWall(add("parallax-kerb-3m", nikon, l[1], "EveningGlow", 1, 4, 0.35, 14), 3.0, 0.25);
    // The kerb through a compact's strong barrel that no database knows (FocalPlane EXIF, no 35 mm
    // tag), six shots: the lens must be fitted on the far layer without knowing which it is.
    beforeAWall(add("parallax-kerb-unknown-barrel", unknown, l[4], "EveningGlow", 1, 6, 0.35, 20), 3.0, 0.25);
    // Other hands and paths of that kerb, the seeds that showed faults: pairs held their near
    // layer, larger or tighter than the far one, and turned by a degree or two; and the wall's
    // photograph repeated along it, a facade of one module, whose first and last frames show the
    // same stretch of wall (the row folded 171 degrees on that false pair).
    for (const unsigned seed : {22u, 25u, 26u, 30u}) {
        const std::string name = "parallax-kerb-unknown-barrel-" + std::to_string(seed);
        beforeAWall(add(name.c_str(), unknown, l[4], "EveningGlow", 1, 6, 0.35, seed), 3.0, 0.25).seamScene = false;
    }
    for (const unsigned seed : {21u, 23u}) {
        const std::string name = "parallax-repeated-facade-" + std::to_string(seed);
        RigPlan& facade = beforeAWall(add(name.c_str(), unknown, l[4], "EveningGlow", 1, 6, 0.35, seed), 3.0, 0.25);
        facade.nearRepeats = true;
        facade.seamScene = false;
    }
    // An awning through that lens before a featureless evening sky: the near layer is the
    // larger in every pair.
    RigPlan& awning = beforeAWall(add("parallax-awning-unknown-barrel", unknown, l[4], "EveningGlow", 1, 6, 0.35, 31),
                                  3.0, 0.25);
    awning.nearOverhead = true;
    awning.seamScene = false;
    // The same near layer overhead: an awning's edge a quarter metre above the eye.
    beforeAWall(add("parallax-awning-3m", sony, l[2], "Path", 1, 4, 0.35, 17), 3.0, 0.25).nearOverhead = true;
    // Somebody walks through the overlap of the first two shots.
    add("walker", sony, l[2], "EveningGlow", 1, 4, 0.35, 15).walkerStep = 2.5;
    return rigs;
}

} // namespace norv::camerashots
