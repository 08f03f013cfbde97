#include "DngFixture.h"
#include "RawTestHost.h"

#include "engine/image/BaseImage.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoHost.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/ProjectCamera.h"
#include "plugins/rawmill/RawSensorTags.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace rawtest;

namespace {

constexpr double fullFrameDiagonal = 43.266615305567875;

bool mentionsEmbeddedJpeg(const std::string& text)
{
    return text.find("EXIF of the embedded JPEG") != std::string::npos;
}

} // namespace

// Panasonic's RW2 keeps its 35-mm equivalent only in the EXIF of the JPEG it embeds (the file's own
// directory has the focal length alone). Loaded through the program's registry on both decoding
// paths, the start field of view comes from that equivalent and the log line says where it came
// from; a file without its own EXIF directory takes the focal length and the focal plane from the
// JPEG; a JPEG cut off in its EXIF block falls back to the crop factor, and a missing one too.
TEST(EmbeddedJpegExif, Rw2FieldOfViewComesFromTheEmbeddedJpeg)
{
    TempFolder folder;
    JpegExifSpec withEquivalent;
    withEquivalent.focalLength = 14;
    withEquivalent.focalLength35 = 28;
    JpegExifSpec withPlane; // big-endian, no 35-mm tag; a 17.3 mm wide sensor over 64 pixels
    withPlane.bigEndian = true;
    withPlane.focalLength = 14;
    withPlane.focalPlaneX = 64 / 17.3 * 25.4;
    std::vector<std::uint8_t> cut = jpegWithExif(withEquivalent);
    cut.resize(40); // inside the EXIF block

    struct Case
    {
        const char* file;
        double ownFocal; // the RW2's own EXIF directory, 0: none
        std::vector<std::uint8_t> jpeg;
        norv::FocalSource source;
        double focal35; // expected 35-mm equivalent of the start, 0: not checked
    };
    const Case cases[] = {
        {"P1000042.RW2", 14, jpegWithExif(withEquivalent), norv::FocalSource::Exif35mm, 28},
        {"P1000043.RW2", 0, jpegWithExif(withPlane), norv::FocalSource::FocalPlane, 0},
        {"P1000044.RW2", 14, cut, norv::FocalSource::Exif35mm, 0},
        {"P1000045.RW2", 14, {}, norv::FocalSource::Exif35mm, 0},
    };
    norv::ImageIoRegistry registry(std::vector<std::string>{NORV_RAWMILL_PLUGIN});
    ASSERT_GE(registry.rawIndex, 0);
    for (const Case& c : cases) {
        Rw2Spec spec;
        spec.focalLength = c.ownFocal;
        spec.jpeg = c.jpeg;
        const std::string file = folder.file(c.file);
        ASSERT_TRUE(writeRw2(file, spec));
        const std::u16string path = utf16(file);
        for (const int engine : {0, 5}) {
            SCOPED_TRACE(std::string(c.file) + (engine ? " (classic path)" : " (library path)"));
            norv::ImageLoadResult info;
            ASSERT_TRUE(registry.loadImage(path, nullptr, nullptr, nullptr, info, nullptr, nullptr, nullptr, true,
                                           engine, nullptr, false));
            ASSERT_GT(info.width, 0);
            norv::BaseImage image(info.width, info.height, IoPixelType::Rgba16);
            norv::ExifInfo exif;
            norv::ImageLoadResult result;
            const norv::LoadTarget target = norv::loadTargetOf(image);
            ASSERT_TRUE(registry.loadImage(path, norv::imageRowPointer, norv::imageRowDone, &target, result, &exif,
                                           nullptr, nullptr, false, engine, &image.profile, false));
            const int w = result.outWidth, h = result.outHeight;
            const norv::CameraFocal f = norv::cameraFocalFromExif(&exif, w, h, false, 50.0);
            if (c.focal35 > 0) {
                EXPECT_EQ(f.source, c.source) << f.explanation;
                EXPECT_TRUE(mentionsEmbeddedJpeg(f.explanation)) << f.explanation;
                EXPECT_NEAR(f.focal35, c.focal35, 1e-6);
            } else if (c.source == norv::FocalSource::FocalPlane) {
                EXPECT_EQ(f.source, c.source) << f.explanation;
                EXPECT_TRUE(mentionsEmbeddedJpeg(f.explanation)) << f.explanation;
                // 14 mm over a sensor 17.3 mm wide, whatever the developed width.
                EXPECT_NEAR(f.pixels, 14.0 / 17.3 * w, 1e-3 * w);
            } else {
                EXPECT_NE(f.source, c.source) << f.explanation;
                EXPECT_NE(f.source, norv::FocalSource::Default) << f.explanation;
                EXPECT_FALSE(mentionsEmbeddedJpeg(f.explanation)) << f.explanation;
            }
        }
    }
}

// A real DMC-LX3 file (image data removed) through the plug-in with the program's tag callback: its
// own EXIF gives 5.1 mm and no equivalent, its JpgFromRaw's EXIF gives 24 mm.
TEST(EmbeddedJpegExif, RealPanasonicFileGivesItsEquivalent)
{
    const std::u16string path = utf16((samplesFolder() / "Panasonic.rw2").string());
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    for (const int engine : {0, 1}) {
        SCOPED_TRACE(engine);
        HostImage image(96, 64, 4);
        norv::ExifInfo exif;
        IORecord r = loadRecord(path, &image, 4);
        r.metadataUser = &exif;
        r.addMetadataTag = norv::ioAddMetadataTag;
        r.rawEngine = engine;
        plugin.call(11, &r); // no pixels: the tags come first
        double focal = 0;
        ASSERT_TRUE(exif.focalLength(focal));
        EXPECT_NEAR(focal, 5.1, 1e-9);
        const norv::CameraFocal f = norv::cameraFocalFromExif(&exif, 3648, 2736, false, 50.0);
        EXPECT_EQ(f.source, norv::FocalSource::Exif35mm) << f.explanation;
        EXPECT_NEAR(f.focal35, 24.0, 1e-6);
        EXPECT_TRUE(mentionsEmbeddedJpeg(f.explanation)) << f.explanation;
    }
}

// The reader over the bytes alone: both byte orders, the frame size, and every way a JPEG from
// outside can end early or point outside itself.
TEST(EmbeddedJpegExif, ReaderChecksEveryBound)
{
    JpegExifSpec spec;
    spec.width = 40;
    spec.height = 30;
    spec.focalLength = 4.5;
    spec.focalLength35 = 25;
    spec.focalPlaneX = 2000;
    spec.focalPlaneY = 1990;
    spec.focalPlaneUnit = 3;
    for (const bool big : {false, true}) {
        spec.bigEndian = big;
        const std::vector<std::uint8_t> jpeg = jpegWithExif(spec);
        rawmill::SensorTags::Embedded e;
        ASSERT_TRUE(rawmill::readEmbeddedJpegExif(jpeg.data(), jpeg.size(), e));
        EXPECT_NEAR(e.focalLength, 4.5, 1e-9);
        EXPECT_EQ(e.focalLength35, 25);
        EXPECT_EQ(e.plane.x[0], 2000000u);
        EXPECT_EQ(e.plane.y[0], 1990000u);
        EXPECT_EQ(e.plane.unit, 3);
        EXPECT_EQ(e.width, 40);
        EXPECT_EQ(e.height, 30);

        // Every prefix: no read past its end (the sanitizer builds watch), and an EXIF block read
        // only once it is whole.
        std::size_t firstRead = 0;
        for (std::size_t n = 0; n < jpeg.size(); ++n) {
            const std::vector<std::uint8_t> prefix(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(n));
            rawmill::SensorTags::Embedded p;
            if (rawmill::readEmbeddedJpegExif(prefix.data(), prefix.size(), p) && firstRead == 0) firstRead = n;
        }
        const std::size_t blockEnd = 4 + (std::size_t(jpeg[4]) << 8 | jpeg[5]);
        EXPECT_EQ(firstRead, blockEnd);
    }
    // Offsets inside the EXIF block that point past it, and a directory that points at itself.
    spec.bigEndian = false;
    const std::vector<std::uint8_t> good = jpegWithExif(spec);
    const std::size_t tiff = 12; // FF D8, FF E1, length, "Exif\0\0"
    struct Damage
    {
        const char* what;
        std::size_t at; // from the TIFF header
        std::uint32_t value;
    };
    const Damage damages[] = {
        {"first directory past the end", 4, 0xFFFFFFF0u},
        {"EXIF directory past the end", 8 + 2 + 2 * 12 + 8, 0x7FFFFFFFu},
        {"EXIF directory is the first", 8 + 2 + 2 * 12 + 8, 8},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<std::uint8_t> bad = good;
        for (int i = 0; i < 4; ++i) bad[tiff + d.at + std::size_t(i)] = std::uint8_t(d.value >> (8 * i));
        rawmill::SensorTags::Embedded e;
        EXPECT_FALSE(rawmill::readEmbeddedJpegExif(bad.data(), bad.size(), e));
        EXPECT_EQ(e.focalLength35, 0);
    }
}
