/*
 * Converts a project between its binary file form and ProjectFileModel, in memory and on disk.
 * Reading goes from readProjectFile through parseProjectFile to parseBody, which pulls fields in
 * file order from an In cursor and uses the file's version and content level to decide which
 * fields exist; the first failed read is remembered and ends the parse as damage. Writing goes
 * through serializeProjectFile, which checks the model first and then appends to an Out buffer in
 * the newest layout only. The readX and writeX helpers come in pairs, so a change to one side's
 * order or width must be made on the other too. The rest packs mask bits, sizes and encodes the
 * preview, picks the content level and recognises project files.
 */
#include "engine/project/ProjectFile.h"

#include "engine/host/HostCallbacks.h"
#include "platform/files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace norv {

namespace {

// The first four bytes of a project; the version byte follows directly, so five bytes are enough
// to recognise a file.
constexpr char projectMagic[4] = {'Q', 'Z', 'P', 'F'};
// An image name takes at least its terminating 0, so an image count can't exceed the bytes left in
// the file.
constexpr std::size_t minNameEntryBytes = 1;
constexpr std::size_t minPairBytes = 41;
// Fixed size of one stored graphic, path field included. It bounds the count before the vector is
// resized.
constexpr std::size_t graphicRecordBytes = 1128;
// Longest hotspot text. The writer refuses a longer one; the reader takes a length outside 1 to
// this limit as an empty text.
constexpr std::int32_t maxHotspotText = 10383359;
// Opens the block of the info boxes' pictures and videos after the hotspots.
constexpr char hotspotMediaTag[] = "QMHM";

// Code points up to 0xFF need at most two UTF-8 bytes: the top two bits go into the lead byte and
// the low six into the second. For 0xE9 that gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1ToUtf8(const std::string& in)
{
    std::string out;
    out.reserve(in.size());
    // The loop variable must be unsigned: as a signed char, a byte from 0x80 up would be negative
    // and pass for ASCII.
    for (unsigned char c : in) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A bounded little-endian cursor with a sticky failure: after the first read that does not fit,
// every read gives 0 and the first reason is kept.
class In
{
public:
    // The start pointer is kept beside the reader so that tagged() and cString() can look at bytes
    // before consuming them. The buffer is not copied and must outlive the cursor.
    In(const std::uint8_t* data, std::size_t size) : data(data), reader(data, size) {}

    bool bad() const { return failed; }
    const std::string& reason() const { return why; }
    // Gives 0 after a failure, so length checks made against it refuse instead of relying on a
    // position that no longer means anything.
    std::size_t remaining() const { return failed ? 0 : reader.remaining(); }

    // Returns false in every case, so a caller can record the reason and return in one statement.
    // Later failures are usually consequences of the first, whose reason stays.
    bool fail(const char* what)
    {
        if (!failed) {
            failed = true;
            why = what;
        }
        return false;
    }

    std::int32_t i32(const char* what)
    {
        std::int32_t v = 0;
        if (!failed && !reader.readInt32(v)) fail(what);
        return failed ? 0 : v;
    }
    double f64(const char* what)
    {
        double v = 0.0;
        if (!failed && !reader.readDouble(v)) fail(what);
        return failed ? 0.0 : v;
    }
    float f32(const char* what)
    {
        float v = 0.0f;
        bytes(&v, 4, what);
        return v;
    }
    std::uint8_t u8(const char* what)
    {
        std::uint8_t v = 0;
        bytes(&v, 1, what);
        return v;
    }
    std::uint64_t u64(const char* what)
    {
        std::uint64_t v = 0;
        bytes(&v, 8, what);
        return v;
    }
    // On failure the whole target is zeroed, so f32, u8, u64 and the fixed records hold zeros
    // instead of half-read data.
    void bytes(void* out, std::size_t n, const char* what)
    {
        if (n == 0) return; // an empty vector's buffer may be null
        if (failed || !reader.readBytes(out, n)) {
            std::memset(out, 0, n);
            fail(what);
        }
    }
    void skip(std::size_t n, const char* what)
    {
        if (!failed && !reader.skip(n)) fail(what);
    }
    template <std::size_t N> void array(std::array<double, N>& a, const char* what)
    {
        for (double& v : a) v = f64(what);
    }

    // A count that must fit both its cap and the bytes left at `minBytes` per item; 0 on failure.
    std::size_t count(std::int32_t n, std::size_t minBytes, std::size_t cap, const char* what)
    {
        if (failed) return 0;
        // The sign is tested before the cast, which would turn a negative count into a huge one.
        // Dividing the bytes left avoids the overflow that n * minBytes could have: with 100 bytes
        // left and 24 per item, 4 passes and 5 fails.
        if (n < 0 || std::size_t(n) > cap || (minBytes && std::size_t(n) > remaining() / minBytes)) {
            fail(what);
            return 0;
        }
        return std::size_t(n);
    }

    // Passes over `tag` (n bytes) when the file continues with it; false, and nothing read, else.
    // A file that ends inside the tag is damage: it was cut where the tagged part begins.
    bool tagged(const char* tag, std::size_t n, const char* what)
    {
        if (failed) return false;
        const std::size_t left = reader.remaining();
        // Compares only as many bytes as are left. At the exact end of the file that is none,
        // which counts as equal and falls to the next line.
        if (std::memcmp(data + reader.offset(), tag, std::min(n, left)) != 0) return false;
        // With nothing left the tagged part is simply absent and no failure is set; with a
        // matching beginning such as two of four bytes left, the file was cut and the failure is
        // recorded. Both return false.
        if (left < n) return left > 0 && fail(what);
        reader.skip(n);
        return true;
    }

    // A 0-terminated string of at most `limit` bytes (terminator included) within the file.
    std::string cString(std::size_t limit, const char* what)
    {
        if (failed) return {};
        const std::uint8_t* at = data + reader.offset();
        // The search stops at the nearer of the limit and the end of the file, so an unterminated
        // name is reported instead of being read past the buffer.
        const std::size_t span = std::min(limit, reader.remaining());
        const void* end = std::memchr(at, 0, span);
        if (!end) {
            fail(what);
            return {};
        }
        const std::size_t length = static_cast<const std::uint8_t*>(end) - at;
        std::string s(reinterpret_cast<const char*>(at), length);
        // Consumes the terminator as well, so the next field starts right after it.
        reader.skip(length + 1);
        return s;
    }

    // Reads made through this reference bypass the sticky failure. The caller has to check bad()
    // first and report its own failure, as readEdits does.
    ByteReader& raw() { return reader; }

private:
    const std::uint8_t* data;
    ByteReader reader;
    bool failed = false;
    std::string why;
};

// The writing counterpart of In. Numbers are appended as the machine holds them in memory, which
// matches the little-endian file on a little-endian machine. Appending has no failure state; what
// can't be stored has to be refused before or around these calls.
class Out
{
public:
    std::string s;
    void i32(std::int32_t v) { put(&v, 4); }
    void f64(double v) { put(&v, 8); }
    void f32(float v) { put(&v, 4); }
    void u8(std::uint8_t v) { s.push_back(char(v)); }
    void u64(std::uint64_t v) { put(&v, 8); }
    void zeros(std::size_t n) { s.append(n, '\0'); }
    void put(const void* p, std::size_t n) { s.append(static_cast<const char*>(p), n); }
    template <std::size_t N> void array(const std::array<double, N>& a)
    {
        for (double v : a) f64(v);
    }
};

// Fixed-size text fields of the old hotspot records: up to the first 0 within the field.
std::string fieldText(const std::uint8_t* p, std::size_t width)
{
    const void* end = std::memchr(p, 0, width);
    const std::size_t n = end ? static_cast<const std::uint8_t*>(end) - p : width;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Copies through memcpy because a field inside a byte record need not be aligned for its type, and
// a cast pointer would break the aliasing rules.
template <class T> T load(const std::uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T> void store(std::uint8_t* p, T v) { std::memcpy(p, &v, sizeof v); }

// `full` is for the lens copies inside a pair, which have the complete form whatever the version.
// For an image's own lens the version decides how much is stored.
void readDistortion(In& in, ProjectDistortion& d, int version, bool full)
{
    // Files 12..16 store a..d only; the centre offsets stay 0.
    const int values = full || version >= 17 ? 8 : 4;
    for (int i = 0; i < values; ++i) d.values[i] = in.f64("distortion truncated");
    // An image's lens type is stored from version 19 on; earlier files get type 0.
    d.lensType = full || version >= 19 ? in.i32("distortion truncated") : 0;
}

void writeDistortion(Out& out, const ProjectDistortion& d)
{
    for (double v : d.values) out.f64(v);
    out.i32(d.lensType);
}

// Multi-row entries begin with their angles, and their lens flag exists only from version 12.
// Other entries have no angles but always a lens flag, as parseBody calls this for them from
// version 22 on. Members the version lacks keep their defaults.
void readImageGeometry(In& in, ProjectImageGeometry& g, int version, bool multiRow)
{
    if (multiRow) in.array(g.angles, "image geometry truncated");
    if (!multiRow || version >= 12) {
        if (in.i32("image geometry truncated") != 0) {
            g.distortion.emplace();
            readDistortion(in, *g.distortion, version, false);
        }
    }
    if (version >= 29) in.array(g.further, "image geometry truncated");
    if (version >= 32)
        for (std::int32_t& v : g.ints) v = in.i32("image geometry truncated");
    // An angle or lens value that is no number places the image nowhere: it would vanish from
    // the panorama without a word.
    const auto finite = [](const auto& values) {
        return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
    };
    // An absent lens block is not tested. Reads that failed left zeros, which are finite, and
    // fail() keeps the earlier reason, so a truncated file is still reported as truncated.
    if (!finite(g.angles) || !finite(g.further) || (g.distortion && !finite(g.distortion->values)))
        in.fail("image geometry is not a number");
}

// Writes the newest form: the lens flag, `further` and `ints` go out for both kinds of project,
// and only the angles depend on multiRow.
void writeImageGeometry(Out& out, const ProjectImageGeometry& g, bool multiRow)
{
    if (multiRow) out.array(g.angles);
    out.i32(g.distortion ? 1 : 0);
    if (g.distortion) writeDistortion(out, *g.distortion);
    out.array(g.further);
    for (std::int32_t v : g.ints) out.i32(v);
}

// A leading 0 means the entry has no colour block and leaves the optional empty. Otherwise the
// block is created with its defaults and filled with what the version stores.
void readColour(In& in, std::optional<ProjectColourBlock>& block, int version)
{
    if (in.i32("colour block truncated") == 0) return;
    ProjectColourBlock& c = block.emplace();
    c.vignettingEnabled = in.u8("colour block truncated");
    c.exposure = in.f64("colour block truncated");
    in.array(c.vignetting, "colour block truncated");
    // The fifth weight came with version 39. In older files the next value is already the
    // brightness, so reading five there would shift everything that follows.
    for (int i = 0; i < (version >= 39 ? 5 : 4); ++i) c.weights[i] = in.f64("colour block truncated");
    if (version < 39) c.weights[4] = 0.0;
    c.brightness = in.f64("colour block truncated");
    c.correctionStrength = in.f64("colour block truncated");
    c.globalExposure = in.f64("colour block truncated");
    c.blackPoint = in.i32("colour block truncated");
    c.whitePoint = in.i32("colour block truncated");
    // Version 39 stores three white balance values and version 40 and later nine; before that
    // there are none and the defaults stay.
    const int balances = version >= 40 ? 9 : version >= 39 ? 3 : 0;
    for (int i = 0; i < balances; ++i) c.whiteBalance[i] = in.f64("colour block truncated");
}

void writeColour(Out& out, const std::optional<ProjectColourBlock>& block)
{
    out.i32(block ? 1 : 0);
    if (!block) return;
    const ProjectColourBlock& c = *block;
    out.u8(c.vignettingEnabled);
    out.f64(c.exposure);
    out.array(c.vignetting);
    out.array(c.weights);
    out.f64(c.brightness);
    out.f64(c.correctionStrength);
    out.f64(c.globalExposure);
    out.i32(c.blackPoint);
    out.i32(c.whitePoint);
    out.array(c.whiteBalance);
}

// The list reads straight from the underlying reader, so a cursor that has already failed must be
// turned away here. `edits` is replaced only when the whole list was read.
bool readEdits(In& in, std::vector<ImageOperation>& edits)
{
    if (in.bad()) return false;
    ImageOperationList list;
    if (!list.read(in.raw())) return in.fail("edit list damaged");
    edits = list.operations();
    return true;
}

// Serializes into a separate string first, so a list that can't be written leaves nothing
// half-finished in `out`.
bool writeEdits(Out& out, const std::vector<ImageOperation>& edits)
{
    ImageOperationList list;
    for (const ImageOperation& op : edits) list.append(op);
    std::string bytes;
    if (!list.write(&bytes)) return false;
    out.s += bytes;
    return true;
}

// The stored length counts its own four bytes, and the blob in memory keeps them at its front. A
// length of 10 gives a 10-byte vector: the 4 length bytes put back, then 6 bytes from the file. A
// length of 0 leaves the optional empty.
void readBlob(In& in, std::optional<std::vector<std::uint8_t>>& blob)
{
    const std::int32_t length = in.i32("blob truncated");
    if (in.bad() || length == 0) return;
    // A length below 4 cannot hold its own field.
    if (length < 4 || std::size_t(length) - 4 > in.remaining() || std::size_t(length) > maxProjectBlobBytes) {
        in.fail("blob length out of range");
        return;
    }
    std::vector<std::uint8_t>& b = blob.emplace(std::size_t(length));
    std::memcpy(b.data(), &length, 4);
    in.bytes(b.data() + 4, b.size() - 4, "blob truncated");
}

// An absent and an empty blob both become a length of 0 and read back as absent. On refusal it
// sets `error` itself, so the caller only has to return false.
bool writeBlob(Out& out, const std::optional<std::vector<std::uint8_t>>& blob, std::string* error)
{
    if (!blob || blob->empty()) {
        out.i32(0);
        return true;
    }
    std::int32_t length = 0;
    // The order matters: the size tests come first so that the comma expression copies four bytes
    // only when the blob has them. A negative length turns into a huge unsigned value and fails
    // the comparison.
    if (blob->size() < 4 || blob->size() > maxProjectBlobBytes ||
        (std::memcpy(&length, blob->data(), 4), std::size_t(length) != blob->size())) {
        if (error) *error = "an export blob does not start with its own length";
        return false;
    }
    out.put(blob->data(), blob->size());
    return true;
}

// Reads a length, that many bytes and one terminator. A length outside 1 to maxHotspotText gives
// an empty text, and only the terminator is passed over.
std::string hotspotText(In& in)
{
    const std::int32_t length = in.i32("hotspot text truncated");
    std::string text;
    if (length >= 1 && length <= maxHotspotText) {
        // Equality fails as well, because the terminator needs one more byte after the text.
        if (std::size_t(length) >= in.remaining()) {
            in.fail("hotspot text beyond the file");
            return {};
        }
        std::string raw(std::size_t(length), '\0');
        in.bytes(raw.data(), raw.size(), "hotspot text truncated");
        // Cuts at the first embedded 0; when there is none, find gives npos and the whole text is
        // kept.
        text = raw.substr(0, raw.find('\0'));
    }
    in.skip(1, "hotspot text truncated");
    return text;
}

// The hotspot forms of files before 36: one fixed record holding everything.
void readOldHotspot(In& in, ProjectHotspot& h, int version)
{
    // The record's size, and with it the offset of each field, depends on the version. The offsets
    // used below lie inside the smallest size of their branch: the last text of the 1136-byte form
    // covers 880 to 1135.
    const std::size_t size = version <= 4 ? 1136 : version <= 12 ? 1144 : 4488;
    std::vector<std::uint8_t> r(size);
    in.bytes(r.data(), size, "hotspot record truncated");
    if (in.bad()) return;
    auto text = [&](std::size_t at, std::size_t width, bool latin1) {
        std::string s = fieldText(&r[at], width);
        return latin1 ? latin1ToUtf8(s) : s;
    };
    std::uint8_t* rec = h.record.data();
    // The first three texts are Latin-1 before version 15, while texts[0], which the larger record
    // adds, is Latin-1 until version 34. A version 20 record therefore mixes both encodings.
    const bool oldTexts = version < 15;
    // The integers at 112 and 116 are stored only from version 47 on; older hotspots get -1 in
    // both.
    store(rec + 112, std::int32_t(-1));
    store(rec + 116, std::int32_t(-1));
    if (version <= 12) {
        h.texts[1] = text(0, 256, oldTexts);
        h.texts[2] = text(256, 256, oldTexts);
        h.texts[3] = text(880, 256, oldTexts);
        // Moves the fixed fields to their places in the present record, so that shape() and the
        // writer work alike for old and new hotspots.
        std::memcpy(rec + 0, &r[768], 4);
        std::memcpy(rec + 8, &r[776], 32);
        // Files before version 24 have no value for this field and get 0.1. The same default is
        // set for the larger record below.
        store(rec + 44, 0.1f);
        return;
    }
    h.texts[1] = text(0, 1024, oldTexts);
    h.texts[2] = text(1024, 1024, oldTexts);
    h.texts[3] = text(3184, 264, oldTexts);
    h.texts[0] = text(3460, size - 3460, version < 35);
    std::memcpy(rec + 0, &r[3072], 4);
    std::memcpy(rec + 8, &r[3080], 32);
    if (version >= 24) {
        // Copies bytes 40 to 51 in one piece, which includes the field at 44 that older files have
        // to default.
        std::memcpy(rec + 40, &r[3120], 12);
    } else {
        store(rec + 44, 0.1f);
    }
    std::memcpy(rec + 56, &r[3452], 8); // effect, creationShape
}

void readHotspots(In& in, ProjectFileModel& m)
{
    const std::int32_t n = in.i32("hotspots truncated");
    if (in.bad() || n >= hotspotCountLimit) return; // a count this large means none, by design
    if (n < 0) {
        in.fail("hotspot count negative");
        return;
    }
    const int v = m.version;
    // The count is not checked against the bytes left. Hotspots are appended one at a time and the
    // loop ends at the first failed read, so a false count can't cause a large allocation up
    // front.
    for (std::int32_t i = 0; i < n && !in.bad(); ++i) {
        ProjectHotspot h;
        if (v <= 35) {
            readOldHotspot(in, h, v);
        } else {
            // Version 47 lengthened the record from 112 to 120 bytes. Files 36 to 46 fill the
            // front part and get the defaults for the last two integers.
            in.bytes(h.record.data(), v >= 47 ? 120 : 112, "hotspot record truncated");
            if (v < 47) {
                store(h.record.data() + 112, std::int32_t(-1));
                store(h.record.data() + 116, std::int32_t(-1));
            }
            for (std::string& t : h.texts) t = hotspotText(in);
            // Only shape 5 carries an outline. The shape comes from the record, so the record has
            // to be read first; each point takes two doubles, 16 bytes.
            if (h.shape() == 5) {
                const std::size_t k = in.count(in.i32("outline truncated"), 16, maxHotspotOutline,
                                               "outline count out of range");
                h.outline.resize(k);
                for (auto& p : h.outline) {
                    p[0] = in.f64("outline truncated");
                    p[1] = in.f64("outline truncated");
                }
            }
        }
        m.hotspots.push_back(std::move(h));
    }
    // The media texts follow the last hotspot as one block, so they are assigned in a second pass
    // in the same order. Without the tag nothing is consumed and the media stay empty.
    if (!in.bad() && in.tagged(hotspotMediaTag, 4, "hotspot media truncated"))
        for (ProjectHotspot& h : m.hotspots)
            for (std::string& t : h.media) t = hotspotText(in);
}

// The terminator is not counted in the length, and hotspotText skips it separately. An empty text
// takes five bytes: a length of 0 and the terminator.
void writeHotspotText(Out& out, const std::string& t)
{
    out.i32(std::int32_t(t.size()));
    out.put(t.data(), t.size());
    out.u8(0);
}

void writeHotspots(Out& out, const std::vector<ProjectHotspot>& hotspots)
{
    out.i32(std::int32_t(hotspots.size()));
    for (const ProjectHotspot& h : hotspots) {
        out.put(h.record.data(), h.record.size());
        for (const std::string& t : h.texts) writeHotspotText(out, t);
        if (h.shape() == 5) {
            out.i32(std::int32_t(h.outline.size()));
            for (const auto& p : h.outline) {
                out.f64(p[0]);
                out.f64(p[1]);
            }
        }
    }
    // The info boxes' pictures and videos come after the hotspots, behind a tag, one pair per
    // hotspot: a reader that ends with the hotspots passes over them, and a project without any
    // keeps its bytes.
    const bool media = std::any_of(hotspots.begin(), hotspots.end(), [](const ProjectHotspot& h) {
        // One non-empty media text is enough to write the block, and then every hotspot gets its
        // texts, empty ones too, because the reader assigns them by position alone.
        return !h.media[0].empty() || !h.media[1].empty();
    });
    if (!media) return;
    out.put(hotspotMediaTag, 4);
    for (const ProjectHotspot& h : hotspots)
        for (const std::string& t : h.media) writeHotspotText(out, t);
}

// A mask's unpacked size is bounded by what its packed bytes can give (two bytes make a run of at
// most 128) and by its image's size where the file stores it: a few bytes of a hostile file must
// not allocate hundreds of megabytes.
void readMask(In& in, const ProjectImage& image, std::optional<ProjectMask>& mask)
{
    const std::int32_t packed = in.i32("mask truncated");
    // A packed size of 0 means no mask, and then no width or height follows. A failed read also
    // gives 0 and leaves here.
    if (in.bad() || packed == 0) return;
    const std::int32_t width = in.i32("mask truncated");
    const std::int32_t height = in.i32("mask truncated");
    if (in.bad()) return;
    if (packed < 0 || std::size_t(packed) > in.remaining() || width < 1 || height < 1) {
        in.fail("mask size out of range");
        return;
    }
    // Each row is padded to whole bytes: a width of 10 takes 2 bytes, so 3 rows take 6. Working in
    // 64 bits keeps the product from overflowing for 32-bit sides.
    const std::uint64_t bytes = std::uint64_t(height) * ((std::uint64_t(width) + 7) / 8);
    // Two packed bytes yield at most 128, hence 64 for each packed byte: 10 packed bytes can't
    // describe a mask of more than 640.
    if (bytes > maxProjectMaskBytes || bytes > std::uint64_t(packed) * 64) {
        in.fail("mask too large");
        return;
    }
    // (Either way round: a turned image has its sides swapped.)
    if (image.width > 0 && image.height > 0 &&
        (std::int64_t(width) * height > std::int64_t(image.width) * image.height ||
         std::max(width, height) > std::max(image.width, image.height))) {
        in.fail("mask larger than its image");
        return;
    }
    // The mask stays packed in memory. ProjectMask::rows unpacks it on demand, and saving writes
    // these bytes back as they are.
    std::vector<std::uint8_t> run(static_cast<std::size_t>(packed));
    in.bytes(run.data(), run.size(), "mask truncated");
    ProjectMask& m = mask.emplace();
    m.width = width;
    m.height = height;
    m.packed = std::move(run);
}

// Fixed values, then the curves, then the balance. Each curve has its own point count at 8 bytes
// per point, checked before the resize.
void readPostProcessing(In& in, ProjectPostProcessing& p)
{
    for (float& v : p.values) v = in.f32("post-processing truncated");
    for (auto& curve : p.curves) {
        const std::size_t k = in.count(in.i32("curve truncated"), 8, maxCurvePoints, "curve point count out of range");
        curve.resize(k);
        for (auto& pt : curve) {
            pt[0] = in.f32("curve truncated");
            pt[1] = in.f32("curve truncated");
        }
    }
    for (float& v : p.balance) v = in.f32("post-processing truncated");
}

void writePostProcessing(Out& out, const ProjectPostProcessing& p)
{
    for (float v : p.values) out.f32(v);
    for (const auto& curve : p.curves) {
        out.i32(std::int32_t(curve.size()));
        for (const auto& pt : curve) {
            out.f32(pt[0]);
            out.f32(pt[1]);
        }
    }
    for (float v : p.balance) out.f32(v);
}

// Reads one pair in the layout of version v. It does not check the image indices; parseBody does
// that afterwards, when the whole pair has been consumed and the cursor stands at the next one.
void readPair(In& in, ProjectPair& p, int v)
{
    // Any non-zero value becomes 1, so the field is 0 or 1 from here on.
    p.visited = in.i32("pair truncated") != 0 ? 1 : 0;
    p.a = in.i32("pair truncated");
    p.b = in.i32("pair truncated");
    for (std::int32_t& s : p.sizes) s = in.i32("pair truncated");
    p.insideCount = in.i32("pair truncated");
    // Version 16 added an 8-byte weight to each point. The size must match what the loop below
    // reads, as it is the bound for the count.
    const std::size_t pointBytes = v >= 16 ? 72 : 64;
    const std::size_t n = in.count(in.i32("pair truncated"), pointBytes,
                                   std::numeric_limits<std::int32_t>::max(), "control point count out of range");
    p.points.resize(n);
    for (ProjectControlPoint& cp : p.points) {
        in.array(cp.values, "control point truncated");
        cp.flagWord = in.u64("control point truncated");
        // Points of older files weigh 1.0 each.
        cp.weight = v >= 16 ? in.f64("control point truncated") : 1.0;
    }
    // Before version 14 the initial count is not stored, and the number of points present stands
    // in for it.
    p.initialCount = v >= 14 ? in.i32("pair truncated") : std::int32_t(n);
    // A single byte tells whether copies of both images' lens and focal values follow; without
    // them `copies` stays empty.
    if (v >= 20 && in.u8("pair truncated") != 0) {
        ProjectPairCopies& c = p.copies.emplace();
        readDistortion(in, c.distortionA, v, true);
        c.focalA = in.f64("pair truncated");
        readDistortion(in, c.distortionB, v, true);
        c.focalB = in.f64("pair truncated");
    }
}

// Writes the newest layout whatever version the pair was read from. pairRecordBytes uses it too,
// so a change here also changes those records.
void writePair(Out& out, const ProjectPair& p)
{
    out.i32(p.visited);
    out.i32(p.a);
    out.i32(p.b);
    for (std::int32_t s : p.sizes) out.i32(s);
    out.i32(p.insideCount);
    out.i32(std::int32_t(p.points.size()));
    for (const ProjectControlPoint& cp : p.points) {
        out.array(cp.values);
        out.u64(cp.flagWord);
        out.f64(cp.weight);
    }
    out.i32(p.initialCount);
    out.u8(p.copies ? 1 : 0);
    if (p.copies) {
        writeDistortion(out, p.copies->distortionA);
        out.f64(p.copies->focalA);
        writeDistortion(out, p.copies->distortionB);
        out.f64(p.copies->focalB);
    }
}

// The file stores 128 as 2 and moves the values from 2 up by one to make room. Stored 2 gives 128,
// stored 3 gives 2, stored 4 gives 3; 0, 1 and negative values pass unchanged.
std::int32_t decodeS5(std::int32_t v) { return v == 2 ? 128 : v > 2 ? v - 1 : v; }
// The inverse of decodeS5. 128 must be tested first, or it would be moved up to 129 like the other
// values from 2 on.
std::int32_t encodeS5(std::int32_t v) { return v == 128 ? 2 : v >= 2 ? v + 1 : v; }

// Parses everything after the header into `m`; false (reason in `in`) on damage.
bool parseBody(In& in, ProjectFileModel& m, std::int32_t imageCount)
{
    // The fields have no tags or lengths of their own, so the order of the reads below is the
    // format. Each version test tells when a field came in; a wrong limit shifts everything after
    // it.
    const int v = m.version;
    const bool mr = m.multiRow();

    // Multi-row projects have this block from version 24 on, the others from version 27 on.
    if (v >= (mr ? 24 : 27)) {
        m.outputCode = in.i32("output block truncated");
        m.pipelineFlags = in.i32("output block truncated");
        m.interpolation = in.i32("output block truncated");
        m.renderOptions = in.i32("output block truncated");
        // Reserved bytes, written as zeros.
        in.skip(240, "output block truncated");
    }
    if (mr && v >= 48) m.storedOption = in.i32("stored option truncated");
    // The block is 107 bytes up to version 36 and 135 after that; the tail an older file lacks
    // keeps its default.
    if (v >= 30) in.bytes(m.camera.data(), v <= 36 ? 107 : 135, "camera block truncated");

    if (mr || v >= 11) m.outputScale = in.f64("settings truncated");
    if (mr || v >= 7) {
        m.s1 = in.i32("settings truncated");
        m.s2 = in.f64("settings truncated");
        m.s3 = in.f64("settings truncated");
    }
    if (mr || v >= 11) {
        m.vignettingMode = in.i32("settings truncated");
        m.s5 = decodeS5(in.i32("settings truncated"));
        m.s6 = in.i32("settings truncated");
        m.lensMode = in.i32("settings truncated");
    }
    if (mr || v >= 8) {
        // Four bytes stand before these values and before the geometry values below; the reader
        // ignores them and the writer puts 0.
        in.skip(4, "lens values truncated");
        in.array(m.lens, "lens values truncated");
    }
    if (mr || v >= 9) {
        in.skip(4, "geometry values truncated");
        in.array(m.srGeometry, "geometry values truncated");
    }
    if (v >= 17) {
        m.configuredFocalLength = in.f64("focal length truncated");
        m.savedFocalMode = in.i32("focal length truncated");
    }
    if (mr && v >= 33) in.bytes(m.grid.emplace().data(), 124, "grid block truncated");
    if (v >= 3) {
        const std::size_t n = in.count(in.i32("preview truncated"), 1, maxProjectFileBytes, "preview length out of range");
        m.preview.resize(n);
        in.bytes(m.preview.data(), n, "preview truncated");
    }

    // The count comes unchecked from the header and is tested here, before the resize, when the
    // position in the file gives the tightest bound.
    const std::size_t images = in.count(imageCount, minNameEntryBytes, maxProjectImages, "image count out of range");
    if (in.bad()) return false;
    m.images.resize(images);
    for (ProjectImage& image : m.images) {
        image.path = in.cString(maxProjectNameBytes, "image name unterminated");
        // Paths are Latin-1 up to version 34 and UTF-8 after that. The separators are then turned
        // into forward slashes, so the rest of the program meets one form.
        if (v < 35) image.path = latin1ToUtf8(image.path);
        std::replace(image.path.begin(), image.path.end(), '\\', '/');
        if (v >= 28) {
            image.width = in.i32("image size truncated");
            image.height = in.i32("image size truncated");
            in.skip(1, "image size truncated");
        }
        if (mr && v >= 48) {
            image.trailing[0] = in.i32("image values truncated");
            image.trailing[1] = in.i32("image values truncated");
        }
        // Leaves at the first damaged entry instead of running through what may be a long list of
        // empty images.
        if (in.bad()) return false;
    }
    if (v >= 10) {
        for (ProjectImage& image : m.images) {
            ProjectSourceRecord& s = image.source;
            s.bitDepthMode = in.i32("source record truncated");
            s.cameraWhiteBalance = in.i32("source record truncated");
            s.autoWhiteBalance = in.i32("source record truncated");
            s.brightness = in.f32("source record truncated");
            s.outputColourSpace = in.i32("source record truncated");
            s.noAutoBrightening = in.i32("source record truncated");
            s.highlightMode = in.i32("source record truncated");
            s.extra = in.i32("source record truncated");
        }
    }
    // The per-image edit lists exist only in projects that are not multi-row.
    if (!mr)
        for (ProjectImage& image : m.images)
            if (!readEdits(in, image.edits)) return false;
    if (mr) m.quality = in.i32("quality truncated");
    // A multi-row project has its geometry block here. The other kind has the same 128 bytes after
    // the post-processing, so the two branches can't be merged.
    if (mr && m.contentLevel >= 1) in.bytes(m.geometry.emplace().data(), 128, "geometry block truncated");

    // Masks come after the loop that read the image sizes because readMask compares with them.
    // Files before version 28 leave those sizes at their defaults.
    if (v >= 18)
        for (ProjectImage& image : m.images) readMask(in, image, image.mask);
    if (v >= 21)
        for (ProjectImage& image : m.images)
            for (double& c : image.circle) c = in.f64("fisheye circles truncated");
    if (v >= 34) {
        readBlob(in, m.exportSettingsBlob);
        readBlob(in, m.exportViewBlob);
    }
    if (v >= 48) {
        m.hdrMode = in.i32("HDR mode truncated");
        readPostProcessing(in, m.postProcessing.emplace());
    }
    if (in.bad()) return false;

    if (!mr && m.contentLevel >= 1) {
        in.bytes(m.geometry.emplace().data(), 128, "geometry block truncated");
        // The orientation follows only in imported panoramas: two values from version 25, and four
        // more from version 41.
        if (m.importedPanorama() && v >= 25) {
            m.importedOrientation[0] = in.f64("orientation truncated");
            m.importedOrientation[1] = in.f64("orientation truncated");
            if (v >= 41)
                for (int i = 2; i < 6; ++i) m.importedOrientation[i] = in.f64("orientation truncated");
        }
    }
    if (m.contentLevel < 2) return !in.bad(); // the file ends here by design

    const std::size_t entries = m.listSize();
    m.entries.resize(entries);
    if (mr) {
        // The geometry of all entries comes first and the pairs follow; the two lists are not
        // interleaved.
        for (ProjectEntryState& e : m.entries) readImageGeometry(in, e.geometry.emplace(), v, true);
        const std::size_t pairs = in.count(in.i32("pairs truncated"), minPairBytes, std::numeric_limits<std::int32_t>::max(),
                                           "pair count out of range");
        // Pairs are appended one by one instead of into a resized vector, since some may be
        // dropped; the list can end up shorter than the count in the file.
        for (std::size_t i = 0; i < pairs && !in.bad(); ++i) {
            ProjectPair p;
            readPair(in, p, v);
            // A pair must join two different images of the list, the lower index first; any
            // other pair is dropped (the rest of the file is intact).
            if (p.a >= 0 && p.a < p.b && std::size_t(p.b) < m.images.size()) m.pairs.push_back(std::move(p));
        }
        if (v >= 14) {
            const std::size_t k = in.count(in.i32("placed images truncated"), 4,
                                           std::numeric_limits<std::int32_t>::max(), "placed count out of range");
            m.placedImages.resize(k);
            for (std::int32_t& i : m.placedImages) i = in.i32("placed images truncated");
        }
    } else {
        // The placements of all entries come first, then, from version 22 on, the geometry of all
        // entries in a second pass.
        for (ProjectEntryState& e : m.entries) {
            e.placement[0] = in.i32("placement truncated");
            e.placement[1] = in.i32("placement truncated");
        }
        if (v >= 22)
            for (ProjectEntryState& e : m.entries) readImageGeometry(in, e.geometry.emplace(), v, false);
    }
    if (v >= 42) m.matchingStrength = in.f64("settings truncated");
    if (v >= 44) m.s8 = in.u8("settings truncated");
    if (v >= 45) m.maskControlPoints = in.u8("settings truncated");
    for (ProjectEntryState& e : m.entries) {
        // Before version 42 a raw 288-byte record stands in front of each entry's colour block. It
        // is kept as it is, not converted.
        if (v < 42) in.bytes(e.legacyColour.emplace(288).data(), 288, "colour record truncated");
        readColour(in, e.colour, v);
    }
    // There is one overlap list fewer than entries, so 4 entries have 3. The test for entries > 0
    // keeps the unsigned subtraction from wrapping round.
    if (!mr && !m.importedPanorama() && entries > 0) {
        m.overlaps.resize(entries - 1);
        for (ProjectOverlapList& o : m.overlaps) {
            const std::size_t n = in.count(in.i32("overlaps truncated"), 24, std::numeric_limits<std::int32_t>::max(),
                                           "overlap count out of range");
            o.details.resize(n);
            for (auto& d : o.details) in.bytes(d.data(), 24, "overlaps truncated");
        }
        // The index pairs follow the details of all lists as a block of their own, so they need a
        // second loop.
        if (v >= 1)
            for (ProjectOverlapList& o : m.overlaps) {
                o.pair[0] = in.i32("overlaps truncated");
                o.pair[1] = in.i32("overlaps truncated");
            }
    }
    // These two flags are newer than the white balance values after them, yet stand before them in
    // the file.
    if (v >= 46) {
        m.whiteBalanceAuto = in.u8("settings truncated");
        m.whiteBalanceActive = in.u8("settings truncated");
    }
    if (v >= 40) in.array(m.whiteBalance, "settings truncated");
    if (v >= 23) {
        const std::size_t n = in.count(in.i32("graphics truncated"), graphicRecordBytes,
                                       std::numeric_limits<std::int32_t>::max(), "graphics count out of range");
        m.graphics.resize(n);
        for (ProjectGraphic& g : m.graphics) {
            g.flag = in.i32("graphic truncated");
            in.skip(4, "graphic truncated");
            in.array(g.camera, "graphic truncated");
            in.array(g.placement, "graphic truncated");
            std::uint8_t path[graphicPathBytes];
            in.bytes(path, sizeof path, "graphic truncated");
            // Searches one byte less than the field, so a path without a terminator ends up short
            // enough to leave room for one when it is written.
            g.path = fieldText(path, graphicPathBytes - 1);
            if (v < 35) g.path = latin1ToUtf8(g.path);
            std::replace(g.path.begin(), g.path.end(), '\\', '/');
        }
    }
    if (m.contentLevel < 3 || in.bad()) return !in.bad();

    m.hasResult = in.i32("result truncated") != 0;
    if (m.hasResult && mr) {
        in.array(m.resultExtent, "result extent truncated");
        if (!std::all_of(m.resultExtent.begin(), m.resultExtent.end(), [](double v) { return std::isfinite(v); }))
            in.fail("result extent is not a number");
        // Before version 46 the two tilt bounds had the opposite sign. Negating also swaps minimum
        // and maximum, hence the temporary: -10 and 30 become -30 and 10.
        if (v < 46) {
            const double tiltMin = m.resultExtent[2];
            m.resultExtent[2] = -m.resultExtent[3];
            m.resultExtent[3] = -tiltMin;
        }
        m.fillColour = in.i32("result extent truncated");
    } else if (m.hasResult) {
        for (std::int32_t& c : m.resultCrop) c = in.i32("result crop truncated");
        // The shift came with version 5 and the fill colour with version 6; older files keep the
        // defaults.
        if (v >= 5) m.resultShift = in.i32("result crop truncated");
        if (v >= 6) m.fillColour = in.i32("result crop truncated");
    }
    // At content level 3 the result's edit list and the hotspots are stored even when hasResult is
    // 0, so they are read outside the branches above.
    if (!readEdits(in, m.resultEdits)) return false;
    readHotspots(in, m);
    return !in.bad();
}

// Returns false in every case so that a check can refuse in one statement; `error` may be null.
bool refuse(std::string* error, const std::string& why)
{
    if (error) *error = why;
    return false;
}

} // namespace

// Gives the same bytes a project file of the current version holds for this pair, so
// parsePairRecord has to be given that version to read them back.
std::string pairRecordBytes(const ProjectPair& pair)
{
    Out out;
    writePair(out, pair);
    return std::move(out.s);
}

// Reads one pair from the front of a buffer that may hold more; `used` tells how far it reached.
// `pair` and `used` are written only on success. The image indices are not checked here.
bool parsePairRecord(const void* data, std::size_t size, int version, ProjectPair& pair, std::size_t* used)
{
    In in(static_cast<const std::uint8_t*>(data), size);
    ProjectPair p;
    readPair(in, p, version);
    if (in.bad()) return false;
    if (used) *used = size - in.remaining();
    pair = std::move(p);
    return true;
}

// The shape is the first 32-bit integer of the fixed record, in old files as well, since
// readOldHotspot puts it there.
std::int32_t ProjectHotspot::shape() const { return load<std::int32_t>(record.data()); }

// Needs a geometry block whose first byte is not 0 and at least two images; without the block the
// answer is false.
bool ProjectFileModel::hasWrapCopy() const
{
    return !multiRow() && !importedPanorama() && geometry && (*geometry)[0] != 0 && images.size() > 1;
}

// Run-length packing. A control byte c from 128 up repeats the next byte c - 127 times; one below
// 128 is followed by c + 1 bytes as they are. 5 5 5 5 7 8 packs to 131 5 1 7 8. Both forms cover
// at most 128 bytes.
std::vector<std::uint8_t> packMaskBits(const std::vector<std::uint8_t>& bits)
{
    const std::size_t n = bits.size();
    std::vector<std::uint8_t> out;
    // Room for data without runs: one control byte for each started group of 128, next to the data
    // itself.
    out.reserve(n + (n + 127) / 128);
    auto runAt = [&](std::size_t i) {
        std::size_t r = 1;
        while (i + r < n && r < 128 && bits[i + r] == bits[i]) ++r;
        return r;
    };
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = runAt(i);
        // Two equal bytes stay in the literal stretch: as a run they would take two bytes as well
        // and might cost another control byte to resume the literal.
        if (run >= 3) {
            out.push_back(std::uint8_t(128 + run - 1));
            out.push_back(bits[i]);
            i += run;
            continue;
        }
        // Stops at the next run worth packing. The byte at i starts no such run, so the length is
        // at least 1 and literal - 1 below can't wrap.
        std::size_t literal = 0;
        while (i + literal < n && literal < 128 && runAt(i + literal) < 3) ++literal;
        out.push_back(std::uint8_t(literal - 1));
        out.insert(out.end(), bits.begin() + std::ptrdiff_t(i), bits.begin() + std::ptrdiff_t(i + literal));
        i += literal;
    }
    return out;
}

// Unpacked bits take precedence over the packed form. A mask with neither, or with a side below 1,
// gives back its empty bits. The unpacked rows are not stored, so each call unpacks again.
std::vector<std::uint8_t> ProjectMask::rows() const
{
    if (!bits.empty() || packed.empty() || width < 1 || height < 1) return bits;
    return unpackMaskBits(packed.data(), packed.size(), std::size_t(height) * ((std::size_t(width) + 7) / 8));
}

// The result has exactly `count` bytes in every case. Data that is too short or doesn't fit ends
// the loop, and what was not reached stays 0.
std::vector<std::uint8_t> unpackMaskBits(const std::uint8_t* packed, std::size_t packedSize, std::size_t count)
{
    std::vector<std::uint8_t> out(count, 0);
    std::size_t at = 0, filled = 0;
    // Each command takes at least a control byte and one more, so a single byte left over can't
    // form one. `at` never passes packedSize, which keeps the subtraction from wrapping.
    while (filled < count && packedSize - at >= 2) {
        const std::uint8_t c = packed[at++];
        if (c >= 128) {
            const std::size_t r = std::size_t(c - 128) + 1;
            // A run that would pass the end stops the unpacking and is not cut to fit.
            if (r > count - filled) break;
            std::memset(out.data() + filled, packed[at++], r);
            filled += r;
        } else {
            const std::size_t r = std::size_t(c) + 1;
            // A literal must fit the output and also be wholly present in the input.
            if (r > count - filled || r > packedSize - at) break;
            std::memcpy(out.data() + filled, packed + at, r);
            at += r;
            filled += r;
        }
    }
    return out;
}

namespace {
ProjectOpenResult parseProjectBytes(const std::uint8_t* bytes, std::size_t size, ProjectFileModel& model,
                                    std::string* error);
} // namespace

ProjectOpenResult parseProjectFile(const void* data, std::size_t size, ProjectFileModel& model, std::string* error)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // A wrong start or a newer version is answered before anything is parsed. Fewer than five
    // bytes can't be judged here; they go on to the parser, where the header fails as truncated
    // and the result is Damaged.
    if (size >= 5 && (std::memcmp(bytes, projectMagic, 4) != 0 || bytes[4] > currentProjectFileVersion)) {
        if (error) *error = "not a project file of this program";
        return ProjectOpenResult::NotAProject;
    }
    // Every count and size is checked before it allocates, but what is left may still not fit.
    try {
        return parseProjectBytes(bytes, size, model, error);
    } catch (const std::bad_alloc&) {
        if (error) *error = "the project is damaged or too large to open";
        return ProjectOpenResult::Damaged;
    }
}

namespace {

// Parses into a local model and moves it out only on success, so a damaged file leaves the
// caller's model untouched.
ProjectOpenResult parseProjectBytes(const std::uint8_t* bytes, std::size_t size, ProjectFileModel& model,
                                    std::string* error)
{
    In in(bytes, size);
    ProjectFileModel m;
    // The magic is passed over unchecked because parseProjectFile has already compared it.
    in.skip(4, "header truncated");
    m.version = in.u8("header truncated");
    m.contentLevel = in.u8("header truncated");
    m.maxMegapixels = in.u8("header truncated");
    m.stateFlagInverted = in.u8("header truncated");
    m.flags = in.u8("header truncated");
    m.flags2 = in.u8("header truncated");
    in.skip(2, "header truncated");
    const std::int32_t imageCount = in.i32("header truncated");
    // The level decides how much of the file parseBody expects, so it must be in range before that
    // starts.
    if (!in.bad() && m.contentLevel > 3) in.fail("content level out of range");
    if (in.bad() || !parseBody(in, m, imageCount)) {
        if (error) *error = in.reason();
        return ProjectOpenResult::Damaged;
    }
    model = std::move(m);
    return ProjectOpenResult::Ok;
}

} // namespace

// Checks the model against the rules the reader enforces, then writes it in the current version.
// `result` is assigned only at the very end, so a refusal during the writing leaves it unchanged
// too.
bool serializeProjectFile(const ProjectFileModel& m, std::string& result, std::string* error)
{
    if (m.contentLevel > 3) return refuse(error, "content level above 3");
    if (m.images.size() > std::size_t(maxProjectImages)) return refuse(error, "too many images");
    const bool mr = m.multiRow();
    // This check is what allows the code below to dereference the geometry without testing it
    // again.
    if (m.contentLevel >= 1 && !m.geometry) return refuse(error, "no geometry block for content level 1");
    if (m.contentLevel >= 2 && m.entries.size() != m.listSize())
        return refuse(error, "level-2 records do not match the image list");
    // A path needs at least one character, no 0 inside, which would end it early on reading, and
    // room for its terminator: at most maxProjectNameBytes - 1 bytes.
    for (const ProjectImage& image : m.images) {
        if (image.path.empty() || image.path.find('\0') != std::string::npos ||
            image.path.size() >= maxProjectNameBytes)
            return refuse(error, "an image has no storable path: " + image.path);
        if (image.mask) {
            const ProjectMask& k = *image.mask;
            // Asks rows() and not `bits`, because a mask loaded from a file holds only its packed
            // form. The sides are tested first.
            if (k.width < 1 || k.height < 1 ||
                std::uint64_t(k.rows().size()) != std::uint64_t(k.height) * ((std::uint64_t(k.width) + 7) / 8))
                return refuse(error, "a mask does not match its size: " + image.path);
        }
    }
    // The path field has a fixed width and must keep at least one 0 at its end.
    for (const ProjectGraphic& g : m.graphics)
        if (g.path.size() >= graphicPathBytes || g.path.find('\0') != std::string::npos)
            return refuse(error, "the path of an inserted graphic is too long to store: " + g.path);
    // The same rule as in parseBody, which would drop such a pair silently; here it is refused
    // instead.
    for (const ProjectPair& p : m.pairs)
        if (p.a < 0 || p.a >= p.b || std::size_t(p.b) >= m.images.size())
            return refuse(error, "a pair names images outside the list");
    // The reader takes a count from this limit up as no hotspots, so a longer list would be lost
    // on the next load.
    if (m.hotspots.size() >= std::size_t(hotspotCountLimit)) return refuse(error, "too many hotspots");
    for (const ProjectHotspot& h : m.hotspots)
        for (const std::string* t : {&h.texts[0], &h.texts[1], &h.texts[2], &h.texts[3], &h.texts[4], &h.texts[5],
                                     &h.media[0], &h.media[1]})
            if (t->size() > std::size_t(maxHotspotText) || t->find('\0') != std::string::npos)
                return refuse(error, "a hotspot text cannot be stored");

    Out out;
    out.put(projectMagic, 4);
    out.u8(currentProjectFileVersion);
    out.u8(m.contentLevel);
    out.u8(m.maxMegapixels);
    out.u8(m.stateFlagInverted);
    out.u8(m.flags);
    out.u8(m.flags2);
    out.zeros(2);
    out.i32(std::int32_t(m.images.size()));

    // From here on the order must follow parseBody at the current version. Its version tests all
    // pass there, so only multiRow, importedPanorama, the content level and the presence flags
    // choose between fields.
    out.i32(m.outputCode);
    out.i32(m.pipelineFlags);
    out.i32(m.interpolation);
    out.i32(m.renderOptions);
    out.zeros(240);
    if (mr) out.i32(m.storedOption);
    out.put(m.camera.data(), m.camera.size());
    out.f64(m.outputScale);
    out.i32(m.s1);
    out.f64(m.s2);
    out.f64(m.s3);
    out.i32(m.vignettingMode);
    out.i32(encodeS5(m.s5));
    out.i32(m.s6);
    out.i32(m.lensMode);
    out.i32(0);
    out.array(m.lens);
    out.i32(0);
    out.array(m.srGeometry);
    out.f64(m.configuredFocalLength);
    out.i32(m.savedFocalMode);
    // The block has a fixed place in a multi-row file, so a missing grid is written as zeros and
    // comes back as a grid that is present.
    if (mr) {
        static const std::array<std::uint8_t, 124> noGrid{};
        out.put(m.grid ? m.grid->data() : noGrid.data(), 124);
    }
    out.i32(std::int32_t(m.preview.size()));
    out.put(m.preview.data(), m.preview.size());
    for (const ProjectImage& image : m.images) {
        out.put(image.path.data(), image.path.size());
        out.u8(0);
        out.i32(image.width);
        out.i32(image.height);
        out.u8(0);
        if (mr) {
            out.i32(image.trailing[0]);
            out.i32(image.trailing[1]);
        }
    }
    for (const ProjectImage& image : m.images) {
        const ProjectSourceRecord& s = image.source;
        out.i32(s.bitDepthMode);
        out.i32(s.cameraWhiteBalance);
        out.i32(s.autoWhiteBalance);
        out.f32(s.brightness);
        out.i32(s.outputColourSpace);
        out.i32(s.noAutoBrightening);
        out.i32(s.highlightMode);
        out.i32(s.extra);
    }
    if (!mr)
        for (const ProjectImage& image : m.images)
            if (!writeEdits(out, image.edits)) return refuse(error, "an edit list cannot be stored");
    if (mr) {
        out.i32(m.quality);
        if (m.contentLevel >= 1) out.put(m.geometry->data(), 128);
    }
    for (const ProjectImage& image : m.images) {
        // One 0 stands for no mask; width and height must not follow it, as readMask returns right
        // after reading it.
        if (!image.mask) {
            out.i32(0);
            continue;
        }
        // Unpacked bits, when there are any, are packed afresh; otherwise the packed bytes from
        // loading go out unchanged.
        const std::vector<std::uint8_t> packed =
            image.mask->bits.empty() ? image.mask->packed : packMaskBits(image.mask->bits);
        if (packed.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
            return refuse(error, "a mask is too large to store");
        out.i32(std::int32_t(packed.size()));
        out.i32(image.mask->width);
        out.i32(image.mask->height);
        out.put(packed.data(), packed.size());
    }
    for (const ProjectImage& image : m.images)
        for (double c : image.circle) out.f64(c);
    // writeBlob has already set the error text, so refuse() is not used here.
    if (!writeBlob(out, m.exportSettingsBlob, error) || !writeBlob(out, m.exportViewBlob, error)) return false;
    out.i32(m.hdrMode);
    // The current version always has this part, so defaults are written when the model has none.
    writePostProcessing(out, m.postProcessing ? *m.postProcessing : ProjectPostProcessing{});

    if (!mr && m.contentLevel >= 1) {
        out.put(m.geometry->data(), 128);
        if (m.importedPanorama())
            for (double o : m.importedOrientation) out.f64(o);
    }
    if (m.contentLevel >= 2) {
        // Each entry has a fixed place in the list, so one without geometry is written with
        // default values to keep the following entries aligned.
        static const ProjectImageGeometry noGeometry;
        if (mr) {
            for (const ProjectEntryState& e : m.entries) writeImageGeometry(out, e.geometry ? *e.geometry : noGeometry, true);
            out.i32(std::int32_t(m.pairs.size()));
            for (const ProjectPair& p : m.pairs) writePair(out, p);
            out.i32(std::int32_t(m.placedImages.size()));
            for (std::int32_t i : m.placedImages) out.i32(i);
        } else {
            for (const ProjectEntryState& e : m.entries) {
                out.i32(e.placement[0]);
                out.i32(e.placement[1]);
            }
            for (const ProjectEntryState& e : m.entries) writeImageGeometry(out, e.geometry ? *e.geometry : noGeometry, false);
        }
        out.f64(m.matchingStrength);
        out.u8(m.s8);
        out.u8(m.maskControlPoints);
        for (const ProjectEntryState& e : m.entries) writeColour(out, e.colour);
        if (!mr && !m.importedPanorama() && !m.entries.empty()) {
            // The lists are written without a count of their own; the reader works it out from the
            // number of entries, so a mismatch would shift all that follows.
            if (m.overlaps.size() != m.entries.size() - 1)
                return refuse(error, "overlap lists do not match the image list");
            for (const ProjectOverlapList& o : m.overlaps) {
                out.i32(std::int32_t(o.details.size()));
                for (const auto& d : o.details) out.put(d.data(), d.size());
            }
            for (const ProjectOverlapList& o : m.overlaps) {
                out.i32(o.pair[0]);
                out.i32(o.pair[1]);
            }
        }
        out.u8(m.whiteBalanceAuto);
        out.u8(m.whiteBalanceActive);
        out.array(m.whiteBalance);
        out.i32(std::int32_t(m.graphics.size()));
        for (const ProjectGraphic& g : m.graphics) {
            out.i32(g.flag);
            out.zeros(4);
            out.array(g.camera);
            out.array(g.placement);
            out.put(g.path.data(), g.path.size());
            // Fills the field up to its fixed width, which also supplies the terminator.
            out.zeros(graphicPathBytes - g.path.size());
        }
    }
    if (m.contentLevel >= 3) {
        out.i32(m.hasResult ? 1 : 0);
        if (m.hasResult && mr) {
            // The extent goes out with the signs it has in memory; the change of sign on reading
            // applies only to files before version 46.
            out.array(m.resultExtent);
            out.i32(m.fillColour);
        } else if (m.hasResult) {
            for (std::int32_t c : m.resultCrop) out.i32(c);
            out.i32(m.resultShift);
            out.i32(m.fillColour);
        }
        if (!writeEdits(out, m.resultEdits)) return refuse(error, "the result's edit list cannot be stored");
        writeHotspots(out, m.hotspots);
    }
    result = std::move(out.s);
    return true;
}

// CannotOpen covers what happens before the bytes are in memory; from there on parseProjectFile
// decides between Ok, NotAProject and Damaged.
ProjectOpenResult readProjectFile(const std::string& path, ProjectFileModel& model, std::string* error)
{
    std::string bytes;
    // A name that is there but is no file to read (a FIFO, a device, a folder) was found: it is
    // said as what it is, not as a file that is missing.
    if (!platform::isReadableRegularFile(path)) {
        // stat succeeding means the name exists, which selects the message; the result is
        // CannotOpen either way.
        struct stat st{};
        if (error)
            *error = ::stat(path.c_str(), &st) == 0 ? "not a readable regular file: " + path : "cannot read " + path;
        return ProjectOpenResult::CannotOpen;
    }
    if (platform::readWholeFile(path, maxProjectFileBytes, bytes) != platform::ReadResult::Ok) {
        if (error) *error = "cannot read " + path;
        return ProjectOpenResult::CannotOpen;
    }
    return parseProjectFile(bytes.data(), bytes.size(), model, error);
}

// The whole file is built in memory first, so a model that is refused leaves the file on disk
// alone.
bool saveProjectFile(const std::string& path, const ProjectFileModel& model, std::string* error)
{
    std::string bytes;
    if (!serializeProjectFile(model, bytes, error)) return false;
    return platform::writeFileAtomically(path, bytes, 0666, error);
}

// Picks the lowest level that still holds what the project has. Hotspots or an edited result force
// 3 at any stage, because only level 3 stores them; stage 10 without them gives 2. From level 1 up
// serializeProjectFile also demands a geometry block, which is not checked here.
std::uint8_t projectContentLevel(int stage, bool hasHotspots, bool resultWithEdits, bool geometryValid)
{
    if (stage >= 12 || hasHotspots || resultWithEdits) return 3;
    if (stage >= 10) return 2;
    return geometryValid ? 1 : 0;
}

// Fits the canvas into 280 x 56 and keeps its proportions; a smaller canvas keeps its size. The
// limit of 5 is 280 / 56: 2800 x 280 has ratio 10 and becomes 280 x 28, while 4000 x 1000 has
// ratio 4 and becomes 224 x 56. A canvas without area gives the default size.
PreviewSize projectPreviewSize(int canvasWidth, int canvasHeight)
{
    if (canvasWidth <= 0 || canvasHeight <= 0) return {};
    int w = canvasWidth, h = canvasHeight;
    if (w > 280 || h > 56) {
        const double q = 1.0 / h;
        if (q * w >= 5.0) {
            h = int(std::trunc(double(h) * 280.0 / w));
            w = 280;
        } else {
            w = int(std::trunc(double(w) * 56.0 * q));
            h = 56;
        }
    }
    // For a very long canvas the truncation can reach 0: 100000 x 100 gives a height of 0.28,
    // which is raised to 1.
    return {std::clamp(w, 1, 280), std::clamp(h, 1, 56)};
}

// The encoder belongs to the host and may be absent. Without it, or when it returns nothing, the
// result is empty, which the file stores as a preview of length 0.
std::vector<std::uint8_t> encodeProjectPreview(const void* pixels, int width, int height)
{
    std::vector<std::uint8_t> bytes;
    int size = 0;
    void* encoded = hostCallbacks->jpegEncode ? hostCallbacks->jpegEncode(pixels, width, height, &size) : nullptr;
    if (!encoded) return bytes;
    if (size > 0) bytes.assign(static_cast<const std::uint8_t*>(encoded), static_cast<const std::uint8_t*>(encoded) + size);
    // The host's buffer goes back to the host after the copy, also when the reported size was not
    // positive.
    hostCallbacks->jpegRelease(encoded);
    return bytes;
}

// Looks only at the magic and the version, so a damaged project still counts as one.
bool isProjectFile(const std::string& path)
{
    // Tested before opening, since opening a FIFO for reading could block until something writes
    // to it.
    if (!platform::isReadableRegularFile(path)) return false;
    std::ifstream file(path, std::ios::binary);
    char head[5] = {};
    // A file of fewer than five bytes fails the read and gives false. The cast on the version byte
    // matters: as a signed char, a value from 128 up would be negative and pass as old enough.
    return file.read(head, 5) && std::memcmp(head, projectMagic, 4) == 0 &&
           std::uint8_t(head[4]) <= currentProjectFileVersion;
}

} // namespace norv
