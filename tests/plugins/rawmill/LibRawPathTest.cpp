#include "DngFixture.h"
#include "RawTestHost.h"

#include "plugins/rawmill/RawDelivery.h"
#include "plugins/rawmill/RawmillLibRaw.h"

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

DngSpec gradientSpec(int width, int height)
{
    DngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.picture = [width, height](int x, int y, float rgb[3]) { gradientPicture(width, height, x, y, rgb); };
    return spec;
}

std::uint16_t u16At(const HostImage& image, int x, int y, int channel)
{
    std::uint16_t v;
    std::memcpy(&v, image.pixel(x, y) + 2 * channel, 2);
    return v;
}

} // namespace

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
    rawmill::LibRawLoadOptions plain;
    plain.toneCurve = false;
    ASSERT_EQ(rawmill::loadWithLibRaw(r, plain), 1);
    EXPECT_EQ(r.width, 96);
    EXPECT_EQ(r.height, 64);
    EXPECT_EQ(r.pixelFormat, 1024);
    EXPECT_EQ(r.outWidth, 96);
    EXPECT_EQ(r.outHeight, 64);
    EXPECT_TRUE(image.guardsIntact());
    ASSERT_EQ(image.rowsDone.size(), 64u);
    // The development doubles the exposure (a shift of 2.0 without highlight mode).
    double worst = 0, sum = 0;
    int count = 0;
    for (int y = 2; y < 62; ++y)
        for (int x = 2; x < 94; ++x) {
            float rgb[3];
            gradientPicture(96, 64, x, y, rgb);
            for (int c = 0; c < 3; ++c) {
                const double expected = 2.0 * rgb[c];
                const double got = u16At(image, x, y, 2 - c) / 65535.0;
                worst = std::max(worst, std::abs(got - expected));
                sum += std::abs(got - expected);
                ++count;
            }
            EXPECT_EQ(u16At(image, x, y, 3), 0);
        }
    EXPECT_LT(worst, 0.02);
    EXPECT_LT(sum / count, 0.004);
}

namespace {

struct Ppm
{
    int width = 0, height = 0, maxValue = 0;
    std::vector<unsigned char> data;
    unsigned sample(int x, int y, int c) const
    {
        const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(c);
        return maxValue > 255 ? unsigned(data[2 * i] << 8 | data[2 * i + 1]) : data[i];
    }
};

bool parsePpm(const std::string& bytes, Ppm& out)
{
    std::istringstream in(bytes);
    std::string magic;
    in >> magic >> out.width >> out.height >> out.maxValue;
    if (magic != "P6" || out.width <= 0 || out.height <= 0)
        return false;
    in.get();
    const std::size_t size = std::size_t(out.width) * std::size_t(out.height) * 3 * (out.maxValue > 255 ? 2 : 1);
    out.data.resize(size);
    in.read(reinterpret_cast<char*>(out.data.data()), std::streamsize(size));
    return std::size_t(in.gcount()) == size;
}

} // namespace

// With the tone curve switched off, the plug-in's pixels are the library's own: its reference
// program with the same settings gives the same values, bit for bit.
TEST(LibRawPath, PixelsEqualTheLibraryReferenceProgram)
{
    if (!toolExists("dcraw_emu"))
        GTEST_SKIP() << "dcraw_emu (libraw-bin) is not installed";
    TempFolder folder;
    const std::string file = folder.file("gradient.dng");
    DngSpec spec = gradientSpec(80, 60);
    spec.picture = [](int x, int y, float rgb[3]) {
        gradientPicture(80, 60, x, y, rgb);
        if (x > 50 && y < 20)
            rgb[1] = 1.0f; // a clipped patch for the highlight modes
    };
    ASSERT_TRUE(writeDng(file, spec));
    struct Case
    {
        const char* name;
        int colour, highlight, cameraWb, autoWb, noAutoBright;
        double brightness;
        int format;
        const char* args;
    };
    const Case cases[] = {
        {"srgb8", 1, 0, 0, 0, 0, 1.0, 4, "-o 1 -g 2.4 12.92 -H 0 -b 1 -aexpo 2 1"},
        {"adobe16 camera wb", 2, 0, 1, 0, 0, 1.0, 4096, "-o 2 -g 2.19921875 0 -H 0 -b 1 -w -6 -aexpo 2 1"},
        {"prophoto16 highlights", 4, 9, 0, 0, 1, 1.5, 4096, "-o 4 -g 1.8 0 -H 1 -b 1.5 -W -6 -aexpo 4 0.9"},
        {"raw auto wb", 0, 0, 0, 1, 0, 0.0, 4, "-o 0 -g 1 0 -H 0 -b 0.01 -a -aexpo 2 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        ASSERT_TRUE(runCommand(std::string("dcraw_emu -f -q 11 ") + c.args + " -Z - " + file + " 2>/dev/null", out));
        Ppm ref;
        ASSERT_TRUE(parsePpm(out, ref));
        const bool sixteen = c.format == 4096;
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
        ASSERT_EQ(r.outWidth, ref.width);
        ASSERT_EQ(r.outHeight, ref.height);
        int differences = 0;
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const unsigned got = sixteen ? u16At(image, x, y, 2 - ch) : image.pixel(x, y)[2 - ch];
                    differences += got != ref.sample(x, y, ch);
                }
        EXPECT_EQ(differences, 0);
    }
}

TEST(LibRawPath, ReportsTheDevelopedSizeAndTurnsPortraits)
{
    TempFolder folder;
    const std::string file = folder.file("portrait.dng");
    DngSpec spec = gradientSpec(64, 48);
    spec.orientation = 6;
    ASSERT_TRUE(writeDng(file, spec));
    const std::u16string path = utf16(file);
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
