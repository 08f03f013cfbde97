#pragma once

#include "engine/image/BitMask.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace norv::QMMatching {

struct Keypoint;

// One candidate match of a keypoint: the matched keypoint in another image, its image, the
// descriptor distance and the best-to-second distance ratio seen in that image (0 while only one
// candidate was seen). Empty: keypoint null, imageIndex -1.
struct MatchSlot
{
    Keypoint* keypoint = nullptr;
    std::int32_t imageIndex = -1;
    double distance = 1000000.0;
    double ratio = 0.0;

    bool empty() const { return keypoint == nullptr; }
};

inline constexpr int matchSlotCount = 4;

// The matchSlotCount match slots of one keypoint. They are scratch of the matching and of the
// pairs made from it, so a keypoint holds them only from the matching (or the first write) until
// the caller releases them: kept in every keypoint they were two fifths of its size, and at a
// thousand views the keypoints outlive the matching by the whole registration. Not held, the
// keypoint reads as if every slot were empty.
class MatchSlots
{
public:
    MatchSlots() = default;
    MatchSlots(const MatchSlots& other);
    MatchSlots& operator=(const MatchSlots& other);
    MatchSlots(MatchSlots&&) = default;
    MatchSlots& operator=(MatchSlots&&) = default;

    bool held() const { return slots != nullptr; }
    // Allocates empty slots unless they are held already.
    void hold();
    void release() { slots.reset(); }

    // Writing holds the slots first; reading slots not held gives an empty one.
    MatchSlot& operator[](int i)
    {
        hold();
        return slots[std::size_t(i)];
    }
    const MatchSlot& operator[](int i) const;
    MatchSlot* data()
    {
        hold();
        return slots.get();
    }
    // An empty range while not held.
    MatchSlot* begin() { return slots.get(); }
    MatchSlot* end() { return slots ? slots.get() + matchSlotCount : nullptr; }
    const MatchSlot* begin() const { return slots.get(); }
    const MatchSlot* end() const { return slots ? slots.get() + matchSlotCount : nullptr; }

private:
    std::unique_ptr<MatchSlot[]> slots;
};

inline constexpr int floatDescriptorLength = 64;
inline constexpr int binaryDescriptorBytes = 32;

// One feature of either detector. Positions are in pixels of the detector's grey image until the
// caller rescales them to the analysed image. The Hessian detector stores the response layer in
// orientation until the descriptor stage overwrites it with the angle in radians.
struct Keypoint
{
    Keypoint() = default;
    // Deep copy of both descriptors and of the match slots held; every other field verbatim,
    // cellKey 0.
    Keypoint(const Keypoint& other);
    Keypoint& operator=(const Keypoint&) = delete;

    std::int32_t level = 0;
    float x = 0.0f;
    float y = 0.0f;
    float scale = 0.0f;
    float response = 0.0f;
    float orientation = 0.0f;
    std::uint8_t mark = 0;   // scratch: kept by a grid pass, visited by the matcher
    std::uint8_t masked = 0; // on a set bit of the image's keypoint mask: never matched
    std::int32_t cellKey = 0;
    std::int32_t descriptorKind = 0; // 0: 64 floats, 1: 32 bytes
    std::unique_ptr<float[]> descriptor;
    std::unique_ptr<std::uint8_t[]> binaryDescriptor;
    float weight = 0.5f;
    std::int32_t imageIndex = 0;
    MatchSlots slots;
};

// The keypoints of one image, in order; owns them.
class KeypointList
{
public:
    KeypointList() = default;
    KeypointList(const KeypointList&) = delete;
    KeypointList& operator=(const KeypointList&) = delete;
    KeypointList(KeypointList&&) = default;
    KeypointList& operator=(KeypointList&&) = default;

    int size() const { return int(items.size()); }
    bool empty() const { return items.empty(); }
    Keypoint& operator[](int i) const { return *items[std::size_t(i)]; }
    Keypoint* at(int i) const { return items[std::size_t(i)].get(); }
    void append(std::unique_ptr<Keypoint> keypoint) { items.push_back(std::move(keypoint)); }
    void clear() { items.clear(); }
    // Empties this list and fills it with copies of other's keypoints in order.
    void copyFrom(const KeypointList& other);
    // Fisheye filter: circle = {centre x / width, centre y / height, radius / half short side}
    // or null (no filter). Keeps, in order, the keypoints inside 0.97 of the radius and more than
    // 0.18 radius away from the circle's lowest point.
    void keepInsideImageCircle(const double* circle, int width, int height);

    std::vector<std::unique_ptr<Keypoint>> items;
};

// Moves keypoints found in a reduced copy of reducedWidth x reducedHeight pixels to the pixels of
// the full image of fullWidth x fullHeight. Pixel centres correspond, not pixel corners: a
// reduction averages each full pixel's area into the copy, so x in the copy lies at
// (x + 0.5) * ratio - 0.5 in the full image, and plain x * ratio would shift every point by half
// a copy pixel less half a full one.
void keypointsToFullImage(KeypointList& list, int reducedWidth, int reducedHeight, int fullWidth, int fullHeight);

// Sets (or, with a null mask or clearOnly, clears) every keypoint's masked flag from the bit of
// the mask under it; width and height are the size the keypoint positions refer to.
void maskKeypoints(KeypointList& list, const BitMask* mask, int width, int height, bool clearOnly);

// A rectangle of one image's pixels, right and bottom exclusive where points are tested by
// pair matching and inclusive where area filtration tests control points.
struct ImageRegion
{
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool contains(float x, float y) const
    {
        return float(left) <= x && x < float(right) && float(top) <= y && y < float(bottom);
    }
};

} // namespace norv::QMMatching
