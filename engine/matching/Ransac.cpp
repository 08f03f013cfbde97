#include "engine/matching/Ransac.h"

#include "engine/matching/EngineRandom.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

namespace norv::QMMatching {

namespace {

constexpr double pi = std::numbers::pi;

bool sameRaw(const ControlPoint& a, const Ransac::SampleRecord& s)
{
    return a.xA == s.rawXA && a.yA == s.rawYA && a.xB == s.rawXB && a.yB == s.rawYB;
}

void normalising(const double* xs, const double* ys, double t[9])
{
    double cx = 0, cy = 0;
    for (int i = 0; i < 4; ++i) {
        cx += xs[i];
        cy += ys[i];
    }
    cx /= 4;
    cy /= 4;
    double d = 0;
    for (int i = 0; i < 4; ++i)
        d += std::sqrt((xs[i] - cx) * (xs[i] - cx) + (ys[i] - cy) * (ys[i] - cy));
    d /= 4;
    const double s = d > 1e-7 ? std::sqrt(2.0) / d : 1.0;
    const double m[9] = {s, 0, -s * cx, 0, s, -s * cy, 0, 0, 1};
    std::copy(m, m + 9, t);
}

// The matrix taking (1,0,0), (0,1,0), (0,0,1) and (1,1,1) to the four points, up to scale; false
// when three of them lie on one line, where no homography through the points is regular.
bool projectiveFrame(const double* x, const double* y, double m[9])
{
    // The cofactors of the first three points' columns (x, y, 1) solve p3 = l0 p0 + l1 p1 + l2 p2
    // up to the common factor det.
    const double c00 = y[1] - y[2], c01 = x[2] - x[1], c02 = x[1] * y[2] - x[2] * y[1];
    const double c10 = y[2] - y[0], c11 = x[0] - x[2], c12 = x[2] * y[0] - x[0] * y[2];
    const double c20 = y[0] - y[1], c21 = x[1] - x[0], c22 = x[0] * y[1] - x[1] * y[0];
    const double det = c02 + c12 + c22;
    const double l0 = c00 * x[3] + c01 * y[3] + c02;
    const double l1 = c10 * x[3] + c11 * y[3] + c12;
    const double l2 = c20 * x[3] + c21 * y[3] + c22;
    if (det == 0.0 || l0 == 0.0 || l1 == 0.0 || l2 == 0.0)
        return false;
    const double frame[9] = {l0 * x[0], l1 * x[1], l2 * x[2], l0 * y[0], l1 * y[1], l2 * y[2], l0, l1, l2};
    std::copy(frame, frame + 9, m);
    return true;
}

// Inverse up to the factor det: enough for a matrix whose scale is chosen afterwards.
void adjugate3x3(const double* a, double* out)
{
    const double r[9] = {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
                         a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
                         a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
    std::copy(r, r + 9, out);
}

} // namespace

double wrapAngle(double a)
{
    if (a > pi)
        a -= 2 * pi;
    else if (a < -pi)
        a += 2 * pi;
    return a;
}

void setIdentity3x3(double* m)
{
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(id, id + 9, m);
}

void multiply3x3(const double* a, const double* b, double* out)
{
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    std::copy(r, r + 9, out);
}

Ransac::Ransac(const ControlPoint* p, int pc, const ControlPoint* s, int sc, ControlPoint* o, int* inliers,
               int* inside, int w, int h, bool homographyModel)
    : homography(homographyModel), points(p), pointCount(std::max(pc, 0)), samples(s), sampleCount(std::max(sc, 0)),
      out(o), outInliers(inliers), outInside(inside), width(w), height(h)
{
    sampleBuffer.resize(4);
    inlierBuffer.resize(std::size_t(pointCount) + 4);
    setIdentity3x3(model);
    setIdentity3x3(best);
}

Ransac::SampleRecord Ransac::corrected(const ControlPoint& p, const PixelCorrection* a, const PixelCorrection* b) const
{
    SampleRecord r{p, p.xA, p.yA, p.xB, p.yB};
    if (a && b && *a && *b) {
        (*a)(r.point.xA, r.point.yA);
        (*b)(r.point.xB, r.point.yB);
    }
    return r;
}

void Ransac::fitSimilarity(const SampleRecord* s, int count, double& scale)
{
    setIdentity3x3(model);
    if (count < 2)
        return;
    const ControlPoint& p0 = s[0].point;
    const ControlPoint& p1 = s[1].point;
    const double ax = p1.xA - p0.xA, ay = p1.yA - p0.yA;
    const double bx = p1.xB - p0.xB, by = p1.yB - p0.yB;
    const double dA = std::sqrt(ax * ax + ay * ay), dB = std::sqrt(bx * bx + by * by);
    if (dA < 0.1 || dB < 0.1) {
        scale = 1.0;
        return;
    }
    scale = dA / dB;
    const double t = std::atan2(ay, ax) - std::atan2(by, bx);
    const double c = std::cos(t) * scale, sn = std::sin(t) * scale;
    model[0] = c;
    model[1] = -sn;
    model[3] = sn;
    model[4] = c;
    model[2] = p0.xA - (model[0] * p0.xB + model[1] * p0.yB);
    model[5] = p0.yA - (model[3] * p0.xB + model[4] * p0.yB);
    angle = (wrapAngle(p0.angleA - p0.angleB) + wrapAngle(p1.angleA - p1.angleB)) / 2;
}

void Ransac::fitHomography(const SampleRecord* s, double maxDenominator)
{
    double xa[4], ya[4], xb[4], yb[4];
    for (int i = 0; i < 4; ++i) {
        xa[i] = s[i].point.xA;
        ya[i] = s[i].point.yA;
        xb[i] = s[i].point.xB;
        yb[i] = s[i].point.yB;
    }
    double ta[9], tb[9];
    normalising(xa, ya, ta);
    normalising(xb, yb, tb);
    // Four points fix the homography: through the frames of both quadrilaterals, a few dozen
    // products where a decomposition of the 8 x 9 system took thousands. The scale is the one
    // that system's unit null vector had (norm 2 in normalised coordinates), because the
    // denominator bound depends on it.
    double na[4], nya[4], nb[4], nyb[4];
    for (int i = 0; i < 4; ++i) {
        na[i] = ta[0] * xa[i] + ta[2];
        nya[i] = ta[4] * ya[i] + ta[5];
        nb[i] = tb[0] * xb[i] + tb[2];
        nyb[i] = tb[4] * yb[i] + tb[5];
    }
    double frameA[9], frameB[9];
    if (!projectiveFrame(na, nya, frameA) || !projectiveFrame(nb, nyb, frameB)) {
        model[0] = -100;
        return;
    }
    double hn[9];
    adjugate3x3(frameA, frameA);
    multiply3x3(frameB, frameA, hn);
    double norm = 0.0;
    for (double e : hn)
        norm += e * e;
    norm = std::sqrt(norm);
    if (!(norm > 0.0 && std::isfinite(norm))) {
        model[0] = -100;
        return;
    }
    for (double& e : hn)
        e *= 2.0 / norm;
    const double s0 = tb[0];
    const double tbInverse[9] = {1 / s0, 0, -tb[2] / s0, 0, 1 / s0, -tb[5] / s0, 0, 0, 1};
    double h[9];
    multiply3x3(tbInverse, hn, h);
    multiply3x3(h, ta, h);
    // The null vector's sign is arbitrary: turn it so the samples' denominators are positive,
    // else a valid model would fail the denominator bound depending on the decomposition.
    double sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += h[6] * xa[i] + h[7] * ya[i] + h[8];
    if (sum < 0)
        for (double& e : h)
            e = -e;
    std::copy(h, h + 9, model);
    for (int i = 0; i < 4; ++i) {
        const double den = h[6] * xa[i] + h[7] * ya[i] + h[8];
        if (!(den >= 1.0 / maxDenominator && den <= maxDenominator)) {
            model[0] = -100;
            return;
        }
    }
    double lo = 0, hi = 0, mean = 0;
    for (int i = 0; i < 4; ++i) {
        const double d = wrapAngle(s[i].point.angleA - s[i].point.angleB);
        mean += d;
        lo = i == 0 ? d : std::min(lo, d);
        hi = i == 0 ? d : std::max(hi, d);
    }
    angle = mean / 4;
    const double spread = wrapAngle(hi - lo);
    if (std::fabs(spread) > 1.5 * maxAngle)
        model[0] = -100;
}

void Ransac::findTwins()
{
    // Points in the order of their raw coordinates. A coordinate that is not a number equals
    // nothing, so such points and samples have no twins.
    const auto numbers = [](const ControlPoint& p) {
        return !std::isnan(p.xA) && !std::isnan(p.yA) && !std::isnan(p.xB) && !std::isnan(p.yB);
    };
    const auto key = [](const ControlPoint& p) { return std::tuple(p.xA, p.yA, p.xB, p.yB); };
    std::vector<int> order;
    order.reserve(std::size_t(pointCount));
    for (int j = 0; j < pointCount; ++j)
        if (numbers(points[j]))
            order.push_back(j);
    std::sort(order.begin(), order.end(), [&](int i, int j) { return key(points[i]) < key(points[j]); });
    twinStart.assign(std::size_t(sampleCount) + 1, 0);
    twins.clear();
    for (int s = 0; s < sampleCount; ++s) {
        if (numbers(samples[s])) {
            const auto k = key(samples[s]);
            auto from = std::lower_bound(order.begin(), order.end(), k,
                                         [&](int j, const auto& v) { return key(points[j]) < v; });
            for (; from != order.end() && key(points[*from]) == k; ++from)
                twins.push_back(*from);
        }
        twinStart[std::size_t(s) + 1] = int(twins.size());
    }
}

int Ransac::run(int iterations, double maxErrorIn, double maxAngleIn, double maxScale, double maxDenominator,
                const PixelCorrection* correctA, const PixelCorrection* correctB)
{
    *outInliers = 0;
    *outInside = 0;
    maxError = maxErrorIn;
    maxAngle = maxAngleIn;
    if (sampleCount < 4)
        return 0;
    bestCount = 0;
    bestMeanError = 10000000.0;
    engineSrand(std::uint32_t(pointCount));
    const int K = homography ? 4 : 2;
    // Every trial scores the same corrected points with the same angle differences: both once
    // per run. A trial's inliers are kept as indices (the samples as ~k), and only the best
    // trial's are copied out.
    fixedPoints.resize(std::size_t(pointCount));
    fixedTurns.resize(std::size_t(pointCount));
    for (int j = 0; j < pointCount; ++j) {
        fixedPoints[std::size_t(j)] = corrected(points[j], correctA, correctB);
        const ControlPoint& p = fixedPoints[std::size_t(j)].point;
        fixedTurns[std::size_t(j)] = wrapAngle(p.angleA - p.angleB);
    }
    // The samples are corrected once too, not at every draw. A sample's twins (points with its raw
    // coordinates) are left out of its trial's scoring: found here once by sorting, so a trial
    // marks them instead of comparing every point with every sample.
    fixedSamples.resize(std::size_t(sampleCount));
    for (int s = 0; s < sampleCount; ++s)
        fixedSamples[std::size_t(s)] = samples == points && s < pointCount ? fixedPoints[std::size_t(s)]
                                                                         : corrected(samples[s], correctA, correctB);
    findTwins();
    twinMarks.assign(std::size_t(pointCount), 0);
    int drawn[4] = {};
    const double farSquared = maxError * maxError * (1.0 + 1e-9);
    for (int trial = 0; trial < iterations; ++trial) {
        for (int k = 0; k < K; ++k) {
            int index = engineRand() % sampleCount;
            for (int draw = 1; draw < 10 * K; ++draw) {
                bool repeated = false;
                const ControlPoint& c = samples[index];
                for (int j = 0; j < k && !repeated; ++j)
                    repeated = sameRaw(c, sampleBuffer[std::size_t(j)]);
                if (!repeated)
                    break;
                index = engineRand() % sampleCount;
            }
            sampleBuffer[std::size_t(k)] = fixedSamples[std::size_t(index)];
            drawn[k] = index;
        }
        if (homography) {
            if (maxDenominator < 1.0)
                continue;
            fitHomography(sampleBuffer.data(), maxDenominator);
            if (model[0] < -99)
                continue;
        } else {
            double scale = 1.0;
            fitSimilarity(sampleBuffer.data(), K, scale);
            if (model[0] < -99 || scale < 0.01 || scale > maxScale || 1.0 / scale > maxScale)
                continue;
        }
        for (int k = 0; k < K; ++k)
            inlierBuffer[std::size_t(k)] = ~k;
        int count = K;
        double sum = 0.0;
        int inside = 0;
        const double* m = model;
        for (int k = 0; k < K; ++k)
            for (int t = twinStart[std::size_t(drawn[k])]; t < twinStart[std::size_t(drawn[k]) + 1]; ++t)
                twinMarks[std::size_t(twins[std::size_t(t)])] = 1;
        // A trial that can no longer reach the best count is dropped in any case: its scoring
        // stops there.
        bool beaten = false;
        for (int j = 0; j < pointCount; ++j) {
            if (count + (pointCount - j) < bestCount) {
                beaten = true;
                break;
            }
            if (twinMarks[std::size_t(j)])
                continue;
            const ControlPoint& p = fixedPoints[std::size_t(j)].point;
            double u, v, squared;
            bool inlier;
            if (homography) {
                const double den = m[6] * p.xA + m[7] * p.yA + m[8];
                u = (m[0] * p.xA + m[1] * p.yA + m[2]) / den;
                v = (m[3] * p.xA + m[4] * p.yA + m[5]) / den;
                squared = (u - p.xB) * (u - p.xB) + (v - p.yB) * (v - p.yB);
                inlier = den >= 1.0 / maxDenominator && den <= maxDenominator;
            } else {
                u = m[0] * p.xB + m[1] * p.yB + m[2];
                v = m[3] * p.xB + m[4] * p.yB + m[5];
                squared = (u - p.xA) * (u - p.xA) + (v - p.yA) * (v - p.yA);
                inlier = true;
            }
            // Most points of a trial lie far outside the error bound: their squared error, with a
            // margin far above the rounding of the square, decides without a root or the angle.
            double e = 0.0;
            inlier = inlier && squared <= farSquared;
            if (inlier) {
                e = std::sqrt(squared);
                inlier = e < maxError && std::fabs(wrapAngle(fixedTurns[std::size_t(j)] - angle)) < maxAngle;
            }
            if (inlier) {
                inlierBuffer[std::size_t(count++)] = j;
                sum += e;
            } else if (u >= 0 && u < width && v >= 0 && v < height) {
                ++inside;
            }
        }
        for (int k = 0; k < K; ++k)
            for (int t = twinStart[std::size_t(drawn[k])]; t < twinStart[std::size_t(drawn[k]) + 1]; ++t)
                twinMarks[std::size_t(twins[std::size_t(t)])] = 0;
        // Repeated samples count once per draw; never report more inliers than points exist.
        if (beaten || count > pointCount)
            continue;
        if (count >= 4 && (count > bestCount || (count == bestCount && sum / count < bestMeanError))) {
            bestMeanError = sum / count;
            bestCount = count;
            std::copy(model, model + 9, best);
            for (int i = 0; i < count; ++i) {
                const int index = inlierBuffer[std::size_t(i)];
                const SampleRecord& r =
                    index < 0 ? sampleBuffer[std::size_t(~index)] : fixedPoints[std::size_t(index)];
                ControlPoint c = r.point;
                c.xA = r.rawXA;
                c.yA = r.rawYA;
                c.xB = r.rawXB;
                c.yB = r.rawYB;
                out[i] = c;
            }
            *outInliers = count;
            *outInside = inside + count;
        }
    }
    return 0;
}

} // namespace norv::QMMatching
