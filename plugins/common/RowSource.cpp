/*
 * Reads rows from the host for saving and hands each back in one fixed output pixel type.
 * recordFeed and layerFeed reduce the main image and a layer to the same callbacks, size and type,
 * so row can treat them alike. row borrows a host row, converts it into an internal buffer through
 * the host converter, convertPlain or a float fallback, tried in that order, and gives the host
 * row back. A colour transform from the record may then run on the buffer. The returned pointer
 * refers to that buffer, so its contents last until the next call.
 */
#include "plugins/common/RowSource.h"

#include "lib/2D/HalfFloat.h"
#include "plugins/common/PluginSupport.h"

#include <algorithm>
#include <cstring>

namespace norv::common {

namespace {

// Zero marks an unknown type; row relies on it to refuse such types before any copy is sized.
int bytesPerPixelOf(int type)
{
    switch (type) {
    case IoPixelType::Rgba8:
        return 4;
    case IoPixelType::Rgba16:
    case IoPixelType::Rgba16Signed:
    case IoPixelType::RgbaHalf:
        return 8;
    case IoPixelType::RgbaFloat:
        return 16;
    default:
        return 0;
    }
}

bool isFloatType(int type)
{
    return type == IoPixelType::RgbaHalf || type == IoPixelType::RgbaFloat;
}

// Conversions that need no colour management: between the integer depths and between half and
// float. Returns false for pairs only the host can convert.
bool convertPlain(const void* src, int srcType, void* dst, int dstType, int n)
{
    if (srcType == dstType) {
        std::memcpy(dst, src, std::size_t(n) * bytesPerPixelOf(srcType));
        return true;
    }
    if (srcType == IoPixelType::Rgba8 && dstType == IoPixelType::Rgba16) {
        const auto* s = static_cast<const std::uint8_t*>(src);
        auto* d = static_cast<std::uint16_t*>(dst);
        // Multiplying by 257 maps 255 to exactly 65535, where a shift by 8 would stop at 65280.
        for (int i = 0; i < 4 * n; ++i) d[i] = std::uint16_t(s[i] * 257);
        return true;
    }
    if ((srcType == IoPixelType::Rgba16 || srcType == IoPixelType::Rgba16Signed) &&
        dstType == IoPixelType::Rgba8) {
        const auto* s = static_cast<const std::uint16_t*>(src);
        auto* d = static_cast<std::uint8_t*>(dst);
        // Colour samples of the signed type are doubled to fill the 16-bit range and capped, since
        // 32768 would become 65536. The fourth channel is taken at full range already.
        const unsigned shift = srcType == IoPixelType::Rgba16Signed ? 1 : 0;
        for (int i = 0; i < 4 * n; ++i) {
            const unsigned v = (i & 3) == 3 || !shift ? s[i] : std::min<unsigned>(s[i] << 1, 65535u);
            // Adding half the divisor rounds to nearest: 32768 gives 8388607 / 65535 = 128. The
            // sum stays below 2^24, so it cannot overflow.
            d[i] = std::uint8_t((v * 255u + 32767u) / 65535u);
        }
        return true;
    }
    if (srcType == IoPixelType::Rgba16Signed && dstType == IoPixelType::Rgba16) {
        const auto* s = static_cast<const std::uint16_t*>(src);
        auto* d = static_cast<std::uint16_t*>(dst);
        for (int i = 0; i < 4 * n; ++i)
            d[i] = (i & 3) == 3 ? s[i] : std::uint16_t(std::min<unsigned>(unsigned(s[i]) << 1, 65535u));
        return true;
    }
    if (srcType == IoPixelType::RgbaHalf && dstType == IoPixelType::RgbaFloat) {
        const auto* s = static_cast<const std::uint16_t*>(src);
        auto* d = static_cast<float*>(dst);
        for (int i = 0; i < 4 * n; ++i) d[i] = halfToFloat(s[i]);
        return true;
    }
    if (srcType == IoPixelType::RgbaFloat && dstType == IoPixelType::RgbaHalf) {
        const auto* s = static_cast<const float*>(src);
        auto* d = static_cast<std::uint16_t*>(dst);
        for (int i = 0; i < 4 * n; ++i) floatToHalf(d + i, s[i]);
        return true;
    }
    return false;
}

} // namespace

RowFeed recordFeed(const IORecord& rec)
{
    RowFeed f;
    f.get = rec.saveRowPointer;
    f.done = rec.saveRowDone;
    f.user = rec.saveRowUser;
    // A pixelFormat of zero counts as unset, and the requested format stands in for it.
    f.pixelType = rec.pixelFormat ? rec.pixelFormat : rec.requestedFormat;
    f.width = rec.width;
    f.height = rec.height;
    return f;
}

RowFeed layerFeed(const LayerDescriptor& layer)
{
    RowFeed f;
    f.get = layer.rowGetter;
    f.done = layer.rowRelease;
    f.user = layer.user;
    f.pixelType = layer.pixelType;
    f.width = layer.width;
    f.height = layer.height;
    // Makes row answer a null from the getter with a zeroed row instead of an error.
    f.nullIsBlank = true;
    return f;
}

RowSource::RowSource(const IORecord& rec, const RowFeed& feed, int outType)
    : rec(rec), feed(feed), type(outType)
{
    // 16 bytes is the widest pixel, so each supported output type fits. A negative width is
    // treated as zero because the cast would turn it into a huge size.
    buffer.assign(std::size_t(feed.width > 0 ? feed.width : 0) * 16, 0);
}

const void* RowSource::row(int y)
{
    const int n = feed.width;
    const int outBytes = bytesPerPixelOf(type);
    const int inBytes = bytesPerPixelOf(feed.pixelType);
    if (n <= 0 || outBytes == 0 || inBytes == 0 || !feed.get) {
        setError("cannot read rows of pixel type 0x%x", unsigned(feed.pixelType));
        return nullptr;
    }
    void* src = feed.get(feed.user, y, 1);
    if (!src) {
        if (!feed.nullIsBlank) {
            setError("the host gave no row %d", y);
            return nullptr;
        }
        // No row was lent, so this path returns without calling done, and the colour transform is
        // skipped as well.
        std::memset(buffer.data(), 0, std::size_t(n) * outBytes);
        return buffer.data();
    }
    bool converted = false;
    // Half and float rows go to integers through the host (its converter applies the working
    // profile and any post-processing); so do integer rows into float.
    if (feed.pixelType != type && rec.convertPixels && (rec.pixelConverter || rec.postProcessor) &&
        (isFloatType(feed.pixelType) != isFloatType(type))) {
        rec.convertPixels(src, feed.pixelType, buffer.data(), type, 0, n, false, rec.pixelConverter,
                          rec.postProcessor);
        converted = true;
    }
    // Pairs such as 8-bit to 16-bit land here even when the host has a converter. Equal types are
    // copied too, so the result outlives the host's row and the transform below works on the copy.
    if (!converted) converted = convertPlain(src, feed.pixelType, buffer.data(), type, n);
    if (!converted && isFloatType(feed.pixelType)) {
        // No host converter: clamp the linear values.
        std::vector<float> f(std::size_t(n) * 4);
        // Half samples are widened and float ones merely copied, so the loop handles a single
        // type.
        convertPlain(src, feed.pixelType, f.data(), IoPixelType::RgbaFloat, n);
        for (int i = 0; i < 4 * n; ++i) {
            float v = f[std::size_t(i)];
            // The order of the comparisons sends NaN to 0, which keeps the integer casts in range.
            v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
            if ((i & 3) == 3) v = 1.0f - v; // opacity to transparency
            if (type == IoPixelType::Rgba8)
                buffer[std::size_t(i)] = std::uint8_t(v * 255.0f + 0.5f);
            else
                reinterpret_cast<std::uint16_t*>(buffer.data())[i] = std::uint16_t(v * 65535.0f + 0.5f);
        }
        // Only these two types count as converted; another target falls through to the error
        // below.
        converted = type == IoPixelType::Rgba8 || type == IoPixelType::Rgba16;
    }
    if (!converted && !isFloatType(feed.pixelType) && isFloatType(type)) {
        std::vector<float> f(std::size_t(n) * 4);
        for (int x = 0; x < n; ++x)
            for (int c = 0; c < 4; ++c) {
                const float v = feed.pixelType == IoPixelType::Rgba8
                                    ? static_cast<const std::uint8_t*>(src)[4 * x + c] / 255.0f
                                    : static_cast<const std::uint16_t*>(src)[4 * x + c] / 65535.0f;
                // Integer rows hold transparency and float rows opacity, so a stored 255 in an
                // 8-bit row becomes 0.0.
                f[std::size_t(4 * x + c)] = c == 3 ? 1.0f - v : v;
            }
        converted = convertPlain(f.data(), IoPixelType::RgbaFloat, buffer.data(), type, n);
    }
    // The conversions above read src, so the row is given back only now, and before the error
    // check so that a failed conversion returns it too.
    if (feed.done) feed.done(feed.user, y);
    if (!converted) {
        setError("cannot convert pixel type 0x%x to 0x%x", unsigned(feed.pixelType), unsigned(type));
        return nullptr;
    }
    // The transform is chosen by output type and runs last, on converted samples; float output
    // gets none.
    if (rec.applyTransformRow) {
        if (type == IoPixelType::Rgba8 && rec.transform8)
            rec.applyTransformRow(rec.transform8, type, buffer.data(), std::uint32_t(n));
        else if (type == IoPixelType::Rgba16 && rec.transform16)
            rec.applyTransformRow(rec.transform16, type, buffer.data(), std::uint32_t(n));
    }
    return buffer.data();
}

} // namespace norv::common
