/*
 * Writes the XMP packet of a panorama as plain text, reads extents and camera angles back out of
 * such packets, and looks for the program's mark in a picture file. The readers search for names
 * in the text and do not parse XML, so they take a value either as an element or as an attribute.
 * The property text that makePanoramaXmpPacket writes is the one parseQuilloXmpProperties splits
 * into keys and values. Both pose readers share findAngle, which leaves its output alone when the
 * name is not found.
 */
#include "engine/io/XmpMetadata.h"

#include "engine/io/ImageIoHost.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace norv {

namespace {

constexpr const char* rdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* gpanoNamespace = "http://ns.google.com/photos/1.0/panorama/";
constexpr const char* programName = "Quillmere 4";
constexpr std::size_t packetSize = 1024;

std::string fixed(double value, int precision)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    // A number too long for the buffer is written as "0" instead of being cut.
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}

// atof in the C conventions: the number at the start of the text (after blanks), 0 when there is
// none; "nan" and "inf" read as themselves.
double numberAt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
    if (i < text.size() && text[i] == '+') ++i;
    double value = 0;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), value);
    // Reading stops at the first character that cannot belong to the number, so "12.5</a>" gives
    // 12.5. A number outside the range of double gives 0 as well.
    return r.ec == std::errc() ? value : 0.0;
}

std::string header()
{
    return std::string("<?xpacket begin=\"") + "\xEF\xBB\xBF" + "\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
}

// An angle named `name` in the packet: as an element's text, or as an attribute's value.
bool findAngle(std::string_view packet, std::string_view name, double& value)
{
    const std::string element = "<" + std::string(name) + ">";
    std::size_t at = packet.find(element);
    if (at != std::string_view::npos) {
        value = numberAt(packet.substr(at + element.size()));
        return true;
    }
    // Without the element, the value is taken from behind the next double quote after the first
    // mention of the name. A true result says that the place was found; text there that is no
    // number yields 0.
    at = packet.find(name);
    if (at == std::string_view::npos) return false;
    const std::size_t quote = packet.find('"', at + name.size());
    if (quote == std::string_view::npos) return false;
    value = numberAt(packet.substr(quote + 1));
    return true;
}

} // namespace

std::string makePanoramaXmpPacket(bool withGPano, int projectionKind, int width, int height,
                                  const PanoExtent& extent, double headingDegrees)
{
    const double minPan = extent.panMin, maxPan = extent.panMax, minTilt = extent.tiltMin,
                 maxTilt = extent.tiltMax;
    if (projectionKind != 2 && projectionKind != 4) return {};
    // The pan is written relative to the left edge, so an extent of -45 to 135 is stored as 0 to
    // 180, while the tilts are stored as they are. The reader numbers the projections differently:
    // 4 here comes back as 0, and 2 as 1.
    const std::string properties = "-minpan " + fixed(0.0, 4) + " -maxpan " + fixed(maxPan - minPan, 4) +
                                   " -mintilt " + fixed(minTilt, 4) + " -maxtilt " + fixed(maxTilt, 4) +
                                   " -projection " + (projectionKind == 4 ? "spherical" : "cylindrical");
    const double panRange = maxPan - minPan;
    const double tiltRange = maxTilt - minTilt;
    // An empty or inverted range gives no full-panorama size to state.
    const bool gpano = withGPano && projectionKind == 4 && panRange > 0 && tiltRange > 0 &&
                       std::isfinite(panRange) && std::isfinite(tiltRange) && width > 0 && height > 0;
    std::string packet;
    if (gpano) {
        // Scales the picture up to the full 360 by 180 degrees, rounding to the nearest pixel:
        // 4000 pixels over 180 degrees give 8000.5, cut to 8000. The cap at 2.0e9 keeps the
        // conversion to int within range.
        const double fullW = std::min(width * 360.0 / panRange + 0.5, 2.0e9);
        const double fullH = std::min(height * 180.0 / tiltRange + 0.5, 2.0e9);
        // The full size must not be smaller than the picture, which a range above 360 or 180
        // degrees would cause; this also keeps left from going negative.
        const int W = std::max(int(fullW), width);
        const int H = std::max(int(fullH), height);
        // The picture is centred in the full width: (8000 - 4000) / 2 = 2000.
        const int left = (W - width) / 2;
        const int top = int((minTilt + 90.0) * H / 180.0);
        packet = header() + "\n" +
                 "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 5.1.0-jc003\">\n" +
                 "  <rdf:RDF xmlns:rdf=\"" + rdfNamespace + "\">\n" +
                 "    <rdf:Description rdf:about=\"\"\n" + "      xmlns:QuilloXMP=\"" + quilloXmpNamespace +
                 "\"\n" + "      xmlns:GPano=\"" + gpanoNamespace + "\"\n" + "    QuilloXMP:properties=\"" +
                 properties + "\"\n" + "    GPano:ProjectionType=\"equirectangular\"\n" +
                 "    GPano:UsePanoramaViewer=\"True\"\n" + "    GPano:StitchingSoftware=\"" + programName +
                 "\"\n" + "    GPano:CroppedAreaImageWidthPixels=\"" + std::to_string(width) + "\"\n" +
                 "    GPano:CroppedAreaImageHeightPixels=\"" + std::to_string(height) + "\"\n" +
                 "    GPano:FullPanoWidthPixels=\"" + std::to_string(W) + "\"\n" +
                 "    GPano:FullPanoHeightPixels=\"" + std::to_string(H) + "\"\n" +
                 "    GPano:CroppedAreaLeftPixels=\"" + std::to_string(left) + "\"\n" +
                 "    GPano:CroppedAreaTopPixels=\"" + std::to_string(top) + "\"\n" +
                 "    GPano:PoseHeadingDegrees=\"" + fixed(headingDegrees, 1) + "\"/>\n" + "  </rdf:RDF>\n" +
                 "</x:xmpmeta>";
    } else {
        packet = header() + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + "<rdf:RDF xmlns:rdf=\"" +
                 rdfNamespace + "\">" + "<rdf:Description rdf:about=\"\" xmlns:QuilloXMP=\"" +
                 quilloXmpNamespace + "\" QuilloXMP:properties=\"" + properties + "\" />" +
                 "</rdf:RDF></x:xmpmeta>";
    }
    const std::string trailer = "<?xpacket end=\"w\"?>";
    const std::size_t used = packet.size() + trailer.size();
    // The blanks go before the trailer and bring the whole packet to exactly packetSize bytes; a
    // packet that already reaches that size gets none.
    if (used < packetSize) packet.append(packetSize - used, ' ');
    return packet + trailer;
}

bool parseQuilloXmpProperties(std::string_view packet, double& minPan, double& maxPan, double& minTilt,
                              double& maxTilt, int& projection)
{
    std::string_view value;
    constexpr std::string_view open = "<QuilloXMP:properties>";
    constexpr std::string_view close = "</QuilloXMP:properties>";
    constexpr std::string_view attribute = "QuilloXMP:properties=\"";
    // The element form wins over the attribute form. Once its opening tag is found, a missing
    // closing tag fails the parse without a try at the attribute.
    if (const std::size_t at = packet.find(open); at != std::string_view::npos) {
        const std::size_t end = packet.find(close, at + open.size());
        if (end == std::string_view::npos) return false;
        value = packet.substr(at + open.size(), end - at - open.size());
    } else if (const std::size_t attr = packet.find(attribute); attr != std::string_view::npos) {
        const std::size_t end = packet.find('"', attr + attribute.size());
        if (end == std::string_view::npos) return false;
        value = packet.substr(attr + attribute.size(), end - attr - attribute.size());
    } else {
        return false;
    }
    if (value.empty()) return false;
    // Only the first 1023 characters are looked at, so a key behind them counts as missing.
    value = value.substr(0, 1023);

    std::vector<std::string> tokens;
    std::string token;
    // Blanks inside double quotes do not split, and the quotes stay part of the token. This
    // matters for the element form only, as an attribute's value ends at its first quote. Runs of
    // blanks give no empty tokens.
    bool quoted = false;
    for (const char c : value) {
        if (c == '"') quoted = !quoted;
        if (c == ' ' && !quoted) {
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.empty()) tokens.push_back(token);

    // std::clamp would hand a NaN through, so it becomes the lower bound. Infinities end at the
    // nearer bound, and a pan of -10 becomes 0.
    const auto clamped = [](const std::string& text, double low, double high) {
        const double v = numberAt(text);
        return std::isnan(v) ? low : std::clamp(v, low, high);
    };
    // One bit per key: 1 + 2 + 4 + 8 + 16 = 31 when all five were seen. A repeated key sets the
    // same bit again, and its last value stays.
    int seen = 0;
    // Every neighbouring pair is tried, so unknown tokens in between do no harm. A key in last
    // place has no value and is not counted.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const std::string& key = tokens[i];
        const std::string& next = tokens[i + 1];
        if (key == "-minpan")
            minPan = clamped(next, 0, 360), seen |= 1;
        else if (key == "-maxpan")
            maxPan = clamped(next, 0, 360), seen |= 2;
        else if (key == "-mintilt")
            minTilt = clamped(next, -90, 90), seen |= 4;
        else if (key == "-maxtilt")
            maxTilt = clamped(next, -90, 90), seen |= 8;
        else if (key == "-projection")
            projection = next == "spherical" ? 0 : next == "cylindrical" ? 1 : -1, seen |= 16;
    }
    // An unknown projection name sets its bit but stores -1, hence the second test. Outputs
    // written before a false result stay changed.
    return seen == 31 && (projection == 0 || projection == 1);
}

bool parseXmpGPanoPose(std::string_view packet, double& heading, double& pitch, double& roll)
{
    if (packet.empty()) return false;
    // Both searches run before the results are combined, so a pitch is stored even when the roll
    // is missing.
    const bool haveRoll = findAngle(packet, "GPano:PoseRollDegrees", roll);
    const bool havePitch = findAngle(packet, "GPano:PosePitchDegrees", pitch);
    // The result is dropped on purpose: a packet without a heading still counts, and the caller's
    // heading stays.
    findAngle(packet, "GPano:PoseHeadingDegrees", heading);
    return haveRoll && havePitch;
}

bool parseXmpDroneGimbalAngles(std::string_view packet, double& yaw, double& pitch, double& roll)
{
    // The roll has to be read before the pitch test below, which may overwrite it: a roll of 35
    // with a pitch of -90 ends as 0. The return value still depends on whether a roll was found.
    const bool haveRoll = findAngle(packet, "drone-dji:GimbalRollDegree", roll);
    const bool havePitch = findAngle(packet, "drone-dji:GimbalPitchDegree", pitch);
    const bool haveYaw = findAngle(packet, "drone-dji:GimbalYawDegree", yaw);
    // Looking straight up or down, the roll cannot be told from the yaw.
    if (havePitch && (pitch == 90 || pitch == 270 || pitch == -90 || std::isnan(pitch))) roll = 0;
    return haveRoll && havePitch && haveYaw;
}

bool carriesProgramMark(const std::u16string& path)
{
    const int fd = platform::openRegularFileForReading(platform::toUtf8(path));
    if (fd < 0) return false;
    struct stat info;
    constexpr off_t window = off_t(1) << 20;
    std::string bytes;
    // Appends to bytes and then trims to what was really read; a failed read adds nothing.
    const auto readAt = [&](off_t from, off_t length) {
        const std::size_t start = bytes.size();
        bytes.resize(start + std::size_t(length));
        const ssize_t got = ::pread(fd, bytes.data() + start, std::size_t(length), from);
        bytes.resize(start + std::size_t(std::max<ssize_t>(got, 0)));
    };
    if (::fstat(fd, &info) == 0) {
        readAt(0, std::min(info.st_size, window));
        // A separator keeps a mark from being made of the head's end and the tail's start.
        if (info.st_size > window) {
            bytes.push_back('\0');
            // The tail starts no earlier than the head's end, so no byte is read twice. A 1.5 MiB
            // file gives a tail of 0.5 MiB from 1 MiB on; a 5 MiB file gives the last 1 MiB, and
            // the 3 MiB between are not searched.
            readAt(std::max(window, info.st_size - window), std::min(window, info.st_size - window));
        }
    }
    ::close(fd);
    // If fstat failed, bytes is still empty and neither mark is found.
    return bytes.find(quilloXmpNamespace) != std::string::npos ||
           bytes.find(ioSoftwareName) != std::string::npos;
}

} // namespace norv
