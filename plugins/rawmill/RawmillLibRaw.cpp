/*
 * Loads a RAW picture through LibRaw into the host's record. loadWithLibRaw opens the file by a
 * guarded stream, reports size and metadata, translates the record's settings into library
 * parameters, and then delivers either the embedded thumbnail or a developed image, followed by a
 * colour profile. While the library works it calls back into this code: for tags during opening,
 * for progress, for Bayer interpolation, and for the tone curve ahead of colour conversion.
 * Handlers must therefore be set before the library call that uses them, and library-owned memory
 * must be used before recycle.
 */
#include "plugins/rawmill/RawmillLibRaw.h"

#include "plugins/abi/ImageIoAbi.h"
#include "plugins/rawmill/GuardedRawStream.h"
#include "plugins/rawmill/RawColour.h"
#include "plugins/rawmill/RawDelivery.h"
#include "plugins/rawmill/LibRawSerial.h"
#include "plugins/rawmill/RawExifRecord.h"
#include "plugins/rawmill/RawSensorTags.h"
#include "plugins/rawmill/RawSettings.h"
#include "plugins/rawmill/RawThumbnail.h"
#include "plugins/rawmill/RawToneCurve.h"

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <libraw.h>

namespace rawmill {

// A function-local static is initialised exactly once, even when several threads make the first
// call together. Every caller gets the same mutex, so the lock holds across all decoder objects.
std::mutex& vngInterpolationLock()
{
    static std::mutex lock;
    return lock;
}

// Converts UTF-16 to UTF-8. Fails on a null or empty path and on an unpaired surrogate; after a
// failure out may hold the part converted so far and must not be used.
bool utf8Path(const char16_t* path, std::string& out)
{
    out.clear();
    if (!path)
        return false;
    for (std::size_t i = 0; path[i]; ++i) {
        std::uint32_t cp = path[i];
        if (cp >= 0xD800 && cp < 0xDC00) {
            // Reading one unit ahead stays inside the string: path[i] is not the terminator, so
            // the next unit is at worst the terminating 0, which the range test refuses.
            const std::uint32_t low = path[i + 1];
            if (low < 0xDC00 || low >= 0xE000)
                return false;
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
            // written below as F0 9F 98 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp < 0xE000) {
            return false;
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return !out.empty();
}

// Spreads the library's stages over the scale of 9 that rawProgressCallback reports. Iterations 0
// and 1 give 0 and 1 for identification, 1 and 2 for loading, 3 and 4 for scaling, 5 and 6 for
// pre-interpolation, 7 and 8 for conversion. Any other stage reports 0.
int rawProgressStep(int stage, int iteration)
{
    switch (stage) {
    case LIBRAW_PROGRESS_IDENTIFY:
        return iteration;
    case LIBRAW_PROGRESS_LOAD_RAW:
        return iteration + 1;
    case LIBRAW_PROGRESS_SCALE_COLORS:
        return iteration + 3;
    case LIBRAW_PROGRESS_PRE_INTERPOLATE:
        return iteration + 5;
    case LIBRAW_PROGRESS_CONVERT_RGB:
        return iteration + 7;
    default:
        return 0;
    }
}

// Codes 0, 1 and 5 share the sRGB default. Code 5 (XYZ) has no entry here, so loadWithLibRaw
// handles it separately when the library supplies a profile.
int profileEntryOfOutputColour(int outputColour)
{
    switch (outputColour) {
    case 2:
        return spaceAdobeCompatible;
    case 3:
        return spaceWideGamut;
    case 4:
        return spaceProPhoto;
    case 6:
        return spaceAces;
    case 7:
        return spaceDisplayP3D65;
    case 8:
        return spaceRec2020;
    default:
        return spaceSrgb;
    }
}

namespace {

void handOverProfileBytes(IORecord& record, const void* bytes, std::uint32_t size)
{
    // A size of 0, as libraryProfileLength returns for an unusable profile, means that the host is
    // given nothing.
    if (record.setIcc && size > 0)
        record.setIcc(record.iccUser, bytes, size, &record);
}

} // namespace

void handOverStandardProfile(IORecord& record, int entry)
{
    if (!record.iccWanted || !record.standardProfile || !record.profileBytes)
        return;
    void* profile = record.standardProfile(entry, false);
    if (!profile)
        return;
    int size = 0;
    // Called twice: without a buffer to learn the size, then with one to fetch the bytes.
    record.profileBytes(profile, nullptr, &size);
    if (size <= 0)
        return;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size));
    // The second call may change size, so it is checked again: a result larger than the buffer
    // would make the host read past its end.
    if (!record.profileBytes(profile, buffer.data(), &size) || size <= 0 || std::size_t(size) > buffer.size())
        return;
    handOverProfileBytes(record, buffer.data(), std::uint32_t(size));
}

// An ICC profile starts with its own length in big-endian order, so the word is byte-swapped for a
// little-endian machine: bytes 00 00 02 10 are read as 0x10020000 and become 0x210, or 528.
std::uint32_t libraryProfileLength(const unsigned* profile)
{
    if (!profile)
        return 0;
    const std::uint32_t stored = profile[0];
    const std::uint32_t length =
        (stored >> 24) | ((stored >> 8) & 0xFF00) | ((stored << 8) & 0xFF0000) | (stored << 24);
    // A length of 64 MiB or more is treated as no profile.
    return length < (64u << 20) ? length : 0;
}

namespace {

// The library's decoder with what a load adds to it: the record of the call, and the hook that
// runs rawmill's tone curve before the conversion to the output colour space (the library keeps
// its callback table to derived classes).
class RawmillLibRaw : public LibRaw
{
public:
    RawmillLibRaw(IORecord& record, bool toneCurve) : LibRaw(LIBRAW_OPTIONS_NONE), record_(record)
    {
        if (toneCurve)
            callbacks.pre_converttorgb_cb = &RawmillLibRaw::toneCurveHook;
        // Installed for every load, whether or not the tone curve is wanted, so that VNG cannot
        // run without the lock.
        callbacks.interpolate_bayer_cb = &RawmillLibRaw::interpolateBayer;
    }

    IORecord& record() { return record_; }
    // Opens the library's protected data to loadWithLibRaw, which needs the output profile kept
    // there.
    libraw_internal_data_t& internal() { return libraw_internal_data; }
    // The library's output curve for (power, toe slope), linear 16-bit to encoded 16-bit.
    const std::uint16_t* outputCurve(double power, double toeSlope)
    {
        // This overwrites the library's current curve, so it may be called only after the
        // developed image has been copied out. The returned table stays the property of this
        // object.
        gamma_curve(power, toeSlope, 2, 0xFFFF);
        return imgdata.color.curve;
    }

private:
    // The library's own choice for Bayer data, with VNG serialised (see vngInterpolationLock).
    // Four-colour interpolation, which this path asks for, always lands on VNG.
    static void interpolateBayer(void* context)
    {
        auto* self = static_cast<RawmillLibRaw*>(context);
        // Only quality 1 or more than three colours lead to VNG; every other quality value ends at
        // DHT.
        if (self->imgdata.idata.colors > 3 || self->imgdata.params.user_qual == 1) {
            std::lock_guard<std::mutex> serial(vngInterpolationLock());
            self->vng_interpolate();
        } else {
            self->dht_interpolate();
        }
    }

    static void toneCurveHook(void* context)
    {
        auto* self = static_cast<RawmillLibRaw*>(context);
        try {
            self->applyToneCurveAndHighlights();
        } catch (const std::bad_alloc&) {
            // The library unwinds only its own exception codes into an error status.
            throw LIBRAW_EXCEPTION_ALLOC;
        }
    }

    // Highlights come first because their thresholds apply to values the curve has not yet
    // changed. Both steps write straight into the library's working image.
    void applyToneCurveAndHighlights()
    {
        CameraImage image;
        image.pixels = imgdata.image;
        image.width = imgdata.sizes.width;
        image.height = imgdata.sizes.height;
        image.colors = imgdata.idata.colors;
        const bool mode9 = record_.rawHighlightMode == 9;
        if (mode9) {
            float weights[4] = {0, 0, 0, 0};
            for (int c = 0; c < 4; ++c) {
                const float mul = imgdata.color.cam_mul[c];
                // A missing or unusable multiplier leaves the weight at 0, which takes the channel
                // out of the highlight pass. A multiplier of 4 gives a weight of 0.5.
                if (mul > 0 && std::isfinite(mul))
                    weights[c] = std::sqrt(1.0f / mul);
            }
            // The fourth weight counts only for sensors with four genuine colours.
            if (image.colors < 4)
                weights[3] = 0;
            rawHighlightPass(image, weights);
        }
        std::vector<std::uint16_t> curve(toneCurveSize);
        buildToneCurve(curve.data(), mode9);
        applyToneCurve(image, curve.data());
    }

    IORecord& record_;
};

int rawProgressCallback(void* data, enum LibRaw_progress stage, int iteration, int)
{
    auto* record = static_cast<IORecord*>(data);
    if (record && record->progress)
        record->progress(rawProgressStep(int(stage), iteration), 9);
    // Zero tells the library to go on; any other value would cancel the processing.
    return 0;
}

// The gamma pair of an output colour code, or false for the library's defaults.
bool gammaOfOutputColour(int code, double& power, double& toeSlope)
{
    // The power is the inverse of the display gamma, as the library expects: 0.41667 is 1 / 2.4
    // with the sRGB toe of 12.92, 0.55556 is 1 / 1.8. Codes 5 and 6 return false and leave both
    // outputs untouched.
    switch (code) {
    case 0:
        power = 1.0, toeSlope = 0;
        return true;
    case 1:
    case 7:
        power = 0.4166666666666667, toeSlope = 12.92;
        return true;
    case 2:
    case 3:
        power = 0.4547069271758437, toeSlope = 0;
        return true;
    case 4:
        power = 0.5555555555555556, toeSlope = 0;
        return true;
    case 8:
        power = 0.4500000450000045, toeSlope = 4.5;
        return true;
    default:
        return false;
    }
}

void fillExifFromLibRaw(RawExifRecord& exif, const libraw_data_t& d, const char* cameraTime, const SensorTags& sensor)
{
    char text[RawExifRecord::textCapacity + 1];
    const float focal = d.other.focal_len;
    std::int32_t n = 0;
    if (focal != 0 && nearestInt32(double(focal) * 100, n)) {
        std::snprintf(text, sizeof text, "%.2f mm", double(focal));
        exif.fillTag(37386, text, n, 100);
    }
    if (const unsigned f35 = d.lens.FocalLengthIn35mmFormat) {
        std::snprintf(text, sizeof text, "%.2f mm", double(f35));
        exif.fillTag(41989, text, std::int32_t(f35), 0);
    }
    fillSensorTags(exif, sensor);
    if (d.idata.make[0])
        exif.fillTag(271, d.idata.make);
    if (d.idata.model[0])
        exif.fillTag(272, d.idata.model);
    const double s = d.other.shutter;
    if (s != 0 && std::isfinite(s)) {
        // Times below one second are written as a unit fraction: 0.004 gives "1/250 s" and 1/250.
        // Longer ones use hundredths: 2.5 gives "2.5 s" and 250/100.
        if (s > 0 && s < 1) {
            if (nearestInt32(1.0 / s, n)) {
                std::snprintf(text, sizeof text, "1/%d s", n);
                exif.fillTag(33434, text, 1, n);
            }
        } else if (nearestInt32(s * 100, n)) {
            std::snprintf(text, sizeof text, "%.1f s", s);
            exif.fillTag(33434, text, n, 100);
        }
    }
    const double a = d.other.aperture;
    if (a != 0 && nearestInt32(a * 100, n)) {
        std::snprintf(text, sizeof text, "%.2f ", a);
        exif.fillTag(33437, text, n, 100);
    }
    const double iso = d.other.iso_speed;
    if (iso != 0 && nearestInt32(iso, n)) {
        std::snprintf(text, sizeof text, "%d ", n);
        exif.fillTag(34855, text, n, 0);
    }
    exif.fillDates(static_cast<long long>(d.other.timestamp), cameraTime);
    if (d.lens.Lens[0])
        exif.fillTag(42036, d.lens.Lens);
    if (d.lens.LensMake[0])
        exif.fillTag(42035, d.lens.LensMake);

    const libraw_gps_info_t& gps = d.other.parsed_gps;
    if (gps.gpsparsed && gps.latref && gps.longref) {
        auto coordinate = [&](int tag, const float dms[3]) {
            // Three fractions, numerator and denominator in turn: 48 degrees 51.5 minutes becomes
            // 480000/10000, 515000/10000, 0/10000. If any part does not convert, the lambda
            // returns before filling, and the coordinate stays out.
            std::int32_t parts[6] = {0, 10000, 0, 10000, 0, 10000};
            std::int32_t degrees = 0;
            for (int i = 0; i < 3; ++i)
                if (!nearestInt32(double(dms[i]) * 10000, parts[2 * i]))
                    return;
            if (!truncatedInt32(double(dms[0]), degrees))
                return;
            // The degree sign is the single Latin-1 byte B0, not UTF-8. The space after it also
            // ends the hex escape.
            std::snprintf(text, sizeof text, "%d\xB0 %.2f' %.2f''", degrees, double(dms[1]), double(dms[2]));
            exif.fill(RawExifRecord::slotOfTag(tag), text, parts);
        };
        // The library stores the reference as a lone character; the added 0 makes it a string.
        const char latRef[2] = {gps.latref, 0};
        const char longRef[2] = {gps.longref, 0};
        exif.fillTag(1, latRef);
        coordinate(2, gps.latitude);
        exif.fillTag(3, longRef);
        coordinate(4, gps.longitude);
        const char* refText = gps.altref == 0 ? "Sea level" : gps.altref == 1 ? "Sea level reference" : "";
        exif.fillTag(5, refText, std::int32_t(static_cast<signed char>(gps.altref)), 0);
        if (nearestInt32(double(gps.altitude) * 1000, n)) {
            std::snprintf(text, sizeof text, "%.2f meters", double(gps.altitude));
            exif.fillTag(6, text, n, 1000);
        }
    }
}

// What the load keeps of the tags the library parses past.
struct FileTags
{
    CameraTimeText time;
    SensorTags sensor;
};

void captureFileTags(void* context, int tag, int type, int len, unsigned order, void* stream, long long base)
{
    auto* tags = static_cast<FileTags*>(context);
    // Both captures are offered each tag. The first moves the stream only for the two date tags it
    // reads, so the second finds the position unchanged for all others.
    captureCameraTime(&tags->time, tag, type, len, order, stream, base);
    captureSensorTags(&tags->sensor, tag, type, len, order, stream, base);
}

// The size of the developed image: the library's sizes after Fuji rotation and pixel-aspect
// stretching, turned by the orientation.
void developedSize(LibRaw& raw, int& width, int& height)
{
    int colors = 0, bps = 0;
    width = height = 0;
    raw.get_mem_image_format(&width, &height, &colors, &bps);
}

} // namespace

// The time of taking wins over the time of modification; null means that neither was found in
// complete form.
const char* CameraTimeText::best() const
{
    return original[0] ? original : modified[0] ? modified : nullptr;
}

void captureCameraTime(void* context, int tag, int type, int len, unsigned, void* stream, long long)
{
    auto* capture = static_cast<CameraTimeText*>(context);
    // Only the low 16 bits are the tag number; the library puts other information above them.
    const int number = tag & 0xFFFF;
    // Type 2 is EXIF text, 36867 the original date and 306 the modification date. The complete
    // form needs 19 characters.
    if (type != 2 || len < 19 || (number != 36867 && number != 306))
        return;
    char* out = number == 36867 ? capture->original : capture->modified;
    if (out[0])
        return; // the first directory's wins
    // One byte longer than the read and zeroed, so the 20 bytes copied at the end include the
    // terminator.
    char text[20] = {};
    if (static_cast<LibRaw_abstract_datastream*>(stream)->read(text, 1, 19) != 19)
        return;
    // Only the complete form: digits where the digits go.
    for (int i = 0; i < 19; ++i) {
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        const char want = i == 10 ? ' ' : ':';
        // Checks the form only: a field of blanks is refused, while one of all zeros passes. A
        // refused text leaves the slot empty, so a later directory can still fill it.
        if (separator ? text[i] != want : (text[i] < '0' || text[i] > '9'))
            return;
    }
    std::memcpy(out, text, 20);
}

// Returns 1 when the picture was delivered, or when only information was asked for and the file
// opened with a usable size; otherwise 0. Size and format are written to the record before
// decoding, so they are set even when development fails later.
int loadWithLibRaw(IORecord& record, const LibRawLoadOptions& options)
{
    std::string path;
    if (!utf8Path(record.fileName, path))
        return 0;
    // Declared before the library object, which reads from it until it is destroyed.
    GuardedRawStream stream(path.c_str());
    if (!stream.valid())
        return 0;
    auto raw = std::make_unique<RawmillLibRaw>(record, options.toneCurve);
    // Damaged data is counted by the library (error_count) and checked below, not printed.
    raw->set_dataerror_handler(nullptr, nullptr);
    FileTags fileTags;
    // Must be set before open_datastream, which parses the tags; fileTags is complete only after
    // that call.
    raw->set_exifparser_handler(captureFileTags, &fileTags);
    if (record.progress)
        raw->set_progress_handler(rawProgressCallback, &record);

    int status = raw->open_datastream(&stream);
    if (status != LIBRAW_SUCCESS)
        return 0;

    int w = 0, h = 0;
    developedSize(*raw, w, h);
    record.width = w;
    record.height = h;
    record.pixelFormat = IoPixelType::Rgb16;
    if (w <= 0 || h <= 0)
        return 0;

    // Pixels need somewhere to go, either a memory buffer or a row callback. Without one the call
    // behaves like an information request.
    const bool sink = record.memoryBuffer || record.loadRowPointer;
    if (record.detailLevel >= 1 && !record.infoOnly && sink && record.metadataWanted) {
        auto exif = std::make_unique<RawExifRecord>();
        exif->init();
        // Comes before fillExifFromLibRaw, which writes the sensor tags out through
        // fillSensorTags.
        setMakerFocal35(fileTags.sensor, double(raw->imgdata.lens.makernotes.FocalLengthIn35mmFormat),
                        raw->imgdata.idata.make);
        fillExifFromLibRaw(*exif, raw->imgdata, fileTags.time.best(), fileTags.sensor);
        exif->deliver(record);
        deliverSensorTags(record, fileTags.sensor, *exif, w, h);
    }

    libraw_output_params_t& params = raw->imgdata.params;
    // Starts as the library's default and is replaced only when a picture is to be developed, so
    // an information request gets the profile of that default.
    int requestedCode = params.output_color;
    bool delivered = false;
    bool developedAces = false;
    if (!record.infoOnly && sink) {
        int outW = 0, outH = 0;
        fitIntoBox(w, h, record.maxWidth, record.maxHeight, outW, outH);
        record.outWidth = outW;
        record.outHeight = outH;

        DestinationLayout layout;
        if (!destinationLayoutOf(record.requestedFormat, layout)) {
            handOverStandardProfile(record, profileEntryOfOutputColour(requestedCode));
            return 0;
        }
        // Development depth: 8-bit for simple loads, 16-bit for 16-bit destinations, linear
        // ACES for half and float destinations.
        const bool linearReference = linearReferenceRequested(record);
        const bool sixteen = record.detailLevel >= 2 && layout == DestinationLayout::Bgrx16;

        requestedCode = requestedOutputColour(record);

        params.four_color_rgb = 1;
        params.user_qual = 11;
        // Any highlight mode other than 0 tells the library to leave highlights unclipped. Mode 9
        // is not passed on, since the rebuilding is done in the tone curve hook.
        params.highlight = record.rawHighlightMode != 0 ? 1 : 0;
        params.bright = float(requestedBrightness(record));
        // These switches are only ever turned on; when the record does not ask, the library's
        // defaults stand.
        if (record.rawCameraWhiteBalance)
            params.use_camera_wb = 1;
        if (record.rawAutoWhiteBalance)
            params.use_auto_wb = 1;
        if (record.rawNoAutoBright)
            params.no_auto_bright = 1;
        params.exp_correc = 1;
        // The shift is a linear factor: 2 brightens by one stop, 4 by two. It takes effect only
        // with exp_correc set, and exp_preser says how far highlights are held back from it.
        params.exp_shift = record.rawHighlightMode != 0 ? 4.0f : 2.0f;
        params.exp_preser = record.rawHighlightMode != 0 ? 0.9f : 1.0f;
        // The library knows codes 0..6; Display P3, Rec. 2020 and the linear reference space are
        // developed as linear ACES 2065-1 and converted afterwards.
        developedAces = linearReference || requestedCode == 7 || requestedCode == 8;
        double power = 0, toeSlope = 0;
        if (developedAces) {
            params.output_color = 6;
            params.output_bps = 16;
            // Power 1 and slope 0 keep the samples linear; reencodeAces16 or the linear delivery
            // relies on that.
            params.gamm[0] = 1.0;
            params.gamm[1] = 0;
        } else {
            params.output_color = requestedCode;
            params.output_bps = sixteen ? 16 : 8;
            // Codes without a pair, 5 and 6, keep the library's default gamma.
            if (gammaOfOutputColour(requestedCode, power, toeSlope)) {
                params.gamm[0] = power;
                params.gamm[1] = toeSlope;
            }
        }

        const DeliveryTarget target = deliveryTargetOf(record, layout);
        // A thumbnail that cannot be used is no reason to fail: the full route follows.
        if (thumbnailSized(w, h, outW, outH))
            delivered = deliverEmbeddedThumbnail(*raw, target);
        if (!delivered) {
            const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
            // The pixel count is checked against the stream before unpack starts work on the
            // stated size. The cast makes the product 64-bit: two 16-bit sides could overflow an
            // int.
            status = stream.canHold((unsigned long long)sizes.raw_width * sizes.raw_height) ? raw->unpack()
                                                                                       : LIBRAW_DATA_ERROR;
            // Missing or damaged image data is counted, not returned: the decoder fills what it
            // could not read, and such an image is not the file's.
            if (status == LIBRAW_SUCCESS && raw->error_count() > 0)
                status = LIBRAW_DATA_ERROR;
            if (status == LIBRAW_SUCCESS)
                status = raw->dcraw_process();
            libraw_processed_image_t* image = nullptr;
            if (status == LIBRAW_SUCCESS)
                image = raw->dcraw_make_mem_image(&status);
            if (image && status == LIBRAW_SUCCESS) {
                bool ready = true;
                // True only for codes 7 and 8, which were developed as ACES but must be delivered
                // in their own space. Both have a gamma pair, so the result of the next call needs
                // no test.
                if (developedAces && !linearReference) {
                    gammaOfOutputColour(requestedCode, power, toeSlope);
                    // The conditions run in order, so the samples are rewritten only once depth,
                    // channels and size are known to fit. Three 16-bit channels take 6 bytes a
                    // pixel: 4000 x 3000 needs 72000000 bytes.
                    ready = image->bits == 16 && image->colors == 3 &&
                            std::size_t(image->width) * image->height * 6 <= image->data_size &&
                            reencodeAces16(reinterpret_cast<std::uint16_t*>(image->data),
                                           std::size_t(image->width) * image->height,
                                           profileEntryOfOutputColour(requestedCode),
                                           raw->outputCurve(power, toeSlope));
                }
                DeliverySource source;
                source.data = image->data;
                source.dataSize = image->data_size;
                source.width = image->width;
                source.height = image->height;
                source.colors = image->colors;
                source.bits = image->bits;
                source.samples = linearReference ? SourceSamples::LinearAces : SourceSamples::Encoded;
                delivered = ready && deliverPicture(source, target);
            }
            // Released even when status reports a failure, after deliverPicture has finished
            // reading from it.
            if (image)
                LibRaw::dcraw_clear_mem(image);
        }
    }

    if (record.iccWanted && record.requestedFormat != IoPixelType::RgbaHalf &&
        record.requestedFormat != IoPixelType::RgbaFloat) {
        const unsigned* xyzProfile = raw->internal().output_data.oprof;
        // The library's profile is used only if this load really produced XYZ pixels. In the other
        // cases code 5 falls back to the sRGB table entry.
        if (requestedCode == 5 && delivered && xyzProfile && params.output_color == 5) {
            // The library's own profile describes XYZ pixels; no table entry does.
            handOverProfileBytes(record, xyzProfile, libraryProfileLength(xyzProfile));
        } else {
            handOverStandardProfile(record, profileEntryOfOutputColour(requestedCode));
        }
    }

    // Must follow the profile hand-over, because xyzProfile points into memory that recycle frees.
    raw->recycle();
    if (record.infoOnly || !sink)
        return 1;
    // A delivered thumbnail leaves status at the success of opening the file, so it counts as a
    // full success.
    return delivered && status == LIBRAW_SUCCESS ? 1 : 0;
}

} // namespace rawmill
