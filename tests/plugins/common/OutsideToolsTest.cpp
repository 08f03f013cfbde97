// The plug-in's files checked by other programs, and other programs' files loaded by the plug-in.
// Each test skips when its tool is not installed (scripts/setup installs them).

#include "tests/plugins/common/TestHost.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

using namespace testhost;

namespace {

std::vector<std::uint8_t> srgbProfile()
{
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

#define REQUIRE_TOOL(var, name)                                                                              \
    const std::string var = tool(name);                                                                      \
    if (var.empty()) NORV_SKIP_WITHOUT_REFERENCE() << name << " is not installed"

// ImageMagick's reading of a file as R, G, B, A samples of the given depth (8 or 16).
std::vector<std::uint16_t> referencePixels(const std::string& convert, const std::string& file, int depth,
                                           const std::string& frame = "[0]")
{
    const std::string raw = file + ".reference";
    if (run(convert + " " + quote(file + frame) + " -depth " + std::to_string(depth) +
            " -endian MSB rgba:" + quote(raw)) != 0)
        return {};
    const std::vector<std::uint8_t> bytes = readBytes(raw);
    std::vector<std::uint16_t> samples(depth == 8 ? bytes.size() : bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = depth == 8 ? bytes[i] : std::uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return samples;
}

// Largest difference between a loaded image and ImageMagick's R, G, B, A samples.
double differenceToReference(const Image& img, const std::vector<std::uint16_t>& ref, bool compareAlpha)
{
    if (ref.size() != std::size_t(img.width) * img.height * 4) return 1e9;
    const double max = img.pixelType == IoPixelType::Rgba16 ? 65535 : 255;
    double worst = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint16_t* r = &ref[(std::size_t(y) * img.width + x) * 4];
            if (r[3] == 0 && compareAlpha) {
                worst = std::max(worst, std::fabs(max - img.at(x, y, 3)));
                continue; // no colour under full transparency
            }
            worst = std::max({worst, std::fabs(r[0] - img.at(x, y, 2)), std::fabs(r[1] - img.at(x, y, 1)),
                              std::fabs(r[2] - img.at(x, y, 0))});
            if (compareAlpha) worst = std::max(worst, std::fabs((max - r[3]) - img.at(x, y, 3)));
        }
    return worst;
}

// pngcheck's verdict on a written PNG, when the tool is installed.
void expectValidPng(const std::string& file)
{
    const std::string pngcheck = tool("pngcheck");
    if (pngcheck.empty()) return;
    std::string report;
    EXPECT_EQ(run(pngcheck + " " + quote(file), &report), 0) << report;
}

std::string lineWith(const std::string& text, const std::string& key)
{
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) - at);
}

struct WriteCase
{
    const char* name;
    Format format;
    const char* suffix;
    int type;
    const char* depth; // ImageMagick's "Depth:" line
    bool icc;
    bool alpha;
};

TEST(OutsideTools, ImageMagickReadsEveryWrittenFormat)
{
    REQUIRE_TOOL(identify, "identify");
    REQUIRE_TOOL(convert, "convert");
    const WriteCase cases[] = {
        {"tiff8", Tiff, "tif", IoPixelType::Rgba8, "Depth: 8", true, true},
        {"tiff16", Tiff, "tif", IoPixelType::Rgba16, "Depth: 16", true, true},
        {"bigtiff16", BigTiff, "tif", IoPixelType::Rgba16, "Depth: 16", true, true},
        {"tiffhalf", Tiff, "tif", IoPixelType::RgbaHalf, "Depth: 16", false, true},
        {"tifffloat", Tiff, "tif", IoPixelType::RgbaFloat, "Depth: 32", false, true},
        {"png8", Png, "png", IoPixelType::Rgba8, "Depth: 8", true, true},
        {"png16", Png, "png", IoPixelType::Rgba16, "Depth: 16", true, true},
        {"psd8", Psd, "psd", IoPixelType::Rgba8, "Depth: 8", true, true},
        {"psd16", Psd, "psd", IoPixelType::Rgba16, "Depth: 16", true, true},
        {"psb8", Psb, "psb", IoPixelType::Rgba8, "Depth: 8", true, true},
        {"jpeg", Jpeg, "jpg", IoPixelType::Rgba8, "Depth: 8", true, false},
        {"bmp", Bmp, "bmp", IoPixelType::Rgba8, "Depth: 8", false, false},
    };
    TempFolder dir;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(std::string(c.name) + "." + c.suffix);
        const bool deep = c.type == IoPixelType::Rgba16;
        const bool hdr = c.type == IoPixelType::RgbaHalf || c.type == IoPixelType::RgbaFloat;
        Image source = pattern(61, 37, hdr ? IoPixelType::Rgba8 : c.type, c.alpha);
        Holders holders;
        holders.icc = srgbProfile();
        IORecord save = saveRecord(wide(file), &source, &holders, c.type, 300);
        ASSERT_EQ(call(c.format, IoCommand::Save, &save), 1) << pluginError();

        std::string info;
        if (c.format == Png) expectValidPng(file);
        ASSERT_EQ(run(identify + " -verbose " + quote(file + "[0]"), &info), 0);
        EXPECT_NE(info.find("Geometry: 61x37+0+0"), std::string::npos);
        EXPECT_NE(info.find(c.depth), std::string::npos) << lineWith(info, "Depth:");
        EXPECT_EQ(info.find("Profile-icc") != std::string::npos, c.icc);
        if (c.format == Bmp || c.format == Png) // stored per metre; shown per centimetre
            EXPECT_NE(info.find("Resolution: 118.11x118.11"), std::string::npos)
                << lineWith(info, "Resolution");
        else
            EXPECT_NE(info.find("Resolution: 300x300"), std::string::npos) << lineWith(info, "Resolution");

        // The pixels ImageMagick sees are the ones written (JPEG: within its quantisation).
        Image expected = source;
        if (hdr) continue; // linear values; checked by the round trip
        const auto ref = referencePixels(convert, file, deep ? 16 : 8);
        // Photoshop composites are stored blended over white, which costs precision where
        // the image is partly transparent.
        const double tolerance = c.format == Jpeg                     ? 12
                                 : c.format == Psd || c.format == Psb ? 2
                                 : deep                               ? 1
                                                                      : 0;
        EXPECT_LE(differenceToReference(expected, ref, c.alpha), tolerance);
    }
}

// A JPEG whose EXIF has a portrait orientation, a thumbnail directory and the camera's pixel size.
std::string cameraJpeg(const TempFolder& dir, const std::string& convert, const std::string& exiftool)
{
    const std::string file = dir.file("camera.jpg");
    const std::string thumb = dir.file("thumb.jpg");
    run(convert + " -size 160x120 gradient:red-blue " + quote(file));
    run(convert + " -size 16x12 xc:green " + quote(thumb));
    run(exiftool +
        " -q -overwrite_original -n -Orientation=6 -Make=Corvane -Model=Q1 -ExifImageWidth=4000"
        " -ExifImageHeight=3000 -FocalLength=35 -GPSLatitude=47.5 -GPSLatitudeRef=N " +
        quote("-ThumbnailImage<=" + thumb) + " " + quote(file));
    return file;
}

TEST(OutsideTools, ExifToolSeesTheSavedExifNormalisedAndTheXmp)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(exiftool, "exiftool");
    TempFolder dir;
    const std::string camera = cameraJpeg(dir, convert, exiftool);
    Holders holders;
    Image photo;
    ASSERT_TRUE(loadFile(Jpeg, camera, photo, &holders)) << pluginError();
    ASSERT_NE(holders.exifBlock, nullptr);
    ASSERT_TRUE(holders.tags.count(274));
    EXPECT_EQ(holders.tags[274].text.substr(0, 3), "(6)");
    EXPECT_EQ(holders.tags[274].values[0], 6);
    EXPECT_EQ(holders.tags[271].text, "Corvane");
    EXPECT_EQ(holders.tags[2].values[0], 47); // GPS latitude, degrees
    EXPECT_EQ(holders.tags[1].text.substr(0, 1), "N");

    const char* xmp =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\" "
        "GPano:ProjectionType=\"equirectangular\" GPano:FullPanoWidthPixels=\"8000\"/>"
        "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    Image panorama = pattern(200, 100, IoPixelType::Rgba8, false);
    for (const auto& [format, suffix] : {std::pair{Jpeg, "jpg"}, {Png, "png"}, {Tiff, "tif"}, {Psd, "psd"}}) {
        SCOPED_TRACE(suffix);
        const std::string file = dir.file(std::string("pano.") + suffix);
        IORecord save = saveRecord(wide(file), &panorama, &holders, IoPixelType::Rgba8, 150, xmp);
        ASSERT_EQ(call(format, IoCommand::Save, &save), 1) << pluginError();
        if (format == Png) expectValidPng(file);
        std::string out;
        ASSERT_EQ(run(exiftool + " -a -G1 -n -s " + quote(file), &out), 0);
        // The panorama is upright, has no thumbnail of the first photograph, and has its own size.
        EXPECT_NE(out.find("Orientation                     : 1"), std::string::npos)
            << lineWith(out, "Orientation");
        EXPECT_EQ(out.find("[IFD1]"), std::string::npos);
        EXPECT_NE(out.find("ExifImageWidth                  : 200"), std::string::npos)
            << lineWith(out, "ExifImageWidth");
        EXPECT_NE(out.find("ExifImageHeight                 : 100"), std::string::npos);
        EXPECT_NE(out.find("Make                            : Corvane"), std::string::npos);
        EXPECT_NE(out.find("FocalLength                     : 35"), std::string::npos);
        EXPECT_NE(out.find("GPSLatitude                     : 47.5"), std::string::npos)
            << lineWith(out, "GPSLat");
        EXPECT_NE(out.find("ProjectionType                  : equirectangular"), std::string::npos);
        EXPECT_NE(out.find("FullPanoWidthPixels             : 8000"), std::string::npos);
    }
}

// Hands out layers as the program's layer export does: in the first pass the merged result for
// every index, in the second and third the images; an empty descriptor ends each pass.
struct LayerSource
{
    std::vector<Image> layers;
    Image merged;
    int index = 0, pass = 0;
};
LayerSource* activeLayers = nullptr;

extern "C" void provideLayer(LayerDescriptor* d)
{
    LayerSource& s = *activeLayers;
    if (s.index == int(s.layers.size())) {
        d->reserved40 = nullptr;
        d->rowGetter = nullptr;
        d->rowRelease = nullptr;
        d->user = nullptr;
        d->pixelType = 4;
        s.index = 0;
        ++s.pass;
        return;
    }
    Image& img = s.pass == 0 ? s.merged : s.layers[std::size_t(s.index)];
    d->name = "";
    d->width = img.width;
    d->height = img.height;
    d->pixelType = img.pixelType;
    d->user = &img;
    d->rowGetter = [](void* user, int row, int) -> void* {
        auto* image = static_cast<Image*>(user);
        return row >= 0 && row < image->height ? image->row(row) : nullptr;
    };
    d->rowRelease = [](void*, int) {};
    ++s.index;
}

TEST(OutsideTools, LayeredPhotoshopDocumentHasALayerPerImage)
{
    REQUIRE_TOOL(identify, "identify");
    REQUIRE_TOOL(convert, "convert");
    TempFolder dir;
    LayerSource source;
    source.merged = pattern(48, 32, IoPixelType::Rgba8, false);
    for (int i = 0; i < 3; ++i) {
        Image layer(48, 32, IoPixelType::Rgba8);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                std::uint8_t* p = layer.row(y) + 4 * x;
                const bool inside = x >= 16 * i && x < 16 * (i + 1);
                p[0] = std::uint8_t(80 * i), p[1] = 40, p[2] = 200, p[3] = inside ? 0 : 255;
            }
        source.layers.push_back(layer);
    }
    activeLayers = &source;
    for (const auto& [format, suffix] : {std::pair{Psd, "psd"}, {Psb, "psb"}}) {
        SCOPED_TRACE(suffix);
        source.index = source.pass = 0;
        const std::string file = dir.file(std::string("layers.") + suffix);
        Image blank(48, 32, IoPixelType::Rgba8);
        IORecord save = saveRecord(wide(file), &blank, nullptr, IoPixelType::Rgba8);
        save.pixelFormat = 0;
        save.layered = 1;
        save.layerProvider = provideLayer;
        ASSERT_EQ(call(format, IoCommand::Save, &save), 1) << pluginError();
        std::string frames;
        ASSERT_EQ(run(identify + " " + quote(file), &frames), 0);
        EXPECT_EQ(std::count(frames.begin(), frames.end(), '\n'), 4) << frames; // composite and 3 layers
        // The composite is the merged result; the second layer is the second image.
        EXPECT_LE(differenceToReference(source.merged, referencePixels(convert, file, 8, "[0]"), true), 0);
        EXPECT_LE(differenceToReference(source.layers[1], referencePixels(convert, file, 8, "[2]"), true), 0);
        // Our own reader takes the composite.
        Image back;
        ASSERT_TRUE(loadFile(format, file, back, nullptr)) << pluginError();
        EXPECT_LE(differenceToReference(back, referencePixels(convert, file, 8, "[0]"), true), 0);
    }
}

TEST(OutsideTools, MultiPageTiffHasAPagePerImageInItsOwnDepth)
{
    REQUIRE_TOOL(tiffinfo, "tiffinfo");
    TempFolder dir;
    LayerSource source;
    source.layers.push_back(pattern(30, 20, IoPixelType::Rgba8, true));
    source.layers.push_back(pattern(30, 20, IoPixelType::Rgba16, true));
    source.layers.push_back(pattern(30, 20, IoPixelType::Rgba8, false));
    source.pass = 1; // pages come straight from the images
    activeLayers = &source;
    const std::string file = dir.file("pages.tif");
    Image blank(30, 20, IoPixelType::Rgba8);
    IORecord save = saveRecord(wide(file), &blank, nullptr, IoPixelType::Rgba8);
    save.saveRowPointer = nullptr;
    save.layerProvider = provideLayer;
    ASSERT_EQ(call(Tiff, IoCommand::SaveMultiPage, &save), 1) << pluginError();
    EXPECT_EQ(call(Png, IoCommand::SaveMultiPage, &save), 0);
    std::string info;
    ASSERT_EQ(run(tiffinfo + " " + quote(file), &info), 0);
    std::size_t directories = 0;
    for (std::size_t at = 0; (at = info.find("TIFF Directory at", at)) != std::string::npos; ++at)
        ++directories;
    EXPECT_EQ(directories, 3u);
    const std::size_t second = info.find("TIFF Directory at", info.find("TIFF Directory at") + 1);
    EXPECT_NE(info.find("Bits/Sample: 16", second), std::string::npos);
}

struct ForeignCase
{
    const char* name;
    const char* make; // command line; IN is a 16 x 12 RGBA source, OUT the file to make
    Format format;
    int loadType;
    double tolerance;
    bool compareAlpha;
};

TEST(OutsideTools, FilesMadeByOtherToolsLoadWithTheirPixels)
{
    REQUIRE_TOOL(convert, "convert");
    const std::string tiffcp = tool("tiffcp");
    const ForeignCase cases[] = {
        {"png-rgba", "convert IN OUT.png", Png, 4, 0, true},
        {"png-16", "convert IN -depth 16 OUT.png", Png, 4096, 0, true},
        {"png-grey", "convert IN -alpha off -colorspace Gray OUT.png", Png, 4, 0, false},
        {"png-palette", "convert IN -alpha off PNG8:OUT.png", Png, 4, 0, false},
        {"png-interlaced", "convert IN -interlace PNG OUT.png", Png, 4, 0, true},
        {"jpeg", "convert IN -alpha off -quality 95 OUT.jpg", Jpeg, 4, 1, false},
        {"jpeg-grey", "convert IN -alpha off -colorspace Gray OUT.jpg", Jpeg, 4, 1, false},
        {"jpeg-progressive", "convert IN -alpha off -interlace Plane OUT.jpg", Jpeg, 4, 1, false},
        {"jpeg-cmyk", "convert IN -alpha off -colorspace CMYK -quality 100 OUT.jpg", Jpeg, 4, 4, false},
        {"tiff-rgba", "convert IN -compress lzw OUT.tif", Tiff, 4, 0, true},
        {"tiff-16", "convert IN -depth 16 -compress zip OUT.tif", Tiff, 4096, 0, true},
        {"tiff-float", "convert IN -define quantum:format=floating-point -depth 32 -compress zip OUT.tif",
         Tiff, 4, 1, true},
        {"tiff-palette", "convert IN -alpha off -type Palette OUT.tif", Tiff, 4, 0, false},
        {"tiff-grey16", "convert IN -alpha off -colorspace Gray -depth 16 OUT.tif", Tiff, 4096, 0, false},
        {"tiff-cmyk", "convert IN -alpha off -colorspace CMYK OUT.tif", Tiff, 4, 1, false},
        {"tiff-tiled",
         "convert IN -compress none OUT.plain.tif && tiffcp -t -w 16 -l 16 OUT.plain.tif OUT.tif", Tiff, 4, 0,
         true},
        {"tiff-planar",
         "convert IN -compress none OUT.plain.tif && tiffcp -p separate -c lzw OUT.plain.tif OUT.tif", Tiff,
         4, 0, true},
        {"tiff-ycbcr-jpeg",
         "convert IN -alpha off -compress none OUT.plain.tif && tiffcp -c jpeg:r OUT.plain.tif OUT.tif", Tiff,
         4, 4, false},
        // ImageMagick stores the composite unblended, so partial transparency is left out here.
        {"psd", "convert IN -channel A -threshold 50% +channel OUT.psd", Psd, 4, 0, true},
        {"psd-16", "convert IN -channel A -threshold 50% +channel -depth 16 OUT.psd", Psd, 4096, 0, true},
        {"bmp-24", "convert IN -alpha off BMP3:OUT.bmp", Bmp, 4, 0, false},
        {"bmp-32-alpha", "convert IN OUT.bmp", Bmp, 4, 0, true},
        {"bmp-palette", "convert IN -alpha off -type Palette BMP3:OUT.bmp", Bmp, 4, 0, false},
        {"bmp-rle8", "convert IN -alpha off -type Palette -compress RLE BMP3:OUT.bmp", Bmp, 4, 0, false},
        {"bmp-565", "convert IN -alpha off -define bmp:subtype=RGB565 OUT.bmp", Bmp, 4, 1, false},
    };
    TempFolder dir;
    // A source with few colours, so palette formats keep it exactly, and one transparent corner.
    Image raw(16, 12, IoPixelType::Rgba8);
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            const std::uint8_t a = x < 4 && y < 3 ? 0 : x < 8 && y < 3 ? 128 : 255;
            rgba.insert(rgba.end(),
                        {std::uint8_t(x * 17), std::uint8_t(y * 23), std::uint8_t(x < 8 ? 40 : 220), a});
        }
    writeBytes(dir.file("source.rgba"), rgba);
    const std::string in = "-size 16x12 -depth 8 rgba:" + quote(dir.file("source.rgba"));
    for (const ForeignCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string command = std::string(c.make);
        if (command.find("tiffcp") != std::string::npos && tiffcp.empty()) continue;
        const std::string out = dir.file(c.name);
        for (std::size_t at; (at = command.find("IN")) != std::string::npos;) command.replace(at, 2, in);
        for (std::size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, out);
        command.replace(0, 7, convert);
        for (std::size_t at;
             (at = command.find("tiffcp ")) != std::string::npos && command.compare(at - 1, 1, "/") != 0;)
            command.replace(at, 6, tiffcp);
        ASSERT_EQ(run(command), 0) << command;
        const std::string file = out + command.substr(command.rfind('.'));
        Image img;
        ASSERT_TRUE(loadFile(c.format, file, img, nullptr, c.loadType)) << pluginError();
        const auto ref = referencePixels(convert, file, c.loadType == IoPixelType::Rgba16 ? 16 : 8);
        EXPECT_LE(differenceToReference(img, ref, c.compareAlpha), c.tolerance);
    }
}

} // namespace

namespace {

// A TIFF's EXIF travels with its layout tags in the same directory; a save must take the metadata
// only, or a tiled, float-predicted or premultiplied source breaks the saved file.
TEST(OutsideTools, TiffSaveTakesNoLayoutFromTheSourcesExif)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(exiftool, "exiftool");
    REQUIRE_TOOL(tiffcp, "tiffcp");
    struct Case
    {
        const char* name;
        std::string make; // OUT is the file to make
    };
    const std::string in = "-size 24x20 gradient:red-blue -alpha set -channel A -fx 'i<8?0.5:1' +channel";
    const Case cases[] = {
        {"tiled", convert + " " + in + " -compress none OUT.plain.tif && " + tiffcp +
                      " -t -w 16 -l 16 OUT.plain.tif OUT"},
        {"float-predictor", convert + " " + in +
                                " -define quantum:format=floating-point -depth 32 -compress zip"
                                " -define tiff:predictor=3 OUT"},
        {"associated", convert + " " + in + " -define tiff:alpha=associated OUT"},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file(std::string(c.name) + ".tif");
        std::string command = c.make;
        for (std::size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, source);
        ASSERT_EQ(run(command), 0) << command;
        ASSERT_EQ(run(exiftool + " -q -overwrite_original -Make=Corvane " + quote(source)), 0);
        for (const int type : {IoPixelType::Rgba8, IoPixelType::Rgba16}) {
            SCOPED_TRACE(type);
            Holders holders;
            Image photo;
            ASSERT_TRUE(loadFile(Tiff, source, photo, &holders, type)) << pluginError();
            ASSERT_EQ(holders.tags[271].text, "Corvane");
            const std::string saved = dir.file(std::string(c.name) + "-saved.tif");
            IORecord save = saveRecord(wide(saved), &photo, &holders, type);
            ASSERT_EQ(call(Tiff, IoCommand::Save, &save), 1) << pluginError();
            Holders back;
            Image reloaded;
            ASSERT_TRUE(loadFile(Tiff, saved, reloaded, &back, type)) << pluginError();
            EXPECT_EQ(back.tags[271].text, "Corvane");
            EXPECT_EQ(reloaded.pixels, photo.pixels);
        }
    }
}

} // namespace

namespace {

// exiftool's reading of some EXIF tags: name to the value as stored ("0.008 (1/125)" for a
// rational, the number for a one-byte field).
std::map<std::string, std::string> storedExif(const std::string& exiftool, const std::string& file,
                                              const std::vector<std::string>& names)
{
    std::string out;
    run(exiftool + " -v3 " + quote(file), &out);
    std::map<std::string, std::string> values;
    for (const std::string& name : names) {
        const std::size_t at = out.find(")  " + name + " = ");
        const std::size_t at2 = at == std::string::npos ? out.find(") " + name + " = ") : at;
        if (at2 == std::string::npos) continue;
        const std::size_t start = out.find(" = ", at2) + 3;
        values[name] = out.substr(start, out.find('\n', start) - start);
    }
    return values;
}

// Camera EXIF from another maker's files through every format that carries it: each rational
// keeps its numerator and denominator, each one-byte field its byte. The last source carries the
// exposure tags' TIFF/EP twins in its primary directory, which a TIFF keeps beside its layout tags.
TEST(OutsideTools, ForeignCameraExifKeepsExactRationalsAndBytes)
{
    REQUIRE_TOOL(exiftool, "exiftool");
    REQUIRE_TOOL(convert, "convert");
    const std::string samples = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/";
    if (!std::filesystem::exists(samples + "sample1.jpg")) NORV_SKIP_WITHOUT_REFERENCE() << "EXIF samples are not installed";
    const std::vector<std::string> names = {"ExposureTime", "FNumber",        "MaxApertureValue",
                                            "FocalLength",  "FileSource",     "SceneType",
                                            "GPSAltitudeRef", "GPSAltitude",  "Make",
                                            "LensInfo",     "ExposureCompensation"};
    TempFolder dir;
    const std::string twins = dir.file("twins.jpg");
    ASSERT_EQ(run(convert + " -size 16x16 xc:red " + quote(twins)), 0);
    ASSERT_EQ(run(exiftool + " -q -overwrite_original -IFD0:Make=Maker -IFD0:ExposureTime=1/250" +
                  " -IFD0:FNumber=56/10 -IFD0:ExposureCompensation=-2/6 -IFD0:FocalLength=35/1" +
                  " '-IFD0:LensInfo=240/10 700/10 28/10 40/10' " + quote(twins)),
              0);
    for (const std::string& sample : {samples + "sample1.jpg", samples + "samples/has-lens-info.jpg", twins}) {
        SCOPED_TRACE(sample);
        const std::map<std::string, std::string> expected = storedExif(exiftool, sample, names);
        ASSERT_GE(expected.size(), 6u);
        Holders holders;
        Image photo;
        ASSERT_TRUE(loadFile(Jpeg, sample, photo, &holders)) << pluginError();
        for (const auto& [format, suffix] : {std::pair{Tiff, "tif"}, {Png, "png"}, {Jpeg, "jpg"}}) {
            SCOPED_TRACE(format);
            const std::string file = dir.file(std::string("saved.") + suffix);
            IORecord save = saveRecord(wide(file), &photo, &holders, IoPixelType::Rgba8);
            ASSERT_EQ(call(format, IoCommand::Save, &save), 1) << pluginError();
            const std::map<std::string, std::string> got = storedExif(exiftool, file, names);
            for (const auto& [name, value] : expected) EXPECT_EQ(got.count(name) ? got.at(name) : "", value) << name;
            if (format == Png) expectValidPng(file);
            if (format == Tiff) { // its image directory was written anew: the image must still load
                Image back;
                ASSERT_TRUE(loadFile(Tiff, file, back, nullptr)) << pluginError();
                EXPECT_EQ(back.width, photo.width);
                EXPECT_EQ(back.height, photo.height);
            }
        }
    }
}

} // namespace

namespace {

// The offset of the last start-of-scan marker of a JPEG, 0 when there is none.
std::size_t lastScanStart(const std::vector<std::uint8_t>& jpeg)
{
    std::size_t last = 0;
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
    return last;
}

// A little-endian TIFF whose image data loses its last `removed` bytes while its directory (written
// after the data, as most tools do) stays whole: the directory and its values move down, and the
// offsets that point at them with it.
std::vector<std::uint8_t> cutTiffData(const std::vector<std::uint8_t>& tiff, std::uint32_t removed)
{
    const auto get = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | tiff[at + std::size_t(i)];
        return v;
    };
    std::vector<std::uint8_t> out = tiff;
    const auto set = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    const std::uint32_t ifd = get(4, 4);
    if (tiff[0] != 'I' || ifd < 8 + removed || ifd + 2 > tiff.size()) return {};
    set(4, ifd - removed);
    static const int typeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    const std::uint32_t entries = get(ifd, 2);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * std::size_t(i);
        const std::uint32_t type = get(e + 2, 2), count = get(e + 4, 4);
        const std::uint64_t bytes = std::uint64_t(count) * (type <= 12 ? typeBytes[type] : 0);
        if (bytes > 4 && get(e + 8, 4) >= ifd) set(e + 8, get(e + 8, 4) - removed);
    }
    out.erase(out.begin() + (ifd - removed), out.begin() + ifd);
    return out;
}

// Other tools' files with their image data cut short: every load fails, none delivers the missing part as pixels.
TEST(OutsideTools, DamagedFilesFromOtherToolsFailToLoad)
{
    REQUIRE_TOOL(convert, "convert");
    const std::string tiffcp = tool("tiffcp"), cjpeg = tool("cjpeg");
    struct Case
    {
        const char* name;
        std::string make; // OUT is the file to make, without its suffix
        Format format;
        bool betweenScans; // JPEG: cut just before the last scan, else at 60 % of the file
    };
    const std::string in = "-size 64x48 gradient:red-blue";
    const Case cases[] = {
        {"tiff-palette", convert + " " + in + " -type Palette OUT.tif", Tiff, false},
        {"tiff-palette-lzw", convert + " " + in + " -type Palette -compress lzw OUT.tif", Tiff, false},
        {"tiff-1bit", convert + " " + in + " -monochrome OUT.tif", Tiff, false},
        {"tiff-1bit-fax", convert + " " + in + " -monochrome -compress group4 OUT.tif", Tiff, false},
        {"tiff-tiled-lzw",
         tiffcp.empty() ? "" : convert + " " + in + " -compress none OUT.plain.tif && " + tiffcp +
                                   " -t -w 16 -l 16 -c lzw OUT.plain.tif OUT.tif",
         Tiff, false},
        {"jpeg-progressive-between-scans",
         cjpeg.empty() ? "" : convert + " " + in + " ppm:OUT.ppm && " + cjpeg + " -progressive OUT.ppm > OUT.jpg",
         Jpeg, true},
        {"jpeg-progressive-mid-scan",
         cjpeg.empty() ? "" : convert + " " + in + " ppm:OUT.ppm && " + cjpeg + " -progressive OUT.ppm > OUT.jpg",
         Jpeg, false},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.make.empty()) {
            // Its tool is not installed: the other cases still run.
            EXPECT_FALSE(norv::testsupport::referencesRequired()) << "a tool that scripts/setup installs is missing";
            continue;
        }
        const std::string base = dir.file(c.name);
        const std::string file = base + (c.format == Tiff ? ".tif" : ".jpg");
        std::string command = c.make;
        for (std::size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, base);
        ASSERT_EQ(run(command), 0) << command;
        Image whole;
        ASSERT_TRUE(loadFile(c.format, file, whole, nullptr)) << pluginError();
        std::vector<std::uint8_t> bytes = readBytes(file);
        if (c.format == Tiff) {
            // Three quarters of the data: more than the directory and its values, so the data
            // of an uncompressed strip now runs past the end of the file.
            bytes = cutTiffData(bytes, (bytes[4] | bytes[5] << 8 | bytes[6] << 16) * 3 / 4);
        } else {
            const std::size_t cut = c.betweenScans ? lastScanStart(bytes) : bytes.size() * 6 / 10;
            ASSERT_GT(cut, 0u);
            bytes.resize(cut);
        }
        ASSERT_FALSE(bytes.empty());
        writeBytes(file, bytes);
        Image target(64, 48, IoPixelType::Rgba8);
        IORecord load = loadRecord(wide(file), &target, nullptr);
        EXPECT_EQ(call(c.format, IoCommand::Load, &load), 0);
    }
}

// The end of the first scan header of a JPEG (its tables and frame header come before it), 0 when
// there is none.
std::size_t firstScanHeaderEnd(const std::vector<std::uint8_t>& jpeg)
{
    for (std::size_t i = 2; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            return std::min(jpeg.size(), i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]));
    return 0;
}

// Other tools' files with single bytes damaged: every byte of the part that describes the image
// (signature, header, tables, a TIFF's first directory) and positions spread over the rest, each
// set to 0, to 255, inverted or with its top bit flipped. Each load either fails with a reason or
// delivers rows into the image it was given; nothing reads outside the file or the image (the
// sanitizer run of this suite checks that).
TEST(OutsideTools, FilesWithFlippedBytesFailCleanlyOrLoad)
{
    REQUIRE_TOOL(convert, "convert");
    const std::string tiffcp = tool("tiffcp"), cjpeg = tool("cjpeg");
    struct Case
    {
        const char* name;
        std::string make; // OUT is the file to make, with its suffix
        Format format;
        std::size_t header; // bytes at the start that describe the image (TIFF and JPEG: found below)
    };
    const std::string in = convert + " -size 64x48 gradient:red-blue";
    const Case cases[] = {
        {"palette-lzw.tif", in + " -type Palette -compress lzw OUT", Tiff, 8},
        {"1bit-fax.tif", in + " -monochrome -compress group4 OUT", Tiff, 8},
        {"16bit-deflate.tif", in + " -alpha on -depth 16 -compress zip OUT", Tiff, 8},
        {"tiled-lzw.tif",
         tiffcp.empty()
             ? ""
             : in + " -compress none OUT.plain.tif && " + tiffcp + " -t -w 16 -l 16 -c lzw OUT.plain.tif OUT",
         Tiff, 8},
        {"baseline.jpg", in + " OUT", Jpeg, 0},
        {"progressive.jpg",
         cjpeg.empty() ? "" : in + " ppm:OUT.ppm && " + cjpeg + " -progressive OUT.ppm > OUT", Jpeg, 0},
        {"rgba16.png", in + " -alpha on -depth 16 OUT", Png, 41},
        {"palette.png", in + " -type Palette PNG8:OUT", Png, 41},
        {"layers.psd", in + " OUT", Psd, 40},
        {"palette.bmp", in + " -type Palette BMP3:OUT", Bmp, 54},
        {"rgb.bmp", in + " -type TrueColor BMP3:OUT", Bmp, 54},
    };
    const auto damage = [](std::uint8_t b, std::size_t kind) {
        switch (kind % 4) {
        case 0:
            return std::uint8_t(0);
        case 1:
            return std::uint8_t(255);
        case 2:
            return std::uint8_t(~b);
        default:
            return std::uint8_t(b ^ 0x80);
        }
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.make.empty()) {
            // Its tool is not installed: the other cases still run.
            EXPECT_FALSE(norv::testsupport::referencesRequired()) << "a tool that scripts/setup installs is missing";
            continue;
        }
        const std::string file = dir.file(c.name);
        std::string command = c.make;
        for (std::size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, file);
        ASSERT_EQ(run(command), 0) << command;
        Image whole;
        ASSERT_TRUE(loadFile(c.format, file, whole, nullptr)) << pluginError();
        const std::vector<std::uint8_t> original = readBytes(file);
        std::vector<std::size_t> positions;
        std::size_t header = c.header;
        if (c.format == Jpeg) header = firstScanHeaderEnd(original);
        ASSERT_GT(header, 0u);
        for (std::size_t i = 0; i < std::min(header, original.size()); ++i) positions.push_back(i);
        if (c.format == Tiff) {
            const std::size_t ifd =
                original[4] | original[5] << 8 | original[6] << 16 | std::size_t(original[7]) << 24;
            ASSERT_LT(ifd + 2, original.size());
            const std::size_t end =
                std::min(original.size(), ifd + 6 + 12 * std::size_t(original[ifd] | original[ifd + 1] << 8));
            for (std::size_t i = ifd; i < end; ++i) positions.push_back(i);
        }
        for (std::size_t k = 1; k < 32; ++k) positions.push_back(original.size() * k / 32);
        for (std::size_t n = 0; n < positions.size(); ++n) {
            std::vector<std::uint8_t> bytes = original;
            bytes[positions[n]] = damage(original[positions[n]], n); // the kinds take turns
            if (bytes[positions[n]] == original[positions[n]]) continue;
            writeBytes(file, bytes);
            Image target(64, 48, IoPixelType::Rgba8);
            IORecord load = loadRecord(wide(file), &target, nullptr);
            const std::int64_t result = call(c.format, IoCommand::Load, &load);
            if (result == 1) {
                EXPECT_TRUE(load.outWidth >= 1 && load.outWidth <= 64 && load.outHeight >= 1 &&
                            load.outHeight <= 48)
                    << "at " << positions[n] << ": " << load.outWidth << "x" << load.outHeight;
            } else {
                EXPECT_EQ(result, 0) << "at " << positions[n];
                EXPECT_NE(pluginError(), "") << "at " << positions[n];
            }
        }
    }
}

} // namespace
