/*
 * Copies keypoints with the descriptors and match slots they own, and adjusts whole lists in place
 * by filtering, rescaling or masking them. Slots are allocated only when first held. A copied slot
 * still points at the partner the original pointed at, so links in a copied list do not lead to
 * other copies.
 */
#include "engine/matching/Keypoint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norv::QMMatching {

Keypoint::Keypoint(const Keypoint& other)
    : level(other.level), x(other.x), y(other.y), scale(other.scale), response(other.response),
      orientation(other.orientation), mark(other.mark), masked(other.masked), cellKey(0),
      descriptorKind(other.descriptorKind), weight(other.weight), imageIndex(other.imageIndex)
{
    // Whichever buffers exist are copied at full length; descriptorKind is not consulted.
    if (other.descriptor) {
        descriptor = std::make_unique<float[]>(floatDescriptorLength);
        std::memcpy(descriptor.get(), other.descriptor.get(), sizeof(float) * floatDescriptorLength);
    }
    if (other.binaryDescriptor) {
        binaryDescriptor = std::make_unique<std::uint8_t[]>(binaryDescriptorBytes);
        std::memcpy(binaryDescriptor.get(), other.binaryDescriptor.get(), binaryDescriptorBytes);
    }
    slots = other.slots;
}

MatchSlots::MatchSlots(const MatchSlots& other)
{
    *this = other;
}

MatchSlots& MatchSlots::operator=(const MatchSlots& other)
{
    if (this == &other) return *this;
    // A source without slots frees this object's, so the held state is copied too.
    if (!other.slots) {
        slots.reset();
        return *this;
    }
    hold();
    std::copy(other.begin(), other.end(), slots.get());
    return *this;
}

void MatchSlots::hold()
{
    if (!slots) slots = std::make_unique<MatchSlot[]>(std::size_t(matchSlotCount));
}

const MatchSlot& MatchSlots::operator[](int i) const
{
    // One shared empty slot answers every read while nothing is held, so const access never
    // allocates.
    static const MatchSlot none;
    return slots ? slots[std::size_t(i)] : none;
}

void KeypointList::copyFrom(const KeypointList& other)
{
    // The copies are finished before items is replaced, so copying a list onto itself works.
    std::vector<std::unique_ptr<Keypoint>> copies;
    copies.reserve(other.items.size());
    for (const auto& k : other.items)
        copies.push_back(std::make_unique<Keypoint>(*k));
    items = std::move(copies);
}

void KeypointList::keepInsideImageCircle(const double* circle, int width, int height)
{
    // The negated comparisons also catch NaN, and the list then stays unchanged.
    if (!circle || !(circle[0] >= 0.0) || !(circle[2] > 0.0))
        return;
    // The lowest point and the 0.18 exclusion both use this shortened radius: a short side of 3000
    // with circle[2] = 1 gives r = 1455, and keypoints within 261.9 pixels of the lowest point go.
    const float r = float(std::min(width, height)) * 0.5f * float(circle[2]) * 0.97f;
    const float cx = float(width) * float(circle[0]);
    const float cy = float(height) * float(circle[1]);
    const float by = cy + r;
    std::vector<std::unique_ptr<Keypoint>> kept;
    for (auto& k : items) {
        const float dc = std::sqrt((k->x - cx) * (k->x - cx) + (k->y - cy) * (k->y - cy));
        const float db = std::sqrt((k->x - cx) * (k->x - cx) + (k->y - by) * (k->y - by));
        if (dc < r && db > 0.18f * r) {
            k->mark = 0;
            kept.push_back(std::move(k));
        }
    }
    // Rejected keypoints are destroyed here, so pointers to them dangle; kept ones keep their
    // address.
    items = std::move(kept);
}

void keypointsToFullImage(KeypointList& list, int reducedWidth, int reducedHeight, int fullWidth, int fullHeight)
{
    if (reducedWidth <= 0 || reducedHeight <= 0)
        return;
    const double rx = double(fullWidth) / reducedWidth;
    const double ry = double(fullHeight) / reducedHeight;
    for (auto& k : list.items) {
        // At a ratio of 4, x = 10 becomes 10.5 * 4 - 0.5 = 41.5.
        k->x = float((k->x + 0.5) * rx - 0.5);
        k->y = float((k->y + 0.5) * ry - 0.5);
    }
}

void maskKeypoints(KeypointList& list, const BitMask* mask, int width, int height, bool clearOnly)
{
    if (!mask || clearOnly || width <= 0 || height <= 0) {
        for (auto& k : list.items)
            k->masked = 0;
        return;
    }
    const double ex = double(mask->width) / width;
    const double ey = double(mask->height) / height;
    for (auto& k : list.items) {
        // With a mask half as wide as the image, x = 10 gives 5.5, hence mask column 5.
        const double fx = k->x * ex + 0.5;
        const double fy = k->y * ey + 0.5;
        // Cleared first, so a keypoint outside the mask stays unmasked.
        k->masked = 0;
        // Truncation toward zero puts -1 < f < 0 on pixel 0; NaN and far positions are outside.
        if (!(fx > -1.0) || !(fy > -1.0) || fx >= mask->width || fy >= mask->height)
            continue;
        k->masked = mask->bit(int(fx), int(fy)) ? 1 : 0;
    }
}

} // namespace norv::QMMatching
