/*
 * Turns the host's UTF-16 paths and record callbacks into byte streams, replaceable output files
 * and metadata copies that the image formats use. Failures in opening and saving files leave their
 * text in one per-thread string, read back through lastError(), while the stream and metadata
 * functions report only through their results. FileInput and MemoryInput each track a position
 * that read() and seek() move. An output file goes through open(), writes to its stream and
 * commit(); discard() or destruction before that drops it.
 */
#include "plugins/common/PluginSupport.h"

#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>

namespace norv::common {

namespace {
thread_local std::string errorText;
}

void setError(const char* format, ...)
{
    // Formatting into a local buffer first lets an argument point into errorText itself, as
    // lastError().c_str() does. Longer text is cut to 1023 characters.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    errorText = buffer;
}

const std::string& lastError()
{
    return errorText;
}

void clearError()
{
    errorText.clear();
}

std::string utf8Path(const char16_t* widePath)
{
    // A null path becomes the empty string, which both open() functions report as a missing name.
    if (!widePath) return {};
    return platform::toUtf8(std::u16string_view(widePath));
}

// ---- FileInput ----

std::unique_ptr<FileInput> FileInput::open(const char16_t* widePath)
{
    const std::string path = utf8Path(widePath);
    if (path.empty()) {
        setError("no file name");
        return nullptr;
    }
    // Without blocking, and only a regular file as the descriptor shows it: a FIFO or a device
    // put in the picture's place after it was checked would hold the reading thread for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        setError("cannot open %s: %s", path.c_str(), std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        setError("cannot open %s: not a regular file", path.c_str());
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        setError("cannot open %s: %s", path.c_str(), std::strerror(errno));
        return nullptr;
    }
    // The stream now owns the descriptor, and the destructor's fclose() closes both. The
    // constructor is private, which rules out make_unique.
    return std::unique_ptr<FileInput>(new FileInput(f, std::uint64_t(st.st_size), path));
}

std::string FileInput::filePath() const
{
    // Opening this link reaches the file already held open, even after a rename. Where /proc is
    // not mounted, access() fails and the original path is the fallback.
    const std::string own = "/proc/self/fd/" + std::to_string(::fileno(file));
    return ::access(own.c_str(), R_OK) == 0 ? own : path;
}

FileInput::~FileInput()
{
    std::fclose(file);
}

std::size_t FileInput::read(void* buffer, std::size_t bytes)
{
    const std::size_t got = std::fread(buffer, 1, bytes, file);
    position += got;
    return got;
}

bool FileInput::seek(std::uint64_t offset)
{
    // An offset equal to fileSize, the length measured at opening, is still accepted. position
    // changes only after fseek() succeeds, so a refused seek leaves tell() as it was.
    if (offset > fileSize || offset > std::uint64_t(INT64_MAX)) return false;
    if (std::fseek(file, long(offset), SEEK_SET) != 0) return false;
    position = offset;
    return true;
}

// ---- MemoryInput ----

std::size_t MemoryInput::read(void* buffer, std::size_t count)
{
    // seek() and this function keep position <= bytes, so the subtraction cannot wrap. At 90 of
    // 100 bytes, a request for 20 copies 10.
    const std::size_t n = std::min(count, bytes - position);
    if (n) std::memcpy(buffer, data + position, n);
    position += n;
    return n;
}

bool MemoryInput::seek(std::uint64_t offset)
{
    if (offset > bytes) return false;
    position = std::size_t(offset);
    return true;
}

bool readU16BE(InputStream& in, std::uint16_t& v)
{
    std::uint8_t b[2];
    if (!in.readExact(b, 2)) return false;
    v = std::uint16_t(b[0] << 8 | b[1]);
    return true;
}

bool readU32BE(InputStream& in, std::uint32_t& v)
{
    std::uint8_t b[4];
    if (!in.readExact(b, 4)) return false;
    // Each of the upper bytes is widened before its shift, because a uint8_t promotes to int and
    // 0x80 << 24 would not fit there.
    v = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    return true;
}

bool readU64BE(InputStream& in, std::uint64_t& v)
{
    std::uint32_t hi, lo;
    if (!readU32BE(in, hi) || !readU32BE(in, lo)) return false;
    v = std::uint64_t(hi) << 32 | lo;
    return true;
}

// ---- AtomicOutputFile ----

AtomicOutputFile::~AtomicOutputFile()
{
    discard();
}

bool AtomicOutputFile::open(const char16_t* widePath)
{
    // Dropping any earlier unfinished file first lets one object be opened again.
    discard();
    targetPath = utf8Path(widePath);
    if (targetPath.empty()) {
        setError("no file name");
        return false;
    }
    std::string error;
    if (!writer.open(targetPath, 0666, &error)) {
        setError("%s", error.c_str());
        return false;
    }
    file = writer.openStream();
    if (!file) {
        setError("cannot write %s: %s", writer.temporaryPath().c_str(), std::strerror(errno));
        writer.discard();
        return false;
    }
    return true;
}

bool AtomicOutputFile::commit()
{
    if (!file) return false;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // fclose() may change errno, so the flush's error is kept aside for the message.
    const int flushError = errno;
    const bool closed = std::fclose(file) == 0;
    const int cause = flushed ? errno : flushError;
    // The stream is gone even if fclose() failed; clearing the pointer keeps discard() from
    // closing it twice.
    file = nullptr;
    if (!flushed || !closed) {
        setError("cannot write %s: %s", targetPath.c_str(), std::strerror(cause));
        writer.discard();
        return false;
    }
    std::string error;
    if (!writer.commit(&error)) {
        setError("cannot replace %s: %s", targetPath.c_str(), error.c_str());
        return false;
    }
    return true;
}

void AtomicOutputFile::discard()
{
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    writer.discard();
}

// ---- Metadata ----

void deliverIccProfile(IORecord& rec, const std::uint8_t* bytes, std::size_t length)
{
    // A colour profile has a 128-byte header and a tag count at the least.
    if (!rec.iccWanted || !rec.iccUser || !rec.setIcc || !bytes || length < 132 || length > 0x7FFFFFFF)
        return;
    rec.setIcc(rec.iccUser, bytes, std::uint32_t(length), &rec);
}

std::vector<std::uint8_t> iccProfileToSave(const IORecord& rec)
{
    if (!rec.iccWanted || !rec.iccUser || !rec.iccData || !rec.iccSize) return {};
    const std::uint32_t size = rec.iccSize(rec.iccUser);
    const auto* data = static_cast<const std::uint8_t*>(rec.iccData(rec.iccUser));
    if (!data || size < 132) return {};
    return std::vector<std::uint8_t>(data, data + size);
}

bool copyXmpToHost(IORecord& rec, const char* packet, std::size_t length)
{
    if (!rec.xmpBuffer || rec.xmpBufferSize <= 0 || !packet || length == 0) return false;
    const std::size_t n = std::min<std::size_t>(length, std::size_t(rec.xmpBufferSize));
    std::memcpy(rec.xmpBuffer, packet, n);
    rec.xmpBuffer[n] = '\0';
    return true;
}

std::string xmpPacketToSave(const IORecord& rec)
{
    if (!rec.xmpPacket) return {};
    return std::string(rec.xmpPacket);
}

void fitSize(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight)
{
    outWidth = width;
    outHeight = height;
    if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) return;
    if (width <= maxWidth && height <= maxHeight) return;
    // The tighter side decides: 4000 x 3000 into 1000 x 1000 takes min(0.25, 0.333) and gives 1000
    // x 750. A 10000 x 10 strip into 100 x 100 rounds to height 0, which the clamp lifts to 1.
    const double scale = std::min(double(maxWidth) / width, double(maxHeight) / height);
    outWidth = std::clamp(int(std::lround(width * scale)), 1, std::min(width, maxWidth));
    outHeight = std::clamp(int(std::lround(height * scale)), 1, std::min(height, maxHeight));
}

ProgressReporter::ProgressReporter(const IORecord& rec, int total)
    : progress(rec.progress), total(std::max(total, 1)), every(std::max(total / 100, 1))
{
}

void ProgressReporter::step(int done)
{
    // With 1000 rows, every is 10, giving 100 calls. The done == total test adds the last one when
    // total is not a multiple, as with 1005.
    if (progress && (done % every == 0 || done == total)) progress(done, total);
}

} // namespace norv::common
