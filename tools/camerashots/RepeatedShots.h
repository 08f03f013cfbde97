#pragma once

// The same view shot again and again from a hand held still, as tour makers shoot a crowded
// lobby: every frame is cut from one photograph read as a part of the sphere (ideal pinhole,
// the hand turning a fraction of a degree between frames), with its own exposure and sensor
// noise, saved as a camera names its files with the exposure in their EXIF (1/250 s at f/8 and
// ISO 100, longer by the frame's gain); a passer-by stands in some of the frames, a few
// degrees further on in each. A Hugin script (stack.pto) places the frames as they were shot,
// with their exposures, so a render needs no alignment. With `passerBy` false the same frames
// come out without anybody in them, the same noise and all: the clean background to measure a
// render against.

#include <string>
#include <vector>

namespace norv::camerashots {

struct StackPlan
{
    std::string photograph;          // equirectangular, spanning `photographSpan` degrees across
    double photographSpan = 120.0;
    int width = 360, height = 270;
    double hfov = 50.0;              // degrees
    int frames = 3;
    std::vector<int> passerByIn;     // frames (0-based) the passer-by stands in
    double passerBySpacing = 7.0;    // degrees between one frame's passer-by and the next's (4.6 wide)
    std::vector<double> gains;       // linear exposure of each frame (1 when missing)
    double noise = 2.0;              // sensor noise, levels of 255 at mid grey
    double handJitter = 0.3;         // each frame turned within +- this, degrees
    unsigned seed = 1;
    std::string namePattern = "IMG_%04d.JPG";
    int firstNumber = 42;
    int jpegQuality = 95;
    bool passerBy = true;
    bool exposureInExif = true;      // false: the frames carry no exposure (a phone's export)
};

struct StackTake
{
    std::vector<std::string> files; // names inside the folder
    std::string script;             // the path of stack.pto
    std::string error;              // empty when everything was written
};

// Writes the frames and stack.pto into `folder` (which must exist).
StackTake shootStack(const StackPlan& plan, const std::string& folder);

} // namespace norv::camerashots
