#pragma once

#include "engine/geometry/ImageDistortion.h"
#include "engine/registration/MinimizeTask.h"

#include <memory>

namespace norv::QMRegistration {

// The least-squares problem whose solution is the old lens model's inverse: four coefficients
// q0..q3 of Q(x) = 1 + q3 x + q2 x^2 + q1 x^3 + q0 x^4 such that taking 150 radii from 1/133 to
// 150/133 half diagonals forward through the model and back through Q returns them.
class MinimizeDistortionOldTask : public MinimizeTask
{
public:
    // mode 1 or 2 selects the bounds (mode 2 allows far larger inverse coefficients).
    MinimizeDistortionOldTask(const double forward[4], double halfWidth, double halfHeight, int mode);

    void getBounds(double* lower, double* upper, double* factor) override;
    void evaluate(const double* x, double* residuals, int previousParameter, int changedParameter,
                  const RowIntervals* rows) override;
    bool isBounded() const override { return true; }

    static constexpr int sampleCount = 150;
    double sampleRadii[sampleCount];
    int mode = 1;
    double forward[4]; // a, b, c, d
    double halfWidth = 0.5;
    double halfHeight = 0.5;
    double halfDiagonal = 0.0;
    double forwardNorm = 1.0; // P(e)
    double shortRatio = 0.0;  // e = short half side / half diagonal
};

// Fits model's inverse for an image of width x height and stores it in inverse and inverseNorm;
// coefficients, shifts and radius table stay. A model whose own normalisation P(e) or whose
// fitted Q(e) is not positive gets the identity inverse (no division by zero later).
void fitDistortionOld(ImageDistortion& model, int lensMode, double width, double height);

// A model with these values, made ready for an image of width x height (1 x 1 when not
// positive). What ImageEntry::setLensDistortion stores.
std::unique_ptr<ImageDistortion> makeLensDistortion(double a, double b, double c, double d,
                                                    const double shiftPortrait[2], const double shiftLandscape[2],
                                                    int lensMode, bool oldModel, int width, int height);

// Installs fitDistortionOld as the geometry's old-model fit; engineStartup calls it.
void installLensDistortionFit();

} // namespace norv::QMRegistration
