/*
 * Takes decoded rows one at a time and fills host rows in the pixel type the host asked for, as B,
 * G, R and a fourth channel. start picks one conversion route from the source kind, the request
 * and the host callbacks, and sizes the buffers. pushRow then copies integers straight across,
 * converts a single row, or averages rows into accumulators until an output row is complete. Both
 * converting paths end in emitRow, which borrows a host row for encodeRow to fill. Call start,
 * then pushRow once per source row, then finish, which checks the counts and records the delivered
 * size.
 */
#include "plugins/common/RowDelivery.h"

#include "lib/2D/HalfFloat.h"
#include "plugins/common/PluginSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norv::common {

namespace {

// The negated test sends NaN to 0 along with the negatives, so the cast never sees a value outside
// its range. Adding 0.5 rounds to nearest: 0.25 gives 64.25 and is stored as 64.
inline std::uint8_t to8(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return std::uint8_t(v * 255.0f + 0.5f);
}

inline std::uint16_t to16(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65535;
    return std::uint16_t(v * 65535.0f + 0.5f);
}

// The curve is linear near black and a power function above that. Linear 0.5 comes out near 0.735,
// which to8 stores as 188.
inline float srgbEncode(float v)
{
    if (!(v > 0.0f)) return 0.0f;
    if (v >= 1.0f) return 1.0f;
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

} // namespace

RowDelivery::RowDelivery(IORecord& rec) : rec(rec) {}

// Covers a delivery abandoned before finish, which otherwise releases the transform itself and
// clears the pointer.
RowDelivery::~RowDelivery()
{
    if (transform && rec.releaseCms) rec.releaseCms(transform);
}

// Row delivery calls loadRowPointer without testing it, so this has to hold before any row is
// pushed.
bool RowDelivery::wantsPixels() const
{
    return rec.loadRowPointer && rec.maxWidth > 0 && rec.maxHeight > 0;
}

bool RowDelivery::start(int width, int height, SampleKind sampleKind, int outWidth, int outHeight,
                        const std::vector<std::uint8_t>* icc)
{
    srcW = width;
    srcH = height;
    outW = outWidth;
    outH = outHeight;
    kind = sampleKind;
    requested = rec.requestedFormat;
    rowsIn = rowsOut = 0;
    failed = false;
    // Enlarging is refused because the averaging relies on a source column or row touching at most
    // two output ones, which holds only while the output is no larger than the source.
    if (srcW <= 0 || srcH <= 0 || outW <= 0 || outH <= 0 || outW > srcW || outH > srcH) {
        setError("bad delivery size %dx%d into %dx%d", srcW, srcH, outW, outH);
        return false;
    }
    const bool intRequest = requested == IoPixelType::Rgba8 || requested == IoPixelType::Rgba16;
    const bool floatRequest = requested == IoPixelType::RgbaHalf || requested == IoPixelType::RgbaFloat;
    if (!intRequest && !floatRequest) {
        setError("cannot deliver pixel type 0x%x", unsigned(requested));
        return false;
    }
    const bool hostConverts = rec.convertPixels && rec.pixelConverter;
    // Integer sources reach a float request as 16-bit rows that the host converts, so that route
    // fails without a converter. Float sources go through linear floats when the host wants floats
    // or can convert them; otherwise they are sRGB-encoded here into integers.
    viaConverter = kind != SampleKind::F32 && floatRequest;
    floatToReference = kind == SampleKind::F32 && (floatRequest || hostConverts);
    floatEncodedPlain = kind == SampleKind::F32 && !floatToReference;
    if (viaConverter && !hostConverts) {
        setError("no pixel converter for a float request");
        return false;
    }
    if (floatToReference && icc && !icc->empty() && rec.createTransform && rec.applyTransform)
        transform = rec.createTransform(icc->data(), int(icc->size()));

    scaling = outW != srcW || outH != srcH;
    rowIn.assign(std::size_t(srcW) * 4, 0.0f);
    outRow.assign(std::size_t(outW) * 4, 0.0f);
    // 16 bytes a pixel hold four floats, the larger of the two layouts encodeRow builds here; the
    // 16-bit one needs 8.
    hostTemp.assign(std::size_t(outW) * 16, 0);
    if (scaling) {
        colFirst.resize(std::size_t(srcW));
        colWeight.resize(std::size_t(srcW));
        for (int c = 0; c < srcW; ++c) {
            // Column c spans [c*outW, (c+1)*outW) in units where an output column is srcW wide.
            const std::int64_t begin = std::int64_t(c) * outW;
            const std::int64_t end = begin + outW;
            const int k = int(begin / srcW);
            // With 3 columns into 2, column 1 spans 2 to 4 and the border lies at 3, so output 0
            // gets (3 - 2) / 2 = 0.5 of it and output 1 the rest. Columns 0 and 2 each lie inside
            // one output column and get weight 1. The arithmetic is 64-bit because c * outW can
            // exceed an int.
            const std::int64_t firstShare = std::min<std::int64_t>(std::int64_t(k + 1) * srcW, end) - begin;
            colFirst[std::size_t(c)] = k;
            colWeight[std::size_t(c)] = float(double(firstShare) / outW);
        }
        hRow.assign(std::size_t(outW) * 5, 0.0);
        acc[0].assign(std::size_t(outW) * 5, 0.0);
        acc[1].assign(std::size_t(outW) * 5, 0.0);
        accRow = 0;
    }
    // A 1000-row image reports every 10 rows; below 200 rows each row reports. The lower bound of
    // 1 also keeps the modulo in pushRow from dividing by zero.
    progressEvery = std::max(srcH / 100, 1);
    return true;
}

void RowDelivery::toFloat(const void* src, float* dst) const
{
    const std::size_t n = std::size_t(srcW) * 4;
    switch (kind) {
    case SampleKind::U8: {
        const auto* s = static_cast<const std::uint8_t*>(src);
        for (std::size_t i = 0; i < n; ++i) dst[i] = s[i] * (1.0f / 255.0f);
        break;
    }
    case SampleKind::U16: {
        const auto* s = static_cast<const std::uint16_t*>(src);
        for (std::size_t i = 0; i < n; ++i) dst[i] = s[i] * (1.0f / 65535.0f);
        break;
    }
    case SampleKind::F32:
        std::memcpy(dst, src, n * sizeof(float));
        break;
    }
}

void RowDelivery::encodeRow(const float* rgba, void* dst)
{
    const int n = outW;
    // These float rows carry opacity unchanged in the fourth channel, unlike the integer rows
    // further down, which hold transparency.
    if (kind == SampleKind::F32 && floatToReference) {
        // B, G, R, opacity in the linear reference space.
        auto* f = reinterpret_cast<float*>(hostTemp.data());
        for (int x = 0; x < n; ++x) {
            const float* p = rgba + 4 * x;
            f[4 * x + 0] = p[2];
            f[4 * x + 1] = p[1];
            f[4 * x + 2] = p[0];
            f[4 * x + 3] = p[3];
        }
        // Without a profile the values are taken as the reference space's own, which is how
        // this plug-in writes them.
        if (transform) rec.applyTransform(transform, f, std::uint32_t(n));
        if (requested == IoPixelType::RgbaFloat) {
            std::memcpy(dst, f, std::size_t(n) * 16);
        } else if (requested == IoPixelType::RgbaHalf) {
            auto* h = static_cast<std::uint16_t*>(dst);
            for (int i = 0; i < 4 * n; ++i) floatToHalf(h + i, f[i]);
        } else {
            rec.convertPixels(f, IoPixelType::RgbaFloat, dst, requested, 0, n, false, rec.pixelConverter,
                              nullptr);
        }
        return;
    }

    // Integer host rows; float sources without a host converter are encoded as sRGB here.
    const bool wide = requested == IoPixelType::Rgba16 || viaConverter;
    // For a float request the 16-bit row is only an intermediate, so it is built in hostTemp and
    // dst is filled by the convertPixels call at the end.
    void* target = viaConverter ? static_cast<void*>(hostTemp.data()) : dst;
    if (wide) {
        auto* d = static_cast<std::uint16_t*>(target);
        for (int x = 0; x < n; ++x) {
            const float* p = rgba + 4 * x;
            if (floatEncodedPlain) {
                d[4 * x + 0] = to16(srgbEncode(p[2]));
                d[4 * x + 1] = to16(srgbEncode(p[1]));
                d[4 * x + 2] = to16(srgbEncode(p[0]));
            } else {
                d[4 * x + 0] = to16(p[2]);
                d[4 * x + 1] = to16(p[1]);
                d[4 * x + 2] = to16(p[0]);
            }
            // The fourth channel is stored as transparency, so full opacity becomes 0 and zero
            // opacity becomes 65535.
            d[4 * x + 3] = std::uint16_t(65535 - to16(p[3]));
        }
    } else {
        auto* d = static_cast<std::uint8_t*>(target);
        for (int x = 0; x < n; ++x) {
            const float* p = rgba + 4 * x;
            if (floatEncodedPlain) {
                d[4 * x + 0] = to8(srgbEncode(p[2]));
                d[4 * x + 1] = to8(srgbEncode(p[1]));
                d[4 * x + 2] = to8(srgbEncode(p[0]));
            } else {
                d[4 * x + 0] = to8(p[2]);
                d[4 * x + 1] = to8(p[1]);
                d[4 * x + 2] = to8(p[0]);
            }
            d[4 * x + 3] = std::uint8_t(255 - to8(p[3]));
        }
    }
    if (viaConverter)
        rec.convertPixels(hostTemp.data(), IoPixelType::Rgba16, dst, requested, 0, n, false,
                          rec.pixelConverter, nullptr);
}

bool RowDelivery::emitRow(int y, const float* rgba)
{
    if (y >= outH) return true;
    void* row = rec.loadRowPointer(rec.loadRowUser, y, 0);
    if (!row) {
        setError("the host gave no row %d", y);
        return false;
    }
    encodeRow(rgba, row);
    if (rec.loadRowDone) rec.loadRowDone(rec.loadRowUser, y);
    // Counts only rows that were really filled; finish compares the total with outH.
    ++rowsOut;
    return true;
}

bool RowDelivery::pushRow(const void* rgba)
{
    // A refused row leaves failed set, so later pushes return false without calling the host
    // again. Surplus rows are turned away too, which keeps r below srcH.
    if (failed || rowsIn >= srcH) return false;
    const int r = rowsIn++;
    if (rec.progress && (rowsIn % progressEvery == 0 || rowsIn == srcH)) rec.progress(rowsIn, srcH);

    // Fast paths for rows that need no scaling and no conversion beyond channel order.
    if (!scaling && kind == SampleKind::U8 && requested == IoPixelType::Rgba8) {
        auto* row = static_cast<std::uint8_t*>(rec.loadRowPointer(rec.loadRowUser, r, 0));
        if (!row) {
            setError("the host gave no row %d", r);
            return !(failed = true);
        }
        const auto* s = static_cast<const std::uint8_t*>(rgba);
        for (int x = 0; x < srcW; ++x, s += 4, row += 4) {
            row[0] = s[2];
            row[1] = s[1];
            row[2] = s[0];
            row[3] = std::uint8_t(255 - s[3]);
        }
        if (rec.loadRowDone) rec.loadRowDone(rec.loadRowUser, r);
        ++rowsOut;
        return true;
    }
    if (!scaling && kind == SampleKind::U16 && requested == IoPixelType::Rgba16) {
        auto* row = static_cast<std::uint16_t*>(rec.loadRowPointer(rec.loadRowUser, r, 0));
        if (!row) {
            setError("the host gave no row %d", r);
            return !(failed = true);
        }
        const auto* s = static_cast<const std::uint16_t*>(rgba);
        for (int x = 0; x < srcW; ++x, s += 4, row += 4) {
            row[0] = s[2];
            row[1] = s[1];
            row[2] = s[0];
            row[3] = std::uint16_t(65535 - s[3]);
        }
        if (rec.loadRowDone) rec.loadRowDone(rec.loadRowUser, r);
        ++rowsOut;
        return true;
    }

    toFloat(rgba, rowIn.data());
    if (!scaling) {
        if (!emitRow(r, rowIn.data())) failed = true;
        return !failed;
    }

    // Horizontal area average into hRow (colour premultiplied by opacity).
    std::fill(hRow.begin(), hRow.end(), 0.0);
    for (int c = 0; c < srcW; ++c) {
        const float* p = &rowIn[std::size_t(c) * 4];
        const double a = p[3];
        // Weighting colour by opacity keeps the hidden colour of transparent pixels out of the
        // average: opaque red averaged with fully transparent green stays red, at opacity 0.5. The
        // trailing 1.0 sums the coverage, later the divisor for opacity.
        const double v[5] = {p[0] * a, p[1] * a, p[2] * a, a, 1.0};
        const int k = colFirst[std::size_t(c)];
        const double w0 = colWeight[std::size_t(c)];
        double* h0 = &hRow[std::size_t(k) * 5];
        for (int i = 0; i < 5; ++i) h0[i] += v[i] * w0;
        // A second share exists only when the column crosses a border, and the k + 1 test keeps
        // the write inside hRow.
        if (w0 < 1.0 && k + 1 < outW) {
            double* h1 = h0 + 5;
            for (int i = 0; i < 5; ++i) h1[i] += v[i] * (1.0 - w0);
        }
    }
    // Vertical: row r spans [r*outH, (r+1)*outH); output row k spans [k*srcH, (k+1)*srcH).
    const std::int64_t begin = std::int64_t(r) * outH;
    const std::int64_t end = begin + outH;
    const std::int64_t split = std::int64_t(accRow + 1) * srcH;
    // w0 is the part of this row that lies before the end of output row accRow. With 3 rows into
    // 2, row 1 spans 2 to 4 against a split of 3, so half goes to acc[0] and half to acc[1].
    const double w0 = double(std::min(split, end) - begin) / outH;
    for (std::size_t i = 0; i < hRow.size(); ++i) acc[0][i] += hRow[i] * w0;
    if (w0 < 1.0)
        for (std::size_t i = 0; i < hRow.size(); ++i) acc[1][i] += hRow[i] * (1.0 - w0);
    // Reaching the split completes the output row: with 3 rows into 2, row 1 finishes output 0 and
    // row 2, ending at 6, finishes output 1. A source row is never longer than an output row in
    // these units, so one test per push is enough.
    if (end >= split) {
        for (int x = 0; x < outW; ++x) {
            const double* a = &acc[0][std::size_t(x) * 5];
            float* o = &outRow[std::size_t(x) * 4];
            // Undoes the opacity weighting. A wholly transparent pixel has no colour to recover
            // and becomes black instead of dividing by zero.
            if (a[3] > 0.0) {
                o[0] = float(a[0] / a[3]);
                o[1] = float(a[1] / a[3]);
                o[2] = float(a[2] / a[3]);
            } else {
                o[0] = o[1] = o[2] = 0.0f;
            }
            o[3] = a[4] > 0.0 ? float(a[3] / a[4]) : 0.0f;
        }
        if (!emitRow(accRow, outRow.data())) failed = true;
        // The share already gathered for the next output row moves to acc[0], and the used buffer
        // is cleared to collect the row after it.
        acc[0].swap(acc[1]);
        std::fill(acc[1].begin(), acc[1].end(), 0.0);
        ++accRow;
    }
    return !failed;
}

bool RowDelivery::finish()
{
    // Released ahead of the checks so that the failing returns free it too; clearing the pointer
    // stops the destructor from releasing it again.
    if (transform && rec.releaseCms) rec.releaseCms(transform);
    transform = nullptr;
    if (failed) return false;
    // Also catches a decoder that stopped early, since the input count must match as well as the
    // output count.
    if (rowsIn != srcH || rowsOut != outH) {
        setError("delivered %d of %d rows", rowsOut, outH);
        return false;
    }
    // Float pixels the host converted now lie in its working profile.
    if (kind == SampleKind::F32 && floatToReference && requested != IoPixelType::RgbaFloat &&
        requested != IoPixelType::RgbaHalf && rec.iccWanted && rec.iccUser && rec.setDefaultIcc)
        rec.setDefaultIcc(rec.iccUser);
    // Set only once the checks have passed, so a failed delivery leaves these fields untouched.
    rec.outWidth = outW;
    rec.outHeight = outH;
    return true;
}

} // namespace norv::common
