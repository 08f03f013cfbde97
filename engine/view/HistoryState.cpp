#include "engine/view/HistoryState.h"

#include "engine/geometry/ImageDistortion.h"
#include "engine/image/StreamImage.h"
#include "engine/io/PathUtilities.h"
#include "engine/matching/AlignmentPresets.h"
#include "engine/matching/ImagePair.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/project/Hotspot.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/ProjectImageRecords.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditSnapshot.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ProjectDocumentFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

namespace norv {

HistoryState::~HistoryState()
{
    for (ImageEntry* entry : entries)
        if (entry && entry->refCount.fetch_sub(1) <= 1) releaseImageEntry(entry);
}

namespace {

bool sameGraphics(const HistoryState& a, const HistoryState& b)
{
    if (a.graphics.size() != b.graphics.size() || a.graphicCameras != b.graphicCameras) return false;
    for (std::size_t i = 0; i < a.graphics.size(); ++i) {
        const GraphicOverlay &x = a.graphics[i], &y = b.graphics[i];
        if (x.entry != y.entry || x.path != y.path || x.flag != y.flag || x.x != y.x || x.y != y.y ||
            x.size != y.size || x.angle != y.angle || x.x2 != y.x2 || x.y2 != y.y2 || x.size2 != y.size2 ||
            x.angle2 != y.angle2)
            return false;
    }
    return true;
}

// The list takes the entries of `wanted` in their order; entries that leave it are released by
// the list and stay alive through the states that hold them.
void restoreList(std::vector<ImageEntry*>& list, const std::vector<ImageEntry*>& wanted)
{
    if (list == wanted) return;
    std::vector<ImageEntry*> old;
    old.swap(list);
    for (ImageEntry* entry : wanted) insertImageEntry(list, entry, int(list.size()));
    releaseImageList(old);
}

void restoreGeometryAndColour(const HistoryState& s, PanoramaBase& pano, bool multiRow)
{
    const bool oldLensModel = (s.model.outputCode & 4) != 0;
    for (std::size_t i = 0; i < pano.images.size() && i < s.geometry.size(); ++i) {
        ImageEntry& entry = *pano.images[i];
        applyGeometry(s.geometry[i], multiRow, s.settings.lensMode, oldLensModel, entry);
        if (entry.params.distortion && entry.loadedImage)
            entry.params.distortion->prepare(entry.loadedImage->width(), entry.loadedImage->height());
        if (s.colour[i]) {
            entry.params.colourCorrection = colourCorrectionFrom(*s.colour[i], currentProjectFileVersion);
        } else if (entry.params.colourCorrection) {
            entry.params.colourCorrection->reset();
        }
    }
    for (std::size_t i = 0; i < pano.images.size() && i < s.model.images.size(); ++i) {
        ImageEntry& entry = *pano.images[i];
        entry.params.circleCentreX = s.model.images[i].circle[0];
        entry.params.circleCentreY = s.model.images[i].circle[1];
        entry.params.circleRadius = s.model.images[i].circle[2];
    }
}

// A fingerprint of every value a pair's record keeps, in the order the record keeps them.
std::uint64_t pairFingerprint(const ImagePair& pair)
{
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    const auto mix = [&h](std::uint64_t v) {
        h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
    };
    const auto real = [&mix](double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        mix(bits);
    };
    mix(pair.pairFlag ? 1 : 0);
    mix(std::uint64_t(std::uint32_t(pair.imageA)) << 32 | std::uint32_t(pair.imageB));
    mix(std::uint64_t(std::uint32_t(pair.sizeA[0])) << 32 | std::uint32_t(pair.sizeA[1]));
    mix(std::uint64_t(std::uint32_t(pair.sizeB[0])) << 32 | std::uint32_t(pair.sizeB[1]));
    mix(std::uint64_t(std::uint32_t(pair.overlapCount)) << 32 | std::uint32_t(pair.matchedPointCount));
    mix(pair.points.size());
    // A point's values are folded into one word through independent products (each by its own
    // odd factor, so a change of any one value changes the word) before the chained mix: the
    // chain, not the memory, bounds the speed on tens of thousands of points.
    static constexpr std::uint64_t factors[8] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull,
                                                 0xd6e8feb86659fd93ull, 0xa0761d6478bd642full, 0xe7037ed1a0b428dbull,
                                                 0x8ebc6af09c88c6e3ull, 0x589965cc75374cc3ull};
    for (const ControlPoint& c : pair.points) {
        const double values[8] = {c.xA, c.yA, c.xB, c.yB, c.angleA, c.angleB, c.residual, c.weight};
        std::uint64_t word = c.flags;
        for (int k = 0; k < 8; ++k) {
            std::uint64_t bits;
            std::memcpy(&bits, &values[k], sizeof bits);
            word ^= (bits ^ (bits >> 29)) * factors[k];
        }
        mix(word);
    }
    const bool lenses = pair.lensA && pair.lensB;
    mix(lenses ? 1 : 0);
    if (lenses)
        for (const auto* lens : {pair.lensA.get(), pair.lensB.get()})
            for (double v : {lens->a, lens->b, lens->c, lens->d, lens->shiftPortrait[0], lens->shiftPortrait[1],
                             lens->shiftLandscape[0], lens->shiftLandscape[1], double(lens->lensMode)})
                real(v);
    real(pair.focalA);
    real(pair.focalB);
    return h;
}

// The pairs of `pano` as records; those whose fingerprint `previous` holds at the same place are
// taken from it, and when none changed `previous` itself is the answer. Null when a pair cannot
// be stored.
std::shared_ptr<const HistoryPairs> gatherPairs(const PanoramaMultiRow& pano, const std::shared_ptr<const HistoryPairs>& previous)
{
    const auto& live = pano.matchGraph.pairs;
    std::vector<std::uint64_t> fingerprints;
    fingerprints.reserve(live.size());
    for (const auto& pair : live) {
        if (!pair) return nullptr;
        fingerprints.push_back(pairFingerprint(*pair));
    }
    if (previous && previous->fingerprints == fingerprints) return previous;
    auto pairs = std::make_shared<HistoryPairs>();
    pairs->records.reserve(live.size());
    for (std::size_t i = 0; i < live.size(); ++i) {
        if (previous && i < previous->fingerprints.size() && previous->fingerprints[i] == fingerprints[i]) {
            pairs->records.push_back(previous->records[i]);
            continue;
        }
        ProjectPair record;
        if (!pairRecordOf(*live[i], record)) return nullptr;
        pairs->records.push_back(std::move(record));
    }
    pairs->fingerprints = std::move(fingerprints);
    return pairs;
}

bool samePairs(const HistoryState& a, const HistoryState& b)
{
    if (a.pairs == b.pairs) return true;
    if (!a.pairs || !b.pairs) return false;
    return a.pairs->fingerprints == b.pairs->fingerprints && a.pairs->records == b.pairs->records;
}

void restoreMultiRow(const HistoryState& s, PanoramaMultiRow& pano)
{
    const ProjectFileModel& m = s.model;
    if (m.grid) pano.gridAlign.readBlock(m.grid->data());
    if (pano.presets) pano.presets->setQuality(s.settings.quality);
    // The file keeps the control points from the aligned stage on; below it a state without
    // alignment has none.
    if (m.contentLevel >= 2 || s.projectState.stage < 3) {
        pano.matchGraph.clearPairs();
        static const std::vector<ProjectPair> none;
        for (const ProjectPair& record : s.pairs ? s.pairs->records : none) {
            auto pair = std::make_unique<ImagePair>();
            if (imagePairFrom(record, int(pano.images.size()), *pair)) pano.matchGraph.pairs.push_back(std::move(pair));
        }
        pano.matchGraph.buildComponents();
        pano.placedImages.clear();
        for (std::int32_t index : m.placedImages)
            if (index >= 0 && index < int(pano.images.size())) pano.placedImages.push_back(pano.images[std::size_t(index)]);
    }
    if (m.contentLevel >= 3) pano.resultExtent = PanoExtent{m.resultExtent[0], m.resultExtent[1], m.resultExtent[2], m.resultExtent[3]};
    pano.blendPlan.invalidate();
}

void restoreSingleRow(const HistoryState& s, singlerow::PanoramaSingleRow& pano, OverlapSnapshotAccess* overlaps)
{
    const ProjectFileModel& m = s.model;
    bool reblend = false;
    for (std::size_t i = 0; i < pano.images.size() && i < m.entries.size(); ++i) {
        PanoImage* working = pano.images[i]->workingImage.get();
        if (!working) continue;
        reblend |= working->placement.overlap != m.entries[i].placement[0] ||
                   working->placement.verticalShift != m.entries[i].placement[1];
        working->placement.overlap = m.entries[i].placement[0];
        working->placement.verticalShift = m.entries[i].placement[1];
    }
    if (overlaps && overlaps->overlapCount() == int(m.overlaps.size())) {
        for (int k = 0; k < overlaps->overlapCount(); ++k) {
            const ProjectOverlapList& list = m.overlaps[std::size_t(k)];
            std::vector<SnapshotTile> tiles;
            for (const auto& record : list.details) {
                singlerow::DetailTile tile;
                std::memcpy(&tile, record.data(), sizeof tile);
                tiles.push_back(SnapshotTile{tile.x0, tile.y0, tile.x1, tile.y1, tile.dx, tile.dy});
            }
            if (tiles != overlaps->tiles(k)) {
                overlaps->setTiles(k, tiles);
                overlaps->applyTiles(k);
            }
            int x0 = 0, x1 = 0;
            overlaps->band(k, x0, x1);
            if (x0 != list.pair[0] || x1 != list.pair[1]) {
                overlaps->setBand(k, list.pair[0], list.pair[1]);
                reblend = true;
            }
        }
    }
    if (m.contentLevel >= 3) {
        for (int k = 0; k < 4; ++k) {
            pano.cropQuad[k].x = m.resultCrop[std::size_t(2 * k)] / 256.0;
            pano.cropQuad[k].y = m.resultCrop[std::size_t(2 * k + 1)] / 256.0;
        }
        pano.rollOffset = m.resultShift;
    }
    if (reblend && overlaps && s.projectState.stage >= singlerow::StageOverlapsCreated) overlaps->reblendAll();
}

void restoreOverlays(const HistoryState& s, PanoramaBase& pano)
{
    if (pano.graphics) {
        pano.graphics->items = s.graphics;
        for (std::size_t i = 0; i < s.graphics.size() && i < s.graphicCameras.size(); ++i)
            if (const auto& entry = s.graphics[i].entry) {
                entry->params.yaw = s.graphicCameras[i][0];
                entry->params.pitch = s.graphicCameras[i][1];
                entry->params.roll = s.graphicCameras[i][2];
                entry->params.hfov = s.graphicCameras[i][3];
            }
    }
    if (!pano.hotspots) return;
    std::vector<ProjectHotspot> now;
    for (const auto& h : pano.hotspots->items) now.push_back(hotspotRecord(*h));
    if (now == s.model.hotspots) return;
    pano.hotspots->clear();
    for (const Hotspot& held : s.hotspots) pano.hotspots->append(std::make_unique<Hotspot>(held));
}

// The copies the stitch made of the working images, deleted when every working image holds its
// pixels: the next stitch writes them anew from the images as they are then. False, with
// nothing deleted, when an image would have to come back from its copy.
bool dropSourceCaches(singlerow::PanoramaSingleRow& pano)
{
    for (const ImageEntry* entry : pano.images)
        if (!entry->workingImage || !entry->workingImage->hasMemory()) return false;
    for (ImageEntry* entry : pano.images) {
        CachedImageFile& cache = entry->workingImage->files.sourceCache;
        if (!cache.isSourceFile && !cache.path.empty()) std::remove(wideToUtf8(cache.path).c_str());
        cache = CachedImageFile();
    }
    return true;
}

} // namespace

bool HistoryState::sameProject(const HistoryState& o) const
{
    return projectState.stage == o.projectState.stage && entries == o.entries && geometry == o.geometry &&
           colour == o.colour && model == o.model && samePairs(*this, o) && sameGraphics(*this, o) &&
           importedTurn == o.importedTurn && importedOrientation == o.importedOrientation &&
           importedPixelsOriented == o.importedPixelsOriented;
}

std::shared_ptr<HistoryState> captureHistoryState(PanoDocument& document, const HistoryState* previous)
{
    if (!document.panorama) return nullptr;
    PanoramaBase& pano = *document.panorama;
    // While an image is cropped its list stands parked and one image shows in its place: that
    // list is not the project's.
    if (auto* single = dynamic_cast<singlerow::PanoramaSingleRow*>(&pano); single && !single->parkedImages.empty())
        return nullptr;
    auto s = std::make_shared<HistoryState>();
    if (!gatherProjectModel(pano, std::string(), s->model, nullptr, false, false)) return nullptr;
    // The file keeps the pairs of a multi-row project from the aligned stage on.
    if (auto* multi = dynamic_cast<PanoramaMultiRow*>(&pano); multi && s->model.contentLevel >= 2) {
        s->pairs = gatherPairs(*multi, previous ? previous->pairs : nullptr);
        if (!s->pairs) return nullptr;
    }
    const bool multiRow = pano.projectKind == 2;
    for (ImageEntry* entry : pano.images) {
        entry->refCount.fetch_add(1);
        s->entries.push_back(entry);
        s->geometry.push_back(geometryRecord(*entry, multiRow));
        s->colour.push_back(entry->params.colourCorrection
                                ? std::optional<ProjectColourBlock>(colourRecord(*entry->params.colourCorrection))
                                : std::nullopt);
    }
    // The file's geometry and colour are kept per entry above at every stage; the model's copies
    // would only compare them twice.
    for (ProjectEntryState& e : s->model.entries) {
        e.geometry.reset();
        e.colour.reset();
    }
    if (pano.graphics) {
        s->graphics = pano.graphics->items;
        for (const GraphicOverlay& g : s->graphics)
            s->graphicCameras.push_back(g.entry ? std::array<double, 4>{g.entry->params.yaw, g.entry->params.pitch,
                                                                       g.entry->params.roll, g.entry->params.hfov}
                                                : std::array<double, 4>{});
    }
    if (pano.hotspots)
        for (const auto& h : pano.hotspots->items) s->hotspots.push_back(*h);
    s->settings = document.settings;
    assignGeoLocation(s->geoLocation, document.geoLocation);
    s->camera = document.camera;
    s->projectState = document.projectState;
    // The history records the project's own stage: a tool at work below it is no edit of it.
    s->projectState.stage = document.projectState.projectStage(pano.resultImage != nullptr);
    s->projectState.heldStage = 0;
    s->result = pano.resultImage.get();
    if (auto* single = dynamic_cast<singlerow::PanoramaSingleRow*>(&pano); single && single->imported && !pano.images.empty()) {
        const ImageParams& p = pano.images.front()->params;
        s->importedTurn = {p.yaw, p.pitch, p.roll};
        std::copy(std::begin(single->importedOrientation), std::end(single->importedOrientation),
                  s->importedOrientation.begin());
        s->importedPixelsOriented = single->importedPixelsOriented;
    }
    return s;
}

void applyHistoryState(const HistoryState& s, PanoDocument& document)
{
    if (!document.panorama) return;
    PanoramaBase& pano = *document.panorama;
    auto* multi = dynamic_cast<PanoramaMultiRow*>(&pano);
    auto* single = dynamic_cast<singlerow::PanoramaSingleRow*>(&pano);
    ProjectState& state = document.projectState;
    const int wanted = s.projectState.stage;
    // The view's background blend reads the list and the images' geometry put back below.
    stopPreviewJob(&pano);

    // Lower the stage first: dropping the alignment resets what the state puts back below.
    if (wanted < 3 && state.stage >= 3) pano.invalidateMatching();
    const bool keepResult = s.result && s.result == pano.resultImage.get() && wanted >= 12;
    // The state's own settings (post-processing, export view) come back below.
    if (!keepResult) pano.resultImage.reset();
    restoreList(pano.images, s.entries);

    document.settings = s.settings;
    assignGeoLocation(document.geoLocation, s.geoLocation);
    document.camera = s.camera;
    {
        const ProjectState kept = state;
        state = s.projectState;
        state.documentId = kept.documentId;
        state.modified = kept.modified;
        state.displayMode = kept.displayMode;
        // What the panorama holds decides the stage: no result above the aligned stage, no
        // stitched overlaps for a single-row state that needs them.
        int stage = std::max(wanted, std::min(kept.stage, 2));
        // A single-row project taken back before its stitch gets its images' edits again (turns,
        // "Originale wiederherstellen"), which only its loaded stage allows.
        if (single && wanted < singlerow::StageSourceCached && stage == singlerow::StageSourceCached &&
            dropSourceCaches(*single))
            stage = wanted;
        // A multi-row project taken back before its first alignment is where the user had it:
        // images still to be added, nothing to reset. The next alignment caches the working
        // images anew, over what the last one left.
        if (multi && wanted < 2) stage = wanted;
        if (!pano.resultImage && stage >= 12) stage = 10;
        if (single && stage >= singlerow::StageAlignerStarted && kept.stage < singlerow::StageAlignerStarted)
            stage = kept.stage;
        // A tool at work below the project's stage goes on working there, over the stage the
        // state puts back; a state below the tool's stage ends the hold.
        state.heldStage = 0;
        if (kept.heldStage > kept.stage && stage > kept.stage) {
            state.heldStage = stage;
            stage = kept.stage;
        }
        state.stage = stage;
    }
    // An exposure match undone or redone puts other exposures back.
    bool exposuresChanged = false;
    for (std::size_t i = 0; i < pano.images.size() && i < s.colour.size(); ++i) {
        const auto& correction = pano.images[i]->params.colourCorrection;
        exposuresChanged |= correction ? !s.colour[i] || colourRecord(*correction) != *s.colour[i] : bool(s.colour[i]);
    }
    restoreGeometryAndColour(s, pano, multi != nullptr);
    // A render lets go of the working images' pixels; a state without its result shows them
    // again in its views, as lowering the stage does.
    if (multi && !pano.resultImage && state.stage >= 2) multi->reloadAllSourcePixels();
    if (multi) restoreMultiRow(s, *multi);
    if (single) restoreSingleRow(s, *single, document.overlapAccess.get());
    if (single && single->imported && !pano.images.empty()) {
        ImageParams& p = pano.images.front()->params;
        p.yaw = s.importedTurn[0];
        p.pitch = s.importedTurn[1];
        p.roll = s.importedTurn[2];
        std::copy(s.importedOrientation.begin(), s.importedOrientation.end(), std::begin(single->importedOrientation));
        single->importedPixelsOriented = s.importedPixelsOriented;
    }
    pano.resultOperations.clear();
    if (pano.resultImage)
        for (const ImageOperation& op : s.model.resultEdits) pano.resultOperations.append(op);
    restoreOverlays(s, pano);
    pano.postProcessor.update();
    // The exposures put back reach the images' corrections.
    if ((single && state.stage >= singlerow::StageWarped) || (multi && state.stage >= 10 && exposuresChanged))
        pano.updateAllImageCorrections();
}

bool remakeHistoryResult(HistoryState& state, PanoDocument& document)
{
    if (!document.panorama || !state.result || state.projectState.stage < 12 || state.model.contentLevel < 3)
        return false;
    PanoramaBase& pano = *document.panorama;
    if (pano.resultImage) return false;
    if (auto* multi = dynamic_cast<PanoramaMultiRow*>(&pano)) {
        multi->extent = multi->resultExtent;
    } else if (auto* single = dynamic_cast<singlerow::PanoramaSingleRow*>(&pano); single && single->isImportedPanorama()) {
        // An imported picture's extent follows its crop.
        pano.updateFieldOfView(5, 0);
    }
    try {
        if (!pano.createResultImage() || !pano.resultImage) {
            pano.resultImage.reset();
            return false;
        }
    } catch (const std::bad_alloc&) {
        pano.resultImage.reset();
        return false;
    } catch (const std::system_error&) {
        pano.resultImage.reset();
        return false;
    }
    QMRenderer::StreamImage& result = *pano.resultImage;
    pano.resultOperations.clear();
    for (const ImageOperation& op : state.model.resultEdits) pano.resultOperations.append(op);
    if (!pano.resultOperations.empty()) {
        pano.resultEditBase[0] = result.width();
        pano.resultEditBase[1] = result.height();
        // The edits were replayed on this result when the state was taken; a replay that fails
        // now leaves a result that is not the state's.
        if (!pano.resultOperations.applyToStream(&result)) {
            pano.resultImage.reset();
            applyHistoryState(state, document);
            return false;
        }
    }
    state.result = pano.resultImage.get();
    applyHistoryState(state, document);
    return true;
}

} // namespace norv
