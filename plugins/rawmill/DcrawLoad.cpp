/*
 * Connects the host's IORecord with the decoding engine by building argument lists, running
 * dcrawMain and copying the results back. loadWithDcraw runs the engine twice, each time with its
 * own DcrawSession: first with "-i" to learn the image size and camera data, then with arguments
 * derived from the record and the fitted output size. Between the two runs it delivers the
 * metadata and settles layout and size, which the second run needs. dcrawIdentifyAndPreview
 * follows the same two steps with fixed arguments and the record's save callbacks.
 */
#include "plugins/rawmill/DcrawLoad.h"

#include "plugins/abi/ImageIoAbi.h"
#include "plugins/rawmill/DcrawEngine.h"
#include "plugins/rawmill/RawExifRecord.h"
#include "plugins/rawmill/RawSettings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace rawmill {
namespace {

// The pointer array borrows the strings in args, which outlive the call.
int runEngine(const std::vector<std::string>& args, DcrawRowPointerFn rowPointer, DcrawRowDoneFn rowDone,
              void* user, DcrawProgressFn progress, unsigned char** icc, int* iccLength, const char16_t* fileName,
              DcrawSession& session)
{
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    // This extra entry is not included in the count passed on; it only keeps the position after
    // the last argument readable.
    argv.push_back("");
    return dcrawMain(int(args.size()), argv.data(), rowPointer, rowDone, user, progress, icc, iccLength, fileName,
                     session);
}

// The linear development needs the engine's 16-bit samples too.
bool sixteenBitSamples(const IORecord& record)
{
    return (record.detailLevel >= 2 && record.requestedFormat == IoPixelType::Rgba16) ||
           linearReferenceRequested(record);
}

} // namespace

// Options have to come before the closing "0", as parsing stops at the first argument without a
// sign. With default brightness, no white balance flags, output colour 1 and 8-bit samples, a
// large picture gives: x -T -o 1 0.
std::vector<std::string> dcrawArguments(const IORecord& record, int fullWidth, int fullHeight, int outWidth,
                                        int outHeight)
{
    std::vector<std::string> args{"x"};
    // "-e" asks for the embedded thumbnail, with a full decode as the engine's fallback. "-T"
    // changes nothing in the engine.
    args.push_back(thumbnailSized(fullWidth, fullHeight, outWidth, outHeight) ? "-e" : "-T");
    const double brightness = requestedBrightness(record);
    // 1.0 is the engine's default and is left out. Other values are passed with two decimals, so
    // 1.5 becomes "1.50".
    if (brightness != 1.0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", brightness);
        args.push_back("-b");
        args.push_back(text);
    }
    if (record.rawCameraWhiteBalance)
        args.push_back("-w");
    if (record.rawAutoWhiteBalance)
        args.push_back("-a");
    if (record.rawNoAutoBright)
        args.push_back("-W");
    if (linearReferenceRequested(record)) {
        // Half and float pixels are linear ACEScg: develop linear ACES 2065-1 and convert.
        args.insert(args.end(), {"-o", "6", "-g", "1", "1"});
    } else {
        args.push_back("-o");
        args.push_back(std::to_string(requestedOutputColour(record)));
    }
    if (sixteenBitSamples(record))
        args.push_back("-6");
    // Stands in the place of a file argument so that the engine makes one pass; the real path
    // travels separately in fileName.
    args.push_back("0");
    return args;
}

// Tags are given as display text with a numerator and a denominator. Values of zero, and numbers
// for which truncatedInt32 fails, are left out.
int fillExifFromDcraw(const DcrawSession& session, IORecord* record)
{
    auto exif = std::make_unique<RawExifRecord>();
    exif->init();
    char text[64];
    std::int32_t n = 0;
    const double focal = session.focalLength;
    // Stored in hundredths: 50 mm becomes 5000 over 100, and the added 0.5 rounds to the nearest
    // hundredth.
    if (focal != 0 && truncatedInt32(focal * 100 + 0.5, n)) {
        std::snprintf(text, sizeof text, "%.2f mm", focal);
        exif->fillTag(37386, text, n, 100);
    }
    if (session.focalLength35 > 0 && truncatedInt32(double(session.focalLength35), n)) {
        std::snprintf(text, sizeof text, "%.2f mm", double(session.focalLength35));
        exif->fillTag(41989, text, n, 0);
    }
    fillSensorTags(*exif, session.sensor);
    if (session.exifMake[0])
        exif->fillTag(271, session.exifMake);
    if (session.exifModel[0])
        exif->fillTag(272, session.exifModel);
    const double shutter = session.shutter;
    if (shutter != 0 && std::isfinite(shutter)) {
        // Times below one second are stored as one over a whole number: 0.0078125 becomes 1/128.
        // Longer ones are stored in hundredths: 2.5 s becomes 250 over 100.
        if (shutter > 0 && shutter < 1) {
            if (truncatedInt32(1.0 / shutter, n)) {
                std::snprintf(text, sizeof text, "1/%d s", n);
                exif->fillTag(33434, text, 1, n);
            }
        } else if (truncatedInt32(shutter * 100, n)) {
            std::snprintf(text, sizeof text, "%.1f s", shutter);
            exif->fillTag(33434, text, n, 100);
        }
    }
    const float aperture = session.aperture;
    // The product is formed in float, which rounds 2.8 times 100 to 280; in double the same float
    // would give slightly less and be cut to 279.
    if (aperture != 0 && truncatedInt32(double(aperture * 100.0f), n)) {
        std::snprintf(text, sizeof text, "%.2f ", double(aperture));
        exif->fillTag(33437, text, n, 100);
    }
    if (session.isoSpeed != 0 && truncatedInt32(double(session.isoSpeed), n)) {
        std::snprintf(text, sizeof text, "%d ", n);
        exif->fillTag(34855, text, n, 0);
    }
    // With no camera text, null is passed and the dates have only the timestamp to go by.
    exif->fillDates(session.timestamp, session.cameraDateTime[0] ? session.cameraDateTime : nullptr);
    if (record) {
        exif->deliver(*record);
        deliverSensorTags(*record, session.sensor, *exif, session.outputWidth, session.outputHeight);
    }
    return 1;
}

int loadWithDcraw(IORecord& record)
{
    DcrawSession session;
    // The status is not needed: a file that was not recognised leaves the session's size at 0,
    // which is tested below.
    runEngine({"x", "-i", "0"}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, record.fileName, session);
    const int fullWidth = session.outputWidth;
    const int fullHeight = session.outputHeight;
    record.width = fullWidth;
    record.height = fullHeight;
    record.pixelFormat = IoPixelType::Rgb16;
    if (fullWidth == 0 || fullHeight == 0)
        return 0;

    const bool sink = record.memoryBuffer || record.loadRowPointer;
    if (record.detailLevel >= 1 && !record.infoOnly && sink && record.metadataWanted)
        fillExifFromDcraw(session, &record);
    // A request for information only, or one with nowhere to put pixels, is complete once the size
    // is known.
    if (record.infoOnly || !sink)
        return 1;

    DestinationLayout layout;
    // An unsupported pixel format fails here, with the full size already stored in the record.
    if (!destinationLayoutOf(record.requestedFormat, layout))
        return 0;
    int w = 0, h = 0;
    fitIntoBox(fullWidth, fullHeight, record.maxWidth, record.maxHeight, w, h);
    record.outWidth = w;
    record.outHeight = h;

    DcrawSession decode;
    decode.targetWidth = w;
    decode.targetHeight = h;
    decode.layout = layout;
    // Must agree with dcrawArguments, which asks for colour space 6 and a straight curve under the
    // same condition.
    decode.samples = linearReferenceRequested(record) ? SourceSamples::LinearAces : SourceSamples::Encoded;
    unsigned char* profile = nullptr;
    int profileLength = 0;
    const int status = runEngine(dcrawArguments(record, fullWidth, fullHeight, w, h), record.loadRowPointer,
                                 record.loadRowDone, record.loadRowUser, record.progress,
                                 record.iccWanted ? &profile : nullptr, record.iccWanted ? &profileLength : nullptr,
                                 record.fileName, decode);
    // The engine's block is already ours; the host copies what setIcc hands it.
    if (profile && profileLength > 0 && record.setIcc && !linearReferenceRequested(record))
        record.setIcc(record.iccUser, profile, std::uint32_t(profileLength), &record);
    // Released whether or not the host took the profile; free accepts null when there was none.
    std::free(profile);
    // Set again because the host's callbacks have run since the first assignment, and setIcc was
    // even given the record.
    record.outWidth = w;
    record.outHeight = h;
    // A zero status is not enough: every one of the h rows must have been delivered too.
    return status == 0 && decode.rowsDelivered == h ? 1 : 0;
}

int dcrawIdentifyAndPreview(IORecord& record)
{
    DcrawSession session;
    runEngine({"x", "-i", "0"}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, record.fileName,
              session);
    record.width = session.outputWidth;
    record.height = session.outputHeight;
    record.pixelFormat = IoPixelType::Rgba8;
    // Called even for an unrecognised file, in which case the record's width and height are 0.
    if (record.afterIdentify)
        record.afterIdentify(0);
    if (!record.saveBuffer && !record.saveRowPointer)
        return 0;
    if (session.outputWidth == 0 || session.outputHeight == 0 || !record.saveRowPointer)
        return 0;
    DcrawSession preview;
    // The preview is written at the identified size.
    preview.targetWidth = session.outputWidth;
    preview.targetHeight = session.outputHeight;
    runEngine({"x", "-T", "0"}, record.saveRowPointer, record.saveRowDone, record.saveRowUser, record.progress,
              nullptr, nullptr, record.fileName, preview);
    if (record.progress) {
        // Counts down to 0: a height of 3 reports 2, 1 and 0, each out of 3, followed by a closing
        // 0 of 1.
        for (int i = 0; i < record.height; ++i)
            record.progress(record.height - 1 - i, record.height);
        record.progress(0, 1);
    }
    return 1;
}

} // namespace rawmill
