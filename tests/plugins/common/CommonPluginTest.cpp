#include "tests/plugins/common/TestHost.h"

#include <gtest/gtest.h>

#include <tuple>
#include <lcms2.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Largest difference of the colour channels (and of the fourth, when compareFourth) between two
// images of one pixel type, in units of that type.
double maxDifference(const Image& a, const Image& b, bool compareFourth)
{
    double worst = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < (compareFourth ? 4 : 3); ++c)
                worst = std::max(worst, std::fabs(a.at(x, y, c) - b.at(x, y, c)));
    return worst;
}

TEST(CommonPlugin, AnswersNamesFiltersAndCapabilitiesInEntryOrder)
{
    struct Case
    {
        Format format;
        const char* name;
        const char* filter;
        bool readable, writable;
        int readTypes, writeTypes;
        bool exif, resolution;
    };
    const int deep = 0x501004;
    const Case cases[] = {
        {Tiff, "Tagged Image File Format (TIFF)", "TIFF (*.tif;*.tiff)|*.tif;*.tiff", true, true, deep, deep,
         true, true},
        {BigTiff, "BigTIFF", "BigTIFF (*.tif;*.tiff;*.btf)|*.tif;*.tiff;*.btf", false, true, 0, deep, true,
         true},
        {Png, "Portable Network Graphics (PNG)", "PNG (*.png)|*.png", true, true, 0x1004, 0x1004, true, true},
        {Psd, "Adobe Photoshop", "Photoshop (*.psd)|*.psd", true, true, 0x1004, 0x1004, true, true},
        {Psb, "Photoshop Large Document", "Photoshop Large Document (*.psb)|*.psb", true, true, 0x1004,
         0x1004, true, true},
        {Jpeg, "JPEG Image", "JPEG (*.jpg;*.jpeg;*.jpe)|*.jpg;*.jpeg;*.jpe", true, true, 0x1004, 0x4, true,
         true},
        {Bmp, "Windows Bitmap", "Windows Bitmap (*.bmp)|*.bmp", true, true, 0x1004, 0x4, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Commands 8 and 20 come with a null record.
        EXPECT_STREQ(reinterpret_cast<const char*>(call(c.format, IoCommand::Filter, nullptr)), c.filter);
        EXPECT_EQ(call(c.format, IoCommand::UsesRawSettings, nullptr), 0);
        IORecord query{};
        EXPECT_STREQ(reinterpret_cast<const char*>(call(c.format, IoCommand::Name, &query)), c.name);
        IORecord caps{};
        std::memset(&caps, 0xEE, sizeof caps);
        caps.fileName = nullptr;
        call(c.format, IoCommand::Capabilities, &caps);
        EXPECT_EQ(caps.readable, c.readable);
        EXPECT_EQ(caps.writable, c.writable);
        EXPECT_EQ(caps.readPixelTypes, c.readTypes);
        EXPECT_EQ(caps.writePixelTypes, c.writeTypes);
        EXPECT_EQ(caps.storesExif, c.exif);
        EXPECT_EQ(caps.storesResolution, c.resolution);
        EXPECT_EQ(caps.reentrantLoad, 1);
        // Nothing outside the capability block is touched.
        EXPECT_EQ(caps.writePixelFormat, std::int32_t(0xEEEEEEEE));
        EXPECT_EQ(caps.colorSpaceIndex, std::int32_t(0xEEEEEEEE));
        EXPECT_EQ(call(c.format, 99, &query), 0);
    }
}

struct RoundTrip
{
    const char* name;
    Format format;
    const char* suffix;
    int sourceType;
    int writeType;
    double tolerance; // colour, in units of the read type
    bool keepsAlpha;
};

class CommonPluginRoundTrip : public testing::TestWithParam<RoundTrip>
{
};

// Every writable format writes what it is given and reads it back: lossless formats exactly, JPEG
// within its quantisation.
TEST_P(CommonPluginRoundTrip, ReadsBackWhatItWrote)
{
    const RoundTrip& c = GetParam();
    TempFolder dir;
    const std::string file = dir.file(std::string("pattern.") + c.suffix);
    Image source = pattern(61, 37, c.sourceType, c.keepsAlpha);
    Holders holders;
    IORecord save = saveRecord(wide(file), &source, &holders, c.writeType, 300);
    ASSERT_EQ(call(c.format, IoCommand::Save, &save), 1) << pluginError();
    EXPECT_EQ(source.rowsDone, source.height);

    const Format reader = c.format == BigTiff ? Tiff : c.format;
    IORecord info = loadRecord(wide(file), nullptr, nullptr, true);
    ASSERT_EQ(call(reader, IoCommand::Load, &info), 1) << pluginError();
    EXPECT_EQ(info.width, 61);
    EXPECT_EQ(info.height, 37);
    EXPECT_EQ(info.resolutionX, 300 << 16);

    Image back;
    ASSERT_TRUE(loadFile(reader, file, back, nullptr, c.sourceType)) << pluginError();
    ASSERT_EQ(back.width, 61);
    ASSERT_EQ(back.height, 37);
    EXPECT_LE(maxDifference(source, back, c.keepsAlpha), c.tolerance);
}

const RoundTrip roundTrips[] = {
    {"Tiff8", Tiff, "tif", IoPixelType::Rgba8, IoPixelType::Rgba8, 0, true},
    {"Tiff16", Tiff, "tif", IoPixelType::Rgba16, IoPixelType::Rgba16, 0, true},
    {"TiffHalf", Tiff, "tif", IoPixelType::RgbaHalf, IoPixelType::RgbaHalf, 0, true},
    {"TiffFloat", Tiff, "tif", IoPixelType::RgbaFloat, IoPixelType::RgbaFloat, 0, true},
    {"BigTiff16", BigTiff, "tif", IoPixelType::Rgba16, IoPixelType::Rgba16, 0, true},
    {"BigTiffFloat", BigTiff, "tif", IoPixelType::RgbaFloat, IoPixelType::RgbaFloat, 0, true},
    {"Png8", Png, "png", IoPixelType::Rgba8, IoPixelType::Rgba8, 0, true},
    {"Png16", Png, "png", IoPixelType::Rgba16, IoPixelType::Rgba16, 0, true},
    // Photoshop composites are blended over white where partly transparent, and unblended on reading.
    {"Psd8", Psd, "psd", IoPixelType::Rgba8, IoPixelType::Rgba8, 2, true},
    {"Psd16", Psd, "psd", IoPixelType::Rgba16, IoPixelType::Rgba16, 2, true},
    {"Psb8", Psb, "psb", IoPixelType::Rgba8, IoPixelType::Rgba8, 2, true},
    {"Jpeg", Jpeg, "jpg", IoPixelType::Rgba8, IoPixelType::Rgba8, 12, false},
    {"Bmp", Bmp, "bmp", IoPixelType::Rgba8, IoPixelType::Rgba8, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Formats, CommonPluginRoundTrip, testing::ValuesIn(roundTrips),
                         [](const testing::TestParamInfo<RoundTrip>& i) {
                             return std::string(i.param.name);
                         });

// Tall enough for several strips and a short last one (strips hold 256 KiB of rows); the strips
// are compressed side by side, so this also catches one written out of order or with the wrong
// predictor for its sample type.
TEST(CommonPlugin, TiffOfManyStripsReadsBackExactly)
{
    for (int type : {int(IoPixelType::Rgba8), int(IoPixelType::Rgba16), int(IoPixelType::RgbaHalf),
                     int(IoPixelType::RgbaFloat)}) {
        SCOPED_TRACE(type);
        TempFolder dir;
        const std::string file = dir.file("tall.tif");
        Image source = pattern(61, 4500 + 7, type, true);
        Holders holders;
        IORecord save = saveRecord(wide(file), &source, &holders, type, 72);
        ASSERT_EQ(call(Tiff, IoCommand::Save, &save), 1) << pluginError();
        Image back;
        ASSERT_TRUE(loadFile(Tiff, file, back, nullptr, type)) << pluginError();
        ASSERT_EQ(back.height, source.height);
        EXPECT_EQ(maxDifference(source, back, true), 0);

        // A host that stops giving rows part way (a cancel) fails the save with strips still being
        // compressed, and the file saved before stays as it was.
        const auto before = readBytes(file);
        source.refuseFrom = 3000;
        IORecord stopped = saveRecord(wide(file), &source, &holders, type, 72);
        EXPECT_EQ(call(Tiff, IoCommand::Save, &stopped), 0);
        EXPECT_EQ(readBytes(file), before);
    }
}

extern "C" void* sameRow(void* user, int, int)
{
    return static_cast<Image*>(user)->row(0);
}
extern "C" void sameRowDone(void*, int) {}

// A classic TIFF addresses its bytes with 32 bits: a page whose pixels pass 4 GiB is written as
// BigTIFF though the classic format was asked for (it failed at the end, after all the work), a
// smaller one stays classic. One row of grey stands for every row, so the file stays small.
TEST(CommonPlugin, TiffWhosePixelsPassFourGibibytesIsWrittenAsBigTiff)
{
    TempFolder dir;
    Image row(65000, 1, IoPixelType::Rgba8);
    std::fill(row.pixels.begin(), row.pixels.end(), std::uint8_t(90));
    Holders holders;
    for (const auto& [name, height, version] : {std::tuple{"small.tif", 16, 42}, {"large.tif", 16600, 43}}) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name);
        IORecord save = saveRecord(wide(file), &row, &holders, IoPixelType::Rgba8, 72);
        save.height = height;
        save.saveRowPointer = sameRow;
        save.saveRowDone = sameRowDone;
        ASSERT_EQ(call(Tiff, IoCommand::Save, &save), 1) << pluginError();
        const auto bytes = readBytes(file);
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(bytes[0], 'I');
        EXPECT_EQ(bytes[2], version);
        IORecord header = loadRecord(wide(file), nullptr, nullptr, true);
        ASSERT_EQ(call(Tiff, IoCommand::Load, &header), 1) << pluginError();
        EXPECT_EQ(header.width, 65000);
        EXPECT_EQ(header.height, height);
    }
}

TEST(CommonPlugin, DeliversIccExifAndResolutionOfJpegPngAndTiff)
{
    TempFolder dir;
    const std::vector<std::uint8_t> icc = srgbProfile();
    Image source = pattern(40, 30, IoPixelType::Rgba8, false);
    for (const auto& [format, suffix] : {std::pair{Jpeg, "jpg"}, {Png, "png"}, {Tiff, "tif"}, {Psd, "psd"}}) {
        SCOPED_TRACE(suffix);
        const std::string file = dir.file(std::string("meta.") + suffix);
        Holders out;
        out.icc = icc;
        Tag make;
        make.name = "Make";
        make.text = "Corvane Optics";
        out.tags[271] = make;
        Tag focal;
        focal.name = "Focal Length";
        focal.text = "35.0 mm";
        focal.values[0] = 350;
        focal.values[1] = 10;
        out.tags[37386] = focal;
        IORecord save = saveRecord(wide(file), &source, &out, IoPixelType::Rgba8, 240);
        ASSERT_EQ(call(format, IoCommand::Save, &save), 1) << pluginError();

        Holders in;
        Image back;
        ASSERT_TRUE(loadFile(format, file, back, &in)) << pluginError();
        EXPECT_EQ(in.icc, icc);
        ASSERT_TRUE(in.tags.count(271));
        EXPECT_EQ(in.tags[271].text, "Corvane Optics");
        ASSERT_TRUE(in.tags.count(37386));
        EXPECT_EQ(in.tags[37386].values[0], in.tags[37386].values[1] * 35);
        ASSERT_TRUE(in.tags.count(274));
        EXPECT_EQ(in.tags[274].text.substr(0, 3), "(1)");
        const std::vector<std::uint8_t> tiff = in.exifTiff();
        ASSERT_GE(tiff.size(), 8u);
        EXPECT_TRUE(tiff[0] == 'I' || tiff[0] == 'M');
    }
}

// Every format says it loads reentrantly, so the host runs loads on several threads at once. The
// files carry XMP, whose parser needs a one-time set-up that must not race between loads.
TEST(CommonPlugin, LoadsOnManyThreadsAtOnceGiveTheSameResult)
{
    const char* xmp = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                      "xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\" xmp:Rating=\"3\" "
                      "GPano:ProjectionType=\"equirectangular\"><dc:subject "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><rdf:Bag><rdf:li>sky</rdf:li>"
                      "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>"
                      "<?xpacket end=\"w\"?>";
    TempFolder dir;
    Image source = pattern(120, 80, IoPixelType::Rgba8, false);
    struct File
    {
        Format format;
        std::string path;
        Image expected;
    };
    std::vector<File> files;
    for (const auto& [format, suffix] :
         {std::pair{Jpeg, "jpg"}, {Png, "png"}, {Tiff, "tif"}, {Psd, "psd"}, {Bmp, "bmp"}}) {
        Holders holders;
        Tag make;
        make.name = "Make";
        make.text = "Corvane";
        holders.tags[271] = make;
        const std::string path = dir.file(std::string("parallel.") + suffix);
        IORecord save = saveRecord(wide(path), &source, &holders, IoPixelType::Rgba8, 72, xmp);
        ASSERT_EQ(call(format, IoCommand::Save, &save), 1) << pluginError();
        // Without metadata holders, so the first XMP parse of the process happens on the threads.
        Image expected;
        ASSERT_TRUE(loadFile(format, path, expected, nullptr));
        files.push_back({format, path, expected});
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    std::atomic<int> waiting{8};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // All threads start at once, with the TIFF.
            for (--waiting; waiting.load() > 0;) std::this_thread::yield();
            for (int i = 0; i < 20; ++i) {
                const File& f = files[std::size_t(i < 10 ? 2 : t + i) % files.size()];
                Holders holders;
                Image got;
                if (!loadFile(f.format, f.path, got, &holders) || got.pixels != f.expected.pixels ||
                    (f.format != Bmp && holders.tags[271].text != "Corvane"))
                    ++mismatches;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(CommonPlugin, FitsLargeImagesIntoTheHostsBox)
{
    TempFolder dir;
    for (const auto& [format, suffix] : {std::pair{Jpeg, "jpg"}, {Png, "png"}, {Tiff, "tif"}}) {
        SCOPED_TRACE(suffix);
        const std::string file = dir.file(std::string("big.") + suffix);
        // Left half red, right half blue: the reduced image keeps the halves.
        Image source(400, 300, IoPixelType::Rgba8);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                std::uint8_t* p = source.row(y) + 4 * x;
                p[0] = x < 200 ? 0 : 255, p[1] = 0, p[2] = x < 200 ? 255 : 0, p[3] = 0;
            }
        IORecord save = saveRecord(wide(file), &source, nullptr, IoPixelType::Rgba8);
        ASSERT_EQ(call(format, IoCommand::Save, &save), 1) << pluginError();
        Image box(100, 100, IoPixelType::Rgba8);
        IORecord load = loadRecord(wide(file), &box, nullptr);
        ASSERT_EQ(call(format, IoCommand::Load, &load), 1) << pluginError();
        EXPECT_EQ(load.width, 400);
        EXPECT_EQ(load.outWidth, 100);
        EXPECT_EQ(load.outHeight, 75);
        EXPECT_EQ(box.rowsDone, 75);
        EXPECT_NEAR(box.at(10, 40, 2), 255, 8);
        EXPECT_NEAR(box.at(10, 40, 0), 0, 8);
        EXPECT_NEAR(box.at(90, 40, 0), 255, 8);
        EXPECT_NEAR(box.at(90, 40, 2), 0, 8);
    }
}

TEST(CommonPlugin, RejectsDamagedAndForeignFilesWithoutDeliveringSuccess)
{
    TempFolder dir;
    Image source = pattern(64, 48, IoPixelType::Rgba8, false);
    for (const auto& [format, suffix] :
         {std::pair{Jpeg, "jpg"}, {Png, "png"}, {Tiff, "tif"}, {Psd, "psd"}, {Bmp, "bmp"}}) {
        SCOPED_TRACE(suffix);
        const std::string file = dir.file(std::string("whole.") + suffix);
        IORecord save = saveRecord(wide(file), &source, nullptr, IoPixelType::Rgba8);
        ASSERT_EQ(call(format, IoCommand::Save, &save), 1) << pluginError();
        std::vector<std::uint8_t> bytes = readBytes(file);

        // Cut short: the pixels are not all there.
        const std::string cut = dir.file(std::string("cut.") + suffix);
        writeBytes(cut, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() * 2 / 3)));
        Image target(64, 48, IoPixelType::Rgba8);
        IORecord load = loadRecord(wide(cut), &target, nullptr);
        EXPECT_EQ(call(format, IoCommand::Load, &load), 0);

        // Another format's bytes are refused at once.
        const std::string foreign = dir.file(std::string("foreign.") + suffix);
        writeBytes(foreign, std::vector<std::uint8_t>(64, 'x'));
        IORecord other = loadRecord(wide(foreign), &target, nullptr, true);
        EXPECT_EQ(call(format, IoCommand::Load, &other), 0);

        // A host that gives no rows makes the load fail.
        Image refusing(64, 48, IoPixelType::Rgba8);
        refusing.refuseRows = true;
        IORecord refused = loadRecord(wide(file), &refusing, nullptr);
        EXPECT_EQ(call(format, IoCommand::Load, &refused), 0);
    }
}

// A FIFO (or any file that is not a regular one) put in a picture's place is refused at once,
// by every format: opening it for reading would wait for a writer that never comes.
TEST(CommonPlugin, RefusesAFifoInAPicturesPlaceWithoutWaiting)
{
    TempFolder dir;
    const std::string fifo = dir.file("picture.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const Format format : {Jpeg, Png, Tiff, Psd, Bmp}) {
        SCOPED_TRACE(int(format));
        Image target(64, 48, IoPixelType::Rgba8);
        IORecord load = loadRecord(wide(fifo), &target, nullptr);
        // On a thread of its own: a load blocked in its open fails the test, and a writer that
        // opens the FIFO then lets it go on.
        std::promise<std::pair<std::int64_t, std::string>> promise;
        std::future<std::pair<std::int64_t, std::string>> result = promise.get_future();
        std::thread loading([&] {
            const std::int64_t loaded = call(format, IoCommand::Load, &load);
            promise.set_value({loaded, pluginError()});
        });
        const bool blocked = result.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
        if (blocked) ::close(::open(fifo.c_str(), O_WRONLY));
        loading.join();
        EXPECT_FALSE(blocked) << "the load waited for a writer";
        const auto [loaded, error] = result.get();
        EXPECT_EQ(loaded, 0);
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
}

// A JPEG cut a quarter of the way through stops at the first row past its data: a cut file that
// declares a huge picture in a few hundred bytes would otherwise be decoded (grey) to its last row.
TEST(CommonPlugin, CutJpegStopsAtTheFirstRowPastItsData)
{
    TempFolder dir;
    Image source = pattern(64, 4096, IoPixelType::Rgba8, false);
    IORecord save = saveRecord(wide(dir.file("tall.jpg")), &source, nullptr, IoPixelType::Rgba8);
    ASSERT_EQ(call(Jpeg, IoCommand::Save, &save), 1) << pluginError();
    const std::vector<std::uint8_t> bytes = readBytes(dir.file("tall.jpg"));
    writeBytes(dir.file("cut.jpg"), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() / 4)));
    Image target(64, 4096, IoPixelType::Rgba8);
    IORecord load = loadRecord(wide(dir.file("cut.jpg")), &target, nullptr);
    EXPECT_EQ(call(Jpeg, IoCommand::Load, &load), 0);
    EXPECT_NE(pluginError().find("ends early"), std::string::npos) << pluginError();
    EXPECT_GT(target.rowsDone, 4096 / 8);
    EXPECT_LT(target.rowsDone, 4096 / 2);
}

TEST(CommonPlugin, RejectsImpossibleSizesCleanly)
{
    TempFolder dir;
    // A PNG header declaring 1,000,000 x 1,000,000 pixels over a few bytes (a decompression bomb).
    const std::vector<std::uint8_t> png = {0x89, 'P',  'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,    0,    0,
                                           13,   'I',  'H', 'D', 'R',  0x00, 0x0F, 0x42, 0x40, 0x00, 0x0F,
                                           0x42, 0x40, 8,   6,   0,    0,    0,    0x00, 0x00, 0x00, 0x00};
    writeBytes(dir.file("bomb.png"), png);
    Image target(100, 100, IoPixelType::Rgba8);
    IORecord load = loadRecord(wide(dir.file("bomb.png")), &target, nullptr);
    EXPECT_EQ(call(Png, IoCommand::Load, &load), 0);

    // A PNG whose text chunk claims 1.4 GB in a 61-byte file: refused before anything is allocated.
    const std::vector<std::uint8_t> chunkBomb = {
        0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0,   0,   0,   13,   'I',  'H',  'D',  'R',
        0,    0,    0,    24,   0,    0,    0,    16,   8,   3,   0,   0,    0,    0x3B, 0xFA, 0x4F,
        0xA7, 0,    0,    0,    4,    'g',  'A',  'M',  'A', 0,   0,   0xB1, 0x8F, 0x0A, 0x00, 0x74,
        0x45, 0x58, 0x74, 0x64, 0x61, 't',  'E',  'X',  't', 'd', 'z', 'e',  'P'};
    writeBytes(dir.file("chunk.png"), chunkBomb);
    IORecord chunk = loadRecord(wide(dir.file("chunk.png")), &target, nullptr);
    EXPECT_EQ(call(Png, IoCommand::Load, &chunk), 0);

    // A run-length bitmap of 40,000 x 40,000 pixels from about a kilobyte.
    std::vector<std::uint8_t> bmp(54 + 1024 + 16, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    bmp[0] = 'B', bmp[1] = 'M';
    put32(10, 54 + 1024);
    put32(14, 40);
    put32(18, 40000);
    put32(22, 40000);
    bmp[26] = 1, bmp[28] = 8, bmp[30] = 1; // one plane, 8 bits, RLE8
    writeBytes(dir.file("rle.bmp"), bmp);
    IORecord rle = loadRecord(wide(dir.file("rle.bmp")), &target, nullptr);
    EXPECT_EQ(call(Bmp, IoCommand::Load, &rle), 0);

    // A JPEG cannot be larger than 65,500 pixels a side.
    Image wide70k(70000, 1, IoPixelType::Rgba8);
    IORecord save = saveRecord(wide(dir.file("wide.jpg")), &wide70k, nullptr, IoPixelType::Rgba8);
    EXPECT_EQ(call(Jpeg, IoCommand::Save, &save), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("wide.jpg")));
    // A Photoshop document cannot be larger than 30,000 pixels a side.
    Image wide31k(31000, 1, IoPixelType::Rgba8);
    IORecord psd = saveRecord(wide(dir.file("wide.psd")), &wide31k, nullptr, IoPixelType::Rgba8);
    EXPECT_EQ(call(Psd, IoCommand::Save, &psd), 0);
}

// A PNG chunk with its CRC, appended to out.
void appendPngChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    put32(std::uint32_t(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = start; i < out.size(); ++i) {
        crc ^= out[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    put32(~crc);
}

TEST(CommonPlugin, RefusesAnInterlacedPngWhoseDataCannotFillIt)
{
    // 40,000 x 40,000 interlaced pixels (held whole while the passes arrive) over 16 data bytes.
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    appendPngChunk(png, "IHDR", {0, 0, 0x9C, 0x40, 0, 0, 0x9C, 0x40, 8, 6, 0, 0, 1});
    appendPngChunk(png, "IDAT", {0x78, 0x9C, 0xED, 0xC1, 1, 1, 0, 0, 0, 0x80, 0x90, 0xFE, 0xAF, 0x6E, 0x48, 0x40});
    appendPngChunk(png, "IEND", {});
    TempFolder dir;
    writeBytes(dir.file("interlaced.png"), png);
    Image target(100, 100, IoPixelType::Rgba8);
    IORecord load = loadRecord(wide(dir.file("interlaced.png")), &target, nullptr);
    EXPECT_EQ(call(Png, IoCommand::Load, &load), 0);
    EXPECT_NE(pluginError().find("compressed bytes"), std::string::npos) << pluginError();
}

TEST(CommonPlugin, RefusesATiffTileFarLargerThanItsImage)
{
    // A 16 x 16 grey image in one tile declared 16 x 33,554,432 pixels tall: decoding it whole
    // would take gigabytes for 256 bytes of data.
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const std::uint32_t entries[][3] = {
        {256, 4, 16},        {257, 4, 16},  {258, 3, 8},  {259, 3, 1},   {262, 3, 1},
        {277, 3, 1},         {322, 4, 16},  {323, 4, 0x2000000},           {324, 4, 0},
        {325, 4, 256},
    };
    const std::size_t count = sizeof entries / sizeof entries[0];
    const std::uint32_t dataOffset = std::uint32_t(8 + 2 + 12 * count + 4);
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) tiff.push_back(std::uint8_t(v >> (8 * i)));
    };
    put(std::uint32_t(count), 2);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(1, 4);
        const std::uint32_t value = e[0] == 324 ? dataOffset : e[2];
        put(value, e[1] == 3 ? 2 : 4);
        if (e[1] == 3) put(0, 2);
    }
    put(0, 4);
    tiff.resize(tiff.size() + 256, 128);
    TempFolder dir;
    writeBytes(dir.file("tile.tif"), tiff);
    Image target(16, 16, IoPixelType::Rgba8);
    IORecord load = loadRecord(wide(dir.file("tile.tif")), &target, nullptr);
    EXPECT_EQ(call(Tiff, IoCommand::Load, &load), 0);
    EXPECT_NE(pluginError().find("too large"), std::string::npos) << pluginError();
}

// A little-endian TIFF of one directory (tag, type, value; type 3 SHORT, 4 LONG or 5 RATIONAL at
// offset `value` in the data) followed by `data` bytes; the strip or tile offset (273 or 324) is
// set to the data.
std::vector<std::uint8_t> tinyTiff(const std::vector<std::array<std::uint32_t, 3>>& entries,
                                   const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) tiff.push_back(std::uint8_t(v >> (8 * i)));
    };
    const std::uint32_t dataOffset = std::uint32_t(8 + 2 + 12 * entries.size() + 4);
    put(std::uint32_t(entries.size()), 2);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(1, 4);
        // Strip and tile offsets point at the data; a RATIONAL's value is its offset in the data.
        put(e[0] == 273 || e[0] == 324 ? dataOffset : e[1] == 5 ? dataOffset + e[2] : e[2], e[1] == 3 ? 2 : 4);
        if (e[1] == 3) put(0, 2);
    }
    put(0, 4);
    tiff.insert(tiff.end(), data.begin(), data.end());
    return tiff;
}

// Headers of a few dozen bytes declaring strips or rows of hundreds of megabytes: refused from
// the file's size before the buffers are made, not after gigabytes were taken.
TEST(CommonPlugin, RefusesTiffStripsTheFileCannotFill)
{
    // zlib's stream of 64 zero bytes: a real deflate strip, far smaller than the one declared.
    const std::vector<std::uint8_t> zeros = {0x78, 0x9C, 0x63, 0x60, 0xA0, 0x0C, 0, 0, 0, 0x40, 0, 1};
    struct Case
    {
        const char* name;
        std::vector<std::array<std::uint32_t, 3>> entries;
        std::vector<std::uint8_t> data;
    };
    const Case cases[] = {
        {"wide-row", {{256, 4, 300000000}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 0},
                      {277, 3, 1}, {278, 4, 1}, {279, 4, 64}},
         std::vector<std::uint8_t>(64, 7)},
        {"deflate-strip", {{256, 4, 65536}, {257, 4, 8192}, {258, 3, 8}, {259, 3, 8}, {262, 3, 2}, {273, 4, 0},
                           {277, 3, 3}, {278, 4, 8192}, {279, 4, 12}},
         zeros},
        {"one-bit-wide", {{256, 4, 300000000}, {257, 4, 2}, {258, 3, 1}, {259, 3, 1}, {262, 3, 1}, {273, 4, 0},
                          {277, 3, 1}, {278, 4, 2}, {279, 4, 64}},
         std::vector<std::uint8_t>(64, 0x55)},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(std::string(c.name) + ".tif");
        writeBytes(file, tinyTiff(c.entries, c.data));
        Image target(100, 100, IoPixelType::Rgba8);
        IORecord load = loadRecord(wide(file), &target, nullptr);
        EXPECT_EQ(call(Tiff, IoCommand::Load, &load), 0);
        EXPECT_NE(pluginError().find("cannot come from"), std::string::npos) << pluginError();
    }
}

// A resolution beyond any int is clamped as a number, not converted first.
TEST(CommonPlugin, ClampsATiffResolutionBeyondAnyInt)
{
    std::vector<std::uint8_t> data(4, 200); // one grey row of 4 pixels
    for (const std::uint32_t v : {0xFFFFFFFFu, 1u}) // 4294967295 / 1 pixels per inch
        for (int i = 0; i < 4; ++i) data.push_back(std::uint8_t(v >> (8 * i)));
    const std::vector<std::array<std::uint32_t, 3>> entries = {
        {256, 4, 4}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 0},
        {277, 3, 1}, {278, 4, 1}, {279, 4, 4}, {282, 5, 4}, {283, 5, 4}, {296, 3, 2}};
    TempFolder dir;
    writeBytes(dir.file("dense.tif"), tinyTiff(entries, data));
    IORecord info = loadRecord(wide(dir.file("dense.tif")), nullptr, nullptr, true);
    ASSERT_EQ(call(Tiff, IoCommand::Load, &info), 1) << pluginError();
    EXPECT_EQ(info.resolutionX, 32767 << 16);
}

// A TIFF's baseline tags reach the host without any EXIF directory in the file: a portrait
// photograph must not open sideways.
TEST(CommonPlugin, DeliversTheOrientationOfATiffWithoutExif)
{
    const std::vector<std::array<std::uint32_t, 3>> entries = {
        {256, 4, 4}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 0},
        {274, 3, 6}, {277, 3, 1}, {278, 4, 1}, {279, 4, 4}};
    TempFolder dir;
    writeBytes(dir.file("portrait.tif"), tinyTiff(entries, std::vector<std::uint8_t>(4, 90)));
    Holders holders;
    Image image;
    ASSERT_TRUE(loadFile(Tiff, dir.file("portrait.tif"), image, &holders)) << pluginError();
    ASSERT_TRUE(holders.tags.count(274));
    EXPECT_EQ(holders.tags[274].values[0], 6);
}

// A flat Photoshop document (no layer section) with a saved selection as its fourth channel: the
// selection is no transparency, so the image loads as opaque as the same document without it.
TEST(CommonPlugin, ReadsAFlatPhotoshopSelectionChannelAsNoTransparency)
{
    const auto flatPsd = [](int channels) {
        std::vector<std::uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, std::uint8_t(channels),
                                         0, 0, 0, 2, 0, 0, 0, 4, 0, 8, 0, 3};
        psd.insert(psd.end(), 12, 0); // no mode data, no resources, no layer section
        psd.insert(psd.end(), {0, 0});  // raw image data
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 8; ++i) psd.push_back(c == 3 ? 0 : std::uint8_t(30 * c + 20 * i)); // selection: none
        return psd;
    };
    TempFolder dir;
    writeBytes(dir.file("selection.psd"), flatPsd(4));
    writeBytes(dir.file("plain.psd"), flatPsd(3));
    Image withSelection, plain;
    ASSERT_TRUE(loadFile(Psd, dir.file("selection.psd"), withSelection, nullptr)) << pluginError();
    ASSERT_TRUE(loadFile(Psd, dir.file("plain.psd"), plain, nullptr)) << pluginError();
    EXPECT_EQ(withSelection.pixels, plain.pixels);
}

TEST(CommonPlugin, FailedSaveLeavesTheOldFileAndNoTemporaryFile)
{
    TempFolder dir;
    const std::string file = dir.file("keep.png");
    writeBytes(file, {1, 2, 3});
    Image source = pattern(20, 10, IoPixelType::Rgba8, false);
    source.refuseRows = true;
    for (const Format f : {Png, Jpeg, Tiff, Psd, Bmp}) {
        IORecord save = saveRecord(wide(file), &source, nullptr, IoPixelType::Rgba8);
        EXPECT_EQ(call(f, IoCommand::Save, &save), 0);
    }
    EXPECT_EQ(readBytes(file), (std::vector<std::uint8_t>{1, 2, 3}));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.folder())) ++entries;
    EXPECT_EQ(entries, 1);
    // No folder to write into: nothing written, failure reported.
    Image ok = pattern(20, 10, IoPixelType::Rgba8, false);
    IORecord nowhere = saveRecord(wide(dir.file("missing/x.png")), &ok, nullptr, IoPixelType::Rgba8);
    EXPECT_EQ(call(Png, IoCommand::Save, &nowhere), 0);
}

// Saving over a file keeps what the user set on it: a private file stays private (and its owner,
// where the system allows), and a symbolic link stays a link whose target gets the new image.
TEST(CommonPlugin, SaveOverAFileKeepsItsModeOwnerAndLink)
{
    TempFolder dir;
    Image source = pattern(20, 10, IoPixelType::Rgba8, false);
    namespace fs = std::filesystem;
    for (const auto& [format, suffix] :
         {std::pair{Png, "png"}, {Jpeg, "jpg"}, {Tiff, "tif"}, {Psd, "psd"}, {Bmp, "bmp"}}) {
        SCOPED_TRACE(suffix);
        const std::string priv = dir.file(std::string("private.") + suffix);
        writeBytes(priv, {1, 2, 3});
        fs::permissions(priv, fs::perms::owner_read | fs::perms::owner_write);
        // Another owner can be given only by root; elsewhere the file keeps ours either way.
        struct stat before;
        ASSERT_EQ(::stat(priv.c_str(), &before), 0);
        const uid_t owner = ::chown(priv.c_str(), 4321, 4321) == 0 ? 4321 : before.st_uid;
        IORecord save = saveRecord(wide(priv), &source, nullptr, IoPixelType::Rgba8);
        ASSERT_EQ(call(format, IoCommand::Save, &save), 1) << pluginError();
        struct stat after;
        ASSERT_EQ(::stat(priv.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0600u);
        EXPECT_EQ(after.st_uid, owner);
        EXPECT_GT(after.st_size, 3);

        const std::string target = dir.file(std::string("target.") + suffix);
        const std::string link = dir.file(std::string("link.") + suffix);
        writeBytes(target, {1, 2, 3});
        fs::create_symlink(target, link);
        IORecord viaLink = saveRecord(wide(link), &source, nullptr, IoPixelType::Rgba8);
        ASSERT_EQ(call(format, IoCommand::Save, &viaLink), 1) << pluginError();
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_GT(fs::file_size(target), 3u);
        Image back;
        EXPECT_TRUE(loadFile(format, link, back, nullptr)) << pluginError();
    }
}

TEST(CommonPlugin, EncodesJpegInMemoryAndFreesItOnRequest)
{
    TempFolder dir;
    Image source = pattern(33, 21, IoPixelType::Rgba8, false);
    IORecord rec{};
    rec.memoryBuffer = source.pixels.data();
    rec.maxWidth = 33;
    rec.maxHeight = 21;
    rec.infoOnly = 1;
    ASSERT_EQ(call(Jpeg, IoCommand::EncodeJpeg, &rec), 1) << pluginError();
    ASSERT_NE(rec.memoryBuffer, source.pixels.data());
    const auto* bytes = static_cast<const std::uint8_t*>(rec.memoryBuffer);
    std::vector<std::uint8_t> jpeg(bytes, bytes + rec.maxWidth);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    call(Jpeg, IoCommand::FreeBuffer, &rec);
    writeBytes(dir.file("memory.jpg"), jpeg);
    Image back;
    ASSERT_TRUE(loadFile(Jpeg, dir.file("memory.jpg"), back, nullptr));
    EXPECT_LE(maxDifference(source, back, false), 12);
}

TEST(CommonPlugin, ReadsTheXmpPacketOfEveryFormatThatStoresOne)
{
    TempFolder dir;
    const char* packet = "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">probe</x:xmpmeta>";
    Image source = pattern(8, 8, IoPixelType::Rgba8, false);
    for (const auto& [format, suffix] : {std::pair{Jpeg, "jpg"}, {Png, "png"}, {Tiff, "tif"}, {Psd, "psd"}}) {
        SCOPED_TRACE(suffix);
        const std::string file = dir.file(std::string("xmp.") + suffix);
        IORecord save = saveRecord(wide(file), &source, nullptr, IoPixelType::Rgba8, 72, packet);
        ASSERT_EQ(call(format, IoCommand::Save, &save), 1) << pluginError();
        char buffer[16384] = {};
        IORecord read = loadRecord(wide(file), nullptr, nullptr, true);
        read.xmpBuffer = buffer;
        read.xmpBufferSize = 16383;
        ASSERT_EQ(call(format, IoCommand::ReadXmp, &read), 1) << pluginError();
        EXPECT_STREQ(buffer, packet);

        const std::string none = dir.file(std::string("none.") + suffix);
        IORecord plain = saveRecord(wide(none), &source, nullptr, IoPixelType::Rgba8);
        ASSERT_EQ(call(format, IoCommand::Save, &plain), 1);
        IORecord readNone = loadRecord(wide(none), nullptr, nullptr, true);
        readNone.xmpBuffer = buffer;
        readNone.xmpBufferSize = 16383;
        EXPECT_EQ(call(format, IoCommand::ReadXmp, &readNone), 0);
    }
}

TEST(CommonPlugin, WritesTheMaskAsOneBitPng)
{
    TempFolder dir;
    // 10 x 3 mask, most significant bit first; set bits are masked.
    Image mask(2, 3, IoPixelType::Rgba8); // two bytes per row hold 10 bits
    const std::uint8_t rows[3][2] = {{0xFF, 0xC0}, {0x00, 0x00}, {0xAA, 0x80}};
    for (int y = 0; y < 3; ++y) std::memcpy(mask.row(y), rows[y], 2);
    IORecord save = saveRecord(wide(dir.file("mask.png")), &mask, nullptr, IoPixelType::Mask1);
    save.width = 10;
    save.pixelFormat = save.requestedFormat = IoPixelType::Mask1;
    ASSERT_EQ(call(Png, IoCommand::SaveMask, &save), 1) << pluginError();
    EXPECT_EQ(call(Jpeg, IoCommand::SaveMask, &save), 0);
    Image back;
    ASSERT_TRUE(loadFile(Png, dir.file("mask.png"), back, nullptr));
    ASSERT_EQ(back.width, 10);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool set = rows[y][x / 8] >> (7 - x % 8) & 1;
            EXPECT_EQ(back.at(x, y, 0), set ? 255 : 0) << x << "," << y;
        }
}

} // namespace
