#include "engine/view/ProjectDocumentFile.h"
#include "engine/project/MessageTexts.h"

#include "engine/geometry/ImageDistortion.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/tbaseImageData.h"
#include "engine/image/RenderDestination.h"
#include "engine/interchange/PtoFile.h"
#include "engine/matching/AlignmentPresets.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/matching/ImagePair.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/GraphicLoading.h"
#include "engine/project/Hotspot.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectFile.h"
#include "engine/project/ProjectImageRecords.h"
#include "engine/project/ProjectPaths.h"
#include "engine/project/ProjectSettingsRecords.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/multirow/RegistrationAdapters.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/PreviewRenderer.h"
#include "platform/paths.h"

#include <algorithm>
#include <new>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace norv {

namespace {

bool refuse(std::string* error, const std::string& why)
{
    if (error) *error = why;
    return false;
}

bool cancelled()
{
    return hostCallbacks->isCancelled && hostCallbacks->isCancelled();
}

ProjectSourceRecord sourceRecord(const RawDevelopSettings& r)
{
    ProjectSourceRecord s;
    s.bitDepthMode = r.bitDepthMode;
    s.cameraWhiteBalance = r.cameraWhiteBalance;
    s.autoWhiteBalance = r.autoWhiteBalance;
    s.brightness = r.brightness;
    s.outputColourSpace = r.outputColorSpace;
    s.noAutoBrightening = r.noAutoBright;
    s.highlightMode = r.highlightMode;
    return s;
}

RawDevelopSettings developSettings(const ProjectSourceRecord& s)
{
    RawDevelopSettings r;
    r.bitDepthMode = s.bitDepthMode;
    r.cameraWhiteBalance = s.cameraWhiteBalance;
    r.autoWhiteBalance = s.autoWhiteBalance;
    r.brightness = s.brightness;
    r.outputColorSpace = s.outputColourSpace;
    r.noAutoBright = s.noAutoBrightening;
    r.highlightMode = s.highlightMode;
    return r;
}

ProjectDocumentFacts documentFacts(PanoramaBase& panorama)
{
    ProjectDocumentFacts facts;
    facts.importedPanorama = panorama.isImportedPanorama();
    facts.flatDocument = panorama.projectKind == 1;
    if (auto* multi = dynamic_cast<PanoramaMultiRow*>(&panorama)) facts.exifOrientation = multi->applyExifOrientation;
    if (auto* single = dynamic_cast<singlerow::PanoramaSingleRow*>(&panorama)) facts.highBitDepth = single->sixteenBit;
    if (panorama.state)
        for (int i = 0; i < 2; ++i) facts.documentOptions[i] = panorama.state->documentOptions[i];
    if (!panorama.images.empty() && panorama.images.front()->params.distortion)
        facts.distortionMode = panorama.images.front()->params.distortion->oldModel;
    return facts;
}

// Graphics and hotspots are kept in the model the same way for both kinds.
void gatherOverlays(PanoramaBase& panorama, ProjectFileModel& m)
{
    if (m.contentLevel >= 2 && panorama.graphics)
        for (const GraphicOverlay& g : panorama.graphics->items) {
            ProjectGraphic r;
            r.flag = g.flag;
            r.placement = {g.x, g.y, g.size, g.angle, g.x2, g.y2, g.size2, g.angle2};
            if (g.entry) r.camera = {g.entry->params.yaw, g.entry->params.pitch, g.entry->params.roll, g.entry->params.hfov};
            r.path = platform::toUtf8(g.path);
            m.graphics.push_back(r);
        }
    if (m.contentLevel >= 3 && panorama.hotspots)
        for (const auto& h : panorama.hotspots->items) m.hotspots.push_back(hotspotRecord(*h));
}

// The image a list entry's name and size come from: its loaded image, or for an imported
// panorama (whose loaded image became its working image) the working image.
const PanoImage* namedImage(const ImageEntry* entry, bool imported)
{
    if (!entry) return nullptr;
    return imported ? entry->workingImage.get() : entry->loadedImage.get();
}

std::string imageName(const ImageEntry* entry, int index, bool imported)
{
    const PanoImage* image = namedImage(entry, imported);
    if (image && !image->files.source.path.empty()) return platform::toUtf8(image->files.source.path);
    return "image " + std::to_string(index + 1);
}

// Pan range, horizon, the first image's field of view and the angles the imported picture is
// seen under (degrees), as the file keeps them: its orientation turned by half its pan range, so
// that a picture looking straight at its middle is stored with yaw = pan range / 2.
std::array<double, 6> importedOrientationRecord(const singlerow::PanoramaSingleRow& pano)
{
    Matrix4 orientation;
    std::copy(std::begin(pano.importedOrientation), std::end(pano.importedOrientation), orientation.begin());
    // A straightening the horizon panel has not yet turned into the pixels is kept as its
    // "Fertig!" would turn them: the project opened again shows the picture as it was seen. Until
    // the pixels show the orientation (a project just opened), the angles are that orientation
    // itself, not a turn on top of it.
    if (pano.importedPixelsOriented && pano.importedPictureTurned()) {
        const ImageParams& a = pano.images.front()->params;
        const double panHalf = (pano.extent.panMax - pano.extent.panMin) / 2;
        const double radians = std::numbers::pi / 180.0;
        orientation = rotationMatrixYawPitchRoll(Vec4(0, 0, 0, 1), (a.yaw - panHalf) * radians, a.pitch * radians,
                                                 a.roll * radians) *
                      orientation;
    }
    const double half = pano.importedPanRange * std::numbers::pi / 360.0;
    const Matrix4 m = rotationMatrixYawPitchRoll(Vec4(0, 0, 0, 1), half, 0, 0) * orientation;
    double yaw = std::atan2(m[2], m[10]), pitch = std::asin(std::clamp(-m[6], -1.0, 1.0)), roll = std::atan2(m[4], m[5]);
    normalizeOrientationRadians(yaw, pitch, roll);
    const double degrees = 180.0 / std::numbers::pi;
    const double hfov = pano.images.empty() ? 0.0 : pano.images.front()->params.hfov;
    return {pano.importedPanRange, pano.importedHorizon, hfov, yaw * degrees, pitch * degrees, roll * degrees};
}

} // namespace

int projectKindOfFile(const std::string& path)
{
    // A PanoTools script is always a set of images placed anywhere: a multi-row project.
    if (hasPtoEnding(path) && isPtoFile(path)) return 2;
    if (!isProjectFile(path)) return -1;
    std::ifstream file(path, std::ios::binary);
    char head[16] = {};
    // A file too short for its header is still called a project: opening it reports the damage.
    if (!file.read(head, sizeof head)) return 0;
    const auto flags = std::uint8_t(head[8]), flags2 = std::uint8_t(head[9]);
    if (flags2 & 8) return 2;
    return (flags & 128) ? 1 : 0;
}

std::vector<std::uint8_t> writeProjectPreview(PanoramaBase& panorama)
{
    int canvas[2] = {0, 0};
    panorama.canvasSize(canvas);
    // Below a result a multi-row preview shows the placed images on the whole sphere, whatever
    // the window's canvas is: give it the sphere's proportions.
    const bool sphere = panorama.projectKind == 2 && !(panorama.resultImage && panorama.state &&
                                                       panorama.state->stage >= 12);
    const PreviewSize size = sphere ? projectPreviewSize(2 * 1024, 1024)
                                    : projectPreviewSize(panorama.canvasSizeCache[0], panorama.canvasSizeCache[1]);
    if (size.width < 1 || size.height < 1) return {};
    try {
        tbaseImageData pixels(size.width, size.height, PixelType::Rgba8);
        for (int y = 0; y < size.height; ++y) std::memset(pixels.rowPointer(y), 0, std::size_t(size.width) * 4);
        RenderInImgData destination(&pixels);
        const int rect[4] = {0, 0, size.width, size.height};
        renderStitchedThumbnail(panorama, rect, destination, size.width, size.height, size.width, size.height);
        // The encoder takes rows one after the other.
        std::vector<std::uint8_t> packed(std::size_t(size.width) * size.height * 4);
        for (int y = 0; y < size.height; ++y)
            std::memcpy(packed.data() + std::size_t(y) * size.width * 4, pixels.rowPointer(y),
                        std::size_t(size.width) * 4);
        return encodeProjectPreview(packed.data(), size.width, size.height);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool gatherProjectModel(PanoramaBase& panorama, const std::string& projectPath, ProjectFileModel& m,
                        std::string* error, bool withPixels, bool withPairs)
{
    if (!panorama.state || !panorama.settings || !panorama.geoLocation) return refuse(error, "the project has no document");
    auto* multi = dynamic_cast<PanoramaMultiRow*>(&panorama);
    const bool mr = multi != nullptr;
    const ProjectState& state = *panorama.state;
    const PanoramaSettings& settings = *panorama.settings;
    m = ProjectFileModel();
    if (!mr && settings.geometryValid) {
        // A single-row file keeps the ranges of its extent in the geometry block.
        panorama.settings->panRange = panorama.extent.panMax - panorama.extent.panMin;
        panorama.settings->tiltRange = panorama.extent.tiltMax - panorama.extent.tiltMin;
    }
    storeSettingsSections(settings, *panorama.geoLocation, state, documentFacts(panorama), mr, m);
    const bool hotspots = panorama.hotspots && !panorama.hotspots->items.empty();
    // A tool at work below the project's stage (the alignment panel on the aligned images) does
    // not lower what the file keeps.
    m.contentLevel = projectContentLevel(state.projectStage(panorama.resultImage != nullptr), hotspots,
                                         panorama.resultImage && !panorama.resultOperations.empty(),
                                         settings.geometryValid);
    // Reading a file that keeps the geometry block takes its geometry as finished: the block says
    // so itself, and a project opened and saved again unchanged keeps its bytes.
    if (m.contentLevel >= 1 && m.geometry) (*m.geometry)[120] = 1;
    // Reading aligned images holds their focal length (mode 2) and keeps the mode they were
    // aligned in as the one a full realignment returns to: the file says so itself, so that the
    // project saved in the session that aligned it is the one its reopening saves again.
    if (m.contentLevel >= 2 && m.geometry && settings.focalMode != 2) {
        const std::int32_t held = 2;
        std::memcpy(m.geometry->data() + 44, &held, sizeof held);
        m.savedFocalMode = settings.focalMode;
    }
    auto* single = dynamic_cast<singlerow::PanoramaSingleRow*>(&panorama);
    const bool imported = single && single->isImportedPanorama();
    // A closed single-row row carries a copy of its first image at the end of the list once it
    // is stitched; the file names the images without it and keeps its level-2 records.
    const bool wrapCopy = single && m.contentLevel >= 2 && settings.fullCircle && panorama.images.size() >= 3;
    const std::size_t named = panorama.images.size() - (wrapCopy ? 1 : 0);
    // Pre-flight: every entry must have the image its name and size come from, so that nothing is
    // written for a project the file cannot describe.
    for (int i = 0; i < int(panorama.images.size()); ++i) {
        const ImageEntry* entry = panorama.images[std::size_t(i)];
        const PanoImage* named = namedImage(entry, imported);
        if (!named || !entry->workingImage || named->files.source.path.empty())
            return refuse(error, "the image " + imageName(entry, i, imported) +
                                     " has no loaded image, so the project cannot be saved");
    }
    if (mr) {
        m.grid.emplace();
        panorama.gridAlign.writeBlock(m.grid->data());
    }
    if (withPixels) m.preview = writeProjectPreview(panorama);

    for (std::size_t i = 0; i < named; ++i) {
        const ImageEntry* entry = panorama.images[i];
        const PanoImage& loaded = *namedImage(entry, imported);
        ProjectImage image;
        image.path = makeProjectRelativePath(projectPath, platform::toUtf8(loaded.files.source.path));
        image.width = loaded.width();
        image.height = loaded.height();
        if (mr) image.trailing = {entry->storedValues[0], entry->storedValues[1]};
        image.source = sourceRecord(loaded.files.source.loadResult.raw);
        if (!mr) image.edits = entry->edits.operations();
        if (const BitMask* mask = entry->mask.bitMask(); mask && withPixels) image.mask = maskRecord(*mask);
        image.circle = {entry->params.circleCentreX, entry->params.circleCentreY, entry->params.circleRadius};
        m.images.push_back(std::move(image));
    }

    if (imported) m.importedOrientation = importedOrientationRecord(*single);
    if (m.contentLevel >= 2 && single) {
        for (const ImageEntry* entry : panorama.images) {
            ProjectEntryState s;
            s.placement = {entry->workingImage->placement.overlap, entry->workingImage->placement.verticalShift};
            s.geometry = geometryRecord(*entry, false);
            if (entry->params.colourCorrection) s.colour = colourRecord(*entry->params.colourCorrection);
            m.entries.push_back(std::move(s));
        }
        static_assert(sizeof(singlerow::DetailTile) == 24);
        // An imported panorama is one picture: it has no overlaps, and its file keeps none.
        for (const auto& overlap : single->overlaps) {
            if (imported) break;
            ProjectOverlapList list;
            if (overlap) {
                for (const singlerow::DetailTile& tile : overlap->tiles) {
                    std::array<std::uint8_t, 24> record;
                    std::memcpy(record.data(), &tile, record.size());
                    list.details.push_back(record);
                }
                list.pair = {overlap->blendX0, overlap->blendX1};
            }
            m.overlaps.push_back(std::move(list));
        }
    }
    if (m.contentLevel >= 3 && single) {
        m.hasResult = panorama.resultImage != nullptr;
        for (int k = 0; k < 4; ++k) {
            m.resultCrop[std::size_t(2 * k)] = std::int32_t(std::lround(single->cropQuad[k].x * 256.0));
            m.resultCrop[std::size_t(2 * k + 1)] = std::int32_t(std::lround(single->cropQuad[k].y * 256.0));
        }
        m.resultShift = single->rollOffset;
        m.resultEdits = panorama.resultOperations.operations();
    }
    if (m.contentLevel >= 2 && mr) {
        for (const ImageEntry* entry : panorama.images) {
            ProjectEntryState s;
            s.geometry = geometryRecord(*entry, true);
            if (entry->params.colourCorrection) s.colour = colourRecord(*entry->params.colourCorrection);
            m.entries.push_back(std::move(s));
        }
        for (const auto& pair : multi->matchGraph.pairs) {
            if (!withPairs) break;
            ProjectPair record;
            if (!pair || !pairRecordOf(*pair, record)) return refuse(error, "an image pair cannot be stored");
            m.pairs.push_back(std::move(record));
        }
        for (const ImageEntry* entry : multi->placedImages) {
            const int index = indexOfEntry(panorama.images, entry);
            if (index < 0) return refuse(error, "a placed image is not in the image list");
            m.placedImages.push_back(index);
        }
    }
    if (m.contentLevel >= 3 && mr) {
        m.hasResult = panorama.resultImage != nullptr;
        const PanoExtent& e = multi->resultExtent;
        m.resultExtent = {e.panMin, e.panMax, e.tiltMin, e.tiltMax};
        m.resultEdits = panorama.resultOperations.operations();
    }
    gatherOverlays(panorama, m);
    return true;
}

bool saveProject(const std::string& path, PanoramaBase& panorama, std::string* error)
{
    ProjectFileModel model;
    if (!gatherProjectModel(panorama, path, model, error)) return false;
    if (hasPtoEnding(path)) {
        if (!dynamic_cast<PanoramaMultiRow*>(&panorama))
            return refuse(error, "only a project of images placed anywhere can be saved as a Hugin project");
        std::vector<std::string> fitLog;
        // The canvas the render makes: its pixels per degree, and the extent it renders.
        PtoCanvas canvas;
        auto* multi = static_cast<PanoramaMultiRow*>(&panorama);
        PanoExtent extent = multi->extent;
        int width = 0, height = 0;
        const auto kind = panorama.settings->multiRowCylindrical ? ProjectionKind::Cylindrical : ProjectionKind::Spherical;
        if (multi->outputPixelSize(&width, &height, extent, panorama.settings->outputScale, kind) &&
            extent.panMax > extent.panMin)
            canvas = {width / (extent.panMax - extent.panMin), extent.panMin, extent.panMax, extent.tiltMin, extent.tiltMax,
                      // One view's frame is rendered at its own size, which the turn's crop is not.
                      multi->singleViewShot() ? 0 : width, multi->singleViewShot() ? 0 : height};
        // The exposures of one view that the program fuses, a stack each in the script.
        std::vector<int> stacks(panorama.images.size());
        for (std::size_t i = 0; i < stacks.size(); ++i) stacks[i] = int(i);
        bool stacked = false;
        {
            std::lock_guard<std::mutex> lock(multi->bracketRecord.mutex);
            const auto inList = [&](int index) { return index >= 0 && std::size_t(index) < stacks.size(); };
            if (!multi->bracketRecord.oneExposure)
                for (const std::vector<int>& series : multi->bracketRecord.series)
                    for (int index : series)
                        if (inList(series.front()) && inList(index) && index != series.front()) {
                            stacks[std::size_t(index)] = series.front();
                            stacked = true;
                        }
        }
        if (!savePtoFile(path, model, fitLog, error, panorama.openedScript.get(), &canvas,
                         stacked ? &stacks : nullptr))
            return false;
        for (const std::string& line : fitLog) logPrintfAlways("pto save: %s\n", line.c_str());
        // A script holds less than the program's own file, so the document keeps its changed
        // state: closing still offers to save the whole project.
        return true;
    }
    if (!saveProjectFile(path, model, error)) return false;
    panorama.state->modified = false;
    return true;
}

namespace {

// The steps both kinds share once the images are loaded: masks and fisheye circles, then the
// post-processor for the settings just read.
void applyImageSections(const ProjectFileModel& m, PanoramaBase& panorama)
{
    for (std::size_t i = 0; i < m.images.size() && i < panorama.images.size(); ++i) {
        ImageEntry& entry = *panorama.images[i];
        const ProjectImage& image = m.images[i];
        if (image.mask) {
            // Unpacked only where its image, loaded now, is as large as the mask (either way
            // round): what the file declared of both is no bound.
            const ProjectMask& k = *image.mask;
            const PanoImage* picture = entry.workingImage ? entry.workingImage.get() : entry.loadedImage.get();
            const bool fits = !picture || (std::int64_t(k.width) * k.height <=
                                               std::int64_t(picture->width()) * picture->height() &&
                                           std::max(k.width, k.height) <= std::max(picture->width(), picture->height()));
            if (fits) entry.mask.setBitMask(bitMaskFrom(k));
        }
        entry.params.circleCentreX = image.circle[0];
        entry.params.circleCentreY = image.circle[1];
        entry.params.circleRadius = image.circle[2];
    }
    panorama.postProcessor.update();
}

void applyOverlays(const ProjectFileModel& m, PanoramaBase& panorama, MovedFileResolver& resolver,
                   ProjectOpening& out)
{
    if (m.contentLevel >= 2 && m.version >= 23 && panorama.graphics) {
        for (const ProjectGraphic& r : m.graphics) {
            // A graphic whose picture cannot be found is dropped, as the format allows.
            const std::string found = resolver.resolve(r.path);
            if (found.empty()) continue;
            std::unique_ptr<ImageEntry> entry = loadGraphic(platform::fromUtf8(found));
            if (!entry) continue;
            std::shared_ptr<ImageEntry> shared(entry.release(), releaseImageEntry);
            const int index = panorama.graphics->add(shared, platform::fromUtf8(found), r.placement[0],
                                                     r.placement[1], r.placement[2]);
            GraphicOverlay& g = panorama.graphics->items[std::size_t(index)];
            g.flag = r.flag != 0;
            g.angle = r.placement[3];
            g.x2 = r.placement[4];
            g.y2 = r.placement[5];
            g.size2 = r.placement[6];
            g.angle2 = r.placement[7];
            shared->params.yaw = r.camera[0];
            shared->params.pitch = r.camera[1];
            shared->params.roll = r.camera[2];
            shared->params.hfov = r.camera[3];
        }
    }
    if (m.contentLevel >= 3 && panorama.hotspots) {
        const HotspotPictureProbe probe = hotspotPictureProbe();
        for (const ProjectHotspot& r : m.hotspots) {
            std::unique_ptr<Hotspot> h = hotspotFrom(r);
            const std::string picture = platform::toUtf8(h->picturePath);
            if (!picture.empty() && picture.front() != ':') {
                const std::string found = resolver.resolve(picture);
                if (found.empty()) continue; // a picture hotspot without its picture is dropped
                h->picturePath = platform::fromUtf8(found);
            }
            // A picture that is there but cannot be read keeps its record (and is saved again as
            // it was); it only shows no pixels, and the user is told.
            if (!h->loadPicture(probe) && !picture.empty()) {
                out.warnings.push_back("the hotspot picture " + platform::toUtf8(h->picturePath) +
                                       " is not shown: it cannot be read, or it is larger than " +
                                       std::to_string(maxHotspotPictureSide) + " pixels a side");
                logPrintfAlways("project: %s\n", out.warnings.back().c_str());
            }
            panorama.hotspots->append(std::move(h));
        }
    }
}

// The stored edits of the result, applied to the rendered result; false when one cannot be (a
// size no memory and disk can hold, a failed write), with the reason.
bool applyResultEdits(PanoramaBase& pano, ProjectOpening& out)
{
    if (!pano.resultImage || pano.resultOperations.empty()) return true;
    const QMRenderer::StreamImage& result = *pano.resultImage;
    if (!pano.resultOperations.sizesFitOutputFormats(result.width(), result.height(), result.bytesPerPixel())) {
        out.error = "the edits of the result ask for a size no output format can hold";
        return false;
    }
    pano.resultEditBase[0] = result.width();
    pano.resultEditBase[1] = result.height();
    if (!pano.resultOperations.replayWorkFits(result.width(), result.height())) {
        out.error = "the edits of the result resample far more pixels than the result and its final size hold";
        return false;
    }
    if (pano.resultOperations.applyToStream(pano.resultImage.get())) return true;
    out.error = "the edits of the result cannot be applied (a size too large for the memory and the disk?)";
    return false;
}

ProjectOpenResult rebuildMultiRow(const ProjectFileModel& m, PanoramaMultiRow& pano, const ProjectDocumentFacts& facts,
                                  MovedFileResolver& resolver, ProjectOpening& out)
{
    PanoramaSettings& settings = *pano.settings;
    const int v = m.version;
    pano.presets->setQuality(settings.quality);
    const int count = int(pano.images.size());
    for (int i = 0; i < count && i < int(m.images.size()); ++i) {
        ImageEntry& entry = *pano.images[std::size_t(i)];
        entry.storedValues[0] = m.images[std::size_t(i)].trailing[0];
        entry.storedValues[1] = m.images[std::size_t(i)].trailing[1];
    }
    applyImageSections(m, pano);
    if (v >= 33 && m.grid) {
        pano.gridAlign.readBlock(m.grid->data());
        pano.placeImagesInGrid();
    } else {
        pano.gridAlign.reset();
    }

    if (m.contentLevel >= 2) {
        if (v < 17) settings.savedFocalMode = settings.focalMode;
        settings.focalMode = 2;
        for (int i = 0; i < count && i < int(m.entries.size()); ++i) {
            ImageEntry& entry = *pano.images[std::size_t(i)];
            const ProjectEntryState& s = m.entries[std::size_t(i)];
            if (s.geometry) applyGeometry(*s.geometry, true, settings.lensMode, facts.distortionMode, entry);
            if (entry.params.distortion && entry.loadedImage)
                entry.params.distortion->prepare(entry.loadedImage->width(), entry.loadedImage->height());
        }
        pano.normalizeOrientations();
        pano.matchGraph.clearPairs();
        for (const ProjectPair& record : m.pairs) {
            auto pair = std::make_unique<ImagePair>();
            // A pair naming images outside the list is dropped; the rest of the graph stands.
            if (imagePairFrom(record, count, *pair)) pano.matchGraph.pairs.push_back(std::move(pair));
        }
        pano.matchGraph.buildComponents();
        pano.collectPlacedImages(false);
        if (v >= 14) {
            pano.placedImages.clear();
            // A bad index loses that entry only, and says so: the images after it stay placed.
            for (std::int32_t index : m.placedImages) {
                if (index < 0 || index >= count) {
                    out.warnings.push_back("the placed-image list names image " + std::to_string(index) + " of " +
                                           std::to_string(count) + "; the entry was skipped");
                    logPrintfAlways("project: %s\n", out.warnings.back().c_str());
                    continue;
                }
                pano.placedImages.push_back(pano.images[std::size_t(index)]);
            }
        }
        for (int i = 0; i < count && i < int(m.entries.size()); ++i) {
            ImageEntry& entry = *pano.images[std::size_t(i)];
            const ProjectEntryState& s = m.entries[std::size_t(i)];
            std::unique_ptr<ColourCorrection> c = s.colour ? colourCorrectionFrom(*s.colour, v) : nullptr;
            entry.params.colourCorrection = c ? std::move(c) : std::make_unique<ColourCorrection>();
        }
        pano.updateAllImageCorrections();
        if (!pano.cacheSourceImages()) return ProjectOpenResult::ImageLoadFailed;
        pano.state->stage = 10;
    }
    if (cancelled()) return ProjectOpenResult::Cancelled;
    if (pano.state->stage >= 10 && settings.whiteBalanceAuto) pano.updateAllImageCorrections();
    applyOverlays(m, pano, resolver, out);
    // Keypoints came from the file, so the copies kept for an analysis would only hold memory
    // while the document is open.
    if (pano.state->stage >= 3) pano.dropAnalysisCopies();

    if (m.contentLevel >= 3) {
        if (m.hasResult && pano.state->stage >= 10) {
            pano.extent = PanoExtent{m.resultExtent[0], m.resultExtent[1], m.resultExtent[2], m.resultExtent[3]};
            if (!pano.createResultImage() || !pano.resultImage) return ProjectOpenResult::Cancelled;
        }
        pano.resultOperations.clear();
        for (const ImageOperation& op : m.resultEdits) pano.resultOperations.append(op);
        if (!applyResultEdits(pano, out)) return cancelled() ? ProjectOpenResult::Cancelled : ProjectOpenResult::Damaged;
    }
    return ProjectOpenResult::Ok;
}

// Fits the panorama's gain and every image's exposure to the level curves of a file before 39
// (`levels[j]` belongs to list entry j) and keeps the settings the fit switched to.
void convertLegacyLevels(singlerow::PanoramaSingleRow& pano, const std::vector<LegacyLevelRecord>& levels)
{
    ExposureSettings exposure = pano.exposureSettings();
    std::vector<ExposureImage> records(pano.images.size());
    std::vector<ExposureImage*> list;
    for (std::size_t i = 0; i < pano.images.size(); ++i) {
        PanoImage* working = pano.images[i]->workingImage.get();
        records[i].workingImage = working;
        records[i].correction = pano.images[i]->params.colourCorrection.get();
        records[i].matchingTableValid = working && working->placement.exposureEstimated;
        list.push_back(&records[i]);
    }
    SingleRowExposure model;
    model.convertLegacyLevels(exposure, list, levels);
    PanoramaSettings& settings = *pano.settings;
    settings.autoGain = exposure.autoGain;
    settings.correctionPercent = exposure.correctionPercent;
    settings.autoCorrection = exposure.autoCorrection;
    settings.overallBrightness = exposure.overallBrightness;
}

// The imported picture's pan range and horizon, and (from version 41) the angles it is seen
// under: a picture that does not look straight at its middle gets them as its first image's
// angles and its orientation.
void applyImportedOrientation(const ProjectFileModel& m, singlerow::PanoramaSingleRow& pano)
{
    if (m.version < 25) return;
    const std::array<double, 6>& o = m.importedOrientation;
    // Values no save writes keep the defaults of an import.
    for (double v : o)
        if (!std::isfinite(v)) return;
    const double panRange = o[0] > 0.0 && o[0] <= 360.0 ? o[0] : 180.0;
    pano.setImportedPanorama(panRange, o[1]);
    if (m.version < 41 || pano.images.empty()) return;
    double yaw = o[3];
    const double pitch = o[4], roll = o[5];
    if (m.version < 43) yaw += 180.0 - panRange / 2.0;
    if (yaw == panRange / 2.0 && pitch == 0.0 && roll == 0.0) return;
    ImageEntry& first = *pano.images.front();
    first.params.hfov = o[2];
    first.params.yaw = yaw;
    first.params.pitch = pitch;
    first.params.roll = roll;
    const double radians = std::numbers::pi / 180.0, half = panRange * std::numbers::pi / 360.0;
    const Matrix4 orientation = rotationMatrixYawPitchRoll(Vec4(0, 0, 0, 1), -half, 0, 0) *
                                rotationMatrixYawPitchRoll(Vec4(0, 0, 0, 1), yaw * radians, pitch * radians,
                                                           roll * radians);
    std::copy(orientation.begin(), orientation.end(), std::begin(pano.importedOrientation));
}

// The copy of the first image that closes a full-circle row, as the stitch itself appends it; an
// opening appends it before the stitch so that the stored records of the copy find it.
void appendWrapCopy(singlerow::PanoramaSingleRow& pano)
{
    auto* copy = new ImageEntry(*pano.images.front());
    if (!copy->workingImage) copy->workingImage = std::make_unique<PanoImage>(*pano.images.front()->workingImage);
    PanoImage& working = *copy->workingImage;
    // The copy owns no cache file of the first image: deleting one must not delete the other's.
    working.files.sourceCache = CachedImageFile{};
    working.files.warpedCache = CachedImageFile{};
    working.resetPlacement();
    working.setUnwarpedOutline(working.width(), working.height());
    insertImageEntry(pano.images, copy, int(pano.images.size()));
}

// Level 2 of a single-row project: the placement, geometry and colour of every entry, then the
// stitch again with the stored detail alignment, keeping the stored colour settings.
ProjectOpenResult restitchSingleRow(const ProjectFileModel& m, singlerow::PanoramaSingleRow& pano,
                                    const ProjectDocumentFacts& facts, ProjectOpening& out)
{
    PanoramaSettings& settings = *pano.settings;
    if (m.version < 17) settings.savedFocalMode = settings.focalMode;
    settings.focalMode = 2;
    const bool fullCircle = settings.fullCircle;
    const bool imported = pano.isImportedPanorama();
    if (!imported && m.hasWrapCopy() && !pano.images.empty() && pano.images.front()->workingImage)
        appendWrapCopy(pano);
    const int count = int(pano.images.size());
    std::vector<LegacyLevelRecord> legacyLevels; // files before 42: one per entry
    for (int i = 0; i < count && i < int(m.entries.size()); ++i) {
        ImageEntry& entry = *pano.images[std::size_t(i)];
        const ProjectEntryState& s = m.entries[std::size_t(i)];
        if (entry.workingImage) {
            entry.workingImage->placement.overlap = s.placement[0];
            entry.workingImage->placement.verticalShift = s.placement[1];
        }
        if (s.geometry) applyGeometry(*s.geometry, false, settings.lensMode, facts.distortionMode, entry);
        std::unique_ptr<ColourCorrection> c = s.colour ? colourCorrectionFrom(*s.colour, m.version) : nullptr;
        if (!c) {
            c = std::make_unique<ColourCorrection>();
            c->reset();
        }
        if (s.legacyColour) {
            const LegacyColourConversion legacy = convertLegacyColourRecord(*s.legacyColour, m.version);
            legacyLevels.push_back(legacy.levels);
            if (legacy.applies) {
                if (legacy.exposure > 0.0) c->exposure = float(legacy.exposure);
                c->brightness = float(legacy.brightness);
            }
        }
        entry.params.colourCorrection = std::move(c);
    }
    singlerow::PanoramaSingleRow::StoredDetails stored;
    for (const ProjectOverlapList& list : m.overlaps) {
        std::vector<singlerow::DetailTile> tiles;
        for (const auto& record : list.details) {
            singlerow::DetailTile tile;
            std::memcpy(&tile, record.data(), sizeof tile);
            tiles.push_back(tile);
        }
        stored.tiles.push_back(std::move(tiles));
        stored.bands.push_back({list.pair[0], list.pair[1]});
    }
    std::vector<ColourSettings> colours;
    for (const ImageEntry* entry : pano.images) colours.push_back(entry->params.colourCorrection->getSettings());
    // An imported picture is stitched again without overlap data.
    if (!pano.stitch(fullCircle, true, imported ? nullptr : &stored, false)) {
        settings.fullCircle = fullCircle;
        out.error = "the single-row panorama could not be stitched again";
        return ProjectOpenResult::Cancelled;
    }
    // Its turned picture is rendered upright over the extent again, its field of view renewed.
    if (imported) pano.invalidateRenderColour();
    for (std::size_t i = 0; i < pano.images.size() && i < colours.size(); ++i) {
        ImageEntry& entry = *pano.images[i];
        if (!entry.params.colourCorrection) {
            entry.params.colourCorrection = std::make_unique<ColourCorrection>();
            entry.params.colourCorrection->reset();
        }
        entry.params.colourCorrection->setSettings(colours[i]);
    }
    // Files before 39 describe the colour with levels and gamma curves: fitted to the exposure
    // model once, then only the model's values remain.
    if (!imported && m.version < 39 && !legacyLevels.empty() && legacyLevels.size() == pano.images.size())
        convertLegacyLevels(pano, legacyLevels);
    pano.updateAllImageCorrections();
    settings.fullCircle = fullCircle;
    return ProjectOpenResult::Ok;
}

ProjectOpenResult rebuildSingleRow(const ProjectFileModel& m, singlerow::PanoramaSingleRow& pano,
                                   const ProjectDocumentFacts& facts, MovedFileResolver& resolver,
                                   ProjectOpening& out)
{
    pano.sixteenBit = facts.highBitDepth;
    if (m.contentLevel >= 1 && m.geometry) pano.extent = PanoExtent{0.0, pano.settings->panRange, 0.0, 0.0};
    const bool imported = pano.isImportedPanorama();
    // Edits and masks change the pixels: a picture they apply to is no longer its file's.
    for (std::size_t i = 0; i < m.images.size() && i < pano.images.size(); ++i)
        if ((!m.images[i].edits.empty() || m.images[i].mask) && !pano.holdPicture(*pano.images[i]))
            return ProjectOpenResult::ImageLoadFailed;
    for (std::size_t i = 0; i < m.images.size() && i < pano.images.size(); ++i) {
        ImageEntry& entry = *pano.images[i];
        const ProjectImage& image = m.images[i];
        if (image.edits.empty()) continue;
        // The edits were made on the working image; an imported picture is its own working image.
        double before = entry.loadedImage && entry.loadedImage->width() > 0 ? entry.loadedImage->width() : 0.0;
        if (imported && entry.workingImage) before = entry.workingImage->width();
        for (const ImageOperation& op : image.edits) entry.edits.append(op);
        if (entry.workingImage && before > 0.0)
            entry.edits.applyTo(entry.workingImage.get(), nullptr, entry.workingImage->width() / before);
    }
    if (imported && m.version >= 31)
        for (std::size_t i = 0; i < m.images.size() && i < pano.images.size(); ++i) {
            const PanoImage* working = pano.images[i]->workingImage.get();
            if (working && (working->width() != m.images[i].width || working->height() != m.images[i].height))
                return ProjectOpenResult::ImageSizeChanged;
        }
    int canvas[2];
    pano.canvasSize(canvas);
    applyImageSections(m, pano);
    if (imported && m.contentLevel >= 1) applyImportedOrientation(m, pano);
    if (m.contentLevel >= 2) {
        const ProjectOpenResult stitched = restitchSingleRow(m, pano, facts, out);
        if (stitched != ProjectOpenResult::Ok) return stitched;
    }
    if (cancelled()) return ProjectOpenResult::Cancelled;
    applyOverlays(m, pano, resolver, out);
    if (m.contentLevel >= 3) {
        if (m.hasResult && pano.state->stage >= 10) {
            for (int k = 0; k < 4; ++k) {
                pano.cropQuad[k].x = m.resultCrop[std::size_t(2 * k)] / 256.0;
                pano.cropQuad[k].y = m.resultCrop[std::size_t(2 * k + 1)] / 256.0;
            }
            pano.rollOffset = m.resultShift;
            // An imported picture's extent follows its crop.
            if (imported) pano.updateFieldOfView(5, 0);
            if (!pano.createResultImage() || !pano.resultImage) return ProjectOpenResult::Cancelled;
        }
        pano.resultOperations.clear();
        for (const ImageOperation& op : m.resultEdits) pano.resultOperations.append(op);
        if (!applyResultEdits(pano, out)) return cancelled() ? ProjectOpenResult::Cancelled : ProjectOpenResult::Damaged;
    }
    return ProjectOpenResult::Ok;
}

} // namespace

namespace {

// A script's control points are in the files' pixels; the pairs keep the working images'.
void scaleScriptPairs(ProjectFileModel& m, const PanoramaBase& panorama)
{
    auto scaleOf = [&](int index, int& w, int& h) {
        const ImageEntry* e = panorama.images[std::size_t(index)];
        if (!e->loadedImage || !e->workingImage || e->loadedImage->width() <= 0 || e->loadedImage->height() <= 0)
            return std::array<double, 2>{1.0, 1.0};
        w = e->workingImage->width();
        h = e->workingImage->height();
        return std::array<double, 2>{double(w) / e->loadedImage->width(), double(h) / e->loadedImage->height()};
    };
    for (ProjectPair& pair : m.pairs) {
        if (pair.a < 0 || pair.b < 0 || pair.a >= int(panorama.images.size()) || pair.b >= int(panorama.images.size()))
            continue;
        const auto sa = scaleOf(pair.a, pair.sizes[0], pair.sizes[1]);
        const auto sb = scaleOf(pair.b, pair.sizes[2], pair.sizes[3]);
        for (ProjectControlPoint& c : pair.points) {
            c.values[0] *= sa[0];
            c.values[1] *= sa[1];
            c.values[2] *= sb[0];
            c.values[3] *= sb[1];
        }
    }
}

// A script's canvas and crop as the document's extent and output scale: its pixels per degree
// over the part of the turn its crop shows (the whole canvas without one). Its x runs with the
// yaw, its middle the program's pan 180; its y down from the top, through the middle at tilt 0.
bool takeScriptCanvas(const PtoProject& pto, PanoramaMultiRow& multi)
{
    if ((pto.projection != 1 && pto.projection != 2) || !(pto.width > 0 && pto.height > 0) ||
        !(pto.hfov > 0.0 && pto.hfov <= 360.0))
        return false;
    const double ppd = pto.width / pto.hfov;
    const std::array<double, 4> crop =
        pto.hasCrop ? pto.crop : std::array<double, 4>{0.0, double(pto.width), 0.0, double(pto.height)};
    if (!(crop[1] > crop[0] && crop[3] > crop[2])) return false;
    PanoExtent e;
    e.panMin = std::clamp(180.0 - pto.hfov * 0.5 + crop[0] / ppd, 0.0, 360.0);
    e.panMax = std::clamp(180.0 - pto.hfov * 0.5 + crop[1] / ppd, 0.0, 360.0);
    const auto tiltAt = [&](double y) {
        const double up = pto.height * 0.5 - y; // pixels above the middle
        return pto.projection == 1 ? std::atan(up / (ppd * 180.0 / std::numbers::pi)) * 180.0 / std::numbers::pi
                                   : up / ppd;
    };
    // The render's tilt grows downwards: its least tilt is the picture's top row. A cylinder's
    // render takes each row at its top edge's tangent where the script's renderer takes its centre:
    // its extent starts half a row lower, for the rows to show what the script's do.
    const double rowTaken = pto.projection == 1 ? 0.5 : 0.0;
    e.tiltMin = std::clamp(-tiltAt(crop[2] + rowTaken), -90.0, 90.0);
    e.tiltMax = std::clamp(-tiltAt(crop[3] + rowTaken), -90.0, 90.0);
    if (!(e.panMax > e.panMin && e.tiltMax > e.tiltMin)) return false;
    // The pixels per degree at scale 1, as the render counts them: measured at scale 100 over half
    // a turn, where rounding to whole pixels (and a full turn's to an even width) does not show.
    PanoExtent half{0.0, 180.0, -45.0, 45.0};
    int width = 0, height = 0;
    const auto kind = multi.settings->multiRowCylindrical ? ProjectionKind::Cylindrical : ProjectionKind::Spherical;
    if (!multi.outputPixelSize(&width, &height, half, 100.0, kind) || width <= 0) return false;
    multi.extent = e;
    multi.settings->outputScale = ppd * 180.0 * 100.0 / width;
    return true;
}

ProjectOpenResult openProjectInto(const std::string& path, PanoramaBase& panorama, const std::string& searchFolder,
                                  ProjectOpening& out, const std::vector<std::string>* images = nullptr)
{
    ProjectFileModel m;
    const bool script = hasPtoEnding(path);
    std::vector<std::string> notTaken, fitLog;
    auto opened = std::make_shared<PtoProject>();
    const ProjectOpenResult parsed = script ? readPtoFile(path, m, notTaken, fitLog, &out.error, opened.get())
                                            : readProjectFile(path, m, &out.error);
    if (parsed != ProjectOpenResult::Ok) return parsed;
    for (const std::string& line : fitLog) logPrintfAlways("pto open: %s\n", line.c_str());
    auto* multi = dynamic_cast<PanoramaMultiRow*>(&panorama);
    auto* single = dynamic_cast<singlerow::PanoramaSingleRow*>(&panorama);
    if (!panorama.state || !panorama.settings || !panorama.geoLocation || !panorama.images.empty() ||
        panorama.state->stage != 0) {
        out.error = "the project can only be opened into a new document";
        return ProjectOpenResult::Damaged;
    }
    if (m.multiRow() ? !multi : !single) {
        out.error = m.multiRow() ? "a multi-row project needs a multi-row document"
                                 : "a single-row project needs a single-row document";
        return ProjectOpenResult::Damaged;
    }
    // Every name is checked before any image loads, so a missing file costs no loading time and
    // changes nothing.
    const std::string projectFolder(folderOf(path));
    std::vector<std::string> paths;
    for (const ProjectImage& image : m.images) paths.push_back(resolveStoredPath(image.path, projectFolder, searchFolder));
    if (images) {
        if (images->size() != paths.size()) {
            out.error = "the template has " + std::to_string(paths.size()) + " images, " +
                        std::to_string(images->size()) + " were given";
            return ProjectOpenResult::Damaged;
        }
        paths = *images;
    }
    // A script names its images where its user keeps them, absolute or out of its folder; what is
    // not an image file at all (a folder, a pipe, a device, the system's own files) is refused
    // before anything reads it.
    if (script)
        for (const std::string& file : paths) {
            out.error = ptoImageFileProblem(file);
            if (!out.error.empty()) return ProjectOpenResult::Damaged;
        }
    out.missingFile = firstMissingFile(paths);
    if (!out.missingFile.empty()) return ProjectOpenResult::ImageMissing;
    out.contentLevel = m.contentLevel;

    ProjectDocumentFacts facts;
    applySettingsSections(m, *panorama.settings, *panorama.geoLocation, *panorama.state, facts);
    for (int i = 0; i < 2; ++i) panorama.state->documentOptions[i] = facts.documentOptions[i];
    std::vector<std::u16string> names;
    std::vector<RawDevelopSettings> presets;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        names.push_back(platform::fromUtf8(paths[i]));
        presets.push_back(developSettings(m.images[i].source));
    }
    // An imported panorama loads its picture as its working image, so it is one before loading.
    if (m.importedPanorama()) single->setImportedPanorama(180.0, 0.5);
    const int maxMegapixels = !m.multiRow() && m.version >= 13 ? int(std::int8_t(m.maxMegapixels)) : -1;
    if (!names.empty() && !panorama.loadImages(names, facts.exifOrientation, &presets, maxMegapixels, false))
        return ProjectOpenResult::ImageLoadFailed;
    if (cancelled()) return ProjectOpenResult::Cancelled;
    if (panorama.images.size() != m.images.size()) return ProjectOpenResult::ImageLoadFailed;
    if (script) scaleScriptPairs(m, panorama);
    // (An imported panorama's picture is compared once its edits are applied.)
    if (m.version >= 31 && !m.importedPanorama())
        for (std::size_t i = 0; i < m.images.size(); ++i) {
            const PanoImage* loaded = panorama.images[i]->loadedImage.get();
            if (loaded && (loaded->width() != m.images[i].width || loaded->height() != m.images[i].height))
                return ProjectOpenResult::ImageSizeChanged;
        }

    if (script) {
        // The script's masks at the sizes the files have, now that they are checked and loaded.
        std::vector<std::array<int, 2>> sizes;
        for (const ImageEntry* entry : panorama.images) {
            const PanoImage* loaded = entry->loadedImage.get();
            sizes.push_back(loaded ? std::array<int, 2>{loaded->width(), loaded->height()} : std::array<int, 2>{0, 0});
        }
        if (!rasterisePtoMasks(*opened, sizes, m, notTaken)) throw std::bad_alloc();
        if (!notTaken.empty()) {
            std::string text =
                shownUtf8(QT_TRANSLATE_NOOP("norv", "Aus dem Hugin-Projekt nicht übernommen: "));
            for (std::size_t i = 0; i < notTaken.size(); ++i) text += (i ? "; " : "") + notTaken[i];
            out.warnings.push_back(text);
            logPrintfAlways("pto open: %s\n", text.c_str());
        }
        // The masks the images now hold are saved from them; the kinds they cannot hold stay
        // with the script, for its save, and so do the lens masks, whose kind the save gives back
        // to the pixels they cover.
        std::erase_if(opened->masks, [](const PtoMask& k) { return k.type == 0; });
        panorama.openedScript = std::move(opened);
    }

    MovedFileResolver resolver(searchFolder);
    const ProjectOpenResult built =
        multi ? rebuildMultiRow(m, *multi, facts, resolver, out) : rebuildSingleRow(m, *single, facts, resolver, out);
    if (built != ProjectOpenResult::Ok) return built;
    if (script && multi) {
        panorama.scriptCanvas = takeScriptCanvas(*panorama.openedScript, *multi);
        // A script's points come without their deviations: measured at its own geometry, the
        // pair list shows real figures and not the same mark for every pair.
        measurePointDeviations(*multi);
    }
    int canvas[2];
    panorama.canvasSize(canvas);
    panorama.state->modified = false;
    return ProjectOpenResult::Ok;
}

} // namespace

ProjectOpenResult openProject(const std::string& path, PanoramaBase& panorama, const std::string& searchFolder,
                              ProjectOpening& out)
{
    out = ProjectOpening();
    // What a project asks for is bounded where it is read, but its sum may still not fit.
    try {
        return openProjectInto(path, panorama, searchFolder, out);
    } catch (const std::bad_alloc&) {
        out.error = "the project is too large for the memory";
        out.outOfMemory = true;
        return ProjectOpenResult::Damaged;
    }
}

ProjectOpenResult openProjectOnImages(const std::string& path, PanoramaBase& panorama,
                                      const std::vector<std::string>& images, ProjectOpening& out)
{
    out = ProjectOpening();
    try {
        return openProjectInto(path, panorama, std::string(), out, &images);
    } catch (const std::bad_alloc&) {
        out.error = "the project is too large for the memory";
        out.outOfMemory = true;
        return ProjectOpenResult::Damaged;
    }
}

bool saveProject(const std::u16string& path, PanoDocument* document, std::string* error)
{
    if (!document || !document->panorama) return refuse(error, "there is no document to save");
    document->leaveImageCrop();
    return saveProject(platform::toUtf8(path), *document->panorama, error);
}

ProjectOpenResult openProject(const std::u16string& path, PanoDocument* document, const std::u16string& searchFolder,
                              ProjectOpening& out)
{
    out = ProjectOpening();
    if (!document || !document->panorama) {
        out.error = "there is no document to open the project into";
        return ProjectOpenResult::Damaged;
    }
    return openProject(platform::toUtf8(path), *document->panorama, platform::toUtf8(searchFolder), out);
}

} // namespace norv
