#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norv {

class tbaseImageData;
namespace QMRenderer {
class StreamImage;
}

// The kind of one recorded edit; the first field of every record in the project file.
enum class ImageOperationKind : std::int32_t
{
    Rotate = 0,       // a clockwise quarter turn: 90, 180 or 270 degrees
    RotateFree = 1,   // any angle in radians, clockwise when positive; optionally cropped
    Crop = 2,         // the quadrilateral of four corners, in 1/256 pixel of the full-size image
    Resize = 3,       // a new size in pixels of the full-size image
    EffectFilter = 4, // one run of an effect filter with its settings
    Mirror = 5,       // left to right
};

// One edit with the fields of its kind; fields of other kinds are unused.
struct ImageOperation
{
    ImageOperationKind kind = ImageOperationKind::Mirror;
    std::int32_t degrees = 0;             // Rotate
    double angle = 0.0;                   // RotateFree, radians
    std::int32_t crop = 0;                // RotateFree: non-zero crops the empty borders
    std::int32_t corners[8] = {};         // Crop: x0, y0, x1, y1, x2, y2, x3, y3 (times 256)
    std::int32_t width = 0;               // Resize
    std::int32_t height = 0;              // Resize
    std::int32_t filterKey = 0;           // EffectFilter
    std::vector<std::uint8_t> settings;   // EffectFilter: the filter's opaque settings

    // Bytes of the record in the project file (8, 24, 36, 12, 12 + settings, 4).
    std::size_t storedSize() const;
};

// A cursor over bytes from outside that can never read past their end. A read that does not fit
// fails, leaves the cursor where it was and marks the reader failed.
class ByteReader
{
public:
    ByteReader(const void* data, std::size_t size) : data(static_cast<const std::uint8_t*>(data)), size(size) {}

    bool readInt32(std::int32_t& value);
    bool readDouble(double& value);
    bool readBytes(void* out, std::size_t count);
    bool skip(std::size_t count);

    std::size_t remaining() const { return size - position; }
    std::size_t offset() const { return position; }
    bool failed() const { return hasFailed; }

private:
    bool take(std::size_t count);

    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
    bool hasFailed = false;
};

// The largest side a Resize record may ask for, and the largest settings blob of an effect
// filter; project files beyond them are damaged or hostile.
inline constexpr std::int32_t maxOperationImageSide = 1 << 20;
inline constexpr std::int32_t maxEffectFilterSettingsBytes = 16 << 20;

// The largest picture the output formats take: a side of 65,535 (JPEG's limit) and 2,096,103,424
// bytes of pixels without alpha (TIFF's and PSD's file limits, with room for their headers).
inline constexpr std::int64_t maxOutputSide = 65535;
inline constexpr double maxOutputPixelBytes = 2096103424.0;
// The pixels a replay of the result's edits may touch (see replayWorkFits): eight passes over the
// result as it was rendered, two over the size it ends at (the resize to it and one step there),
// and what a few steps on a picture of replayWorkFloorPixels take, so a small result may still be
// enlarged on the way. A user's own list stays far below it; a list that goes far above both the
// rendered and the final size does not.
inline constexpr double replayWorkFloorPixels = double(1 << 26);
double replayWorkBound(double startPixels, double endPixels);
// Whether a picture of this size (bytesPerPixel with alpha: 4, 8 or 16) fits every output format.
bool fitsOutputFormats(std::int64_t width, std::int64_t height, int bytesPerPixel);

// The edits a user made to one picture (a source image or the panorama result), in the order
// they were made; stored in the project file and applied again to every fresh copy of the
// picture. Used on the thread that owns the project; no lock.
class ImageOperationList
{
public:
    ImageOperationList() = default;
    ImageOperationList(const ImageOperationList& other) = default;
    ImageOperationList& operator=(const ImageOperationList& other) = default;

    void clear() { records.clear(); }
    // A deep copy of every record of `other`, settings blobs included.
    void assign(const ImageOperationList& other);

    // Appends `degrees` (90, 180 or 270) to a trailing Rotate record, which goes when the turns add
    // up to a full one; else appends a new Rotate record.
    void addRotation(int degrees);
    // Removes a trailing Mirror record, or appends one.
    void toggleMirror();
    // Appends a Resize record, or puts it in place of a trailing one: a picture resized twice in a
    // row is replayed as one resize from the size before both.
    void addResize(int width, int height);
    // Appends a record unchanged (free rotation, crop, effect filter).
    void append(const ImageOperation& record) { records.push_back(record); }

    // The project-file form: the count, then every record (little-endian int32, IEEE doubles).
    // False when `out` is null.
    bool write(std::string* out) const;
    // Appends the records of a stored list, merging turns and mirrors as addRotation and
    // toggleMirror do. Stops with false, keeping the records read so far, when the bytes end
    // early, a count or length cannot fit in the bytes left, a record kind is unknown (no size
    // can be known for it, so nothing after it can be read), or a value is one this program
    // never writes (turns other than 90, 180, 270; a free angle that is not finite; a size
    // outside 1..maxOperationImageSide).
    bool read(ByteReader& in);

    // Applies every record in order to `image` and, where a step says so, to `second` (may be
    // null): turns, free rotations, crops and mirrors go to both, resizes and effect filters to
    // `image` only. `scale` is the size of `image` relative to the full-size image the list was
    // recorded for; it scales the crop corners and the resize size. False as soon as a step fails
    // (the steps before it stay applied). Runs on the calling thread; the turns and copies use
    // poolMain.
    bool applyTo(tbaseImageData* image, tbaseImageData* second, double scale) const;
    // The same on the panorama result: a crop stops the replay with false (stream images are
    // never cropped), a resize resamples through a temporary. False when a step fails or a swap
    // file could not be written or read.
    bool applyToStream(QMRenderer::StreamImage* image) const;
    // Whether every size the records give a picture of width x height (on the way and at the end)
    // fits the output formats: checked before a replay takes any memory, since a stored size
    // that no output could hold makes the replay of a project useless and can take minutes and
    // gigabytes.
    bool sizesFitOutputFormats(int width, int height, int bytesPerPixel) const;
    // Whether replaying the records on a picture of width x height stays within
    // replayWorkBound: each step counts the pixels it writes (a resize also those it reads). The
    // sizes alone do not bound the cost: a list that resizes up and down again, each size within
    // every output format, can keep a replay busy for minutes before the result is seen.
    bool replayWorkFits(int width, int height) const;

    const std::vector<ImageOperation>& operations() const { return records; }
    std::size_t size() const { return records.size(); }
    bool empty() const { return records.empty(); }

private:
    std::vector<ImageOperation> records;
};

bool operator==(const ImageOperation& a, const ImageOperation& b);

// The two progress functions handed to the operations of a replay. reportProgressToHost passes
// the fraction to HostCallbacks::progressFraction; reportPercentToHost passes whole percents,
// skipping every tenth, divided by the rotation progress divisor (100, set before each turn).
void reportProgressToHost(double fraction);
void reportPercentToHost(double fraction);
extern int rotationProgressDivisor;

// The effect-filter host of the application runs a filter over a stream image or an in-memory
// image; it installs itself here. Without it a replayed filter step is skipped (the record stays).
using EffectFilterRunner = bool (*)(QMRenderer::StreamImage* stream, tbaseImageData* image, int menuId);
void setEffectFilterRunner(EffectFilterRunner runner);
EffectFilterRunner installedEffectFilterRunner();

} // namespace norv
