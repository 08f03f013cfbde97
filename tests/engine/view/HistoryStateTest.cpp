// The history's description of a multi-row project keeps the control-point pairs it gathered
// before where none changed: every change a pair's record can hold must still be seen, and the
// records it keeps must be those a gathering from nothing would give.
#include "engine/geometry/ImageDistortion.h"
#include "engine/matching/ImagePair.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/HistoryState.h"
#include "engine/view/PanoDocument.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace norv {
namespace {

// Three loaded views at the aligned stage, joined by two pairs of four points each.
struct AlignedProject
{
    // Kind 2 has to yield a PanoramaMultiRow: the casts in the constructor and in pair() are
    // unchecked.
    PanoDocument document{u"doc", 1, 2, nullptr};

    AlignedProject()
    {
        auto& pano = static_cast<PanoramaMultiRow&>(*document.panorama);
        for (int i = 0; i < 3; ++i) {
            auto* entry = new ImageEntry;
            entry->loadedImage = std::make_unique<PanoImage>(40, 30, PixelType::Rgba8);
            entry->workingImage = std::make_unique<PanoImage>(40, 30, PixelType::Rgba8);
            // Adding i to the digit gives view1.jpg to view3.jpg, so the entries differ in their
            // source path.
            entry->loadedImage->files.source.path = u"/photos/view" + std::u16string(1, char16_t(u'1' + i)) + u".jpg";
            insertImageEntry(pano.images, entry, i);
            // The same entry stands in both lists; placing a copy would split later changes
            // between two objects.
            pano.placedImages.push_back(entry);
        }
        const int size[2] = {40, 30};
        for (int i = 0; i < 2; ++i) {
            auto pair = std::make_unique<ImagePair>();
            // Initialised without points; the four are appended below, where their values are
            // known exactly.
            pair->initFromPoints(size, size, 1.0, 1.0, {}, nullptr, nullptr);
            pair->imageA = i;
            // Pair 0 joins images 0 and 1, pair 1 joins 1 and 2, so all three images hang together
            // through the middle one.
            pair->imageB = i + 1;
            for (int k = 0; k < 4; ++k) {
                ControlPoint c;
                c.xA = 5.0 + k;
                c.yA = 7.0;
                c.xB = 1.0 + k;
                c.yB = 6.5;
                c.residual = 0.25;
                pair->points.push_back(c);
            }
            pano.matchGraph.pairs.push_back(std::move(pair));
        }
        // Runs after the last pair is in the graph, since the components follow from which images
        // the pairs join.
        pano.matchGraph.buildComponents();
        document.projectState.stage = 10;
    }

    // Looks the pair up on every call, so a test need not hold a reference across
    // applyHistoryState, which restores the pairs.
    ImagePair& pair(int i) { return *static_cast<PanoramaMultiRow&>(*document.panorama).matchGraph.pairs[std::size_t(i)]; }
};

// Each case runs the cycle capture, capture again, change, capture, undo, capture. Passing an
// earlier state allows its pair records to be reused; passing none forces a full gathering, which
// serves as the reference for the reused ones.
TEST(HistoryState, UnchangedPairsAreSharedAndEveryChangeOfAPairIsSeen)
{
    // Several changes are chosen to slip past a weak comparison. Moving yB by 1e-9 defeats a
    // tolerance, the added point is a duplicate of the first, so no new value appears, and
    // swapping xA = 6 with yA = 7 keeps the sum and the set of values while changing their order.
    const struct
    {
        const char* name;
        std::function<void(ImagePair&)> change;
    } cases[] = {
        {"a point moved in image A", [](ImagePair& p) { p.points[2].xA += 0.5; }},
        {"a point moved in image B", [](ImagePair& p) { p.points[0].yB -= 1e-9; }},
        {"a point selected", [](ImagePair& p) { p.points[1].flags |= 1; }},
        {"a weight", [](ImagePair& p) { p.points[3].weight = 2.0; }},
        {"a residual", [](ImagePair& p) { p.points[3].residual = 0.75; }},
        {"a point added", [](ImagePair& p) { p.points.push_back(p.points.front()); }},
        {"a point deleted", [](ImagePair& p) { p.points.pop_back(); }},
        {"two values swapped", [](ImagePair& p) { std::swap(p.points[1].xA, p.points[1].yA); }},
        {"the pair's flag", [](ImagePair& p) { p.pairFlag = !p.pairFlag; }},
        {"its overlap count", [](ImagePair& p) { p.overlapCount += 1; }},
        {"its lens copies", [](ImagePair& p) {
             p.lensA = std::make_unique<QMRegistration::ImageDistortion>();
             p.lensB = std::make_unique<QMRegistration::ImageDistortion>();
             p.lensB->b = 0.01;
         }},
        {"its focal length", [](ImagePair& p) { p.focalB = 1.5; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new project per case, so no change carries over into the next one.
        AlignedProject project;
        const std::shared_ptr<HistoryState> first = captureHistoryState(project.document);
        ASSERT_TRUE(first && first->pairs);
        ASSERT_EQ(first->pairs->records.size(), 2u);
        const std::shared_ptr<HistoryState> again = captureHistoryState(project.document, first.get());
        // Compares the pointers, not the contents: equal records in a newly made object would fail
        // here.
        EXPECT_EQ(again->pairs, first->pairs) << "an unchanged project gathered its pairs again";
        EXPECT_TRUE(again->sameProject(*first));

        // Just the second pair changes. The first stays as it was, so a comparison that stops
        // after the first pair would miss it.
        c.change(project.pair(1));
        // The earlier state handed in still shares its records with the first one, so a missed
        // change would bring back the old values.
        const std::shared_ptr<HistoryState> changed = captureHistoryState(project.document, again.get());
        EXPECT_FALSE(changed->sameProject(*again)) << "the change was not seen";
        const std::shared_ptr<HistoryState> fresh = captureHistoryState(project.document);
        // Compared by content this time, against records gathered without any earlier state.
        // Seeing that something changed is not enough; the values kept must be current too.
        EXPECT_TRUE(changed->pairs->records == fresh->pairs->records) << "the kept records are stale";
        EXPECT_TRUE(changed->sameProject(*fresh));

        // The state before the change puts the pair back as it was.
        applyHistoryState(*first, project.document);
        // The earlier state is now the changed one, so the capture must notice the way back as
        // well; reusing its records would make the result differ from the first state.
        const std::shared_ptr<HistoryState> undone = captureHistoryState(project.document, changed.get());
        EXPECT_TRUE(undone->sameProject(*first));
    }
}

} // namespace
} // namespace norv
