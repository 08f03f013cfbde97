/*
 * Writes small DNG files with known contents, develops them with the LibRaw loader and checks what
 * reaches the host: pixels, sizes, EXIF tags, colour profiles and progress reports. A typical test
 * fills a DngSpec, writes it to a temporary folder, ties an IORecord to a HostImage with
 * loadRecord, sets the raw options on the record and then loads. The options must be set before
 * the load, since the results are read back from the same record and image. Expected values come
 * from the picture's formula, from the thumbnail's formula or from the library's own reference
 * program. Host pixels lie in the order blue, green, red, fourth channel, so picture channel c is
 * read at 2 - c.
 */
#include "DngFixture.h"
#include "RawTestHost.h"

#include "lib/2D/HalfFloat.h"
#include "plugins/rawmill/RawDelivery.h"
#include "plugins/rawmill/RawToneCurve.h"
#include "plugins/rawmill/RawmillLibRaw.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

using namespace rawtest;

namespace {

// The size is captured by value because the picture function is called later, from writeDng, when
// this function's parameters no longer exist.
DngSpec gradientSpec(int width, int height)
{
    DngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.picture = [width, height](int x, int y, float rgb[3]) { gradientPicture(width, height, x, y, rgb); };
    return spec;
}

// Channel 0 is blue and 3 the fourth channel. The sample is copied out bytewise, since a pointer
// into a byte buffer may not be read as a 16-bit object.
std::uint16_t u16At(const HostImage& image, int x, int y, int channel)
{
    std::uint16_t v;
    std::memcpy(&v, image.pixel(x, y) + 2 * channel, 2);
    return v;
}

} // namespace

// Checks absolute values, so whatever would bend or rescale them is switched off first. The
// picture stays at or below 0.3, which the doubled exposure takes to 0.6 at most, well below
// clipping.
TEST(LibRawPath, DevelopsTheKnownPicture)
{
    TempFolder folder;
    const std::string file = folder.file("gradient.dng");
    ASSERT_TRUE(writeDng(file, gradientSpec(96, 64)));
    const std::u16string path = utf16(file);
    HostImage image(96, 64, 8);
    IORecord r = loadRecord(path, &image, 4096);
    // Camera colour, linear, the camera's (neutral) white balance, no automatic brightening.
    r.rawOutputColorSpace = 0;
    r.rawCameraWhiteBalance = 1;
    r.rawNoAutoBright = 1;
    // The tone curve is on in default options. Left on, the output would no longer be proportional
    // to the picture and the factor of 2 below would not hold.
    rawmill::LibRawLoadOptions plain;
    plain.toneCurve = false;
    ASSERT_EQ(rawmill::loadWithLibRaw(r, plain), 1);
    EXPECT_EQ(r.width, 96);
    EXPECT_EQ(r.height, 64);
    EXPECT_EQ(r.pixelFormat, 1024);
    EXPECT_EQ(r.outWidth, 96);
    EXPECT_EQ(r.outHeight, 64);
    EXPECT_TRUE(image.guardsIntact());
    // A fatal check: the pixel comparison below means something only once the 64 rows have been
    // delivered.
    ASSERT_EQ(image.rowsDone.size(), 64u);
    // The development doubles the exposure (a shift of 2.0 without highlight mode).
    double worst = 0, sum = 0;
    int count = 0;
    // Two pixels on each side are left out, because interpolating the colour mosaic has fewer
    // neighbours at the border.
    for (int y = 2; y < 62; ++y)
        for (int x = 2; x < 94; ++x) {
            float rgb[3];
            gradientPicture(96, 64, x, y, rgb);
            for (int c = 0; c < 3; ++c) {
                const double expected = 2.0 * rgb[c];
                // The loop counts channels as R, G, B, and 2 - c turns that into the host's B, G,
                // R. Dividing by 65535 brings the sample to 0..1, the scale of the expected value.
                const double got = u16At(image, x, y, 2 - c) / 65535.0;
                worst = std::max(worst, std::abs(got - expected));
                sum += std::abs(got - expected);
                ++count;
            }
            EXPECT_EQ(u16At(image, x, y, 3), 0);
        }
    // Two limits work together: a single sample may be off by 0.02 (about 1300 of 65535 steps)
    // where interpolation errs, while the mean of 0.004 (about 260 steps) catches a small shift of
    // the whole picture.
    EXPECT_LT(worst, 0.02);
    EXPECT_LT(sum / count, 0.004);
}

namespace {

// A decoded binary PPM as the reference program prints it: rows from the top, three samples a
// pixel in the order R, G, B, one byte each up to a maxValue of 255 and two above that.
struct Ppm
{
    int width = 0, height = 0, maxValue = 0;
    std::vector<unsigned char> data;
    unsigned sample(int x, int y, int c) const
    {
        const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(c);
        // Two-byte PPM samples have the high byte first: 0x12 0x34 is 0x1234 on every machine.
        return maxValue > 255 ? unsigned(data[2 * i] << 8 | data[2 * i + 1]) : data[i];
    }
};

// Returns false for another magic, a size that is not positive or pixel data that ends early. A
// header field that is not a number fails the extraction, leaves the size at 0 or less and is
// turned away by the same test.
bool parsePpm(const std::string& bytes, Ppm& out)
{
    std::istringstream in(bytes);
    std::string magic;
    in >> magic >> out.width >> out.height >> out.maxValue;
    if (magic != "P6" || out.width <= 0 || out.height <= 0)
        return false;
    // Exactly one whitespace byte separates the header from the samples. Skipping whitespace in
    // general would also swallow leading samples whose value happens to be a space or newline.
    in.get();
    const std::size_t size = std::size_t(out.width) * std::size_t(out.height) * 3 * (out.maxValue > 255 ? 2 : 1);
    out.data.resize(size);
    in.read(reinterpret_cast<char*>(out.data.data()), std::streamsize(size));
    // A short read leaves the rest of the buffer zero, so the count decides whether the picture is
    // complete.
    return std::size_t(in.gcount()) == size;
}

} // namespace

// With the tone curve switched off, the plug-in's pixels are the library's own: its reference
// program with the same settings gives the same values, bit for bit.
TEST(LibRawPath, PixelsEqualTheLibraryReferenceProgram)
{
    if (!toolExists("dcraw_emu"))
        NORV_SKIP_WITHOUT_REFERENCE() << "dcraw_emu (libraw-bin) is not installed";
    TempFolder folder;
    const std::string file = folder.file("gradient.dng");
    DngSpec spec = gradientSpec(80, 60);
    // This lambda captures nothing and repeats the size 80 x 60, which must match the spec above
    // for the gradient to span the picture.
    spec.picture = [](int x, int y, float rgb[3]) {
        gradientPicture(80, 60, x, y, rgb);
        if (x > 50 && y < 20)
            rgb[1] = 1.0f; // a clipped patch for the highlight modes
    };
    ASSERT_TRUE(writeDng(file, spec));
    // The numeric fields set up the plug-in's record and args gives the reference program the same
    // development. The two descriptions have to be changed together, or the exact comparison
    // fails.
    struct Case
    {
        const char* name;
        int colour, highlight, cameraWb, autoWb, noAutoBright;
        double brightness;
        int format;
        const char* args;
    };
    // Some settings do not map one to one. Highlight mode 9 corresponds to -H 1 with an exposure
    // shift of 4 and 0.9 preservation, against -H 0 and a shift of 2 for mode 0. A brightness of
    // 0.0 corresponds to -b 0.01. The 16-bit format needs -6, and noAutoBright is -W.
    const Case cases[] = {
        {"srgb8", 1, 0, 0, 0, 0, 1.0, 4, "-o 1 -g 2.4 12.92 -H 0 -b 1 -aexpo 2 1"},
        {"adobe16 camera wb", 2, 0, 1, 0, 0, 1.0, 4096, "-o 2 -g 2.19921875 0 -H 0 -b 1 -w -6 -aexpo 2 1"},
        {"prophoto16 highlights", 4, 9, 0, 0, 1, 1.5, 4096, "-o 4 -g 1.8 0 -H 1 -b 1.5 -W -6 -aexpo 4 0.9"},
        {"raw auto wb", 0, 0, 0, 1, 0, 0.0, 4, "-o 0 -g 1 0 -H 0 -b 0.01 -a -aexpo 2 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        // -f and -q 11 fix the interpolation for the whole table, since another method would
        // change pixels. With -Z - the picture goes to standard output, from where it is collected
        // in out.
        ASSERT_TRUE(runCommand(std::string("dcraw_emu -f -q 11 ") + c.args + " -Z - " + file + " 2>/dev/null", out));
        Ppm ref;
        ASSERT_TRUE(parsePpm(out, ref));
        const bool sixteen = c.format == 4096;
        // The host's box takes the reference's size, so the plug-in has nothing to scale and
        // pixels can be compared position by position.
        HostImage image(ref.width, ref.height, sixteen ? 8 : 4);
        const std::u16string path = utf16(file);
        IORecord r = loadRecord(path, &image, c.format);
        r.rawOutputColorSpace = c.colour;
        r.rawHighlightMode = c.highlight;
        r.rawCameraWhiteBalance = c.cameraWb;
        r.rawAutoWhiteBalance = c.autoWb;
        r.rawNoAutoBright = c.noAutoBright;
        r.rawBrightness = c.brightness;
        rawmill::LibRawLoadOptions plain;
        plain.toneCurve = false;
        ASSERT_EQ(rawmill::loadWithLibRaw(r, plain), 1);
        // Fatal, because the loops below run over the reference's size and index both pictures
        // with it.
        ASSERT_EQ(r.outWidth, ref.width);
        ASSERT_EQ(r.outHeight, ref.height);
        int differences = 0;
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const unsigned got = sixteen ? u16At(image, x, y, 2 - ch) : image.pixel(x, y)[2 - ch];
                    // The comparison adds 0 or 1, so a mismatch shows up as one count out of 80 *
                    // 60 * 3 = 14400 samples instead of thousands of separate failures.
                    differences += got != ref.sample(x, y, ch);
                }
        EXPECT_EQ(differences, 0);
    }
}

// Orientation 6 is a quarter turn, so the 64 x 48 file must be reported as 48 x 64. A host that
// asks for the size first and allocates from the answer relies on both calls agreeing.
TEST(LibRawPath, ReportsTheDevelopedSizeAndTurnsPortraits)
{
    TempFolder folder;
    const std::string file = folder.file("portrait.dng");
    DngSpec spec = gradientSpec(64, 48);
    spec.orientation = 6;
    ASSERT_TRUE(writeDng(file, spec));
    const std::u16string path = utf16(file);
    // The information call has no image to write to; infoOnly makes the loader stop at the
    // description.
    IORecord info = loadRecord(path, nullptr, 0);
    info.infoOnly = 1;
    ASSERT_EQ(rawmill::loadWithLibRaw(info), 1);
    EXPECT_EQ(info.width, 48);
    EXPECT_EQ(info.height, 64);
    EXPECT_EQ(info.pixelFormat, 1024);

    HostImage image(48, 64, 4);
    IORecord r = loadRecord(path, &image, 4);
    ASSERT_EQ(rawmill::loadWithLibRaw(r), 1);
    EXPECT_EQ(r.outWidth, 48);
    EXPECT_EQ(r.outHeight, 64);
    EXPECT_TRUE(image.guardsIntact());
}

// The side that limits the scale fills the box and the other is rounded down: 6000 x 4000 into 400
// x 300 gives 400 wide and 400 * 4000 / 6000 = 266 high, while the upright 4000 x 6000 is limited
// by its height and gives 200 x 300. Neither side falls below 1, even when the box is zero or
// negative.
TEST(LibRawPath, FitsTheOutputIntoTheBox)
{
    struct Case
    {
        int w, h, maxW, maxH, outW, outH;
    };
    const Case cases[] = {
        {6000, 4000, 6000, 4000, 6000, 4000}, {6000, 4000, 400, 300, 400, 266}, {6000, 4000, 600, 600, 600, 400},
        {6000, 4000, 0, 0, 1, 1},             {4000, 6000, 400, 300, 200, 300}, {6000, 4000, 1, 1, 1, 1},
        // Products above 2^31 are formed in 64 bits.
        {60000, 40000, 50000, 50000, 50000, 33333},
        {6000, 4000, -5, -5, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " into " + std::to_string(c.maxW) + "x" +
                     std::to_string(c.maxH));
        int w = 0, h = 0;
        rawmill::fitIntoBox(c.w, c.h, c.maxW, c.maxH, w, h);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
    }
}

// The boxes are smaller than the 160 x 120 thumbnail, so the loader can use it instead of
// developing 640 x 480 raw pixels. The expected values follow the thumbnail's formula, without the
// development's doubled exposure.
TEST(LibRawPath, SmallOutputsComeFromTheThumbnailTurnedIntoTheBox)
{
    TempFolder folder;
    struct Case
    {
        const char* name;
        int orientation;
        int format;
    };
    for (const Case c : {Case{"landscape 8-bit", 1, 4}, Case{"portrait 8-bit", 6, 4}, Case{"landscape 16-bit", 1, 4096}}) {
        SCOPED_TRACE(c.name);
        // The name depends on the orientation alone, so the 16-bit case writes the first case's
        // file again with the same content.
        const std::string file = folder.file(std::string("thumb") + std::to_string(c.orientation) + ".dng");
        DngSpec spec = gradientSpec(640, 480);
        spec.orientation = c.orientation;
        spec.thumbWidth = 160;
        spec.thumbHeight = 120;
        ASSERT_TRUE(writeDng(file, spec));
        const bool portrait = c.orientation == 6;
        // The host's box in the image's own orientation.
        const int boxW = portrait ? 90 : 120, boxH = portrait ? 120 : 90;
        const bool sixteen = c.format == 4096;
        HostImage image(boxW, boxH, sixteen ? 8 : 4);
        const std::u16string path = utf16(file);
        IORecord r = loadRecord(path, &image, c.format);
        ASSERT_EQ(rawmill::loadWithLibRaw(r), 1);
        EXPECT_EQ(r.outWidth, boxW);
        EXPECT_EQ(r.outHeight, boxH);
        EXPECT_FALSE(image.refusedRow);
        EXPECT_TRUE(image.guardsIntact());
        // The thumbnail's pixel (tx, ty) is (tx * 255 / 160, ty * 255 / 120, 128); a portrait
        // file turns it a quarter clockwise, so output (x, y) shows thumbnail (y, 119 - x).
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{boxW - 1, boxH - 1}, std::pair{boxW / 2, boxH / 3}}) {
            // Nearest neighbour in 12-bit fixed point over the turned thumbnail.
            const int ox = int((std::int64_t(x) * ((portrait ? 120 : 160) * 4096 / boxW)) >> 12);
            // The step is cut to a whole number before it is multiplied, and the expectation must
            // keep that order. In the landscape box it is 160 * 4096 / 120 = 5461, so column 119
            // reads (119 * 5461) >> 12 = 158, not the thumbnail's last column 159.
            const int oy = int((std::int64_t(y) * ((portrait ? 160 : 120) * 4096 / boxH)) >> 12);
            const int tx = portrait ? oy : ox;
            // In the portrait case output (0, 0) shows thumbnail (0, 119), the bottom left corner,
            // whose green is 119 * 255 / 120 = 252.
            const int ty = portrait ? 119 - ox : oy;
            const unsigned expected[3] = {128, unsigned(ty * 255 / 120), unsigned(tx * 255 / 160)}; // B, G, R
            for (int ch = 0; ch < 3; ++ch) {
                // The factor 257 is 65535 / 255, so 255 becomes exactly 65535 and the constant
                // blue of 128 becomes 32896.
                const unsigned got = sixteen ? u16At(image, x, y, ch) : image.pixel(x, y)[ch];
                // 8-bit thumbnail samples reach 16-bit rows scaled to the full range.
                EXPECT_EQ(got, sixteen ? expected[ch] * 257 : expected[ch]) << x << "," << y << " ch " << ch;
            }
        }
    }
}

// Covers the tags' names, display texts, raw values and order, then a load for a host that wants
// no metadata.
TEST(LibRawPath, DeliversTheExifTags)
{
    TempFolder folder;
    const std::string file = folder.file("exif.dng");
    DngSpec spec = gradientSpec(64, 48);
    spec.exposureTime = 0.004;
    spec.fNumber = 5.6;
    spec.focalLength = 35;
    spec.dateTime = "2024:05:17 10:11:12";
    ASSERT_TRUE(writeDng(file, spec));
    const std::u16string path = utf16(file);
    HostImage image(64, 48, 4);
    TagHolder tags;
    IORecord r = loadRecord(path, &image, 4, &tags);
    ASSERT_EQ(rawmill::loadWithLibRaw(r), 1);
    struct Expected
    {
        int tag;
        const char* name;
        const char* text;
        // Numerator and denominator for the numeric tags: 0.004 s arrives as 1/250 and f/5.6 as
        // 560/100. Text tags leave both at 0.
        std::int32_t v0, v1;
    };
    const Expected expected[] = {
        {271, "Make", "Corvane", 0, 0},
        {272, "Model", "Fixture One", 0, 0},
        {33434, "Exposure Time", "1/250 s", 1, 250},
        {33437, "F-Number", "5.60 ", 560, 100},
        {37386, "Focal Length", "35.00 mm", 3500, 100},
        {36867, "Date/Time Original", "2024:05:17 10:11:12", 0, 0},
        {36868, "Date/Time Digitized", "2024:05:17 10:11:12", 0, 0},
        {306, "Date/Time", "2024:05:17 10:11:12", 0, 0},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.tag);
        const HostTag* t = tags.find(e.tag);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->name, e.name);
        EXPECT_EQ(t->text, e.text);
        EXPECT_EQ(t->values[0], e.v0);
        EXPECT_EQ(t->values[1], e.v1);
    }
    // Colour and date tags come before the camera tags.
    auto position = [&](int tag) {
        // A missing tag gives -1, which would sort before everything. The comparisons below can
        // rely on the order because the loop above has already required these four tags to be
        // present.
        for (std::size_t i = 0; i < tags.tags.size(); ++i)
            if (tags.tags[i].tag == tag)
                return int(i);
        return -1;
    };
    EXPECT_LT(position(36867), position(306));
    EXPECT_LT(position(33434), position(271));

    // Without metadata wanted nothing is offered, and the image still loads.
    TagHolder none;
    // A fresh image, so that the row count below belongs to this load alone.
    HostImage again(64, 48, 4);
    IORecord quiet = loadRecord(path, &again, 4, &none);
    quiet.metadataWanted = 0;
    ASSERT_EQ(rawmill::loadWithLibRaw(quiet), 1);
    EXPECT_TRUE(none.tags.empty());
    EXPECT_EQ(again.rowsDone.size(), 48u);
}

// The profile has to describe the pixels actually delivered. An output colour space outside the
// known numbers, here 42, ends up with the sRGB profile, index 0.
TEST(LibRawPath, HandsOverTheProfileOfTheOutputColourSpace)
{
    TempFolder folder;
    const std::string file = folder.file("icc.dng");
    ASSERT_TRUE(writeDng(file, gradientSpec(64, 48)));
    const std::u16string path = utf16(file);
    struct Case
    {
        int colour;
        int profile;
    };
    // Camera colour keeps the sRGB profile; XYZ gets the library's own XYZ profile.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 6}, Case{3, 10}, Case{4, 7}, Case{6, 9}, Case{42, 0}}) {
        SCOPED_TRACE(c.colour);
        HostImage image(64, 48, 4);
        IccHolder icc;
        IORecord r = loadRecord(path, &image, 4, nullptr, &icc);
        r.rawOutputColorSpace = c.colour;
        ASSERT_EQ(rawmill::loadWithLibRaw(r), 1);
        EXPECT_EQ(icc.calls, 1);
        EXPECT_EQ(profileIndexOf(icc.bytes), c.profile);
    }
    {
        HostImage image(64, 48, 4);
        IccHolder icc;
        IORecord r = loadRecord(path, &image, 4, nullptr, &icc);
        r.rawOutputColorSpace = 5;
        ASSERT_EQ(rawmill::loadWithLibRaw(r), 1);
        // An ICC header is 128 bytes long and holds the data colour space as four characters at
        // offset 16, so the size must be settled before those bytes are read.
        ASSERT_GT(icc.bytes.size(), 128u);
        EXPECT_EQ(std::string(icc.bytes.begin() + 16, icc.bytes.begin() + 20), "XYZ ");
    }
    // An information-only call describes the default development, sRGB.
    IccHolder icc;
    // Colour space 4 gave profile 7 in a full load above; here it has no effect and index 0 is
    // expected.
    IORecord info = loadRecord(path, nullptr, 0, nullptr, &icc);
    info.infoOnly = 1;
    info.rawOutputColorSpace = 4;
    ASSERT_EQ(rawmill::loadWithLibRaw(info), 1);
    EXPECT_EQ(profileIndexOf(icc.bytes), 0);
}

// Loads the same file twice with settings that differ in the tone curve alone, then applies the
// curve table to the first result and expects the second, sample for sample.
TEST(LibRawPath, ToneCurveShapesTheCameraValues)
{
    TempFolder folder;
    const std::string file = folder.file("curve.dng");
    ASSERT_TRUE(writeDng(file, gradientSpec(64, 48)));
    const std::u16string path = utf16(file);
    HostImage plain(64, 48, 8), curved(64, 48, 8);
    IORecord a = loadRecord(path, &plain, 4096);
    IORecord b = loadRecord(path, &curved, 4096);
    a.rawOutputColorSpace = b.rawOutputColorSpace = 0;
    a.rawNoAutoBright = b.rawNoAutoBright = 1;
    // Only the first load gets these options. The second call passes none and so runs with the
    // curve.
    rawmill::LibRawLoadOptions off;
    off.toneCurve = false;
    ASSERT_EQ(rawmill::loadWithLibRaw(a, off), 1);
    ASSERT_EQ(rawmill::loadWithLibRaw(b), 1);
    // Camera colour, linear output, no brightening: the output is the working image itself, so
    // the development with the curve is the curve applied to the one without.
    std::vector<std::uint16_t> curve(65536);
    // The table has one entry for each 16-bit value, so a sample from the plain image can index it
    // directly without a range check.
    rawmill::buildToneCurve(curve.data(), false);
    int mismatches = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int ch = 0; ch < 3; ++ch)
                mismatches += u16At(curved, x, y, ch) != curve[u16At(plain, x, y, ch)];
    EXPECT_EQ(mismatches, 0);
}

// Compares parallel loads with serial ones made beforehand, byte for byte. State shared between
// loads inside the plug-in would show as a differing buffer or a failed call.
TEST(LibRawPath, ConcurrentLoadsEqualSerialOnes)
{
    TempFolder folder;
    const std::string file = folder.file("parallel.dng");
    ASSERT_TRUE(writeDng(file, gradientSpec(256, 192)));
    const std::u16string path = utf16(file);
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    // The image, tag holder and record are local to the call, so parallel runs share just the path
    // and the loaded plug-in. The 200 x 150 box is smaller than the 256 x 192 picture, which
    // brings the scaling into the comparison too.
    auto load = [&](int format, int engine) {
        HostImage image(200, 150, format == 4096 ? 8 : 4);
        TagHolder tags;
        IORecord r = loadRecord(path, &image, format, &tags);
        r.rawEngine = engine;
        r.rawHighlightMode = 9;
        const std::int64_t ok = plugin.call(11, &r);
        return std::make_pair(ok, image.data);
    };
    for (int engine : {0, 1}) {
        SCOPED_TRACE(engine);
        const auto serial8 = load(4, engine);
        const auto serial16 = load(4096, engine);
        ASSERT_EQ(serial8.first, 1);
        ASSERT_EQ(serial16.first, 1);
        std::vector<std::future<std::pair<std::int64_t, std::vector<unsigned char>>>> runs;
        // The async policy is needed: with the default one the library may put off a load until
        // get() and run them one after another. Odd runs use the 16-bit format and even ones the
        // 8-bit, so both output paths overlap.
        for (int i = 0; i < 8; ++i)
            runs.push_back(std::async(std::launch::async, load, i % 2 ? 4096 : 4, engine));
        // The parity of i selects the serial result here just as it selected the format above; the
        // two must stay in step.
        for (int i = 0; i < 8; ++i) {
            const auto result = runs[std::size_t(i)].get();
            EXPECT_EQ(result.first, 1);
            EXPECT_TRUE(result.second == (i % 2 ? serial16.second : serial8.second)) << "load " << i;
        }
    }
}

namespace {

// Published conversions from linear sRGB (Bradford-adapted where the white differs).
const double srgbToRec2020[3][3] = {{0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}};
// In these matrices a row gives one output channel and the columns take linear sRGB R, G, B. The
// rows add up to 1 within rounding, so a neutral grey stays neutral: 0.4 in all three inputs stays
// about 0.4 in each output.
const double srgbToP3D65[3][3] = {{0.8225, 0.1774, 0.0000}, {0.0332, 0.9669, 0.0000}, {0.0171, 0.0724, 0.9108}};
const double srgbToAcescg[3][3] = {{0.6131, 0.3395, 0.0474}, {0.0702, 0.9164, 0.0134}, {0.0206, 0.1096, 0.8698}};

// The transfer curve used here for Rec. 2020 output. The straight part and the power part meet at
// 0.018, where both give about 0.081.
double rec709Curve(double l)
{
    return l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099;
}

// The encoding curve for Display P3, which shares it with sRGB. The two branches meet at about
// 0.0405.
double srgbCurve(double l)
{
    return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}

} // namespace

// The library has no Display P3, Rec. 2020 or ACEScg output: those are developed in linear ACES
// and converted. The fixture's camera colours are linear sRGB, so the expected pixels follow
// from the published matrices and transfer curves.
TEST(LibRawPath, WideGamutsAndHalfFloatsAreConvertedFromAces)
{
    TempFolder folder;
    const std::string file = folder.file("gamut.dng");
    ASSERT_TRUE(writeDng(file, gradientSpec(96, 64)));
    const std::u16string path = utf16(file);
    struct Case
    {
        const char* name;
        int colour;
        int format;
        const double (*matrix)[3];
        // A null curve means the output stays linear, as the two floating-point formats expect.
        double (*curve)(double);
        int profile; // -1: none handed over
    };
    const Case cases[] = {
        {"Rec. 2020 16-bit", 8, 4096, srgbToRec2020, rec709Curve, 1},
        {"Display P3 16-bit", 7, 4096, srgbToP3D65, srgbCurve, 4},
        {"Rec. 2020 8-bit", 8, 4, srgbToRec2020, rec709Curve, 1},
        {"half floats", 1, 0x100000, srgbToAcescg, nullptr, -1},
        {"floats", 1, 0x400000, srgbToAcescg, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four channels in each format, so a quarter of this is the size of one sample: 1, 2 or 4
        // bytes.
        const std::size_t pixelBytes = c.format == 4 ? 4 : c.format == 0x400000 ? 16 : 8;
        HostImage image(96, 64, pixelBytes);
        IccHolder icc;
        IORecord r = loadRecord(path, &image, c.format, nullptr, &icc);
        r.rawOutputColorSpace = c.colour;
        r.rawCameraWhiteBalance = 1;
        r.rawNoAutoBright = 1;
        rawmill::LibRawLoadOptions plain;
        plain.toneCurve = false;
        ASSERT_EQ(rawmill::loadWithLibRaw(r, plain), 1);
        EXPECT_TRUE(image.guardsIntact());
        if (c.profile < 0)
            EXPECT_EQ(icc.calls, 0);
        else
            EXPECT_EQ(profileIndexOf(icc.bytes), c.profile);
        double worst = 0;
        // An odd step visits even and odd columns and rows alike, so sites of each colour in the 2
        // x 2 mosaic are sampled. The four-pixel margin keeps clear of the border.
        for (int y = 4; y < 60; y += 5)
            for (int x = 4; x < 92; x += 5) {
                float rgb[3];
                gradientPicture(96, 64, x, y, rgb);
                for (int ch = 0; ch < 3; ++ch) {
                    // The doubled exposure applies before the matrix and the curve comes last,
                    // since both factors are linear operations and the curve is not. A neutral 0.2
                    // becomes 0.4 linear and about 0.629 after the Rec. 709 curve.
                    double linear = 0;
                    for (int k = 0; k < 3; ++k)
                        linear += c.matrix[ch][k] * 2.0 * rgb[k];
                    const double expected = c.curve ? c.curve(linear) : linear;
                    double got = 0;
                    // Byte offset of the channel within the pixel: red lies at byte 2 in 8-bit
                    // rows, 4 in half floats and 8 in floats.
                    const unsigned char* p = image.pixel(x, y) + (2 - ch) * (pixelBytes / 4);
                    if (c.format == 4096) {
                        got = u16At(image, x, y, 2 - ch) / 65535.0;
                    } else if (c.format == 4) {
                        got = *p / 255.0;
                    } else if (c.format == 0x100000) {
                        std::uint16_t h;
                        std::memcpy(&h, p, 2);
                        got = norv::halfToFloat(h);
                    } else {
                        float f;
                        std::memcpy(&f, p, 4);
                        got = f;
                    }
                    worst = std::max(worst, std::abs(got - expected));
                }
            }
        // Measured about 0.005 (demosaicing of the gradient, 8-bit and half rounding).
        EXPECT_LT(worst, 0.01);
        if (c.format == 0x100000) {
            std::uint16_t alpha;
            std::memcpy(&alpha, image.pixel(5, 5) + 6, 2);
            // 0x3C00 is 1.0 as a half float, so these rows are opaque, whereas the 16-bit integer
            // rows leave the fourth channel at 0.
            EXPECT_EQ(alpha, 0x3C00);
        }
    }
}

// First checks the mapping from a library stage and iteration to a step, including stages that
// give 0 whatever the iteration, then the reports of a real load.
TEST(LibRawPath, ReportsProgressInNineSteps)
{
    struct Case
    {
        int stage, iteration, step;
    };
    for (const Case c : {Case{2, 0, 0}, Case{8, 1, 2}, Case{512, 0, 3}, Case{1024, 1, 6}, Case{0x40000, 0, 7},
                         Case{4, 0, 0}, Case{0x80000, 1, 0}}) {
        SCOPED_TRACE(c.stage);
        EXPECT_EQ(rawmill::rawProgressStep(c.stage, c.iteration), c.step);
    }
    TempFolder folder;
    const std::string file = folder.file("progress.dng");
    ASSERT_TRUE(writeDng(file, gradientSpec(64, 48)));
    const std::u16string path = utf16(file);
    HostImage image(64, 48, 4);
    IORecord r = loadRecord(path, &image, 4);
    // The log outlives a single load, so it is emptied to keep earlier reports out of the checks
    // below.
    progressLog().clear();
    ASSERT_EQ(rawmill::loadWithLibRaw(r), 1);
    ASSERT_FALSE(progressLog().empty());
    bool sawConversion = false;
    for (const auto& [done, total] : progressLog()) {
        EXPECT_EQ(total, 9);
        EXPECT_GE(done, 0);
        EXPECT_LE(done, 9);
        // Stage 0x40000 maps to step 7 above; a report of 7 or more shows that the load's progress
        // got that far.
        sawConversion |= done >= 7;
    }
    EXPECT_TRUE(sawConversion);
}

// Thumbnail samples are sRGB-encoded while half-float rows hold linear ACEScg, so each sample has
// to be decoded before the matrix is applied.
TEST(LibRawPath, ThumbnailsReachHalfFloatRowsLinearised)
{
    TempFolder folder;
    const std::string file = folder.file("halfthumb.dng");
    DngSpec spec = gradientSpec(640, 480);
    spec.thumbWidth = 160;
    spec.thumbHeight = 120;
    ASSERT_TRUE(writeDng(file, spec));
    const std::u16string path = utf16(file);
    HostImage image(120, 90, 8);
    IORecord r = loadRecord(path, &image, 0x100000);
    ASSERT_EQ(rawmill::loadWithLibRaw(r), 1);
    // Thumbnail pixel (0, 0) is (0, 0, 128) in sRGB: linear blue 0.2158, carried into ACEScg.
    std::uint16_t h[4];
    std::memcpy(h, image.pixel(0, 0), 8);
    // Red and green are 0 here, so the matrix's blue column alone decides the result. Read as B,
    // G, R it gives about 0.188, 0.003 and 0.010 for a linear blue of 0.2158.
    const double blue = std::pow((128 / 255.0 + 0.055) / 1.055, 2.4);
    EXPECT_NEAR(norv::halfToFloat(h[0]), 0.8698 * blue, 0.003);
    EXPECT_NEAR(norv::halfToFloat(h[1]), 0.0134 * blue, 0.003);
    EXPECT_NEAR(norv::halfToFloat(h[2]), 0.0474 * blue, 0.003);
    EXPECT_EQ(h[3], 0x3C00);
}
