#include "tools/camerashots/CameraShots.h"
#include "tools/camerashots/RigGeometry.h"

#include <QImage>
#include <QTransform>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <random>
#include <sstream>

namespace norv::camerashots {

namespace {

using Vec = std::array<double, 3>;

Vec apply(const Matrix& m, const Vec& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// A photograph in linear light, sampled bilinearly.
struct Linear
{
    std::vector<float> pixels; // r, g, b
    int width = 0, height = 0;

    bool load(const std::string& path)
    {
        QImage image(QString::fromStdString(path));
        if (image.isNull()) return false;
        image = image.convertToFormat(QImage::Format_RGB32);
        width = image.width();
        height = image.height();
        pixels.resize(std::size_t(width) * height * 3);
        std::array<float, 256> table;
        for (int c = 0; c < 256; ++c) table[std::size_t(c)] = float(srgbToLinear(c / 255.0));
        for (int y = 0; y < height; ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            float* out = &pixels[std::size_t(y) * width * 3];
            for (int x = 0; x < width; ++x) {
                out[x * 3] = table[std::size_t(qRed(row[x]))];
                out[x * 3 + 1] = table[std::size_t(qGreen(row[x]))];
                out[x * 3 + 2] = table[std::size_t(qBlue(row[x]))];
            }
        }
        return true;
    }

    // False when (x, y) is not inside; `wrap` repeats the photograph both ways instead.
    bool sample(double x, double y, bool wrap, Vec& rgb) const
    {
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        if (!wrap && (x0 < 0 || y0 < 0 || x0 + 1 >= width || y0 + 1 >= height)) return false;
        const double fx = x - x0, fy = y - y0;
        const auto at = [&](int xx, int yy, int k) {
            xx = ((xx % width) + width) % width;
            yy = ((yy % height) + height) % height;
            return double(pixels[(std::size_t(yy) * width + xx) * 3 + std::size_t(k)]);
        };
        for (int k = 0; k < 3; ++k)
            rgb[std::size_t(k)] = (at(x0, y0, k) * (1 - fx) + at(x0 + 1, y0, k) * fx) * (1 - fy) +
                                  (at(x0, y0 + 1, k) * (1 - fx) + at(x0 + 1, y0 + 1, k) * fx) * fy;
        return true;
    }
};

double polynomial(const LensProfile& l, double r)
{
    return ((l.a * r + l.b) * r + l.c) * r + (1 - l.a - l.b - l.c);
}

// The ray of every pixel of the image in camera axes (the lens undone), and the vignetting there.
struct LensRays
{
    std::vector<Vec> rays;
    std::vector<float> gain;
};

LensRays lensRays(const RigPlan& plan, double focal)
{
    LensRays l;
    const int w = plan.width, h = plan.height;
    const double half = std::min(w, h) / 2.0, halfDiagonal = std::hypot(w, h) / 2.0;
    l.rays.resize(std::size_t(w) * h);
    l.gain.resize(std::size_t(w) * h);
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u) {
            const double x = u + 0.5 - w / 2.0, y = v + 0.5 - h / 2.0;
            const double rd = std::hypot(x, y) / half;
            const double k = rd > 0 ? idealRadius(plan.lens, rd) / rd : 1.0 / polynomial(plan.lens, 0.0);
            const Vec ray{x * k / focal, y * k / focal, 1.0};
            const double n = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + 1.0);
            l.rays[std::size_t(v) * w + u] = {ray[0] / n, ray[1] / n, ray[2] / n};
            const double r2 = (x * x + y * y) / (halfDiagonal * halfDiagonal);
            l.gain[std::size_t(v) * w + u] =
                float(1 + plan.lens.k1 * r2 + plan.lens.k2 * r2 * r2 + plan.lens.k3 * r2 * r2 * r2);
        }
    return l;
}

// The person who walks between the shots: a head and a body at `longitude` (degrees), in stripes
// that move with them, so the matches on them disagree with the scene's.
bool walkerAt(double longitude, double lon, double lat, Vec& rgb)
{
    const double dx = lon - longitude;
    const bool head = std::hypot(dx, lat + 4.6) < 1.3;
    const bool body = std::abs(dx) < 2.0 - std::max(0.0, lat - 8.0) * 0.05 && lat > -3.4 && lat < 14.0;
    if (!head && !body) return false;
    if (head) {
        rgb = {0.45, 0.28, 0.2};
        return true;
    }
    const bool stripe = int(std::floor((lat + 20) / 0.9)) % 2 == 0;
    rgb = lat > 6.0 ? Vec{0.03, 0.05, 0.15} : stripe ? Vec{0.7, 0.05, 0.04} : Vec{0.85, 0.85, 0.8};
    if (lat > 6.0 && std::abs(dx) < 0.15) rgb = {0.01, 0.01, 0.02}; // between the legs
    return true;
}

void writeExif(const std::string& path, const RigPlan& plan, int index)
{
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    const CameraBody& c = plan.camera;
    exif["Exif.Image.Make"] = c.maker;
    exif["Exif.Image.Model"] = c.model;
    exif["Exif.Image.Orientation"] = uint16_t(plan.orientation);
    exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    char when[32];
    std::snprintf(when, sizeof when, "2026:05:16 10:%02d:%02d", 42 + index / 60, index % 60);
    exif["Exif.Image.DateTime"] = std::string(when);
    exif["Exif.Photo.DateTimeOriginal"] = std::string(when);
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(uint32_t(std::lround(plan.lens.fNumber * 10)), 10);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(100);
    // The focal length the camera states, which a wrong EXIF scales.
    const double statedFocal = plan.lens.focalMm * plan.exifFocalScale;
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(uint32_t(std::lround(statedFocal * 100)), 100);
    // As the camera wrote them: a tool that turns the pixels upright and leaves the tag leaves
    // these too.
    const bool turned = plan.orientation >= 5;
    exif["Exif.Photo.PixelXDimension"] = uint32_t(turned ? plan.height : plan.width);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(turned ? plan.width : plan.height);
    exif["Exif.Photo.ColorSpace"] = uint16_t(1);
    if (c.writes35mm) {
        const double crop = std::hypot(36.0, 24.0) / std::hypot(c.sensorWidthMm, c.sensorHeightMm);
        exif["Exif.Photo.FocalLengthIn35mmFilm"] = uint16_t(std::lround(statedFocal * crop));
    }
    if (c.focalPlaneUnit == 2 || c.focalPlaneUnit == 3) {
        // Pixels a unit across the sensor, as the camera counts them for the image it wrote.
        const double unitMm = c.focalPlaneUnit == 2 ? 25.4 : 10.0;
        const auto resolution = [&](double pixels, double mm) {
            return Exiv2::URational(uint32_t(std::lround(pixels / mm * unitMm * 1000)), 1000);
        };
        exif["Exif.Photo.FocalPlaneXResolution"] = resolution(turned ? plan.height : plan.width, c.sensorWidthMm);
        exif["Exif.Photo.FocalPlaneYResolution"] = resolution(turned ? plan.width : plan.height, c.sensorHeightMm);
        exif["Exif.Photo.FocalPlaneResolutionUnit"] = uint16_t(c.focalPlaneUnit);
    }
    if (!plan.lens.model.empty() && c.writesLensModel) exif["Exif.Photo.LensModel"] = plan.lens.model;
    const std::array<std::uint8_t, 8>& lensId = plan.lens.nikonLensId;
    if (!c.writesLensModel && std::any_of(lensId.begin(), lensId.end(), [](std::uint8_t b) { return b != 0; })) {
        // The lens data as the D7000 writes it (version 0204), enciphered with the body's serial
        // number and shutter count, which the library does on writing and undoes on reading.
        exif["Exif.Nikon3.SerialNumber"] = std::string("3012345");
        exif["Exif.Nikon3.ShutterCount"] = uint32_t(4711 + index);
        const auto bytes = [&](const char* key, const std::string& text, Exiv2::TypeId type) {
            auto value = Exiv2::Value::create(type);
            value->read(text);
            exif.add(Exiv2::ExifKey(key), value.get());
        };
        bytes("Exif.NikonLd3.Version", "48 50 48 52", Exiv2::undefined);
        static const char* const fields[] = {"LensIDNumber",          "LensFStops",           "MinFocalLength",
                                             "MaxFocalLength",        "MaxApertureAtMinFocal", "MaxApertureAtMaxFocal",
                                             "MCUVersion"};
        for (std::size_t i = 0; i < std::size(fields); ++i)
            bytes((std::string("Exif.NikonLd3.") + fields[i]).c_str(), std::to_string(lensId[i]), Exiv2::unsignedByte);
        bytes("Exif.Nikon3.LensType", std::to_string(lensId[7]), Exiv2::unsignedByte);
    }
    // The library makes the maker's note for the Make it finds.
    const double diagonal = std::hypot(c.sensorWidthMm, c.sensorHeightMm);
    switch (c.note) {
    case SensorNote::CanonFocalPlaneSize: {
        // FocalType (2 zoom), the focal length in focal units (1 a mm here), the focal plane's
        // width and height in thousandths of an inch.
        Exiv2::UShortValue record;
        record.value_ = {2, uint16_t(std::lround(statedFocal)),
                         uint16_t(std::lround(c.sensorWidthMm / 0.0254)),
                         uint16_t(std::lround(c.sensorHeightMm / 0.0254))};
        exif.add(Exiv2::ExifKey("Exif.Canon.FocalLength"), &record);
        break;
    }
    case SensorNote::OlympusFocalPlaneDiagonal:
        // In the main directory of the note, as Olympus's compacts write it ("OLYMP" header): the
        // library writes the later cameras' equipment directory under a header it cannot read back.
        exif["Exif.Olympus.FocalPlaneDiagonal"] =
            Exiv2::URational(uint32_t(std::lround(diagonal * 100)), 100);
        break;
    case SensorNote::OlympusEquipmentDiagonal: {
        // The library writes this layout under a header it cannot read back, so the note is laid
        // out here as the cameras write it: "OLYMPUS\0", "II", version 3, a directory whose one
        // entry (0x2010, an IFD) points to the equipment directory with the diagonal (0x0103).
        // Offsets count from the note's start.
        std::vector<uint8_t> note{'O', 'L', 'Y', 'M', 'P', 'U', 'S', 0, 'I', 'I', 3, 0};
        const auto put = [&](uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) note.push_back(uint8_t(value >> (8 * i)));
        };
        const auto directory = [&](uint16_t tag, uint16_t type, uint32_t value) {
            put(1, 2);
            put(tag, 2);
            put(type, 2);
            put(1, 4);
            put(value, 4);
            put(0, 4);
        };
        directory(0x2010, 13, 30);
        directory(0x0103, 5, 48);
        put(uint32_t(std::lround(diagonal * 100)), 4);
        put(100, 4);
        Exiv2::DataValue value(note.data(), long(note.size()));
        exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &value);
        break;
    }
    case SensorNote::NikonPixelPitch: {
        // Micrometres a pixel of the image as written, across and down.
        Exiv2::URationalValue pitch;
        for (const double p : {c.sensorWidthMm / plan.width, c.sensorHeightMm / plan.height})
            pitch.value_.push_back({uint32_t(std::lround(p * 1e6)), 1000});
        exif.add(Exiv2::ExifKey("Exif.Nikon3.SensorPixelSize"), &pitch);
        break;
    }
    case SensorNote::Samsung35mm:
        // Tenths of a millimetre.
        exif["Exif.Samsung2.FocalLengthIn35mmFormat"] =
            uint32_t(std::lround(statedFocal * std::hypot(36.0, 24.0) / diagonal * 10));
        break;
    case SensorNote::None:
        break;
    }
    image->writeMetadata();
}

// The eigenvector of the smallest eigenvalue of a symmetric 3 x 3 matrix (Jacobi rotations).
Vec smallestEigenvector(Matrix a)
{
    Matrix v{1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = a[1] * a[1] + a[2] * a[2] + a[5] * a[5];
        if (off < 1e-30) break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                const double apq = a[std::size_t(p * 3 + q)];
                if (std::abs(apq) < 1e-300) continue;
                const double theta = (a[std::size_t(q * 4)] - a[std::size_t(p * 4)]) / (2 * apq);
                const double t = (theta >= 0 ? 1 : -1) / (std::abs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                Matrix j{1, 0, 0, 0, 1, 0, 0, 0, 1};
                j[std::size_t(p * 4)] = c;
                j[std::size_t(q * 4)] = c;
                j[std::size_t(p * 3 + q)] = s;
                j[std::size_t(q * 3 + p)] = -s;
                Matrix jt{j[0], j[3], j[6], j[1], j[4], j[7], j[2], j[5], j[8]};
                a = multiply(jt, multiply(a, j));
                v = multiply(v, j);
            }
    }
    const int k = a[0] <= a[4] && a[0] <= a[8] ? 0 : a[4] <= a[8] ? 1 : 2;
    return {v[std::size_t(k)], v[std::size_t(3 + k)], v[std::size_t(6 + k)]};
}

// A hand is tilted on average by as much as it tilts each shot, and no photograph can tell a
// tilted hand from a tilted world: the world's up is where the shots' horizontal axes say it is
// (the normal of the plane they span best), as any levelling of the panorama must take it. So the
// rig is turned as one until that normal is the world's up, and its shots' angles read again.
void level(std::vector<Shot>& shots)
{
    Matrix moments{};
    std::vector<Matrix> rotations;
    for (const Shot& s : shots) {
        rotations.push_back(rotation(s.yaw * toRadians, s.pitch * toRadians, s.roll * toRadians));
        const Vec x{rotations.back()[0], rotations.back()[3], rotations.back()[6]};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) moments[std::size_t(i * 3 + j)] += x[std::size_t(i)] * x[std::size_t(j)];
    }
    Vec u = smallestEigenvector(moments);
    if (u[1] < 0) u = {-u[0], -u[1], -u[2]};
    // The turn about the horizontal axis u x (0, 1, 0) that takes u to (0, 1, 0) (Rodrigues).
    const Vec axis{-u[2], 0, u[0]};
    const double sine = std::hypot(axis[0], axis[2]), cosine = u[1];
    Matrix w{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (sine > 1e-15) {
        const Vec k{axis[0] / sine, 0, axis[2] / sine};
        const Matrix K{0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
        const Matrix K2 = multiply(K, K);
        for (std::size_t i = 0; i < 9; ++i) w[i] += sine * K[i] + (1 - cosine) * K2[i];
    }
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const Matrix r = multiply(w, rotations[i]);
        shots[i].yaw = std::atan2(r[2], r[8]) / toRadians;
        shots[i].pitch = std::asin(std::clamp(-r[5], -1.0, 1.0)) / toRadians;
        shots[i].roll = std::atan2(r[3], r[4]) / toRadians;
    }
}

} // namespace

double distortedRadius(const LensProfile& lens, double ideal)
{
    return ideal * polynomial(lens, ideal);
}

double idealRadius(const LensProfile& lens, double distorted)
{
    double r = distorted;
    for (int i = 0; i < 30; ++i) {
        const double f = distortedRadius(lens, r) - distorted;
        const double d = ((4 * lens.a * r + 3 * lens.b) * r + 2 * lens.c) * r + (1 - lens.a - lens.b - lens.c);
        const double step = f / d;
        r -= step;
        if (std::abs(step) < 1e-13) break;
    }
    return r;
}

Take shoot(const RigPlan& plan, const std::string& folder)
{
    Take take;
    Linear far, near;
    if (!far.load(plan.photograph)) {
        take.error = "cannot read " + plan.photograph;
        return take;
    }
    const bool parallax = plan.stepMax > 0 && plan.nearDistance > 0;
    if (parallax && !near.load(plan.nearPhotograph)) {
        take.error = "cannot read " + plan.nearPhotograph;
        return take;
    }
    const int w = plan.width, h = plan.height;
    // The sensor's width lies along the frame's long side when it was turned for a portrait.
    const double focal = plan.lens.focalMm / plan.camera.sensorWidthMm * (plan.orientation >= 5 ? h : w);
    take.focalPixels = focal;
    take.width = w;
    take.height = h;
    take.lens = plan.lens;
    take.hfov = 2 * std::atan(w / 2.0 / focal) / toRadians;
    const double vfov = 2 * std::atan(h / 2.0 / focal) / toRadians;
    take.focal35 = focal * std::hypot(36.0, 24.0) / std::hypot(double(w), double(h));

    // The hand: planned steps of yaw, rows apart in pitch, and what it adds to each.
    std::mt19937 random(plan.seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double yawStep = take.hfov * (1 - plan.overlap);
    const double pitchStep = vfov * 0.65;
    Vec centre{0, 0, 0};
    int number = plan.camera.firstNumber;
    for (int r = 0; r < plan.rows; ++r)
        for (int c = 0; c < plan.columns; ++c) {
            Shot s;
            s.yaw = (c - (plan.columns - 1) / 2.0) * yawStep + plan.yawJitter * unit(random);
            s.pitch = ((plan.rows - 1) / 2.0 - r) * pitchStep + plan.pitchRange * unit(random);
            s.roll = plan.rollRange * unit(random);
            if (parallax && !take.shots.empty()) {
                // Turning on the spot, the camera swings sideways with the hand.
                const double step = plan.stepMin + (plan.stepMax - plan.stepMin) * (unit(random) + 1) / 2;
                const double y = take.shots.back().yaw * toRadians;
                centre = {centre[0] + step * std::cos(y), centre[1] + 0.1 * step * unit(random),
                          centre[2] - step * std::sin(y)};
            }
            s.x = centre[0];
            s.y = centre[1];
            s.z = centre[2];
            char name[64];
            std::snprintf(name, sizeof name, plan.camera.namePattern.c_str(), number++);
            s.file = name;
            take.shots.push_back(s);
        }
    level(take.shots);
    if (parallax) { // the middle of the path stands at the wall's centre
        Vec mean{0, 0, 0};
        for (const Shot& s : take.shots) mean = {mean[0] + s.x, mean[1] + s.y, mean[2] + s.z};
        for (Shot& s : take.shots) {
            s.x -= mean[0] / double(take.shots.size());
            s.y -= mean[1] / double(take.shots.size());
            s.z -= mean[2] / double(take.shots.size());
        }
    }

    const LensRays lens = lensRays(plan, focal);
    // The far photograph's scale: the widest longitude and latitude any shot's border sees, with a
    // degree to spare, fill it from its centre.
    double maxLon = 0, maxLat = 0;
    for (const Shot& s : take.shots) {
        const Matrix m = rotation(s.yaw * toRadians, s.pitch * toRadians, s.roll * toRadians);
        for (int v = 0; v < h; v += 2)
            for (int u = 0; u < w; u += (v == 0 || v >= h - 2) ? 2 : w - 1) {
                const Vec d = apply(m, lens.rays[std::size_t(v) * w + u]);
                maxLon = std::max(maxLon, std::abs(std::atan2(d[0], d[2]) / toRadians));
                maxLat = std::max(maxLat, std::abs(std::atan2(d[1], std::hypot(d[0], d[2])) / toRadians));
            }
    }
    take.scale = std::min((far.width / 2.0 - 2) / (maxLon + 1), (far.height / 2.0 - 2) / (maxLat + 1));
    const double nearPixelsPerMetre = parallax ? 1.2 * focal / plan.nearDistance : 0;
    const double walkerStart =
        take.shots.size() > 1 ? (take.shots[0].yaw + take.shots[1].yaw) / 2 - plan.walkerStep : 0;

    std::ofstream record(folder + "/rig.txt");
    record << std::setprecision(10) << "scale " << take.scale << " hfov " << take.hfov << " focal35 " << take.focal35
           << " lens 1 fullturn 0 a " << plan.lens.a << " b " << plan.lens.b << " c " << plan.lens.c << " width " << w
           << " height " << h << "\n";
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (std::size_t i = 0; i < take.shots.size(); ++i) {
        const Shot& s = take.shots[i];
        const Matrix m = rotation(s.yaw * toRadians, s.pitch * toRadians, s.roll * toRadians);
        QImage view(w, h, QImage::Format_RGB32);
        for (int v = 0; v < h; ++v) {
            QRgb* out = reinterpret_cast<QRgb*>(view.scanLine(v));
            for (int u = 0; u < w; ++u) {
                const std::size_t p = std::size_t(v) * w + u;
                const Vec d = apply(m, lens.rays[p]);
                Vec rgb{0, 0, 0};
                bool done = false;
                if (parallax) {
                    // The wall: a cylinder about the upright axis through the path's middle.
                    const double A = d[0] * d[0] + d[2] * d[2];
                    const double B = 2 * (s.x * d[0] + s.z * d[2]);
                    const double C = s.x * s.x + s.z * s.z - plan.nearDistance * plan.nearDistance;
                    if (A > 1e-12) {
                        const double t = (-B + std::sqrt(B * B - 4 * A * C)) / (2 * A);
                        const Vec q{s.x + t * d[0], s.y + t * d[1], s.z + t * d[2]};
                        const double fromEdge = (plan.nearOverhead ? -q[1] : q[1]) - plan.nearTop;
                        if (fromEdge > 0) {
                            const double along = std::atan2(q[0], q[2]) * plan.nearDistance;
                            double x = along * nearPixelsPerMetre + near.width / 2.0;
                            if (!plan.nearRepeats) {
                                // Beyond the photograph's sides the wall goes on with it mirrored:
                                // it repeats only every second width, farther than any row of the
                                // table turns, where a photograph repeated every width (188 degrees
                                // through the compact's wide end) matched the first frame of a
                                // row with its last.
                                const double period = 2.0 * near.width;
                                const double m = x - period * std::floor(x / period);
                                x = m < near.width ? m : period - m;
                            }
                            near.sample(x, fromEdge * nearPixelsPerMetre + near.height * 0.35, true, rgb);
                            done = true;
                        }
                    }
                }
                const double lon = std::atan2(d[0], d[2]) / toRadians;
                const double lat = std::atan2(d[1], std::hypot(d[0], d[2])) / toRadians;
                if (!done && plan.walkerStep != 0)
                    done = walkerAt(walkerStart + plan.walkerStep * double(i), lon, lat, rgb);
                if (!done && !far.sample(far.width / 2.0 + lon * take.scale - 0.5,
                                         far.height / 2.0 + lat * take.scale - 0.5, false, rgb)) {
                    take.error = "shot " + s.file + " leaves the photograph";
                    return take;
                }
                int level[3];
                for (int k = 0; k < 3; ++k) {
                    const double value = linearToSrgb(rgb[std::size_t(k)] * lens.gain[p]) * 255;
                    const double sigma = plan.noise * std::sqrt((value + 16) / 144);
                    level[k] = std::clamp(int(std::lround(value + sigma * gauss(random))), 0, 255);
                }
                out[u] = qRgb(level[0], level[1], level[2]);
            }
        }
        const std::string path = folder + "/" + s.file;
        // A camera held upright for a portrait frame stores its sensor's rows as they lie and says
        // in the tag how to turn them: 6 a quarter clockwise, 8 a quarter anticlockwise.
        if ((plan.orientation == 6 || plan.orientation == 8) && !plan.staleOrientation)
            view = view.transformed(QTransform().rotate(plan.orientation == 6 ? -90 : 90));
        if (!view.save(QString::fromStdString(path), "JPEG", plan.jpegQuality)) {
            take.error = "cannot write " + path;
            return take;
        }
        try {
            writeExif(path, plan, int(i));
        } catch (const std::exception& e) {
            take.error = "cannot write the EXIF of " + path + ": " + e.what();
            return take;
        }
        record << s.file << " " << s.yaw << " " << s.pitch << " " << s.roll << " 1 1 1 " << s.x << " " << s.y << " "
               << s.z << "\n";
    }
    record.close();
    if (!record) take.error = "cannot write " + folder + "/rig.txt";
    return take;
}

Take readTake(const std::string& folder)
{
    Take take;
    std::ifstream in(folder + "/rig.txt");
    std::string line;
    if (!std::getline(in, line)) {
        take.error = "no rig.txt in " + folder;
        return take;
    }
    std::istringstream head(line);
    std::string key;
    double value = 0;
    while (head >> key >> value) {
        if (key == "scale") take.scale = value;
        else if (key == "hfov") take.hfov = value;
        else if (key == "focal35") take.focal35 = value;
        else if (key == "a") take.lens.a = value;
        else if (key == "b") take.lens.b = value;
        else if (key == "c") take.lens.c = value;
        else if (key == "width") take.width = int(value);
        else if (key == "height") take.height = int(value);
    }
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Shot s;
        double exposure, red, blue;
        if (words >> s.file >> s.yaw >> s.pitch >> s.roll >> exposure >> red >> blue) {
            words >> s.x >> s.y >> s.z;
            take.shots.push_back(s);
        }
    }
    if (take.width <= 0 || take.height <= 0 || take.hfov <= 0 || take.shots.empty())
        take.error = "rig.txt in " + folder + " is not a camera rig's";
    else
        take.focalPixels = take.width / 2.0 / std::tan(take.hfov * toRadians / 2);
    return take;
}

} // namespace norv::camerashots
