#pragma once

#include "engine/geometry/GeometryTypes.h"

namespace norv {

class ImageParams;

// A render list as the mapping reads it: per image, in render order, its camera parameters and
// the size of the image that is sampled, plus the bookkeeping a list render keeps in each entry
// (the sampler contexts of a render implement it). Used on the thread that sets up the render.
class RenderList
{
public:
    virtual ~RenderList() = default;

    virtual int imageCount() const = 0;
    virtual const ImageParams& imageParams(int image) const = 0;
    virtual ImageSize imageSize(int image) const = 0;

    // Before a list render: every entry's highest sampled row is reset and its stream-source flag
    // set (true) or cleared.
    virtual void beginListRender(bool streamSources) { (void)streamSources; }
    // The bounding box of the image's footprint, (-1, -1, -1, -1) when it has none.
    virtual void setFootprintBox(int image, const IntRect& box) { (void)image, (void)box; }
    // After a list render: every stream image an entry owns is deleted and the entry cleared.
    virtual void releaseOwnedStreamImages() {}
};

} // namespace norv
