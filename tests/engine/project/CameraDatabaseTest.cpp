/*
 * Checks the camera database from text lines to lookups, and the camera data that images take from
 * it. Tests that need known records write them to scratch files through DatabaseScope, which puts
 * a new database into the global cameraDatabase. The free lookup functions and ProjectCamera read
 * that global, so the scope has to exist before they are called; it restores the former database
 * at its end. Saving is checked by reading the file back, for made-up records and for the shipped
 * file. The later tests cover the field of view and the reading of EXIF.
 */
#include "engine/project/CameraDatabase.h"

#include "engine/host/Folders.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/ProjectCamera.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/project/SourceImageTestSupport.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace norv {
namespace {

std::string fileText(const std::string& path)
{
    // Binary mode keeps "\r\n" as it is on disk, which the byte comparisons need. A file that
    // cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The program's database for one test, made from the given file texts.
class DatabaseScope
{
public:
    DatabaseScope(const std::string& programText, const std::string& userText)
    {
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete before the database below opens them.
        std::ofstream(dir.path + "program.dat", std::ios::binary) << programText;
        std::ofstream(dir.path + "user.dat", std::ios::binary) << userText;
        // The former database is kept, not deleted, so nested scopes work as long as they end in
        // reverse order.
        previous = cameraDatabase;
        cameraDatabase =
            new CameraDatabase(utf8ToWide(dir.path + "program.dat"), utf8ToWide(dir.path + "user.dat"));
    }
    ~DatabaseScope()
    {
        // This deletes whatever the global holds at that moment, so a test must not replace the
        // database inside the scope. The scratch folder goes after this body has run.
        delete cameraDatabase;
        cameraDatabase = previous;
    }
    CameraDatabase& db() { return *cameraDatabase; }
    ScratchFolder dir;

private:
    CameraDatabase* previous = nullptr;
};

TEST(CameraDatabase, ReadsCompleteLinesAndResetsEveryRecord)
{
    const std::string text = "Maker\tModel 1\tMAKE\tM1\t18\t55\t28.8\t88\t0\t0\t\r\n"
                             "Maker\tModel 2\tMAKE\tM2\t0\t55\t28.8\t88\t1.6\t0\t\n"  // focalMin 0
                             "Maker\tModel 3\tMAKE\tM3\t18\t55\t28.8\t88\t1.6\t1\t\n" // crop factor mode
                             "Maker\tModel 4\tMAKE\tM4\t18\t55\t28.8\t88\t0\t1\t\n"   // crop factor 0
                             "Maker\tModel 5\tMAKE\tM5\t18\t55\t28.8\t88\t1.6\t1\n"   // mode not ended
                             "Maker\tModel 6\tMAKE\tM6\t10\t20\n"                     // too few fields
                             "\t\t\t\t\t\t\t\t\t\t\n"                                 // no names
                             "\x01\xff garbage \t\n"
                             "Maker\tModel 7\tMAKE\tM7\t7\t7\t35\t35\t1\t5\t\n"    // unknown mode
                             "Maker\tModel 9\tCanon\tCanon \t18\t55\t28.8\t88\t1\t0\t\n"  // model: the make
                             "Maker\tModel 10\tFUJI\tFinePix \t18\t55\t28.8\t88\t1\t0\t\n" // and a prefix
                             "Maker\tModel 8\tMAKE\tM8\t18\t55\t28.8\t88\t1\t0\t"; // no line end
    // Models 1, 3, 5 and 7 survive. A mode 0 line needs a minimum focal length other than 0 and a
    // mode 1 line a crop factor other than 0, some model must remain once make or prefix is taken
    // off, and the line end must be there. Model 1's crop factor of 0 does no harm in mode 0 and
    // becomes 1.
    DatabaseScope scope(text, "");
    const std::vector<CameraRecord>& records = scope.db().records;
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].model, "Model 1");
    EXPECT_EQ(records[0].cropFactor, 1.0);
    EXPECT_EQ(records[0].mode, 0);
    EXPECT_EQ(records[0].focal35Min, 28.8);
    EXPECT_EQ(records[1].model, "Model 3");
    EXPECT_EQ(records[1].cropFactor, 1.6);
    // The line that ends right after its mode digit does not inherit the previous line's mode 1
    // or crop factor: its own fields count, the others start afresh.
    EXPECT_EQ(records[2].model, "Model 5");
    EXPECT_EQ(records[2].mode, 0);
    EXPECT_EQ(records[2].cropFactor, 1.6);
    EXPECT_EQ(records[3].model, "Model 7");
    double focal = 7.0, focal35 = 0.0;
    EXPECT_FALSE(lookupCameraFocal("MAKE", "M7", focal, focal35, 0.0)); // no result, no division
    EXPECT_EQ(focal35, 0.0);
}

TEST(CameraDatabase, ProgramFileWinsAndRecordsSortByMakerAndModel)
{
    DatabaseScope scope("Nikon\tD70\tNIKON CORPORATION\tNIKON D70\t0\t0\t0\t0\t1.5\t1\t\n"
                        "Canon\t\tCanon\tCanon EOS 5D\t0\t0\t0\t0\t1\t1\t\n"
                        "Canon\tEOS 300D\tCanon\tCanon EOS 300D DIGITAL\t0\t0\t0\t0\t1.6\t1\t\n",
                        "Mine\tD70\tNIKON CORPORATION\tNIKON D70\t0\t0\t0\t0\t9\t1\t\n"
                        "Apple\tiPhone\tApple\tiPhone 4S\t4.28\t4.28\t35\t35\t1\t2\t\n");
    const std::vector<CameraRecord>& r = scope.db().records;
    // Five lines make four records: one camera stands in both files under the same EXIF names, and
    // the program file's crop factor 1.5 wins over the user's 9.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].maker, "Apple");
    EXPECT_EQ(r[1].model, "EOS 300D");
    EXPECT_EQ(r[2].model, ""); // within a maker, no model last
    EXPECT_EQ(r[3].maker, "Nikon");
    EXPECT_EQ(r[3].cropFactor, 1.5);
    // A record without a maker sorts behind the last named one, as an empty model does within its
    // maker.
    CameraRecord nameless;
    EXPECT_TRUE(r[3] < nameless);
    EXPECT_FALSE(nameless < r[0]);
}

TEST(CameraDatabase, NormalisesModelsAndMatchesMakesByContainment)
{
    struct Case
    {
        const char* model;
        const char* make;
        const char* expected;
    };
    // The make comes off the front, whatever its case, only when the whole of it and a space lead
    // the model. The third row's two-word make does not, and the last row's model has no space.
    // Other known prefixes and a trailing DIGITAL go as well.
    const Case cases[] = {
        {"Canon EOS 300D DIGITAL", "Canon", "EOS 300D"},
        {"FinePix S5600", "FUJIFILM", "S5600"},
        {"NIKON D70", "NIKON CORPORATION", "NIKON D70"},
        {"Digital Camera X100", "Sample", "X100"},
        {"canon EOS 5D", "Canon", "EOS 5D"},
        {"CanonEOS", "Canon", "CanonEOS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(normalizeCameraModel(c.model, c.make), c.expected);
    }
    EXPECT_EQ(normalizeCameraModel("Canon X", std::string(128, 'C')), "Canon X");
    // Two empty strings count as neither equal nor contained, so missing names do not match each
    // other, although "x" does contain the empty string.
    EXPECT_FALSE(equalsNoCase("", ""));
    EXPECT_TRUE(equalsNoCase("abc", "ABC"));
    EXPECT_TRUE(containsNoCase("NIKON CORPORATION", "nikon"));
    EXPECT_TRUE(containsNoCase("x", ""));
    EXPECT_FALSE(containsNoCase("", ""));
    EXPECT_FALSE(containsNoCase("NIKON", "NIKON CORPORATION"));

    DatabaseScope scope("Nikon\tD70\tNIKON CORPORATION\tNIKON D70\t0\t0\t0\t0\t1.5\t1\t\n"
                        "Olympus\tE-1\tOLYMPUS\tE-1\t0\t0\t0\t0\t2\t1\t\n",
                        "");
    // Containment runs one way: the first record's two-word make contains the shorter one asked
    // for, but the second record's short make does not contain the longer one. The result is an
    // index into the records, -1 for none.
    EXPECT_EQ(scope.db().findModel("NIKON", "NIKON D70"), 0);
    EXPECT_EQ(scope.db().findModel("OLYMPUS IMAGING CORP.", "E-1"), -1);
    EXPECT_EQ(scope.db().findModel("NIKON", ""), -1);
    std::string maker, model;
    EXPECT_TRUE(lookupCameraNames("NIKON", "NIKON D70", maker, model));
    EXPECT_EQ(maker, "Nikon");
    EXPECT_FALSE(lookupCameraNames("Canon", "Canon EOS 5D", maker, model));
}

TEST(CameraDatabase, FocalLookupsFollowEachMode)
{
    // The last number of a line is its mode. Mode 1 multiplies by the crop factor, 10 * 1.6 = 16.
    // Mode 0 scales by the record's focal ranges, and a range of a single length can also fill in
    // a missing focal length, here 4.5 mm. Mode 2 hands on the image's own 35-mm value.
    DatabaseScope scope("A\tCrop\tA\tCROP\t0\t0\t0\t0\t1.6\t1\t\n"
                        "A\tZoom\tA\tZOOM\t18\t55\t28.8\t88\t1\t0\t\n"
                        "A\tFixed\tA\tFIXED\t4.5\t4.5\t28\t28\t1\t0\t\n"
                        "A\tPhone\tA\tPHONE\t4\t4\t30\t30\t1\t2\t\n",
                        "");
    struct Case
    {
        const char* model;
        double focal;
        double exif35;
        bool found;
        double focalAfter;
        double focal35;
    };
    const Case cases[] = {
        {"CROP", 10, 0, true, 10, 16},  {"ZOOM", 10, 0, true, 10, 16}, // 28.8 / 18 = 1.6
        {"FIXED", 0, 0, true, 4.5, 28}, {"ZOOM", 0, 0, false, 0, -1},  // a zoom needs the real focal length
        {"PHONE", 4, 0, false, 4, 0},                                  // mode 2 without the image's own value
        {"PHONE", 4, 31, true, 4, 31},  {"OTHER", 10, 0, false, 10, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.focal));
        // Starting at -1 separates an output left alone, as for an unknown camera, from one set to
        // 0, as in mode 2 without an image value.
        double focal = c.focal, focal35 = -1.0;
        EXPECT_EQ(lookupCameraFocal("A", c.model, focal, focal35, c.exif35), c.found);
        EXPECT_DOUBLE_EQ(focal, c.focalAfter);
        EXPECT_DOUBLE_EQ(focal35, c.focal35);
    }
    // The record that gave a result is remembered; saving forgets it.
    double focal = 10, focal35 = 0;
    ASSERT_TRUE(lookupCameraFocal("A", "CROP", focal, focal35, 0));
    EXPECT_TRUE(scope.db().cacheValid);
    EXPECT_EQ(scope.db().cachedRecord.model, "Crop");
    EXPECT_TRUE(scope.db().save(utf8ToWide(scope.dir.path + "saved.dat")));
    EXPECT_FALSE(scope.db().cacheValid);
}

TEST(CameraDatabase, SavesInTheCLocaleWithSanitisedNamesAndReadsBack)
{
    DatabaseScope scope("A\tB\tC\tD\t18\t55\t28.8\t88\t0\t0\t\n", "");
    // This record bypasses the reader and brings a tab, a line feed and a carriage return into the
    // names. Written raw they would break up the line, so the save turns each into a space.
    scope.db().records.push_back({"Tab\tMaker", "Line\nModel", "E", "F\rG", 4.5, 4.5, 28, 28, 1.0, 0});
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The string is copied because a later setlocale call may overwrite the one returned here.
    const std::string saved = previous ? previous : "C";
    // Numbers keep their '.' whatever locale the process is in.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::string path = scope.dir.path + "camdb.dat";
    ASSERT_TRUE(scope.db().save(utf8ToWide(path)));
    std::setlocale(LC_NUMERIC, saved.c_str());
    const std::string text = fileText(path);
    // The crop factor read as 0 is written as 1.00, numbers have two decimals, and an empty field
    // stands between the mode and the line end.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "A\tB\tC\tD\t18.00\t55.00\t28.80\t88.00\t1.00\t0\t\t\r\n");
    EXPECT_NE(text.find("Tab Maker\tLine Model\tE\tF G\t4.50"), std::string::npos);
    CameraDatabase again(utf8ToWide(path), u"");
    ASSERT_EQ(again.records.size(), 2u);
    EXPECT_EQ(again.records[1].exifModel, "F G");
    // A folder that does not exist cannot take the file.
    EXPECT_FALSE(scope.db().save(utf8ToWide(scope.dir.path + "none/camdb.dat")));
}

TEST(CameraDatabase, ShippedDatabaseRoundTripsEveryEntry)
{
    const std::string shipped = std::string(NORV_SHIPPED_CAMDB);
    CameraDatabase db(utf8ToWide(shipped), u"");
    const std::string original = fileText(shipped);
    // As many records as line feeds means that no line of the shipped file was turned down or
    // merged.
    ASSERT_EQ(db.records.size(), std::size_t(std::count(original.begin(), original.end(), '\n')));
    ScratchFolder dir;
    ASSERT_TRUE(db.save(utf8ToWide(dir.path + "camdb.dat")));
    EXPECT_EQ(fileText(dir.path + "camdb.dat"), original); // sorted as shipped, byte for byte
    auto copy = db.clone();
    EXPECT_EQ(copy->records.size(), db.records.size());
    EXPECT_FALSE(copy->cacheValid);
}

TEST(ProjectCamera, FieldOfViewOfTheWorkedExamples)
{
    struct Case
    {
        double focal, sensorW, sensorH, w, h;
        int lens;
        double degrees;
    };
    // In the first row the 43.27 mm diagonal covers 7211 pixels, so 24 mm are 4000 pixels and the
    // angle is 2 * atan(3000 / 4000). For lenses 3 and 4 it is width over focal length, 6000 /
    // 4000 = 1.5 radians. A focal length of 0 acts as one pixel, hence atan(500).
    const Case cases[] = {
        {24, 36, 24, 6000, 4000, 1, 2.0 * std::atan(6000.0 / 8000.0) * 180.0 / M_PI}, // about 73.7
        {24, 36, 24, 6000, 4000, 3, 1.5 * 180.0 / M_PI},                              // about 85.9
        {0, 36, 24, 1000, 500, 1, 2.0 * std::atan(500.0) * 180.0 / M_PI},
        {24, 24, 36, 6000, 4000, 4, 1.5 * 180.0 / M_PI}, // only the sensor's diagonal counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_NEAR(horizontalFieldOfView(c.focal, c.sensorW, c.sensorH, c.w, c.h, c.lens), c.degrees, 0.01);
    }
    // These repeat the first two rows with plain numbers, so a slip in the table's own formulas
    // would show.
    EXPECT_NEAR(horizontalFieldOfView(24, 36, 24, 6000, 4000, 1), 73.7, 0.05);
    EXPECT_NEAR(horizontalFieldOfView(24, 36, 24, 6000, 4000, 3), 85.9, 0.05);
}

TEST(ProjectCamera, ReadsCameraDataFromExif)
{
    DatabaseScope scope("Zoomer\tZ1\tMAKER\tZ1\t18\t55\t28.8\t88\t1\t0\t\n", "");
    // A rational sits in the first two slots as numerator and denominator, 18 / 1; the whole
    // number 27 below uses the first slot alone.
    const std::int32_t focal18[6] = {18, 1, 0, 0, 0, 0};
    const std::int32_t none[6] = {};
    const std::int32_t v27[6] = {27, 0, 0, 0, 0, 0};
    {
        ExifInfo exif;
        exif.setTag(271, "Make", "MAKER", none);
        exif.setTag(272, "Model", "Z1", none);
        exif.setTag(37386, "FocalLength", "18", focal18);
        ProjectCamera camera;
        camera.readFromExif(&exif);
        EXPECT_EQ(camera.focalLength, 18.0);
        // 18 mm is the short end of the record's zoom, whose 35-mm equivalent is 28.8. The maker
        // checked next is the database's spelling, not the one in the EXIF.
        EXPECT_NEAR(camera.focalLength35, 28.8, 1e-9);
        EXPECT_EQ(camera.maker, "Zoomer");
        EXPECT_EQ(camera.model, "Z1");
    }
    {
        ExifInfo exif;
        exif.setTag(271, "Make", "Unknown", none);
        exif.setTag(272, "Model", "U1", none);
        exif.setTag(41989, "FocalLengthIn35mmFilm", "27", v27);
        // No record matches this make, so the 35-mm tag is taken directly and maker stays empty,
        // while exifMake still keeps what the image says.
        ProjectCamera camera;
        camera.readFromExif(&exif);
        EXPECT_EQ(camera.focalLength35, 27.0);
        EXPECT_TRUE(camera.maker.empty());
        EXPECT_EQ(camera.exifMake, "Unknown");
    }
    // Without EXIF the old values are cleared, so data of an earlier image cannot linger in a
    // reused camera.
    ProjectCamera camera;
    camera.maker = "stale";
    camera.focalLength = 5;
    camera.readFromExif(nullptr);
    EXPECT_TRUE(camera.maker.empty());
    EXPECT_EQ(camera.focalLength, 0.0);
}

// Photographs with the values exiftool reports for them, through the shipped database.
TEST(ProjectCamera, RealPhotographsGiveWhatExiftoolReports)
{
    if (!test::goexifInstalled()) NORV_SKIP_WITHOUT_REFERENCE() << "golang-github-rwcarlsen-goexif-dev is not installed";
    test::RegistryScope registry;
    ASSERT_TRUE(registry.ready());
    CameraDatabase* previous = cameraDatabase;
    cameraDatabase = new CameraDatabase(utf8ToWide(NORV_SHIPPED_CAMDB), u"");
    struct Case
    {
        const char* file;
        int width, height;
        const char* make;
        double focal;
        double focal35;
        const char* maker;
    };
    const Case cases[] = {
        // NIKON D2H, 23.33 mm, crop factor 1.5 in the database, lensfun's 1.546 taken where it
        // knows the body; EXIF says 35 mm equivalent.
        {"sample1.jpg", 500, 375, "NIKON CORPORATION", 23.33, 23.33 * 1.546, "Nikon"},
        // iPhone 4S, orientation 6: stored 205 x 102, upright 102 x 205; its EXIF 35-mm value.
        {"samples/has-lens-info.jpg", 102, 205, "Apple", 4.28, 35.0, "Apple"},
        // No make: nothing to look up, no 35-mm value.
        {"samples/geodegrees_as_string.jpg", 205, 102, "", 3.0, 0.0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        int status = 0;
        auto entry = loadImageEntry(utf8ToWide(test::goexifFolder + c.file), true, true, nullptr, status);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->loadedImage->width(), c.width);
        EXPECT_EQ(entry->loadedImage->height(), c.height);
        ProjectCamera camera;
        camera.readFromExif(entry->metadata.exif.get());
        EXPECT_EQ(camera.exifMake, c.make);
        EXPECT_NEAR(camera.focalLength, c.focal, 0.01);
        // For the first photograph the tolerance separates 23.33 * 1.546 = 36.07 mm from the 35.00
        // mm that the record's own factor of 1.5 would give.
        EXPECT_NEAR(camera.focalLength35, c.focal35, 0.01);
        EXPECT_EQ(camera.maker, c.maker);
    }
    delete cameraDatabase;
    cameraDatabase = previous;
}

} // namespace
} // namespace norv
