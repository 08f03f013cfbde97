/*
 * Exports a small synthetic panorama and plain images to real files, then reads them back with
 * external tools to check pixels, layers, profiles and metadata. LayerPanorama stands in for a
 * rendered project: the exporters call its begin, render and end methods and pull rows through the
 * callbacks it puts into the IORecord, while its counters show which calls arrived. Pixels are
 * stored as B, G, R and an inverted alpha, whereas the tools deliver R, G, B and normal alpha, so
 * the comparisons swap the order. Two tests save once on the test's own thread and once on another
 * and expect identical bytes.
 */
#include "engine/project/PanoramaSaving.h"

#include "engine/image/ColourContext.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/XmpMetadata.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "lib/2D/HalfFloat.h"
#include "platform/paths.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/project/InertPanorama.h"
#include "tests/engine/project/SourceImageTestSupport.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace norv {
namespace {

using test::ErrorMessages;
using test::plainImage;
using test::RegistryScope;

// Listed as the first base of LayerPanorama, because bases are constructed in declaration order:
// these records must exist before InertPanorama's constructor receives their addresses. As a
// member or a later base they would not be constructed yet.
struct DocumentRecords
{
    ProjectState ownState;
    PanoramaSettings ownSettings;
    GeoLocation ownGeo;
};

// The colour of layer i: B, G, R.
std::array<std::uint8_t, 3> layerColour(int i)
{
    // Layer 0 is 40, 200, 90 and layer 1 is 90, 170, 110. Blue passes 255 from i = 5 on and would
    // wrap, so keep to five layers or fewer.
    return {std::uint8_t(40 + 50 * i), std::uint8_t(200 - 30 * i), std::uint8_t(90 + 20 * i)};
}

// A rendered panorama of n images whose layer slots render known pixels: layer i is opaque
// layerColour(i) over columns [i * w / n, (i + 1) * w / n) and empty elsewhere; the result
// image (8-bit) has B = x, G = y, R = 100. renderAndSave streams the result image.
class LayerPanorama : public DocumentRecords, public InertPanorama
{
public:
    LayerPanorama(int n, int w, int h) : InertPanorama(u"layers", 3, &ownState, &ownSettings, &ownGeo)
    {
        projectKind = 2;
        // The exports need this stage: with 11, exportTiffSeries returns false before it calls
        // beginLayerOutput.
        ownState.stage = 12;
        // The 8 x 8 pictures never show up in the output. What counts is the number of entries, by
        // which the row callback divides the width.
        for (int i = 0; i < n; ++i) insertImageEntry(images, new ImageEntry(plainImage(8, 8).release()), i);
        resultImage = std::make_unique<QMRenderer::StreamImage>(w, h, PixelType::Rgba8);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = resultImage->lockRow(y, false, 0);
            for (int x = 0; x < w; ++x) {
                // A byte holds the column without wrapping up to a width of 256; the widest
                // panorama here has 203 columns.
                row[4 * x] = std::uint8_t(x);
                row[4 * x + 1] = std::uint8_t(y);
                row[4 * x + 2] = 100;
                // The fourth byte runs the other way round from normal alpha: 0 is opaque and 255
                // is empty. Files made from this image decode with alpha 255.
                row[4 * x + 3] = 0;
            }
            resultImage->unlockRow(y, 0);
        }
    }

    void beginLayerOutput(IORecord* record, int* width, int* height, int outputType, bool) override
    {
        ++begins;
        layerType = outputType;
        if (width) *width = resultImage->width();
        if (height) *height = resultImage->height();
        // Layer rows are written into this buffer, so this call must come before a layer row is
        // read. Without it the row callback would index an empty vector.
        row.assign(std::size_t(resultImage->width()) * 4, 0);
        if (record) fill(*record);
    }
    bool renderLayer(int index, IORecord* record) override
    {
        // Notes the order of the calls for the tests and switches the row callback to this layer.
        // Records filled earlier change with it, since they look up the current layer whenever a
        // row is requested.
        rendered.push_back(index);
        current = index;
        if (record) fill(*record);
        return true;
    }
    void endLayerOutput() override { ++ends; }
    // Hands the result image to the writer row by row and ignores the callback and the flag. It
    // returns true even if the writer fails, so a failed save has to be noticed by other means
    // than this return value.
    bool renderAndSave(IoEntryFn writer, IORecord* record, std::int64_t* result,
                       std::function<void(QMRenderer::StreamImage*)>, bool) override
    {
        record->pixelFormat = record->requestedFormat = PixelType::Rgba8;
        record->width = resultImage->width();
        record->height = resultImage->height();
        record->saveRowUser = resultImage.get();
        // The lambdas capture nothing and find the image through saveRowUser, so pointer and
        // callbacks have to be set together. A row locked here stays locked until saveRowDone is
        // called for it.
        record->saveRowPointer = [](void* user, int y, int ro) -> void* {
            return QMRenderer::lockRowCallback(static_cast<QMRenderer::StreamImage*>(user), y, ro != 0);
        };
        record->saveRowDone = [](void* user, int y) {
            QMRenderer::unlockRowCallback(static_cast<QMRenderer::StreamImage*>(user), y);
        };
        writer(IoCommand::Save, record, result);
        return true;
    }

    // The tests compare begins and ends to see that an output was opened and closed once. With
    // current at -1, before the first renderLayer, no column counts as inside and rows come out
    // empty.
    int begins = 0, ends = 0, current = -1, layerType = 0;
    std::vector<int> rendered;

private:
    // Describes a layer without storing its pixels: rows are made on request. The record keeps a
    // pointer to this panorama, which must therefore outlive any use of the callbacks.
    void fill(IORecord& record)
    {
        record.pixelFormat = record.requestedFormat = PixelType::Rgba8;
        record.width = resultImage->width();
        record.height = resultImage->height();
        record.saveRowUser = this;
        // The row number is ignored, so all rows of a layer are alike. They also share one buffer:
        // a caller has to finish with a row before asking for the next, and two threads must not
        // read at once.
        record.saveRowPointer = [](void* user, int, int) -> void* {
            auto* self = static_cast<LayerPanorama*>(user);
            const int w = self->resultImage->width(), n = int(self->images.size());
            const auto c = layerColour(self->current);
            for (int x = 0; x < w; ++x) {
                // With w = 10 and n = 3 the layers cover columns 0-2, 3-5 and 6-9. Each layer ends
                // where the next begins, so rounding leaves neither gap nor overlap.
                const bool inside = x >= self->current * w / n && x < (self->current + 1) * w / n;
                std::uint8_t* p = &self->row[std::size_t(4 * x)];
                p[0] = inside ? c[0] : 0;
                p[1] = inside ? c[1] : 0;
                p[2] = inside ? c[2] : 0;
                p[3] = inside ? 0 : 255;
            }
            return self->row.data();
        };
        record.saveRowDone = [](void*, int) {};
    }
    std::vector<std::uint8_t> row;
};

// Returns what the command writes to its standard output, or an empty string if it cannot be
// started. The exit status is dropped. Appending by length keeps zero bytes, which raw pixel
// output contains.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// R, G, B, A bytes of image `index` of a file, as ImageMagick decodes it at its full canvas.
std::string rgbaOf(const std::string& path, int index)
{
    return run("convert '" + path + "[" + std::to_string(index) + "]' -background none -flatten -depth 8 rgba:- 2>/dev/null");
}

struct SavingTest : testing::Test
{
    RegistryScope registry;
    ScratchFolder folder;
    ErrorMessages messages;

    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests can use
        // imageIoRegistry without checking it themselves.
        if (!registry.ready()) GTEST_SKIP() << "the general image plug-in is not built";
    }
};

TEST_F(SavingTest, PhotoshopLayersHoldTheCompositeAndOneLayerPerImage)
{
    LayerPanorama p(3, 12, 4);
    const std::string path = folder.file("layers.psd");
    ASSERT_TRUE(exportPsdLayers(p, platform::fromUtf8(path)));
    EXPECT_EQ(p.begins, 1);
    EXPECT_EQ(p.ends, 1); // the writer stops after the second pass, so the export ends the output
    EXPECT_EQ(p.rendered, (std::vector<int>{0, 1, 2}));
    // Four images at full canvas size: the composite comes first, so layer i is image i + 1 in the
    // file.
    EXPECT_EQ(run("identify -format '%w %h;' '" + path + "'"), "12 4;12 4;12 4;12 4;");

    const std::string composite = rgbaOf(path, 0);
    ASSERT_EQ(composite.size(), 12u * 4 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) {
            const auto* px = reinterpret_cast<const std::uint8_t*>(&composite[std::size_t(4 * (y * 12 + x))]);
            EXPECT_EQ(px[0], 100);
            EXPECT_EQ(px[1], y);
            EXPECT_EQ(px[2], x);
            EXPECT_EQ(px[3], 255);
        }
    for (int i = 0; i < 3; ++i) {
        const std::string layer = rgbaOf(path, i + 1);
        ASSERT_EQ(layer.size(), 12u * 4 * 4) << i;
        const auto c = layerColour(i);
        for (int x = 0; x < 12; ++x) {
            // Looks at row 1 alone, which is enough because a layer's rows are all alike. With 12
            // columns and three layers, each covers four.
            const auto* px = reinterpret_cast<const std::uint8_t*>(&layer[std::size_t(4 * (12 + x))]);
            const bool inside = x >= i * 4 && x < (i + 1) * 4;
            EXPECT_EQ(px[3], inside ? 255 : 0) << i << " " << x;
            // Colour is compared just where the layer is opaque; what a file stores under
            // transparent pixels is left open.
            if (inside) {
                EXPECT_EQ((std::array<std::uint8_t, 3>{px[2], px[1], px[0]}), c) << i << " " << x;
            }
        }
    }
}

TEST(PsdLayerProvider, HandsOutTheResultFirstThenTheLayersTwiceAndEndsTheOutput)
{
    LayerPanorama p(2, 6, 3);
    LayerExportState& state = layerExportState();
    // layerExportState returns a reference to state that outlives this test, so it is cleared
    // before use and again at the end. Otherwise it would keep a pointer to the destroyed
    // panorama.
    state = LayerExportState{};
    state.panorama = &p;
    state.layerCount = 2;
    state.layerWidth = 6;
    state.layerHeight = 3;
    // The provider is called directly here, so the test opens the output itself; the provider is
    // expected to close it.
    p.beginLayerOutput(nullptr, nullptr, nullptr, PixelType::Rgba8, true);
    std::vector<std::string> seen;
    // Nine calls cover the whole sequence: the result twice and an end, then two rounds of two
    // layers and an end, 3 + 3 + 3.
    for (int call = 0; call < 9; ++call) {
        // Starts zeroed on each call, so a row getter left null reliably means the end of a pass
        // and not a leftover from the call before.
        LayerDescriptor d{};
        psdLayerProvider(&d);
        if (!d.rowGetter) seen.push_back("end");
        else if (d.user == nullptr) seen.push_back("result");
        else seen.push_back("layer" + std::to_string(p.current));
        if (call < 2) {
            // The result image's rows, released on this thread.
            const auto* row = static_cast<const std::uint8_t*>(d.rowGetter(d.user, 1, 1));
            ASSERT_NE(row, nullptr);
            // Blue holds the column number, so the last of the six columns must read 5.
            EXPECT_EQ(row[4 * 5], 5);
            d.rowRelease(d.user, 1);
            EXPECT_EQ(d.pixelType, PixelType::Rgba8);
            EXPECT_EQ(d.width, 6);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"result", "result", "end", "layer0", "layer1", "end", "layer0",
                                              "layer1", "end"}));
    EXPECT_EQ(p.ends, 1);
    EXPECT_TRUE(state.finished);
    state = LayerExportState{};
}

TEST_F(SavingTest, TiffSeriesWritesOneNumberedFilePerImage)
{
    LayerPanorama p(3, 10, 5);
    const std::string base = folder.file("pano.tif");
    ASSERT_TRUE(exportTiffSeries(p, platform::fromUtf8(base)));
    EXPECT_EQ(p.ends, 1);
    for (int i = 0; i < 3; ++i) {
        // The number goes between stem and suffix, has two digits and starts at 1: pano.tif
        // becomes pano01.tif to pano03.tif.
        const std::string file = folder.file("pano0" + std::to_string(i + 1) + ".tif");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_NE(run("tiffinfo '" + file + "' 2>&1").find("Image Width: 10 Image Length: 5"), std::string::npos);
        const std::string pixels = rgbaOf(file, 0);
        ASSERT_EQ(pixels.size(), 10u * 5 * 4);
        const auto c = layerColour(i);
        // The first column of layer i: 0, 3 and 6 for a width of 10. A boundary that is off by one
        // to the right would show here.
        const int x = i * 10 / 3;
        const auto* px = reinterpret_cast<const std::uint8_t*>(&pixels[std::size_t(4 * (10 * 2 + x))]);
        EXPECT_EQ((std::array<std::uint8_t, 4>{px[2], px[1], px[0], px[3]}),
                  (std::array<std::uint8_t, 4>{c[0], c[1], c[2], 255}));
    }
    EXPECT_TRUE(messages.critical().empty());
}

TEST_F(SavingTest, TiffSeriesThatWritesNothingOrFailsIsNotASuccess)
{
    {
        LayerPanorama p(2, 10, 5);
        p.state->stage = 11; // not rendered: nothing to export
        EXPECT_FALSE(exportTiffSeries(p, platform::fromUtf8(folder.file("none.tif"))));
        EXPECT_EQ(p.begins, 0);
        EXPECT_FALSE(std::filesystem::exists(folder.file("none01.tif")));
    }
    {
        LayerPanorama p(2, 10, 5);
        // The subfolder is never created, so no file can be opened. The output must still be ended
        // once despite the failures.
        EXPECT_FALSE(exportTiffSeries(p, platform::fromUtf8(folder.file("missing/pano.tif"))));
        // Every file is tried and each failure is reported.
        EXPECT_EQ(p.rendered, (std::vector<int>{0, 1}));
        EXPECT_EQ(messages.critical().size(), 2u);
        EXPECT_EQ(p.ends, 1);
    }
}

TEST_F(SavingTest, MultiPageTiffHoldsEveryImageAsAPage)
{
    LayerPanorama p(3, 9, 4);
    const std::string path = folder.file("pages.tif");
    ASSERT_TRUE(exportMultiPageTiff(p, platform::fromUtf8(path)));
    EXPECT_EQ(p.begins, 1);
    EXPECT_EQ(p.ends, 1);
    // tiffinfo prints one such heading per page, so the count equals the number of images.
    EXPECT_EQ(run("tiffinfo '" + path + "' 2>/dev/null | grep -c 'TIFF Directory'"), "3\n");
    for (int i = 0; i < 3; ++i) {
        const std::string pixels = rgbaOf(path, i);
        ASSERT_EQ(pixels.size(), 9u * 4 * 4);
        const auto c = layerColour(i);
        // Row 1, at the first of the three columns that belong to layer i.
        const auto* px = reinterpret_cast<const std::uint8_t*>(&pixels[std::size_t(4 * (9 + i * 3))]);
        EXPECT_EQ((std::array<std::uint8_t, 3>{px[2], px[1], px[0]}), c) << i;
    }
}

TEST_F(SavingTest, ImageSaveEmbedsTheChosenProfileAndThePacket)
{
    auto image = plainImage(16, 8);
    ColourContext colour;
    // The cases below keep a pointer into this string, so it has to live until the loop is done.
    const std::string packet = makePanoramaXmpPacket(true, 4, 16, 8, PanoExtent{0, 360, -90, 90}, 0.0);
    struct Case
    {
        const char* file;
        int code;
        const char* xmp;
        const char* profile;
        bool gpano;
    } cases[] = {
        {"p3.tif", 4, packet.c_str(), "Display P3 D65", true},
        {"rec.jpg", 1, "empty", "Rec.2020", false},
        {"plain.png", 0, nullptr, "sRGB", false},
    };
    for (const Case& c : cases) {
        const std::string path = folder.file(c.file);
        const std::u16string wide = platform::fromUtf8(path);
        // The format follows from the file suffix, so the three names also choose three different
        // writers.
        const int format = imageIoRegistry->findReaderBySuffix(wide);
        ASSERT_TRUE(saveImageWithPlugin(*image, nullptr, 300.0, wide, format, c.xmp, PixelType::Rgba8, c.code,
                                        &colour, nullptr))
            << c.file;
        EXPECT_EQ(run("exiftool -s3 -ICC_Profile:ProfileDescription '" + path + "'"), std::string(c.profile) + "\n")
            << c.file;
        // exiftool prints nothing at all for a missing tag, not even a newline, hence the empty
        // string for files without the panorama packet.
        const std::string projection = run("exiftool -s3 -XMP-GPano:ProjectionType '" + path + "'");
        EXPECT_EQ(projection, c.gpano ? "equirectangular\n" : "") << c.file;
    }
    EXPECT_TRUE(messages.critical().empty());
}

TEST_F(SavingTest, ExifOfTheSourceIsPatchedAndNormalised)
{
    if (!test::goexifInstalled()) NORV_SKIP_WITHOUT_REFERENCE() << "EXIF samples not installed";
    // A portrait camera picture: its orientation must not turn the saved panorama.
    PanoImage source(1, 1, PixelType::Rgba8);
    ExifInfo exif;
    ImageLoadResult loaded;
    ASSERT_TRUE(imageIoRegistry->loadImage(platform::fromUtf8(test::goexifFolder + "samples/has-lens-info.jpg"), source, loaded,
                                           &exif, nullptr));
    // Without a raw block from the source there would be nothing to patch, and the checks below
    // would say little.
    ASSERT_NE(exif.rawBlock(), nullptr);
    ExifInfo* holder = &exif;
    const std::string path = folder.file("exif.jpg");
    auto image = plainImage(20, 10);
    ASSERT_TRUE(saveImageWithPlugin(*image, &holder, 240.0, platform::fromUtf8(path), imageIoRegistry->jpegIndex,
                                    nullptr, PixelType::Rgba8, 0, nullptr, nullptr));
    // The source's Software text is shorter than the program's name and stays as it was.
    EXPECT_EQ(run("exiftool -s3 -n -IFD0:XResolution -IFD0:Orientation -ExifIFD:LensModel '" + path + "'"),
              "240\n1\n" + run("exiftool -s3 -ExifIFD:LensModel '" + test::goexifFolder + "samples/has-lens-info.jpg'"));
}

TEST_F(SavingTest, FailedSaveTellsTheUserOnceAndReturnsFalse)
{
    auto image = plainImage(4, 4);
    const std::u16string path = platform::fromUtf8(folder.file("missing/out.png"));
    EXPECT_FALSE(saveImageWithPlugin(*image, nullptr, 72.0, path, imageIoRegistry->pngIndex, nullptr,
                                     PixelType::Rgba8, 0, nullptr, nullptr));
    // Exactly one message, with the full path in it. The JPEG variant below reports its own text
    // without a path.
    ASSERT_EQ(messages.critical().size(), 1u);
    EXPECT_EQ(messages.critical()[0], u"Fehler beim Speichern!\n" + path + u" konnte nicht gespeichert werden.");
    EXPECT_FALSE(saveImageAsJpeg(*image, path, nullptr, nullptr, nullptr));
    EXPECT_EQ(messages.critical().back(), u"Fehler beim Speichern! Bild wurde nicht gespeichert.");
}

TEST_F(SavingTest, HalfImageGivesTheSameFileWhetherItsRowsArePreparedAheadOrByThePlugIn)
{
    // 203 x 37: rows in blocks with a short last one; values below 0 and above 1; a look and an
    // output profile other than the working one, so every step of the conversion shows; opacity
    // from empty to full, which the TIFF keeps.
    const int w = 203, h = 37;
    QMRenderer::StreamImage image(w, h, PixelType::RgbaHalf);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(image.lockRow(y, false, 0));
        for (int x = 0; x < w; ++x) {
            const float opacity = x % 7 == 0 ? 0.0f : (x + y) % 5 == 0 ? 0.5f : 1.0f;
            // The third channel runs from -0.2 to 40 / 30 - 0.2 = 1.13, which supplies the values
            // outside 0 to 1.
            const float v[4] = {float(x) / w, float(y) / h, float((3 * x + 5 * y) % 41) / 30.0f - 0.2f, opacity};
            for (int c = 0; c < 4; ++c) floatToHalf(row + 4 * x + c, v[c]);
        }
        image.unlockRow(y, 0);
    }
    ColourContext colour;
    PostProcessingSettings look;
    look.contrast = 0.4f;
    look.saturation = 1.3f;
    const int hdrMode = 0;
    // The processor is given addresses, so the look, the mode and the colour context are declared
    // before it and are destroyed after it.
    PostProcessor processor(&look, &hdrMode, &colour.converter);
    processor.update();
    struct Case
    {
        const char* suffix;
        int format;
    } cases[] = {{"jpg", imageIoRegistry->jpegIndex}, {"tif", imageIoRegistry->tiffIndex}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        auto save = [&](const std::string& name) {
            const std::string path = folder.file(name + "." + c.suffix);
            EXPECT_TRUE(saveImageWithPlugin(image, nullptr, 300.0, platform::fromUtf8(path), c.format, nullptr,
                                            PixelType::Rgba8, 1, &colour, &processor));
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        const std::string prepared = save("prepared"); // the progress thread: rows prepared on the pool
        std::string plain;
        // Joined at once, so the two saves never overlap and plain can be read afterwards. The
        // thread serves just to make the save run somewhere other than the test's own thread.
        std::thread([&] { plain = save("plain"); }).join(); // elsewhere: the plug-in converts
        // Two files that could not be read would both be empty strings and compare equal; the size
        // check rules that out.
        ASSERT_GT(plain.size(), 1000u);
        EXPECT_TRUE(prepared == plain);
    }
    EXPECT_TRUE(messages.critical().empty());
}

// An 8-bit TIFF of a panorama saved from the progress thread gets its output transform on the
// pool ahead of the plug-in; saved from another thread, the plug-in transforms each row itself.
// 203 x 150: blocks of rows with a short last one; Adobe RGB output from the sRGB working space.
TEST_F(SavingTest, PanoramaTiffIsTheSameWhetherThePoolOrThePlugInTransformsItsRows)
{
    LayerPanorama p(2, 203, 150);
    p.colourContext = std::make_unique<ColourContext>();
    auto save = [&](const std::string& name, int code) {
        const std::string path = folder.file(name);
        SaveImageSettings settings;
        settings.path = platform::fromUtf8(path);
        settings.formatIndex = imageIoRegistry->tiffIndex;
        settings.pixelType = PixelType::Rgba8;
        settings.colorSpaceCode = code;
        EXPECT_TRUE(savePanoramaWithPlugin(p, nullptr, 150.0, "empty", settings));
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Code 6 selects the Adobe RGB output profile; the streaming test below reads its name back
    // from a file.
    const std::string pooled = save("pooled.tif", 6);
    std::string plain;
    std::thread([&] { plain = save("plain.tif", 6); }).join();
    ASSERT_GT(plain.size(), 1000u);
    EXPECT_TRUE(pooled == plain);
    // Hashes decoded pixels instead of the file, because the embedded profile differs between the
    // two codes and would make the files differ even with equal pixels.
    auto md5 = [&](const std::string& name) {
        return run("convert '" + folder.file(name) + "' -depth 8 rgba:- | md5sum");
    };
    save("untransformed.tif", 0);
    EXPECT_NE(md5("pooled.tif"), md5("untransformed.tif")); // the transform did change the pixels
    EXPECT_TRUE(messages.critical().empty());
}

TEST_F(SavingTest, PanoramaIsStreamedIntoTheChosenFormat)
{
    LayerPanorama p(2, 16, 8);
    const std::string path = folder.file("pano.tif");
    SaveImageSettings settings;
    settings.path = platform::fromUtf8(path);
    settings.formatIndex = imageIoRegistry->tiffIndex;
    // The source has 8 bits per channel, so the depth of 16 found in the file shows that the
    // requested type is used.
    settings.pixelType = PixelType::Rgba16;
    settings.colorSpaceCode = 6;
    ASSERT_TRUE(savePanoramaWithPlugin(p, nullptr, 150.0, "empty", settings));
    EXPECT_EQ(run("identify -format '%w %h %z' '" + path + "'"), "16 8 16");
    EXPECT_EQ(run("exiftool -s3 -ICC_Profile:ProfileDescription '" + path + "'"),
              "compatible with Adobe RGB (1998)\n");
    settings.path = platform::fromUtf8(folder.file("missing/pano.tif"));
    EXPECT_FALSE(savePanoramaWithPlugin(p, nullptr, 150.0, nullptr, settings));
    // Unlike saveImageWithPlugin, a failed panorama save raises no message here and reports the
    // failure by its return value alone.
    EXPECT_TRUE(messages.critical().empty());
}

} // namespace
} // namespace norv
