/*
 * Writes a rendered panorama through an image writer that pulls its pixels row by row, and
 * restores a panorama's geometry from the XMP packet of an image file. On saving, renderAndSave
 * settles the written pixel type and fills the writer's record, and outputRowCallback then
 * converts each requested row into one shared buffer. The record points at locals of the save, so
 * they must live until the writer returns. On reading, the packet's angles go into the settings
 * and extent first, and the resulting extent is then compared with them.
 */
#include "engine/project/singlerow/PanoramaSingleRow.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "engine/io/XmpMetadata.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/MessageTexts.h"
#include "engine/project/PanoramaSaving.h"
#include "engine/project/PanoramaSettings.h"
#include "platform/files.h"
#include "plugins/abi/ImageIoAbi.h"

#include <QCoreApplication>

#include <cmath>
#include <vector>

namespace norv::singlerow {

using QMRenderer::StreamImage;

namespace {

// What the writer's row callback reads: the render and a row buffer in the written type. The
// writer asks for one row at a time on its own thread.
struct OutputRows
{
    // Not owned; renderAndSave keeps it alive while the writer runs.
    StreamImage* render;
    int writerType;
    // Holds one row of writerType pixels, so it must be sized after writerType is final.
    std::vector<std::uint8_t> buffer;
    // Half and float renders go to the writer through the converters of the layer exports.
    const PostProcessor* postProcessor = nullptr;
    const PixelConverter* converter = nullptr;
};

// The returned pointer is the shared buffer, so a row's pixels last only until the next call.
void* outputRowCallback(void* user, int row, int)
{
    auto& out = *static_cast<OutputRows*>(user);
    StreamImage& render = *out.render;
    const int worker = currentWorkerIndex();
    if (isFloatPixelType(render.pixelType()))
        return convertLayerRow(render, row, worker, out.buffer.data(), render.width(), out.writerType, false,
                               out.postProcessor, out.converter);
    const std::uint8_t* source = render.lockRow(row, true, worker);
    // Eight bytes per pixel mean four 16-bit channels; anything else reaching this point is read
    // as four 8-bit channels.
    const bool deepRender = render.bytesPerPixel() == 8;
    const int w = render.width();
    if (out.writerType == PixelType::Rgba16) {
        auto* to = reinterpret_cast<std::uint16_t*>(out.buffer.data());
        for (int x = 0; x < w; ++x) {
            // Widening multiplies by 256, so 255 becomes 65280, which the narrowing below turns
            // back into 255.
            for (int c = 0; c < 3; ++c)
                to[4 * x + c] = deepRender ? reinterpret_cast<const std::uint16_t*>(source)[4 * x + c]
                                           : std::uint16_t(source[4 * x + c] * 256);
            to[4 * x + 3] = 0;
        }
    } else {
        std::uint8_t* to = out.buffer.data();
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                if (deepRender) {
                    const unsigned v = reinterpret_cast<const std::uint16_t*>(source)[4 * x + c];
                    // Rounds to the nearest byte: 128 gives 0 and 129 gives 1. From 65409 on, the
                    // sum would reach 65536 and shift to 256, which wraps to 0 in a byte, hence
                    // the fixed 255.
                    to[4 * x + c] = std::uint8_t(v < 65409 ? (v + 127) >> 8 : 255);
                } else {
                    to[4 * x + c] = source[4 * x + c];
                }
            }
            to[4 * x + 3] = 0;
        }
    }
    // The row can be released before returning because the writer gets the copy in the buffer, not
    // the render's own memory.
    render.unlockRow(row, worker);
    return out.buffer.data();
}

void rowDone(void*, int) {}

} // namespace

// Only codes 1 and 2 have a message; other codes show nothing.
void showRenderFailure(int code, bool quiet)
{
    if (quiet || !hostCallbacks->showCritical) return;
    if (code == 1)
        hostCallbacks->showCritical(outOfMemoryAdvice().toStdU16String().c_str(),
                                    errorTitle().toStdU16String().c_str());
    else if (code == 2)
        hostCallbacks->showCritical(temporarySpaceAdvice().toStdU16String().c_str(),
                                    errorTitle().toStdU16String().c_str());
}

bool PanoramaSingleRow::applyPanoramaXmp(const std::u16string& path, std::string* packetOut)
{
    std::string packet = imageIoRegistry ? imageIoRegistry->readXmpPacket(path) : std::string();
    // The reader's word "empty" is treated like a missing packet.
    if (packet == "empty") packet.clear();
    return applyPanoramaXmpPacket(packet, packetOut);
}

// Returns true only if the packet parses and both tilt limits still agree within 2 degrees after
// the update. Otherwise the packet goes to packetOut, though settings and extent may already have
// changed.
bool PanoramaSingleRow::applyPanoramaXmpPacket(const std::string& packet, std::string* packetOut)
{
    double minPan = 0, maxPan = 0, minTilt = 0, maxTilt = 0;
    int projection = 0;
    if (!packet.empty() && parseQuilloXmpProperties(packet, minPan, maxPan, minTilt, maxTilt, projection)) {
        const double range = maxPan - minPan;
        if (std::fabs(range - 360.0) < 1e-4) settings->fullCircle = true;
        settings->spherical = projection == 0;
        // Pan is shifted to start at 0: a packet running from -180 to 180 becomes 0 to 360.
        extent = PanoExtent{0.0, range, minTilt, maxTilt};
        int size[2];
        canvasSize(size);
        double horizon = 0.0;
        if (settings->spherical && maxTilt != minTilt) {
            // The horizon is a fraction of the height, linear in tilt: limits of -30 and 60 give
            // 30 / 90, a third.
            horizon = -minTilt / (maxTilt - minTilt);
        } else if (minTilt != 0 && size[1] > 0) {
            constexpr double degree = 3.14159265358979323846 / 180.0;
            // Here height grows with the tangent of the tilt. Width over range in radians is the
            // cylinder's radius in pixels: 6283 x 2000 pixels over 360 degrees give a radius near
            // 1000, so a minTilt of -45 puts the horizon at about 0.5.
            horizon = std::tan(-minTilt * degree) * size[0] / size[1];
            if (range > 0) horizon *= (1.0 / degree) / range;
        }
        setImportedPanorama(range, horizon);
        updateFieldOfView(0, 0);
        if (std::fabs(extent.tiltMin - minTilt) < 2.0 && std::fabs(extent.tiltMax - maxTilt) < 2.0) return true;
    }
    if (packetOut) *packetOut = packet;
    return false;
}

double PanoramaSingleRow::outputResolution() const
{
    const double r = images.empty() ? 0.0 : images[0]->metadata.resolution;
    // The upper limit keeps the 16.16 value in renderAndSave within 32 bits: 32767 * 65536 is
    // 2147418112.
    return std::isfinite(r) && r > 0 && r <= 32767 ? r : 300.0;
}

// True means both rendered and written. Without a target or writer the status is 1 and the result
// false, yet a successful render still reaches afterSave.
bool PanoramaSingleRow::renderAndSave(IoEntryFn writer, IORecord* record, int* status,
                                      const std::function<void(StreamImage*, int)>& afterSave, bool quiet)
{
    StreamImage* rendered = nullptr;
    const int r = renderPanorama(&rendered, true);
    std::unique_ptr<StreamImage> render(rendered);
    const std::u16string target = record && record->fileName ? std::u16string(record->fileName) : std::u16string();
    bool written = false;
    if (r != 0 || target.empty() || !writer) {
        *status = 1;
        // These two codes leave at once, skipping afterSave and the stage change at the end.
        if (r == 1 || r == 2) {
            showRenderFailure(r, quiet);
            return false;
        }
    }
    if (r == 0 && render && !target.empty() && writer) {
        OutputRows rows{render.get(), sixteenBit ? settings->outputPixelType : PixelType::Rgba8, {}};
        // An HDR render may be written as it is, when the settings ask for float output.
        const bool floatWriter = isFloatPixelType(render->pixelType()) && isFloatPixelType(rows.writerType);
        // Only 16-bit output, or float output from a float render, keeps its type; everything else
        // is written as 8-bit. This has to precede the sizing of the buffer.
        if (rows.writerType != PixelType::Rgba16 && !floatWriter) rows.writerType = PixelType::Rgba8;
        rows.postProcessor = &postProcessor;
        rows.converter = colourContext ? &colourContext->converter : nullptr;
        rows.buffer.resize(std::size_t(render->width()) * std::size_t(bytesPerPixel(rows.writerType)));
        const std::string packet = panoramaXmpPacket(true, render->width(), render->height(), extent);
        // The writer writes to a new file beside the old one, which is replaced only after the
        // whole file is on the disk: a failed or cancelled write loses nothing.
        platform::AtomicFileWriter file;
        std::string error;
        if (file.open(wideToUtf8(target), 0644, &error)) {
            const std::u16string temporary = utf8ToWide(file.temporaryPath());
            IORecord& rec = *record;
            const char16_t* callersName = rec.fileName;
            rec.fileName = temporary.c_str();
            rec.requestedFormat = rec.writePixelFormat = rows.writerType;
            rec.saveBuffer = nullptr;
            rec.width = render->width();
            rec.height = render->height();
            // Resolution is passed as 16.16 fixed point: 300 becomes 19660800.
            const std::int64_t fixed = std::int64_t(outputResolution() * 65536.0);
            rec.resolutionX = rec.resolutionY = std::int32_t(fixed);
            rec.saveRowPointer = outputRowCallback;
            rec.saveRowDone = rowDone;
            rec.saveRowUser = &rows;
            rec.xmpPacket = packet.c_str();
            std::int64_t result = 0;
            writer(IoCommand::Save, &rec, &result);
            // The name, packet and row pointers refer to locals that end with this block, so the
            // caller's record must not keep them.
            rec.fileName = callersName;
            rec.xmpPacket = nullptr;
            rec.saveRowUser = nullptr;
            // The commit stands last so that it runs only after the writer succeeded and the
            // render reported no read error.
            written = result != 0 && result != ioResultFailed && !render->ioError && file.commit(&error);
            if (!written) file.discard();
        }
        *status = written ? 0 : 1;
        // Also reached when the temporary file could not be opened.
        if (!written && !quiet && hostCallbacks->showCritical)
            hostCallbacks->showCritical(
                (QCoreApplication::translate("norv", "Die Datei konnte nicht geschrieben werden:")
                     .toStdU16String() +
                 u"\n" + target)
                    .c_str(),
                errorTitle().toStdU16String().c_str());
    }
    if (afterSave && render) {
        // If the 8-bit conversion yields nothing, the callback gets the render as it is.
        if (render->bytesPerPixel() == 6) {
            std::unique_ptr<StreamImage> small(render->toRgba8());
            if (small) render = std::move(small);
        }
        // The render stays owned here and is freed right after the call, so the callback must not
        // keep the pointer.
        afterSave(render.get(), 1);
    }
    render.reset();
    state->stage = StageReadyToRender;
    invalidateRenderExtent();
    return r == 0 && written;
}

} // namespace norv::singlerow
