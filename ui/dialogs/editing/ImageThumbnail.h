#pragma once

#include <QImage>

namespace norv {
class ColourContext;
class tbaseImageData;
} // namespace norv

// Draws a reduced picture of `image` (8-bit, 16-bit or half RGBA) into `target` (32-bit ARGB),
// centred and letterboxed on `background`, the `margin` leftmost columns transparent, by nearest
// neighbour from the full image. With a colour context the display transform is applied to the
// drawn rectangle; half images need one for their conversion to 8 bits (without, the default
// conversion is used).
void drawImageThumbnail(norv::ColourContext* colours, const norv::tbaseImageData& image, QImage& target,
                        QRgb background, int margin);

class QFont;

// The image number over a strip thumbnail of the editing dialogs: white on a darker relief, in
// the rectangle right of the transparent margin.
void drawThumbnailNumber(QImage& target, const QFont& font, int margin, int number);
