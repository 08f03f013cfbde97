#pragma once

#include <cstdint>

class QObject;

namespace norv {
class ColourContext;
class tbaseImageData;
} // namespace norv

// Where a pass of the rotate preview draws: the drawn area [x0, x1) x [y0, y1) in preview pixels,
// the map from the image's unit square to the preview (placed top-left corner c, edge vectors u
// along the top and v down the left side), the corners' coordinates sorted ascending, and whether
// cropping the empty corners away would leave enough of the image.
struct RotatePreviewGeometry
{
    int x0 = 1, y0 = 1, x1 = 1, y1 = 1;
    double cx = 0, cy = 0, ux = 0, uy = 0, vx = 0, vy = 0;
    int cornerX[4] = {}, cornerY[4] = {};
    bool cropPossible = false;
};

// An image of width x height turned by `radians` (clockwise on screen for a positive angle), fitted
// into a preview of previewWidth x previewHeight inside a one-pixel frame and never enlarged.
RotatePreviewGeometry rotatePreviewGeometry(int width, int height, int previewWidth, int previewHeight,
                                            double radians);

// What the preview's row callback draws from; one for the program, since that callback is a plain
// function. The GUI thread writes it before it asks for a pass, the preview worker reads it.
struct RotatePreviewState
{
    QObject* dialog = nullptr; // receives the crop test's verdict as events 1810 and 1811
    int previewWidth = 0, previewHeight = 0;
    double radians = 0;
    const norv::tbaseImageData* image = nullptr;
    norv::ColourContext* colours = nullptr;
    std::uint32_t background = 0, shadow = 0, highlight = 0, fill = 0; // 0x00RRGGBB
    bool raster = false;
    bool cropLines = false;
    bool cropEnabled = true; // the crop box's enabled state
    RotatePreviewGeometry geometry;
};

inline constexpr int cropPossibleEvent = 1810;
inline constexpr int cropImpossibleEvent = 1811;

RotatePreviewState& rotatePreviewState();

// The preview's row callback: at row 0 it computes the pass's geometry and posts the crop
// verdict, then draws the row (sunken frame, nearest-neighbour image, raster and crop lines).
int rotatePreviewRow(int row, std::uint32_t* pixels);
