#include "engine/project/multirow/PanoramaMultiRow.h"

#include "engine/project/GeoLocation.h"
#include "engine/project/PanoramaSettings.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

struct Document
{
    ProjectState state;
    PanoramaSettings settings;
    GeoLocation geo;
};

TEST(PanoramaMultiRow, StartsAsAnEmptyMultiRowProject)
{
    Document doc;
    PanoramaMultiRow panorama(u"p", 3, &doc.state, &doc.settings, &doc.geo);
    EXPECT_EQ(panorama.projectKind, 2);
    EXPECT_EQ(panorama.presets, &doc.settings.alignmentPresets);
    EXPECT_EQ(panorama.imageSet, &panorama.placedImages);
    EXPECT_EQ(panorama.gridAlign.placedList, &panorama.placedImages);
    EXPECT_EQ(panorama.gridAlign.imageList, &panorama.images);
    EXPECT_EQ(panorama.extent.panMax, 360.0);
    EXPECT_EQ(panorama.extent.tiltMin, -90.0);
    EXPECT_EQ(panorama.matchGraph.partnersPerImage, 6);
}

// The flag that makes the next alignment detect keypoints again survives a second change that
// leaves the sizes where the first put them; a quality outside the range changes nothing.
TEST(PanoramaMultiRow, QualityChangesMarkTheKeypointsStaleUntilTheNextAnalysis)
{
    Document doc;
    doc.settings.quality = 1;
    PanoramaMultiRow panorama(u"p", 3, &doc.state, &doc.settings, &doc.geo);
    panorama.setAlignmentQuality(7);
    EXPECT_FALSE(panorama.presetsChanged);
    EXPECT_EQ(doc.settings.quality, 7);
    panorama.setAlignmentQuality(2);
    EXPECT_TRUE(panorama.presetsChanged);
    panorama.setAlignmentQuality(2);
    EXPECT_TRUE(panorama.presetsChanged);
    EXPECT_EQ(panorama.presets->hessianWorkingSize, 640);
}

} // namespace
} // namespace norv
