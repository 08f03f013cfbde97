#pragma once

#include "engine/image/SamplerTable.h"

namespace norv {

// The part every samplable image mixes in (in-memory images as tImageTransform<tbaseImageData>,
// stream images as tImageTransform<StreamImage>): the image's own sampler table, and the
// coefficients of the four-tap cubic convolution kernel with a = -0.75 that the bicubic kernels
// read. The table points back at the image it belongs to; a copy of an image gets a fresh table
// pointing at the copy, never the original's.
template <class Image> class tImageTransform
{
public:
    SamplerTable samplerTable;
    // Rows: tap offsets, then the cubic, square, linear and constant coefficients of the outer,
    // inner, inner and outer tap.
    float cubicCoefficients[5][4] = {
        {1.0f, 0.0f, 1.0f, 2.0f},   {-0.75f, 1.25f, 1.25f, -0.75f}, {3.75f, -2.25f, -2.25f, 3.75f},
        {-6.0f, 0.0f, 0.0f, -6.0f}, {3.0f, 1.0f, 1.0f, 3.0f},
    };

protected:
    explicit tImageTransform(tbaseImageProperties* owner) { samplerTable.image = owner; }
    tImageTransform(const tImageTransform&) = delete;
    tImageTransform& operator=(const tImageTransform&) = delete;
    ~tImageTransform() = default;
};

} // namespace norv
