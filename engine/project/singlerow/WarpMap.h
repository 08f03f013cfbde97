#pragma once

#include "engine/geometry/FrameGeometry.h"
#include "engine/render/PixelCorrection.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace norv {
class ColourCorrection;
namespace QMRegistration {
class ImageDistortion;
}
} // namespace norv

namespace norv::singlerow {

// acos(x) for 0 <= x <= 1 from a table of 262,144 steps (x outside is clamped); the tilted warp
// reads its angles here so that every map of a row rounds the same way.
double tableAcos(double x);

// The warp of one source image of W x H onto the row's cylinder (or sphere): for every warped
// pixel, where in the source it comes from and how the colour sampled there is corrected.
// Two kinds: the regular one and the wide-angle one. Positions that have no source (beyond a
// quarter turn from the optical axis, or not finite) map to (-1, -1). Built once, then read
// from many threads.
class WarpMap
{
public:
    // An empty map (no geometry, correction off); build one of the kinds next.
    WarpMap();
    ~WarpMap();
    WarpMap(const WarpMap&) = delete;
    WarpMap& operator=(const WarpMap&) = delete;
    // Geometry of the kind and the correction. Film sizes and focal length are in mm. The lens
    // model (regular kind only) and the colour correction may be null.
    WarpMap(bool wideAngle, int width, int height, double filmWidth, double filmHeight, double focalLength,
            double horizon, double barrelAmount, const QMRegistration::ImageDistortion* distortion, bool spherical,
            double strength, double shape, bool sixteenBit, const ColourCorrection* colour);

    // The regular kind. A focal length or film size that is not a positive finite number is
    // treated as 1 mm; a horizon outside [0, 1] (or NaN) is clamped (NaN → 0.5). With a lens
    // model (a copy is kept, ready for W x H) every position passes through it last, and the
    // barrel term is off.
    void buildRegular(int width, int height, double filmWidth, double filmHeight, double focalLength,
                      double horizon, double barrelAmount, bool spherical,
                      const QMRegistration::ImageDistortion* distortion = nullptr);
    // The wide-angle kind (film diagonal in place of the film size); same clamping.
    void buildWideAngle(int width, int height, double filmWidth, double filmHeight, double focalLength,
                        double horizon, double barrelAmount, bool spherical);
    // The pixel correction. With colour settings, their response and vignetting (by the distance
    // from the image centre over the half diagonal), at exposure, strength and gains 1, levels
    // 0..255 and no white balance: those are render settings, applied through the images' colour
    // tables. Without vignetting there is nothing to undo and the correction stays off. Without
    // colour settings the radial brightness correction: strength 0 turns it off; else the
    // levels-and-gamma contrast table of the pixel depth is built.
    void setUpCorrection(int width, int height, double strength, double shape, bool sixteenBit,
                         const ColourCorrection* colour = nullptr);

    // Source position of warped (x, y); (-1, -1) when it has none. True when it has one.
    bool toSource(double x, double y, double& xs, double& ys) const;
    // toSource for the columns 0 .. count - 1 of row y, into xs[] and ys[]; a level regular map
    // without barrel term reads its per-column values from a table built with the map.
    void toSourceRow(int y, int count, double* xs, double* ys) const;

    // The corrected pixel (B, G, R, A bytes or words; A is a transparency, 255 / above 65,279
    // empty) sampled at source position (xs, ys).
    void correct8(std::uint8_t pixel[4], double xs, double ys) const;
    void correct16(std::uint16_t pixel[4], double xs, double ys) const;

    double focalPixels() const { return f; }
    int warpedWidth() const { return warpedWidth_; }
    int firstColumn() const { return firstColumn_; }
    bool isWideAngle() const { return wideAngle; }
    bool tiltOn() const { return tiltOn_; }
    bool barrelOn() const { return barrelOn_; }
    bool correctionOn() const { return correctionOn_; }
    bool hasLensModel() const { return lensModel != nullptr; }
    bool hasColourCorrection() const { return colour_ != nullptr; }
    double tiltAngle() const { return u; }
    std::uint8_t table8(int v) const { return table8_[std::size_t(v)]; }
    std::uint16_t table16(int v) const { return table16_[std::size_t(v)]; }

private:
    bool toSourceRegular(double x, double y, double& xs, double& ys) const;
    bool toSourceWideAngle(double x, double y, double& xs, double& ys) const;
    // An ideal source position through the lens model, in place; false beyond the model's reach.
    bool throughLens(double& xs, double& ys) const;
    // The barrel correction of (dx, y); dy comes back relative to the horizon row.
    void barrel(double& dx, double& dy, double y) const;
    // Column range and barrel radius from the horizontal distance of each source column.
    template <class Distance> void columnRange(int width, int height, Distance distance);
    // The HSV falloff; max 255 or 65,535.
    template <class Channel> void correctPixel(Channel pixel[4], double xs, double ys, double max) const;
    // The distance of (xs, ys) from the correction centre over the half source diagonal.
    double correctionRho(double xs, double ys) const;

    bool wideAngle = false;
    bool correctionOn_ = false;
    double filmSize = 1.0;
    double filmHeight = 1.0;
    double f = 1.0;
    double f2 = 1.0;
    double inverseF = 1.0;
    double cx = 0.0;
    double horizonRow = 0.0;
    double tanUOverF = 0.0;
    double u = 0.0;
    double tanU = 0.0;
    double centreY = 0.0;
    double tiltRatio = 0.0;
    double barrelCentreX = 0.0;
    double barrelCentreY = 0.0;
    double k = 0.0;
    double oneMinusK = 1.0;
    double radius = 1.0;
    int firstColumn_ = 0;
    int warpedWidth_ = 0;
    bool barrelOn_ = false;
    bool spherical = false;
    bool tiltOn_ = false;
    std::vector<std::uint8_t> table8_ = std::vector<std::uint8_t>(256);
    std::vector<std::uint16_t> table16_ = std::vector<std::uint16_t>(65536);
    double correctionX = 0.0, correctionY = 0.0, correctionRadius = 1.0;
    double strength = 0.0, shape = 0.0;
    // Level regular maps without barrel: source x and sqrt(xs'^2 + f^2) of every warped column
    // (NaN beyond a quarter turn); the lens model, when there is one, follows.
    std::vector<double> columnX, columnScale;
    // The lens model, prepared for the source size, and its rectilinear frame.
    std::unique_ptr<QMRegistration::ImageDistortion> lensModel;
    FrameGeometry lensGeometry;
    // The colour path: an owned correction and the tables its per-pixel forms read.
    std::unique_ptr<ColourCorrection> colour_;
    QMRenderer::PixelCorrection pixelCorrection;
};

} // namespace norv::singlerow
