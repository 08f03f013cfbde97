// What the multi-row pipeline does with input it cannot align: no images, a temporary folder
// it cannot write, images that do not overlap; and the guarded output size.

#include "engine/host/HostCallbacks.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/GeoLocation.h"
#include "engine/image/PixelTypes.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/multirow/RegistrationAdapters.h"
#include "tests/engine/project/multirow/SyntheticRig.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <limits>

namespace norv {
namespace {

struct Document
{
    ProjectState state;
    PanoramaSettings settings;
    GeoLocation geo;
    PanoramaMultiRow panorama{u"faults", int(::getpid()), &state, &settings, &geo};
    Document() { state.stage = 1; }
};

// Captures the errors the pipeline reports; optionally points the temporary folder elsewhere.
class HostScope
{
public:
    explicit HostScope(const char16_t* temp = nullptr) : previous(hostCallbacks), table(*hostCallbacks)
    {
        errors().clear();
        folder() = temp ? temp : u"";
        table.progressError = [](const char16_t* text, const char16_t*) {
            errors().push_back(wideToUtf8(text));
            return 0;
        };
        if (temp) table.tempFolder = [] { return folder().c_str(); };
        hostCallbacks = &table;
    }
    ~HostScope() { hostCallbacks = previous; }
    static std::vector<std::string>& errors()
    {
        static std::vector<std::string> list;
        return list;
    }

private:
    static std::u16string& folder()
    {
        static std::u16string path;
        return path;
    }
    HostCallbacks* previous;
    HostCallbacks table;
};

TEST(MultiRowFaults, EmptyImageListEndsAtOnce)
{
    Document doc;
    HostScope host;
    EXPECT_EQ(doc.panorama.align(true, true, true, false), alignNoImages);
    EXPECT_EQ(doc.state.stage, 1);
    EXPECT_FALSE(doc.panorama.alignmentMessage.empty());
    EXPECT_FALSE(doc.panorama.busy);
}

TEST(MultiRowFaults, UnwritableCacheStopsTheAlignment)
{
    const auto path = test::wallpaper("Path");
    if (!std::filesystem::exists(path)) NORV_SKIP_WITHOUT_REFERENCE() << path << " is missing (scripts/setup)";
    const test::LinearPhoto photo(path);
    test::Rig rig = test::makeRig(1, 2, 20.0, 0.0, 0.0, 0.0, 0.0, 3);
    rig.width = 160, rig.height = 120;
    Document doc;
    for (int v = 0; v < 2; ++v) insertImageEntry(doc.panorama.images, test::renderEntry(rig, v, photo), v);
    HostScope host(u"/nonexistent-quillmere-folder/");
    EXPECT_EQ(doc.panorama.align(true, true, true, false), alignCacheFailed);
    EXPECT_LE(doc.state.stage, 1);
    ASSERT_EQ(host.errors().size(), 1u);
    EXPECT_EQ(host.errors()[0], doc.panorama.alignmentMessage);
    // The folder is named as the cause, not a full disk.
    EXPECT_EQ(doc.panorama.alignmentMessage, "Lesen/Schreiben in den temporären Ordner\n /nonexistent-quillmere-folder/ "
                                             "nicht möglich!\n Bitte prüfen oder anderen Ordner auswählen!");
    for (const ImageEntry* entry : doc.panorama.images) EXPECT_EQ(entry->keypoints.size(), 0);
}

// Two pairs of views from two different photographs: each pair matches, the pairs do not.
TEST(MultiRowFaults, ImagesThatDoNotOverlapAreNamedAndNothingIsAligned)
{
    const auto first = test::wallpaper("Path"), second = test::wallpaper("ColdRipple");
    if (!std::filesystem::exists(first) || !std::filesystem::exists(second)) NORV_SKIP_WITHOUT_REFERENCE() << "wallpapers missing";
    const test::LinearPhoto a(first), b(second);
    const test::Rig rig = test::makeRig(1, 2, 20.0, 0.0, 1.0, 0.0, 0.0, 5);
    Document doc;
    insertImageEntry(doc.panorama.images, test::renderEntry(rig, 0, a), 0);
    insertImageEntry(doc.panorama.images, test::renderEntry(rig, 1, a), 1);
    ImageEntry* c = test::renderEntry(rig, 0, b);
    ImageEntry* d = test::renderEntry(rig, 1, b);
    c->loadedImage->files.source.path = u"/photos/lake-left.jpg";
    d->loadedImage->files.source.path = u"/photos/lake-right.jpg";
    insertImageEntry(doc.panorama.images, c, 2);
    insertImageEntry(doc.panorama.images, d, 3);
    HostScope host;
    EXPECT_EQ(doc.panorama.align(true, true, true, false), alignNotConnected);
    EXPECT_EQ(doc.panorama.unconnectedImages, (std::vector<int>{2, 3}));
    const std::string& message = doc.panorama.alignmentMessage;
    EXPECT_NE(message.find("lake-left.jpg"), std::string::npos) << message;
    EXPECT_NE(message.find("lake-right.jpg"), std::string::npos) << message;
    EXPECT_EQ(message.find("view0"), std::string::npos) << message;
    EXPECT_EQ(host.errors(), std::vector<std::string>{message});
    // Not aligned: the render and the exposure stage see a stage below 5.
    EXPECT_LT(doc.state.stage, 5);
}

// Working images of camera size keep their rows in separate blocks: the sky test reads every row
// where it lies, for 12 and 24 MP images alone and beside smaller ones.
TEST(MultiRowFaults, SkyTestReadsEveryRowOfCameraSizeImages)
{
    struct Size
    {
        int width, height;
    };
    const std::vector<std::vector<Size>> sets = {
        {{4000, 3000}, {4000, 3000}}, {{6000, 4000}, {6000, 4000}}, {{640, 480}, {6000, 4000}, {1600, 1200}}};
    for (const auto& sizes : sets) {
        SCOPED_TRACE(sizes.front().width);
        Document doc;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const auto [w, h] = sizes[i];
            // Grey, with a band of sky blue in the rows of the last block, where one keypoint lies.
            auto* image = new PanoImage(w, h, PixelType::Rgba8);
            for (int y = 0; y < h; ++y) {
                auto* row = image->rowAs<PixelRgba8>(y);
                const bool sky = y >= h * 95 / 100 && y < h * 99 / 100;
                const PixelRgba8 px = sky ? PixelRgba8{230, 170, 120, 0} : PixelRgba8{140, 140, 140, 0};
                std::fill_n(row, w, px);
            }
            auto* entry = new ImageEntry(image);
            entry->makeWorkingCopy(1.0, nullptr);
            // As after a load that keeps no pixels: only the working copy holds them.
            image->release();
            for (const double fy : {0.1, 0.97}) {
                auto k = std::make_unique<QMMatching::Keypoint>();
                k->x = float(w / 2);
                k->y = float(h * fy);
                k->descriptor = std::make_unique<float[]>(QMMatching::floatDescriptorLength);
                entry->keypoints.append(std::move(k));
            }
            insertImageEntry(doc.panorama.images, entry, int(i));
        }
        HostScope host;
        doc.panorama.matchImages();
        for (const ImageEntry* entry : doc.panorama.images) {
            EXPECT_EQ(entry->keypoints[0].weight, 0.5f);
            EXPECT_LT(entry->keypoints[1].weight, 0.5f);
        }
    }
}

TEST(MultiRowFaults, OutputPixelSizeRefusesWhatItCannotHold)
{
    Document doc;
    int w = -1, h = -1;
    PanoExtent flat{10.0, 10.0, -30.0, 30.0};
    EXPECT_FALSE(doc.panorama.outputPixelSize(&w, &h, flat, 1.0, ProjectionKind::Spherical));
    EXPECT_EQ(w, 0);
    PanoExtent full{0.0, 360.0, -90.0, 90.0};
    EXPECT_FALSE(doc.panorama.outputPixelSize(&w, &h, full, 1e12, ProjectionKind::Spherical));
    EXPECT_EQ(h, 0);
    // Nothing placed: a circumference of 10 pixels; 360 degrees give an even width.
    EXPECT_TRUE(doc.panorama.outputPixelSize(&w, &h, full, 100.0, ProjectionKind::Cylindrical));
    EXPECT_EQ(w % 2, 0);
    EXPECT_EQ(full.tiltMin, -70.0);
    EXPECT_EQ(full.tiltMax, 70.0);
    EXPECT_FALSE(doc.panorama.outputPixelSize(&w, &h, full, 1.0, ProjectionKind::Rectilinear));
}

// An extent that is no number gives no output size: the user is told so, not that memory ran out.
TEST(MultiRowFaults, GeometryWithoutAnOutputSizeIsNotCalledLackOfMemory)
{
    static std::vector<std::string> shown;
    shown.clear();
    HostCallbacks table = *hostCallbacks;
    table.showCritical = [](const char16_t* text, const char16_t*) {
        shown.push_back(wideToUtf8(text));
        return 0;
    };
    HostCallbacks* const previous = hostCallbacks;
    hostCallbacks = &table;
    Document doc;
    doc.state.stage = 10;
    doc.panorama.extent = PanoExtent{std::numeric_limits<double>::quiet_NaN(), 360.0, -90.0, 90.0};
    EXPECT_FALSE(doc.panorama.createResultImage());
    hostCallbacks = previous;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].find("Speicher"), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("Ausgabegröße"), std::string::npos) << shown[0];
}

TEST(MultiRowFaults, AnchorWithNothingPlacedFreesEveryImage)
{
    Document doc;
    for (int i = 0; i < 3; ++i) {
        auto* entry = new ImageEntry();
        entry->optimizeFlags = 0;
        insertImageEntry(doc.panorama.images, entry, i);
    }
    doc.panorama.chooseAnchorImage();
    for (const ImageEntry* entry : doc.panorama.images) EXPECT_EQ(entry->optimizeFlags & 7, 7);
    doc.panorama.placedImages = {doc.panorama.images[1], doc.panorama.images[2]};
    doc.panorama.chooseAnchorImage();
    EXPECT_EQ(doc.panorama.images[1]->optimizeFlags & 7, 0);
    EXPECT_EQ(doc.panorama.images[2]->optimizeFlags & 7, 7);
    EXPECT_FLOAT_EQ(doc.panorama.updateAllImageCorrections(), 1.0f);
}

// A damaged project file can name a grid of more cells than an int counts: the pair rule the
// matching reads holds every image in it, without a count that overflowed.
TEST(MultiRowFaults, PairRuleOfAHugeGridFromADamagedFileHoldsItsImages)
{
    GridAlign grid;
    grid.enabled = true;
    grid.rows = grid.columns = 100000;
    const PairGridRule rule = pairGridRule(grid, 6);
    EXPECT_EQ(rule.imageCount, INT_MAX);
    int around[8];
    rule.neighbours(4, around);
    EXPECT_EQ(around[0], 3);
    EXPECT_EQ(around[1], 5);
}

} // namespace
} // namespace norv
