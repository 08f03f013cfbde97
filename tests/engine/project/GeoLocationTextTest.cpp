/*
 * Runs a geotag through its whole path: text typed into a coordinate field or a pasted map link is
 * parsed, shown again in the user's number format and written out as Exif GPS tags. Position,
 * altitude and direction each have a Set flag, which says that there is a value, and an Edited
 * flag, which says that the tags must be brought up to date. Much of what is tested here is how
 * these two flags work together.
 */
#include "engine/project/GeoLocation.h"

#include "engine/io/ExifInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace norv {
namespace {

// A geotag that formats and reads numbers as a German user's system does.
GeoLocation germanGeotag()
{
    GeoLocation g;
    // Constructing a named locale throws std::runtime_error when the system does not have it, so
    // these tests need de_DE.UTF-8 to be installed.
    g.locale = std::locale("de_DE.UTF-8");
    return g;
}

TEST(GeoLocationText, CoordinateFieldsReadEveryFormOrNothing)
{
    // The value is in signed degrees, south and west negative, and is ignored when the text is
    // refused. For example, S 33 52 5 is -(33 + 0.866667 + 0.001389) = -33.868056.
    struct Case
    {
        std::u16string text;
        bool latitude;
        bool accepted;
        double value;
    } cases[] = {
        {u"N40.68925", true, true, 40.68925},                              // letter and decimal degrees
        {u"40.68925", true, true, 40.68925},                               // decimal point, C attempt
        {u"40,68925", true, true, 40.68925},                               // decimal comma, user's format
        {u"S 33 52 5", true, true, -(33 + 52 / 60.0 + 5 / 3600.0)},        // no marks
        {u"40\u00b0 41' N", true, true, 40 + 41 / 60.0},                   // degrees and minutes
        {u"74\u00b0 2' 40.2\" W", false, true, -(74 + 2 / 60.0 + 40.2 / 3600.0)},
        {u"74\u00b0 2' 40,2\" W", false, true, -(74 + 2 / 60.0 + 40.2 / 3600.0)},
        {u"12abc", false, true, 12},                                       // text behind a number ignored
        {u"40.7, -74.0", true, true, 40.7},                                // a pasted pair: the first number
        {u"N 40\u00b0 41' 21\"\"", true, false, 0},                         // mark count 5
        // A minutes mark before any degree sign is no degree form: only the leading number is read.
        {u"40 41' N", true, true, 40},
        {u"abc", true, false, 0},
        {u"n 40.5", true, false, 0},                                       // lower-case letters are no hemisphere
    };
    for (const Case& c : cases) {
        GeoLocation g = germanGeotag();
        // The 99 marks both coordinates as untouched: refused text must leave it there, and no
        // accepted case yields it.
        g.latitude = g.longitude = 99;
        const bool accepted = c.latitude ? g.parseLatitude(c.text) : g.parseLongitude(c.text);
        EXPECT_EQ(accepted, c.accepted) << std::string(c.text.begin(), c.text.end());
        const double got = c.latitude ? g.latitude : g.longitude;
        EXPECT_NEAR(got, c.accepted ? c.value : 99, 1e-9) << std::string(c.text.begin(), c.text.end());
        // One coordinate is enough to set both flags, and refused text sets neither.
        EXPECT_EQ(g.positionSet, c.accepted);
        EXPECT_EQ(g.positionEdited, c.accepted);
    }
}

TEST(GeoLocationText, AnEmptyFieldClearsThePositionAndMarksItChanged)
{
    GeoLocation g = germanGeotag();
    ASSERT_TRUE(g.parseLatitude(u"12.5"));
    // An empty text is accepted input, not an error. Both coordinates share positionSet, so
    // clearing the longitude blanks the latitude text as well.
    ASSERT_TRUE(g.parseLongitude(u""));
    EXPECT_FALSE(g.positionSet);
    EXPECT_TRUE(g.positionEdited);
    EXPECT_EQ(g.longitude, 0.0);
    EXPECT_EQ(g.latitudeText(), "");
    EXPECT_EQ(g.longitudeDmsText(), "");
}

TEST(GeoLocationText, MapLinksOfTheThreeServicesSetBothCoordinates)
{
    struct Case
    {
        std::u16string link;
        bool accepted;
        double latitude, longitude;
    } cases[] = {
        {u"https://www.google.com/maps/place/Statue+of+Liberty/@40.6892494,-74.0445004,17z/data=x", true,
         40.6892494, -74.0445004},
        {u"https://www.google.com/maps/place/40%C2%B041'21.3%22N+74%C2%B002'40.2%22W/@40.68925,-74.04450,17z",
         true, 40 + 41 / 60.0 + 21.3 / 3600.0, -(74 + 2 / 60.0 + 40.2 / 3600.0)},
        {u"https://www.google.com/maps/@40.68925,-74.0445,15z", true, 40.68925, -74.0445},
        {u"http://maps.google.com/maps?ll=48.8584,2.2945&z=15", true, 48.8584, 2.2945},
        // The first key decides: a place name behind q= is no position, whatever follows.
        {u"http://maps.google.com/maps?q=Eiffel+Tower&saddr=48.8584,2.2945", false, 0, 0},
        {u"https://www.bing.com/maps?cp=47.6097~-122.3331&lvl=12", true, 47.6097, -122.3331},
        {u"https://maps.yahoo.com/map?lat=51.5007&lon=-0.1246", true, 51.5007, -0.1246},
        {u"https://maps.yahoo.com/map?lat=abc&lon=-0.1246", false, 0, 0},
        {u"https://www.google.com/maps/place/Somewhere", false, 0, 0},
        {u"https://example.com/?ll=1,2", false, 0, 0},
    };
    for (const Case& c : cases) {
        GeoLocation g = germanGeotag();
        // The link goes into the longitude field alone, yet must fill the latitude too. Its
        // numbers use a decimal point although the locale uses a comma.
        const bool accepted = g.parseLongitude(c.link);
        EXPECT_EQ(accepted, c.accepted) << std::string(c.link.begin(), c.link.end());
        if (!c.accepted) continue;
        EXPECT_NEAR(g.latitude, c.latitude, 1e-9);
        EXPECT_NEAR(g.longitude, c.longitude, 1e-9);
    }
}

TEST(GeoLocationText, ValuesAreShownInTheUsersFormatWithTheirMarks)
{
    GeoLocation g = germanGeotag();
    g.longitude = -74.0445;
    g.latitude = 40.68925;
    g.positionSet = true;
    g.direction = 123.456;
    g.directionSet = true;
    g.altitude = -12.5;
    g.altitudeSet = true;
    EXPECT_EQ(g.longitudeText(), "-74,04450000\u00b0");
    // The fraction 0.0445 * 60 gives 2.67, so 2 minutes, and 0.67 * 60 gives 40.2 seconds. The
    // letter W stands in for the minus sign, and a blank follows it.
    EXPECT_EQ(g.longitudeDmsText(), "74\u00b0 2' 40,20\" W ");
    EXPECT_EQ(g.latitudeDmsText(), "40\u00b0 41' 21,30\" N ");
    EXPECT_EQ(g.directionText(), "123,46\u00b0");
    EXPECT_EQ(g.altitudeText(), "-12,50 m");

    // Most samples sit at the edges of 45-degree sectors centred on the compass points. 22.5
    // already belongs to Nordost, while 157.4 is still Südost, just below the edge at 157.5. NaN
    // must give a name too.
    struct Compass
    {
        double direction;
        const char* name;
    } names[] = {{0, "Norden"},      {22.5, "Nordost"},  {90, "Osten"},      {157.4, "S\u00fcdost"},
                 {180, "S\u00fcden"}, {247.4, "S\u00fcdwest"}, {270, "Westen"}, {337.4, "Nordwest"},
                 {359.999, "Norden"}, {std::nan(""), "Norden"}};
    for (const Compass& c : names) {
        g.direction = c.direction;
        EXPECT_STREQ(g.compassName(), c.name) << c.direction;
    }
    // The direction still holds the NaN of the last case; the cleared flag is what empties both
    // texts.
    g.directionSet = false;
    EXPECT_STREQ(g.compassName(), "");
    EXPECT_EQ(g.directionText(), "");
}

// Gives null for an absent tag. Look a tag up again after each write instead of keeping the
// pointer, as a write may remove the tag.
const ExifTag* tag(const ExifInfo& exif, int number)
{
    return exif.findTag(number);
}

TEST(GeoLocationText, ChangedGroupsAreWrittenAsGpsTagsAndEmptiedOnesRemoved)
{
    GeoLocation g = germanGeotag();
    ExifInfo exif;
    // The six integers are three pairs of numerator and denominator, the Exif form of degrees,
    // minutes and seconds. A single number uses the first pair.
    const std::int32_t untouched[6] = {7, 1, 0, 0, 0, 0};
    exif.setTag(17, "Direction of image", "", untouched);
    g.writeExifGps(exif); // nothing changed: nothing written
    EXPECT_EQ(tag(exif, 1), nullptr);
    EXPECT_EQ(tag(exif, 17)->values[0], 7);

    g.latitude = -33.868056;
    g.longitude = 0;
    g.positionSet = g.positionEdited = true;
    g.altitude = -12;
    g.altitudeSet = g.altitudeEdited = true;
    g.writeExifGps(exif);
    ASSERT_TRUE(tag(exif, 1) && tag(exif, 2) && tag(exif, 3) && tag(exif, 4) && tag(exif, 5) && tag(exif, 6));
    EXPECT_EQ(tag(exif, 1)->text, "S");
    EXPECT_EQ(tag(exif, 1)->values[0], 'S');
    const std::int32_t* lat = tag(exif, 2)->values;
    // 0.868056 * 60 = 52.08336 gives 52 minutes. The remaining 5.0016 seconds are stored in
    // thousandths, cut off to 5001 and not rounded to 5002.
    EXPECT_EQ(std::vector<std::int32_t>(lat, lat + 6), (std::vector<std::int32_t>{33, 1, 52, 1, 5001, 1000}));
    EXPECT_EQ(tag(exif, 3)->text, "E");
    // The sign of -12 goes into tag 5, where 1 means below sea level, so tag 6 holds the bare
    // amount 1200 / 100.
    EXPECT_EQ(tag(exif, 5)->values[0], 1);
    EXPECT_EQ(tag(exif, 6)->values[0], 1200);
    EXPECT_EQ(tag(exif, 6)->values[1], 100);
    EXPECT_EQ(tag(exif, 17)->values[0], 7); // the direction was not changed

    // Directions are rounded to hundredths before they are wrapped at 360, so 359.996 becomes
    // 36000 and then 0.
    struct Direction
    {
        double degrees;
        std::int32_t hundredths;
    } turns[] = {{359.996, 0}, {360, 0}, {12.345, 1235}};
    for (const Direction& d : turns) {
        g.direction = d.degrees;
        g.directionSet = g.directionEdited = true;
        g.writeExifGps(exif);
        EXPECT_EQ(tag(exif, 16)->text, "T");
        EXPECT_EQ(tag(exif, 17)->values[0], d.hundredths) << d.degrees;
    }
    // directionEdited is still true from the loop, since writing does not clear it, so the unset
    // direction loses its tags. The position is still set but no longer marked as edited, so its
    // tags stay.
    g.directionSet = false;
    g.positionEdited = false;
    g.writeExifGps(exif);
    EXPECT_EQ(tag(exif, 16), nullptr);
    EXPECT_EQ(tag(exif, 17), nullptr);
    EXPECT_NE(tag(exif, 2), nullptr);
    g.positionSet = false;
    g.positionEdited = true;
    g.writeExifGps(exif);
    EXPECT_EQ(tag(exif, 1), nullptr);
    EXPECT_EQ(tag(exif, 4), nullptr);
}

} // namespace
} // namespace norv
