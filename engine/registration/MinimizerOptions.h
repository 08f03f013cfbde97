#pragma once

namespace norv::QMRegistration {

// The options record of one minimiser run. The defaults are the values every registration driver
// shares; each driver sets the iteration limit, the robust loss and its scale it needs.
struct MinimizerOptions
{
    int maxIterations = 50;           // iterations (invalid steps included) before the run stops
    bool useRobustLoss = false;       // Huber loss on the residuals
    double gradientTolerance = 1e-16; // stop when the projected gradient's largest component is at most this
    double functionTolerance = 1e-16; // stop when a step changes the cost by at most this fraction of it
    double parameterTolerance = 1e-8; // stop when a step is this small relative to the point
    double minTrustRadius = 1e-32;    // stop when the trust radius is at most this
    double minRelativeDecrease = 0.001; // a step is accepted when its gain ratio exceeds this
    double robustLossScale = 1.0;       // Huber threshold a
    int maxInvalidSteps = 5;            // consecutive steps without predicted decrease before the run stops
    double lineSearchSufficientDecrease = 1e-4; // Armijo constant c, in (0, 1)
    double lineSearchMinStepSize = 1e-8;        // smallest trial step, in its largest component
    int lineSearchMaxIterations = 16;           // trials per search
    double lineSearchMaxStepFactor = 0.9;       // a later trial lies in [min, max] · the previous length
    double lineSearchMinStepFactor = 0.001;
};

// Why a run ended.
enum class MinimizerStopCode : int
{
    Running = 0,
    ParameterToleranceReached = 2, // the candidate step was too small
    FunctionToleranceReached = 3,  // the candidate step changed the cost too little
    MaxIterationsReached = 4,
    GradientToleranceReached = 5, // the projected gradient vanished after an accepted step
    TrustRadiusTooSmall = 6,
    TooManyInvalidSteps = 8, // too many consecutive steps predicted no decrease
    LinearSolverFailed = 10, // the damped normal equations could not be solved
};

// The progress range of a stage: each iteration moves a running value from start a tenth of
// the way towards end and reports it divided by divisor.
struct ProgressSpan
{
    double start = 0.0;
    double end = 1.0;
    double divisor = 1.0;
};

} // namespace norv::QMRegistration
