#pragma once

#include "engine/matching/Keypoint.h"

namespace norv::QMMatching {

// Offers keypoint c at descriptor distance d to a list of n slots that holds at most one entry
// per image. An empty slot takes it; an entry of c's image is replaced only by a closer c (its
// ratio then becomes new / old) and otherwise raises its ratio to old / new; else c replaces the
// farthest entry that is farther than d. Returns whether the list changed.
bool insertMatchCandidate(Keypoint* c, double d, MatchSlot* list, int n);
// The same with c's image index given, so the search need not read the keypoint.
bool insertMatchCandidate(Keypoint* c, int cImage, double d, MatchSlot* list, int n);

// Euclidean distance of two 64-float descriptors, summed in single precision.
float descriptorDistance(const float* a, const float* b);

// Hamming distance of two 32-byte descriptors.
int hammingDistance(const std::uint8_t* a, const std::uint8_t* b);

} // namespace norv::QMMatching
