#include "engine/io/webtiles/WebTileExport.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/RowBandImage.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/io/PathUtilities.h"
#include "engine/io/webtiles/BandedPyramid.h"
#include "engine/io/webtiles/CubeFaces.h"
#include "engine/io/webtiles/PreviewImages.h"
#include "engine/io/webtiles/TileLevelImages.h"
#include "engine/io/webtiles/TileSetDescription.h"
#include "engine/parallel/Stopwatch.h"
#include "platform/folders.h"

#include <QJsonArray>

#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norv::webtiles {

using QMRenderer::StreamImage;

namespace {

bool isPlainName(const std::u16string& name)
{
    return !name.empty() && name != u"." && name != u".." &&
           name.find_first_of(u"/\\") == std::u16string::npos && name.find(u'\0') == std::u16string::npos;
}

// Old tiles of another level count would otherwise stay beside the new ones. Only names this
// page's export writes go (a link of such a name is removed, never followed); the user's own
// pictures and other pages' tiles in the same folder stay.
void deleteOldExportFiles(const std::filesystem::path& folder, const TileNames& names)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        if (!names.isExportFileName(p.filename().u16string())) continue;
        std::error_code kind;
        const std::filesystem::file_type type = it->symlink_status(kind).type();
        if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::symlink) continue;
        std::error_code ignored;
        std::filesystem::remove(p, ignored);
    }
}

// The tile folder is made (or found) as a real folder of this user: a symbolic link in its place
// could send the clean-up and the tiles into any folder the link's owner chose, and another
// user's folder (one made first in a shared place, open to all) would let that user swap the
// tiles afterwards.
bool makeTileFolder(const std::filesystem::path& folder, bool& made)
{
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    return platform::makeOutputFolder(folder.string(), &made);
}

// The tile folder, opened once (never through a link) and checked by its descriptor, which every
// tile is then written through: a folder swapped for a link after the check gets no tile, and no
// file elsewhere is overwritten. Where the system gives no path of a descriptor, its own path.
class OpenTileFolder
{
public:
    explicit OpenTileFolder(const std::filesystem::path& folder)
    {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
        const std::string own = "/proc/self/fd/" + std::to_string(fd_);
        path_ = ::access(own.c_str(), W_OK) == 0 ? own : folder.string();
    }
    ~OpenTileFolder()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenTileFolder(const OpenTileFolder&) = delete;
    OpenTileFolder& operator=(const OpenTileFolder&) = delete;
    // Empty when the folder could not be opened as this user's own.
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// A failed export leaves none of its tiles: the names it writes go again, and the folder with
// them when this export made it.
class TileFolderCleanup
{
public:
    TileFolderCleanup(std::filesystem::path folder, std::filesystem::path opened, const TileNames& names, bool made)
        : folder_(std::move(folder)), opened_(std::move(opened)), names_(names), made_(made)
    {
    }
    ~TileFolderCleanup()
    {
        if (kept_) return;
        deleteOldExportFiles(opened_, names_);
        std::error_code ignored;
        if (made_) std::filesystem::remove(folder_, ignored); // only when nothing else is in it
    }
    void keep() { kept_ = true; }

private:
    std::filesystem::path folder_, opened_;
    const TileNames& names_;
    bool made_;
    bool kept_ = false;
};

QString qs(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), int(text.size()));
}

double viewMember(const QJsonObject& node, const char* member)
{
    const QJsonValue v = node.value(QStringLiteral("view")).toObject().value(QLatin1String(member));
    const double d = v.toDouble(0.0);
    return std::isfinite(d) ? d : 0.0;
}

constexpr const char16_t* viewSuffixes[3] = {u"_rect.jpg", u"_rect2.jpg", u"_rect3.jpg"};

} // namespace

int exportWebTiles(tbaseImageProperties* image, int imageKind, const std::u16string& outputFolder,
                   const std::u16string& urlPrefix, const std::u16string& name, QJsonObject& node,
                   int outputWidth, int outputHeight, int isCylindrical, int tileLayout, int jpegQuality,
                   double panSpan, double tiltMin, double tiltMax, int isSpherical, void* srgbTransform,
                   ColourContext*, const PostProcessor* postProcessor, int planetSize, const int* viewWidths,
                   const int* viewHeights, TileWriteFailure* failure, const std::u16string& version)
{
    if (!image) return 0;
    PanoramaImage source;
    if (imageKind == 0)
        source.memory = dynamic_cast<tbaseImageData*>(image);
    else if (imageKind == 1)
        source.stream = dynamic_cast<StreamImage*>(image);
    else if (imageKind == RowBandImage::kindRows)
        source.rows = dynamic_cast<RowBandImage*>(image);
    if ((!source.memory && !source.stream && !source.rows) || source.width() < 1 || source.height() < 1) return 0;
    if (source.memory && !source.memory->hasMemory()) return 0;
    if (!isPlainName(name) || (!version.empty() && !isPlainName(version)) || outputFolder.empty() ||
        outputWidth < 1 || outputHeight < 1)
        return 0;

    const bool cube = tileLayout == 1;
    PanoramaExtent extent{panSpan, tiltMin, tiltMax, isSpherical != 0};
    TileLevelList levels;
    const std::int64_t tilesPerFace = levels.plan(outputWidth, outputHeight, cube, panSpan);
    if (levels.empty() || (cube && !(std::isfinite(tiltMin) && std::isfinite(tiltMax)))) return 0;

    TileProgress progress;
    progress.totalTiles =
        std::max<std::int64_t>(1, cube ? tilesPerFace * keptCubeFaceCount(extent) : tilesPerFace);

    std::u16string folder = outputFolder;
    if (folder.back() != u'/') folder += u'/';
    const std::u16string versionFolder = version.empty() ? std::u16string() : version + u"/";
    folder += name + u"_tiles/" + versionFolder;
    const QString urlFolder = qs(urlPrefix) + qs(name) + QStringLiteral("_tiles/") + qs(versionFolder);
    // Without the closing separator, which would make every check follow a link of that name.
    const std::filesystem::path folderPath = std::filesystem::path(wideToUtf8(folder)).parent_path();
    bool made = false;
    if (!makeTileFolder(folderPath, made)) {
        logPrintfAlways("web tiles: cannot create the folder %s, or a link, a file or another user's folder has "
                        "its name",
                        wideToUtf8(folder).c_str());
        return 0;
    }
    const OpenTileFolder opened(folderPath);
    if (opened.path().empty()) {
        logPrintfAlways("web tiles: the folder %s changed after it was checked", wideToUtf8(folder).c_str());
        return 0;
    }
    const TileNames names = TileNames::forExport(name, levels.front());
    deleteOldExportFiles(opened.path(), names);
    TileFolderCleanup cleanup(folderPath, opened.path(), names, made);

    QJsonObject description = tileSetHead(tileLayout, isCylindrical != 0, int(levels.size()));
    TileOutput output;
    output.folder = opened.path() + "/";
    output.shownFolder = wideToUtf8(folder);
    output.names = &names;
    output.quality = jpegQuality;
    output.progress = &progress;
    output.failure = failure;

    // Half and float pixels are encoded for sRGB by a copy of the document's processor; the
    // document's own converter stays as it is for whatever else reads it meanwhile.
    std::unique_ptr<PostProcessor> srgbProcessor =
        postProcessor ? postProcessor->withOutputConverter(&defaultPixelConverter) : nullptr;

    const int levelCount = int(levels.size());
    bool failed = false, thumbDone = false, planetDone = false, viewDone[3] = {false, false, false};
    FaceThumbnails faceThumbnails;
    // A flat 8-bit stream panorama at its own size without a colour transform is its own first
    // level: the copy would change nothing. Its rows are only read, and the next level is an area
    // average (both sides at least 640 halve), so the document's image is not touched. Small
    // levels (the thumbnail's source) and the cube views keep their own image.
    const TileLevel& first = levels.front();
    const bool sourceIsFirstLevel = !cube && source.stream && source.pixelType() == PixelType::Rgba8 &&
                                    !srgbTransform && levelCount >= 2 && first.width == source.width() &&
                                    first.height == source.height() &&
                                    std::max(first.width, first.height) >= 2048;
    // A flat pyramid of more than one level is made band by band from level 1 (see
    // writeFlatPyramidInBands): only the levels' bands and the thumbnail's level are held.
    const bool banded = !cube && levelCount >= 2 && std::max(first.width, first.height) >= 2048;
    // Rows made on demand at level 1's size go straight into its bands: the panorama is never
    // held whole. Any other road reads it more than once, so it is made once into an image.
    const bool rowsAreFirstLevel = banded && source.rows && source.pixelType() == PixelType::Rgba8 &&
                                   first.width == source.width() && first.height == source.height();
    std::unique_ptr<StreamImage> materialised;
    if (source.rows && !rowsAreFirstLevel) {
        materialised = materialiseRows(*source.rows);
        if (!materialised) return 0;
        source = PanoramaImage{nullptr, materialised.get()};
    }
    if (banded) {
        Stopwatch clock;
        std::unique_ptr<StreamImage> owned;
        if (!sourceIsFirstLevel && !rowsAreFirstLevel)
            owned = makeFirstLevelImage(source, first, srgbTransform, srgbProcessor.get());
        StreamImage* level = sourceIsFirstLevel ? source.stream : owned.get();
        const double levelMs = clock.elapsedMs();
        int thumbnailLevel = levelCount - 1;
        for (int i = 1; i < levelCount; ++i)
            if (std::max(levels[std::size_t(i)].width, levels[std::size_t(i)].height) < 2048) {
                thumbnailLevel = i;
                break;
            }
        std::unique_ptr<StreamImage> thumbnail;
        if (rowsAreFirstLevel) {
            // As makeFirstLevelImage converts an 8-bit panorama of level 1's size: row by row
            // through the transform to sRGB.
            RowBandImage& rows = *source.rows;
            const FirstLevelRows made = [&rows, srgbTransform, failure](int y0, int y1, tbaseImageData& band) {
                if (!rows.fillRows(y0, y1, band)) {
                    if (rows.sourceUnreadable && failure) failure->noteSourceUnreadable();
                    return false;
                }
                if (srgbTransform)
                    ThreadPool::parallelFor(
                        poolMain, 0, y1 - y0,
                        [&](int y) { applyTransformToSpan(srgbTransform, band.rowPointer(y), 0, rows.width()); },
                        LoopSchedule::Chunks);
                return true;
            };
            failed = !writeFlatPyramidInBands(made, levels, thumbnailLevel, thumbnail, output);
        } else {
            failed = !level || !writeFlatPyramidInBands(*level, levels, thumbnailLevel, thumbnail, output);
        }
        const double tilesMs = clock.elapsedMs() - levelMs;
        owned.reset();
        if (thumbnail) writeThumbnailAndPreview(*thumbnail, true, output, description, urlFolder);
        logPrintf("web tiles: %d levels in bands from %d x %d: level 1 %.0f ms, tiles %.0f ms, preview %.0f ms",
                  levelCount, first.width, first.height, levelMs, tilesMs, clock.elapsedMs() - levelMs - tilesMs);
    }
    std::unique_ptr<StreamImage> previousOwned;
    StreamImage* previous = nullptr;
    for (int i = 0; i < (banded ? 0 : levelCount); ++i) {
        const TileLevel& plan = levels[std::size_t(i)];
        const bool last = i == levelCount - 1;
        Stopwatch clock;
        std::unique_ptr<StreamImage> owned;
        if (i == 0 && sourceIsFirstLevel)
            ; // tiles straight from the panorama
        else if (i == 0)
            owned = makeFirstLevelImage(source, plan, srgbTransform, srgbProcessor.get());
        else
            owned = makeNextLevelImage(*previous, plan);
        StreamImage* level = owned ? owned.get() : (i == 0 && sourceIsFirstLevel ? source.stream : nullptr);
        if (!level) {
            // A failed swap transfer leaves nothing to cut the remaining levels from.
            failed = true;
            break;
        }
        const double levelMs = clock.elapsedMs();

        bool planetHere = false, viewHere[3] = {false, false, false};
        if (cube && planetSize > 0 && !planetDone &&
            (3.0 * planetSize > plan.width * 360.0 / panSpan || last)) {
            planetHere = true;
            planetDone = true;
        }
        if (cube && viewWidths) {
            const double hfov = viewMember(node, "hfov");
            for (int k = 0; k < 3; ++k)
                if (!viewDone[k] && (2.0 * viewWidths[k] > plan.width * hfov / 360.0 || last)) {
                    viewHere[k] = true;
                    viewDone[k] = true;
                }
        }

        const bool written =
            cube ? writeCubeLevelTiles(*level, plan, i + 1, last, extent, output, faceThumbnails)
                 : writeFlatLevelTiles(PanoramaImage{nullptr, level}, plan.tileSize, i + 1, output);
        failed = failed || !written;
        const double tilesMs = clock.elapsedMs() - levelMs;

        if (planetHere) writePlanetImage(*level, extent, planetSize, output);
        for (int k = 0; k < 3; ++k)
            if (viewHere[k] && viewWidths[k] > 0 && viewHeights && viewHeights[k] > 0)
                writeViewImage(*level, extent, viewWidths[k], viewHeights[k], viewMember(node, "pan"),
                               viewMember(node, "tilt"), viewMember(node, "hfov"), viewSuffixes[k], output);
        if (!thumbDone && (std::max(plan.width, plan.height) < 2048 || last)) {
            writeThumbnailAndPreview(*level, !cube, output, description, urlFolder);
            thumbDone = true;
        }
        logPrintf("web tiles: level %d (%d x %d): image %.0f ms, tiles %.0f ms, extras %.0f ms", i + 1,
                  plan.width, plan.height, levelMs, tilesMs, clock.elapsedMs() - levelMs - tilesMs);
        previousOwned = std::move(owned);
        previous = level;
    }
    previousOwned.reset();
    if (cube) writeCubePreviewStrip(faceThumbnails, output, description, urlFolder);
    description.insert(QStringLiteral("bitmap"), bitmapEntries(levels, names, cube, urlFolder));
    if (hostCallbacks && hostCallbacks->progressFraction) hostCallbacks->progressFraction(1.0);
    node.insert(QStringLiteral("image"), description);
    if (failed) return 0;
    cleanup.keep();
    return 1;
}

} // namespace norv::webtiles
