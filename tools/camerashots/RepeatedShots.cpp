/*
 * Cuts each frame out of one photograph by casting a ray per sample into it, averages those
 * samples in linear light, then applies gain, the sRGB curve and noise. shootStack drives it all:
 * personAt gets the first say on a sample's colour and the photograph supplies the rest, and
 * writeExposure edits the JPEG once it is on disk. One random generator feeds both the hand's
 * jitter and the noise, so the number and order of draws decide every later frame. A failure ends
 * the run early with StackTake::error set, and the frames finished before it stay listed and on
 * disk.
 */
#include "tools/camerashots/RepeatedShots.h"
#include "tools/camerashots/RigGeometry.h"

#include <exiv2/exiv2.hpp>

#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <random>

namespace norv::camerashots {

namespace {

// A person in a coat and a chequered scarf, standing `lon` degrees right of the view's centre:
// the colour at (x, y) degrees from the view's centre (y down), or false where they are not.
bool personAt(double lon, double x, double y, std::array<double, 3>& rgb)
{
    const double dx = x - lon;
    // The head reaches from y = -6.9 to -4.1, above the body's top at -4, so it has to be tested
    // before the range check below turns those heights away.
    if (std::hypot(dx / 1.1, y + 5.5) < 1.4) {
        rgb = {0.55, 0.36, 0.27};
        return true;
    }
    if (y < -4.0 || y > 13.0) return false;
    const double halfWidth = y < 5.0 ? 2.3 : 1.6;
    if (std::abs(dx) > halfWidth) return false;
    if (y > 5.0 && std::abs(dx) < 0.2) return false; // between the legs
    if (y < -2.5) {
        // The remainder may be -1 for negative cells, so it is compared with 0 and not with 1. At
        // y = -2.8 the row is -5: dx = -0.3 gives column -1, sum -6, yellow; dx = 0.3 gives column
        // 0, sum -5, green.
        const bool check = (int(std::floor(dx / 0.6)) + int(std::floor(y / 0.6))) % 2 == 0;
        rgb = check ? std::array<double, 3>{0.8, 0.75, 0.1} : std::array<double, 3>{0.05, 0.3, 0.06};
        return true;
    }
    rgb = y > 5.0 ? std::array<double, 3>{0.02, 0.02, 0.05} : std::array<double, 3>{0.6, 0.04, 0.05};
    return true;
}

// The exposure a camera writes: 1/250 s at f/8 and ISO 100 for a gain of 1, the time longer
// by the gain, so frames shot alike say so and a bracket's frames differ.
bool writeExposure(const std::string& path, double gain, std::string& error)
{
    try {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        // The denominator is rounded to a whole number: a gain of 2 gives 1/125, a gain of 4 gives
        // 62.5 and so 1/63. The gain must be above zero, here and for the logarithm in the script.
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, std::uint32_t(std::lround(250.0 / gain)));
        exif["Exif.Photo.FNumber"] = Exiv2::URational(8, 1);
        exif["Exif.Photo.ISOSpeedRatings"] = std::uint16_t(100);
        // `exif` is a copy of the image's data, so it has to be handed back before writeMetadata
        // puts it into the file.
        image->setExifData(exif);
        image->writeMetadata();
    } catch (const std::exception& e) {
        error = "cannot write the EXIF of " + path + ": " + e.what();
        return false;
    }
    return true;
}

} // namespace

StackTake shootStack(const StackPlan& plan, const std::string& folder)
{
    StackTake take;
    QImage source(QString::fromStdString(plan.photograph));
    if (source.isNull()) {
        take.error = "cannot read " + plan.photograph;
        return take;
    }
    // `sample` reads scan lines as QRgb, which needs this 32-bit layout whatever the file held.
    source = source.convertToFormat(QImage::Format_RGB32);
    std::array<float, 256> linear;
    for (int c = 0; c < 256; ++c) linear[std::size_t(c)] = float(srgbToLinear(c / 255.0));
    // Taken from the width and used for both axes, so the height's span follows: 2560 x 1600 over
    // 120 degrees is 21.33 pixels a degree and 75 degrees high.
    const double scale = source.width() / plan.photographSpan; // pixels a degree
    const auto sample = [&](double lon, double lat, std::array<double, 3>& rgb) {
        // Pixel centres lie at half coordinates, hence the -0.5: the middle of a 2560 wide picture
        // is x = 1279.5, evenly between columns 1279 and 1280.
        const double x = source.width() / 2.0 + lon * scale - 0.5, y = source.height() / 2.0 + lat * scale - 0.5;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        // Interpolation needs the right and lower neighbours too; a point without them is refused,
        // not clamped to the border.
        if (x0 < 0 || y0 < 0 || x0 + 1 >= source.width() || y0 + 1 >= source.height()) return false;
        const double fx = x - x0, fy = y - y0;
        const auto at = [&](int xx, int yy, int k) {
            const QRgb p = reinterpret_cast<const QRgb*>(source.constScanLine(yy))[xx];
            return double(linear[std::size_t(k == 0 ? qRed(p) : k == 1 ? qGreen(p) : qBlue(p))]);
        };
        for (int k = 0; k < 3; ++k)
            rgb[std::size_t(k)] = (at(x0, y0, k) * (1 - fx) + at(x0 + 1, y0, k) * fx) * (1 - fy) +
                                  (at(x0, y0 + 1, k) * (1 - fx) + at(x0 + 1, y0 + 1, k) * fx) * fy;
        return true;
    };

    const int w = plan.width, h = plan.height;
    // Focal length in pixels: 360 wide at 50 degrees gives 180 / tan(25 degrees), about 386.
    const double focal = w / 2.0 / std::tan(plan.hfov / 2 * toRadians);
    std::mt19937 random(plan.seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    take.script = folder + "/stack.pto";
    std::ofstream script(take.script);
    script << std::setprecision(10) << "p f0 w" << w << " h" << h << " v" << plan.hfov << " E0 R0 n\"JPEG q95\"\n";
    int passerBy = 0;
    for (int i = 0; i < plan.frames; ++i) {
        // The declarators are evaluated left to right, which fixes the order of the three draws;
        // reordering them changes the frames a seed gives.
        const double yaw = plan.handJitter * unit(random), pitch = plan.handJitter * unit(random),
                     roll = plan.handJitter * unit(random);
        const double gain = std::size_t(i) < plan.gains.size() ? plan.gains[std::size_t(i)] : 1.0;
        bool person = false;
        // Or-ing the matches makes a repeated number count once, and a number outside the stack
        // matches no frame.
        for (int k : plan.passerByIn) person |= k == i;
        // Steps by appearances, not by frame number: with the passer-by in frames 0 and 2 and a
        // spacing of 7, they stand at -6 and then at 1 degree.
        const double personLon = -6.0 + plan.passerBySpacing * passerBy;
        if (person) ++passerBy;
        person &= plan.passerBy;
        const Matrix m = rotation(yaw * toRadians, pitch * toRadians, roll * toRadians);
        QImage view(w, h, QImage::Format_RGB32);
        for (int v = 0; v < h; ++v) {
            QRgb* out = reinterpret_cast<QRgb*>(view.scanLine(v));
            for (int u = 0; u < w; ++u) {
                // A lens and sensor blur what they see: 3 x 3 samples a pixel, so no frame
                // aliases the photograph's fine detail its own way.
                std::array<double, 3> rgb{0, 0, 0};
                for (int sy = 0; sy < 3; ++sy)
                    for (int sx = 0; sx < 3; ++sx) {
                        // Samples sit at 1/6, 1/2 and 5/6 of the pixel; dividing by the focal
                        // length puts the ray on the plane z = 1, so the matrix's third column is
                        // added as it is below.
                        const double rx = (u + (sx + 0.5) / 3 - w / 2.0) / focal,
                                     ry = (v + (sy + 0.5) / 3 - h / 2.0) / focal;
                        const double d0 = m[0] * rx + m[1] * ry + m[2], d1 = m[3] * rx + m[4] * ry + m[5],
                                     d2 = m[6] * rx + m[7] * ry + m[8];
                        const double lon = std::atan2(d0, d2) / toRadians,
                                     lat = std::atan2(d1, std::hypot(d0, d2)) / toRadians;
                        std::array<double, 3> one{0, 0, 0};
                        // The person's place is given in the photograph's degrees, so the hand's
                        // turn shifts them along with the background. Where they cover a sample,
                        // the photograph is not read.
                        if (!(person && personAt(personLon, lon, lat, one)) && !sample(lon, lat, one)) {
                            take.error = "the view leaves " + plan.photograph;
                            return take;
                        }
                        for (int k = 0; k < 3; ++k) rgb[std::size_t(k)] += one[std::size_t(k)] / 9;
                    }
                int level[3];
                // Noise is drawn for every pixel, whoever stands there, so the clean frames share it.
                for (int k = 0; k < 3; ++k) {
                    // The gain acts on linear light and linearToSrgb clamps at 1, so bright parts
                    // clip as in an overexposed picture before the noise goes on.
                    const double value = linearToSrgb(rgb[std::size_t(k)] * gain) * 255;
                    // Noise grows with brightness: level 128 gets exactly plan.noise, level 0 a
                    // third of it, level 255 about 1.37 times.
                    const double sigma = plan.noise * std::sqrt((value + 16) / 144);
                    level[k] = std::clamp(int(std::lround(value + sigma * gauss(random))), 0, 255);
                }
                out[u] = qRgb(level[0], level[1], level[2]);
            }
        }
        char name[64];
        // The pattern must hold one integer conversion: "IMG_%04d.JPG" with 42 gives IMG_0042.JPG.
        // Names are cut at 63 characters.
        std::snprintf(name, sizeof name, plan.namePattern.c_str(), plan.firstNumber + i);
        const std::string path = folder + "/" + name;
        if (!view.save(QString::fromStdString(path), "JPEG", plan.jpegQuality) ||
            (plan.exposureInExif && !writeExposure(path, gain, take.error))) {
            // writeExposure fills in its own message, so an empty one means that saving the JPEG
            // failed.
            if (take.error.empty()) take.error = "cannot write " + path;
            return take;
        }
        take.files.push_back(name);
        // A brighter frame has a lower exposure value.
        script << "i w" << w << " h" << h << " f0 v" << plan.hfov << " y" << yaw << " p" << pitch << " r" << roll
               << " Ra0 Rb0 Rc0 Rd0 Re0 Eev" << -std::log2(gain) << " Er1 Eb1 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 a0 b0 c0 d0 e0 n\""
               << name << "\"\n";
    }
    // Closing flushes what is buffered, so the check after it also catches a late write error, as
    // well as a script that could not be opened.
    script.close();
    if (!script) take.error = "cannot write " + take.script;
    return take;
}

} // namespace norv::camerashots
