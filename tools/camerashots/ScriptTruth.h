#pragma once

// A Hugin script (.pto) a registration wrote, held against the take it registered, whose shots'
// rotations and lens are known: how far the fitted field of view, relative turns, horizon and lens
// are from the truth.

#include "tools/camerashots/CameraShots.h"

#include <map>
#include <string>
#include <vector>

namespace norv::camerashots {

struct ScriptImage
{
    std::string name;                     // the file's name without its folder
    std::map<std::string, double> values; // v y p r a b c d e ... (links =N resolved)
    double value(const std::string& key) const;
};

struct Script
{
    std::vector<ScriptImage> images;
    double width = 0, height = 0; // of the panorama (the "p" line)
    bool read = false;
};

Script readScript(const std::string& path);

struct Accuracy
{
    int images = 0;                // of the take, found in the script
    double fieldError = 1;         // worst |v - truth| / truth
    double worstTurn = 180;        // degrees: the worst overlapping pair's relative rotation off the truth
    double worstSpan = 180;        // degrees: the same over any two shots (a row's ends too)
    double horizonTilt = 180;      // degrees: the panorama's up off the world's
    double cornerDistortion = 1e9; // pixels: the lens's bend the fitted model leaves, up to the corners
    double width = 0, height = 0;  // of the panorama
};

// The fitted lens against the true one along the diagonal: both undone to ideal radii, the fitted
// scaled onto the true (a focal length bends no line), the worst difference in pixels.
double remainingDistortion(const ScriptImage& fitted, const LensProfile& truth, int width, int height);

Accuracy accuracyOf(const Script& script, const Take& take);

} // namespace norv::camerashots
