#include "engine/view/HistoryState.h"

#include "engine/geometry/ImageDistortion.h"
#include "engine/image/StreamImage.h"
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
#include <cstring>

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

void restoreMultiRow(const HistoryState& s, PanoramaMultiRow& pano)
{
    const ProjectFileModel& m = s.model;
    if (m.grid) pano.gridAlign.readBlock(m.grid->data());
    if (pano.presets) pano.presets->setQuality(s.settings.quality);
    // The file keeps the control points from the aligned stage on; below it a state without
    // alignment has none.
    if (m.contentLevel >= 2 || s.projectState.stage < 3) {
        pano.matchGraph.clearPairs();
        for (const ProjectPair& record : m.pairs) {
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

} // namespace

bool HistoryState::sameProject(const HistoryState& o) const
{
    return projectState.stage == o.projectState.stage && entries == o.entries && geometry == o.geometry &&
           colour == o.colour && model == o.model && sameGraphics(*this, o);
}

std::shared_ptr<HistoryState> captureHistoryState(PanoDocument& document)
{
    if (!document.panorama) return nullptr;
    PanoramaBase& pano = *document.panorama;
    auto s = std::make_shared<HistoryState>();
    if (!gatherProjectModel(pano, std::string(), s->model, nullptr, false)) return nullptr;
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
    s->result = pano.resultImage.get();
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
        if (!pano.resultImage && stage >= 12) stage = 10;
        if (single && stage >= singlerow::StageAlignerStarted && kept.stage < singlerow::StageAlignerStarted)
            stage = kept.stage;
        state.stage = stage;
    }
    restoreGeometryAndColour(s, pano, multi != nullptr);
    if (multi) restoreMultiRow(s, *multi);
    if (single) restoreSingleRow(s, *single, document.overlapAccess.get());
    pano.resultOperations.clear();
    if (pano.resultImage)
        for (const ImageOperation& op : s.model.resultEdits) pano.resultOperations.append(op);
    restoreOverlays(s, pano);
    pano.postProcessor.update();
    if (single && state.stage >= singlerow::StageWarped) pano.updateAllImageCorrections();
}

} // namespace norv
