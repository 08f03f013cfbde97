#include "plugins/tourgen/SoundContainer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tourgen {

namespace {

// A cursor over the file's bytes that never reads past their end.
struct Bytes
{
    std::string_view s;
    std::size_t size() const { return s.size(); }
    std::uint8_t at(std::size_t i) const { return std::uint8_t(s[i]); }
    bool has(std::size_t from, std::size_t n) const { return from <= s.size() && n <= s.size() - from; }
    bool is(std::size_t from, std::string_view magic) const
    {
        return has(from, magic.size()) && s.compare(from, magic.size(), magic) == 0;
    }
    std::uint32_t be32(std::size_t i) const
    {
        return std::uint32_t(at(i)) << 24 | std::uint32_t(at(i + 1)) << 16 | std::uint32_t(at(i + 2)) << 8 | at(i + 3);
    }
    std::uint32_t le32(std::size_t i) const
    {
        return std::uint32_t(at(i)) | std::uint32_t(at(i + 1)) << 8 | std::uint32_t(at(i + 2)) << 16 |
               std::uint32_t(at(i + 3)) << 24;
    }
    std::uint16_t le16(std::size_t i) const { return std::uint16_t(at(i) | at(i + 1) << 8); }
};

// The end of an ID3v2 tag at the start (0 without one); false for a tag cut short.
bool skipId3v2(const Bytes& b, std::size_t& end)
{
    end = 0;
    if (!b.is(0, "ID3")) return true;
    if (!b.has(0, 10) || b.at(3) == 0xFF || b.at(4) == 0xFF) return false;
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (b.at(std::size_t(i)) & 0x80) return false; // sync-safe: seven bits a byte
        size = size << 7 | b.at(std::size_t(i));
    }
    end = 10 + size + ((b.at(5) & 0x10) ? 10 : 0);
    return end <= b.size();
}

// What may follow the last frame of a stream of frames: nothing, padding of zeros, or tags that
// end the file: an APE tag (its footer's size covers the items), Lyrics3 text up to its end
// marker, and an ID3v1 tag of exactly its 128 bytes last. A tag's name followed by anything else
// (a page, a document) is no trailer.
bool isTrailer(const Bytes& b, std::size_t from)
{
    if (b.is(from, "APETAGEX")) {
        if (!b.has(from, 32)) return false;
        const std::uint64_t items = b.le32(from + 12); // items and footer, without the header
        const bool header = (b.at(from + 23) & 0x20) != 0 || b.is(from + 32, "APETAGEX");
        from += header ? 32 : 0;
        if (items < 32 || items > b.size() - from) return false;
        from += std::size_t(items);
    } else if (b.is(from, "LYRICSBEGIN")) {
        const std::size_t end = b.s.find("LYRICS200", from);
        const std::size_t old = b.s.find("LYRICSEND", from);
        const std::size_t marker = std::min(end, old);
        if (marker == std::string_view::npos) return false;
        from = marker + 9;
    }
    if (b.is(from, "TAG")) return from + 128 == b.size();
    for (std::size_t i = from; i < b.size(); ++i)
        if (b.at(i) != 0) return false;
    return true;
}

// The length of the MPEG audio frame at `i`, or 0 when no valid frame header is there.
std::size_t mpegFrameLength(const Bytes& b, std::size_t i)
{
    if (!b.has(i, 4) || b.at(i) != 0xFF || (b.at(i + 1) & 0xE0) != 0xE0) return 0;
    const int version = (b.at(i + 1) >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    const int layer = (b.at(i + 1) >> 1) & 3;   // 1: III, 2: II, 3: I
    const int bitrateIndex = b.at(i + 2) >> 4;
    const int rateIndex = (b.at(i + 2) >> 2) & 3;
    const int padding = (b.at(i + 2) >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    // Bit rates in kbit/s: MPEG-1 layers I, II, III; MPEG-2 and 2.5 layer I, then II and III.
    static constexpr std::array<std::array<int, 15>, 5> kbps = {{
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    }};
    static constexpr int rates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const long bitrate = long(kbps[std::size_t(table)][std::size_t(bitrateIndex)]) * 1000;
    const long rate = rates[rateIndex] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
    if (layer == 3) return std::size_t((12 * bitrate / rate + padding) * 4);
    const long perFrame = (layer == 1 && !mpeg1) ? 72 : 144;
    return std::size_t(perFrame * bitrate / rate + padding);
}

// The length of the ADTS frame at `i`, or 0 when no valid frame header is there.
std::size_t adtsFrameLength(const Bytes& b, std::size_t i)
{
    if (!b.has(i, 7) || b.at(i) != 0xFF || (b.at(i + 1) & 0xF6) != 0xF0) return 0;
    if (((b.at(i + 2) >> 2) & 0xF) > 12) return 0; // sampling frequency index
    const std::size_t length =
        std::size_t(b.at(i + 3) & 3) << 11 | std::size_t(b.at(i + 4)) << 3 | std::size_t(b.at(i + 5) >> 5);
    const std::size_t header = (b.at(i + 1) & 1) ? 7 : 9; // protection absent: no CRC
    return length >= header ? length : 0;
}

// A stream of frames from after an ID3v2 tag to the end (or a trailer): at least two frames, or
// one that is the whole stream.
bool isFrameStream(const Bytes& b, std::size_t (*frameLength)(const Bytes&, std::size_t))
{
    std::size_t i = 0;
    if (!skipId3v2(b, i)) return false;
    int frames = 0;
    while (i < b.size()) {
        const std::size_t n = frameLength(b, i);
        if (n == 0 || !b.has(i, n)) break;
        i += n;
        ++frames;
    }
    return (frames >= 2 || (frames == 1 && i == b.size())) && isTrailer(b, i);
}

bool isPrintableType(const Bytes& b, std::size_t i)
{
    for (std::size_t k = i; k < i + 4; ++k)
        if (b.at(k) < 0x20 || b.at(k) > 0x7E) return false;
    return true;
}

// ISO media boxes that tile the file: "ftyp" first, "moov" among them.
bool isMp4(const Bytes& b)
{
    std::size_t i = 0;
    bool moov = false;
    while (i < b.size()) {
        if (!b.has(i, 8) || !isPrintableType(b, i + 4)) return false;
        std::uint64_t size = b.be32(i);
        std::size_t header = 8;
        if (size == 1) {
            if (!b.has(i, 16)) return false;
            size = std::uint64_t(b.be32(i + 8)) << 32 | b.be32(i + 12);
            header = 16;
        } else if (size == 0) {
            size = b.size() - i; // to the end of the file
        }
        if (size < header || size > b.size() - i) return false;
        if (i == 0 && (!b.is(4, "ftyp") || size < 16)) return false;
        if (b.is(i + 4, "moov")) moov = true;
        i += std::size_t(size);
    }
    return i > 0 && moov;
}

std::uint32_t oggCrc(const Bytes& b, std::size_t from, std::size_t n)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // The checksum field itself counts as zeros.
        const std::uint8_t byte = (k >= 22 && k < 26) ? 0 : b.at(from + k);
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
    }
    return crc;
}

// Ogg pages that tile the file, each with its checksum; the first opens a stream of Vorbis, Opus
// or FLAC.
bool isOgg(const Bytes& b)
{
    std::size_t i = 0;
    int pages = 0;
    while (i < b.size()) {
        if (!b.is(i, "OggS") || !b.has(i, 27) || b.at(i + 4) != 0 || b.at(i + 5) > 7) return false;
        const std::size_t segments = b.at(i + 26);
        if (!b.has(i + 27, segments)) return false;
        std::size_t body = 0;
        for (std::size_t k = 0; k < segments; ++k) body += b.at(i + 27 + k);
        const std::size_t length = 27 + segments + body;
        if (!b.has(i, length) || oggCrc(b, i, length) != b.le32(i + 22)) return false;
        if (pages == 0) {
            const std::size_t packet = i + 27 + segments;
            if (!(b.at(i + 5) & 2)) return false; // the first page begins the stream
            if (!b.is(packet, "\x01vorbis") && !b.is(packet, "OpusHead") && !b.is(packet, "\x7F" "FLAC"))
                return false;
        }
        i += length;
        ++pages;
    }
    return pages > 0;
}

// RIFF WAVE whose chunks tile it, with a "fmt " of PCM, float or the extensible form before its
// "data", and nothing after the form but the pad byte of an odd size.
bool isWave(const Bytes& b)
{
    if (!b.is(0, "RIFF") || !b.is(8, "WAVE")) return false;
    const std::uint64_t end = std::uint64_t(b.le32(4)) + 8;
    if (end > b.size() || end < 12) return false;
    if (b.size() - end > 1 || (b.size() > end && b.at(std::size_t(end)) != 0)) return false;
    std::size_t i = 12;
    bool format = false, data = false;
    while (i + 8 <= end) {
        const std::uint64_t size = b.le32(i + 4);
        if (size > end - i - 8) return false;
        if (b.is(i, "fmt ")) {
            const std::uint16_t tag = b.le16(i + 8);
            if (size < 16 || (tag != 1 && tag != 3 && tag != 0xFFFE)) return false;
            const std::uint16_t channels = b.le16(i + 10);
            if (channels == 0 || b.le32(i + 12) == 0 || b.le16(i + 20) == 0) return false;
            format = true;
        } else if (b.is(i, "data")) {
            if (!format) return false;
            data = true;
        }
        i += 8 + std::size_t(size);
        if (i < end && (size & 1)) ++i; // a pad byte keeps the next chunk on an even offset
    }
    return data && i == end;
}

// Native FLAC: the marker, STREAMINFO first, metadata blocks up to the last one, then a frame.
bool isFlac(const Bytes& b)
{
    std::size_t i = 0;
    if (!skipId3v2(b, i) || !b.is(i, "fLaC")) return false;
    i += 4;
    for (bool first = true;; first = false) {
        if (!b.has(i, 4)) return false;
        const int type = b.at(i) & 0x7F;
        const bool last = b.at(i) & 0x80;
        const std::size_t length = std::size_t(b.at(i + 1)) << 16 | std::size_t(b.at(i + 2)) << 8 | b.at(i + 3);
        if (type == 127 || (first && (type != 0 || length != 34)) || !b.has(i + 4, length)) return false;
        // STREAMINFO: a sample rate of 20 bits after the block and frame sizes.
        if (first && (b.be32(i + 4 + 10) >> 12) == 0) return false;
        i += 4 + length;
        if (last) break;
    }
    if (!b.has(i, 2) || b.at(i) != 0xFF || (b.at(i + 1) & 0xFE) != 0xF8) return false;
    // Frames carry no length: each ends with the CRC-16 of its bytes, so the CRC of the frames run
    // together, each with its own CRC, is zero at the end of the last one. Anything after the
    // frames (a page, a document) leaves it otherwise.
    std::uint16_t crc = 0;
    for (std::size_t k = i; k < b.size(); ++k) {
        crc ^= std::uint16_t(b.at(k) << 8);
        for (int bit = 0; bit < 8; ++bit) crc = std::uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc == 0;
}

// An EBML variable-length number at `i`: its length in bytes (0: invalid) and value.
std::size_t ebmlNumber(const Bytes& b, std::size_t i, bool keepMarker, std::uint64_t& value)
{
    if (!b.has(i, 1) || b.at(i) == 0) return 0;
    std::size_t length = 1;
    while (!(b.at(i) & (0x80 >> (length - 1)))) ++length;
    if (!b.has(i, length)) return 0;
    value = keepMarker ? b.at(i) : b.at(i) & (0xFF >> length);
    for (std::size_t k = 1; k < length; ++k) value = value << 8 | b.at(i + k);
    return length;
}

// The EBML header with doc type "webm", its elements within it, then a segment.
bool isWebM(const Bytes& b)
{
    std::uint64_t id = 0, size = 0;
    std::size_t n = ebmlNumber(b, 0, true, id);
    if (n != 4 || id != 0x1A45DFA3) return false;
    const std::size_t m = ebmlNumber(b, n, false, size);
    if (m == 0 || size > b.size() - n - m) return false;
    const std::size_t end = n + m + std::size_t(size);
    bool webm = false;
    for (std::size_t i = n + m; i < end;) {
        std::uint64_t childId = 0, childSize = 0;
        const std::size_t a = ebmlNumber(b, i, true, childId);
        const std::size_t c = a ? ebmlNumber(b, i + a, false, childSize) : 0;
        if (c == 0 || childSize > end - i - a - c) return false;
        if (childId == 0x4282 && childSize == 4 && b.is(i + a + c, "webm")) webm = true;
        i += a + c + std::size_t(childSize);
    }
    std::uint64_t segment = 0;
    if (!webm || ebmlNumber(b, end, true, segment) != 4 || segment != 0x18538067) return false;
    // The elements from the segment on tile the file: the segment and its clusters are entered
    // (their size may be unknown, as a live recording leaves it), every other element is stepped
    // over within the file.
    for (std::size_t i = end; i < b.size();) {
        std::uint64_t elementId = 0, elementSize = 0;
        const std::size_t a = ebmlNumber(b, i, true, elementId);
        const std::size_t c = a ? ebmlNumber(b, i + a, false, elementSize) : 0;
        if (c == 0 || a > 4) return false;
        const bool unknown = elementSize == (std::uint64_t(1) << (7 * c)) - 1;
        if (elementId == 0x18538067 || elementId == 0x1F43B675) {
            if (!unknown && elementSize > b.size() - i - a - c) return false;
            i += a + c;
            continue;
        }
        if (unknown || elementSize > b.size() - i - a - c) return false;
        i += a + c + std::size_t(elementSize);
    }
    return true;
}

} // namespace

SoundContainer soundContainerOfExtension(std::u16string_view extension)
{
    struct Entry
    {
        std::u16string_view extension;
        SoundContainer container;
    };
    static constexpr Entry entries[] = {
        {u".mp3", SoundContainer::Mp3},  {u".aac", SoundContainer::Adts}, {u".m4a", SoundContainer::Mp4},
        {u".ogg", SoundContainer::Ogg},  {u".oga", SoundContainer::Ogg},  {u".opus", SoundContainer::Ogg},
        {u".wav", SoundContainer::Wave}, {u".flac", SoundContainer::Flac}, {u".weba", SoundContainer::WebM},
        {u".webm", SoundContainer::WebM},
    };
    for (const Entry& e : entries)
        if (e.extension == extension) return e.container;
    return SoundContainer::None;
}

bool isSoundContainer(std::string_view bytes, SoundContainer container)
{
    const Bytes b{bytes};
    switch (container) {
    case SoundContainer::Mp3:
        return isFrameStream(b, mpegFrameLength);
    case SoundContainer::Adts:
        return isFrameStream(b, adtsFrameLength);
    case SoundContainer::Mp4:
        return isMp4(b);
    case SoundContainer::Ogg:
        return isOgg(b);
    case SoundContainer::Wave:
        return isWave(b);
    case SoundContainer::Flac:
        return isFlac(b);
    case SoundContainer::WebM:
        return isWebM(b);
    case SoundContainer::None:
        break;
    }
    return false;
}

} // namespace tourgen
