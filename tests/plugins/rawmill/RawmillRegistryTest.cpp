/*
 * Compares two routes to the same plug-in: the registry filling a BaseImage, and a direct call
 * filling a HostImage. One generated file serves both, and each engine value gets fresh images, so
 * a difference in pixels points to the settings or row handling between registry and plug-in.
 */
#include "DngFixture.h"
#include "RawTestHost.h"

#include "engine/image/BaseImage.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoHost.h"
#include "engine/io/ImageIoRegistry.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace rawtest;

// The program's own registry binds the built plug-in and loads a generated DNG through it, on
// both decoding paths, with the same pixels as a direct call with the program's RAW defaults.
TEST(RawmillRegistry, LoadsADngThroughTheProgramsRegistry)
{
    norv::ImageIoRegistry registry(std::vector<std::string>{NORV_RAWMILL_PLUGIN});
    ASSERT_GE(registry.rawIndex, 0);
    EXPECT_EQ(registry.formatName(registry.rawIndex), "RAW Camera File");
    // The upper-case suffix must find the reader too.
    EXPECT_EQ(registry.findReaderBySuffix(u"/photos/IMG_0001.DNG"), registry.rawIndex);

    TempFolder folder;
    const std::string file = folder.file("registry.dng");
    DngSpec spec;
    spec.width = 96;
    spec.height = 64;
    spec.picture = [](int x, int y, float rgb[3]) { gradientPicture(96, 64, x, y, rgb); };
    ASSERT_TRUE(writeDng(file, spec));
    const std::u16string path = utf16(file);

    // With no row callbacks or target, this load yields only the size and format.
    norv::ImageLoadResult info;
    ASSERT_TRUE(registry.loadImage(path, nullptr, nullptr, nullptr, info, nullptr, nullptr, nullptr, true, 0,
                                   nullptr, false));
    EXPECT_EQ(info.width, 96);
    EXPECT_EQ(info.height, 64);
    EXPECT_EQ(info.formatIndex, registry.rawIndex);

    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    for (const int engine : {0, 5}) {
        SCOPED_TRACE(engine);
        norv::BaseImage image(96, 64, IoPixelType::Rgba16);
        norv::ExifInfo exif;
        norv::ImageLoadResult result;
        const norv::LoadTarget target = norv::loadTargetOf(image);
        ASSERT_TRUE(registry.loadImage(path, norv::imageRowPointer, norv::imageRowDone, &target, result, &exif,
                                       nullptr, nullptr, false, engine, &image.profile, false));
        EXPECT_EQ(result.formatIndex, registry.rawIndex);
        EXPECT_EQ(result.outWidth, 96);
        EXPECT_EQ(result.outHeight, 64);
        std::string make, model;
        ASSERT_TRUE(exif.makeAndModel(make, model));
        EXPECT_EQ(make, "Corvane");
        EXPECT_EQ(model, "Fixture One");
        // An ICC header alone takes 128 bytes, so a larger size means there is content after it.
        EXPECT_GT(image.profile.size(), 128);

        HostImage direct(96, 64, 8);
        IORecord r = loadRecord(path, &direct, IoPixelType::Rgba16);
        const norv::RawDevelopSettings& d = norv::rawDevelopDefaults;
        // loadRecord sets its own brightness and colour space, so the program's defaults must
        // overwrite them before the two results can match.
        r.rawBrightness = d.brightness;
        r.rawCameraWhiteBalance = d.cameraWhiteBalance;
        r.rawAutoWhiteBalance = d.autoWhiteBalance;
        r.rawOutputColorSpace = d.outputColorSpace;
        r.rawNoAutoBright = d.noAutoBright;
        r.rawHighlightMode = d.highlightMode;
        r.rawEngine = engine;
        ASSERT_EQ(plugin.call(11, &r), 1);
        int differences = 0;
        // Rows are compared one at a time over 96 * 8 = 768 pixel bytes, which leaves out the
        // guard bytes after each HostImage row. The count is of differing rows, not pixels.
        for (int y = 0; y < 64; ++y)
            differences += std::memcmp(image.rowPointer(y), direct.row(y), 96 * 8) != 0;
        EXPECT_EQ(differences, 0);
    }
}
