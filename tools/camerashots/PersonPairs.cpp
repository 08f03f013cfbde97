/*
 * Makes pairs and rows of synthetic photographs with figures or cars pasted at known places, and
 * measures from stitched panoramas of them whether a seam kept, dropped, cut or doubled what was
 * pasted. Plans come first (personPairs, movedPairs); the shooting functions then render clean
 * shots, search by seeded random trial for a place the shots can see, and write the sets of shots
 * with a project script beside each. Once those are stitched elsewhere, judgePerson and
 * countCopies compare the output with a render that has everything pasted and one that has nobody.
 * Both rest on judgePlaces, which works pixel by pixel. The copies' degrees and the canvas size
 * tie the two halves together, so writeFittedScripts has to move them whenever another canvas is
 * used.
 */
#include "tools/camerashots/PersonPairs.h"
#include "tools/camerashots/RigGeometry.h"
#include "tools/camerashots/ScriptTruth.h"

#include <exiv2/exiv2.hpp>

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <filesystem>
#include <random>
#include <utility>
#include <sstream>

namespace norv::camerashots {

namespace {

using Vec = std::array<double, 3>;

// The view of one shot: the ray of a pixel in the world and back, the lens and its vignetting
// as the rig shot it.
struct ShotView
{
    // Row-major rotation from camera axes to world axes: direction() multiplies by it, sees() by
    // its transpose, which for a rotation is the inverse. World x is right, y down and z ahead at
    // longitude 0.
    Matrix m{};
    int w = 0, h = 0;
    // Two different units of radius: `half`, half the shorter side, is the 1.0 of the distortion
    // polynomial, while `halfDiagonal` is the 1.0 of the vignetting. For 600 x 400 pixels they are
    // 200 and about 360.6, so a radius of one kind can't be handed to the other.
    double focal = 0, half = 0, halfDiagonal = 0;
    LensProfile lens;

    ShotView(const Take& take, const Shot& s, const LensProfile& profile)
        : m(rotation(s.yaw * toRadians, s.pitch * toRadians, s.roll * toRadians)), w(take.width), h(take.height),
          focal(take.focalPixels), half(std::min(take.width, take.height) / 2.0),
          halfDiagonal(std::hypot(take.width, take.height) / 2.0), lens(profile)
    {}

    // Longitude and latitude (degrees, latitude down) of the pixel's centre.
    void direction(int u, int v, double& lon, double& lat) const
    {
        // Half a pixel is added because u and v name a pixel's corner: in a shot 600 wide, u = 300
        // lies at x = 0.5, right of the middle.
        const double x = u + 0.5 - w / 2.0, y = v + 0.5 - h / 2.0;
        const double rd = std::hypot(x, y) / half;
        // The pixel's radius as shot is turned into the radius an ideal lens would give, and x and
        // y are scaled alike, so the angle round the centre stays. At the exact centre, which odd
        // sizes have, the ratio would be 0/0, hence the 1.0.
        const double k = rd > 0 ? idealRadius(lens, rd) / rd : 1.0;
        const Vec r{x * k / focal, y * k / focal, 1.0};
        const Vec d{m[0] * r[0] + m[1] * r[1] + m[2] * r[2], m[3] * r[0] + m[4] * r[1] + m[5] * r[2],
                    m[6] * r[0] + m[7] * r[1] + m[8] * r[2]};
        lon = std::atan2(d[0], d[2]) / toRadians;
        lat = std::atan2(d[1], std::hypot(d[0], d[2])) / toRadians;
    }

    // Whether the direction falls inside the shot, `margin` pixels from its edges.
    bool sees(double lon, double lat, double margin) const
    {
        const double a = lon * toRadians, b = lat * toRadians;
        const Vec d{std::cos(b) * std::sin(a), std::sin(b), std::cos(b) * std::cos(a)};
        // Camera axes: the transposed rotation.
        const Vec c{m[0] * d[0] + m[3] * d[1] + m[6] * d[2], m[1] * d[0] + m[4] * d[1] + m[7] * d[2],
                    m[2] * d[0] + m[5] * d[1] + m[8] * d[2]};
        // Depth along the camera's axis. Behind the camera the division below would mirror a point
        // back into the frame, and near 90 degrees it would blow up; 0.05 cuts off at about 87
        // degrees from the axis.
        if (c[2] <= 0.05) return false;
        const double x = c[0] / c[2] * focal, y = c[1] / c[2] * focal;
        const double ru = std::hypot(x, y) / half;
        // The opposite way from direction(): ideal radius to the radius on the sensor. The margin
        // is then tested on distorted pixels, the ones the files hold.
        const double s = ru > 0 ? distortedRadius(lens, ru) / ru : 1.0;
        const double u = x * s + w / 2.0, v = y * s + h / 2.0;
        return u >= margin && v >= margin && u <= w - margin && v <= h - margin;
    }

    // Factor by which the vignetting scales light at a pixel: 1 in the centre and 1 + k1 + k2 + k3
    // at the extreme corner, where r2 reaches 1. It multiplies linear light, so it belongs before
    // the sRGB curve in sensorPixel.
    float gain(int u, int v) const
    {
        const double x = u + 0.5 - w / 2.0, y = v + 0.5 - h / 2.0;
        const double r2 = (x * x + y * y) / (halfDiagonal * halfDiagonal);
        return float(1 + lens.k1 * r2 + lens.k2 * r2 * r2 + lens.k3 * r2 * r2 * r2);
    }
};

// Scrambles the bits so that neighbouring inputs give unrelated outputs. The callers use only the
// lowest bit, which without the shifts and multiplications would simply alternate or repeat from
// square to square. Unsigned arithmetic wraps, so the result is the same on each run.
std::uint32_t mix(std::uint32_t a)
{
    a ^= a >> 16;
    a *= 0x7feb352dU;
    a ^= a >> 15;
    a *= 0x846ca68bU;
    a ^= a >> 16;
    return a;
}

// The person, in figure coordinates: s across (-0.5..0.5), t down from the top of the head
// (0..1). A head, a chequered coat of a bright colour, blue trousers and a gap between the
// legs; the coat's squares give the seam's cost fine detail to see, as clothes do. False outside.
bool figureAt(double s, double t, unsigned seed, Vec& rgb)
{
    if (t < 0 || t > 1 || std::abs(s) > 0.5) return false;
    if (t < 0.16) {
        // An ellipse centred at t = 0.08 with half axes 0.22 across and 0.08 down, so the head
        // fills t from 0 to 0.16 and its corners stay background.
        if (std::hypot(s / 0.22, (t - 0.08) / 0.08) > 1) return false;
        rgb = {0.42, 0.26, 0.18};
        return true;
    }
    if (t < 0.58) {
        // The shoulders widen from 0.30 at t = 0.16 to the full 0.50 at t = 0.26 and stay there;
        // at t = 0.21 the half width is 0.40.
        const double halfWidth = 0.30 + 0.2 * std::min(1.0, (t - 0.16) / 0.1);
        if (std::abs(s) > halfWidth) return false;
        // One number per square of the coat. s + 1 keeps the column positive, from 4 to 12, and
        // the stride of 31 is wider than that, so two rows can't share a number: s = 0, t = 0.32
        // gives 8 + 31 * 6 = 194. The squares hang on the figure and not on the pixels, so each
        // shot that shows it sees the same pattern.
        const int cell = int(std::floor((s + 1) / 0.125)) + 31 * int(std::floor(t / 0.05));
        const std::uint32_t h = mix(seed * 2654435761U + std::uint32_t(cell));
        // Clothes stand out from a scene: a bright colour of the seed's, in light and dark squares.
        static const double palette[5][3] = {
            {0.75, 0.06, 0.04}, {0.85, 0.62, 0.05}, {0.82, 0.82, 0.78}, {0.05, 0.45, 0.75}, {0.85, 0.25, 0.55}};
        // The seed alone picks the colour, and the hashed square only its shade. A figure pasted
        // into several shots with one seed therefore wears the same coat in each of them.
        const double* base = palette[seed % 5];
        const double shade = (h & 1) ? 1.0 : 0.55;
        rgb = {base[0] * shade, base[1] * shade, base[2] * shade};
        return true;
    }
    // What is left is t from 0.58 to 1: two legs from 0.03 to 0.30 either side, with the scene
    // showing through the gap between them.
    if (std::abs(s) > 0.30 || std::abs(s) < 0.03) return false;
    rgb = {0.10, 0.14, 0.40};
    return true;
}

// A car side on, in figure coordinates as figureAt's: two dark wheels, a body of a bright
// colour in light and dark squares, a cabin with two grey windows.
bool carAt(double s, double t, unsigned seed, Vec& rgb)
{
    if (t < 0 || t > 1 || std::abs(s) > 0.5) return false;
    // The wheels come before the body because the two overlap from t = 0.64 to 0.8, and there the
    // wheel has to win. Each is an ellipse round t = 0.82 that ends at t = 1, the lower edge of
    // the car's box.
    for (const double axle : {-0.3, 0.3})
        if (t > 0.64 && std::hypot((s - axle) / 0.09, (t - 0.82) / 0.18) <= 1) {
            rgb = {0.04, 0.04, 0.05};
            return true;
        }
    if (t >= 0.4 && t <= 0.8) {
        // Numbered as the coat's squares are, with columns half as wide: they run from 8 to 24,
        // still under the stride of 31.
        const int cell = int(std::floor((s + 1) / 0.0625)) + 31 * int(std::floor(t / 0.1));
        const std::uint32_t h = mix(seed * 2654435761U + std::uint32_t(cell));
        static const double palette[4][3] = {
            {0.70, 0.05, 0.05}, {0.05, 0.30, 0.70}, {0.85, 0.80, 0.10}, {0.10, 0.55, 0.20}};
        const double* base = palette[seed % 4];
        const double shade = (h & 1) ? 1.0 : 0.6;
        rgb = {base[0] * shade, base[1] * shade, base[2] * shade};
        return true;
    }
    if (t < 0.1 || t > 0.4) return false;
    // The cabin narrows upwards: half width 0.30 where it meets the body at t = 0.4, and 0.195 at
    // the roof at t = 0.1. The glass below keeps 0.03 from that slanting edge and leaves a post
    // 0.04 wide in the middle.
    const double half = 0.3 - (0.4 - t) * 0.35;
    if (std::abs(s) > half) return false;
    const bool glass = std::abs(s) < half - 0.03 && std::abs(s) > 0.02 && t > 0.14 && t < 0.37;
    rgb = glass ? Vec{0.55, 0.62, 0.70} : Vec{0.12, 0.12, 0.14};
    return true;
}

// Both shapes share one set of figure coordinates, a box from -0.5 to 0.5 across and 0 to 1 down,
// so the pasting loop needs only the copy's centre and size, whichever kind it is. `rgb` is
// meaningful only when this returns true.
bool moverAt(Mover::Kind kind, double s, double t, unsigned seed, Vec& rgb)
{
    return kind == Mover::car ? carAt(s, t, seed, rgb) : figureAt(s, t, seed, rgb);
}

// Carries the metadata of `from` over to `to`, since an image saved through QImage is a new file
// without the camera's tags. `to` must already exist as an image: its metadata is rewritten in
// place. Failures thrown by Exiv2 come back as text in `error`.
bool copyExif(const std::string& from, const std::string& to, double darker, std::string& error)
{
    try {
        auto source = Exiv2::ImageFactory::open(from);
        source->readMetadata();
        Exiv2::ExifData exif = source->exifData();
        // The base exposure is 1/250 s, and a darker shot is noted as a shorter one: with `darker`
        // 0.5 the tag becomes 1/500. At 1.0 the tag of the source is left as it is.
        if (darker != 1.0) exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, uint32_t(std::lround(250 / darker)));
        auto target = Exiv2::ImageFactory::open(to);
        target->setExifData(exif);
        target->writeMetadata();
    } catch (const std::exception& e) {
        error = "cannot write the EXIF of " + to + ": " + e.what();
        return false;
    }
    return true;
}

// Brightness from 0 to 1, weighted on the sRGB levels themselves without linearising. judgePlaces
// sets its threshold on this scale, where 0.12 is about 31 levels of grey.
double luminance(QRgb p)
{
    return (0.3 * qRed(p) + 0.59 * qGreen(p) + 0.11 * qBlue(p)) / 255.0;
}

// Shrinks a mask, or widens it with `grow`, by one pixel in all eight directions per round. Two
// rounds of shrinking turn a 9 x 9 square into 5 x 5 and wipe out a 4 x 4 one.
std::vector<char> erode(const std::vector<char>& in, int w, int h, int times, bool grow)
{
    std::vector<char> a = in, b(in.size());
    for (int n = 0; n < times; ++n) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool all = true, any = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Clamping repeats the border pixels outside the image, so a region that
                        // touches the border isn't eaten from that side.
                        const int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
                        const bool v = a[std::size_t(yy) * w + xx] != 0;
                        all = all && v;
                        any = any || v;
                    }
                b[std::size_t(y) * w + x] = char(grow ? any : all);
            }
        // Each round must read the finished mask of the round before, never one half rewritten;
        // that is why there are two buffers. After the swap `a` holds the newest result.
        std::swap(a, b);
    }
    return a;
}

// The script of the true geometry: the lens's polynomial, its vignetting and the darker shot's
// exposure, as Hugin's tools write them; an equirectangular canvas at the shots' resolution.
// A pixel as the sensor writes it: linear light at `light`, sRGB levels, and the sensor's noise
// where something was pasted (the shot's own pixels have theirs already).
QRgb sensorPixel(const Vec& rgb, double light, bool noisy, double noise,
                 std::normal_distribution<double>& gauss, std::mt19937& random)
{
    int level[3];
    for (int k = 0; k < 3; ++k) {
        // Light is scaled while still linear and only then put through the sRGB curve. Halving the
        // finished levels instead would darken the shot by much more than the one stop its
        // exposure states.
        const double value = linearToSrgb(rgb[std::size_t(k)] * light) * 255;
        // Noise grows with the square root of the level, as photon noise does: `noise` is its
        // sigma at level 128, and at level 20 it is half that. A Gaussian value is drawn even when
        // sigma is 0, so each pixel uses up three draws whether or not something was pasted on it.
        const double sigma = noisy ? noise * std::sqrt((value + 16) / 144) : 0.0;
        level[k] = std::clamp(int(std::lround(value + sigma * gauss(random))), 0, 255);
    }
    return qRgb(level[0], level[1], level[2]);
}

// Writes a pasted shot as `path`, with the EXIF of the clean shot `from` (its exposure time at
// `light`), through a temporary name in `folder`.
bool savePasted(const QImage& shot, const std::string& from, const std::string& folder,
                const std::string& path, int quality, double light, std::string& error)
{
    const std::string written = folder + "/.pasted.jpg";
    // The steps run in this order so that `path` only ever gets a finished file: save, add the
    // EXIF, rename. The temporary file sits in the target folder because a rename can't be relied
    // on across file systems.
    if (!shot.save(QString::fromStdString(written), "JPEG", quality) ||
        !copyExif(from, written, light, error) || std::rename(written.c_str(), path.c_str()) != 0) {
        // copyExif leaves its own message, while a failed save or rename leaves none. `error` has
        // to come in empty, or an older text would be taken for this failure.
        if (error.empty()) error = "cannot write " + path;
        return false;
    }
    return true;
}

// The script's canvas, degrees across and down: the shots' yaws and, for more than one row, their
// pitches, with a field's width and 4 degrees round them.
void canvasOf(const Take& take, double vfov, double& span, double& tall)
{
    // Needs at least one shot, which both shooting functions check before they get here.
    double yawLo = take.shots[0].yaw, yawHi = yawLo, pitchLo = take.shots[0].pitch, pitchHi = pitchLo;
    for (const Shot& s : take.shots) {
        yawLo = std::min(yawLo, s.yaw), yawHi = std::max(yawHi, s.yaw);
        pitchLo = std::min(pitchLo, s.pitch), pitchHi = std::max(pitchHi, s.pitch);
    }
    // The yaws are those of the shots' centres, so half a field is added at each end: yaws of -15
    // and 15 with a field of 50 degrees give 30 + 50 + 4 = 84. The canvas is centred on yaw 0, and
    // countCopies reads positions on that footing.
    span = yawHi - yawLo + take.hfov + 4;
    tall = vfov + 4 + (take.shots.size() > 2 ? pitchHi - pitchLo : 0.0);
}

// With `alone` a shot's index, the script holds that shot only, on the same canvas.
bool writeScript(const LensProfile& l, double darker, const Take& take, double vfov, const std::string& path,
                 int alone = -1)
{
    // Pixels per degree at the centre of a shot, so the panorama is neither enlarged nor reduced
    // there. A focal length of 1000 pixels gives 17.45 per degree, and a span of 84 degrees about
    // 1466 pixels.
    const double perDegree = take.focalPixels * toRadians;
    double span = 0, tall = 0;
    canvasOf(take, vfov, span, tall);
    std::ofstream script(path);
    script << std::setprecision(10) << "# hugin project file\n"
           << "p f2 w" << std::lround(span * perDegree) << " h" << std::lround(tall * perDegree) << " v"
           << span << " E0 R0 n\"TIFF_m c:LZW\"\n"
           << "m g1 i0\n";
    for (std::size_t i = 0; i < take.shots.size(); ++i) {
        // The canvas above was measured from all the shots before any is left out, so a render of
        // one shot lines up pixel for pixel with the renders of the whole set.
        if (alone >= 0 && i != std::size_t(alone)) continue;
        const Shot& s = take.shots[i];
        script << "i w" << take.width << " h" << take.height << " f0 v" << take.hfov << " y" << s.yaw << " p"
               << s.pitch << " r" << s.roll << " a" << l.a << " b" << l.b << " c" << l.c << " d0 e0 Eev"
               << (i == 1 ? std::log2(1.0 / darker) : 0.0) << " Er1 Eb1 Ra0 Rb0 Rc0 Rd0 Re0 Va1 Vb" << l.k1
               << " Vc" << l.k2 << " Vd" << l.k3 << " Vx0 Vy0 Vm5 n\"" << s.file << "\"\n";
    }
    // Closing first flushes what is buffered, so a full disk shows in the state returned and not
    // after it.
    script.close();
    return bool(script);
}

} // namespace

// Draws up `count` plans without shooting anything. Each pair takes two numbers from the
// generator, the plan's seed and then the place's, so pair i depends on `seed` and i but not on
// `count`: a longer table starts with the same pairs. Swapping or adding draws changes the whole
// table.
std::vector<PersonPair> personPairs(int count, int width, unsigned seed, const std::string& wallpapers)
{
    const std::vector<RigPlan> rigs = handheldRigs(wallpapers);
    // Scenes of the rigs that turn about the lens's centre, each with its own camera and lens.
    std::vector<RigPlan> scenes;
    for (const RigPlan& r : rigs)
        if (r.seamScene && r.rows == 1 && r.stepMax == 0 && r.walkerStep == 0) scenes.push_back(r);
    std::mt19937 random(seed);
    std::vector<PersonPair> pairs;
    for (int i = 0; i < count; ++i) {
        PersonPair p;
        // The scenes are dealt out in turn and the list wraps round, so at least one rig has to
        // pass the filter above.
        p.plan = scenes[std::size_t(i) % scenes.size()];
        p.plan.name += "-person-" + std::to_string(i);
        p.plan.columns = 2;
        // Every fourth pair overlaps by a third only: the person then fills much of the overlap,
        // and the seam has little room around them.
        p.plan.overlap = i % 4 == 3 ? 0.33 : 0.45;
        p.plan.rollRange = 2;
        p.plan.pitchRange = 1;
        // Must come before the width is overwritten, as it needs the rig's own proportions: a 4000
        // x 3000 camera at a width of 800 gets a height of 600.
        p.plan.height = int(std::lround(width * double(p.plan.height) / p.plan.width));
        p.plan.width = width;
        p.plan.seed = random();
        // Without vignetting: what the table measures is where the seam runs, and a vignetting
        // corrected a little differently than it darkened would make the two shots' backgrounds
        // differ beside the person, whichever way the seam went.
        p.plan.lens.k1 = p.plan.lens.k2 = p.plan.lens.k3 = 0;
        // The three turns have periods of 4, 2 and 3, so the pattern repeats after 12 pairs. Pair
        // 11, for instance, has the narrow overlap, its person in shot 1 and that shot at half the
        // light; pair 0 has none of these.
        p.shownIn = i % 2;
        p.darker = i % 3 == 2 ? 0.5 : 1.0;
        p.placeSeed = random();
        pairs.push_back(p);
    }
    return pairs;
}

// Shoots the plan once, finds a place for the figure, and writes one version of the pair per
// folder named: nobody, the person in one shot, the person in both. All versions start from the
// same clean files, so apart from the figure and its noise they show one scene. An empty folder
// name skips that version. Problems are reported in `error` of the result, along with whatever was
// filled in by then.
PairShots shootPersonPair(const PersonPair& pair, const PairFolders& folders)
{
    PairShots result;
    // The clean shots go into a hidden folder inside the first output folder that has a name,
    // tried in the order nobody, person, both. create_directories makes that output folder as
    // well, but not the other ones, and copy_file further down creates no folders: those must
    // exist already.
    const std::string clean = (folders.nobody.empty() ? folders.person.empty() ? folders.both : folders.person
                                                      : folders.nobody) + "/.clean";
    std::filesystem::create_directories(clean);
    result.take = shoot(pair.plan, clean);
    const Take& take = result.take;
    if (!take.error.empty() || take.shots.size() != 2) {
        result.error = take.error.empty() ? "the rig is not a pair" : take.error;
        return result;
    }
    const ShotView views[2] = {ShotView(take, take.shots[0], pair.plan.lens),
                               ShotView(take, take.shots[1], pair.plan.lens)};
    const double vfov = 2 * std::atan(take.height / 2.0 / take.focalPixels) / toRadians;
    // The figure's size is an angle and not a count of pixels, so it fits any resolution: with a
    // field of 50 degrees it is 4.5 degrees wide.
    result.figureWidth = take.hfov * 0.09;
    result.figureHeight = vfov * 0.42;

    // A place inside both shots, the whole figure a tenth of the width from their edges.
    std::mt19937 random(pair.placeSeed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double margin = take.width * 0.1;
    // The overlap runs from the left edge of shot 1 to the right edge of shot 0, which supposes
    // shot 1 is aimed further right. Yaws of -14 and 14 with a field of 50 degrees give -11 to 11.
    // Roll, pitch and distortion are left to the test below.
    const double lo = take.shots[1].yaw - take.hfov / 2, hi = take.shots[0].yaw + take.hfov / 2;
    bool placed = false;
    // Trial and error: a random centre is accepted only if 51 points, 17 rows of the left edge,
    // middle and right edge of the figure, lie within both shots. A failed try costs two draws,
    // and the same placeSeed finds the same place again.
    for (int attempt = 0; attempt < 2000 && !placed; ++attempt) {
        const double lon = lo + (hi - lo) * unit(random), lat = (unit(random) - 0.5) * vfov;
        placed = true;
        for (int k = 0; k <= 16 && placed; ++k)
            for (const double s : {-0.5, 0.0, 0.5}) {
                const double pl = lon + s * result.figureWidth, pt = lat + (k / 16.0 - 0.5) * result.figureHeight;
                placed = placed && views[0].sees(pl, pt, margin) && views[1].sees(pl, pt, margin);
            }
        result.lon = lon;
        result.lat = lat;
    }
    if (!placed) {
        result.error = "the shots have no room for the person";
        return result;
    }

    for (int i = 0; i < 2; ++i) {
        int* b = result.box[i];
        // The box starts inside out, so the first pixel of the figure sets all four edges. Right
        // and bottom are one past the last pixel: columns 10 to 19 give 10 and 20. It is worked
        // out for both shots, also for one that won't show the person.
        b[0] = take.width, b[1] = take.height, b[2] = 0, b[3] = 0;
        Vec figure;
        for (int v = 0; v < take.height; ++v)
            for (int u = 0; u < take.width; ++u) {
                double lon = 0, lat = 0;
                views[i].direction(u, v, lon, lat);
                if (!figureAt((lon - result.lon) / result.figureWidth,
                              (lat - result.lat) / result.figureHeight + 0.5, pair.placeSeed, figure))
                    continue;
                b[0] = std::min(b[0], u), b[1] = std::min(b[1], v);
                b[2] = std::max(b[2], u + 1), b[3] = std::max(b[3], v + 1);
            }
    }

    std::normal_distribution<double> gauss(0.0, 1.0);
    std::array<double, 256> linear;
    // The shots have only 256 levels, so the sRGB curve is worked out once per level and looked up
    // for each pixel after that.
    for (int c = 0; c < 256; ++c) linear[std::size_t(c)] = srgbToLinear(c / 255.0);
    enum Who { Nobody, Chosen, Both };
    const std::pair<const std::string*, Who> ways[] = {
        {&folders.nobody, Nobody}, {&folders.person, Chosen}, {&folders.both, Both}};
    for (const auto& [folderName, who] : ways) {
        if (folderName->empty()) continue;
        const std::string& folder = *folderName;
        for (int i = 0; i < 2; ++i) {
            const bool person = who == Both || (who == Chosen && pair.shownIn == i);
            const double light = i == 1 ? pair.darker : 1.0;
            const std::string from = clean + "/" + take.shots[std::size_t(i)].file;
            const std::string path = folder + "/" + take.shots[std::size_t(i)].file;
            std::error_code failed;
            // The clean file is copied first in every case. A shot with nothing pasted and full
            // light is then done and keeps its bytes, with no second JPEG compression; the rest
            // are replaced by savePasted.
            std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing, failed);
            if (failed) {
                result.error = "cannot write " + path;
                return result;
            }
            if (!person && light == 1.0) continue;
            QImage shot(QString::fromStdString(from));
            if (shot.isNull()) {
                result.error = "cannot read " + from;
                return result;
            }
            // The rows are read and written as QRgb below, which holds only for a format of 32
            // bits per pixel; a grey or indexed JPEG would be misread without this.
            shot = shot.convertToFormat(QImage::Format_RGB32);
            for (int v = 0; v < shot.height(); ++v) {
                QRgb* row = reinterpret_cast<QRgb*>(shot.scanLine(v));
                for (int u = 0; u < shot.width(); ++u) {
                    Vec rgb{linear[std::size_t(qRed(row[u]))], linear[std::size_t(qGreen(row[u]))],
                            linear[std::size_t(qBlue(row[u]))]};
                    bool noisy = false;
                    if (person) {
                        double lon = 0, lat = 0;
                        views[i].direction(u, v, lon, lat);
                        const double s = (lon - result.lon) / result.figureWidth;
                        const double t = (lat - result.lat) / result.figureHeight + 0.5;
                        Vec figure;
                        if (figureAt(s, t, pair.placeSeed, figure)) {
                            const double g = views[i].gain(u, v);
                            // The figure replaces the scene's light instead of blending with it,
                            // and is dimmed by the lens as the scene round it is. The exposure
                            // comes later, in sensorPixel, where it acts on figure and background
                            // alike.
                            rgb = {figure[0] * g, figure[1] * g, figure[2] * g};
                            noisy = true;
                        }
                    }
                    row[u] = sensorPixel(rgb, light, noisy, pair.plan.noise, gauss, random);
                }
            }
            if (!savePasted(shot, from, folder, path, pair.plan.jpegQuality, light, result.error))
                return result;
        }
        std::filesystem::copy_file(clean + "/rig.txt", folder + "/rig.txt",
                                   std::filesystem::copy_options::overwrite_existing);
        // The script names its images without a folder, so the same text works in each folder and
        // picks up the shots lying beside it.
        if (!writeScript(pair.plan.lens, pair.darker, take, vfov, folder + "/pair.pto")) {
            result.error = "cannot write " + folder + "/pair.pto";
            return result;
        }
    }
    std::error_code ignored;
    // Comes last because each version above reads the clean shots and rig.txt from here. A failure
    // to delete is ignored: the results are already written.
    std::filesystem::remove_all(clean, ignored);
    return result;
}

namespace {

// Tallies for one place: pixels judged, those that agree with the render holding the pasted thing,
// and those that agree with the scene behind it. The last two are counted apart from each other,
// so a pixel may be in neither, as a half-and-half ghost is, or in both by way of a single shot's
// render.
struct PlaceCount
{
    int place = 0, shown = 0, absent = 0;
};

// judgePerson's measure, over the places `label` gives (a place index per pixel, -1 none; every
// pixel is place 0 without one); a pixel is absent where it agrees with `nobody` or, with
// `aloneImages` (countCopies's renders of each shot alone), with any of them where they cover it.
std::vector<PlaceCount> judgePlaces(const QImage& outputImage, const QImage& bothImage,
                                    const QImage& nobodyImage, const std::vector<int>* label, int places,
                                    const std::vector<QImage>& aloneImages = {})
{
    std::vector<PlaceCount> counts(static_cast<std::size_t>(places));
    if (outputImage.size() != bothImage.size() || outputImage.size() != nobodyImage.size() || outputImage.isNull())
        return {};
    const QImage out = outputImage.convertToFormat(QImage::Format_ARGB32);
    const QImage both = bothImage.convertToFormat(QImage::Format_ARGB32);
    const QImage nobody = nobodyImage.convertToFormat(QImage::Format_ARGB32);
    std::vector<QImage> alone;
    for (const QImage& a : aloneImages) {
        if (a.size() != outputImage.size()) return {};
        alone.push_back(a.convertToFormat(QImage::Format_ARGB32));
    }
    const int w = out.width(), h = out.height();
    // Indexing the whole image with one number works because rows of 32-bit pixels have no
    // padding; the conversion to ARGB32 above is what ensures it.
    auto at = [w](const QImage& image, int i) { return reinterpret_cast<const QRgb*>(image.constBits())[i]; };
    std::vector<char> differs(std::size_t(w) * h, 0), covered(std::size_t(w) * h, 0);
    for (int i = 0; i < w * h; ++i) {
        // The place is found from the images themselves: wherever the render with the pasted thing
        // and the one without differ clearly in brightness. Parts of a figure about as bright as
        // the scene behind them are not judged.
        differs[std::size_t(i)] = char(std::abs(luminance(at(both, i)) - luminance(at(nobody, i))) > 0.12);
        covered[std::size_t(i)] = char(qAlpha(at(nobody, i)) == 255 && qAlpha(at(out, i)) == 255 &&
                                       qAlpha(at(both, i)) == 255);
    }
    // Two pixels are shaved off the place, as resampling mixes figure and scene along the outline.
    // For the ring the difference is widened instead: it lies from 7 to 24 pixels outside, near
    // enough to share the place's exposure and far enough to hold none of the figure.
    const std::vector<char> place = erode(differs, w, h, 2, false);
    const std::vector<char> near = erode(differs, w, h, 6, true), around = erode(differs, w, h, 24, true);
    std::vector<char> ring(near.size());
    for (std::size_t i = 0; i < ring.size(); ++i) ring[i] = char(around[i] && !near[i] && covered[i]);

    // Gain and offset per channel that take an image to `nobody`'s levels in a ring around the
    // place: the shots' exposures may not match exactly, and the ring comes from the shot the
    // place comes from as a rule, wherever the seam runs.
    auto fit = [&](const QImage& image, std::array<double, 3>& gain, std::array<double, 3>& offset) {
        // A least-squares line per channel, y = gain * x + offset. Levels 100 and 200 that should
        // be 110 and 160 give a gain of 0.5 and an offset of 60. A flat ring, with no spread in x,
        // keeps a gain of 1 and shifts by the means; 100 pixels or fewer change nothing. The clamp
        // keeps an odd ring from inventing a wild contrast.
        for (int c = 0; c < 3; ++c) {
            double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (int i = 0; i < w * h; ++i) {
                if (!ring[std::size_t(i)] || qAlpha(at(image, i)) != 255) continue;
                const QRgb a = at(image, i), b = at(nobody, i);
                const double x = c == 0 ? qRed(a) : c == 1 ? qGreen(a) : qBlue(a);
                const double y = c == 0 ? qRed(b) : c == 1 ? qGreen(b) : qBlue(b);
                n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
            }
            const double d = n * sxx - sx * sx;
            gain[std::size_t(c)] = n > 100 && d > 0 ? std::clamp((n * sxy - sx * sy) / d, 0.5, 2.0) : 1.0;
            // Taken after the clamp, from the gain really used, so the means of the ring still
            // match even when the gain was cut off.
            offset[std::size_t(c)] = n > 100 ? (sy - gain[std::size_t(c)] * sx) / n : 0.0;
        }
    };
    std::array<double, 3> gOut, oOut, gBoth, oBoth;
    fit(out, gOut, oOut);
    fit(both, gBoth, oBoth);
    std::vector<std::array<double, 3>> gAlone(alone.size()), oAlone(alone.size());
    for (std::size_t k = 0; k < alone.size(); ++k) fit(alone[k], gAlone[k], oAlone[k]);
    auto levels = [](QRgb p, const std::array<double, 3>& g, const std::array<double, 3>& o) {
        return Vec{g[0] * qRed(p) + o[0], g[1] * qGreen(p) + o[1], g[2] * qBlue(p) + o[2]};
    };
    auto distance = [](const Vec& a, const Vec& b) {
        return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    };
    for (int i = 0; i < w * h; ++i) {
        if (!place[std::size_t(i)] || !covered[std::size_t(i)]) continue;
        const int k = label ? (*label)[std::size_t(i)] : 0;
        // Pixels outside every copy (-1) and those claimed by several (-2, from countCopies) drop
        // out here.
        if (k < 0 || k >= places) continue;
        // A level stretched past white says nothing about where the pixel came from.
        const auto clipped = [](QRgb p) { return qRed(p) >= 250 || qGreen(p) >= 250 || qBlue(p) >= 250; };
        if (clipped(at(out, i)) || clipped(at(both, i)) || clipped(at(nobody, i))) continue;
        PlaceCount& count = counts[std::size_t(k)];
        ++count.place;
        const Vec o = levels(at(out, i), gOut, oOut), b = levels(at(both, i), gBoth, oBoth),
                  n = levels(at(nobody, i), {1, 1, 1}, {0, 0, 0});
        // Within 0.4 of the way from one to the other (a half-and-half ghost agrees with neither),
        // and never closer than the levels a JPEG and a resampling move a pixel.
        const double near = std::max(0.4 * distance(b, n), 10.0);
        count.shown += distance(o, b) <= near;
        // Left out where it shows the scene behind, from whichever shot: the render with nobody
        // may take the place from another shot than the output does, and two shots' pixels of
        // fine detail differ by more than that tolerance.
        bool behind = distance(o, n) <= near;
        // The alone renders are brought to `nobody`'s levels by their own fits, since each may
        // have another exposure. One that doesn't cover the pixel, alpha under 255, has no say.
        for (std::size_t k = 0; k < alone.size() && !behind; ++k)
            behind = qAlpha(at(alone[k], i)) == 255 &&
                     distance(o, levels(at(alone[k], i), gAlone[k], oAlone[k])) <= near;
        count.absent += behind;
    }
    return counts;
}

} // namespace

// Treats the whole image as one place and turns its tallies into fractions: 380 of 400 pixels that
// agree give 0.95. Under 50 judged pixels the verdict isn't marked comparable, and images of
// different sizes leave it at its defaults.
PersonVerdict judgePerson(const QImage& outputImage, const QImage& bothImage, const QImage& nobodyImage)
{
    PersonVerdict verdict;
    const std::vector<PlaceCount> counts = judgePlaces(outputImage, bothImage, nobodyImage, nullptr, 1);
    if (counts.empty()) return verdict;
    verdict.place = counts[0].place;
    verdict.comparable = verdict.place >= 50;
    if (verdict.place > 0) {
        verdict.shown = double(counts[0].shown) / verdict.place;
        verdict.absent = double(counts[0].absent) / verdict.place;
    }
    return verdict;
}

// Lays out a fixed table of cases, each repeated `times` times, as plans with movers but without
// positions; shootMovedPair finds those. One generator and one running index serve the whole
// table, so adding or resizing a row changes the seeds, scenes and exposures of all pairs after
// it. New rows at the end leave the earlier pairs alone.
std::vector<MovedPair> movedPairs(int width, unsigned seed, const std::string& wallpapers)
{
    const std::vector<RigPlan> rigs = handheldRigs(wallpapers);
    std::vector<RigPlan> scenes;
    for (const RigPlan& r : rigs)
        if (r.seamScene && r.rows == 1 && r.stepMax == 0 && r.walkerStep == 0) scenes.push_back(r);
    using K = Mover::Kind;
    using P = Mover::Path;
    // One kind of case. `overlap` is the share of a shot its neighbour repeats, and `rows` and
    // `columns` lay out the rig; most entries leave these at one row of two shots.
    struct Row
    {
        const char* name;
        int times;
        double overlap;
        std::vector<Mover> movers;
        int rows = 1;
        int columns = 2;
    };
    const Row rows[] = {
        {"person-walked", 10, 0.45, {{K::person, P::walked, 1.0, 0}}},
        {"car-walked", 4, 0.6, {{K::car, P::walked, 1.0, 0}}},
        {"person-from-edge", 6, 0.45, {{K::person, P::fromEdge, 1.0, 0}}},
        {"car-from-edge", 2, 0.6, {{K::car, P::fromEdge, 1.0, 1}}},
        {"person-across", 4, 0.5, {{K::person, P::across, 1.0, 0}}},
        {"person-one-shot", 4, 0.45, {{K::person, P::oneShot, 1.0, 0}}},
        {"crowd-two", 4, 0.55, {{K::person, P::walked, 0.75, 0}, {K::person, P::walked, 0.75, 0}}},
        {"crowd-three",
         3,
         0.55,
         {{K::person, P::walked, 0.6, 0}, {K::person, P::walked, 0.6, 0}, {K::person, P::oneShot, 0.6, 1}}},
        {"crowd-edge", 2, 0.55, {{K::person, P::fromEdge, 0.7, 1}, {K::person, P::walked, 0.7, 0}}},
        {"person-small", 3, 0.45, {{K::person, P::walked, 0.55, 0}}},
        {"person-large", 3, 0.55, {{K::person, P::walked, 1.5, 0}}},
        {"person-multi-row", 4, 0.55, {{K::person, P::threeShots, 0.45, 0}}, 2},
        {"person-row-three", 8, 0.5, {{K::person, P::alongRow, 1.0, 0}}, 1, 3},
        {"car-row-three", 3, 0.55, {{K::car, P::alongRow, 1.0, 0}}, 1, 3},
    };
    std::mt19937 random(seed);
    std::vector<MovedPair> pairs;
    for (const Row& row : rows)
        for (int n = 0; n < row.times; ++n) {
            // Counts across the table and not within the row, so scene and exposure keep turning:
            // car-walked-1 has i = 11 and gets the darker second shot, since 11 % 3 is 2.
            const int i = int(pairs.size());
            MovedPair p;
            p.name = std::string(row.name) + "-" + std::to_string(n);
            p.plan = scenes[std::size_t(i) % scenes.size()];
            p.plan.name += "-moved-" + std::to_string(i);
            p.plan.columns = row.columns;
            p.plan.rows = row.rows;
            p.plan.overlap = row.overlap;
            p.plan.rollRange = 2;
            p.plan.pitchRange = 1;
            // Two rows leave a band a third of a shot high that all four see: its figures are
            // small, and the shots are twice as large so a figure's place can still be judged.
            const int shotWidth = row.rows > 1 ? 2 * width : width;
            p.plan.height = int(std::lround(shotWidth * double(p.plan.height) / p.plan.width));
            p.plan.width = shotWidth;
            p.plan.seed = random();
            // Without vignetting, as personPairs: the table measures where the seam runs.
            p.plan.lens.k1 = p.plan.lens.k2 = p.plan.lens.k3 = 0;
            p.darker = i % 3 == 2 ? 0.5 : 1.0;
            p.placeSeed = random();
            p.movers = row.movers;
            // From an edge and in one shot: which shot by turns.
            for (Mover& m : p.movers)
                if (m.path == P::fromEdge || m.path == P::oneShot) m.shownIn = (m.shownIn + n) % 2;
            // Needs the loop above to be done with `p`, as push_back stores a copy. There
            // `shownIn` starts from the table's value and flips with n: the two car-from-edge
            // pairs start at 1 and so get shot 1 and then shot 0.
            pairs.push_back(p);
        }
    return pairs;
}

// Shoots the rig, gives each mover its copies one mover at a time, and writes three versions:
// nobody, each copy in its own shot only, and all copies in all shots. All three folders are
// needed here. The nobody folder also gets a script per shot, from which the alone renders for
// countCopies are made.
MovedShots shootMovedPair(const MovedPair& pair, const MovedFolders& folders)
{
    MovedShots result;
    const std::string clean = folders.nobody + "/.clean";
    std::filesystem::create_directories(clean);
    result.take = shoot(pair.plan, clean);
    const Take& take = result.take;
    if (!take.error.empty() || take.shots.size() < 2) {
        result.error = take.error.empty() ? "the rig is not a pair" : take.error;
        return result;
    }
    std::vector<ShotView> views;
    for (const Shot& shot : take.shots) views.emplace_back(take, shot, pair.plan.lens);
    const int shots = int(views.size());
    const double vfov = 2 * std::atan(take.height / 2.0 / take.focalPixels) / toRadians;
    const double perDegree = take.focalPixels * toRadians;
    double tall = 0;
    canvasOf(take, vfov, result.canvasSpan, tall);
    // Rounded exactly as writeScript rounds its canvas, so the size handed on to countCopies is
    // that of the script.
    result.canvasWidth = int(std::lround(result.canvasSpan * perDegree));
    result.canvasHeight = int(std::lround(tall * perDegree));

    std::mt19937 random(pair.placeSeed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double margin = take.width * 0.04;
    // What every shot sees across: from the rightmost shot's left edge to the leftmost's right;
    // and down, for more than one row.
    double lo = -1e9, hi = 1e9, top = -1e9, bottom = 1e9;
    for (const Shot& shot : take.shots) {
        lo = std::max(lo, shot.yaw - take.hfov / 2), hi = std::min(hi, shot.yaw + take.hfov / 2);
        // Pitch runs up and latitude down, hence the minus: a shot pitched up 10 degrees with a
        // field 40 high sees latitudes -30 to 10.
        top = std::max(top, -shot.pitch - vfov / 2), bottom = std::min(bottom, -shot.pitch + vfov / 2);
    }
    // How much of a copy's outline the shot sees: 0 none, 1 all of it.
    auto seen = [&](int shot, const MoverCopy& c, double edge) {
        // Tests 45 points, 9 rows of 5, spread over the copy's box. With all of them inside, the
        // division gives exactly 1.0, so the comparisons with == below are sound.
        int in = 0, all = 0;
        for (int k = 0; k <= 8; ++k)
            for (int j = 0; j <= 4; ++j, ++all)
                in += views[shot].sees(c.lon + (j / 4.0 - 0.5) * c.width, c.lat + (k / 8.0 - 0.5) * c.height,
                                       edge);
        return double(in) / all;
    };
    auto apart = [&](const MoverCopy& a, const MoverCopy& b) {
        // Two boxes are apart if they clear each other in either direction with room to spare. Two
        // copies 4 degrees wide would just touch with centres 4 degrees apart; more than 4.8 is
        // asked for.
        return std::abs(a.lon - b.lon) > (a.width + b.width) * 0.6 ||
               std::abs(a.lat - b.lat) > (a.height + b.height) * 0.55;
    };
    for (int m = 0; m < int(pair.movers.size()); ++m) {
        const Mover& mover = pair.movers[std::size_t(m)];
        // A person is 9% of the field wide and 42% high before scaling. A car is 1.9 times as wide
        // and 0.36 times as high: in a field of 50 by 38 degrees that is 8.55 by about 5.75,
        // against 4.5 by about 16.
        const double w = take.hfov * 0.09 * mover.scale * (mover.kind == Mover::car ? 1.9 : 1.0);
        const double h = vfov * 0.42 * mover.scale * (mover.kind == Mover::car ? 0.36 : 1.0);
        bool placed = false;
        std::array<int, 3> pairOf{};
        // Each try draws all the copies of this mover afresh and keeps them only if every rule
        // below holds for every one. Movers placed earlier stay where they are, so a crowded pair
        // can run out of tries on a later mover.
        for (int attempt = 0; attempt < 4000 && !placed; ++attempt) {
            MoverCopy a{m, 0, 0, 0, w, h}, b{m, 1, 0, 0, w, h};
            a.lat = (unit(random) - 0.5) * (vfov - h);
            // The second copy stays within 5% of its height of the first one's latitude, as
            // someone walking on level ground would.
            b.lat = a.lat + (unit(random) - 0.5) * 0.1 * h;
            std::vector<MoverCopy> copies;
            if (mover.path == Mover::walked || mover.path == Mover::oneShot) {
                a.lon = lo + (hi - lo) * unit(random);
                b.lon = lo + (hi - lo) * unit(random);
            } else if (mover.path == Mover::threeShots) {
                // In each of the first three shots at a place of its own that all shots see.
                for (int k = 0; k < 3; ++k) {
                    MoverCopy c{m, k, lo + (hi - lo) * unit(random), 0, w, h};
                    c.lat = top + h / 2 + (bottom - top - h) * unit(random);
                    copies.push_back(c);
                }
            } else if (mover.path == Mover::alongRow) {
                // Shot k's copy inside the overlap of shots pairOf[k] and pairOf[k] + 1 of the row.
                for (int k = 0; k < std::min(shots, 3); ++k) {
                    // The first shot has only the overlap to its right and the last only the one
                    // to its left; the middle shot has both, and a draw chooses. With yaws of -25,
                    // 0 and 25 and a field of 50 degrees, the first overlap runs from -25 to 0 and
                    // the second from 0 to 25.
                    const int neighbours = k == 0 ? 0 : k == 2 ? 1 : int(unit(random) < 0.5);
                    const double left = std::max(take.shots[std::size_t(neighbours)].yaw, take.shots[std::size_t(neighbours + 1)].yaw);
                    const double right = std::min(take.shots[std::size_t(neighbours)].yaw, take.shots[std::size_t(neighbours + 1)].yaw);
                    const double from = left - take.hfov / 2, to = right + take.hfov / 2;
                    MoverCopy c{m, k, from + (to - from) * unit(random), a.lat, w, h};
                    pairOf[std::size_t(k)] = neighbours;
                    copies.push_back(c);
                }
            } else if (mover.path == Mover::across) {
                // One copy in the left 30% of the overlap and the other in the right 30%, so at
                // least 40% of it lies between their centres. The swap lets the mover go either
                // way.
                a.lon = lo + (hi - lo) * 0.3 * unit(random);
                b.lon = hi - (hi - lo) * 0.3 * unit(random);
                if (unit(random) < 0.5) std::swap(a.lon, b.lon);
            } else {
                // The straddling copy's centre near the other shot's edge, the rest inside the overlap.
                MoverCopy& edge = mover.shownIn == 0 ? a : b;
                // `lo` is the left edge of shot 1 and `hi` the right edge of shot 0, so the copy
                // shown in shot 0 is put on shot 1's border and the other way round. Its centre
                // strays from that border by up to a fifth of its width.
                edge.lon = (mover.shownIn == 0 ? lo : hi) + (unit(random) - 0.5) * 0.4 * w;
                MoverCopy& inner = mover.shownIn == 0 ? b : a;
                inner.lon = lo + (hi - lo) * unit(random);
            }
            if (mover.path == Mover::oneShot) {
                copies.push_back(mover.shownIn == 0 ? a : b);
                copies.back().shot = mover.shownIn;
            } else if (mover.path != Mover::threeShots && mover.path != Mover::alongRow) {
                copies = {a, b};
            }
            placed = true;
            for (const MoverCopy& c : copies) {
                const bool straddles = mover.path == Mover::fromEdge && c.shot == mover.shownIn;
                if (straddles) {
                    const double other = seen(1 - c.shot, c, 0);
                    // The straddling copy must be whole in its own shot and between a quarter and
                    // three quarters visible in the other. Its edge there is tested with no
                    // margin, as being cut by the border is the point of the case.
                    placed = placed && seen(c.shot, c, margin) == 1.0 && other > 0.25 && other < 0.75;
                } else if (mover.path == Mover::alongRow) {
                    const int first = pairOf[std::size_t(c.shot)];
                    placed = placed && seen(first, c, margin) == 1.0 && seen(first + 1, c, margin) == 1.0;
                } else {
                    // Every other copy has to be whole in all the shots, also those that won't
                    // show it: the `twice` version pastes it there too, and a seam must be free to
                    // take that place from any shot.
                    for (int k = 0; k < shots; ++k) placed = placed && seen(k, c, margin) == 1.0;
                }
            }
            // Checked against this mover's own copies and those of all movers before it, so that
            // each changed patch of the panorama belongs to one copy and countCopies can tell them
            // apart.
            for (std::size_t i = 0; i < copies.size(); ++i)
                for (std::size_t j = i + 1; j < copies.size(); ++j)
                    placed = placed && apart(copies[i], copies[j]);
            for (const MoverCopy& c : copies)
                for (const MoverCopy& d : result.copies) placed = placed && apart(c, d);
            if (placed) result.copies.insert(result.copies.end(), copies.begin(), copies.end());
        }
        if (!placed) {
            result.error = "the shots have no room for mover " + std::to_string(m) + " of " + pair.name;
            // Marks a plan that simply has no space, so a caller can tell it from a failure to
            // read or write.
            result.noRoom = true;
            return result;
        }
    }

    std::normal_distribution<double> gauss(0.0, 1.0);
    std::array<double, 256> linear;
    for (int c = 0; c < 256; ++c) linear[std::size_t(c)] = srgbToLinear(c / 255.0);
    enum Way
    {
        Nobody,
        Moved,
        Twice
    };
    const std::pair<const std::string*, Way> ways[] = {
        {&folders.nobody, Nobody}, {&folders.moved, Moved}, {&folders.twice, Twice}};
    for (const auto& [folderName, way] : ways) {
        const std::string& folder = *folderName;
        for (int i = 0; i < shots; ++i) {
            std::vector<const MoverCopy*> pasted;
            // With nobody the list stays empty; Moved takes the copies that belong to this shot,
            // Twice takes them all.
            if (way != Nobody)
                for (const MoverCopy& c : result.copies)
                    if (way == Twice || c.shot == i) pasted.push_back(&c);
            const double light = i == 1 ? pair.darker : 1.0;
            const std::string from = clean + "/" + take.shots[std::size_t(i)].file;
            const std::string path = folder + "/" + take.shots[std::size_t(i)].file;
            QImage shot(QString::fromStdString(from));
            if (shot.isNull()) {
                result.error = "cannot read " + from;
                return result;
            }
            shot = shot.convertToFormat(QImage::Format_RGB32);
            if (!pasted.empty() || light != 1.0)
                for (int v = 0; v < shot.height(); ++v) {
                    QRgb* row = reinterpret_cast<QRgb*>(shot.scanLine(v));
                    for (int u = 0; u < shot.width(); ++u) {
                        Vec rgb{linear[std::size_t(qRed(row[u]))], linear[std::size_t(qGreen(row[u]))],
                                linear[std::size_t(qBlue(row[u]))]};
                        bool noisy = false;
                        if (!pasted.empty()) {
                            double lon = 0, lat = 0;
                            views[i].direction(u, v, lon, lat);
                            for (const MoverCopy* c : pasted) {
                                const Mover& mover = pair.movers[std::size_t(c->mover)];
                                Vec figure;
                                if (!moverAt(mover.kind, (lon - c->lon) / c->width,
                                             (lat - c->lat) / c->height + 0.5,
                                             pair.placeSeed + unsigned(c->mover), figure))
                                    continue;
                                const double g = views[i].gain(u, v);
                                rgb = {figure[0] * g, figure[1] * g, figure[2] * g};
                                noisy = true;
                            }
                        }
                        row[u] = sensorPixel(rgb, light, noisy, pair.plan.noise, gauss, random);
                    }
                }
            // The mirror of the condition for changing pixels above: a shot left as it was is
            // copied byte for byte, and only a changed one is compressed again.
            if (pasted.empty() && light == 1.0) {
                std::error_code failed;
                std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing,
                                           failed);
                if (failed) {
                    result.error = "cannot write " + path;
                    return result;
                }
            } else if (!savePasted(shot, from, folder, path, pair.plan.jpegQuality, light, result.error)) {
                return result;
            }
        }
        std::filesystem::copy_file(clean + "/rig.txt", folder + "/rig.txt",
                                   std::filesystem::copy_options::overwrite_existing);
        if (!writeScript(pair.plan.lens, pair.darker, take, vfov, folder + "/pair.pto")) {
            result.error = "cannot write " + folder + "/pair.pto";
            return result;
        }
        // Only the nobody version needs these: judgePlaces asks of a single shot's render what the
        // scene looks like behind a copy.
        for (int i = 0; way == Nobody && i < shots; ++i) {
            const std::string alone = folder + "/" + aloneScript(i);
            if (!writeScript(pair.plan.lens, pair.darker, take, vfov, alone, i)) {
                result.error = "cannot write " + alone;
                return result;
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(clean, ignored);
    return result;
}

// First a line with the canvas, such as "canvas 1466 742 84", then one line of six numbers per
// copy. readCopies takes the fields by position, so both functions have to change together.
bool writeCopies(const MovedShots& shots, const std::string& path)
{
    std::ofstream out(path);
    out << std::setprecision(10) << "canvas " << shots.canvasWidth << " " << shots.canvasHeight << " "
        << shots.canvasSpan << "\n";
    for (const MoverCopy& c : shots.copies)
        out << c.mover << " " << c.shot << " " << c.lon << " " << c.lat << " " << c.width << " " << c.height
            << "\n";
    out.close();
    return bool(out);
}

// Adds the copies to those already in `shots`, so it should be given one without any.
bool readCopies(const std::string& path, MovedShots& shots)
{
    std::ifstream in(path);
    std::string word;
    if (!(in >> word >> shots.canvasWidth >> shots.canvasHeight >> shots.canvasSpan) || word != "canvas")
        return false;
    MoverCopy c;
    while (in >> c.mover >> c.shot >> c.lon >> c.lat >> c.width >> c.height) shots.copies.push_back(c);
    // The loop ends on any failed read. Having reached the end of the file separates a complete
    // list from one that stopped at text that isn't a number; a list with no copies is refused as
    // well.
    return in.eof() && !shots.copies.empty();
}

std::string aloneScript(int shot)
{
    return "alone-" + std::to_string(shot) + ".pto";
}

// Gives each pixel to the copy whose outline holds it, lets judgePlaces tally each copy, and sums
// the copies up per mover. `shots` must describe the very canvas the images were rendered on,
// since pixels are tied to copies through its degrees alone.
CopyCount countCopies(const QImage& output, const QImage& twice, const QImage& nobody,
                      const std::vector<QImage>& alone, const MovedShots& shots)
{
    CopyCount count;
    const int w = output.width(), h = output.height();
    if (w <= 0 || shots.canvasWidth <= 0) return count;
    // Each pixel's copy: the one whose outline, grown by three pixels, holds it alone. The
    // panorama is the script's equirectangular canvas, centred on yaw 0 and the horizon, as
    // wide as the output is.
    const double degreesPerPixel = shots.canvasSpan / w;
    const double grow = 3 * degreesPerPixel;
    std::vector<int> label(std::size_t(w) * std::size_t(h), -1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double lon = (x + 0.5 - w / 2.0) * degreesPerPixel,
                         lat = (y + 0.5 - h / 2.0) * degreesPerPixel;
            int which = -1;
            for (std::size_t k = 0; k < shots.copies.size(); ++k) {
                const MoverCopy& c = shots.copies[k];
                if (std::abs(lon - c.lon) > c.width / 2 + grow || std::abs(lat - c.lat) > c.height / 2 + grow)
                    continue;
                // The first outline that fits gives its index, and a second turns it into -2,
                // where it stays. Both -1 and -2 are negative, so judgePlaces skips such pixels
                // rather than crediting one of several copies.
                which = which == -1 ? int(k) : -2;
            }
            label[std::size_t(y) * std::size_t(w) + std::size_t(x)] = which;
        }
    const std::vector<PlaceCount> places =
        judgePlaces(output, twice, nobody, &label, int(shots.copies.size()), alone);
    if (places.empty()) return count;
    count.comparable = true;
    int movers = 0;
    for (const MoverCopy& c : shots.copies) movers = std::max(movers, c.mover + 1);
    count.movers = movers;
    std::vector<int> shownOf(std::size_t(movers), 0);
    std::vector<bool> brokenOf(std::size_t(movers), false);
    for (std::size_t k = 0; k < places.size(); ++k) {
        const PlaceCount& p = places[k];
        const double shown = p.place ? double(p.shown) / p.place : 0,
                     absent = p.place ? double(p.absent) / p.place : 0;
        count.shown.push_back(shown);
        count.absent.push_back(absent);
        count.place.push_back(p.place);
        // One copy with fewer than 30 judged pixels makes the whole count not comparable, although
        // the figures are still filled in.
        count.comparable = count.comparable && p.place >= 30;
        const std::size_t m = std::size_t(shots.copies[k].mover);
        // A copy is whole if at least 95% of it shows, and gone if at least 95% is scene; anything
        // between is cut or ghosted. With 0.6 shown and 0.3 absent the mover counts as broken.
        if (shown >= 0.95)
            ++shownOf[m];
        else if (absent < 0.95)
            brokenOf[m] = true;
    }
    for (int m = 0; m < movers; ++m) {
        // Each mover lands in exactly one class, and broken goes before doubled: two whole copies
        // and a cut third one make it broken. One copy at 0.98 shown with the other at 0.99 absent
        // is the good case, onceOrNone.
        if (brokenOf[std::size_t(m)])
            ++count.broken;
        else if (shownOf[std::size_t(m)] > 1)
            ++count.doubled;
        else
            ++count.onceOrNone;
    }
    return count;
}

std::string fittedScript()
{
    return "fitted.pto";
}

std::string fittedAloneScript(int shot)
{
    return "fitted-alone-" + std::to_string(shot) + ".pto";
}

// Takes the geometry a stitcher fitted in place of the true one: writes its scripts into the
// pair's folders and moves the copies in `shots` to where that fit puts them. Returns an empty
// string on success and a message otherwise. `shots` changes only after all scripts are written,
// so after an error it still describes the old canvas. It must not be run twice on the same
// `shots`, as the shift would be added again.
std::string writeFittedScripts(const std::string& fitted, const MovedFolders& folders, MovedShots& shots)
{
    const Script script = readScript(fitted), truth = readScript(folders.moved + "/pair.pto");
    if (!script.read || !truth.read || script.images.size() != truth.images.size())
        return "cannot read the shots of " + fitted + " beside the pair's own script";
    // Each shot's fitted line by its file (the ways' files share their names), and its turn off the truth.
    std::vector<const ScriptImage*> lines;
    double yawOff = 0, pitchOff = 0;
    for (const ScriptImage& t : truth.images) {
        const auto image = std::find_if(script.images.begin(), script.images.end(),
                                        [&](const ScriptImage& i) { return i.name == t.name; });
        if (image == script.images.end()) return t.name + " is not in " + fitted;
        // Kept in the order of the true script, not of the fitted one, so index i means the same
        // shot here as in the alone scripts. The pointers lead into `script`, which has to outlive
        // them unchanged.
        lines.push_back(&*image);
        double dy = image->value("y") - t.value("y");
        // Brings the difference into -180 to 180 degrees: a fitted yaw of 359.5 against a true
        // -1.5 gives 361, which becomes 1. Unwrapped, a single such shot would spoil the mean.
        dy -= 360.0 * std::round(dy / 360.0);
        yawOff += dy, pitchOff += image->value("p") - t.value("p");
    }
    // A fit is free to turn the panorama as a whole, so the mean turn of all the shots is taken as
    // the shift of the entire scene.
    yawOff /= double(lines.size()), pitchOff /= double(lines.size());
    // The fit's own canvas, its crop too: the renders fall on the grid the run's own output had.
    std::string canvas;
    {
        std::ifstream in(fitted);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("p ", 0) == 0) canvas = line;
    }
    double fullWidth = 0, fullHeight = 0, span = 0;
    int crop[4] = {0, 0, 0, 0};
    bool equirectangular = false;
    {
        // Skips the leading "p "; the minimum keeps substr in range when no such line was found,
        // and the empty canvas is then refused below. Words split at blanks, so the pieces of a
        // quoted format string come through as well, but start with letters not asked for here.
        std::istringstream words(canvas.substr(std::min<std::size_t>(2, canvas.size())));
        for (std::string word; words >> word;) {
            const char key = word[0];
            const char* value = word.c_str() + 1;
            if (word == "f2") equirectangular = true;
            if (key == 'w') fullWidth = std::atof(value);
            if (key == 'h') fullHeight = std::atof(value);
            if (key == 'v') span = std::atof(value);
            if (key == 'S' && std::sscanf(value, "%d,%d,%d,%d", &crop[0], &crop[1], &crop[2], &crop[3]) != 4)
                return "a crop of " + fitted + " without four edges";
        }
    }
    if (!equirectangular || fullWidth <= 0 || fullHeight <= 0 || span <= 0)
        return "the canvas of " + fitted + " is not an equirectangular one";
    // Edges are left, right, top, bottom. Without a crop, or with an empty one, the whole canvas
    // stands in, so what follows needs no special case.
    if (crop[1] <= crop[0] || crop[3] <= crop[2])
        crop[0] = 0, crop[1] = int(fullWidth), crop[2] = 0, crop[3] = int(fullHeight);
    const double perPixel = span / fullWidth;
    // How far the crop's centre lies from the canvas's, in degrees. On a canvas 2000 wide spanning
    // 100 degrees, a crop from 200 to 1400 is centred at 800, which is 200 * 0.05 = 10 degrees
    // left, so cropLon is -10.
    const double cropLon = ((crop[0] + crop[1]) / 2.0 - fullWidth / 2.0) * perPixel,
                 cropLat = ((crop[2] + crop[3]) / 2.0 - fullHeight / 2.0) * perPixel;
    // What the renderer reads of an image line, in the order Hugin's tools write it; the file
    // name last. Links are resolved, so each shot's line stands alone.
    static const char* const keys[] = {"w",  "h",  "f",  "v",  "y",  "p",  "r",  "a",  "b",  "c",
                                       "d",  "e",  "g",  "t",  "Eev", "Er", "Eb", "Ra", "Rb", "Rc",
                                       "Rd", "Re", "Va", "Vb", "Vc", "Vd", "Vx", "Vy", "Vm"};
    // Writes all the shots with `alone` at -1, or a single one by its index, on the same canvas
    // line each time, so all these renders share one grid. A key the fit doesn't have is left out
    // instead of being written as zero.
    auto write = [&](const std::string& path, int alone) {
        std::ofstream out(path);
        out << std::setprecision(12) << "# hugin project file\n" << canvas << "\nm g1 i0\n";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (alone >= 0 && i != std::size_t(alone)) continue;
            out << "i";
            for (const char* k : keys)
                if (lines[i]->values.count(k)) out << " " << k << lines[i]->values.at(k);
            out << " n\"" << lines[i]->name << "\"\n";
        }
        out.close();
        return bool(out);
    };
    for (const std::string* folder : {&folders.nobody, &folders.moved, &folders.twice})
        if (!write(*folder + "/" + fittedScript(), -1))
            return "cannot write " + *folder + "/" + fittedScript();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!write(folders.nobody + "/" + fittedAloneScript(int(i)), int(i)))
            return "cannot write " + folders.nobody + "/" + fittedAloneScript(int(i));
    // The copies on the crop, which the counter takes as centred: latitudes run down, pitches up.
    for (MoverCopy& c : shots.copies) c.lon += yawOff - cropLon, c.lat -= pitchOff + cropLat;
    // The canvas is now the crop alone, and its span shrinks with it: 1200 pixels of 0.05 degrees
    // are 60, so countCopies gets the same degrees per pixel as the fit.
    shots.canvasWidth = crop[1] - crop[0], shots.canvasHeight = crop[3] - crop[2];
    shots.canvasSpan = shots.canvasWidth * perPixel;
    return {};
}

} // namespace norv::camerashots
