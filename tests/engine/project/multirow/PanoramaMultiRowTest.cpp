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

} // namespace
} // namespace norv
