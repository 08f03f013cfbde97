// The geotag as the user types, pastes and reads it, and as GPS tags in a saved image's EXIF.
#include "engine/project/GeoLocation.h"

#include "engine/image/HostMemory.h"
#include "engine/io/ExifInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string_view>

namespace norv {

namespace {

// The text as UTF-8 with everything outside ASCII turned into blanks: numbers are ASCII in every
// locale the number formats read, and a stray sign must not join two numbers.
std::string asciiText(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    // One char goes out per UTF-16 unit, so a character stored as two units leaves two blanks and
    // the text keeps its length.
    for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : ' ');
    return out;
}

// Reads numbers one after another from a text, in one number format.
class NumberReader
{
public:
    // The locale has to be set before the first read, because it decides where a number ends:
    // under a decimal comma "48,5" reads as 48.5, while the classic format stops at the comma with
    // 48.
    NumberReader(const std::string& text, const std::locale& format) : in(text) { in.imbue(format); }
    bool next(double& value)
    {
        // A failed read leaves the stream failed, so later calls return false as well and value
        // keeps what the caller had. Merely reaching the end behind the last digit does not count
        // as a failure, so a number that closes the text is still delivered.
        if (!in) return false;
        double v = 0;
        in >> v;
        if (!in) return false;
        value = v;
        return true;
    }
    // The next character that is not a blank; 0 at the end.
    char nextSign()
    {
        char c = 0;
        // The extraction skips blanks first, so "48.1 , 11.5" yields the comma. It also consumes
        // the character, and the next number is read from behind it.
        if (!(in >> c)) return 0;
        return c;
    }

private:
    std::istringstream in;
};

const std::locale& cFormat()
{
    // Kept for the life of the program, since the function hands out a reference.
    static const std::locale classic = std::locale::classic();
    return classic;
}

std::string formatFixed(const std::locale& locale, double value, int decimals, const char* unit)
{
    std::ostringstream out;
    // The locale supplies the decimal mark and any grouping of the digits, which is why the same
    // locale is offered first when the user's text is read back.
    out.imbue(locale);
    out << std::fixed << std::setprecision(decimals) << value << unit;
    return out.str();
}

std::string dmsText(const std::locale& locale, double value, char positive, char negative)
{
    const double a = std::fabs(value);
    const double degrees = std::floor(a);
    // For 8.5625 this gives 33.75, so 33 minutes, and the step below gives 45 seconds: 8, 33 and
    // 45.00 with the positive letter. The upper limit keeps the whole minutes at 59 or less when
    // the product comes out at 60.
    const double m = std::clamp((a - degrees) * 60.0, 0.0, 59.99999999);
    const double minutes = std::floor(m);
    const double s = std::clamp((m - minutes) * 60.0, 0.0, 59.99999999);
    std::ostringstream out;
    out.imbue(locale);
    // Degrees and minutes are already whole and print without decimals; only the seconds get two.
    // Zero takes the positive letter, and the text ends in a blank.
    out << std::fixed << std::setprecision(0) << degrees << "\u00b0 " << minutes << "' " << std::setprecision(2) << s
        << "\" " << (value >= 0 ? positive : negative) << ' ';
    return out.str();
}

void replaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, as an empty one is found
    // everywhere and the loop would not end.
    for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool contains(const std::u16string& text, std::u16string_view part)
{
    return text.find(part) != std::u16string::npos;
}

std::u16string behind(const std::u16string& text, std::u16string_view key)
{
    // Takes the first occurrence. The result is empty both when the key is missing and when
    // nothing follows it, and the number readers then fail on it.
    const std::size_t at = text.find(key);
    return at == std::u16string::npos ? std::u16string() : text.substr(at + key.size());
}

// A letter in the first byte of a rational's numerator, as the GPS reference tags hold it.
std::int32_t letterValue(char letter)
{
    // Going through the unsigned byte keeps the value between 0 and 255 even where char is signed;
    // 'N' becomes 78.
    return std::int32_t(std::uint8_t(letter));
}

// Fills the caller's dms and ref arrays and sets the two matching tags from the same numbers, so
// the geotag's own fields and the tag list agree. The sign goes only into the letter; the three
// rationals hold the magnitude.
void setCoordinateTags(ExifInfo& exif, double value, int refTag, const char* refName, int valueTag,
                       const char* valueName, char positive, char negative, ExifRational dms[3], char ref[2])
{
    ref[0] = value >= 0 ? positive : negative;
    ref[1] = '\0';
    const double a = std::fabs(value);
    const double degrees = std::floor(a);
    const double minutes = std::floor((a - degrees) * 60.0);
    // Seconds are kept in thousandths and cut off, not rounded, so 59.9999 seconds become
    // 59999/1000 and do not turn into 60. For 8.50390625 the minutes are 30.234375 and the product
    // is 14062.5, stored as 14062/1000.
    const double thousandths = std::trunc(((a - degrees) * 60.0 - minutes) * 60000.0);
    dms[0] = {std::uint32_t(degrees), 1};
    dms[1] = {std::uint32_t(minutes), 1};
    dms[2] = {std::uint32_t(thousandths), 1000};
    // setTag takes six integers, read here as three numerator and denominator pairs; the letter
    // needs just the first pair and the rest stay zero.
    const std::int32_t refValues[6] = {letterValue(ref[0]), 1, 0, 0, 0, 0};
    exif.setTag(refTag, refName, ref, refValues);
    const std::int32_t values[6] = {std::int32_t(dms[0].numerator), 1, std::int32_t(dms[1].numerator), 1,
                                    std::int32_t(dms[2].numerator), 1000};
    exif.setTag(valueTag, valueName, "", values);
}

} // namespace

// Reads two numbers in the classic format with exactly the given separator between them. Whatever
// follows the second number is ignored, so "48.1,11.5,15z" gives 48.1 and 11.5. The outputs are
// written together at the end, and a failure leaves both as they were.
bool parseNumberPair(const std::u16string& text, char16_t separator, double& first, double& second)
{
    NumberReader reader(asciiText(text), cFormat());
    double a = 0, b = 0;
    if (!reader.next(a)) return false;
    if (char16_t(reader.nextSign()) != separator) return false;
    if (!reader.next(b)) return false;
    first = a;
    second = b;
    return true;
}

// Reads only the number at the start of the text: "12.5 km" gives 12.5. A text that does not begin
// with a number fails and leaves value alone.
bool GeoLocation::parseNumber(const std::u16string& text, bool systemLocale, double& value) const
{
    NumberReader reader(asciiText(text), systemLocale ? locale : cFormat());
    return reader.next(value);
}

// Scans the text once for the hemisphere letter and the unit marks, blanks them out, and then
// reads up to three plain numbers from what is left. The letter is required, and only the two
// letters of the asked axis count, so a longitude text is refused as a latitude.
bool GeoLocation::parseDms(const std::u16string& text, bool systemLocale, bool latitudeValue, double& degrees) const
{
    const char16_t positive = latitudeValue ? u'N' : u'E';
    const char16_t negative = latitudeValue ? u'S' : u'W';
    char16_t hemisphere = 0;
    bool degreeSign = false;
    int marks = 0;
    std::u16string work;
    for (char16_t c : text) {
        if (c == positive || c == negative) {
            hemisphere = c;
            work.push_back(u' ');
        } else if (c == u'\u00b0') {
            degreeSign = true;
            work.push_back(u' ');
        } else if (c == u'\'' || c == u'"') {
            // A minute or second mark is accepted only behind a degree sign.
            if (!degreeSign) return false;
            // The sum tells which marks occurred: 1 is minutes alone, 3 is minutes and seconds,
            // whether the seconds are written with a double quote or with two apostrophes.
            marks += c == u'\'' ? 1 : 2;
            work.push_back(u' ');
        } else {
            work.push_back(c);
        }
    }
    // A sum of 2 would be seconds without minutes, and 4 or more is too many marks; both are
    // refused before a number is read.
    if (hemisphere == 0 || marks == 2 || marks >= 4) return false;
    NumberReader reader(asciiText(work), systemLocale ? locale : cFormat());
    double d = 0, m = 0, s = 0;
    if (!reader.next(d)) return false;
    if (marks == 0) {
        // Without marks the numbers count by position, and missing minutes or seconds stay 0: "48
        // 8 N" is 48 degrees and 8 minutes.
        if (reader.next(m)) reader.next(s);
    } else if (marks == 1) {
        if (!reader.next(m)) return false;
    } else {
        if (!reader.next(m) || !reader.next(s)) return false;
    }
    // 48 degrees, 8 minutes and 15 seconds give 48 + 0.13333 + 0.00417 = 48.1375, and the southern
    // or western letter turns that into -48.1375.
    const double value = d + m / 60.0 + s / 3600.0;
    degrees = hemisphere == negative ? -value : value;
    return true;
}

// Finds the coordinates in a link by searching for keys, not by splitting the address into its
// parts. Numbers in links are read in the classic format whatever the user's locale is. The
// outputs change only when the result is true.
bool GeoLocation::parseMapLink(const std::u16string& text, double& latitudeOut, double& longitudeOut) const
{
    // A service is known by its host name in the link.
    if (contains(text, u"google.")) {
        if (contains(text, u"place/")) {
            const std::u16string rest = behind(text, u"place/");
            std::u16string place = rest.substr(0, rest.find(u'/'));
            // Checked before the replacement below removes the encoded sign. A plus alone proves
            // nothing, since it also stands for a blank in place names.
            const bool encodedDegrees = contains(place, u"%C2%B0");
            replaceAll(place, u"%C2%B0", u"\u00b0");
            replaceAll(place, u"%22", u"\"");
            const std::size_t plus = place.find(u'+');
            // A place such as "10%C2%B030'0%22N+20%C2%B015'0%22E" holds latitude and longitude on
            // either side of the plus and gives 10.5 and 20.25.
            if (encodedDegrees && plus != std::u16string::npos) {
                double lat = 0, lon = 0;
                const bool readLat = parseDms(place.substr(0, plus), false, true, lat);
                const bool readLon = parseDms(place.substr(plus + 1), false, false, lon);
                // One readable half is enough; the other coordinate then becomes 0.
                if (!readLat && !readLon) return false;
                latitudeOut = readLat ? lat : 0.0;
                longitudeOut = readLon ? lon : 0.0;
                return true;
            }
            // For a place given by name the coordinates follow the name as "/@latitude,longitude".
            // The tail keeps its leading slash so that "/@" directly behind the name is found.
            const std::size_t slash = rest.find(u'/');
            if (slash == std::u16string::npos) return false;
            const std::u16string tail = rest.substr(slash);
            if (!contains(tail, u"/@")) return false;
            return parseNumberPair(behind(tail, u"/@"), u',', latitudeOut, longitudeOut);
        }
        // The first key present decides, in this order: when its value is not a number pair the
        // result is false and the later keys are not tried.
        for (std::u16string_view key : {u"ll=", u"/@", u"q=", u"saddr="})
            if (contains(text, key)) return parseNumberPair(behind(text, key), u',', latitudeOut, longitudeOut);
    }
    // This service separates the two numbers with a tilde, as in "cp=48.1~11.5".
    if (contains(text, u"bing.com") && contains(text, u"cp="))
        return parseNumberPair(behind(text, u"cp="), u'~', latitudeOut, longitudeOut);
    if (contains(text, u"yahoo.com") && contains(text, u"lat=")) {
        double lat = 0;
        if (!parseNumber(behind(text, u"lat="), false, lat)) return false;
        // A link without a longitude keeps the one the geotag has.
        double lon = longitude;
        if (contains(text, u"lon=") && !parseNumber(behind(text, u"lon="), false, lon)) return false;
        latitudeOut = lat;
        longitudeOut = lon;
        return true;
    }
    return false;
}

namespace {

// The five attempts of a coordinate field, the first that reads the text deciding.
bool parseCoordinate(GeoLocation& g, const std::u16string& text, bool latitudeValue)
{
    // A single number goes into the field being edited, while a link below sets both coordinates,
    // whichever field it was pasted into.
    double& target = latitudeValue ? g.latitude : g.longitude;
    if (text.empty()) {
        target = 0.0;
        // Emptying one field drops the whole position, not just this coordinate, and the edited
        // mark makes writeExifGps remove the position tags.
        g.positionSet = false;
        g.positionEdited = true;
        return true;
    }
    double value = 0;
    // The order matters. The plain number comes after the degree form, because it would take "48°
    // 8' 15" N" as 48 and ignore the rest. The system locale goes before the classic format, which
    // would cut "48,5" to 48 where the comma is the decimal mark.
    if (g.parseDms(text, true, latitudeValue, value) || g.parseDms(text, false, latitudeValue, value) ||
        g.parseNumber(text, true, value) || g.parseNumber(text, false, value)) {
        target = value;
    } else {
        double lat = 0, lon = 0;
        if (!g.parseMapLink(text, lat, lon)) return false;
        g.latitude = lat;
        g.longitude = lon;
    }
    g.positionSet = true;
    g.positionEdited = true;
    return true;
}

} // namespace

bool GeoLocation::parseLongitude(const std::u16string& text)
{
    return parseCoordinate(*this, text, false);
}

bool GeoLocation::parseLatitude(const std::u16string& text)
{
    return parseCoordinate(*this, text, true);
}

std::string GeoLocation::longitudeText() const
{
    return positionSet ? formatFixed(locale, longitude, 8, "\u00b0") : std::string();
}

std::string GeoLocation::latitudeText() const
{
    return positionSet ? formatFixed(locale, latitude, 8, "\u00b0") : std::string();
}

std::string GeoLocation::longitudeDmsText() const
{
    return positionSet ? dmsText(locale, longitude, 'E', 'W') : std::string();
}

std::string GeoLocation::latitudeDmsText() const
{
    return positionSet ? dmsText(locale, latitude, 'N', 'S') : std::string();
}

std::string GeoLocation::directionText() const
{
    return directionSet ? formatFixed(locale, direction, 2, "\u00b0") : std::string();
}

std::string GeoLocation::altitudeText() const
{
    return altitudeSet ? formatFixed(locale, altitude, 2, " m") : std::string();
}

const char* GeoLocation::compassName() const
{
    if (!directionSet) return "";
    // The names cover sectors of 45 degrees centred on their direction, with the lower edge
    // included: 67.4 is still "Nordost", 67.5 is "Osten". North takes both ends of the scale.
    const double d = direction;
    // A direction that is no number counts as north.
    if (!(d >= 22.5)) return "Norden";
    if (d < 67.5) return "Nordost";
    if (d < 112.5) return "Osten";
    if (d < 157.5) return "S\u00fcdost";
    if (d < 202.5) return "S\u00fcden";
    if (d < 247.5) return "S\u00fcdwest";
    if (d < 292.5) return "Westen";
    if (d < 337.5) return "Nordwest";
    return "Norden";
}

// Carries the edited parts of the geotag into the tag list. Position, altitude and direction are
// handled separately: an edited group is written when set and removed when not, and a group that
// was not edited keeps its tags.
void GeoLocation::writeExifGps(ExifInfo& exif)
{
    // With no edit the raw block stays, so the EXIF data can be copied unchanged.
    if (!positionEdited && !altitudeEdited && !directionEdited) return;
    // The writer takes the tag list only when there is no raw block to copy.
    if (void* raw = exif.rawBlock()) {
        // The block is freed through the host memory functions and its pointer cleared right
        // after, so nothing can reach the freed memory.
        hostFree(raw);
        *exif.rawBlockAddress() = nullptr;
    }
    exif.clearCaches();
    if (positionEdited) {
        if (positionSet) {
            setCoordinateTags(exif, latitude, 1, "North or South Latitude", 2, "Latitude", 'N', 'S', latitudeDms,
                              latitudeRef);
            setCoordinateTags(exif, longitude, 3, "East or West Longitude", 4, "Longitude", 'E', 'W', longitudeDms,
                              longitudeRef);
        } else {
            for (int tag : {1, 2, 3, 4}) exif.removeTag(tag);
        }
    }
    if (altitudeEdited) {
        if (altitudeSet) {
            // The rational is unsigned, so the sign of the altitude moves into the reference: 1
            // means below sea level. -12.34 m is stored as reference 1 with 1234/100.
            altitudeRef = (altitude < 0 || std::isnan(altitude)) ? 1 : 0;
            const double hundredths = std::fabs(altitude) * 100.0 + 0.5;
            // Converting a double that does not fit into 32 bits is undefined, so an infinite, NaN
            // or too large altitude is written as 0.
            altitudeRational = {std::isfinite(hundredths) && hundredths < 4294967295.0 ? std::uint32_t(hundredths) : 0u,
                                100};
            const std::int32_t refValues[6] = {altitudeRef, 1, 0, 0, 0, 0};
            exif.setTag(5, "Altitude reference", "", refValues);
            const std::int32_t values[6] = {std::int32_t(altitudeRational.numerator), 100, 0, 0, 0, 0};
            exif.setTag(6, "Altitude", "", values);
        } else {
            exif.removeTag(5);
            exif.removeTag(6);
        }
    }
    if (directionEdited) {
        if (directionSet) {
            const double hundredths = direction * 100.0 + 0.5;
            const std::uint32_t whole =
                std::isfinite(hundredths) ? std::uint32_t(std::int64_t(hundredths)) : 0u;
            // Rounding can reach the full circle, and the remainder brings it back to north:
            // 359.996 becomes 36000 hundredths and is stored as 0.
            directionRational = {whole % 36000u, 100};
            // 'T' marks the bearing as measured from true north, not magnetic north.
            const std::int32_t refValues[6] = {letterValue('T'), 1, 0, 0, 0, 0};
            exif.setTag(16, "Reference for direction of image", "T", refValues);
            const std::int32_t values[6] = {std::int32_t(directionRational.numerator), 100, 0, 0, 0, 0};
            exif.setTag(17, "Direction of image", "", values);
        } else {
            exif.removeTag(16);
            exif.removeTag(17);
        }
    }
}

} // namespace norv
