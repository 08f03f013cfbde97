/*
 * Parses a classic decoder-style argument list, decodes a raw file with LibRaw and hands the
 * finished rows to the host's callbacks. dcrawMain parses the options once, then gives each file
 * argument a new DcrawEngine and passes it to processFile. That function opens the stream, fills
 * the DcrawSession with size and camera data, and stops there for an identification. Otherwise it
 * delivers the embedded thumbnail or unpacks, develops and writes the whole image. A RowRelay
 * stands between the writers and the host to count rows. The order is fixed: the tag handler is
 * set before opening, the options before unpacking, and the output curve is built after
 * developing.
 */
#include "plugins/rawmill/DcrawEngine.h"

#include "plugins/rawmill/GuardedRawStream.h"
#include "plugins/rawmill/LibRawSerial.h"
#include "plugins/rawmill/RawThumbnail.h"
#include "plugins/rawmill/RawmillLibRaw.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <memory>
#include <string>

#include <libraw.h>

namespace rawmill {
namespace {

// The options of one call. Every call starts from the command-line program's defaults: nothing
// carries over from an earlier call.
struct DcrawOptions
{
    // Besides reaching the library, a non-zero value makes outputSize halve a mosaic image, except
    // when only identifying.
    float threshold = 0;
    float bright = 1.0f;
    float userMul[4] = {0, 0, 0, 0};
    bool haveUserMul = false;
    // Holds the reciprocals of the two -C arguments, so 1 means no correction.
    double aber[2] = {1, 1};
    // Power and toe slope. The power is kept as a reciprocal: "-g 2 4.5" stores 0.5 and 4.5.
    double gamm[2] = {0.45, 4.5};
    // For this and the next three fields -1 means "not given": the file's or the library's own
    // value then applies.
    int userBlack = -1;
    int userSat = -1;
    int userFlip = -1;
    int quality = -1;
    int medPasses = 0;
    int highlight = 0;
    int shotSelect = 0;
    int outputColor = 1;
    bool thumbnailOnly = false;
    bool identifyOnly = false;
    bool verbose = false;
    bool halfSize = false;
    bool fourColorRgb = false;
    unsigned greybox[4] = {0, 0, 0, 0};
    bool haveGreybox = false;
    bool useAutoWb = false;
    bool useCameraWb = false;
    // 1 unless -M sets 0 or +M sets 3.
    int useCameraMatrix = 1;
    bool fujiRotate = true;
    bool noAutoBright = false;
    int outputBps = 8;
};

// Parses the options; returns the index of the first file argument, or -1 after printing the
// command-line program's error text.
int parseOptions(int argc, const char* const* argv, DcrawOptions& o)
{
    // The two strings are read in parallel: the digit below a letter is its argument count. 'C' is
    // at index 10, where the counts hold '2'. A new numeric option needs an entry at the same
    // position in both.
    static const char numericLetters[] = "nbrkStqmHACg";
    static const char numericCounts[] = "114111111422";
    int arg = 1;
    // Options end at the first argument without a sign, so the plain "0" used as a file argument
    // stops the loop.
    while (arg < argc && (argv[arg][0] == '-' || argv[arg][0] == '+')) {
        const char* option = argv[arg++];
        const char letter = option[1];
        // strchr also matches the terminating zero, so a lone "-" must be kept out of the lookup;
        // it reaches the default case instead.
        if (const char* at = letter ? std::strchr(numericLetters, letter) : nullptr) {
            const int count = numericCounts[at - numericLetters] - '0';
            // All arguments of the option are checked before one is consumed, which lets the cases
            // below read argv[arg++] without a bounds test. Only the first character has to be a
            // digit: "0.5" passes, while ".5" and "-1" are refused.
            for (int i = 0; i < count; ++i)
                if (arg + i >= argc || !std::isdigit(static_cast<unsigned char>(argv[arg + i][0]))) {
                    std::fprintf(stderr, "Non-numeric argument to \"-%c\"\n", letter);
                    return -1;
                }
        }
        switch (letter) {
        case 'n': o.threshold = float(std::atof(argv[arg++])); break;
        case 'b': o.bright = float(std::atof(argv[arg++])); break;
        case 'r':
            for (float& m : o.userMul)
                m = float(std::atof(argv[arg++]));
            o.haveUserMul = true;
            break;
        case 'C':
            o.aber[0] = 1 / std::atof(argv[arg++]);
            o.aber[1] = 1 / std::atof(argv[arg++]);
            break;
        case 'g':
            o.gamm[0] = std::atof(argv[arg++]);
            o.gamm[1] = std::atof(argv[arg++]);
            // A power of 0 has no reciprocal and is kept as it is.
            if (o.gamm[0] != 0)
                o.gamm[0] = 1 / o.gamm[0];
            break;
        case 'k': o.userBlack = std::atoi(argv[arg++]); break;
        case 'S': o.userSat = std::atoi(argv[arg++]); break;
        case 't': o.userFlip = std::atoi(argv[arg++]); break;
        case 'q': o.quality = std::atoi(argv[arg++]); break;
        case 'm': o.medPasses = std::atoi(argv[arg++]); break;
        case 'H': o.highlight = std::atoi(argv[arg++]); break;
        case 's':
            // Multi-shot output is not offered: "all" selects the first shot.
            if (arg < argc)
                o.shotSelect = std::abs(std::atoi(argv[arg++]));
            break;
        // The value is taken only if it is a single digit. Anything else, such as "12", stays in
        // the list, leaves the colour space unchanged and is then seen as the first file argument.
        case 'o':
            if (arg < argc && std::isdigit(static_cast<unsigned char>(argv[arg][0])) && !argv[arg][1])
                o.outputColor = std::atoi(argv[arg++]);
            break;
        case 'e': o.thumbnailOnly = true; break;
        case 'i': o.identifyOnly = true; break;
        case 'v': o.verbose = true; break;
        // Half size implies four-colour handling, hence the fall through.
        case 'h': o.halfSize = true; [[fallthrough]];
        case 'f': o.fourColorRgb = true; break;
        // A grey box is the area to measure white balance from, so it switches automatic white
        // balance on as well.
        case 'A':
            for (unsigned& g : o.greybox)
                g = unsigned(std::atoi(argv[arg++]));
            o.haveGreybox = true;
            [[fallthrough]];
        case 'a': o.useAutoWb = true; break;
        case 'w': o.useCameraWb = true; break;
        // The only option whose sign matters.
        case 'M': o.useCameraMatrix = option[0] == '+' ? 3 : 0; break;
        case 'j': o.fujiRotate = false; break;
        case 'W': o.noAutoBright = true; break;
        // Accepted so that callers may pass it, but it changes no field.
        case 'T': break;
        // Shorthand for linear 16-bit output: straight curve, no automatic brightening, 16 bits.
        // Options apply from left to right, so a later -g still replaces the curve.
        case '4':
            o.gamm[0] = o.gamm[1] = 1;
            o.noAutoBright = true;
            [[fallthrough]];
        case '6': o.outputBps = 16; break;
        default:
            // Also the options that would act outside the load (file times, standard input and
            // output, extra input files) and the document modes: not offered.
            std::fprintf(stderr, "Unknown option \"-%c\".\n", letter);
            return -1;
        }
    }
    return arg;
}

// Counts the rows handed to the host on the way through.
struct RowRelay
{
    // Called without a null test in pointer(), so processFile installs that function only when the
    // host supplied a callback here.
    DcrawRowPointerFn rowPointer = nullptr;
    DcrawRowDoneFn rowDone = nullptr;
    void* user = nullptr;
    // Must be reset before a new delivery begins, or rows of an abandoned attempt would be added
    // to it.
    int rows = 0;

    // Static, with the relay as its context, so that it fits the writers' plain function pointer.
    static void* pointer(void* self, int row, int flag)
    {
        auto* r = static_cast<RowRelay*>(self);
        return r->rowPointer(r->user, row, flag);
    }
    static void done(void* self, int row)
    {
        auto* r = static_cast<RowRelay*>(self);
        if (r->rowDone)
            r->rowDone(r->user, row);
        // Counted even when the host gave no rowDone, because the total ends up in
        // DcrawSession::rowsDelivered.
        ++r->rows;
    }
};

// One call's decoder: the library's object, with the classic program's progress points and its
// choice of interpolation for X-Trans sensors.
class DcrawEngine : public LibRaw
{
public:
    // The callbacks stand in for the library's own interpolation step and run inside
    // dcraw_process. Each receives the engine itself as its context, which is why they are static
    // and cast the pointer back.
    explicit DcrawEngine(DcrawProgressFn progress) : LibRaw(LIBRAW_OPTIONS_NONE), progress_(progress)
    {
        callbacks.interpolate_bayer_cb = &DcrawEngine::interpolateBayer;
        callbacks.interpolate_xtrans_cb = &DcrawEngine::xtransAsVng;
        callbacks.pre_preinterpolate_cb = &DcrawEngine::beforePreInterpolate;
        callbacks.pre_converttorgb_cb = &DcrawEngine::beforeConvert;
        callbacks.post_converttorgb_cb = &DcrawEngine::afterConvert;
    }

    // LibRaw keeps this member protected; the free functions below need its Fuji width, histogram
    // and output profile.
    libraw_internal_data_t& internal() { return libraw_internal_data; }

    // The output curve of the classic writer, from the histogram's white point.
    const std::uint16_t* writerCurve(const DcrawOptions& o)
    {
        // One percent of the pixels may be clipped to white: 6000 x 4000 gives 240000. Rotated
        // Fuji images use half of that.
        int perc = int(double(imgdata.sizes.width) * double(imgdata.sizes.height) * 0.01);
        if (libraw_internal_data.internal_output_params.fuji_width)
            perc /= 2;
        // One past the last of the 8192 histogram bins, meaning full scale when the search below
        // is skipped.
        int white = 0x2000;
        const auto* histogram = libraw_internal_data.output_data.histogram;
        // Masking out 2 lets highlight modes 0 and 2 through. Other modes, or -W, keep the fixed
        // white point.
        if (!((o.highlight & ~2) || o.noAutoBright) && histogram) {
            white = 0;
            for (int c = 0; c < imgdata.idata.colors && c < 4; ++c) {
                int val = 0x2000, total = 0;
                // Walks down from the brightest bin until more than perc pixels have been passed.
                // The walk ends at bin 32 at the latest, so a black image still gets a usable
                // white point.
                while (--val > 32)
                    if ((total += histogram[c][val]) > perc)
                        break;
                // The channel with the highest white point decides, so no channel has more than
                // its permitted share clipped.
                if (white < val)
                    white = val;
            }
        }
        // A bin covers eight sample values, hence the shift by 3. White 0x2000 at brightness 1
        // gives 65536, the full range; brightness 2 gives 32768, so samples from the middle of the
        // range upward become white. The result is stored in imgdata.color.curve and lives only as
        // long as the engine.
        gamma_curve(o.gamm[0], o.gamm[1], 2, int(float(white << 3) / o.bright));
        return imgdata.color.curve;
    }

private:
    void lockedVng()
    {
        // Both the Bayer and the X-Trans callback reach VNG through this function, so each run
        // holds the lock until the interpolation returns.
        std::lock_guard<std::mutex> serial(vngInterpolationLock());
        vng_interpolate();
    }
    // The classic program's choice: quality 0 bilinear, 1 (or more than three colours) VNG, 2 PPG,
    // anything else AHD; the default quality is 3, or 2 for Fuji's rotated sensors.
    static void interpolateBayer(void* context)
    {
        auto* self = static_cast<DcrawEngine*>(context);
        // The negation adds 1 when there is no Fuji width, giving 3, and 0 otherwise, giving 2.
        int quality = 2 + !self->libraw_internal_data.internal_output_params.fuji_width;
        if (self->imgdata.params.user_qual >= 0)
            quality = self->imgdata.params.user_qual;
        if (quality == 0)
            self->lin_interpolate();
        else if (quality == 1 || self->imgdata.idata.colors > 3)
            self->lockedVng();
        else if (quality == 2)
            self->ppg_interpolate();
        else
            self->ahd_interpolate();
    }
    static void xtransAsVng(void* self) { static_cast<DcrawEngine*>(self)->lockedVng(); }
    static void report(void* self, int done)
    {
        // Null when the host wants no progress, as in the identification calls.
        if (auto progress = static_cast<DcrawEngine*>(self)->progress_)
            progress(done, 100);
    }
    static void beforePreInterpolate(void* self) { report(self, 20); }
    static void beforeConvert(void* self) { report(self, 40); }
    static void afterConvert(void* self) { report(self, 60); }

    DcrawProgressFn progress_;
};

// Make and model of IFD 0 as the file spells them, before the library tidies them.
struct ExifCapture
{
    // One byte is reserved for the final zero. An empty string means the tag was not found, and
    // processFile then uses the library's name.
    char make[64] = {};
    char model[64] = {};
    CameraTimeText time;
    SensorTags sensor;
};

// LibRaw calls this for the tags it meets while opening the file. Time and sensor tags are offered
// to their own collectors first, because the filter below lets only make and model pass.
void captureMakeModel(void* context, int tag, int type, int len, unsigned order, void* stream, INT64 base)
{
    auto* capture = static_cast<ExifCapture*>(context);
    captureCameraTime(&capture->time, tag, type, len, order, stream, base);
    captureSensorTags(&capture->sensor, tag, type, len, order, stream, base);
    // The low 16 bits are the tag number and the bits from 20 up tell the directory, counted from
    // 1 for IFD 0. For example, 0x10010F is directory 1, tag 271, the make; 272 is the model. Type
    // 2 is TIFF's ASCII text.
    const int number = tag & 0xFFFF;
    const int ifd = (tag >> 20) & 0xFF;
    if (ifd != 1 || type != 2 || len <= 0 || (number != 271 && number != 272))
        return;
    char* out = number == 271 ? capture->make : capture->model;
    // The first non-empty value wins; a repeated tag does not overwrite it.
    if (out[0])
        return;
    auto* data = static_cast<LibRaw_abstract_datastream*>(stream);
    const int n = std::min(len, 63);
    const int got = data->read(out, 1, n);
    // A short read ends the text where the data ended, and a failed one leaves it empty.
    out[got > 0 ? got : 0] = 0;
    // Trailing blanks are padding.
    for (int i = int(std::strlen(out)) - 1; i >= 0 && out[i] == ' '; --i)
        out[i] = 0;
}

void copyText(char (&out)[64], const char* text)
{
    // Longer text is cut to 63 characters and still terminated.
    std::snprintf(out, sizeof out, "%s", text);
}

// Output size at full scale: the classic program's rule over sizes, shrinking, Fuji rotation,
// pixel aspect and orientation.
void outputSize(DcrawEngine& e, const DcrawOptions& o, int flip, int& width, int& height)
{
    const auto& s = e.imgdata.sizes;
    const unsigned filters = e.imgdata.idata.filters;
    // 0 or 1, used below as a shift count. Only sensors with a filter pattern shrink. Half size
    // counts in every mode, the noise threshold and aberration settings only for a real decode.
    const int shrink =
        filters && (o.halfSize || (!o.identifyOnly && (o.threshold != 0 || o.aber[0] != 1 || o.aber[1] != 1)));
    // Adding shrink first rounds odd sizes up: a height of 4001 becomes 2001.
    const int ih = (s.height + shrink) >> shrink;
    const int iw = (s.width + shrink) >> shrink;
    width = iw;
    height = ih;
    const int fujiWidth = e.internal().internal_output_params.fuji_width;
    if (o.fujiRotate) {
        if (fujiWidth) {
            // The sensor grid lies at 45 degrees, so lengths along it are divided by the square
            // root of one half. Without shrinking, a Fuji width of 1001 and a height of 3000 give
            // fw 1000 and an output of 1414 x 2828.
            const int fw = (fujiWidth - 1 + shrink) >> shrink;
            width = int(fw / std::sqrt(0.5));
            height = int((ih - fw) / std::sqrt(0.5));
        } else if (s.pixel_aspect < 1) {
            // Non-square pixels are evened out by enlarging one side, never by reducing the other:
            // aspect 0.5 turns a height of 1000 into 2000.
            height = int(ih / s.pixel_aspect + 0.5);
        } else if (s.pixel_aspect > 1) {
            width = int(iw * s.pixel_aspect + 0.5);
        }
    }
    // Bit 4 marks orientations that exchange rows and columns: 5 and 6 have it, 3 (a half turn)
    // does not.
    if (flip & 4)
        std::swap(width, height);
    // Sizes wrap at 16 bits: 65536 would become 0.
    width &= 0xFFFF;
    height &= 0xFFFF;
}

void printIdentification(DcrawEngine& e, const char* name, int outW, int outH)
{
    const auto& d = e.imgdata;
    std::printf("\nFilename: %s\n", name);
    const std::time_t t = d.other.timestamp;
    std::tm parts{};
    // The format below ends with its own line break, so the Timestamp line prints none.
    char when[64] = "";
    if (localtime_r(&t, &parts))
        std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &parts);
    std::printf("Timestamp: %s", when);
    std::printf("Camera: %s %s\n", d.idata.make, d.idata.model);
    std::printf("ISO speed: %d\n", int(d.other.iso_speed));
    std::printf("Shutter: ");
    // Exposures under a second are shown as a fraction: 0.5 prints as 1/2.0 sec.
    if (d.other.shutter > 0 && d.other.shutter < 1)
        std::printf("1/%0.1f sec\n", 1 / d.other.shutter);
    else
        std::printf("%0.1f sec\n", d.other.shutter);
    std::printf("Aperture: f/%0.1f\n", d.other.aperture);
    std::printf("Focal length: %0.1f mm\n", d.other.focal_len);
    if (d.thumbnail.twidth)
        std::printf("Thumb size:  %4d x %d\n", d.thumbnail.twidth, d.thumbnail.theight);
    std::printf("Full size:   %4d x %d\n", d.sizes.raw_width, d.sizes.raw_height);
    std::printf("Image size:  %4d x %d\n", d.sizes.width, d.sizes.height);
    std::printf("Output size: %4d x %d\n", outW, outH);
    std::printf("Raw colors: %d\n", d.idata.colors);
}

void applyOptions(DcrawEngine& e, const DcrawOptions& o)
{
    auto& p = e.imgdata.params;
    p.threshold = o.threshold;
    p.bright = o.bright;
    // Multipliers, like the grey box below, are copied only when given; otherwise the library's
    // own values stay in force.
    if (o.haveUserMul)
        for (int c = 0; c < 4; ++c)
            p.user_mul[c] = o.userMul[c];
    p.aber[0] = o.aber[0];
    // The library's array has one entry per colour; the middle one, green, is the reference and is
    // left alone.
    p.aber[2] = o.aber[1];
    p.gamm[0] = o.gamm[0];
    p.gamm[1] = o.gamm[1];
    p.user_black = o.userBlack;
    p.user_sat = o.userSat;
    p.user_flip = o.userFlip;
    p.user_qual = o.quality;
    p.med_passes = o.medPasses;
    p.highlight = o.highlight;
    p.shot_select = unsigned(o.shotSelect);
    p.output_color = o.outputColor;
    p.half_size = o.halfSize;
    p.four_color_rgb = o.fourColorRgb;
    if (o.haveGreybox)
        for (int i = 0; i < 4; ++i)
            p.greybox[i] = o.greybox[i];
    p.use_auto_wb = o.useAutoWb;
    p.use_camera_wb = o.useCameraWb;
    p.use_camera_matrix = o.useCameraMatrix;
    p.use_fuji_rotate = o.fujiRotate ? 1 : 0;
    p.no_auto_bright = o.noAutoBright;
    p.output_bps = o.outputBps;
    // The classic program neither lowers the white level to the data's maximum nor corrects
    // exposure before interpolating.
    p.adjust_maximum_thr = 0;
    p.exp_correc = 0;
}

// The whole image through the classic writer: rows of the oriented image, scaled to the target,
// through the output curve of the histogram's white point.
bool writeLines(DcrawEngine& e, const DcrawOptions& o, const DeliveryTarget& target, SourceSamples samples)
{
    const auto& s = e.imgdata.sizes;
    DeliverySource source;
    source.data = e.imgdata.image;
    source.width = s.iwidth;
    source.height = s.iheight;
    // Each pixel occupies four 16-bit samples whatever its colour count, hence the stride of 4. A
    // 6000 x 4000 image takes 192000000 bytes.
    source.dataSize = std::size_t(s.iwidth) * std::size_t(s.iheight) * 4 * sizeof(std::uint16_t);
    source.colors = e.imgdata.idata.colors >= 3 ? 3 : 1;
    source.stride = 4;
    source.bits = 16;
    // Needs the histogram that colour conversion fills, so this may run only after dcraw_process.
    source.curve = e.writerCurve(o);
    source.curveBits = o.outputBps == 16 ? 16 : 8;
    source.samples = samples;
    // The image in memory is still in sensor orientation; turning it is left to the delivery.
    source.flip = s.flip;
    return deliverPicture(source, target);
}

int processFile(const DcrawOptions& o, DcrawEngine& e, const std::string& path, RowRelay& relay,
                DcrawProgressFn progress, unsigned char** iccOut, int* iccLenOut, DcrawSession& session)
{
    ExifCapture exif;
    // Has to be in place before open_datastream, since the tags are parsed during that call.
    e.set_exifparser_handler(captureMakeModel, &exif);
    // Set ahead of the other options, which applyOptions copies only once the file is open.
    e.imgdata.params.user_flip = o.userFlip;
    GuardedRawStream stream(path.c_str());
    const int opened = stream.valid() ? e.open_datastream(&stream) : LIBRAW_IO_ERROR;
    if (opened != LIBRAW_SUCCESS) {
        if (opened == LIBRAW_FILE_UNSUPPORTED)
            std::fprintf(stderr, "Cannot decode file %s\n", path.c_str());
        else
            std::fprintf(stderr, "%s: %s\n", path.c_str(), libraw_strerror(opened));
        return 1;
    }

    int flip = e.imgdata.sizes.flip;
    if (o.userFlip >= 0)
        flip = o.userFlip;
    // Turns angles into the library's flip codes, while values that are codes already pass
    // through. Adding 3600 keeps negative angles in range: -90 gives 3510, whose remainder is 270,
    // so code 5.
    switch ((flip + 3600) % 360) {
    case 270: flip = 5; break;
    case 180: flip = 3; break;
    case 90: flip = 6; break;
    default: break;
    }
    int outW = 0, outH = 0;
    outputSize(e, o, flip, outW, outH);
    session.outputWidth = outW;
    session.outputHeight = outH;
    copyText(session.exifMake, exif.make[0] ? exif.make : e.imgdata.idata.make);
    copyText(session.exifModel, exif.model[0] ? exif.model : e.imgdata.idata.model);
    session.shutter = e.imgdata.other.shutter;
    session.aperture = e.imgdata.other.aperture;
    session.isoSpeed = e.imgdata.other.iso_speed;
    session.focalLength = e.imgdata.other.focal_len;
    session.focalLength35 = float(e.imgdata.lens.FocalLengthIn35mmFormat);
    session.sensor = exif.sensor;
    setMakerFocal35(session.sensor, double(e.imgdata.lens.makernotes.FocalLengthIn35mmFormat), e.imgdata.idata.make);
    session.timestamp = static_cast<long long>(e.imgdata.other.timestamp);
    // An EXIF date is 19 characters, "YYYY:MM:DD HH:MM:SS", plus the final zero, which fills the
    // 20 bytes exactly.
    if (const char* text = exif.time.best())
        std::memcpy(session.cameraDateTime, text, sizeof session.cameraDateTime);

    // Identification ends before any image data is unpacked; the session is already complete.
    if (o.identifyOnly) {
        if (o.verbose)
            printIdentification(e, path.c_str(), outW, outH);
        return 0;
    }

    DeliveryTarget target;
    target.rowPointer = relay.rowPointer ? &RowRelay::pointer : nullptr;
    target.rowDone = &RowRelay::done;
    target.user = &relay;
    target.width = session.targetWidth;
    target.height = session.targetHeight;
    target.layout = session.layout;

    // If no thumbnail can be delivered, control goes on to the full decode instead of failing.
    if (o.thumbnailOnly && target.rowPointer && deliverEmbeddedThumbnail(e, target))
        return 0;
    // A thumbnail attempt that gave up midway may already have counted rows.
    relay.rows = 0;

    applyOptions(e, o);
    if (o.verbose)
        std::fprintf(stderr, "Loading %s %s image from %s ...\n", e.imgdata.idata.make, e.imgdata.idata.model,
                     path.c_str());
    const libraw_image_sizes_t& sizes = e.imgdata.sizes;
    // The cast makes the product 64 bits wide: 60000 x 40000 is 2400000000, more than a 32-bit int
    // holds. If the stream refuses the count, unpack is not called and the file is reported as bad
    // data.
    int status = stream.canHold((unsigned long long)sizes.raw_width * sizes.raw_height) ? e.unpack()
                                                                                   : LIBRAW_DATA_ERROR;
    // The decoder fills image data it could not read and only counts the failure.
    if (status == LIBRAW_SUCCESS && e.error_count() > 0)
        status = LIBRAW_DATA_ERROR;
    if (status == LIBRAW_SUCCESS)
        status = e.dcraw_process();
    if (status != LIBRAW_SUCCESS) {
        if (status == LIBRAW_UNSUFFICIENT_MEMORY)
            std::fprintf(stderr, "%s: Out of memory in %s\n", path.c_str(), "main()");
        else
            std::fprintf(stderr, "%s: %s\n", path.c_str(), libraw_strerror(status));
        return 1;
    }

    target.rowProgress = progress;
    // Without a row callback or a target size nothing is written, yet the decode still counts as a
    // success and the profile is still collected.
    if (target.rowPointer && target.width > 0 && target.height > 0 &&
        !writeLines(e, o, target, session.samples))
        return 1;

    // This block belongs to the engine, which dcrawMain destroys soon after the return, so the
    // caller gets a copy.
    const unsigned* profile = e.internal().output_data.oprof;
    if (iccOut) {
        const std::uint32_t length = libraryProfileLength(profile);
        if (length > 0) {
            auto* copy = static_cast<unsigned char*>(std::malloc(length));
            // Running out of memory here only costs the profile; the picture has been delivered
            // and the call still succeeds.
            if (copy) {
                std::memcpy(copy, profile, length);
                *iccOut = copy;
                if (iccLenOut)
                    *iccLenOut = int(length);
            }
        }
    }
    return 0;
}

} // namespace

int dcrawMain(int argc, const char* const* argv, DcrawRowPointerFn rowPointer, DcrawRowDoneFn rowDone, void* user,
              DcrawProgressFn progress, unsigned char** iccOut, int* iccLenOut, const char16_t* fileName,
              DcrawSession& session)
{
    // Cleared before the early returns, so a refused call does not leave an old count behind.
    session.rowsDelivered = 0;
    if (argc <= 1 || !argv)
        return 1;
    DcrawOptions options;
    const int firstFile = parseOptions(argc, argv, options);
    if (firstFile < 0)
        return 1;
    if (firstFile >= argc) {
        std::fprintf(stderr, "No files to process.\n");
        return 1;
    }
    // The path comes from fileName alone. The file arguments in argv decide only how many times it
    // is processed.
    std::string path;
    if (!utf8Path(fileName, path)) {
        std::fprintf(stderr, "No files to process.\n");
        return 1;
    }
    RowRelay relay;
    relay.rowPointer = rowPointer;
    relay.rowDone = rowDone;
    relay.user = user;
    int status = 1;
    unsigned char* profile = nullptr;
    int profileLength = 0;
    for (int arg = firstFile; arg < argc; ++arg) {
        // Only the last file argument's profile is handed over.
        std::free(profile);
        profile = nullptr;
        profileLength = 0;
        relay.rows = 0;
        // A new engine each time keeps settings and buffers of one pass out of the next. It is
        // placed on the heap because a LibRaw object is large.
        auto engine = std::make_unique<DcrawEngine>(progress);
        status = processFile(options, *engine, path, relay, progress, iccOut ? &profile : nullptr, &profileLength,
                             session);
        // Replaces the previous count, so that, like the status, it describes the last pass.
        session.rowsDelivered = relay.rows;
    }
    // Ownership passes to the caller only here; otherwise the block is released.
    if (profile && iccOut) {
        *iccOut = profile;
        if (iccLenOut)
            *iccLenOut = profileLength;
    } else {
        std::free(profile);
    }
    return status;
}

} // namespace rawmill
