#include "engine/matching/Ransac.h"

#include "engine/matching/EngineRandom.h"

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <numbers>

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
    Eigen::Matrix<double, 9, 9> a = Eigen::Matrix<double, 9, 9>::Zero();
    for (int i = 0; i < 4; ++i) {
        const double x = ta[0] * xa[i] + ta[2], y = ta[4] * ya[i] + ta[5];
        const double xp = tb[0] * xb[i] + tb[2], yp = tb[4] * yb[i] + tb[5];
        const double r1[9] = {0, 0, 0, -x, -y, -1, yp * x, yp * y, yp};
        const double r2[9] = {x, y, 1, 0, 0, 0, -xp * x, -xp * y, -xp};
        for (int j = 0; j < 9; ++j) {
            a(2 * i, j) = r1[j];
            a(2 * i + 1, j) = r2[j];
        }
    }
    Eigen::JacobiSVD<Eigen::Matrix<double, 9, 9>> svd(a, Eigen::ComputeFullV);
    const auto v = svd.matrixV().col(8);
    double hn[9];
    for (int j = 0; j < 9; ++j)
        hn[j] = 2.0 * v(j);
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
            sampleBuffer[std::size_t(k)] = corrected(samples[index], correctA, correctB);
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
        for (int j = 0; j < pointCount; ++j) {
            bool isSample = false;
            for (int k = 0; k < K && !isSample; ++k)
                isSample = sameRaw(points[j], sampleBuffer[std::size_t(k)]);
            if (isSample)
                continue;
            const ControlPoint& p = fixedPoints[std::size_t(j)].point;
            const double w = wrapAngle(fixedTurns[std::size_t(j)] - angle);
            double u, v, e;
            bool inlier;
            if (homography) {
                const double den = m[6] * p.xA + m[7] * p.yA + m[8];
                u = (m[0] * p.xA + m[1] * p.yA + m[2]) / den;
                v = (m[3] * p.xA + m[4] * p.yA + m[5]) / den;
                e = std::sqrt((u - p.xB) * (u - p.xB) + (v - p.yB) * (v - p.yB));
                inlier = den >= 1.0 / maxDenominator && den <= maxDenominator && e < maxError &&
                         std::fabs(w) < maxAngle;
            } else {
                u = m[0] * p.xB + m[1] * p.yB + m[2];
                v = m[3] * p.xB + m[4] * p.yB + m[5];
                e = std::sqrt((u - p.xA) * (u - p.xA) + (v - p.yA) * (v - p.yA));
                inlier = e < maxError && std::fabs(w) < maxAngle;
            }
            if (inlier) {
                inlierBuffer[std::size_t(count++)] = j;
                sum += e;
            } else if (u >= 0 && u < width && v >= 0 && v < height) {
                ++inside;
            }
        }
        // Repeated samples count once per draw; never report more inliers than points exist.
        if (count > pointCount)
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
