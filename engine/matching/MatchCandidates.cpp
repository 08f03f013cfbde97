/*
 * Maintains a short list of the nearest candidates, one per image, and supplies the float and
 * binary descriptor distances. Used slots must come before empty ones, because insertion stops at
 * the first empty slot.
 */
#include "engine/matching/MatchCandidates.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace norv::QMMatching {

bool insertMatchCandidate(Keypoint* c, double d, MatchSlot* list, int n)
{
    return insertMatchCandidate(c, c->imageIndex, d, list, n);
}

bool insertMatchCandidate(Keypoint* c, int cImage, double d, MatchSlot* list, int n)
{
    int noted = -1;
    double largest = 0.0;
    for (int i = 0; i < n; ++i) {
        MatchSlot& e = list[i];
        // A repeated offer of the same keypoint must not count as its own second best, which would
        // push the ratio to 1.
        if (e.keypoint == c)
            return false;
        if (e.empty()) {
            e.keypoint = c;
            e.imageIndex = cImage;
            e.distance = d;
            e.ratio = 0.0;
            return true;
        }
        if (e.imageIndex == cImage) {
            const double old = e.distance;
            if (d < old) {
                // Going from 0.4 to 0.3 gives 0.75; the guard avoids dividing by a distance near
                // zero.
                if (old > 0.00001)
                    e.ratio = d / old;
                e.keypoint = c;
                e.distance = d;
                return true;
            }
            // After that, an offer at 0.32 raises the ratio to 0.3 / 0.32 = 0.9375, while one at
            // 0.5 gives 0.6 and changes nothing.
            if (d > 0.00001 && old / d > e.ratio)
                e.ratio = old / d;
            return false;
        }
        // Only noted here, since a later slot may be empty or belong to the same image. With 0.2,
        // 0.9, 0.5, 0.7 held, an offer at 0.6 replaces 0.9.
        if (d < e.distance && (noted < 0 || e.distance > largest)) {
            noted = i;
            largest = e.distance;
        }
    }
    if (noted < 0)
        return false;
    MatchSlot& e = list[noted];
    e.keypoint = c;
    e.imageIndex = cImage;
    e.distance = d;
    e.ratio = 0.0;
    return true;
}

float descriptorDistance(const float* a, const float* b)
{
    // Eight running sums in a fixed order: vectorisable, and the same bits on every run.
    float acc[8] = {};
    for (int i = 0; i < floatDescriptorLength; i += 8)
        for (int j = 0; j < 8; ++j) {
            const float t = a[i + j] - b[i + j];
            acc[j] += t * t;
        }
    return std::sqrt(((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7])));
}

int hammingDistance(const std::uint8_t* a, const std::uint8_t* b)
{
    int d = 0;
    for (int i = 0; i < binaryDescriptorBytes; i += 8) {
        std::uint64_t x, y;
        // Copying avoids unaligned reads, and byte order does not affect the bit count.
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        d += std::popcount(x ^ y);
    }
    return d;
}

} // namespace norv::QMMatching
