#pragma once

#include "plugins/abi/ImageIoAbi.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A small stand-in for the program's side of the image plug-in interface: it binds rawmill.pio
// by path and offers destination rows with guard bytes, a tag holder, an ICC holder, standard
// profiles and a progress recorder, so the plug-in is tested exactly as the program calls it.
namespace rawtest {

// Destination rows of width pixels; every row is followed by guard bytes that must stay intact,
// and rows outside [0, height) are refused (null), as the program's images do.
struct HostImage
{
    HostImage(int width, int height, std::size_t pixelBytes, unsigned char fill = 0xCD);
    int width;
    int height;
    std::size_t pixelBytes;
    std::size_t stride;
    std::vector<unsigned char> data;
    std::vector<int> rowsDone;
    bool refusedRow = false;

    unsigned char* row(int y) { return data.data() + std::size_t(y) * stride; }
    const unsigned char* pixel(int x, int y) const { return data.data() + std::size_t(y) * stride + std::size_t(x) * pixelBytes; }
    bool guardsIntact() const;

    static void* rowPointer(void* user, int row, int flag);
    static void rowDone(void* user, int row);
};

struct HostTag
{
    int tag;
    std::string name;
    std::string text;
    std::int32_t values[6];
};

struct TagHolder
{
    std::vector<HostTag> tags;
    const HostTag* find(int tag) const;
    static int add(void* holder, int tag, const char* name, const char* text, const std::int32_t* values);
};

struct IccHolder
{
    std::vector<unsigned char> bytes;
    int calls = 0;
    static int set(void* holder, const void* bytes, std::uint32_t length, IORecord* record);
};

// Standard profiles are 16 bytes: "PROF", then the table index as a little-endian int, then 8
// zero bytes.
void* standardProfile(int index, bool linear);
int profileBytes(void* profile, void* buffer, int* size);
int profileIndexOf(const std::vector<unsigned char>& bytes);

// Progress reports of the calling thread since the last clear.
std::vector<std::pair<int, int>>& progressLog();
void recordProgress(int done, int total);

// rawmill.pio bound with dlopen from the build tree.
class RawPlugin
{
public:
    RawPlugin();
    ~RawPlugin();
    bool loaded() const { return entry_ != nullptr; }
    std::int64_t call(int command, IORecord* record) const;
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    IoEntryFn entry_ = nullptr;
};

std::u16string utf16(const std::string& text);

// A load record as the program fills it: detail level 3, metadata wanted, rows from `image`.
IORecord loadRecord(const std::u16string& path, HostImage* image, int requestedFormat, TagHolder* tags = nullptr,
                    IccHolder* icc = nullptr);

// A fresh private folder below the temporary folder, removed with its files at destruction.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Output of a command (standard output), and whether it ran with exit status 0.
bool runCommand(const std::string& command, std::string& output);
bool toolExists(const std::string& name);

// tests/plugins/rawmill/raw-metadata in the source tree: camera files with their image data removed.
std::filesystem::path samplesFolder();

} // namespace rawtest
