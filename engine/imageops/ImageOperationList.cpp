/*
 * Keeps the list of edits, folds neighbouring edits that cancel or replace each other, and turns
 * the list into bytes and back. write and read must agree field by field, and storedSize must give
 * the same lengths, so a change to one record layout touches all three. Reading goes through
 * ByteReader, whose take is the one place that checks bounds. Stored turns and mirrors pass
 * through the same folding functions as new ones. The progress functions and the filter hook used
 * during a replay are also here; they work on process-wide variables.
 */
#include "engine/imageops/ImageOperationList.h"

#include "engine/host/HostCallbacks.h"

#include <cmath>
#include <cstring>

namespace norv {

namespace {

// Goes through unsigned so that shifting a negative value is well defined, and writes the lowest
// byte first on any machine: 300 becomes 2C 01 00 00.
void putInt32(std::string& out, std::int32_t v)
{
    const std::uint32_t u = std::uint32_t(v);
    for (int i = 0; i < 4; ++i) out.push_back(char(std::uint8_t(u >> (8 * i))));
}

// memcpy takes the bits over unchanged, without the undefined behaviour of a pointer cast. The
// value 1.0 becomes six zero bytes, then F0 3F.
void putDouble(std::string& out, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(char(std::uint8_t(bits >> (8 * i))));
}

// Zero, negative angles and 360 are refused as well, so a stored turn always changes the picture.
bool isQuarterTurn(std::int32_t degrees)
{
    return degrees == 90 || degrees == 180 || degrees == 270;
}

bool isSide(std::int32_t v)
{
    return v >= 1 && v <= maxOperationImageSide;
}

// Null until a runner is installed, which replay takes as "skip the filter step".
EffectFilterRunner effectFilterRunner = nullptr;

} // namespace

// Read by reportPercentToHost, which treats zero and negative values as 100 and so never divides
// by zero.
int rotationProgressDivisor = 100;

// Counts the four-byte kind but not the list's leading count. RotateFree is 4 for the kind, 4
// reserved, 8 for the angle, 4 for crop and 4 reserved, which makes 24.
std::size_t ImageOperation::storedSize() const
{
    switch (kind) {
    case ImageOperationKind::Rotate:
        return 8;
    case ImageOperationKind::RotateFree:
        return 24;
    case ImageOperationKind::Crop:
        return 36;
    case ImageOperationKind::Resize:
        return 12;
    case ImageOperationKind::EffectFilter:
        return 12 + settings.size();
    case ImageOperationKind::Mirror:
        return 4;
    }
    return 4;
}

// Compares just the fields that belong to the kind, so leftovers in unused fields do not make two
// records differ. A NaN angle makes a record unequal even to itself.
bool operator==(const ImageOperation& a, const ImageOperation& b)
{
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case ImageOperationKind::Rotate:
        return a.degrees == b.degrees;
    case ImageOperationKind::RotateFree:
        return a.angle == b.angle && a.crop == b.crop;
    case ImageOperationKind::Crop:
        return std::memcmp(a.corners, b.corners, sizeof a.corners) == 0;
    case ImageOperationKind::Resize:
        return a.width == b.width && a.height == b.height;
    case ImageOperationKind::EffectFilter:
        return a.filterKey == b.filterKey && a.settings == b.settings;
    case ImageOperationKind::Mirror:
        return true;
    }
    return false;
}

// ---- ByteReader ----

bool ByteReader::take(std::size_t count)
{
    // Compares with what is left instead of adding count to position, since that sum could wrap
    // around for a huge count. Once a read has failed, later ones fail too, even those that would
    // fit, so a caller may check once after several reads.
    if (hasFailed || count > remaining()) {
        hasFailed = true;
        return false;
    }
    return true;
}

bool ByteReader::readInt32(std::int32_t& value)
{
    if (!take(4)) return false;
    const std::uint8_t* p = data + position;
    // Each byte is widened to unsigned before the shift; a top byte of 0x80 or more shifted as an
    // int would run into the sign bit.
    value = std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                         std::uint32_t(p[3]) << 24);
    position += 4;
    return true;
}

bool ByteReader::readDouble(double& value)
{
    if (!take(8)) return false;
    std::uint64_t bits = 0;
    // Runs from the last byte to the first because the highest byte is stored last. Any bit
    // pattern is accepted, so NaN and infinity have to be refused by the caller.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | data[position + std::size_t(i)];
    std::memcpy(&value, &bits, sizeof value);
    position += 8;
    return true;
}

bool ByteReader::readBytes(void* out, std::size_t count)
{
    if (!take(count)) return false;
    // An empty settings vector may hand over a null pointer, which memcpy must not get even for
    // zero bytes.
    if (count > 0) std::memcpy(out, data + position, count);
    position += count;
    return true;
}

bool ByteReader::skip(std::size_t count)
{
    if (!take(count)) return false;
    position += count;
    return true;
}

// ---- the list ----

void ImageOperationList::assign(const ImageOperationList& other)
{
    if (&other != this) records = other.records;
}

void ImageOperationList::addRotation(int degrees)
{
    // Folding keeps turns made in a row as one record. A trailing 270 plus 180 gives (270 + 180 +
    // 720) % 360 = 90. Each remainder is at least -359, so adding 720 keeps the sum positive for
    // negative turns too.
    if (!records.empty() && records.back().kind == ImageOperationKind::Rotate) {
        // Whole turns drop out; reducing modulo 360 first keeps any input from overflowing.
        const int sum = (records.back().degrees % 360 + degrees % 360 + 720) % 360;
        // Dropping the record uncovers the one before it: after mirror, 90 and 270 the mirror is
        // last again, and another toggleMirror removes it.
        if (sum == 0)
            records.pop_back();
        else
            records.back().degrees = sum;
        return;
    }
    ImageOperation r;
    r.kind = ImageOperationKind::Rotate;
    r.degrees = degrees;
    records.push_back(r);
}

void ImageOperationList::toggleMirror()
{
    // Two flips in a row restore the picture, so the pair vanishes. A flip with another edit in
    // between is kept, because the order of the edits matters.
    if (!records.empty() && records.back().kind == ImageOperationKind::Mirror) {
        records.pop_back();
        return;
    }
    ImageOperation r;
    r.kind = ImageOperationKind::Mirror;
    records.push_back(r);
}

void ImageOperationList::addResize(int width, int height)
{
    ImageOperation r;
    r.kind = ImageOperationKind::Resize;
    r.width = width;
    r.height = height;
    // A resize right after a resize takes its place: the picture is resampled once, from the size
    // before both, so scaling up, down and up again never piles up work for the replay, and the
    // way back is always there.
    if (!records.empty() && records.back().kind == ImageOperationKind::Resize)
        records.back() = r;
    else
        records.push_back(r);
}

bool ImageOperationList::write(std::string* out) const
{
    if (!out) return false;
    // Appends to whatever the string already holds. A list with a single 90 degree turn adds 12
    // bytes: count 1, kind 0, degrees 90.
    putInt32(*out, std::int32_t(records.size()));
    for (const ImageOperation& r : records) {
        putInt32(*out, std::int32_t(r.kind));
        switch (r.kind) {
        case ImageOperationKind::Rotate:
            putInt32(*out, r.degrees);
            break;
        case ImageOperationKind::RotateFree:
            putInt32(*out, 0); // reserved
            putDouble(*out, r.angle);
            putInt32(*out, r.crop);
            putInt32(*out, 0); // reserved
            break;
        case ImageOperationKind::Crop:
            for (std::int32_t c : r.corners) putInt32(*out, c);
            break;
        case ImageOperationKind::Resize:
            putInt32(*out, r.width);
            putInt32(*out, r.height);
            break;
        case ImageOperationKind::EffectFilter:
            // The length goes before the key, and read takes them in that order.
            putInt32(*out, std::int32_t(r.settings.size()));
            putInt32(*out, r.filterKey);
            out->append(reinterpret_cast<const char*>(r.settings.data()), r.settings.size());
            break;
        case ImageOperationKind::Mirror:
            break;
        }
    }
    return true;
}

bool ImageOperationList::read(ByteReader& in)
{
    std::int32_t count = 0;
    if (!in.readInt32(count)) return false;
    // Every record takes at least its four-byte kind.
    if (count < 0 || std::size_t(count) > in.remaining() / 4) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t kind = 0;
        if (!in.readInt32(kind)) return false;
        ImageOperation r;
        // The enum has a fixed underlying type, so any stored number may be cast to it; unknown
        // ones end in the default case.
        r.kind = ImageOperationKind(kind);
        switch (r.kind) {
        case ImageOperationKind::Rotate:
            if (!in.readInt32(r.degrees) || !isQuarterTurn(r.degrees)) return false;
            // addRotation stores the turn itself, so continue skips the push at the end of the
            // loop. It may also merge with a record the list held before this read, and the list
            // can grow by fewer records than the count says.
            addRotation(r.degrees);
            continue;
        case ImageOperationKind::RotateFree:
            if (!in.skip(4) || !in.readDouble(r.angle) || !in.readInt32(r.crop) || !in.skip(4)) return false;
            if (!std::isfinite(r.angle)) return false;
            break;
        case ImageOperationKind::Crop:
            for (std::int32_t& c : r.corners)
                if (!in.readInt32(c)) return false;
            break;
        // Pushed as stored, not through addResize, so two resizes in a row in the bytes stay two
        // records.
        case ImageOperationKind::Resize:
            if (!in.readInt32(r.width) || !in.readInt32(r.height)) return false;
            if (!isSide(r.width) || !isSide(r.height)) return false;
            break;
        case ImageOperationKind::EffectFilter: {
            std::int32_t length = 0;
            if (!in.readInt32(length) || !in.readInt32(r.filterKey)) return false;
            // Checked before the resize below, so a damaged length cannot ask for more memory than
            // there are bytes left to fill it.
            if (length < 0 || length > maxEffectFilterSettingsBytes || std::size_t(length) > in.remaining())
                return false;
            r.settings.resize(std::size_t(length));
            if (!in.readBytes(r.settings.data(), r.settings.size())) return false;
            break;
        }
        case ImageOperationKind::Mirror:
            toggleMirror();
            continue;
        default:
            return false;
        }
        records.push_back(std::move(r));
    }
    return true;
}

// ---- progress and effect-filter hook ----

void reportProgressToHost(double fraction)
{
    if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(fraction);
}

void reportPercentToHost(double fraction)
{
    // Cuts to a whole percent: 0.255 becomes 25, reported as 0.25 with divisor 100 and as 0.125
    // with divisor 200.
    const int percent = int(fraction * 100.0);
    if (percent % 10 == 0) return;
    const int divisor = rotationProgressDivisor > 0 ? rotationProgressDivisor : 100;
    if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(double(percent) / divisor);
}

// Replaces any earlier runner; passing null takes the hook out again.
void setEffectFilterRunner(EffectFilterRunner runner)
{
    effectFilterRunner = runner;
}

EffectFilterRunner installedEffectFilterRunner()
{
    return effectFilterRunner;
}

} // namespace norv
