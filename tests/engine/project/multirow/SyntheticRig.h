#pragma once

// A rig of views cut by pure rotation from a real photograph (the Debian wallpapers of
// plasma-workspace-wallpapers, or blender-data's full-sphere studio lights, both installed by
// scripts/setup), each with its own roll, exposure and white balance, as image entries of a
// project. A wallpaper is read as an equirectangular patch 100 degrees wide, a studio light as the
// whole sphere; every view is a rectilinear or an equidistant fisheye camera at the centre.

#include "engine/image/PixelTypes.h"
#include "engine/photometric/ResponseCurves.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "tests/engine/registration/SyntheticPanorama.h"
#include "tests/support/StudioLight.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace norv::test {

using QMRegistration::synthetic::Rotation3;

inline std::filesystem::path wallpaper(const std::string& name, const std::string& size = "2560x1600.jpg")
{
    return std::filesystem::path("/usr/share/wallpapers") / name / "contents/images" / size;
}

struct RigView
{
    double yaw = 0.0, pitch = 0.0, roll = 0.0;
    double gain = 1.0;           // linear exposure factor
    double whiteBalance[3] = {1, 1, 1}; // B, G, R, luminance-neutral
    Rotation3 truth;
};

struct Rig
{
    int width = 600;
    int height = 450;
    double hfov = 30.0;
    // 1 rectilinear; 3 equidistant fisheye filling the frame; 4 the same inside an image circle
    // of circleRadius pixels about the centre, black outside.
    int lens = 1;
    double circleRadius = 0.0;
    // Barrel distortion of a compact camera's wide end: a pixel at radius r (in half heights)
    // from the centre sees the ray of the pinhole's r (1 + barrel r^2).
    double barrel = 0.0;
    std::vector<RigView> views;

    double focal() const
    {
        const double half = hfov * 0.5 * 0.017453292519943295;
        return lens == 1 ? width * 0.5 / std::tan(half) : width * 0.5 / half;
    }
};

// rows x columns views on a regular pattern (yaw step, pitch step) with random roll (+-rollMax
// degrees), exposure (+-evMax) and white balance (+-wbMax, relative).
inline Rig makeRig(int rows, int columns, double yawStep, double pitchStep, double rollMax, double evMax,
                   double wbMax, unsigned seed)
{
    Rig rig;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            RigView v;
            v.yaw = (c - (columns - 1) * 0.5) * yawStep;
            v.pitch = ((rows - 1) * 0.5 - r) * pitchStep;
            v.roll = rollMax * unit(rng);
            v.gain = std::exp2(evMax * unit(rng));
            const double wr = 1.0 + wbMax * unit(rng), wb = 1.0 + wbMax * unit(rng);
            // Green takes what keeps the luminance (the equalisation's weights) unchanged.
            const double wg = (1.0 - 0.2989 * wr - 0.114 * wb) / 0.587;
            v.whiteBalance[0] = wb;
            v.whiteBalance[1] = wg;
            v.whiteBalance[2] = wr;
            v.truth = Rotation3::fromDegrees(v.yaw, v.pitch, v.roll);
            rig.views.push_back(v);
        }
    return rig;
}

// The photograph as linear colour (B, G, R floats) through the default camera response,
// spanning `spanDegrees` of longitude.
struct LinearPhoto
{
    cv::Mat linear; // CV_32FC3
    float toImage[curveSamples] = {};
    double span = 3.141592653589793;
    bool fullSphere = false; // longitudes wrap around, latitudes span -90 to 90 degrees

    LinearPhoto() = default;
    explicit LinearPhoto(const std::filesystem::path& path, double spanDegrees = 100.0)
        : span(spanDegrees * 0.017453292519943295)
    {
        float toLinear[curveSamples];
        buildCurves(toLinear);
        cv::Mat photo = cv::imread(path.string(), cv::IMREAD_COLOR);
        if (photo.empty()) return;
        linear.create(photo.rows, photo.cols, CV_32FC3);
        for (int y = 0; y < photo.rows; ++y)
            for (int x = 0; x < photo.cols; ++x)
                for (int c = 0; c < 3; ++c)
                    linear.at<cv::Vec3f>(y, x)[c] = toLinear[photo.at<cv::Vec3b>(y, x)[c] * 4];
    }

    void buildCurves(float* toLinear)
    {
        buildLinearizationCurve(toLinear, defaultResponseWeights);
        buildResponseCurve(toLinear, toImage, defaultResponseWeights);
    }

    // Blender's full-sphere studio light (linear light), exposed to a mean of 0.18.
    static LinearPhoto studioLight()
    {
        LinearPhoto photo;
        float toLinear[curveSamples];
        photo.buildCurves(toLinear);
        photo.span = 2.0 * 3.141592653589793;
        photo.fullSphere = true;
        ::setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 1);
        cv::Mat hdr = cv::imread(testsupport::studioLight.string(), cv::IMREAD_UNCHANGED);
        if (hdr.empty() || hdr.channels() != 3) return photo;
        hdr.convertTo(photo.linear, CV_32FC3, 0.18 / std::max(1e-6, cv::mean(hdr)[1]));
        return photo;
    }

    bool empty() const { return linear.empty(); }

    float imageValue(double v) const
    {
        const double t = std::clamp(v, 0.0, 1.0) * (curveSamples - 1);
        const int i = std::min(int(t), curveSamples - 2);
        return float(toImage[i] + (toImage[i + 1] - toImage[i]) * (t - i));
    }

    // Bilinear colour at longitude and latitude (radians); false outside the patch.
    bool sample(double lon, double lat, cv::Vec3f& out) const
    {
        const double u = (lon / span + 0.5) * linear.cols - 0.5;
        const double v = (0.5 - lat / (span * linear.rows / linear.cols)) * linear.rows - 0.5;
        if (fullSphere) {
            const int x0 = int(std::floor(u)), y0 = std::clamp(int(std::floor(v)), 0, linear.rows - 2);
            const float fx = float(u - x0), fy = std::clamp(float(v - y0), 0.0f, 1.0f);
            const auto at = [&](int x, int y) { return linear.at<cv::Vec3f>(y, ((x % linear.cols) + linear.cols) % linear.cols); };
            out = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                  (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
            return true;
        }
        if (u < 0 || v < 0 || u >= linear.cols - 1 || v >= linear.rows - 1) return false;
        const int x0 = int(u), y0 = int(v);
        const float fx = float(u - x0), fy = float(v - y0);
        out = (linear.at<cv::Vec3f>(y0, x0) * (1 - fx) + linear.at<cv::Vec3f>(y0, x0 + 1) * fx) * (1 - fy) +
              (linear.at<cv::Vec3f>(y0 + 1, x0) * (1 - fx) + linear.at<cv::Vec3f>(y0 + 1, x0 + 1) * fx) * fy;
        return true;
    }
};

// View v as an 8-bit image entry (alpha 0: opaque) named "view<v>.jpg", with its working copy.
inline ImageEntry* renderEntry(const Rig& rig, int v, const LinearPhoto& photo)
{
    const RigView& view = rig.views[std::size_t(v)];
    auto* image = new PanoImage(rig.width, rig.height, PixelType::Rgba8);
    const double f = rig.focal();
    for (int y = 0; y < rig.height; ++y) {
        std::uint8_t* row = image->rowPointer(y);
        for (int x = 0; x < rig.width; ++x) {
            const double cx = x - (rig.width - 1) * 0.5, cy = y - (rig.height - 1) * 0.5;
            const double bent = 1.0 + rig.barrel * (cx * cx + cy * cy) / (0.25 * rig.height * rig.height);
            const double dx = cx * bent, dy = cy * bent;
            double local[3] = {dx, dy, f};
            cv::Vec3f c(0, 0, 0);
            const double r = std::hypot(dx, dy);
            if (rig.lens != 1) {
                // Equidistant: the distance from the centre is f times the angle off the axis.
                const double theta = r / f, s = r > 0.0 ? std::sin(theta) / r : 1.0 / f;
                local[0] = dx * s, local[1] = dy * s, local[2] = std::cos(theta);
            }
            double ray[3];
            view.truth.apply(local, ray);
            const double n = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
            if (rig.lens != 4 || r <= rig.circleRadius)
                photo.sample(std::atan2(ray[0], ray[2]), -std::asin(ray[1] / n), c);
            for (int k = 0; k < 3; ++k)
                row[4 * x + k] = std::uint8_t(
                    std::clamp(photo.imageValue(c[k] * view.gain * view.whiteBalance[k]) * 255.0f + 0.5f, 0.0f, 255.0f));
            row[4 * x + 3] = 0;
        }
    }
    auto* entry = new ImageEntry(image);
    image->files.source.path = u"view" + std::u16string(1, char16_t(u'0' + v % 10)) + u".jpg";
    entry->makeWorkingCopy(1.0, nullptr);
    return entry;
}

} // namespace norv::test
