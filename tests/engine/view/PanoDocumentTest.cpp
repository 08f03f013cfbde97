/*
 * Checks how a PanoDocument builds and connects its parts for each project kind, and how its
 * geotag and camera records are copied and emptied. The kind given to the constructor decides
 * which panorama class is made; the panorama and the edit state then point back into the
 * document's own members. Those pointers are compared by address, since a copy with equal values
 * would miss later changes.
 */
#include "engine/view/PanoDocument.h"

#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(PanoDocument, SingleRowKindsGetASingleRowPanoramaAndNeverReportPreviews)
{
    // Kinds 0 and 1 both end up as a single-row panorama whose own projectKind is 0, so the kind
    // passed in cannot be read back from it.
    for (int kind : {0, 1}) {
        int calls = 0;
        PanoDocument doc(u"pano", 7, kind, [&](QMRenderer::previewFinishStatus) { ++calls; });
        auto* p = dynamic_cast<singlerow::PanoramaSingleRow*>(doc.panorama.get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->projectKind, 0);
        EXPECT_EQ(p->projectName, u"pano");
        EXPECT_EQ(doc.projectState.documentId, 7);
        EXPECT_EQ(doc.projectState.stage, 0);
        EXPECT_EQ(doc.projectState.displayMode, 0);
        EXPECT_EQ(doc.projectState.pipelineFlags, 1);
        EXPECT_EQ(doc.projectState.storedOption, 3);
        EXPECT_EQ(p->state, &doc.projectState);
        EXPECT_EQ(p->settings, &doc.settings);
        EXPECT_EQ(p->geoLocation, &doc.geoLocation);
        EXPECT_EQ(doc.editState->panorama, p);
        EXPECT_EQ(doc.editState->projectState, &doc.projectState);
        EXPECT_EQ(doc.editState->mode, EditModeNone);
        EXPECT_EQ(doc.editState->currentItem, 0);
        EXPECT_EQ(doc.editState->snapshot.panorama, p);
        // The snapshot holds the address of the current item, so it follows later selections
        // without being updated.
        EXPECT_EQ(doc.editState->snapshot.currentItem, &doc.editState->currentItem);
        // Tested before the comparison below, which two null pointers would also pass.
        ASSERT_NE(doc.editState->snapshot.overlapAccess(), nullptr);
        EXPECT_EQ(doc.editState->snapshot.overlapAccess(), doc.overlapAccess.get());
        EXPECT_EQ(doc.geoLocation.resolution, 300.0);
        EXPECT_EQ(doc.geoLocation.latitudeRef[0], 'N');
        EXPECT_EQ(calls, 0);
    }
}

TEST(PanoDocument, MultiRowKindGetsAMultiRowPanoramaWithItsPreviewJob)
{
    PanoDocument doc(u"rows", 3, 2, [](QMRenderer::previewFinishStatus) {});
    // The cast gives null for any other panorama class, and the assertion stops the test before p
    // is used.
    auto* p = dynamic_cast<PanoramaMultiRow*>(doc.panorama.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->projectKind, 2);
    EXPECT_EQ(p->projectName, u"rows");
    EXPECT_EQ(doc.projectState.documentId, 3);
    EXPECT_EQ(p->state, &doc.projectState);
    EXPECT_EQ(p->settings, &doc.settings);
    EXPECT_EQ(p->geoLocation, &doc.geoLocation);
    EXPECT_NE(p->previewJob, nullptr);
    EXPECT_EQ(doc.editState->panorama, p);
    // Overlap access exists for the single-row kinds; here the snapshot returns null, so its users
    // must allow for that.
    EXPECT_EQ(doc.editState->snapshot.overlapAccess(), nullptr);
    // The image-crop mode is a single-row tool: refused here, and the document still closes cleanly.
    EXPECT_FALSE(doc.editState->enterMode(EditModeImageCrop, 0));
    EXPECT_EQ(doc.editState->mode, EditModeNone);
}

TEST(PanoDocument, AssigningAGeotagSharesTheLocaleAndSurvivesSelfAssignment)
{
    GeoLocation a, b;
    b.latitude = 47.5;
    b.latitudeRef[0] = 'S';
    b.altitudeSet = true;
    assignGeoLocation(a, b);
    EXPECT_EQ(a.latitude, 47.5);
    EXPECT_EQ(a.latitudeRef[0], 'S');
    EXPECT_TRUE(a.altitudeSet);
    EXPECT_TRUE(a.locale == b.locale);
    // Source and destination are the same object, so the values must survive the copy; the result
    // refers to the destination.
    GeoLocation& same = assignGeoLocation(a, a);
    EXPECT_EQ(&same, &a);
    EXPECT_EQ(a.latitude, 47.5);
    EXPECT_TRUE(a.locale == b.locale);
}

TEST(PanoDocument, DestroyingTheGeoPartEmptiesTheCameraRecord)
{
    PanoDocument doc(u"pano", 1, 0, nullptr);
    doc.camera.maker = "Maker";
    doc.camera.focalLength = 24;
    doc.geoLocation.longitude = 11;
    // The records are read after this call and the destructor of doc still runs at the end of the
    // test, so they must be left empty but valid.
    doc.destroyGeoPart();
    EXPECT_TRUE(doc.camera.maker.empty());
    EXPECT_EQ(doc.camera.focalLength, 0.0);
    EXPECT_EQ(doc.geoLocation.longitude, 0.0);
}

} // namespace
} // namespace norv
