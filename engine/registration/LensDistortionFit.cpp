/*
 * Fits the inverse polynomial of the old lens model by bounded least squares and builds
 * ready-to-use distortion models. installLensDistortionFit hands fitDistortionOld to the geometry
 * code as a callback; makeLensDistortion fills in a model's values first and calls prepare last.
 * The task class supplies the minimiser with bounds and residuals, and its result reaches the
 * model only after its normalisation has passed a check.
 */
#include "engine/registration/LensDistortionFit.h"

#include "engine/registration/BoundedMinimizer.h"

#include <algorithm>
#include <cmath>

namespace norv::QMRegistration {
namespace {

double forwardPoly(const double* k, double t)
{
    // Coefficients run from the highest power down: k[3] goes with t and k[0] with t^4. At t = 0
    // the value is 1.
    return 1.0 + k[3] * t + k[2] * t * t + k[1] * t * t * t + k[0] * t * t * t * t;
}

double inversePoly(const double* q, double t)
{
    return 1.0 + q[3] * t + q[2] * t * t + q[1] * t * t * t + q[0] * t * t * t * t;
}

} // namespace

MinimizeDistortionOldTask::MinimizeDistortionOldTask(const double k[4], double hw, double hh, int m)
    : mode(m), halfWidth(hw), halfHeight(hh)
{
    std::copy(k, k + 4, forward);
    halfDiagonal = std::sqrt(hw * hw + hh * hh);
    // For half sides 1.5 and 1.0 the half diagonal is about 1.803, so e is about 0.555.
    shortRatio = std::min(hw, hh) / halfDiagonal;
    forwardNorm = forwardPoly(forward, shortRatio);
    for (int i = 0; i < sampleCount; ++i)
        sampleRadii[i] = (i + 1) * 0.007518796992481203 * halfDiagonal;
    parameterCount = 4;
    // All-zero coefficients make Q equal to 1, so the fit starts from the identity.
    parameters.assign(4, 0.0);
    residualCount = sampleCount;
}

void MinimizeDistortionOldTask::getBounds(double* lower, double* upper, double* factor)
{
    static constexpr double mode1[4] = {0.05, 0.08, 0.1, 0.1};
    for (int j = 0; j < 4; ++j) {
        // Mode 2 gives each coefficient the range -15 to 15; otherwise the first one gets -0.15 to
        // 0.15 and the last two -0.3 to 0.3.
        const double m = mode == 2 ? 5.0 : mode1[j];
        lower[j] = -3.0 * m;
        upper[j] = 3.0 * m;
        factor[j] = -1.0;
    }
}

void MinimizeDistortionOldTask::evaluate(const double* x, double* residuals, int, int, const RowIntervals*)
{
    const double inverseNorm = inversePoly(x, shortRatio);
    for (int i = 0; i < sampleCount; ++i) {
        const double r = sampleRadii[i];
        // Dividing by P(e) leaves the radius of the short half side where it is, since there r /
        // halfDiagonal equals e.
        const double u = r * forwardPoly(forward, r / halfDiagonal) / forwardNorm;
        const double v = u * inversePoly(x, u / halfDiagonal) / inverseNorm - r;
        // A Q(e) of zero makes the residual infinite; the minimiser needs finite values.
        residuals[i] = std::isfinite(v) ? v : 1e11;
    }
}

void fitDistortionOld(ImageDistortion& model, int lensMode, double width, double height)
{
    // The identity goes in first, so that the early returns below leave a usable inverse behind.
    std::fill(std::begin(model.inverse), std::end(model.inverse), 0.0);
    model.inverseNorm = 1.0;
    // The negated comparisons also catch NaN.
    if (!(width > 0.0) || !(height > 0.0))
        width = height = 1.0;
    const double k[4] = {model.a, model.b, model.c, model.d};
    MinimizeDistortionOldTask task(k, width * 0.5, height * 0.5, lensMode == 2 ? 2 : 1);
    // Checked before the fit because each residual divides by this norm.
    if (!(task.forwardNorm > 0.0) || !std::isfinite(task.forwardNorm))
        return;
    MinimizerOptions options;
    options.maxIterations = 50;
    options.useRobustLoss = false;
    options.robustLossScale = 1.0;
    BoundedMinimizer minimizer;
    minimizer.minimize(task, options, nullptr, std::int64_t(4) * MinimizeDistortionOldTask::sampleCount);
    const double e = std::min(width, height) / std::sqrt(width * width + height * height);
    const double norm = inversePoly(task.parameters.data(), e);
    if (!(norm > 0.0) || !std::isfinite(norm))
        return;
    std::copy(task.parameters.begin(), task.parameters.end(), model.inverse);
    model.inverseNorm = norm;
}

std::unique_ptr<ImageDistortion> makeLensDistortion(double a, double b, double c, double d, const double portrait[2],
                                                    const double landscape[2], int lensMode, bool oldModel, int width,
                                                    int height)
{
    auto model = std::make_unique<ImageDistortion>();
    model->a = a;
    model->b = b;
    model->c = c;
    model->d = d;
    model->shiftPortrait[0] = portrait[0];
    model->shiftPortrait[1] = portrait[1];
    model->shiftLandscape[0] = landscape[0];
    model->shiftLandscape[1] = landscape[1];
    model->lensMode = lensMode;
    model->oldModel = oldModel;
    model->prepare(width, height);
    return model;
}

void installLensDistortionFit()
{
    installOldModelInverseFit(&fitDistortionOld);
}

} // namespace norv::QMRegistration
