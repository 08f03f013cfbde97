/*
 * Edits a list of image pairs and their control points through selection records that address them
 * by position. Adding a point first finds or creates its pair, and new pairs go to the end, so
 * existing pair indices stay valid. Removing empty pairs shifts later entries, so indices taken
 * before it must be looked up again. The edits set modified, which nothing here clears.
 */
#include "engine/registration/KeypointEditorPairs.h"

#include "engine/geometry/ImageParams.h"

namespace norv::QMRegistration {

KeypointEditorPairs::KeypointEditorPairs(MatchGraph& g, std::vector<RegistrationImage>& i) : graph(g), images(i) {}

void KeypointEditorPairs::copyFrom(const std::vector<std::unique_ptr<ImagePair>>& source,
                                   std::vector<std::unique_ptr<ImagePair>>& destination)
{
    // Clearing the destination would also empty the source if both are the same list.
    if (&source == &destination)
        return;
    destination.clear();
    // Null entries are dropped, so positions can change: in {A, null, B}, B moves from index 2 to
    // 1.
    for (const auto& pair : source)
        if (pair)
            destination.push_back(std::make_unique<ImagePair>(*pair));
    graph.buildComponents();
}

// Reads only pairIndex from the record and leaves the record untouched when it returns false.
bool KeypointEditorPairs::findSelectedPoint(ControlPointSelection& s) const
{
    if (s.pairIndex < 0 || s.pairIndex >= int(pairs.size()))
        return false;
    const ImagePair& pair = *pairs[std::size_t(s.pairIndex)];
    for (int i = 0; i < pair.pointCount(); ++i) {
        const ControlPoint& c = pair.points[std::size_t(i)];
        if (!(c.flags & 1))
            continue;
        s.pointIndex = i;
        s.xA = c.xA;
        s.yA = c.yA;
        s.xB = c.xB;
        s.yB = c.yB;
        s.residual = c.residual;
        s.selected = 1;
        s.manual = c.flags & 2 ? 1 : 0;
        s.imageA = pair.imageA;
        s.imageB = pair.imageB;
        return true;
    }
    return false;
}

void KeypointEditorPairs::setPointSelected(const ControlPointSelection& s)
{
    if (s.pairIndex < 0 || s.pairIndex >= int(pairs.size()))
        return;
    ImagePair& pair = *pairs[std::size_t(s.pairIndex)];
    if (s.pointIndex < 0 || s.pointIndex >= pair.pointCount())
        return;
    for (int i = 0; i < pair.pointCount(); ++i) {
        std::uint8_t& flags = pair.points[std::size_t(i)].flags;
        // Only bit 1 changes, so the manual bit 2 survives: flags 2 becomes 3 when selected and 2
        // again when deselected. Deselecting leaves the other points alone.
        if (i == s.pointIndex)
            flags = std::uint8_t(s.selected ? flags | 1 : flags & ~1);
        else if (s.selected)
            flags = std::uint8_t(flags & ~1);
    }
    modified = true;
}

int KeypointEditorPairs::findOrAddPair(int a, int b)
{
    for (int i = int(pairs.size()) - 1; i >= 0; --i) {
        const ImagePair& p = *pairs[std::size_t(i)];
        if ((p.imageA == a && p.imageB == b) || (p.imageA == b && p.imageB == a))
            return i;
    }
    auto pair = std::make_unique<ImagePair>();
    const RegistrationImage& ia = images[std::size_t(a)];
    const RegistrationImage& ib = images[std::size_t(b)];
    pair->imageA = a;
    pair->imageB = b;
    pair->sizeA[0] = ia.width;
    pair->sizeA[1] = ia.height;
    pair->sizeB[0] = ib.width;
    pair->sizeB[1] = ib.height;
    auto focalOf = [](const RegistrationImage& image) {
        const ImageDistortion* d = image.params->distortion.get();
        // An image without distortion data counts as lens mode 0.
        return focalFromFieldOfView(image.width, image.params->hfov, d ? d->lensMode : 0);
    };
    pair->focalA = focalOf(ia);
    pair->focalB = focalOf(ib);
    pair->rmsResidual = -1.0;
    // The pair gets its own lens copies only if both images have distortion; with just one, both
    // stay unset.
    if (ia.params->distortion && ib.params->distortion) {
        pair->lensA = std::make_unique<ImageDistortion>(*ia.params->distortion);
        pair->lensB = std::make_unique<ImageDistortion>(*ib.params->distortion);
    }
    pairs.push_back(std::move(pair));
    modified = true;
    return int(pairs.size()) - 1;
}

int KeypointEditorPairs::addPoint(const ControlPointSelection& s, bool manual, int flags)
{
    ImagePair& pair = *pairs[std::size_t(findOrAddPair(s.imageA, s.imageB))];
    // The stored RMS does not cover the new point, so it returns to -1, a value no real RMS can
    // take.
    pair.rmsResidual = -1.0;
    modified = true;
    if (pair.imageA == s.imageA)
        return pair.addControlPoint(s.xA, s.yA, s.xB, s.yB, manual, flags);
    // The pair may hold the images in the opposite order. For a selection 5, 2 on a pair 2, 5 the
    // positions swap, so that each stays with its own image.
    return pair.addControlPoint(s.xB, s.yB, s.xA, s.yA, manual, flags);
}

int KeypointEditorPairs::removeEmptyPairs()
{
    int removed = 0;
    // Going backwards, an erase shifts only entries that were already checked, so none is skipped.
    for (int i = int(pairs.size()) - 1; i >= 0; --i) {
        const ImagePair* p = pairs[std::size_t(i)].get();
        if (!p || p->pointCount() <= 0 || p->imageA == p->imageB) {
            pairs.erase(pairs.begin() + i);
            modified = true;
            ++removed;
        }
    }
    return removed;
}

} // namespace norv::QMRegistration
