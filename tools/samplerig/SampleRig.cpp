// Cuts a rig of overlapping views from one photograph, as a camera turning about its centre would
// have taken them, so a stitch of real pixels can be checked against known angles.
//
// The photograph is read as a part of the sphere in the equirectangular layout (its centre looks
// straight ahead, `scale` pixels per degree both ways), so a panorama rendered in the same layout
// is a pure similarity of it. With --full-turn it is the whole sphere instead (its width 360
// degrees, its height 180, longitudes wrapping round): the views then go all the way round, 360 /
// cols degrees apart, and the pair across the seam at +-180 degrees overlaps like any other. Each
// view's rotation is yaw, then pitch, then roll; its lens is a pinhole (rectilinear), or with
// --lens an equidistant fisheye that fills the frame (fisheye) or draws a circle of half the
// shorter side, black outside (circular); hfov is across the width either way. The pixels are
// sampled bilinearly in linear light, with the view's exposure and white balance applied there.
//
//   norv_sample_rig [--full-turn] [--lens=rectilinear|fisheye|circular] [--sky=SHARE] <photograph> <folder>
//                   [rows cols width height hfov seed roll ev wb pitch]
//
// Writes <folder>/view-<row>-<column>.jpg and <folder>/rig.txt (one line per view: file, yaw,
// pitch, roll in degrees, exposure factor, red and blue factors; first line the scale, the view
// field of view, its 35 mm equivalent focal length (by the diagonal, as -f), the lens (1 rectilinear, 3 fisheye, 4 circular),
// whether the rig goes all the way round, and with --sky the number of sky rows). Fails when a view would
// leave a photograph that is not a full turn.
//
// --sky=SHARE (0 to 1) turns that share of the rows, from the top, into clear sky, as a robotic
// head shooting a gigapixel sees above the horizon: above the lowest edge of the last sky row the
// photograph gives way to a smooth gradient, so those views have nothing to match at all (the
// row below keeps most of its detail and still matches).
//
// --overlap=SHARE (0.05 to 0.9, default 0.45) is the share of a view that neighbours in a row and
// in a column have in common, the setting a robotic head is given (28 % is a common one).

#include "tools/camerashots/RigGeometry.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using norv::camerashots::linearToSrgb;
using norv::camerashots::Matrix;
using norv::camerashots::rotation;
using norv::camerashots::srgbToLinear;
using norv::camerashots::toRadians;

struct Linear
{
    std::vector<float> pixels; // r, g, b per pixel
    int width = 0;
    int height = 0;
};

Linear toLinear(const QImage& image)
{
    Linear l;
    l.width = image.width();
    l.height = image.height();
    l.pixels.resize(std::size_t(l.width) * l.height * 3);
    std::array<float, 256> table;
    for (int c = 0; c < 256; ++c) table[c] = float(srgbToLinear(c / 255.0));
    for (int y = 0; y < l.height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        float* out = &l.pixels[std::size_t(y) * l.width * 3];
        for (int x = 0; x < l.width; ++x) {
            out[x * 3] = table[qRed(row[x])];
            out[x * 3 + 1] = table[qGreen(row[x])];
            out[x * 3 + 2] = table[qBlue(row[x])];
        }
    }
    return l;
}

int usage()
{
    std::fprintf(stderr, "usage: norv_sample_rig [--full-turn] [--lens=rectilinear|fisheye|circular] [--sky=SHARE] [--overlap=SHARE] "
                         "<photograph> "
                         "<folder> [rows cols width height hfov seed roll ev wb pitch]\n");
    return 2;
}

enum class Lens { Rectilinear = 1, Fisheye = 3, Circular = 4 };

} // namespace

int main(int argc, char** argv)
{
    bool fullTurn = false;
    Lens lens = Lens::Rectilinear;
    double skyShare = 0.0;
    double overlap = 0.45;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--full-turn")
            fullTurn = true;
        else if (a == "--lens=rectilinear")
            lens = Lens::Rectilinear;
        else if (a == "--lens=fisheye")
            lens = Lens::Fisheye;
        else if (a == "--lens=circular")
            lens = Lens::Circular;
        else if (a.rfind("--sky=", 0) == 0) {
            char* end = nullptr;
            skyShare = std::strtod(a.c_str() + 6, &end);
            if (*end || !(skyShare >= 0.0 && skyShare <= 1.0)) return usage();
        } else if (a.rfind("--overlap=", 0) == 0) {
            char* end = nullptr;
            overlap = std::strtod(a.c_str() + 10, &end);
            if (*end || !(overlap >= 0.05 && overlap <= 0.9)) return usage();
        } else if (a.rfind("--", 0) == 0)
            return usage();
        else
            args.push_back(a);
    }
    const int count = int(args.size());
    if (count < 2) return usage();
    const std::string photograph = args[0];
    const std::string folder = args[1];
    auto arg = [&](int i, double fallback) { return count > i - 1 ? std::atof(args[std::size_t(i - 1)].c_str()) : fallback; };
    const int rows = int(arg(3, 2));
    const int cols = int(arg(4, 3));
    const int width = int(arg(5, 640));
    const int height = int(arg(6, 480));
    const double hfov = arg(7, 40);
    const unsigned seed = unsigned(arg(8, 1));
    const double rollRange = arg(9, 2);
    const double evRange = arg(10, 0);
    const double wbRange = arg(11, 0);
    // A hand-held camera also tilts a little between shots: each view's pitch moves within this.
    const double pitchRange = arg(12, 0);
    const bool fisheye = lens != Lens::Rectilinear;
    // A pinhole sees less than half the sphere; an equidistant fisheye may see it whole.
    if (rows < 1 || cols < 1 || width < 16 || height < 16 || !(hfov > 0.1 && hfov < (fisheye ? 360 : 150)))
        return usage();

    QImage source(QString::fromStdString(photograph));
    if (source.isNull()) {
        std::fprintf(stderr, "norv_sample_rig: cannot read %s\n", photograph.c_str());
        return 1;
    }
    source = source.convertToFormat(QImage::Format_RGB32);
    const Linear linear = toLinear(source);

    // Pixels per radian at the centre: f tan(angle) for a pinhole, f angle for a fisheye.
    const double focal = fisheye ? width / (hfov * toRadians) : width / 2.0 / std::tan(hfov / 2 * toRadians);
    const double vfov = fisheye ? height / focal / toRadians : 2 * std::atan(height / 2.0 / focal) / toRadians;
    const double circle = std::min(width, height) / 2.0;
    // Neighbours overlap by the given share of a view; the photograph spans a little more than the rig, so the
    // scale follows from its width and the rig's yaw span. A full turn spreads the columns evenly
    // round the sphere, whose width is 360 degrees.
    const double yawStep = fullTurn ? 360.0 / cols : hfov * (1.0 - overlap);
    const double pitchStep = vfov * (1.0 - overlap);
    const double yawSpan = (cols - 1) * yawStep + hfov + 2 * rollRange + 4;
    const double pitchSpan = (rows - 1) * pitchStep + vfov + 2 * rollRange + 2 * pitchRange + 4;
    const double scale = fullTurn ? source.width() / 360.0 : std::min(source.width() / yawSpan, source.height() / pitchSpan);
    const double scaleY = fullTurn ? source.height() / 180.0 : scale;
    // The view's 35 mm equivalent focal length as the program reads -f: the view's diagonal
    // stands for the 36 x 24 mm frame's.
    const double focal35 = focal * std::hypot(36.0, 24.0) / std::hypot(double(width), double(height));

    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // A view's angles and colour, drawn in the order older rigs drew them, the pitch's last.
    struct Shot
    {
        double yaw, pitch, roll, exposure, red, blue;
    };
    const auto shotOf = [&](std::mt19937& draws, int r, int c) {
        Shot a;
        a.yaw = (c - (cols - 1) / 2.0) * yawStep;
        a.pitch = ((rows - 1) / 2.0 - r) * pitchStep;
        a.roll = rollRange * unit(draws);
        a.exposure = std::pow(2.0, evRange * unit(draws));
        a.red = 1 + wbRange * unit(draws);
        a.blue = 1 + wbRange * unit(draws);
        if (pitchRange > 0) a.pitch += pitchRange * unit(draws);
        return a;
    };
    const double cx0 = source.width() / 2.0, cy0 = source.height() / 2.0;
    // Where a view's pixel falls in the photograph, in its pixels.
    const auto sourceOf = [&](const Matrix& m, int u, int v, double& sx, double& sy) {
        double x = (u + 0.5 - width / 2.0) / focal;
        double y = (v + 0.5 - height / 2.0) / focal;
        double z = 1.0;
        const double radius = std::hypot(x, y);
        if (fisheye) {
            // Equidistant: the distance from the centre is f times the angle off the axis.
            const double s = radius > 0.0 ? std::sin(radius) / radius : 1.0;
            x *= s;
            y *= s;
            z = std::cos(radius);
        }
        const double dx = m[0] * x + m[1] * y + m[2] * z;
        const double dy = m[3] * x + m[4] * y + m[5] * z;
        const double dz = m[6] * x + m[7] * y + m[8] * z;
        const double lon = std::atan2(dx, dz) / toRadians;
        const double lat = std::atan2(dy, std::hypot(dx, dz)) / toRadians;
        sx = cx0 + lon * scale - 0.5;
        sy = cy0 + lat * scaleY - 0.5;
    };
    // The sky ends at the lowest pixel (the largest y in the photograph) a view of the sky rows
    // sees; a view's lowest pixel lies on its border.
    const int skyRows = int(std::lround(skyShare * rows));
    double skyLine = -1e300, skyTop = 1e300;
    if (skyRows > 0) {
        std::mt19937 draws = random;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const Shot a = shotOf(draws, r, c);
                if (r >= skyRows) continue;
                const Matrix m = rotation(a.yaw * toRadians, a.pitch * toRadians, a.roll * toRadians);
                const auto edge = [&](int u, int v) {
                    double sx, sy;
                    sourceOf(m, u, v, sx, sy);
                    skyLine = std::max(skyLine, sy + 1.0);
                    skyTop = std::min(skyTop, sy);
                };
                for (int u = 0; u < width; ++u) edge(u, 0), edge(u, height - 1);
                for (int v = 0; v < height; ++v) edge(0, v), edge(width - 1, v);
            }
    }
    // Clear sky in linear light: a little brighter towards the horizon, smooth everywhere.
    const auto skyAt = [&](double sy, double rgb[3]) {
        const double t = std::clamp((sy - skyTop) / std::max(skyLine - skyTop, 1.0), 0.0, 1.0);
        rgb[0] = 0.16 + 0.14 * t;
        rgb[1] = 0.30 + 0.12 * t;
        rgb[2] = 0.62 + 0.08 * t;
    };
    QFile rigFile(QString::fromStdString(folder + "/rig.txt"));
    if (!rigFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "norv_sample_rig: cannot write into %s\n", folder.c_str());
        return 1;
    }
    QTextStream rig(&rigFile);
    rig.setRealNumberPrecision(10);
    rig << "scale " << scale << " hfov " << hfov << " focal35 " << focal35 << " lens " << int(lens) << " fullturn "
        << (fullTurn ? 1 : 0);
    if (skyShare > 0.0) rig << " sky " << skyRows;
    rig << "\n";

    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const auto [yaw, pitch, roll, exposure, red, blue] = shotOf(random, r, c);
            const Matrix m = rotation(yaw * toRadians, pitch * toRadians, roll * toRadians);
            QImage view(width, height, QImage::Format_RGB32);
            // Every row is its own: rows are cut on all processors, which large views need.
            std::atomic<bool> leaves{false};
            const auto cutRow = [&](int v) {
                QRgb* out = reinterpret_cast<QRgb*>(view.scanLine(v));
                for (int u = 0; u < width; ++u) {
                    if (lens == Lens::Circular &&
                        std::hypot(u + 0.5 - width / 2.0, v + 0.5 - height / 2.0) > circle) {
                        out[u] = qRgb(0, 0, 0);
                        continue;
                    }
                    double sx, sy, rgb[3];
                    sourceOf(m, u, v, sx, sy);
                    if (sy < skyLine) {
                        skyAt(sy, rgb);
                    } else {
                        if (fullTurn) // the poles' rows hold the last samples towards them
                            sy = std::clamp(sy, 0.0, linear.height - 1.000001);
                        const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
                        if (!fullTurn && (x0 < 0 || y0 < 0 || x0 + 1 >= linear.width || y0 + 1 >= linear.height)) {
                            leaves = true;
                            return;
                        }
                        const double fx = sx - x0, fy = sy - y0;
                        // Longitudes wrap round a full turn.
                        const auto column = [&](int xx) { return ((xx % linear.width) + linear.width) % linear.width; };
                        for (int k = 0; k < 3; ++k) {
                            auto at = [&](int xx, int yy) {
                                return double(linear.pixels[(std::size_t(yy) * linear.width + column(xx)) * 3 + k]);
                            };
                            rgb[k] = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                                     (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
                        }
                    }
                    rgb[0] *= exposure * red;
                    rgb[1] *= exposure;
                    rgb[2] *= exposure * blue;
                    out[u] = qRgb(int(std::lround(linearToSrgb(rgb[0]) * 255)),
                                  int(std::lround(linearToSrgb(rgb[1]) * 255)),
                                  int(std::lround(linearToSrgb(rgb[2]) * 255)));
                }
            };
            {
                // As many as the processors the tool was given (a test pinned to a few cores
                // keeps its children on them), not the machine's.
                cpu_set_t given;
                CPU_ZERO(&given);
                const int threads =
                    std::clamp(sched_getaffinity(0, sizeof given, &given) == 0 ? CPU_COUNT(&given) : 1, 1, 64);
                std::atomic<int> nextRow{0};
                std::vector<std::thread> workers;
                for (int t = 0; t < threads; ++t)
                    workers.emplace_back([&] {
                        for (int v; (v = nextRow.fetch_add(1)) < height && !leaves;) cutRow(v);
                    });
                for (std::thread& w : workers) w.join();
            }
            if (leaves) {
                std::fprintf(stderr, "norv_sample_rig: view %d-%d leaves the photograph\n", r, c);
                return 1;
            }
            const std::string name = "view-" + std::to_string(r) + "-" + std::to_string(c) + ".jpg";
            if (!view.save(QString::fromStdString(folder + "/" + name), "JPEG", 95)) {
                std::fprintf(stderr, "norv_sample_rig: cannot write %s\n", name.c_str());
                return 1;
            }
            rig << QString::fromStdString(name) << " " << yaw << " " << pitch << " " << roll << " " << exposure
                << " " << red << " " << blue << "\n";
        }
    }
    rig.flush();
    return rigFile.error() == QFile::NoError ? 0 : 1;
}
