/*
 * Checks that a project model survives being written to bytes and read back, and that changed or
 * cut bytes give the right result code. Tests start from richModel, turn it into bytes with
 * bytesOf, alter one field of the model or a few bytes of the file, and parse the outcome. Several
 * find their patch position by searching for a known byte pattern, so they depend on the exact
 * numbers richModel sets. The ProjectSave tests do the same with real files in a temporary folder,
 * where a failed save must leave the earlier file as it was.
 */
#include "engine/project/ProjectFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>

namespace norv {
namespace {

namespace fs = std::filesystem;

ImageOperation resizeOp(int w, int h)
{
    ImageOperation op;
    op.kind = ImageOperationKind::Resize;
    op.width = w;
    op.height = h;
    return op;
}

// The shape code goes into the first four bytes of the raw record and the box, four doubles, into
// bytes 8 to 39; bytes 4 to 7 keep their default. Only shape 5 gets an outline, and the last text
// stays empty so that an empty string is stored too.
ProjectHotspot hotspot(std::int32_t shape)
{
    ProjectHotspot h;
    std::memcpy(h.record.data(), &shape, 4);
    const double box[4] = {0.25, 0.5, 0.1, 0.2};
    std::memcpy(h.record.data() + 8, box, sizeof box);
    h.texts = {"pics/a.png", "Tipp", "https://example.org", "_blank", "Info", ""};
    if (shape == 5) h.outline = {{0.0, 0.0}, {1.0, 0.0}, {0.5, 1.0}};
    return h;
}

// Every section of content level 3 with something in it.
ProjectFileModel richModel(bool multiRow)
{
    // The argument chooses between two bodies: multi-row fills the grid, pairs, placed images and
    // result extent, single-row the overlaps, result crop and shift. Other tests rely on these
    // numbers, so a change here can move or hide the bytes they look for.
    ProjectFileModel m;
    m.contentLevel = 3;
    m.flags = 3;
    m.flags2 = multiRow ? 8 | 2 : 2;
    m.outputCode = 0x45;
    m.interpolation = 5;
    m.storedOption = multiRow ? 7 : 0;
    // Neighbouring bytes differ by 7, so a block read one byte off does not compare equal.
    for (std::size_t i = 0; i < m.camera.size(); ++i) m.camera[i] = std::uint8_t(i * 7);
    m.outputScale = 0.75;
    m.s5 = 128;
    m.lens = {1, 2, 3, 4};
    m.configuredFocalLength = 24.0;
    m.savedFocalMode = 2;
    if (multiRow) m.grid.emplace().fill(3);
    m.preview = {0xFF, 0xD8, 0xFF, 0xD9};
    for (int i = 0; i < 3; ++i) {
        ProjectImage& image = m.images.emplace_back();
        image.path = "shots/IMG_" + std::to_string(i) + "_\xC3\xA4.jpg";
        // The widths 640, 641 and 642 tell the images apart. The pair further down repeats those
        // of images 0 and 2, and the mask bounds test counts on image 1 being 641 x 480.
        image.width = 640 + i;
        image.height = 480;
        image.trailing = multiRow ? std::array<std::int32_t, 2>{i, 9} : std::array<std::int32_t, 2>{-1, 0};
        image.source.brightness = 1.5f;
        if (!multiRow && i == 1) image.edits = {resizeOp(320, 240)};
        image.circle = {0.5, 0.4, 0.3 + i};
    }
    // A row is padded to whole bytes: 20 pixels take 3 bytes, so 3 rows take 9. Byte 4 is the
    // middle byte of the second row, which leaves a run of zeros on both sides of it.
    m.images[1].mask = ProjectMask{20, 3, std::vector<std::uint8_t>(9, 0), {}};
    m.images[1].mask->bits[4] = 0x5A;
    std::array<std::uint8_t, 128> geometry{};
    geometry[0] = multiRow ? 0 : 1; // full circle: the single-row list gets a wrap copy
    geometry[120] = 1;
    m.geometry = geometry;
    // The first four bytes of a blob are its own length, counted with those four: 8 here for four
    // bytes of content, and 4 in the next blob, which has no content.
    m.exportSettingsBlob = std::vector<std::uint8_t>{8, 0, 0, 0, 1, 2, 3, 4};
    m.exportViewBlob = std::vector<std::uint8_t>{4, 0, 0, 0};
    m.hdrMode = 1;
    ProjectPostProcessing& post = m.postProcessing.emplace();
    post.values[4] = 1.25f;
    post.curves[2] = {{0.0f, 0.0f}, {0.5f, 0.6f}, {1.0f, 1.0f}};
    if (!multiRow) m.importedOrientation = {};

    // The list size depends on the images, the flags and the geometry, so this has to come after
    // them. Multi-row gives 3 entries; the single-row full circle gives 4, one of them the wrap
    // copy.
    m.entries.resize(m.listSize());
    for (std::size_t i = 0; i < m.entries.size(); ++i) {
        ProjectEntryState& e = m.entries[i];
        e.placement = multiRow ? std::array<std::int32_t, 2>{} : std::array<std::int32_t, 2>{int(i) * 100, -3};
        ProjectImageGeometry& g = e.geometry.emplace();
        if (multiRow) g.angles = {50.0, 10.0 * double(i), -5.0, 0.5};
        // Only the first entry has a distortion and only entry 2 lacks a colour block, so both
        // optional parts occur present and absent within one file.
        if (i == 0) g.distortion = ProjectDistortion{{0.01, -0.02, 0.003, 0.0, 1.5, -2.5, 0, 0}, 2};
        g.further[3] = 1.0;
        if (i != 2) {
            ProjectColourBlock& c = e.colour.emplace();
            c.exposure = 1.2;
            c.whiteBalance[4] = 0.9;
        }
    }
    if (multiRow) {
        ProjectPair& p = m.pairs.emplace_back();
        p.a = 0;
        p.b = 2;
        // Width and height of image 0, then of image 2. PairsOutsideTheImageListAreDropped
        // searches the file for these 16 bytes to find the pair.
        p.sizes = {640, 480, 642, 480};
        p.points.resize(2);
        p.points[1].values[0] = 12.5;
        p.points[1].flagWord = 0x100;
        p.initialCount = 5;
        p.copies.emplace().focalB = 2.0;
        m.placedImages = {0, 1, 2};
        m.hasResult = true;
        m.resultExtent = {-180, 180, -30, 60};
    } else {
        // One overlap lies between each two neighbours: 4 entries give 3 overlaps, which makes
        // index 2 below the last one.
        m.overlaps.resize(m.entries.size() - 1);
        m.overlaps[0].details.resize(2);
        m.overlaps[0].details[1].fill(0xAB);
        m.overlaps[2].pair = {1, 2};
        m.hasResult = true;
        m.resultCrop = {256, 512, 0, 0, 1024, 2048, 0, 0};
        m.resultShift = 17;
    }
    m.matchingStrength = 0.5;
    m.s8 = 1;
    m.whiteBalanceActive = 1;
    m.whiteBalance = {1.1, 1.0, 0.9};
    ProjectGraphic& graphic = m.graphics.emplace_back();
    graphic.flag = 1;
    graphic.placement[2] = 0.25;
    graphic.path = "logo.png";
    m.resultEdits = {resizeOp(1000, 500)};
    m.hotspots = {hotspot(0), hotspot(5)};
    return m;
}

// Uses EXPECT because ASSERT needs a function returning void. After a failure the caller still
// gets a string, so the failure message here is the one to look at first.
std::string bytesOf(const ProjectFileModel& m)
{
    std::string bytes, error;
    EXPECT_TRUE(serializeProjectFile(m, bytes, &error)) << error;
    return bytes;
}

TEST(ProjectFile, EveryLevelRoundTripsForBothBodies)
{
    for (bool multiRow : {true, false})
        for (std::uint8_t level = 0; level <= 3; ++level) {
            SCOPED_TRACE(std::string(multiRow ? "multi-row" : "single-row") + " level " + std::to_string(level));
            ProjectFileModel m = richModel(multiRow);
            m.contentLevel = level;
            // The cuts add up: level 0 goes through all three blocks, level 2 only through the
            // last. What a level does not store has to be set to the value a reader leaves in its
            // place, such as a white balance of 1, 1, 1, or the comparison below would fail on
            // data that was never written.
            if (level < 1) m.geometry.reset();
            if (level < 2) {
                m.entries.clear();
                m.pairs.clear();
                m.placedImages.clear();
                m.overlaps.clear();
                m.graphics.clear();
                m.matchingStrength = 0;
                m.s8 = 0;
                m.whiteBalanceActive = 0;
                m.whiteBalance = {1, 1, 1};
            }
            if (level < 3) {
                m.hasResult = false;
                m.resultExtent = {};
                m.resultCrop = {};
                m.resultShift = 0;
                m.resultEdits.clear();
                m.hotspots.clear();
            }
            const std::string bytes = bytesOf(m);
            ProjectFileModel back;
            std::string error;
            ASSERT_EQ(parseProjectFile(bytes.data(), bytes.size(), back, &error), ProjectOpenResult::Ok) << error;
            EXPECT_TRUE(back == m);
            // Writing the parsed model again also catches a difference that the model's own
            // comparison might not cover.
            EXPECT_EQ(bytesOf(back), bytes);
        }
}

TEST(ProjectFile, SingleRowFullCircleStoresTheListWithoutItsWrapCopy)
{
    const ProjectFileModel m = richModel(false);
    const std::string bytes = bytesOf(m);
    std::int32_t stored = 0;
    // The image count is the four-byte integer at offset 12. It counts the 3 images without the
    // wrap copy, so a reader has to work out the longer list from the geometry.
    std::memcpy(&stored, bytes.data() + 12, 4);
    EXPECT_EQ(stored, 3);
    EXPECT_EQ(m.entries.size(), 4u); // the wrap copy has its own level-2 records
}

// Damage anywhere inside a file whose every section is required must never give a model.
TEST(ProjectFile, EveryTruncationIsDamage)
{
    for (bool multiRow : {true, false}) {
        const std::string bytes = bytesOf(richModel(multiRow));
        ProjectFileModel untouched;
        // The value 42 marks the caller's model. It must survive each failed parse, so a reader
        // may not fill the model piece by piece before it knows that the whole file is good.
        untouched.quality = 42;
        // Starts at length 0, so even a file too short for its magic counts as damaged, not as
        // something other than a project. The full length is left out because it is valid.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            ProjectFileModel m = untouched;
            const ProjectOpenResult r = parseProjectFile(bytes.data(), n, m);
            ASSERT_EQ(r, ProjectOpenResult::Damaged) << n;
            ASSERT_EQ(m.quality, 42) << "a damaged file changed the model at " << n;
        }
    }
}

// An info box's picture and video follow the hotspots behind a tag: a project without any is
// written as before, byte for byte, and one with them is the same bytes and then the block. A cut
// inside the block is damage; a cut at its start is a whole file of the layout without them.
TEST(ProjectFile, InfoMediaFollowTheHotspotsOnlyWhenThereAreAny)
{
    ProjectFileModel m = richModel(true);
    const std::string without = bytesOf(m);
    m.hotspots[1].media = {"DCIM/100CANON/IMG_0042.JPG", "DCIM/100CANON/MVI_0043.MP4"};
    const std::string with = bytesOf(m);
    // The tag alone takes four bytes, so a longer file proves that something follows it.
    ASSERT_GT(with.size(), without.size() + 4);
    EXPECT_EQ(with.substr(0, without.size()), without);
    EXPECT_EQ(with.substr(without.size(), 4), "QMHM");
    ProjectFileModel read;
    ASSERT_EQ(parseProjectFile(with.data(), with.size(), read), ProjectOpenResult::Ok);
    EXPECT_EQ(read.hotspots, m.hotspots);
    // Starts one byte into the block. A cut exactly at its start leaves a complete file, which the
    // last part of this test opens with empty media.
    for (std::size_t n = without.size() + 1; n < with.size(); ++n) {
        ProjectFileModel cut;
        ASSERT_EQ(parseProjectFile(with.data(), n, cut), ProjectOpenResult::Damaged) << n;
    }
    ProjectFileModel older;
    ASSERT_EQ(parseProjectFile(with.data(), without.size(), older), ProjectOpenResult::Ok);
    EXPECT_EQ(older.hotspots[1].media, (std::array<std::string, 2>{}));
}

TEST(ProjectFile, HostileFieldsAreRejectedOrTolerated)
{
    // Each case overwrites one field of this valid file, so the result can only come from that
    // field. The offset below adds up to 703; it holds for this model alone and moves when a
    // section ahead of the preview changes size.
    const std::string good = bytesOf(richModel(true));
    // The offset of the first image count, preview length and blob length in the rich multi-row file.
    const std::size_t previewAt = 16 + 256 + 4 + 135 + 44 + 112 + 12 + 124;
    struct Case
    {
        const char* name;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
        ProjectOpenResult expected;
    };
    // Byte 4 is the version and byte 5 the content level, which ends at 3. A file of a newer
    // version is reported as no project, while a bad level, count or length is damage. The large
    // values are 2147483647 images and a preview of 1879048192 bytes, both far more than the file
    // holds.
    const Case cases[] = {
        {"wrong magic", 0, {'Q', 'Z', 'P', 'X'}, ProjectOpenResult::NotAProject},
        {"newer version", 4, {49}, ProjectOpenResult::NotAProject},
        {"content level 4", 5, {4}, ProjectOpenResult::Damaged},
        {"image count -1", 12, {0xFF, 0xFF, 0xFF, 0xFF}, ProjectOpenResult::Damaged},
        {"image count huge", 12, {0xFF, 0xFF, 0xFF, 0x7F}, ProjectOpenResult::Damaged},
        {"preview longer than the file", previewAt, {0x00, 0x00, 0x00, 0x70}, ProjectOpenResult::Damaged},
        {"preview length negative", previewAt, {0xFF, 0xFF, 0xFF, 0xFF}, ProjectOpenResult::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case keeps the patches from adding up.
        std::string bad = good;
        std::memcpy(bad.data() + c.offset, c.bytes.data(), c.bytes.size());
        ProjectFileModel m;
        EXPECT_EQ(parseProjectFile(bad.data(), bad.size(), m), c.expected);
    }

    // A blob length of 1 to 3 cannot hold its own field; a reader that trusted it overran.
    ProjectFileModel blobModel = richModel(true);
    const std::string blobFile = bytesOf(blobModel);
    // The explicit length 8 is needed because the pattern contains zero bytes; without it the
    // string would end after its first byte.
    const std::size_t blobAt = blobFile.find(std::string("\x08\0\0\0\x01\x02\x03\x04", 8));
    ASSERT_NE(blobAt, std::string::npos);
    for (std::uint8_t length : {1, 2, 3}) {
        std::string bad = blobFile;
        // The other three bytes of the length are already zero, so changing the lowest one makes
        // the whole length 1, 2 or 3.
        bad[blobAt] = char(length);
        ProjectFileModel m;
        EXPECT_EQ(parseProjectFile(bad.data(), bad.size(), m), ProjectOpenResult::Damaged) << int(length);
    }
}

// A few bytes of a file must not allocate much: a mask no larger than its packed bytes can give
// and its image holds; geometry that is no number is damage, not an image that silently vanishes.
TEST(ProjectFile, MasksAndGeometryAreBoundedByWhatTheFileHolds)
{
    const std::string good = bytesOf(richModel(true));
    // The mask of image 1 (641 x 480): its width and height follow its packed length.
    const std::size_t maskAt = good.find(std::string("\x14\0\0\0\x03\0\0\0", 8));
    ASSERT_NE(maskAt, std::string::npos);
    // Changes only the declared size; the packed bytes behind it stay as written, so the two can
    // contradict each other.
    auto withMask = [&](std::int32_t width, std::int32_t height) {
        std::string bad = good;
        std::memcpy(bad.data() + maskAt, &width, 4);
        std::memcpy(bad.data() + maskAt + 4, &height, 4);
        return bad;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ProjectFileModel nanAngle = richModel(true);
    nanAngle.entries[1].geometry->angles[1] = nan;
    ProjectFileModel nanLens = richModel(true);
    // Infinity instead of NaN, so the reader is held to finite values and not just to a NaN check.
    nanLens.entries[0].geometry->distortion->values[0] = std::numeric_limits<double>::infinity();
    ProjectFileModel nanExtent = richModel(true);
    nanExtent.resultExtent[2] = nan;
    struct Case
    {
        const char* name;
        std::string bytes;
        ProjectOpenResult expected;
    };
    // The mask's 9 bytes pack to 6: a run of four zeros, one literal byte, another run of four.
    // Six bytes can unpack to 384 at most, three runs of 128. Turned to 3 x 20 the mask needs 20
    // bytes and passes; 600 x 400 needs 75 x 400 = 30000 and fails although it fits the image;
    // 8000 x 8000 is larger than the image as well.
    const Case cases[] = {
        {"mask as stored", good, ProjectOpenResult::Ok},
        {"mask turned within its image", withMask(3, 20), ProjectOpenResult::Ok},
        {"mask far beyond its packed bytes", withMask(600, 400), ProjectOpenResult::Damaged},
        {"mask larger than its image", withMask(8000, 8000), ProjectOpenResult::Damaged},
        {"angle not a number", bytesOf(nanAngle), ProjectOpenResult::Damaged},
        {"lens value infinite", bytesOf(nanLens), ProjectOpenResult::Damaged},
        {"result extent not a number", bytesOf(nanExtent), ProjectOpenResult::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectFileModel m;
        std::string error;
        EXPECT_EQ(parseProjectFile(c.bytes.data(), c.bytes.size(), m, &error), c.expected) << error;
    }
}

TEST(ProjectFile, ThousandTwentyFourHotspotsMeanNone)
{
    ProjectFileModel m = richModel(true);
    // With no hotspots the file ends in their count, so the last four bytes can be replaced
    // without searching for them.
    m.hotspots.clear();
    std::string bytes = bytesOf(m);
    const std::int32_t many = 1024;
    std::memcpy(bytes.data() + bytes.size() - 4, &many, 4);
    bytes += "whatever follows is not read";
    ProjectFileModel back;
    // A count of 1024 is read as none and ends the reading, so neither missing hotspots nor the
    // text appended above makes the file damaged.
    ASSERT_EQ(parseProjectFile(bytes.data(), bytes.size(), back), ProjectOpenResult::Ok);
    EXPECT_TRUE(back.hotspots.empty());
}

TEST(ProjectFile, PairsOutsideTheImageListAreDropped)
{
    ProjectFileModel m = richModel(true);
    std::string bytes = bytesOf(m);
    // The pair's b index sits 8 bytes after its visit mark; the pair section starts with count 1.
    ProjectFileModel back;
    ASSERT_EQ(parseProjectFile(bytes.data(), bytes.size(), back), ProjectOpenResult::Ok);
    // Takes the four sizes as raw memory, the way they stand in the file. The pair's b index is
    // the four bytes right before them.
    std::string probe(reinterpret_cast<const char*>(&m.pairs[0].sizes[0]), 16);
    const std::size_t sizesAt = bytes.find(probe);
    ASSERT_NE(sizesAt, std::string::npos);
    // With three images the valid indices are 0 to 2: 3 is past the end, -1 before the start, and
    // 0 equals the pair's a, which would match an image with itself. Each costs only the pair; the
    // file still opens.
    for (std::int32_t b : {3, 0, -1}) {
        std::string bad = bytes;
        std::memcpy(bad.data() + sizesAt - 4, &b, 4);
        ASSERT_EQ(parseProjectFile(bad.data(), bad.size(), back), ProjectOpenResult::Ok);
        // The same model is parsed into again and again and held the pair after the first read, so
        // this also shows that a parse replaces the old contents.
        EXPECT_TRUE(back.pairs.empty()) << b;
    }
}

// A control byte below 0x80 announces that many plus one literal bytes; from 0x80 up, the next
// byte is repeated control minus 127 times. So 0x82, 7 is three sevens and 1, 1, 2 is the two
// bytes 1 and 2.
TEST(ProjectFile, MaskRunsFollowTheByteRunCoding)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bits, packed;
    };
    std::vector<std::uint8_t> zeros(300, 0);
    // 300 zeros are 128 + 128 + 44: 0xFF is 255 - 127 = 128 and 0xAB is 171 - 127 = 44.
    std::vector<std::uint8_t> zerosPacked = {0xFF, 0, 0xFF, 0, 0xAB, 0};
    const Case cases[] = {
        {"all-zero rows: runs of 128 and a shorter one", zeros, zerosPacked},
        {"three equal bytes end a literal", {1, 2, 7, 7, 7, 3}, {1, 1, 2, 0x82, 7, 0, 3}},
        {"one or two bytes left are a literal", {5, 5, 5, 5, 9, 9}, {0x83, 5, 1, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(packMaskBits(c.bits), c.packed);
        EXPECT_EQ(unpackMaskBits(c.packed.data(), c.packed.size(), c.bits.size()), c.bits);
    }
    // A literal running past the mask stops unpacking; the rest stays clear.
    const std::vector<std::uint8_t> overrun = {0x81, 0xEE, 5, 1, 2, 3, 4, 5, 6};
    // 0x81 gives two bytes of 0xEE, then control 5 announces six literals with room for only two.
    // None of the six is copied, not even the two that would fit.
    EXPECT_EQ(unpackMaskBits(overrun.data(), overrun.size(), 4), (std::vector<std::uint8_t>{0xEE, 0xEE, 0, 0}));
}

TEST(ProjectFile, ModelsThatCannotBeStoredAreRefused)
{
    ProjectFileModel longPath = richModel(true);
    // 1023 bytes is the longest path that can be stored. The pair of sizes pins the limit from
    // both sides.
    longPath.graphics[0].path = std::string(1024, 'g');
    ProjectFileModel fits = richModel(true);
    fits.graphics[0].path = std::string(1023, 'g');
    ProjectFileModel badPair = richModel(true);
    badPair.pairs[0].b = 7;
    ProjectFileModel badMask = richModel(true);
    // Leaves 8 bytes where a 20 x 3 mask needs 9.
    badMask.images[1].mask->bits.pop_back();
    std::string bytes;
    EXPECT_FALSE(serializeProjectFile(longPath, bytes));
    EXPECT_FALSE(serializeProjectFile(badPair, bytes));
    EXPECT_FALSE(serializeProjectFile(badMask, bytes));
    // Three refusals in a row have left the output string empty, so a caller never gets half a
    // file.
    EXPECT_TRUE(bytes.empty());
    ASSERT_TRUE(serializeProjectFile(fits, bytes));
    ProjectFileModel back;
    ASSERT_EQ(parseProjectFile(bytes.data(), bytes.size(), back), ProjectOpenResult::Ok);
    EXPECT_EQ(back.graphics[0].path, fits.graphics[0].path);
}

// A project's masks are held as the file packs them until their pictures are loaded: the size a
// file declares for its images bounds nothing (six declared 46,000 pixels square took gigabytes
// and 21 s before the pictures said otherwise). Unpacked when asked, they are the rows written,
// and a model read is written again without being unpacked.
TEST(ProjectFile, MasksStayPackedUntilTheyAreAskedFor)
{
    ProjectFileModel m = richModel(false);
    // The image has to grow along with the mask, since a mask larger than its image is damage.
    m.images[1].width = m.images[1].height = 46000;
    ProjectMask& mask = m.images[1].mask.emplace();
    mask.width = 46000;
    mask.height = 4000;
    // 5750 bytes a row times 4000 rows makes 23,000,000 bytes unpacked.
    mask.bits.assign(std::size_t(mask.height) * (46000 / 8), 0);
    mask.bits[12345] = 0x81;
    std::string bytes;
    ASSERT_TRUE(serializeProjectFile(m, bytes));
    ProjectFileModel back;
    ASSERT_EQ(parseProjectFile(bytes.data(), bytes.size(), back), ProjectOpenResult::Ok);
    const ProjectMask& read = *back.images[1].mask;
    EXPECT_TRUE(read.bits.empty());
    // Nearly all of it is runs of 128 zeros at two bytes each, about 360,000 bytes in all, well
    // below the limit of 718,750.
    EXPECT_LT(read.packed.size(), mask.bits.size() / 32);
    EXPECT_EQ(read.rows(), mask.bits);
    // One side holds its mask packed and the other unpacked, so equality has to compare the rows
    // and not the way they are held.
    EXPECT_EQ(back.images[1], m.images[1]);
    std::string again;
    ASSERT_TRUE(serializeProjectFile(back, again));
    EXPECT_EQ(again, bytes);
}

// Gives each test a folder of its own with one old project in it. The process id in the name keeps
// test runs at the same time apart, and the folder is cleared first in case an earlier run left
// one behind.
class ProjectSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("qzp-save-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        target = (folder / "p.qzp").string();
        // The unnamed stream closes at the end of the statement, so the bytes are on disk before a
        // test starts.
        std::ofstream(target, std::ios::binary) << "old project bytes";
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string contents() const
    {
        std::ifstream in(target, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Counts whatever is in the folder, so a temporary file left beside the project shows up as a
    // second entry.
    std::size_t fileCount() const { return std::size_t(std::distance(fs::directory_iterator(folder), {})); }

    fs::path folder;
    std::string target;
};

TEST_F(ProjectSave, ReplacesTheFileAndReadsBack)
{
    const ProjectFileModel m = richModel(false);
    std::string error;
    ASSERT_TRUE(saveProjectFile(target, m, &error)) << error;
    ProjectFileModel back;
    ASSERT_EQ(readProjectFile(target, back, &error), ProjectOpenResult::Ok) << error;
    EXPECT_TRUE(back == m);
    EXPECT_TRUE(isProjectFile(target));
    EXPECT_EQ(fileCount(), 1u);
}

// A write that fails at any byte (a full disk, a quota) must leave the old project as it was and
// no temporary file behind. The file-size limit makes the kernel refuse every byte beyond it.
TEST_F(ProjectSave, AFailureAtAnyWriteLeavesTheOldFileIntact)
{
    const ProjectFileModel m = richModel(true);
    const std::size_t size = bytesOf(m).size();
    // By default this signal ends the process. When it is ignored, a write beyond the limit fails
    // with an error that the saving code can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Stops the write at the first byte, after one byte, after 16, halfway and just before the
    // last byte.
    for (std::size_t limit : {std::size_t(0), std::size_t(1), std::size_t(16), size / 2, size - 1}) {
        rlimit low = saved;
        // Only the soft limit is lowered; an ordinary process may raise that again, but not a
        // lowered hard limit.
        low.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
        std::string error;
        const bool saved_ok = saveProjectFile(target, m, &error);
        // The limit covers every file this process writes, including redirected test output, so it
        // is lifted before the checks can print anything.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(saved_ok) << limit;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(contents(), "old project bytes") << limit;
        EXPECT_EQ(fileCount(), 1u) << "a temporary file was left at limit " << limit;
    }
    std::signal(SIGXFSZ, SIG_DFL);

    ProjectFileModel refused = m;
    // This save fails because the path is too long to store, not because of the disk, and the old
    // file must survive that as well.
    refused.graphics[0].path = std::string(2000, 'x');
    EXPECT_FALSE(saveProjectFile(target, refused));
    EXPECT_EQ(contents(), "old project bytes");
}

TEST_F(ProjectSave, OpeningSomethingElseSaysWhy)
{
    ProjectFileModel m;
    EXPECT_EQ(readProjectFile((folder / "missing.qzp").string(), m), ProjectOpenResult::CannotOpen);
    // On Linux a folder can be opened for reading and fails only when it is read, yet it must be
    // reported like a missing file.
    EXPECT_EQ(readProjectFile(folder.string(), m), ProjectOpenResult::CannotOpen);
    EXPECT_EQ(readProjectFile(target, m), ProjectOpenResult::NotAProject);
    // The magic and one version byte; the character 0 has the code 48, one below the version
    // refused as newer. The full read then misses the rest of the header and reports damage.
    std::ofstream(target, std::ios::binary) << "QZPF0";
    EXPECT_TRUE(isProjectFile(target)); // five bytes suffice for the quick check
    EXPECT_EQ(readProjectFile(target, m), ProjectOpenResult::Damaged);
}

} // namespace
} // namespace norv
