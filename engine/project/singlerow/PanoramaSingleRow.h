#pragma once

#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/singlerow/OverlapAlign.h"
#include "engine/project/singlerow/SingleRowImage.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <memory>
#include <vector>

extern "C" {
struct IORecord;
typedef void (*IoEntryFn)(int command, IORecord* record, std::int64_t* result);
}

namespace norv::singlerow {

class WarpMap;
struct PlacedSource;
struct RowRenderPlan;

// Stages of a single-row project (ProjectState::stage); every pipeline step runs only while the
// stage is below its own value, so a stitch resumes where the project stands.
enum SingleRowStage : std::int32_t
{
    StageEmpty = 0,
    StageLoaded = 1,
    StageSourceCached = 2,
    StageAlignerStarted = 3,
    StageWarped = 5,
    StageSeamsTrimmed = 6,
    StageOverlapsCreated = 7,
    StageDetailsAligned = 8,
    StageBlendPrepared = 9,
    StageReadyToRender = 10,
    StageResultCreated = 12,
};

// The geometry of the last render: output size and the crop corners in strip pixels at full
// source resolution, corners in the order top left, top right, bottom left, bottom right.
struct OutputGeometry
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t p0x = 0, p0y = 0;
    std::int32_t p1x = 0, p1y = 0;
    std::int32_t p3x = 0, p3y = 0;
    std::int32_t p2x = 0, p2y = 0;
};

// Angle of the difference (dx, dy) in [0, 2 pi), y growing downwards.
double cropAngle(double dx, double dy);
// Moves one edge of a crop quadrilateral (0 left, 1 right, 2 top, 3 bottom) by offset pixels
// along the perpendicular of the top edge's slope; a positive offset moves right or down. 2 when
// top and bottom had to be exchanged, 1 for left and right, else 0.
int moveCropEdge(double offset, int edge, Quad& quad);

// Film width and height in mm for a film type: 2 → 30.2 × 10, 3 → 30.2 × 16.7,
// 4 → 25.2 × 16.7, 5 → the user's values clamped into [2, 100] (NaN → 2), else 36 × 24.
void normalisedFilmSize(int filmType, double userWidth, double userHeight, double& width, double& height);

// The messages of a render that ran out of memory (1) or of temporary disk space (2); nothing
// for another code or when quiet.
void showRenderFailure(int code, bool quiet);

// A project of one row of overlapping photographs, aligned pair by pair on a cylinder or sphere
// rather than by features and a global optimiser. Its images' strip placement lives in their
// SingleRowImage part. GUI thread only, as PanoramaBase.
class alignas(64) PanoramaSingleRow : public PanoramaBase
{
public:
    PanoramaSingleRow(const std::u16string& name, int documentId, ProjectState* state, PanoramaSettings* settings,
                      GeoLocation* geoLocation);
    ~PanoramaSingleRow() override;

    // Writes every working image as a private BMP source cache (in parallel) and sets stage 2;
    // true when every image was written.
    bool cacheSourceImages() override;
    // Back to stage 2: result gone, post-processing reset, images reloaded where warped or
    // trimmed, every placement cleared, overlaps released, warp caches deleted.
    bool invalidateMatching() override;
    // Re-opens the trimmed seam between image index and index + 1.
    bool joinWithNextImage(int index) override;
    // Back to stage 5 (exposure and vignetting are estimated again).
    bool invalidateExposure() override;
    // Back to stage 10 after a colour setting of the render changed.
    bool invalidateRenderColour() override;
    // Back to stage 10 after the crop or extent changed; computes a new crop.
    bool invalidateRenderExtent() override;
    void outputSize(int* width, int* height) override;
    // The output size of the crop at full source resolution and output scale; 0 x 0 while the
    // crop is unset. geometry (may be null) receives the size and the crop corners.
    void outputSize(int* width, int* height, OutputGeometry* geometry);
    // 0 with the render in *out, 3 when the crop is unset, 1 out of memory, 2 when the
    // temporary disk failed, -1 when cancelled (nothing in *out).
    int renderPanorama(QMRenderer::StreamImage** out, bool withFill);
    // Renders the crop of the strip into a new image of the geometry's size (at least 10 x 10)
    // in the working images' pixel type, blended overlaps taken as the stitch left them. 0;
    // 1 out of memory, 2 a swap-file write failed, -1 cancelled or nothing to render.
    // Renders the panorama and writes it through an image writer (its save command) to the
    // record's file, with the panorama's XMP packet; the file is replaced only after a complete
    // write. status 1 when nothing was written. afterSave (may be empty) sees the render (8-bit)
    // before it is deleted. True only when the render and the write succeeded.
    bool renderAndSave(IoEntryFn writer, IORecord* record, int* status,
                       const std::function<void(QMRenderer::StreamImage*, int)>& afterSave, bool quiet);
    // The resolution a written file gets: the first image's, 300 dpi when that is no usable
    // value (0 < dpi <= 32767).
    double outputResolution() const;
    int renderSingleRow(QMRenderer::StreamImage** out, OutputGeometry* geometry, bool fullCircle, int interpolation,
                        bool withFill);
    // What a finished render records: the output parameters, then the result's crop, roll and
    // stage with the field of view that follows from them.
    void recordOutputParameters();
    void markResultCreated(bool rolled);
    bool createResultImage() override;
    // A single 8-bit image rendered without a roll or graphics into an 8-bit result: its rows on
    // demand (see PanoramaBase); null otherwise.
    std::unique_ptr<RowBandImage> createResultRows() override;
    void updateImageCorrection(int index) override;
    float updateAllImageCorrections() override;
    // The layer output: one layer per image, each the image alone as the result image shows it
    // (same size, crop and roll), uncovered pixels empty. beginLayerOutput needs a result image
    // (else the size is 0 x 0 and no layer renders); renderLayer is false for a bad index or
    // an image the render cannot read.
    void beginLayerOutput(IORecord* record, int* width, int* height, int outputType, bool invertAlpha) override;
    bool renderLayer(int index, IORecord* record) override;
    void endLayerOutput() override;
    bool isImportedPanorama() override { return imported; }
    // The largest rectangle along the strip's slope, its tilt limited to 1 degree (full circle:
    // autoCropFullCircle); one image: its outline.
    void autoCrop() override;
    // The crop from the middle of the first image to the middle of its wrap-around copy.
    void autoCropFullCircle();
    // Turns cropQuad while corner handle 4 (P0), 5 (P3), 6 (P1) or 7 (P2) is dragged to (x, y);
    // the top edge never tilts beyond 67.5 degrees.
    void rotateCropQuad(int handle, int x, int y);
    // Crops an input image (and `second`, when given, alike at its own size) to the
    // quadrilateral P0, P1, P2, P3 (P2 opposite P0), warped onto a rectangle as long as its top
    // and left edges. False for no image, an unset quadrilateral or a failed crop of `image`.
    static bool cropImage(PanoImage* image, PanoImage* second, const Quad& q);
    // Orientation, colour space, RAW cache, working copy at the processing scale in the loaded
    // image's pixel type, thumbnail.
    void prepareLoadedImage(ImageEntry* entry, bool applyExifOrientation, bool toWorkingSpace) override;
    // With pictureStaysInFile, the one picture of a flat document is not decoded at all when its
    // file's pixels stand as they are (8 bits, no turn, no conversion into the working space):
    // only its EXIF and profile are read, and its thumbnail stays blank until it is held.
    std::unique_ptr<ImageEntry> loadImageEntry(const std::u16string& path, const RawDevelopSettings* preset) override;
    // Whether the entry's working image is its file's pixels left in the file (no pixels in
    // memory; its source cache is the file itself).
    static bool pictureInFile(const ImageEntry& entry);
    // Decodes such a picture whole into its working image, which from then on is an image like
    // any other (it may be changed, so the file no longer stands for it), and makes its
    // thumbnail. False when the file cannot be read.
    bool holdPicture(ImageEntry& entry);
    // Removes the wrap-around copy of a full-circle project, then the base reset.
    void reset() override;
    // Replacing images (ImageReplacing.cpp): the replaced image bent as the others, its trims
    // cut again, and the overlaps it touches blended again from the warp caches.
    void bendReplacedImage(int index) override;
    void restoreReplacedPlacement(int index, const SingleRowPlacement& saved) override;
    void reblendTouchedOverlaps(const std::vector<int>& touched) override;
    // The angular extent of the canvas (mode 5: of the crop quadrilateral). `first` is the mode;
    // `second` is not used. False, extent unchanged, before stage 5 (unless imported), without
    // images, with a mean image size of 0 or a negative focal length.
    bool updateFieldOfView(double first, double second) override;

    // Turns an imported panorama's picture by its first image's angles (as the horizon tool left
    // them) and adds that turn to importedOrientation, so that the picture then looks straight at
    // its middle (yaw half the pan range, pitch and roll 0) and the turn outlasts the render
    // step. Sets the project's projection-applied flag. False, nothing changed, when the picture
    // is not turned or the project is no imported panorama.
    bool applyImportedTurn();
    // Whether the first image of an imported panorama is turned away from its middle.
    bool importedPictureTurned() const;
    // Marks the project as one imported finished panorama of panRange degrees whose horizon
    // lies at `horizon` (fraction of the height from the top).
    void setImportedPanorama(double panRange, double horizon);
    // Takes pan and tilt range and projection of an imported finished panorama from the
    // program's own XMP properties of the file. True when they were there and agree with the
    // image (tilt within 2 degrees); otherwise false with the file's packet in packetOut.
    bool applyPanoramaXmp(const std::u16string& path, std::string* packetOut);
    // The same from a packet already read.
    bool applyPanoramaXmpPacket(const std::string& packet, std::string* packetOut);
    // Number of images whose working image is not 4 bytes per pixel.
    int countDeepImages() const;
    void releaseOverlaps();
    // Brings the warped images back after the render dropped their pixels (only when the first
    // has none), restoring trimmed widths; withPendingMarks marks every seam but the first as
    // pending. False when an image had no usable size or its cache could not be read.
    bool reloadWarpedImages(bool withPendingMarks);
    // The film size the stitch uses, from the settings' film type.
    void normaliseFilmSize();

    // ---- The stitch pipeline ----
    // Detail data a project file stored, indexed by overlap: the tile list (empty: none) and the
    // blend band {blendX0, blendX1} ({-1, -1}: none). Both are checked against the overlap.
    struct StoredDetails
    {
        std::vector<std::vector<DetailTile>> tiles;
        std::vector<std::array<std::int32_t, 2>> bands;
    };
    // Caches, bends and places the images, trims the seams, blends the overlaps and sets up the
    // exposure: stage 10. Each step runs only below its stage, so the call resumes a project.
    // fullCircle: the row closes on itself (a copy of the first image is appended: `wrapCopy`
    // when given, an entry out of the list that an earlier full-circle stitch of this row
    // appended, made a copy of the first image again, so that whoever holds that entry sees the
    // new stitch's copy in it);
    // fromProject: the positions were read from a project file (no pair search, no copy).
    // False, project back at stage 1 (unless it was empty: nothing changes), when a step failed
    // or the user cancelled.
    bool stitch(bool fullCircle, bool fromProject, const StoredDetails* stored, bool resetAligner,
                ImageEntry* wrapCopy = nullptr);
    bool trimAllSeams();
    // Cuts an overlap wider than half of the narrower image back to that half, at most a third
    // of the overlap on each side; false when nothing had to be cut.
    bool trimSeam(int index);
    bool createOverlaps();
    bool alignDetails(const StoredDetails* stored);
    bool prepareBlend();
    // Stages 6 to 9 in one pass; a failed detail alignment or blend does not fail it.
    bool seamsAndDetails(const StoredDetails* stored);
    // Seams and blend again from the warp caches (stage 7 and above).
    bool reblend(bool keepColourTables);
    bool reblendAll() { return reblend(false); }
    // Makes overlap index the one edited in the details tool: every other overlap ends its
    // editing; a blended overlap gets its halves back from the warp caches first.
    bool selectDetailOverlap(int index);
    // Makes overlap index the one shown in the blend tool: its halves back from the warp caches,
    // resampled and kept for re-blending, then blended.
    bool selectOverlap(int index);
    // The exposure model's view of the settings.
    ExposureSettings exposureSettings() const;
    // Gives every image the exposure that matches its overlap with its left neighbour.
    void matchExposures();

    std::vector<std::unique_ptr<OverlapAlign>> overlaps; // entry i joins image i and i + 1
    std::vector<ImageEntry*> parkedImages;
    std::int32_t rollOffset = 0;
    std::int32_t appliedRoll = 0;
    Quad cropQuad;
    Quad resultQuad;
    bool imported = false;
    double importedPanRange = 180.0;
    double importedHorizon = 0.5;
    double importedOrientation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Whether the first image's pixels show the picture turned by importedOrientation already;
    // pixels read again from a file show it unturned.
    bool importedPixelsOriented = false;
    bool sixteenBit = false;
    // Set before a flat document is opened for one render whose rows are cut into tiles as
    // they are made (createResultRows): its picture is never held whole, but decoded from its
    // file again band by band while the rows are asked for. Any other render decodes it whole.
    bool pictureStaysInFile = false;
    OutputGeometry outputGeometry;

    // One overlap's blend: the pair, its two images and the band it reads and writes in each
    // (bandsKnown false: unknown, so it may meet anything in its images).
    struct OverlapBlendJob
    {
        OverlapAlign* pair = nullptr;
        PanoImage* left = nullptr;
        PanoImage* right = nullptr;
        IntRect leftBand, rightBand;
        bool bandsKnown = false;
    };
    // The wave of each job: a job whose band meets an earlier job's band in the same image runs
    // in a later wave than that one, every other job in wave 0. The jobs of one wave touch no
    // common pixel, so they blend the same at once as one after another.
    static std::vector<int> blendWaves(const std::vector<OverlapBlendJob>& jobs);

private:
    // Blends the jobs' overlaps (B detailsPrepared after each), those whose bands share no
    // pixel at once; progress over `overlapCount` overlaps. False when cancelled.
    bool blendOverlaps(std::vector<OverlapBlendJob>& jobs, int overlapCount);
    bool importedFieldOfView(int mode);
    // Clears the cancel flag and takes the project back to stage 1; always false.
    bool failStitch();
    // Appends a copy of the first image: a new entry, or `reuse` made that copy again.
    void appendWrapAroundCopy(ImageEntry* reuse);
    bool alignImages(bool fromProject);
    void refreshOverlapObjects();
    // At a working scale below 1: reloads every image's source at full size and gives each
    // render source it and its warp map. True (nothing changed) when an image has no source to
    // reload from; false when a reload failed.
    bool prepareFullResolution(std::vector<PlacedSource>& sources, std::vector<std::unique_ptr<PanoImage>>& fullImages,
                               std::vector<std::unique_ptr<WarpMap>>& maps, int interpolation);
    // The images with their colours and placement and the mapping of a w x h output onto the
    // crop `quad`, sampled with the interpolation kind; 0, or -1 when no image can be rendered or
    // a full-size reload failed.
    int prepareRenderPlan(RowRenderPlan& plan, int w, int h, const Quad& quad, int interpolation);
    // The common start of the render invalidations: result and colour balance dropped, the
    // warped images back when the render released them, an imported image's extent renewed.
    // Gives the imported picture the angles its stored orientation turned by half its pan range
    // gives, updates the field of view in `fieldOfViewMode` and, when that leaves the picture
    // turned, renders it again upright over the extent; then it looks straight at the middle.
    void recentreImported(int fieldOfViewMode);
    bool reloadForRender(int fieldOfViewMode);
    // Names this panorama's temporary files apart from every other document's.
    std::uint64_t instanceSerial();

    std::uint64_t serial = 0;
};

} // namespace norv::singlerow
