/*
 * Parses a Hugin script into per-image values keyed by their letters, then scores them against the
 * take that was registered. accuracyOf pairs images with shots by file name, turns both sets of
 * angles into matrices and keeps the worst deviations, with remainingDistortion comparing the lens
 * curves. Rotations are compared as turns between two shots, because a registration may place the
 * whole panorama at any orientation; that shared orientation is judged separately, as the
 * horizon's tilt.
 */
#include "tools/camerashots/ScriptTruth.h"
#include "tools/camerashots/RigGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

namespace norv::camerashots {

namespace {

// a^T b
Matrix transposedTimes(const Matrix& a, const Matrix& b)
{
    // A rotation's transpose is its inverse, so for two rotations this is the turn between them.
    return multiply({a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]}, b);
}

Matrix rotationOf(double yaw, double pitch, double roll)
{
    return rotation(yaw * toRadians, pitch * toRadians, roll * toRadians);
}

double angleOf(const Matrix& m)
{
    // A rotation's trace is 1 + 2 cos(angle): the identity has 3, which gives 0 degrees. Rounding
    // can push the cosine just past 1, where acos returns NaN, hence the clamp.
    return std::acos(std::clamp((m[0] + m[4] + m[8] - 1) / 2, -1.0, 1.0)) * 180 / pi;
}

} // namespace

double ScriptImage::value(const std::string& key) const
{
    const auto it = values.find(key);
    // A parameter the script leaves out counts as 0.
    return it == values.end() ? 0.0 : it->second;
}

Script readScript(const std::string& path)
{
    Script script;
    std::ifstream in(path);
    // An unopened file comes back with `read` false and no images.
    if (!in) return script;
    script.read = true;
    const std::regex token(R"(([A-Za-z]+)(=?)(-?[0-9.eE+-]+))");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("p ", 0) != 0 && line.rfind("i ", 0) != 0) continue;
        ScriptImage image;
        std::string rest = line.substr(2);
        // The quoted name is cut out before the line is split at blanks, since it may hold blanks
        // itself. Without a slash, npos + 1 is 0 and the whole name is kept.
        const auto quote = rest.find("n\"");
        if (quote != std::string::npos) {
            const auto end = rest.find('"', quote + 2);
            const std::string name = rest.substr(quote + 2, end - quote - 2);
            image.name = name.substr(name.find_last_of('/') + 1);
            rest.erase(quote, end == std::string::npos ? end : end - quote + 1);
        }
        std::istringstream words(rest);
        std::string word;
        while (words >> word) {
            std::smatch m;
            if (!std::regex_match(word, m, token)) continue;
            double v = std::stod(m[3].str());
            if (m[2].length() > 0) { // a link to an earlier image's value
                // The number after "=" indexes the images read so far: "v=0" copies the first
                // image's v. That one was resolved when it was read, so chains of links work; an
                // index not yet read gives 0.
                const std::size_t other = std::size_t(v);
                v = other < script.images.size() ? script.images[other].value(m[1].str()) : 0.0;
            }
            image.values[m[1].str()] = v;
        }
        if (line[0] == 'p') {
            script.width = image.value("w");
            script.height = image.value("h");
        } else {
            // Only "i" lines are stored, which keeps an image's index equal to the number that
            // links use.
            script.images.push_back(image);
        }
    }
    return script;
}

double remainingDistortion(const ScriptImage& fitted, const LensProfile& truth, int width, int height)
{
    LensProfile lens;
    lens.a = fitted.value("a");
    lens.b = fitted.value("b");
    lens.c = fitted.value("c");
    // Radii are in units of half the shorter side: for 360 x 270 that is 135 pixels, and the
    // corner lies at 225 / 135 = 1.667.
    const double half = std::min(width, height) / 2.0;
    const double corner = std::hypot(width, height) / 2.0 / half;
    std::vector<double> f, t;
    for (int i = 1; i <= 100; ++i) {
        const double rd = corner * i / 100;
        f.push_back(idealRadius(lens, rd));
        t.push_back(idealRadius(truth, rd));
    }
    // ft / tt is the least-squares scale from the true radii to the fitted ones: if every f is
    // 1.02 t, it is 1.02 and no difference remains.
    double ft = 0, tt = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        ft += f[i] * t[i];
        tt += t[i] * t[i];
    }
    double worst = 0;
    for (std::size_t i = 0; i < f.size(); ++i) worst = std::max(worst, std::abs(f[i] - ft / tt * t[i]) * half);
    return worst;
}

Accuracy accuracyOf(const Script& script, const Take& take)
{
    Accuracy a;
    a.width = script.width;
    a.height = script.height;
    std::vector<Matrix> fitted, known;
    a.fieldError = 0;
    a.cornerDistortion = 0;
    for (const ScriptImage& image : script.images)
        for (const Shot& shot : take.shots)
            if (shot.file == image.name) {
                ++a.images;
                // Both lists grow together, so one index means the same shot in each.
                fitted.push_back(rotationOf(image.value("y"), image.value("p"), image.value("r")));
                known.push_back(rotationOf(shot.yaw, shot.pitch, shot.roll));
                a.fieldError = std::max(a.fieldError, std::abs(image.value("v") - take.hfov) / take.hfov);
                a.cornerDistortion =
                    std::max(a.cornerDistortion, remainingDistortion(image, take.lens, take.width, take.height));
            }
    // Turns need a pair; with fewer than two matches the turn, span and tilt keep their starting
    // 180 degrees.
    if (fitted.size() < 2) return a;
    // Shots overlap when their axes are less than a field of view apart.
    a.worstTurn = 0;
    a.worstSpan = 0;
    for (std::size_t i = 0; i < fitted.size(); ++i)
        for (std::size_t j = i + 1; j < fitted.size(); ++j) {
            const Matrix truth = transposedTimes(known[i], known[j]);
            // A rotation G common to all fitted shots cancels, as (G A)^T (G B) = A^T B, so only
            // errors between the two shots remain.
            const double off = angleOf(transposedTimes(transposedTimes(fitted[i], fitted[j]), truth));
            a.worstSpan = std::max(a.worstSpan, off);
            if (angleOf(truth) < take.hfov) a.worstTurn = std::max(a.worstTurn, off);
        }
    // The panorama's up in the world: each shot's known rotation times its fitted one's inverse
    // turns the panorama's frame into the world's; the up directions they give, averaged.
    double up[3] = {0, 0, 0};
    for (std::size_t i = 0; i < fitted.size(); ++i)
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t k = 0; k < 3; ++k) up[r] += known[i][r * 3 + k] * fitted[i][3 + k];
    a.horizonTilt = std::atan2(std::hypot(up[0], up[2]), std::abs(up[1])) * 180 / pi;
    // The absolute value above folds the angle into 0 to 90; a negative y means upside down, so
    // (0, -5, 0) gives 180, not 0.
    if (up[1] < 0) a.horizonTilt = 180 - a.horizonTilt;
    return a;
}

} // namespace norv::camerashots
