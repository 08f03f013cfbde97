/*
 * Stores blend masks in a binary file and loads them back. The layout is the magic bytes, the
 * identity with its length, the mask count, then for each mask a MaskHead and its rows, each row a
 * run count followed by 5-byte runs. Writer and reader walk this layout in the same order, so a
 * change to one must be made in the other. The writer carries one success flag through its steps
 * and renames the temporary file only at the end. The reader collects into a local vector, so the
 * caller gets the whole set or none.
 */
#include "engine/blend/BlendMaskFile.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "platform/files.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace norv::QMRenderer {

namespace {

constexpr std::array<char, 8> maskMagic{'Q', 'M', 'S', 'E', 'A', 'M', 'S', '1'};
// Beyond these no render makes masks: a file that claims more is damaged.
constexpr std::uint32_t maxMasks = 1u << 20;
constexpr std::int32_t maxSide = 1 << 24;
// Callers must keep the identity within this many bytes, since the reader refuses a longer one
// before it allocates the string.
constexpr std::uint32_t maxIdentity = 4096;

// Closes the stream on the early returns of the reader. Code that closes the stream itself must
// set f to null, or it would be closed twice.
struct File
{
    std::FILE* f = nullptr;
    ~File()
    {
        if (f) std::fclose(f);
    }
};

// The bytes go out as they lie in memory, so T must be trivially copyable and the file holds the
// machine's own byte order.
template <class T> bool put(std::FILE* f, const T& value)
{
    return std::fwrite(&value, sizeof value, 1, f) == 1;
}

template <class T> bool get(std::FILE* f, T& value)
{
    return std::fread(&value, sizeof value, 1, f) == 1;
}

// Nine 32-bit integers, 36 bytes without padding, written and read as one block: the order of the
// fields is part of the file format.
struct MaskHead
{
    std::int32_t width = 0, height = 0;
    std::int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    std::int32_t reductionCount = 1, wrap360 = 0, present = 0;
};

} // namespace

bool writeBlendMasks(const std::string& path, const std::string& identity, const std::vector<BlendMask>& masks,
                     std::string* error)
{
    const std::string temporary = platform::createTemporaryFile(path, ".seams", 0644, error);
    if (temporary.empty()) return false;
    bool ok;
    {
        File file{std::fopen(temporary.c_str(), "wb")};
        ok = file.f && std::fwrite(maskMagic.data(), 1, maskMagic.size(), file.f) == maskMagic.size() &&
             put(file.f, std::uint32_t(identity.size())) &&
             std::fwrite(identity.data(), 1, identity.size(), file.f) == identity.size() &&
             put(file.f, std::uint32_t(masks.size()));
        const int worker = currentWorkerIndex();
        std::vector<std::uint8_t> runs;
        for (const BlendMask& m : masks) {
            if (!ok) break;
            MaskHead h;
            // A missing mask is written with both sides 0, so the row loop below never runs and
            // the null mask is not dereferenced.
            h.present = m.mask ? 1 : 0;
            h.width = m.mask ? m.mask->width() : 0;
            h.height = m.mask ? m.mask->height() : 0;
            h.x0 = m.region.x0, h.y0 = m.region.y0, h.x1 = m.region.x1, h.y1 = m.region.y1;
            h.reductionCount = m.reductionCount;
            h.wrap360 = m.wrap360 ? 1 : 0;
            ok = put(file.f, h);
            for (int y = 0; ok && y < h.height; ++y) {
                RowPin pin(*m.mask, y, true, worker);
                const std::uint8_t* row = pin.data();
                runs.clear();
                for (int x = 0; x < h.width;) {
                    // A row 0 0 0 255 255 becomes two runs, value 0 with length 3 and value 255
                    // with length 2, which take ten bytes after the count.
                    int n = 1;
                    while (x + n < h.width && row[x + n] == row[x]) ++n;
                    const std::uint32_t length = std::uint32_t(n);
                    runs.push_back(row[x]);
                    runs.insert(runs.end(), reinterpret_cast<const std::uint8_t*>(&length),
                                reinterpret_cast<const std::uint8_t*>(&length) + sizeof length);
                    x += n;
                }
                // Each run is one value byte and four length bytes, hence the division by 5.
                ok = put(file.f, std::uint32_t(runs.size() / 5)) &&
                     std::fwrite(runs.data(), 1, runs.size(), file.f) == runs.size();
            }
        }
        // Buffered data may reach the disk only here, so a full disk can first show up in the
        // flush or the close. Both results count before the file may take its final name.
        if (file.f) {
            ok = ok && std::fflush(file.f) == 0;
            if (std::fclose(file.f) != 0) ok = false;
            file.f = nullptr;
        }
        if (!ok && error) *error = std::strerror(errno ? errno : EIO);
    }
    // The inner scope has closed the stream by now, so the file that is moved into place is
    // complete.
    if (ok) return platform::replaceWithFile(temporary, path, error);
    std::remove(temporary.c_str());
    return false;
}

bool readBlendMasks(const std::string& path, const std::string& identity, std::vector<BlendMask>& masks)
{
    masks.clear();
    // Only a regular file is read: a FIFO at the name would hold the task for ever.
    const int fd = platform::openRegularFileForReading(path);
    File file{fd < 0 ? nullptr : ::fdopen(fd, "rb")};
    // fdopen takes over the descriptor only when it succeeds; after a failure it is still ours to
    // close.
    if (!file.f && fd >= 0) ::close(fd);
    if (!file.f || std::fseek(file.f, 0, SEEK_END) != 0) return false;
    const long fileSize = std::ftell(file.f);
    if (fileSize < 0 || std::fseek(file.f, 0, SEEK_SET) != 0) return false;
    std::array<char, 8> magic{};
    std::uint32_t identityLength = 0, count = 0;
    if (std::fread(magic.data(), 1, magic.size(), file.f) != magic.size() || magic != maskMagic ||
        !get(file.f, identityLength) || identityLength > maxIdentity)
        return false;
    std::string stored(identityLength, '\0');
    if (std::fread(stored.data(), 1, identityLength, file.f) != identityLength || stored != identity ||
        !get(file.f, count) || count > maxMasks)
        return false;
    const int worker = currentWorkerIndex();
    std::vector<BlendMask> read;
    for (std::uint32_t k = 0; k < count; ++k) {
        MaskHead h;
        if (!get(file.f, h) || h.width < 0 || h.height < 0 || h.width > maxSide || h.height > maxSide ||
            (h.present != 0) != (h.width > 0 && h.height > 0))
            return false;
        // Every row takes its count and at least one run: a mask the rest of the file cannot
        // hold is refused before it is laid out.
        const long left = fileSize - std::ftell(file.f);
        // Nine bytes are the 4-byte count and one 5-byte run: a mask of 1000 rows needs at least
        // 9000 bytes after its head.
        if (std::int64_t(h.height) * 9 > std::int64_t(left)) return false;
        BlendMask m(h.present ? new StreamImage(h.width, h.height, PixelType::Gray8, false) : nullptr,
                    h.reductionCount, h.wrap360 != 0);
        m.region = {h.x0, h.y0, h.x1, h.y1};
        for (int y = 0; y < h.height; ++y) {
            std::uint32_t runs = 0;
            // A run covers at least one pixel, so a row cannot have more runs than pixels.
            if (!get(file.f, runs) || runs > std::uint32_t(h.width)) return false;
            RowPin pin(*m.mask, y, false, worker);
            std::uint8_t* row = pin.data();
            std::uint32_t x = 0;
            for (std::uint32_t r = 0; r < runs; ++r) {
                std::uint8_t value = 0;
                std::uint32_t length = 0;
                // x never exceeds the width, so the subtraction cannot wrap, and memset stays
                // within the row. At x = 7 in a row of 10 the length may be 1 to 3.
                if (!get(file.f, value) || !get(file.f, length) || length == 0 || length > std::uint32_t(h.width) - x)
                    return false;
                std::memset(row + x, value, length);
                x += length;
            }
            // The runs must fill the row exactly: lengths 4 and 5 in a row of 10 leave a pixel
            // unset and are refused.
            if (x != std::uint32_t(h.width)) return false;
        }
        read.push_back(std::move(m));
    }
    // Nothing may follow the last mask.
    if (std::fgetc(file.f) != EOF) return false;
    masks = std::move(read);
    return true;
}

} // namespace norv::QMRenderer
