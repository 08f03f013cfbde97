/*
 * Pairs the pixels held by tbaseImageData with an ICC profile.
 */
#include "engine/image/BaseImage.h"

namespace norv {

BaseImage::BaseImage(int width, int height, int pixelType) : tbaseImageData(width, height, pixelType) {}

BaseImage::BaseImage(const BaseImage& other) : tbaseImageData(other), profile(other.profile) {}

BaseImage::~BaseImage() = default;

void BaseImage::copyProfileFrom(const BaseImage& other)
{
    // Only the profile changes; the pixel values are not converted.
    profile.copyFrom(other.profile);
}

} // namespace norv
