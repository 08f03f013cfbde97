#pragma once

#include <cstdint>

class QImage;

namespace norv {

class CanvasHost;
class ColourContext;
class PanoramaBase;
class PixelConverter;
class tbaseImageData;

// How the dialog renderers turn one source pixel into a canvas word.
enum class DialogPixelRule
{
    // Crop dialog: a fully transparent pixel shows the fill colour; others get top byte 0xFF.
    HideTransparent,
    // Control-point editor: every pixel shows; top byte 0.
    ShowAll,
    // Mask dialog: the fourth channel travels as the top byte (0xFF masked), for the overlay.
    KeepTransparency,
};

// The part of a source image the dialog canvases show: the image at `zoom` image pixels per
// screen pixel, scrolled by (sx, sy) screen pixels (negative offsets centre a small image).
struct DialogImageView
{
    const tbaseImageData* image = nullptr;
    const PixelConverter* converter = nullptr;
    double zoom = 1.0;
    int sx = 0;
    int sy = 0;
};

// The view of a dialog canvas scrolled by its scroll bars, with the document's converter.
DialogImageView scrolledDialogView(const CanvasHost& canvas, const tbaseImageData* image,
                                   const PanoramaBase* document, double zoom);

// The image pass of the crop, editor and mask canvases: columns 0 .. width - 1 of rows 0 ..
// height - 1 of the target (clamped to it), each canvas pixel from the nearest source pixel
// trunc((x + sx) zoom + 0.5) or the fill colour outside the image, without pixels or for a pixel
// type the dialogs cannot show (8-bit, 16-bit, half and float RGBA can be shown; float goes
// through the converter). Rows run in parallel on poolMain. Then the display transform of
// `colours` over the area (when it has one and display colour management is on); it leaves the
// top byte as it was.
void drawDialogImage(QImage& target, int width, int height, const DialogImageView& view, DialogPixelRule rule,
                     std::uint32_t fill, ColourContext* colours);

// One source pixel as a canvas word by the rule; false (nothing written) outside the image or for
// a type that cannot be shown.
bool dialogPixel(const tbaseImageData& image, const PixelConverter* converter, int x, int y, DialogPixelRule rule,
                 std::uint32_t fill, std::uint32_t& out);

// The scroll ranges of a dialog canvas: 0 .. trunc(image size / zoom) - viewport extent with the
// viewport extent as page step; without an image 0 .. 10 - viewport extent, both values reset to
// 0 (and the bars repainted when asked).
void updateDialogScrollBars(CanvasHost& canvas, const tbaseImageData* image, double zoom, bool repaint);

} // namespace norv
