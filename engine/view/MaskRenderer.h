#pragma once

#include "engine/view/LineDrawer.h"
#include "engine/view/MaskBrush.h"
#include "engine/view/PRenderHost.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace norv {

class PanoramaBase;
class tbaseImageData;

// The mask dialog's link to its brush-size slider.
struct BrushSizeSlider
{
    std::function<int()> value;
    std::function<int()> maximum;
    std::function<void(int)> setValue;
};

// The render host of one mask-dialog canvas: the image with its masked pixels under a tinted
// checkerboard, the brush outline at the pointer and the correspondence cross, and the mouse
// input that paints (left), unpaints (right) or, with Alt, resizes the brush. The mask is the
// image's own fourth channel. Owned by the dialog; GUI thread only (image rows on poolMain).
class MaskRenderer : public PRenderHost
{
public:
    MaskRenderer(PanoramaBase* document, CanvasHost* canvas);

    void render(QImage* target, QRect* exposed) override;
    void updateScrollBars() override;

    void setZoom(double zoom);
    // Mouse state bits: 0 Shift, 1 Ctrl, 2 left held, 3 right held, 4 Alt. Buttons: 1 left, 2
    // right. Both return 0 and fill dirty (-1s: nothing; (0, 0, w, h): the whole viewport).
    int mousePress(int x, int y, int dirty[4], int state, int button);
    int mouseMove(int x, int y, int dirty[4], int state);
    // The release as the dialog handles it: the press is forgotten, and the last painted point
    // too unless Shift is held (so Shift-clicks chain straight strokes).
    void mouseRelease(int state);
    // The image pixels the stamps since the last call may have touched (empty: none), and
    // whether the last of them masked; the dialog turns each stroke into one step of its history.
    MaskRect takeStroke();
    bool strokeMasked = true;

    void screenToImage(int x, int y, double out[2]) const;
    void imageToScreen(double x, double y, int out[2]) const;
    // The inverted outline of the brush centred on a viewport position.
    void drawBrushOutline(double x, double y);

    PanoramaBase* document;
    double zoom = 1.0;
    tbaseImageData* image = nullptr;
    std::unique_ptr<LineDrawerQt> drawer;
    double lastPaintPos[2] = {-10000.0, -10000.0};
    int pressX = -10000;
    int pressY = -10000;
    int pressSize = 0;
    std::uint32_t tint = 0xFFFF00;
    MaskBrush brush;
    CanvasHost* canvas;
    double pointerPos[2] = {-10000.0, -10000.0};
    double crossPos[2] = {-10000.0, -10000.0};
    BrushSizeSlider slider;

private:
    void drawImage(QImage& target, int width, int height);
    void paintTo(double toX, double toY, bool mask);
    void addToStroke(MaskRect r, bool mask);

    MaskRect stroke_;
};

// The canvas word of a masked pixel v (0xTTRRGGBB, channels of the picture) under the tint in
// 8 x 8 cells: odd cells halve the channels, even ones lift each by 64; both keep only the
// tint's channels.
std::uint32_t maskOverlayPixel(std::uint32_t v, int row, int column, std::uint32_t tint);

} // namespace norv
