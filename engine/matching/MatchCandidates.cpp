#include "engine/matching/MatchCandidates.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace norv::QMMatching {

bool insertMatchCandidate(Keypoint* c, double d, MatchSlot* list, int n)
{
    int noted = -1;
    double largest = 0.0;
    for (int i = 0; i < n; ++i) {
        MatchSlot& e = list[i];
        if (e.keypoint == c)
            return false;
        if (e.empty()) {
            e.keypoint = c;
            e.imageIndex = c->imageIndex;
            e.distance = d;
            e.ratio = 0.0;
            return true;
        }
        if (e.imageIndex == c->imageIndex) {
            const double old = e.distance;
            if (d < old) {
                if (old > 0.00001)
                    e.ratio = d / old;
                e.keypoint = c;
                e.distance = d;
                return true;
            }
            if (d > 0.00001 && old / d > e.ratio)
                e.ratio = old / d;
            return false;
        }
        if (d < e.distance && (noted < 0 || e.distance > largest)) {
            noted = i;
            largest = e.distance;
        }
    }
    if (noted < 0)
        return false;
    MatchSlot& e = list[noted];
    e.keypoint = c;
    e.imageIndex = c->imageIndex;
    e.distance = d;
    e.ratio = 0.0;
    return true;
}

float descriptorDistance(const float* a, const float* b)
{
    float s = 0.0f;
    for (int i = 0; i < floatDescriptorLength; ++i) {
        const float t = a[i] - b[i];
        s += t * t;
    }
    return std::sqrt(s);
}

int hammingDistance(const std::uint8_t* a, const std::uint8_t* b)
{
    int d = 0;
    for (int i = 0; i < binaryDescriptorBytes; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        d += std::popcount(x ^ y);
    }
    return d;
}

} // namespace norv::QMMatching
