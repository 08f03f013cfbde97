#pragma once

namespace norv {

// Geometry and pixel type shared by every image: in-memory images (kind 0) and stream images
// (kind 1). No locks; changed only by the owner while no other thread uses the image.
class tbaseImageProperties
{
public:
    static constexpr int kindMemory = 0;
    static constexpr int kindStream = 1;

    // Fills the geometry for width x height pixels of `pixelType` (a PixelType code).
    tbaseImageProperties(int width, int height, int pixelType, int kind);
    virtual ~tbaseImageProperties() = default;

    // Exchanges the geometry (size, derived values, pixel type and layout, kind), nothing else.
    virtual void swap(tbaseImageProperties& other);

    int width() const { return geometry.width; }
    int height() const { return geometry.height; }
    double centreX() const { return geometry.centreX; }
    double centreY() const { return geometry.centreY; }
    int minSide() const { return geometry.minSide; }
    // Half of sqrt(width^2 + height^2), in floating point so no size overflows; its inverse is 0
    // for an image without pixels.
    double halfDiagonal() const { return geometry.halfDiagonal; }
    double invHalfDiagonal() const { return geometry.invHalfDiagonal; }
    int bytesPerPixel() const { return geometry.bytesPerPixel; }
    int channels() const { return geometry.channels; }
    int pixelType() const { return geometry.pixelType; }
    int kind() const { return geometry.kind; }

protected:
    struct Geometry
    {
        int width = 0;
        int height = 0;
        double centreX = 0.0;
        double centreY = 0.0;
        int minSide = 0;
        double halfDiagonal = 0.0;
        double invHalfDiagonal = 0.0;
        int bytesPerPixel = 0;
        int channels = 0;
        int pixelType = 0;
        int kind = 0;
    };

    tbaseImageProperties(const tbaseImageProperties&) = default;
    tbaseImageProperties& operator=(const tbaseImageProperties&) = default;

    // Width, height and everything derived from them; the pixel type is kept.
    void setSize(int width, int height);
    void setPixelType(int pixelType);

    Geometry geometry;
};

} // namespace norv
