/*
 * Keeps an image's geometry consistent by deriving the dependent values whenever size or pixel
 * type is set. The two setters touch separate fields, so either can run alone, and a swap moves
 * the whole set.
 */
#include "engine/image/tbaseImageProperties.h"

#include "engine/image/PixelTypes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace norv {

tbaseImageProperties::tbaseImageProperties(int width, int height, int pixelType, int kind)
{
    geometry.kind = kind;
    setPixelType(pixelType);
    setSize(width, height);
}

void tbaseImageProperties::swap(tbaseImageProperties& other)
{
    std::swap(geometry, other.geometry);
}

void tbaseImageProperties::setSize(int width, int height)
{
    geometry.width = width;
    geometry.height = height;
    geometry.centreX = width * 0.5;
    geometry.centreY = height * 0.5;
    geometry.minSide = std::min(width, height);
    const double w = width, h = height;
    geometry.halfDiagonal = std::sqrt(w * w + h * h) * 0.5;
    // A 3 x 4 image gives a half diagonal of 2.5 and an inverse of 0.4.
    geometry.invHalfDiagonal = geometry.halfDiagonal > 0.0 ? 1.0 / geometry.halfDiagonal : 0.0;
}

void tbaseImageProperties::setPixelType(int pixelType)
{
    geometry.pixelType = pixelType;
    pixelTypeLayout(pixelType, &geometry.bytesPerPixel, &geometry.channels);
}

} // namespace norv
