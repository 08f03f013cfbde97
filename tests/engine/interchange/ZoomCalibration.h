#pragma once

// A zoom of a camera lensfun does not know, calibrated at one focal length: what the lensfun
// file tests and the file's fuzz target add. Its name holds the characters XML escapes.

#include "engine/interchange/LensfunProfile.h"

namespace norv::test {

inline LensfunCalibration zoomAt(double focal, double a)
{
    LensfunCalibration c;
    c.cameraMaker = "Vireo";
    c.cameraModel = "Vireo HX 9";
    c.mount = "Vireo Vireo HX 9";
    c.lensMaker = "Vireo";
    c.lensModel = "Vireo Zoom 5-15mm f/3.5-5.6 & <Macro>";
    c.cropFactor = 6.05;
    c.aspectRatio = 4.0 / 3;
    c.focalMm = focal;
    c.ptlens = {a, -0.02, 0.003};
    c.hasVignetting = true;
    c.aperture = 4;
    c.pa = {-0.3, 0.05, -0.01};
    return c;
}

} // namespace norv::test
