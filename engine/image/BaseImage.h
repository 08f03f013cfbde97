#pragma once

#include "engine/image/IccProfileBuffer.h"
#include "engine/image/tbaseImageData.h"

namespace norv {

// An in-memory image with the ICC profile embedded in its file. The base of source images.
// Threading as tbaseImageData.
class BaseImage : public tbaseImageData
{
public:
    // Allocated pixels (contents undefined) and an empty profile; throws as tbaseImageData.
    BaseImage(int width, int height, int pixelType);
    // Same size and pixel type, the pixels when the source has memory, and its profile bytes.
    BaseImage(const BaseImage& other);
    BaseImage& operator=(const BaseImage&) = delete;
    ~BaseImage() override;

    // Replaces this image's profile by a copy of the other image's.
    virtual void copyProfileFrom(const BaseImage& other);

    // Empty when the image has no profile.
    IccProfileBuffer profile;
};

} // namespace norv
