/*
 * Drives an image plug-in module in-process: it builds IORecord structures whose callbacks point
 * back at in-memory Image and Holders objects, then calls the entry point for the chosen format.
 * Pixels pass through the row callbacks, tags and colour profiles through the holder callbacks,
 * and the result comes back as an integer where loadFile takes 1 as success. Records hold raw
 * pointers to the image, holders and file name, so these must outlive the call. The rest is
 * support for checking files: temporary folders, shell commands, byte-level file access and a
 * gradient pattern.
 */
#include "tests/plugins/common/TestHost.h"

#include "lib/2D/HalfFloat.h"
#include "platform/module.h"
#include "platform/paths.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testhost {

namespace {

// The module is loaded on first use and the handle is shared by later calls. If loading throws,
// the static stays uninitialised, so the next call tries again.
void* plugin()
{
    static void* module = [] {
        std::string error;
        void* m = platform::loadModule(std::string(NORV_TEST_PLUGIN_DIR) + "/common.pio", &error);
        if (!m) throw std::runtime_error("cannot load common.pio: " + error);
        return m;
    }();
    return module;
}

int bytesPerPixelOf(int type)
{
    switch (type) {
    case IoPixelType::Rgba16:
    case IoPixelType::RgbaHalf:
        return 8;
    case IoPixelType::RgbaFloat:
        return 16;
    default:
        return 4;
    }
}

// A null return is how the host refuses a row. With refuseFrom at 10, rows 0 to 9 are served and
// row 10 onward is refused; -1 turns that limit off, and refuseRows overrides it by refusing
// everything.
extern "C" void* rowPointer(void* user, int row, int)
{
    auto* image = static_cast<Image*>(user);
    if (image->refuseRows || (image->refuseFrom >= 0 && row >= image->refuseFrom)) return nullptr;
    if (row < 0 || row >= image->height) return nullptr;
    return image->row(row);
}

extern "C" void rowDone(void* user, int)
{
    ++static_cast<Image*>(user)->rowsDone;
}

extern "C" void* hostAllocFn(std::uint32_t size)
{
    // malloc(0) may return null, so at least one byte is requested and null can only mean that
    // memory ran out.
    return std::malloc(size ? size : 1);
}

// The old contents are dropped, not copied. The old block is freed first, so its pointer is dead
// even when the new allocation fails.
extern "C" void* hostReallocFn(void* old, std::uint32_t size)
{
    std::free(old);
    return std::malloc(size ? size : 1);
}

extern "C" void hostFreeFn(void* p)
{
    std::free(p);
}

// Values must point to six integers. An entry whose name is still empty counts as new and has its
// number appended to tagOrder; once it is named, later adds replace text and values but keep the
// name and the position.
extern "C" int addTag(void* holder, int tag, const char* name, const char* text, const std::int32_t* values)
{
    if (!holder) return 0;
    auto* h = static_cast<Holders*>(holder);
    Tag& t = h->tags[tag];
    if (t.name.empty()) {
        t.name = name ? name : "";
        h->tagOrder.push_back(tag);
    }
    t.text = text ? text : "";
    std::memcpy(t.values, values, sizeof t.values);
    return 1;
}

extern "C" int getTag(void* holder, int tag, char* out, int outSize, std::int32_t* values)
{
    if (!holder || !out || outSize <= 0) return 0;
    auto* h = static_cast<Holders*>(holder);
    const auto it = h->tags.find(tag);
    // The terminator must fit too: a text of 4 characters needs outSize of at least 5. A refusal
    // leaves both output buffers untouched.
    if (it == h->tags.end() || int(it->second.text.size()) >= outSize) return 0;
    std::memcpy(out, it->second.text.c_str(), it->second.text.size() + 1);
    std::memcpy(values, it->second.values, sizeof it->second.values);
    return 1;
}

extern "C" int tagCount(void* holder)
{
    return holder ? int(static_cast<Holders*>(holder)->tags.size()) : 0;
}

// The bytes are copied, so the caller's buffer is free for reuse afterwards. Null or zero-length
// input leaves the stored profile empty, which iccData then reports as null.
extern "C" int setIcc(void* holder, const void* bytes, std::uint32_t length, IORecord*)
{
    if (!holder) return 0;
    auto* h = static_cast<Holders*>(holder);
    h->icc.clear();
    if (bytes && length)
        h->icc.assign(static_cast<const std::uint8_t*>(bytes),
                      static_cast<const std::uint8_t*>(bytes) + length);
    return 0;
}

extern "C" void* iccData(void* holder)
{
    auto* h = static_cast<Holders*>(holder);
    return h->icc.empty() ? nullptr : h->icc.data();
}

extern "C" std::uint32_t iccSize(void* holder)
{
    return std::uint32_t(static_cast<Holders*>(holder)->icc.size());
}

extern "C" int setDefaultIcc(void* holder)
{
    if (!holder) return 0;
    static_cast<Holders*>(holder)->defaultIccSet = true;
    return 1;
}

// Test conversions: integers to and from unit floats, without colour management.
extern "C" void convertPixels(const void* src, int srcType, void* dst, int dstType, int first, int last, bool,
                              void*, void*)
{
    // The range is half-open, and x indexes source and destination alike, so both pointers must
    // refer to pixel 0 and not to pixel first.
    for (int x = first; x < last; ++x)
        for (int c = 0; c < 4; ++c) {
            double v = 0;
            switch (srcType) {
            case IoPixelType::Rgba8:
                v = static_cast<const std::uint8_t*>(src)[4 * x + c] / 255.0;
                break;
            case IoPixelType::Rgba16:
                v = static_cast<const std::uint16_t*>(src)[4 * x + c] / 65535.0;
                break;
            case IoPixelType::RgbaHalf:
                v = norv::halfToFloat(static_cast<const std::uint16_t*>(src)[4 * x + c]);
                break;
            case IoPixelType::RgbaFloat:
                v = static_cast<const float*>(src)[4 * x + c];
                break;
            }
            const bool srcInt = srcType == IoPixelType::Rgba8 || srcType == IoPixelType::Rgba16;
            const bool dstInt = dstType == IoPixelType::Rgba8 || dstType == IoPixelType::Rgba16;
            // Integer formats keep transparency in the fourth channel, float formats opacity. An
            // Rgba8 value of 0 therefore becomes 1.0 in RgbaFloat, while conversions within one
            // group leave the channel alone.
            if (c == 3 && srcInt != dstInt) v = 1.0 - v; // transparency <-> opacity
            // Only integer targets are clamped, since casting an out-of-range double to an integer
            // is undefined. A float colour of 2.0 becomes 255 in Rgba8 but stays 2.0 in RgbaHalf.
            v = dstInt ? std::fmin(std::fmax(v, 0.0), 1.0) : v;
            switch (dstType) {
            case IoPixelType::Rgba8:
                static_cast<std::uint8_t*>(dst)[4 * x + c] = std::uint8_t(v * 255 + 0.5);
                break;
            case IoPixelType::Rgba16:
                static_cast<std::uint16_t*>(dst)[4 * x + c] = std::uint16_t(v * 65535 + 0.5);
                break;
            case IoPixelType::RgbaHalf:
                norv::floatToHalf(static_cast<std::uint16_t*>(dst) + 4 * x + c, float(v));
                break;
            case IoPixelType::RgbaFloat:
                static_cast<float*>(dst)[4 * x + c] = float(v);
                break;
            }
        }
}

// Only the address matters: it gives the record a non-null pixelConverter, and convertPixels
// ignores its last two arguments.
int converterToken;

} // namespace

Image::Image(int w, int h, int type)
    : width(w), height(h), pixelType(type), bytesPerPixel(bytesPerPixelOf(type)),
      pixels(std::size_t(w) * std::size_t(h) * std::size_t(bytesPerPixelOf(type)), 0)
{
}

// Values come back as stored, not scaled to a unit range: 0 to 255 for Rgba8, 0 to 65535 for
// Rgba16. The coordinates are not checked.
double Image::at(int x, int y, int c) const
{
    const std::uint8_t* p = row(y) + std::size_t(x) * bytesPerPixel;
    switch (pixelType) {
    case IoPixelType::Rgba16:
        return reinterpret_cast<const std::uint16_t*>(p)[c];
    case IoPixelType::RgbaHalf:
        return norv::halfToFloat(reinterpret_cast<const std::uint16_t*>(p)[c]);
    case IoPixelType::RgbaFloat:
        return reinterpret_cast<const float*>(p)[c];
    default:
        return p[c];
    }
}

Holders::~Holders()
{
    // The block is released with free to match hostAllocFn, which the record offers for
    // allocation. A null pointer is harmless here.
    std::free(exifBlock);
}

std::vector<std::uint8_t> Holders::exifTiff() const
{
    if (!exifBlock) return {};
    const auto* b = static_cast<const std::uint8_t*>(exifBlock);
    // The first two bytes hold the block's total length, high byte first, counted from the block's
    // start. Bytes 0x01 0x08 give 264, and dropping the 8 leading bytes leaves 256.
    const std::size_t total = std::size_t(b[0]) << 8 | b[1];
    return std::vector<std::uint8_t>(b + 8, b + total);
}

IoEntryFn entry(Format format)
{
    // The order must follow the Format enum, which serves as the index: Tiff picks IOEntry and
    // Psd, value 3, picks IOEntry4. FormatCount is not a valid argument.
    static const char* names[] = {"IOEntry",  "IOEntry2", "IOEntry3", "IOEntry4",
                                  "IOEntry5", "IOEntry6", "IOEntry7"};
    return reinterpret_cast<IoEntryFn>(platform::moduleSymbol(plugin(), names[format]));
}

std::int64_t call(Format format, int command, IORecord* rec)
{
    // Starting at -1 makes an entry point that never writes a result look like a failure, not a
    // success.
    std::int64_t result = -1;
    entry(format)(command, rec, &result);
    return result;
}

std::string pluginError()
{
    using ErrorFn = const char* (*)();
    auto fn = reinterpret_cast<ErrorFn>(platform::moduleSymbol(plugin(), "commonPluginLastError"));
    return fn ? fn() : std::string();
}

namespace {

// Null holders switch off tag reading and the profile setter. addTag stays installed and returns 0
// when it is handed a null holder.
void fillCommon(IORecord& r, Holders* holders)
{
    r.detailLevel = 3;
    r.alloc = hostAllocFn;
    r.reallocDiscard = hostReallocFn;
    r.free = hostFreeFn;
    r.metadataWanted = 1;
    r.metadataUser = holders;
    r.exifBlock = holders ? &holders->exifBlock : nullptr;
    r.addMetadataTag = addTag;
    r.getMetadataTag = holders ? getTag : nullptr;
    r.metadataTagCount = holders ? tagCount : nullptr;
    r.iccWanted = holders ? 1 : 0;
    r.iccUser = holders;
    r.setIcc = holders ? setIcc : nullptr;
    r.iccData = iccData;
    r.iccSize = iccSize;
    r.setDefaultIcc = setDefaultIcc;
    r.convertPixels = convertPixels;
    r.pixelConverter = &converterToken;
    r.programName = "Quillmere 4";
}

// The record stores only a raw character pointer, so the text must live somewhere after the
// builder returns. Eight slots per thread are reused in turn: the ninth name overwrites the first,
// so no more than eight records per thread can be in use at once.
std::u16string& keepName(const std::u16string& file)
{
    thread_local std::u16string names[8];
    thread_local int next = 0;
    std::u16string& slot = names[next++ % 8];
    slot = file;
    return slot;
}

} // namespace

IORecord loadRecord(const std::u16string& file, Image* target, Holders* holders, bool infoOnly)
{
    IORecord r{};
    r.fileName = keepName(file).c_str();
    fillCommon(r, holders);
    r.infoOnly = infoOnly ? 1 : 0;
    r.loadRowPointer = rowPointer;
    r.loadRowDone = rowDone;
    // An info-only record carries no size, format or row user; the plug-in is expected to fill in
    // width and height, which loadFile reads back.
    if (target && !infoOnly) {
        r.requestedFormat = target->pixelType;
        r.width = r.maxWidth = target->width;
        r.height = r.maxHeight = target->height;
        r.loadRowUser = target;
    }
    r.colorSpaceIndex = 5;
    r.writePixelFormat = 4;
    return r;
}

IORecord saveRecord(const std::u16string& file, Image* source, Holders* holders, int writePixelFormat,
                    int dpi, const char* xmp)
{
    IORecord r{};
    r.fileName = keepName(file).c_str();
    fillCommon(r, holders);
    r.infoOnly = 1;
    r.pixelFormat = r.requestedFormat = source->pixelType;
    r.width = source->width;
    r.height = source->height;
    // The resolution sits in the upper 16 bits: 72 dpi is stored as 4718592.
    r.resolutionX = r.resolutionY = dpi << 16;
    r.saveRowPointer = rowPointer;
    r.saveRowDone = rowDone;
    r.saveRowUser = source;
    r.xmpPacket = xmp;
    r.writePixelFormat = writePixelFormat;
    return r;
}

// Works in two passes: an info-only call finds the size, then a second call fills a buffer of that
// size or of the given limits. Each limit applies to its own axis, and 0 means the file's own
// size. On failure, out keeps its previous content.
bool loadFile(Format format, const std::string& file, Image& out, Holders* holders, int pixelType, int maxW,
              int maxH)
{
    IORecord info = loadRecord(wide(file), nullptr, nullptr, true);
    if (call(format, IoCommand::Load, &info) != 1) return false;
    const int w = maxW > 0 ? maxW : info.width, h = maxH > 0 ? maxH : info.height;
    Image target(w, h, pixelType);
    IORecord r = loadRecord(wide(file), &target, holders);
    if (call(format, IoCommand::Load, &r) != 1) return false;
    // Keep what was delivered.
    Image delivered(r.outWidth, r.outHeight, pixelType);
    // Rows are copied singly because the two images may differ in stride. With limits of 100 x 100
    // and a delivered size of 100 x 66, the result has 66 rows and the unused rest of the target
    // is dropped.
    for (int y = 0; y < r.outHeight; ++y)
        std::memcpy(delivered.row(y), target.row(y), std::size_t(r.outWidth) * delivered.bytesPerPixel);
    delivered.rowsDone = target.rowsDone;
    out = std::move(delivered);
    return true;
}

std::u16string wide(const std::string& utf8)
{
    return platform::fromUtf8(utf8);
}

TempFolder::TempFolder()
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/norv-io-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) throw std::runtime_error("mkdtemp failed");
    path = made;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
}

std::string tool(const std::string& name)
{
    // The system's own copy first: a wrapper of the same name elsewhere may change the output.
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        const std::string candidate = folder + name;
        if (std::filesystem::exists(candidate)) return candidate;
    }
    return {};
}

// Returns -1 when the command cannot be started or does not exit normally, for example when a
// signal ends it. The redirection is appended to the text, so in a command list it covers only the
// last command.
int run(const std::string& command, std::string* output)
{
    std::FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    const int status = pclose(p);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quote(const std::string& s)
{
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Image pattern(int width, int height, int pixelType, bool withTransparency)
{
    Image img(width, height, pixelType);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Blue rises from left to right, green from top to bottom and red along the diagonal.
            // The lower bound of 1 avoids dividing by zero when an image is one pixel wide or
            // high.
            const double b = double(x) / std::max(width - 1, 1);
            const double g = double(y) / std::max(height - 1, 1);
            const double r = double(x + y) / std::max(width + height - 2, 1);
            // The half-transparent corner spans a quarter of each side by integer division: 2 x 2
            // pixels of an 8 x 8 image, and none if a side is shorter than 4.
            const bool clear = withTransparency && x < width / 4 && y < height / 4;
            const double opacity = clear ? 0.5 : 1.0;
            const double v[4] = {b, g, r, opacity};
            std::uint8_t* p = img.row(y) + std::size_t(x) * img.bytesPerPixel;
            for (int c = 0; c < 4; ++c) {
                switch (pixelType) {
                case IoPixelType::Rgba8:
                    // Stored as transparency, so opaque pixels get 0 and an opacity of 0.5 gives
                    // 127.5, rounded to 128.
                    p[c] = std::uint8_t(std::lround((c == 3 ? 1.0 - v[c] : v[c]) * 255));
                    break;
                case IoPixelType::Rgba16:
                    reinterpret_cast<std::uint16_t*>(p)[c] =
                        std::uint16_t(std::lround((c == 3 ? 1.0 - v[c] : v[c]) * 65535));
                    break;
                case IoPixelType::RgbaHalf:
                    // Float colours are doubled to run from 0 to 2, so the pattern includes values
                    // above 1 that integer formats cannot hold. Opacity is not scaled.
                    norv::floatToHalf(reinterpret_cast<std::uint16_t*>(p) + c,
                                      float(v[c] * (c == 3 ? 1.0 : 2.0)));
                    break;
                case IoPixelType::RgbaFloat:
                    reinterpret_cast<float*>(p)[c] = float(v[c] * (c == 3 ? 1.0 : 2.0));
                    break;
                }
            }
        }
    return img;
}

std::vector<std::uint8_t> readBytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    // Stream buffer iterators deliver each byte unchanged, whitespace included. A file that cannot
    // be opened yields an empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace testhost
