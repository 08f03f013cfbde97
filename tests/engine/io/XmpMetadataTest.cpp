/*
 * Checks the XMP packet written for panoramas and the parsers that read view ranges and camera
 * poses out of XMP text. Packets from makePanoramaXmpPacket are examined as text, through
 * attribute(), and are also read back by parseQuilloXmpProperties and by ExifTool as an
 * independent reader. The parser tests use short handwritten fragments, since the same value may
 * stand in an element or in an attribute. Tests that need a German locale or ExifTool are skipped
 * where it is not installed.
 */
#include "engine/io/XmpMetadata.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace norv;

namespace {

// Returns the text between the quotes after name, or an empty string when the attribute is absent;
// an attribute with an empty value looks the same. For name ab in ab="12", at is 0, start is 0 + 2
// + 2 = 4 and the closing quote is at 6, so two characters are returned.
std::string attribute(const std::string& packet, const std::string& name)
{
    const std::size_t at = packet.find(name + "=\"");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 2;
    return packet.substr(start, packet.find('"', start) - start);
}

TEST(XmpPacket, PanoramasGetAPacketOfExactly1024Bytes)
{
    struct Case
    {
        const char* name;
        bool gpano;
        int projection;
        double minPan, maxPan, minTilt, maxTilt;
        bool expectGPano;
    };
    // GPano data is expected when it is asked for, the projection is 4 and both ranges are wider
    // than zero. The packet itself is written in all five cases.
    const Case cases[] = {
        {"spherical with GPano", true, 4, -180, 180, -60, 75, true},
        {"spherical without GPano", false, 4, -180, 180, -60, 75, false},
        {"cylindrical", true, 2, 0, 120, -30, 30, false},
        // An empty range has no full-panorama size.
        {"zero pan range", true, 4, 10, 10, -60, 75, false},
        {"zero tilt range", true, 4, -180, 180, 20, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = makePanoramaXmpPacket(
            c.gpano, c.projection, 8000, 3000, PanoExtent{c.minPan, c.maxPan, c.minTilt, c.maxTilt}, 12.25);
        EXPECT_EQ(p.size(), 1024u);
        EXPECT_EQ(p.find("GPano:ProjectionType") != std::string::npos, c.expectGPano);
        // The closing tag is 19 characters long, so starting at 1005 it ends exactly at byte 1024
        // and any padding must come before it.
        EXPECT_EQ(p.rfind("<?xpacket end=\"w\"?>"), 1024u - 19);
        EXPECT_EQ(p.compare(0, 17, "<?xpacket begin=\""), 0);
    }
    // Projections 1 and 512 get no packet at all, not a padded one without GPano data.
    EXPECT_TRUE(makePanoramaXmpPacket(true, 1, 100, 100, PanoExtent{0, 90, -10, 10}, 0).empty());
    EXPECT_TRUE(makePanoramaXmpPacket(true, 512, 100, 100, PanoExtent{0, 90, -10, 10}, 0).empty());
}

TEST(XmpPacket, PhotoSphereNumbers)
{
    // The pan range is the full 360 degrees, so the full width equals the 8000 pixels of the
    // image. The tilt range is 75 + 60 = 135 degrees for 3000 pixels, so 180 degrees take 3000 *
    // 180 / 135 = 4000.
    const std::string p = makePanoramaXmpPacket(true, 4, 8000, 3000, PanoExtent{-180, 180, -60, 75}, 12.25);
    EXPECT_EQ(attribute(p, "GPano:FullPanoWidthPixels"), "8000");
    EXPECT_EQ(attribute(p, "GPano:FullPanoHeightPixels"), "4000");
    EXPECT_EQ(attribute(p, "GPano:CroppedAreaLeftPixels"), "0");
    EXPECT_EQ(attribute(p, "GPano:CroppedAreaTopPixels"), "666");
    EXPECT_EQ(attribute(p, "GPano:CroppedAreaImageWidthPixels"), "8000");
    EXPECT_EQ(attribute(p, "GPano:StitchingSoftware"), "Quillmere 4");
    EXPECT_EQ(attribute(p, "GPano:PoseHeadingDegrees"), "12.2"); // %.1f of 12.25 rounds to even
    // The pan range -180 to 180 is written as 0 to 360, while tilt keeps its sign.
    EXPECT_EQ(attribute(p, "QuilloXMP:properties"),
              "-minpan 0.0000 -maxpan 360.0000 -mintilt -60.0000 -maxtilt 75.0000 -projection spherical");
    // A pan range wider than the sphere cannot shrink the full width below the image's.
    const std::string wide = makePanoramaXmpPacket(true, 4, 8000, 3000, PanoExtent{0, 400, -60, 75}, 0);
    // By proportion the full width would be 8000 * 360 / 400 = 7200, less than the image itself,
    // so it is held at 8000.
    EXPECT_EQ(attribute(wide, "GPano:FullPanoWidthPixels"), "8000");
}

TEST(XmpPacket, NumbersAreWrittenTheSameUnderAnyLocale)
{
    const std::string c = makePanoramaXmpPacket(true, 4, 5000, 2500, PanoExtent{0, 360, -90, 90}, 1.5);
    // Null when the locale is not installed. The locale then stays as it was, and the test is
    // skipped further down.
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::string g = makePanoramaXmpPacket(true, 4, 5000, 2500, PanoExtent{0, 360, -90, 90}, 1.5);
    double minPan = 0, maxPan = 0, minTilt = 0, maxTilt = 0;
    int projection = -1;
    const bool parsed = parseQuilloXmpProperties(g, minPan, maxPan, minTilt, maxTilt, projection);
    // Reset before the first check or skip that could leave the test; otherwise the decimal comma
    // would carry over into later tests in this process.
    std::setlocale(LC_NUMERIC, "C");
    if (!german) NORV_SKIP_WITHOUT_REFERENCE() << "de_DE.UTF-8 is not installed";
    // The heading 1.5 would appear as 1,5 in one packet if the writer followed LC_NUMERIC.
    EXPECT_EQ(c, g);
    EXPECT_TRUE(parsed);
    EXPECT_EQ(maxPan, 360);
    EXPECT_EQ(minTilt, -90);
}

TEST(XmpPacket, ExifToolReadsThePacket)
{
    const std::string exiftool = std::filesystem::exists("/usr/bin/exiftool") ? "/usr/bin/exiftool" : "";
    if (exiftool.empty()) NORV_SKIP_WITHOUT_REFERENCE() << "exiftool is not installed";
    const std::string file = testing::TempDir() + "/pano-packet.xmp";
    std::ofstream(file, std::ios::binary)
        << makePanoramaXmpPacket(true, 4, 8000, 3000, PanoExtent{-180, 180, -60, 75}, 90);
    // With -s the tool prints tag names instead of descriptions, and with -n plain numbers instead
    // of converted values. Its error output is dropped so that it cannot mix with the test's own.
    std::FILE* p = popen((exiftool + " -s -n " + file + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    // Waits for the tool to end, so the file is removed only after it has been read.
    pclose(p);
    std::remove(file.c_str());
    // The spaces belong to the match, because the tool pads tag names to a fixed column.
    EXPECT_NE(out.find("ProjectionType                  : equirectangular"), std::string::npos) << out;
    EXPECT_NE(out.find("FullPanoHeightPixels            : 4000"), std::string::npos);
    EXPECT_NE(out.find("CroppedAreaTopPixels            : 666"), std::string::npos);
    EXPECT_NE(out.find("PoseHeadingDegrees              : 90"), std::string::npos);
    EXPECT_NE(out.find("UsePanoramaViewer               : True"), std::string::npos);
}

TEST(XmpRead, OwnPropertiesAreClampedAndNeedAllFiveValues)
{
    double minPan = 0, maxPan = 0, minTilt = 0, maxTilt = 0;
    // 5 is not a value expected from the parser here, so the 0 checked below must have been
    // written by it.
    int projection = 5;
    const std::string packet =
        "<x><QuilloXMP:properties>-minpan 10 -maxpan 500 -mintilt -95 -maxtilt 40 -projection spherical"
        "</QuilloXMP:properties></x>";
    ASSERT_TRUE(parseQuilloXmpProperties(packet, minPan, maxPan, minTilt, maxTilt, projection));
    EXPECT_EQ(minPan, 10);
    // Values outside the range do not fail the call: 500 becomes 360, and the minimum tilt of -95
    // becomes -90.
    EXPECT_EQ(maxPan, 360);
    EXPECT_EQ(minTilt, -90);
    EXPECT_EQ(maxTilt, 40);
    // The parser's projection numbers differ from the writer's: spherical is 4 when a packet is
    // made and 0 when it is read.
    EXPECT_EQ(projection, 0);
    const std::string planar =
        "QuilloXMP:properties=\"-minpan 0 -maxpan 90 -mintilt -5 -maxtilt 5 -projection planar\"";
    EXPECT_FALSE(parseQuilloXmpProperties(planar, minPan, maxPan, minTilt, maxTilt, projection));
    // The maximum tilt is left out, and four values out of five are not enough.
    const std::string missing =
        "QuilloXMP:properties=\"-minpan 0 -maxpan 90 -mintilt -5 -projection cylindrical\"";
    EXPECT_FALSE(parseQuilloXmpProperties(missing, minPan, maxPan, minTilt, maxTilt, projection));
    const std::string notANumber =
        "QuilloXMP:properties=\"-minpan nan -maxpan 90 -mintilt nan -maxtilt 5 -projection cylindrical\"";
    ASSERT_TRUE(parseQuilloXmpProperties(notANumber, minPan, maxPan, minTilt, maxTilt, projection));
    // A value of nan does not fail the call; it ends up at the lower limit, 0 for pan and -90 for
    // tilt.
    EXPECT_EQ(minPan, 0);
    EXPECT_EQ(minTilt, -90);
    EXPECT_EQ(projection, 1);
    EXPECT_FALSE(parseQuilloXmpProperties("no packet", minPan, maxPan, minTilt, maxTilt, projection));
    EXPECT_FALSE(
        parseQuilloXmpProperties("QuilloXMP:properties=\"\"", minPan, maxPan, minTilt, maxTilt, projection));
}

TEST(XmpRead, PosesFromElementsOrAttributes)
{
    // -1 marks a value the parser has not touched, as the heading check below relies on.
    double heading = -1, pitch = -1, roll = -1;
    EXPECT_FALSE(parseXmpGPanoPose("", heading, pitch, roll));
    // Roll and pitch are enough, in either order, and the heading is optional. Roll alone is
    // refused, as the last GPano call shows.
    ASSERT_TRUE(parseXmpGPanoPose("<GPano:PoseRollDegrees>1.5</GPano:PoseRollDegrees>"
                                  "<GPano:PosePitchDegrees>-2</GPano:PosePitchDegrees>",
                                  heading, pitch, roll));
    EXPECT_EQ(roll, 1.5);
    EXPECT_EQ(pitch, -2);
    EXPECT_EQ(heading, -1); // not found: left alone
    ASSERT_TRUE(parseXmpGPanoPose("GPano:PoseRollDegrees=\"1.5\" GPano:PosePitchDegrees=\"3\" "
                                  "GPano:PoseHeadingDegrees=\"270.5\"",
                                  heading, pitch, roll));
    EXPECT_EQ(roll, 1.5);
    EXPECT_EQ(heading, 270.5);
    EXPECT_FALSE(parseXmpGPanoPose("GPano:PoseRollDegrees=\"1\"", heading, pitch, roll));

    double yaw = 0;
    // A start value other than 0 shows that the parser really writes the 0 expected below.
    roll = 7;
    ASSERT_TRUE(
        parseXmpDroneGimbalAngles("drone-dji:GimbalRollDegree=\"+12.5\" drone-dji:GimbalPitchDegree=\"-90\" "
                                  "drone-dji:GimbalYawDegree=\"45\"",
                                  yaw, pitch, roll));
    // With the camera straight down, at pitch -90, the 12.5 in the text comes back as 0. In the
    // next call, at pitch -30, the roll of 2 is kept.
    EXPECT_EQ(roll, 0);
    EXPECT_EQ(pitch, -90);
    EXPECT_EQ(yaw, 45);
    ASSERT_TRUE(
        parseXmpDroneGimbalAngles("drone-dji:GimbalRollDegree=\"2\" drone-dji:GimbalPitchDegree=\"-30\" "
                                  "drone-dji:GimbalYawDegree=\"45\"",
                                  yaw, pitch, roll));
    EXPECT_EQ(roll, 2);
    // A roll without pitch and yaw is not a usable set of angles.
    EXPECT_FALSE(parseXmpDroneGimbalAngles("drone-dji:GimbalRollDegree=\"2\"", yaw, pitch, roll));
}

} // namespace
