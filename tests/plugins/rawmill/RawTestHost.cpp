/*
 * Plays the host side of the plug-in interface so that tests can call the plug-in directly and
 * inspect what it did. A test builds a record with loadRecord and passes it to RawPlugin::call;
 * the plug-in then reaches back through the static callbacks, whose user pointers lead to the
 * test's own image, tag and ICC holders. Those holders only record what arrives, and the test
 * checks them after the call. The record borrows everything it points to, so path, image and
 * holders must outlive the call. Small helpers for temporary folders and shell commands complete
 * the set.
 */
#include "RawTestHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>

namespace rawtest {
namespace {
constexpr std::size_t guardBytes = 32;
constexpr unsigned char guardValue = 0xA5;
} // namespace

// The stride is computed from the parameters: 8 pixels of 4 bytes give 8 * 4 + 32 = 64 bytes per
// row. The fill goes in first because it also covers the guard areas, which are then overwritten.
HostImage::HostImage(int w, int h, std::size_t bytes, unsigned char fill)
    : width(w), height(h), pixelBytes(bytes), stride(std::size_t(w) * bytes + guardBytes)
{
    data.assign(stride * std::size_t(h), fill);
    for (int y = 0; y < h; ++y)
        std::memset(row(y) + std::size_t(w) * bytes, guardValue, guardBytes);
}

bool HostImage::guardsIntact() const
{
    for (int y = 0; y < height; ++y) {
        const unsigned char* g = data.data() + std::size_t(y) * stride + std::size_t(width) * pixelBytes;
        for (std::size_t i = 0; i < guardBytes; ++i)
            if (g[i] != guardValue)
                return false;
    }
    return true;
}

void* HostImage::rowPointer(void* user, int row, int)
{
    auto* image = static_cast<HostImage*>(user);
    if (row < 0 || row >= image->height) {
        // Remembered on the image, so a test can still see the request after the plug-in has
        // handled the null.
        image->refusedRow = true;
        return nullptr;
    }
    return image->row(row);
}

void HostImage::rowDone(void* user, int row)
{
    static_cast<HostImage*>(user)->rowsDone.push_back(row);
}

const HostTag* TagHolder::find(int tag) const
{
    for (const HostTag& t : tags)
        if (t.tag == tag)
            return &t;
    return nullptr;
}

// A tag number is kept once: a repeat replaces text and values but leaves the first name and
// position. When given, values must point to six integers; when null, the entry holds six zeros.
int TagHolder::add(void* holder, int tag, const char* name, const char* text, const std::int32_t* values)
{
    if (!holder)
        return 0;
    auto* h = static_cast<TagHolder*>(holder);
    HostTag t{tag, name ? name : "", text ? text : "", {}};
    if (values)
        std::memcpy(t.values, values, sizeof t.values);
    for (HostTag& existing : h->tags)
        if (existing.tag == tag) {
            existing.text = t.text;
            std::memcpy(existing.values, t.values, sizeof t.values);
            return 1;
        }
    h->tags.push_back(t);
    return 1;
}

int IccHolder::set(void* holder, const void* bytes, std::uint32_t length, IORecord*)
{
    if (!holder)
        return 0;
    auto* h = static_cast<IccHolder*>(holder);
    // Counted before the bytes are looked at, so a call with null or empty data still counts and
    // leaves the profile empty.
    ++h->calls;
    h->bytes.clear();
    if (bytes && length)
        h->bytes.assign(static_cast<const unsigned char*>(bytes), static_cast<const unsigned char*>(bytes) + length);
    return 0;
}

namespace {
struct FakeProfile
{
    int index;
};
FakeProfile fakeProfiles[11] = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}};
} // namespace

void* standardProfile(int index, bool)
{
    return index >= 0 && index < 11 ? &fakeProfiles[index] : nullptr;
}

// Works in two steps: a null buffer asks for the size, and a second call fetches the bytes. A size
// below 16 returns 0 and leaves the buffer untouched.
int profileBytes(void* profile, void* buffer, int* size)
{
    if (!buffer) {
        *size = 16;
        return 16;
    }
    if (*size < 16)
        return 0;
    unsigned char bytes[16] = {'P', 'R', 'O', 'F'};
    const int index = static_cast<FakeProfile*>(profile)->index;
    std::memcpy(bytes + 4, &index, 4);
    std::memcpy(buffer, bytes, 16);
    return 1;
}

// Recovers the index written by profileBytes, or -1 if length or prefix differ; the last eight
// bytes are not compared.
int profileIndexOf(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() != 16 || std::memcmp(bytes.data(), "PROF", 4) != 0)
        return -1;
    int index = 0;
    std::memcpy(&index, bytes.data() + 4, 4);
    return index;
}

std::vector<std::pair<int, int>>& progressLog()
{
    thread_local std::vector<std::pair<int, int>> log;
    return log;
}

void recordProgress(int done, int total)
{
    progressLog().emplace_back(done, total);
}

RawPlugin::RawPlugin()
{
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test, and
    // RTLD_LOCAL keeps the plug-in's symbols out of later global lookups.
    handle_ = dlopen(NORV_RAWMILL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (handle_)
        entry_ = reinterpret_cast<IoEntryFn>(dlsym(handle_, "IOEntry"));
}

RawPlugin::~RawPlugin()
{
    if (handle_)
        dlclose(handle_);
}

std::int64_t RawPlugin::call(int command, IORecord* record) const
{
    // A sentinel, so an entry that never writes its result shows up as -12345. Callers must have
    // checked loaded() first.
    std::int64_t result = -12345;
    entry_(command, record, &result);
    return result;
}

void* RawPlugin::symbol(const char* name) const
{
    return handle_ ? dlsym(handle_, name) : nullptr;
}

// Widens byte by byte, so the result is right for ASCII paths only.
std::u16string utf16(const std::string& text)
{
    std::u16string out;
    for (unsigned char c : text)
        out += char16_t(c);
    return out;
}

IORecord loadRecord(const std::u16string& path, HostImage* image, int requestedFormat, TagHolder* tags, IccHolder* icc)
{
    IORecord r;
    std::memset(&r, 0, sizeof r);
    r.fileName = path.c_str();
    r.requestedFormat = requestedFormat;
    r.detailLevel = 3;
    r.progress = recordProgress;
    if (image) {
        r.width = image->width;
        r.height = image->height;
        r.maxWidth = image->width;
        r.maxHeight = image->height;
        r.loadRowPointer = HostImage::rowPointer;
        r.loadRowDone = HostImage::rowDone;
        r.loadRowUser = image;
    }
    r.rawBrightness = 1.0;
    r.rawOutputColorSpace = 1;
    r.metadataWanted = 1;
    r.metadataUser = tags;
    r.addMetadataTag = TagHolder::add;
    r.iccWanted = icc ? 1 : 0;
    r.iccUser = icc;
    r.setIcc = IccHolder::set;
    r.standardProfile = standardProfile;
    r.profileBytes = profileBytes;
    return r;
}

TempFolder::TempFolder()
{
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/rawmill-test-XXXXXX";
    if (const char* made = mkdtemp(pattern))
        path_ = made;
}

TempFolder::~TempFolder()
{
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

bool runCommand(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    // pclose gives the wait status, which is 0 only for a normal exit with code 0.
    return pclose(pipe) == 0;
}

bool toolExists(const std::string& name)
{
    std::string out;
    return runCommand("command -v " + name + " 2>/dev/null", out) && !out.empty();
}

std::filesystem::path samplesFolder()
{
    return std::filesystem::path(NORV_SOURCE_DIR) / "tests" / "plugins" / "rawmill" / "raw-metadata";
}

} // namespace rawtest
