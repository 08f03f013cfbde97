#pragma once

#include "engine/matching/ControlPoint.h"

#include <vector>

namespace norv::QMMatching {

// Separates the geometrically consistent matches of an image pair: random minimal samples
// (2-point similarity from image b to image a, or 4-point homography from a to b), scored by the
// matches that agree in position and keypoint angle. The generator is reseeded with the point
// count, so a pair's result does not depend on the thread that runs it.
class Ransac
{
public:
    // out needs room for pointCount records. samples must be records that also occur in points.
    Ransac(const ControlPoint* points, int pointCount, const ControlPoint* samples, int sampleCount, ControlPoint* out,
           int* outInliers, int* outInside, int width, int height, bool homography);
    virtual ~Ransac() = default;
    Ransac(const Ransac&) = delete;
    Ransac& operator=(const Ransac&) = delete;

    // maxError in pixels, maxAngle in radians; correctA and correctB both or neither. Writes the
    // best model's inliers (raw coordinates) to out and the counts; returns 0.
    int run(int iterations, double maxError, double maxAngle, double maxScale, double maxDenominator,
            const PixelCorrection* correctA = nullptr, const PixelCorrection* correctB = nullptr);

    // A working record: corrected coordinates first, the raw ones after.
    struct SampleRecord
    {
        ControlPoint point; // xA..yB corrected
        double rawXA, rawYA, rawXB, rawYB;
    };

    // The fits, on the first two or four records; m[0] < -99 marks a failure.
    void fitSimilarity(const SampleRecord* samples, int count, double& scale);
    void fitHomography(const SampleRecord* samples, double maxDenominator);

    const double* bestModel() const { return best; }
    const double* currentModel() const { return model; }
    double modelAngle() const { return angle; }

private:
    SampleRecord corrected(const ControlPoint& p, const PixelCorrection* a, const PixelCorrection* b) const;
    void findTwins();

    bool homography;
    const ControlPoint* points;
    int pointCount;
    const ControlPoint* samples;
    int sampleCount;
    ControlPoint* out;
    int* outInliers;
    int* outInside;
    int width;
    int height;
    double maxError = 0.0;
    double maxAngle = 0.0;
    double model[9];
    double best[9];
    double angle = 0.0; // a degenerate first similarity keeps it: start defined
    int bestCount = 0;
    double bestMeanError = 0.0;
    std::vector<SampleRecord> sampleBuffer;
    std::vector<int> inlierBuffer; // a point's index, or ~k for sample k
    std::vector<SampleRecord> fixedPoints;
    std::vector<double> fixedTurns; // each point's angle difference, wrapped
    std::vector<SampleRecord> fixedSamples;
    std::vector<int> twinStart; // sample s's twins among the points: twins[twinStart[s] .. twinStart[s + 1])
    std::vector<int> twins;
    std::vector<char> twinMarks;
};

void setIdentity3x3(double* m);
void multiply3x3(const double* a, const double* b, double* out);

// Brings an angle difference into -pi..pi by one turn.
double wrapAngle(double a);

} // namespace norv::QMMatching
