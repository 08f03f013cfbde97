#pragma once

// A real full-sphere photograph for tests that compare with a peer: one of Debian's blender-data
// studio lights (CC0, installed by scripts/setup), read and tone-mapped with OpenCV (test only).

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace norv::testsupport {

inline const std::filesystem::path studioLight = "/usr/share/blender/datafiles/studiolights/world/courtyard.exr";

// The EXR exposed to a mean of 0.25 and given a gamma of 1/2.2: CV_32FC3 (BGR) in 0..1, or empty
// when the file is missing or cannot be read.
inline cv::Mat toneMappedStudioLight()
{
    ::setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 1);
    cv::Mat hdr = cv::imread(studioLight.string(), cv::IMREAD_UNCHANGED);
    if (hdr.empty())
        return {};
    hdr.convertTo(hdr, CV_32FC3);
    const double scale = 0.25 / std::max(1e-6, cv::mean(hdr)[1]);
    cv::Mat tone;
    cv::pow(cv::min(cv::max(hdr * scale, 0.0), 1.0), 1.0 / 2.2, tone);
    return tone;
}

} // namespace norv::testsupport
