#pragma once

namespace norv {
class tbaseImageData;
}

namespace norv::singlerow {

// Where the single-row pipeline has put one image in its strip: the offsets and overlaps found
// for it and the pipeline's flags. Plain values, copied whole between images.
struct SingleRowPlacement
{
    int offsetX = 0;
    int offsetY = 0;
    int overlapLeft = 0;
    int overlapRight = 0;
    unsigned flags = 0;
};

// The single-row part of every source image: a reference to the image it belongs to and its
// placement in the strip. Owned by that image; used by the thread that owns the image.
class SingleRowImage
{
public:
    explicit SingleRowImage(tbaseImageData& image) : image(&image) {}
    SingleRowImage(const SingleRowImage&) = delete;
    SingleRowImage& operator=(const SingleRowImage&) = delete;
    virtual ~SingleRowImage() = default;

    // Zeroes the placement values (offsets, overlaps, flags).
    void resetPlacement() { placement = SingleRowPlacement{}; }
    // Copies the other image's placement; the image reference stays this part's own.
    void copyPlacementFrom(const SingleRowImage& other) { placement = other.placement; }

    tbaseImageData& placedImage() const { return *image; }

    SingleRowPlacement placement;

private:
    tbaseImageData* image;
};

} // namespace norv::singlerow
