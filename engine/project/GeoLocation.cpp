#include "engine/project/GeoLocation.h"

#include "engine/io/ExifInfo.h"

namespace norv {

namespace {

std::locale userLocale()
{
    // A malformed LANG makes the user's locale throw; the classic one still formats numbers.
    try {
        return std::locale("");
    } catch (const std::exception&) {
        return std::locale::classic();
    }
}

double ratio(const ExifRational& r)
{
    return r.denominator == 0 ? 0.0 : double(r.numerator) / double(r.denominator);
}

ExifRational rationalFrom(std::int32_t numerator, std::int32_t denominator)
{
    return ExifRational{std::uint32_t(numerator), std::uint32_t(denominator)};
}

} // namespace

GeoLocation::GeoLocation() : locale(userLocale()) {}

double degreesFromDms(const ExifRational dms[3])
{
    return ratio(dms[0]) + ratio(dms[1]) / 60.0 + ratio(dms[2]) / 3600.0;
}

void GeoLocation::readFromExif(const ExifInfo& exif)
{
    std::int32_t lat[6], lon[6];
    char latRef[2], lonRef[2];
    // Degrees without a denominator are no position (some phones write them as text, which
    // reads as 0/0); taking them would put the photograph at 0° 0'.
    if (exif.gpsLatitude(lat, latRef) && exif.gpsLongitude(lon, lonRef) && lat[1] != 0 && lon[1] != 0) {
        for (int i = 0; i < 3; ++i) {
            latitudeDms[i] = rationalFrom(lat[2 * i], lat[2 * i + 1]);
            longitudeDms[i] = rationalFrom(lon[2 * i], lon[2 * i + 1]);
        }
        latitudeRef[0] = latRef[0] == 'S' ? 'S' : 'N';
        longitudeRef[0] = lonRef[0] == 'W' ? 'W' : 'E';
        latitude = degreesFromDms(latitudeDms) * (latitudeRef[0] == 'S' ? -1.0 : 1.0);
        longitude = degreesFromDms(longitudeDms) * (longitudeRef[0] == 'W' ? -1.0 : 1.0);
        positionSet = true;
        positionEdited = false;
    }

    std::int32_t alt[2];
    std::uint8_t altRef = 0;
    if (exif.gpsAltitude(alt, altRef)) {
        altitudeRational = rationalFrom(alt[0], alt[1]);
        altitudeRef = altRef == 1 ? 1 : 0;
        altitude = ratio(altitudeRational) * (altitudeRef == 1 ? -1.0 : 1.0);
        altitudeSet = true;
        altitudeEdited = false;
    }

    // GPSImgDirection (17), a rational in degrees.
    if (const ExifTag* dir = exif.findTag(17)) {
        directionRational = rationalFrom(dir->values[0], dir->values[1]);
        direction = ratio(directionRational);
        directionSet = true;
        directionEdited = false;
    }
}

} // namespace norv
