#pragma once

// Helpers every format of the general image plug-in shares: the per-thread error text, byte
// streams over files and memory, the write-beside-then-rename output file, and the metadata
// hand-over to the host.

#include "platform/files.h"
#include "plugins/abi/ImageIoAbi.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace norv::common {

// Largest pixel count any decoder accepts (a decompression bomb declares far more than the file
// could ever hold); sides beyond each format's own limit are rejected by the format.
inline constexpr std::uint64_t maxPixelCount = std::uint64_t(1) << 31;

// The last failure on this thread, for diagnostics and tests; formats overwrite it.
void setError(const char* format, ...) __attribute__((format(printf, 1, 2)));
const std::string& lastError();
void clearError();

std::string utf8Path(const char16_t* widePath);

// A readable byte source with random access. Reads past the end return fewer bytes.
class InputStream
{
public:
    virtual ~InputStream() = default;
    virtual std::size_t read(void* buffer, std::size_t bytes) = 0;
    virtual bool seek(std::uint64_t offset) = 0;
    virtual std::uint64_t tell() const = 0;
    virtual std::uint64_t size() const = 0;

    // Where the bytes live, for libraries that read a whole file themselves: a path that opens the
    // same file (its open descriptor's, so a file put in its place meanwhile is not read), or the
    // memory block; the other one is empty.
    virtual std::string filePath() const { return {}; }
    virtual const std::uint8_t* memoryData() const { return nullptr; }

    bool readExact(void* buffer, std::size_t bytes) { return read(buffer, bytes) == bytes; }
    bool skip(std::uint64_t bytes) { return tell() + bytes <= size() && seek(tell() + bytes); }
    std::uint64_t remaining() const { return size() - tell(); }
};

class FileInput final : public InputStream
{
public:
    // Null when the file cannot be opened (the error text says why).
    static std::unique_ptr<FileInput> open(const char16_t* widePath);
    ~FileInput() override;
    std::size_t read(void* buffer, std::size_t bytes) override;
    bool seek(std::uint64_t offset) override;
    std::uint64_t tell() const override { return position; }
    std::uint64_t size() const override { return fileSize; }
    std::string filePath() const override;

private:
    FileInput(std::FILE* f, std::uint64_t size, std::string path)
        : file(f), fileSize(size), path(std::move(path))
    {
    }
    std::FILE* file;
    std::uint64_t fileSize;
    std::string path;
    std::uint64_t position = 0;
};

class MemoryInput final : public InputStream
{
public:
    MemoryInput(const void* data, std::size_t bytes)
        : data(static_cast<const std::uint8_t*>(data)), bytes(bytes)
    {
    }
    std::size_t read(void* buffer, std::size_t count) override;
    bool seek(std::uint64_t offset) override;
    std::uint64_t tell() const override { return position; }
    std::uint64_t size() const override { return bytes; }
    const std::uint8_t* memoryData() const override { return data; }

private:
    const std::uint8_t* data;
    std::size_t bytes;
    std::size_t position = 0;
};

// Big- and little-endian field readers over a stream; false at the end of the data.
bool readU16BE(InputStream& in, std::uint16_t& v);
bool readU32BE(InputStream& in, std::uint32_t& v);
bool readU64BE(InputStream& in, std::uint64_t& v);

// An output file that replaces its target only when complete: the bytes go to a new file beside
// the target (of a symbolic link at the path), and commit() flushes it to the disk with the old
// file's permissions and renames it over the target. Destroying an uncommitted file deletes the
// temporary one, so a failed save leaves the old file untouched.
class AtomicOutputFile
{
public:
    AtomicOutputFile() = default;
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    bool open(const char16_t* widePath);
    std::FILE* stream() const { return file; }
    const std::string& temporaryPath() const { return writer.temporaryPath(); }
    bool commit();
    void discard();

private:
    std::FILE* file = nullptr;
    std::string targetPath;
    platform::AtomicFileWriter writer;
};

// ---- Metadata to and from the host ----

// Hands an embedded colour profile to the host's ICC holder when it wants one.
void deliverIccProfile(IORecord& rec, const std::uint8_t* bytes, std::size_t length);
// The profile the host wants embedded in a saved file; empty for none.
std::vector<std::uint8_t> iccProfileToSave(const IORecord& rec);
// Copies a found XMP packet into the record's buffer (command 21); false when there is none.
bool copyXmpToHost(IORecord& rec, const char* packet, std::size_t length);
// The XMP packet the host wants embedded; empty for none.
std::string xmpPacketToSave(const IORecord& rec);

// Fit of a width x height image into maxWidth x maxHeight keeping the aspect ratio, never larger
// than the image and at least 1 x 1.
void fitSize(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight);

// Progress through the record's callback, at most about a hundred calls per pass.
class ProgressReporter
{
public:
    ProgressReporter(const IORecord& rec, int total);
    void step(int done);

private:
    IoProgressFn progress;
    int total;
    int every;
};

} // namespace norv::common
