/*
 * Exercises raw development at three levels: the helpers that turn a load record into command-line
 * arguments and a decoder session into EXIF tags, the engine called directly as dcrawMain, and the
 * plugin called through its entry as a host would. Most input is DNG files written on the spot
 * from a gradient, so the expected pixels can be worked out by hand. Output goes to a HostImage,
 * which hands out row pointers, logs finished rows and has guards to check after a load. The last
 * test sets the plugin's pixels against those of the dcraw program.
 */
#include "DngFixture.h"
#include "RawTestHost.h"

#include "plugins/rawmill/DcrawEngine.h"
#include "plugins/rawmill/DcrawLoad.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace rawtest;

namespace {

DngSpec gradient(int width, int height)
{
    DngSpec spec;
    spec.width = width;
    spec.height = height;
    // Width and height are captured by value, because the callback runs in writeDng after this
    // function has returned.
    spec.picture = [width, height](int x, int y, float rgb[3]) { gradientPicture(width, height, x, y, rgb); };
    return spec;
}

std::string joined(const std::vector<std::string>& args)
{
    std::string s;
    for (const std::string& a : args)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

std::uint16_t u16At(const HostImage& image, int x, int y, int channel)
{
    std::uint16_t v;
    // The pixel address is a byte pointer, so memcpy avoids any question of alignment. Channels
    // run blue, green, red, padding: red is channel 2, at byte 4 of the pixel.
    std::memcpy(&v, image.pixel(x, y) + 2 * channel, 2);
    return v;
}

} // namespace

TEST(DcrawLoad, BuildsTheDecodingArguments)
{
    struct Case
    {
        const char* name;
        // The size of the whole picture, then the size wanted. From 6000 x 4000, an output of 400
        // x 266 selects -e and one of 600 x 400 selects -T.
        int fullW, fullH, outW, outH;
        double brightness;
        int cameraWb, autoWb, noAutoBright, colour, detail, format;
        const char* expected;
    };
    // The expected string is compared whole, so the order of the options counts as well as their
    // presence. A brightness of 1.0 yields no -b. For format 4096, -6 depends on the detail level
    // too: it appears at detail 3 but not at detail 1.
    const Case cases[] = {
        {"full size", 6000, 4000, 6000, 4000, 1.0, 0, 0, 0, 1, 3, 4, "x -T -o 1 0"},
        {"small from thumbnail", 6000, 4000, 400, 266, 1.0, 0, 0, 0, 1, 3, 4, "x -e -o 1 0"},
        {"600 is not small", 6000, 4000, 600, 400, 1.0, 0, 0, 0, 1, 3, 4, "x -T -o 1 0"},
        {"brightness and flags", 6000, 4000, 6000, 4000, 1.5, 1, 1, 1, 2, 3, 4, "x -T -b 1.50 -w -a -W -o 2 0"},
        {"brightness floor", 60, 40, 60, 40, 0.0, 0, 0, 0, 1, 3, 4, "x -T -b 0.01 -o 1 0"},
        {"16-bit", 60, 40, 60, 40, 1.0, 0, 0, 0, 4, 3, 4096, "x -T -o 4 -6 0"},
        {"16-bit wanted at detail 1", 60, 40, 60, 40, 1.0, 0, 0, 0, 4, 1, 4096, "x -T -o 4 0"},
        {"half floats are linear ACES", 60, 40, 60, 40, 1.0, 0, 0, 0, 1, 3, 0x100000, "x -T -o 6 -g 1 1 -6 0"},
        {"code 7 passes through", 60, 40, 60, 40, 1.0, 0, 0, 0, 7, 3, 4, "x -T -o 7 0"},
        {"invalid code", 60, 40, 60, 40, 1.0, 0, 0, 0, 77, 3, 4, "x -T -o 1 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IORecord r = loadRecord(u"", nullptr, c.format);
        r.detailLevel = c.detail;
        r.rawBrightness = c.brightness;
        r.rawCameraWhiteBalance = c.cameraWb;
        r.rawAutoWhiteBalance = c.autoWb;
        r.rawNoAutoBright = c.noAutoBright;
        r.rawOutputColorSpace = c.colour;
        EXPECT_EQ(joined(rawmill::dcrawArguments(r, c.fullW, c.fullH, c.outW, c.outH)), c.expected);
    }
}

TEST(DcrawLoad, BuildsExifTagsFromTheCameraData)
{
    // The session is filled by hand, so the tags can be checked without decoding a file.
    rawmill::DcrawSession s;
    std::strcpy(s.exifMake, "NIKON CORPORATION");
    std::strcpy(s.exifModel, "NIKON D70");
    s.shutter = 2.5f;
    s.aperture = 3.5f;
    s.isoSpeed = 100;
    s.focalLength = 18;
    TagHolder tags;
    IORecord r = loadRecord(u"", nullptr, 4, &tags);
    EXPECT_EQ(rawmill::fillExifFromDcraw(s, &r), 1);
    struct Expected
    {
        int tag;
        const char* text;
        // Numerator and denominator where the tag is a fraction, so 2.5 s is 250 / 100. The ISO
        // speed is a plain integer and leaves the second value 0.
        std::int32_t v0, v1;
    };
    for (const Expected& e : {Expected{271, "NIKON CORPORATION", 0, 0}, Expected{272, "NIKON D70", 0, 0},
                              Expected{33434, "2.5 s", 250, 100}, Expected{33437, "3.50 ", 350, 100},
                              Expected{34855, "100 ", 100, 0}, Expected{37386, "18.00 mm", 1800, 100}}) {
        SCOPED_TRACE(e.tag);
        const HostTag* t = tags.find(e.tag);
        // Fatal, because the tag is dereferenced next.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->text, e.text);
        EXPECT_EQ(t->values[0], e.v0);
        EXPECT_EQ(t->values[1], e.v1);
    }
    // Short exposures are truncated to whole reciprocals; hostile values are clamped, not
    // converted out of range.
    s.shutter = 0.25f;
    s.isoSpeed = 1e30f;
    TagHolder more;
    // A second holder keeps the tags of the first call from being found in place of the new ones.
    r.metadataUser = &more;
    rawmill::fillExifFromDcraw(s, &r);
    EXPECT_EQ(more.find(33434)->text, "1/4 s");
    EXPECT_EQ(more.find(34855)->values[0], 2147483647);
}

TEST(DcrawEngine, AnswersArgumentErrorsAsTheCommandLineDoes)
{
    TempFolder folder;
    const std::string file = folder.file("args.dng");
    ASSERT_TRUE(writeDng(file, gradient(32, 24)));
    const std::u16string path = utf16(file);
    struct Case
    {
        std::vector<const char*> argv;
        int status;
        int width; // output width left by the call
    };
    // The last argument stands for the file. A lone -i fails because nothing is left to fill that
    // place, as the same call with "0" succeeds. The word "bright" is no number for -b, and -z and
    // -I fail even with a file argument present.
    const Case cases[] = {
        {{"x"}, 1, 0},
        {{"x", "-i"}, 1, 0},
        {{"x", "-b", "bright", "0"}, 1, 0},
        {{"x", "-z", "0"}, 1, 0},
        {{"x", "-I", "0"}, 1, 0},
        {{"x", "-i", "0"}, 0, 32},
        // A two-digit argument to -o is not taken: it becomes the file argument.
        {{"x", "-i", "-o", "12"}, 0, 32},
        {{"x", "-i", "-T", "-v", "0"}, 0, 32},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = c.argv;
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "none");
        // Added after the arguments but left out of the count passed below, so the element at
        // index argc is a readable string.
        argv.push_back("");
        // A new session for each case, so the width compared below cannot be left over from an
        // earlier success.
        rawmill::DcrawSession session;
        // The picture is opened by the UTF-16 path given separately. The file argument only has to
        // be there, which is why "0" and "12" both lead to a width of 32.
        EXPECT_EQ(rawmill::dcrawMain(int(c.argv.size()), argv.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, path.c_str(), session),
                  c.status);
        EXPECT_EQ(session.outputWidth, c.width);
    }
}

TEST(DcrawEngine, WritesRowsOnlyThroughTheHostAndReportsProgress)
{
    TempFolder folder;
    const std::string file = folder.file("rows.dng");
    ASSERT_TRUE(writeDng(file, gradient(64, 48)));
    const std::u16string path = utf16(file);
    // The calls below pass a count of 4, which leaves out the closing empty string.
    const char* argv[] = {"x", "-T", "-6", "0", ""};
    // Without a row pointer nothing is called.
    rawmill::DcrawSession quiet;
    quiet.targetWidth = 64;
    quiet.targetHeight = 48;
    // rowDone is supplied but its user pointer is null, so a call to it would have no image to log
    // to.
    EXPECT_EQ(rawmill::dcrawMain(4, argv, nullptr, HostImage::rowDone, nullptr, nullptr, nullptr, nullptr,
                                 path.c_str(), quiet),
              0);
    EXPECT_EQ(quiet.rowsDelivered, 0);

    // Eight bytes a pixel hold four 16-bit channels, matching the Bgrx16 layout set below.
    HostImage image(64, 48, 8);
    rawmill::DcrawSession session;
    session.targetWidth = 64;
    session.targetHeight = 48;
    session.layout = rawmill::DestinationLayout::Bgrx16;
    // The log is shared by its users, so entries from earlier loads must go before the exact
    // comparison.
    progressLog().clear();
    unsigned char* icc = nullptr;
    int iccLength = 0;
    ASSERT_EQ(rawmill::dcrawMain(4, argv, HostImage::rowPointer, HostImage::rowDone, &image, recordProgress, &icc,
                                 &iccLength, path.c_str(), session),
              0);
    EXPECT_EQ(session.rowsDelivered, 48);
    // Fatal, because the loop below indexes 48 entries.
    ASSERT_EQ(image.rowsDone.size(), 48u);
    // Each row is reported once, from top to bottom.
    for (int y = 0; y < 48; ++y)
        EXPECT_EQ(image.rowsDone[std::size_t(y)], y);
    // The fourth channel is padding in this layout and is expected to be 0.
    EXPECT_EQ(u16At(image, 10, 10, 3), 0);
    // Three steps out of 100 come first, then one for every tenth row. The latter fit 192 + y out
    // of 240 for y = 0, 10, 20, 30 and 40, where 192 is 4 * 48 and 240 is 5 * 48 for the 48 rows.
    const std::vector<std::pair<int, int>> expected = {{20, 100}, {40, 100}, {60, 100}, {192, 240},
                                                       {202, 240}, {212, 240}, {222, 240}, {232, 240}};
    EXPECT_EQ(progressLog(), expected);
    // An sRGB development builds its profile: big-endian length first, then the header.
    ASSERT_NE(icc, nullptr);
    // An ICC header takes 128 bytes, so a longer profile makes the reads at bytes 0 and 36 valid.
    ASSERT_GT(iccLength, 128);
    EXPECT_EQ((icc[0] << 24 | icc[1] << 16 | icc[2] << 8 | icc[3]), iccLength);
    EXPECT_EQ(std::memcmp(icc + 36, "acsp", 4), 0);
    // The profile belongs to the caller, who releases it with free.
    std::free(icc);
}

TEST(DcrawPath, LoadsThroughTheEntryWithSizesAndThumbnails)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    TempFolder folder;
    const std::string file = folder.file("portrait.dng");
    DngSpec spec = gradient(640, 480);
    // Orientation 6 means a quarter turn, so the 640 x 480 sensor picture is reported as 480 x
    // 640.
    spec.orientation = 6;
    spec.thumbWidth = 160;
    spec.thumbHeight = 120;
    ASSERT_TRUE(writeDng(file, spec));
    const std::u16string path = utf16(file);

    IORecord info = loadRecord(path, nullptr, 0);
    info.rawEngine = 7;
    // With this set the call is asked for the sizes alone, so the record needs no image.
    info.infoOnly = 1;
    ASSERT_EQ(plugin.call(11, &info), 1);
    EXPECT_EQ(info.width, 480);
    EXPECT_EQ(info.height, 640);

    // A small output comes from the landscape thumbnail, turned into the portrait box.
    HostImage small(90, 120, 4);
    // The 160 x 120 thumbnail becomes 120 x 160 after the turn. Since 90 / 120 equals 120 / 160,
    // it fills the box without distortion.
    IORecord r = loadRecord(path, &small, 4);
    r.rawEngine = 7;
    ASSERT_EQ(plugin.call(11, &r), 1);
    EXPECT_EQ(r.outWidth, 90);
    EXPECT_EQ(r.outHeight, 120);
    EXPECT_TRUE(small.guardsIntact());
    EXPECT_EQ(small.rowsDone.size(), 120u);
    // Top-left of the turned picture is the thumbnail's bottom-left: red 0, green high.
    EXPECT_EQ(small.pixel(0, 0)[2], 0);
    // The fixture's last thumbnail row has green 119 * 255 / 120 = 252; the limit of 240 leaves
    // room for scaling.
    EXPECT_GT(small.pixel(0, 0)[1], 240);

    // Full size, 16-bit.
    HostImage full(480, 640, 8);
    IORecord f = loadRecord(path, &full, 4096);
    f.rawEngine = 7;
    ASSERT_EQ(plugin.call(11, &f), 1);
    // Rows are counted after the turn, so there are 640 of them and not the sensor's 480.
    EXPECT_EQ(full.rowsDone.size(), 640u);
    EXPECT_TRUE(full.guardsIntact());
}

// Camera files without image data identify, but their decoding fails: the load must say so
// instead of reporting an image it never wrote.
TEST(DcrawPath, FailsWhenTheDecodingFails)
{
    const std::filesystem::path folder = samplesFolder();
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << "the RAW metadata samples are missing";
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    for (const char* name : {"CanonRaw.crw", "Minolta.mrw", "PhaseOne.iiq"}) {
        SCOPED_TRACE(name);
        const std::u16string path = utf16((folder / name).string());
        IORecord info = loadRecord(path, nullptr, 0);
        info.rawEngine = 1;
        info.infoOnly = 1;
        // Identification has to succeed here, both to show that only decoding fails and to give
        // the size for the image below.
        ASSERT_EQ(plugin.call(11, &info), 1);
        HostImage image(info.width / 8, info.height / 8, 4);
        IORecord r = loadRecord(path, &image, 4);
        r.rawEngine = 1;
        EXPECT_EQ(plugin.call(11, &r), 0);
        // A failed load must not have written outside the image either.
        EXPECT_TRUE(image.guardsIntact());
    }
}

namespace {

// Reads a binary PPM with 16-bit samples into R, G, B order. It returns false for another format,
// an empty size, a maximum other than 65535 or too few samples, and then the outputs may be partly
// filled.
bool parsePpm16(const std::string& bytes, int& width, int& height, std::vector<std::uint16_t>& samples)
{
    std::istringstream in(bytes);
    std::string magic;
    int maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    if (magic != "P6" || width <= 0 || height <= 0 || maxValue != 65535)
        return false;
    // Exactly one whitespace byte separates the header from the samples. Skipping more would
    // swallow samples whose first byte happens to be a whitespace code such as 10.
    in.get();
    samples.resize(std::size_t(width) * std::size_t(height) * 3);
    for (std::uint16_t& s : samples) {
        // The two initialisers run from left to right, so the high byte is read first, as PPM
        // stores it.
        const int hi = in.get(), lo = in.get();
        // Testing the low byte is enough: once the stream has ended, each further get returns a
        // negative value too.
        if (lo < 0)
            return false;
        // Bytes 0x12 and 0x34 give 0x1234.
        s = std::uint16_t(hi << 8 | lo);
    }
    return true;
}

} // namespace

// The engine drives the library's copies of the classic decoder's routines; the classic program
// itself, where installed, develops the same files to within a small tolerance (the library's
// routines differ from it in rounding details).
TEST(DcrawPath, MatchesTheClassicDecoderWithinTolerance)
{
    if (!toolExists("dcraw"))
        NORV_SKIP_WITHOUT_REFERENCE() << "the dcraw package is not installed";
    TempFolder folder;
    struct Case
    {
        const char* name;
        int orientation;
        // These options and the record fields after them must describe the same development: -o
        // goes with colour, -W with noAutoBright, -w with cameraWb and -b with brightness. The -6
        // matches format 4096 used for the plugin.
        const char* options;
        int colour, noAutoBright, cameraWb;
        double brightness;
    };
    const Case cases[] = {
        {"srgb linear white", 1, "-6 -W -o 1", 1, 1, 0, 1.0},
        {"adobe auto bright", 1, "-6 -o 2", 2, 0, 0, 1.0},
        {"portrait camera wb bright", 6, "-6 -w -b 1.50 -o 1", 1, 0, 1, 1.5},
        {"raw colour", 8, "-6 -W -o 0", 0, 1, 0, 1.0},
    };
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Named by orientation alone, so the second case rewrites the file of the first with the
        // same content.
        const std::string file = folder.file(std::string("classic") + std::to_string(c.orientation) + ".dng");
        DngSpec spec = gradient(120, 80);
        spec.orientation = c.orientation;
        spec.picture = [](int x, int y, float rgb[3]) {
            gradientPicture(120, 80, x, y, rgb);
            // Picks the 10-pixel squares on every third diagonal; the one at the top left, 0 + 0,
            // is the first.
            if ((x / 10 + y / 10) % 3 == 0)
                rgb[2] = 0.6f; // edges for the interpolation
        };
        ASSERT_TRUE(writeDng(file, spec));
        std::string identify;
        ASSERT_TRUE(runCommand("dcraw -i -v " + file + " 2>/dev/null", identify));
        int w = 0, h = 0;
        const auto at = identify.find("Output size:");
        // The position is used as an offset next, so a missing line must stop the test here.
        ASSERT_NE(at, std::string::npos);
        std::sscanf(identify.c_str() + at, "Output size: %d x %d", &w, &h);

        std::string out;
        ASSERT_TRUE(runCommand(std::string("dcraw -c ") + c.options + " " + file + " 2>/dev/null", out));
        int rw = 0, rh = 0;
        std::vector<std::uint16_t> ref;
        ASSERT_TRUE(parsePpm16(out, rw, rh, ref));
        // The program's own report and its written picture must agree before w and h serve as the
        // common size.
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);

        const std::u16string path = utf16(file);
        // The image has exactly the reference's size, so the plugin need not scale and pixels can
        // be compared one to one.
        HostImage image(w, h, 8);
        IORecord r = loadRecord(path, &image, 4096);
        r.rawEngine = 3;
        r.rawOutputColorSpace = c.colour;
        r.rawNoAutoBright = c.noAutoBright;
        r.rawCameraWhiteBalance = c.cameraWb;
        r.rawBrightness = c.brightness;
        ASSERT_EQ(plugin.call(11, &r), 1);
        ASSERT_EQ(r.width, w);
        ASSERT_EQ(r.height, h);
        int worst = 0;
        double sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    // The host image runs blue, green, red and the PPM red, green, blue, hence 2 -
                    // ch. With w = 120, green at x = 3, y = 2 is reference sample (2 * 120 + 3) *
                    // 3 + 1 = 730.
                    const int d = std::abs(int(u16At(image, x, y, 2 - ch)) -
                                           int(ref[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3 + std::size_t(ch)]));
                    worst = std::max(worst, d);
                    sum += d;
                }
        // Measured: at most about 320 of 65535 (0.5 %), a mean below 5 codes.
        EXPECT_LE(worst, 512);
        // The mean over all 3 * w * h samples catches a small shift of the whole picture, which
        // the limit on the worst sample would let through.
        EXPECT_LT(sum / (3.0 * w * h), 8.0);
    }
}
