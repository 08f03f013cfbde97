#pragma once

#include "engine/geometry/ProjectionWrap360.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageProperties.h"

#include <memory>

namespace norv::test {

// A view of a panorama of the given size and extent (degrees); only the panorama's geometry
// exists, no pixels.
struct Panorama
{
    Panorama(int width, int height, double panDeg, double tiltMinDeg, double tiltMaxDeg,
             ProjectionKind kind = ProjectionKind::Spherical)
        : image(width, height, PixelType::Rgba8, tbaseImageProperties::kindMemory),
          extent{0.0, panDeg * degToRad, tiltMinDeg * degToRad, tiltMaxDeg * degToRad},
          view(std::make_unique<QMRenderer::ProjectionWrap360>(&image, 0, nullptr, extent, int(kind)))
    {
    }
    tbaseImageProperties image;
    double extent[4];
    std::unique_ptr<QMRenderer::ProjectionWrap360> view;
};

} // namespace norv::test
