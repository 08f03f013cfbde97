/*
 * Splits the rendering of one multi-row plan into tasks that each write a range of rows to a part
 * file, and joins those parts into the output image. Both kinds of task open the plan the same way
 * and take a digest of its bytes, which ties parts and seams to that exact plan. The seams are cut
 * once, after the plan is written, and stored beside it, so band tasks can load them instead of
 * cutting their own. The order is therefore plan, seams, every band, then the assembly, which must
 * run with the settings the bands had. Messages go to standard error and failures come back as
 * batch exit codes.
 */
#include "ui/shell/BatchBands.h"

#include "ui/shell/BatchDocument.h"
#include "ui/shell/BatchDocumentSteps.h"
#include "ui/shell/BatchProgressJson.h"

#include "engine/blend/BandPartFile.h"
#include "engine/blend/BandWindow.h"
#include "engine/blend/BlendMaskFile.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/PathUtilities.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <QFileInfo>
#include <QStringList>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using norv::QMRenderer::StreamImage;

namespace {

void say(const QString& line)
{
    platform::writeStderr((line + QLatin1Char('\n')).toStdString());
}

QString qs(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}


// FNV-1a over the plan's bytes: every task of one render must read the same plan, and one that
// read another (a plan made again in between) must not be joined with the rest.
std::optional<std::uint64_t> planDigest(const std::u16string& plan)
{
    // The digest is stored in every part header and in the seams identity, so changing the start
    // value or the multiplier makes existing parts and seams files stop matching. An empty plan
    // yields the start value, while null means only that the file could not be opened or read.
    const int fd = ::open(platform::toUtf8(plan).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::uint64_t h = 1469598103934665603ull;
    std::vector<unsigned char> buffer(std::size_t(1) << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // An interrupted read has consumed nothing, so it is simply repeated. Any other error
        // discards the digest, because a hash of half the plan would look like that of a different
        // plan.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) h = (h ^ buffer[std::size_t(i)]) * 1099511628211ull;
    }
    ::close(fd);
    return h;
}

// Ties one progress stage to a scope: the constructor begins it and the destructor ends it, so
// early returns and exceptions close the stage too. Copying is deleted because a copy would end
// the same stage twice.
class ProgressStep
{
public:
    explicit ProgressStep(const char* stage)
    {
        // Stage names go only to the JSON callbacks; with other callbacks just the progress itself
        // begins.
        if (norv::hostCallbacks == &jsonBatchHostCallbacks) jsonBeginStage(stage);
        norv::hostCallbacks->progressBegin(1);
    }
    ~ProgressStep() { batchProgressEnd(); }
    ProgressStep(const ProgressStep&) = delete;
    ProgressStep& operator=(const ProgressStep&) = delete;
};

// Opens the plan as every task of the render opens it, with the digest of its bytes. Null after
// the message, with the exit code in `code`.
norv::PanoramaMultiRow* openPlan(const CommandLine& line, BatchSteps& steps, BatchDocument& document,
                                 std::uint64_t& digest, int& code)
{
    document.projectPath = line.projectPath.toStdU16String();
    const std::optional<std::uint64_t> read = planDigest(document.projectPath);
    if (!read) {
        say(QStringLiteral("Error: cannot read the plan %1").arg(line.projectPath));
        code = batchLoadFailed;
        return nullptr;
    }
    digest = *read;
    const std::u16string output = line.parameters.outputImagePath;
    // Checked before the project is opened, since a finished assembly would overwrite the plan. It
    // holds for a band task as well, so a wrong output name shows up before any rendering time is
    // spent.
    if (!norv::sameFileAmong(output, {document.projectPath}).empty()) {
        say(QStringLiteral("Error: the output %1 is the plan itself; nothing was written").arg(qs(output)));
        code = batchUsageError;
        return nullptr;
    }
    if (!steps.openProject) {
        say(QStringLiteral("Error: Opening project files is not available in this build"));
        code = batchLoadFailed;
        return nullptr;
    }
    if (norv::hostCallbacks == &jsonBatchHostCallbacks) jsonBeginStage("open");
    if (steps.openProject(document.projectPath, document) != 0 || !document.panorama) {
        code = batchLoadFailed;
        return nullptr;
    }
    // The source files are known only once the project is loaded, so this second check cannot join
    // the one above.
    const std::u16string input = norv::sameFileAmong(output, document.panorama->sourceFiles());
    if (!input.empty()) {
        say(QStringLiteral("Error: the output %1 is the input file %2; nothing was written").arg(qs(output), qs(input)));
        code = batchUsageError;
        return nullptr;
    }
    // The result points into the document, which keeps ownership, so the caller's document must
    // outlive it.
    auto* pano = dynamic_cast<norv::PanoramaMultiRow*>(document.panorama.get());
    if (!pano) {
        say(QStringLiteral("Error: only a multi-row panorama renders in bands; %1 is another kind").arg(line.projectPath));
        code = batchUsageError;
        return nullptr;
    }
    // Stage 9 or lower is refused, 10 or higher goes on.
    constexpr int aligned = 10;
    if (pano->state->stage < aligned) {
        say(QStringLiteral("Error: the plan %1 is not aligned, so there is nothing to render (make it with -a --plan)")
                .arg(line.projectPath));
        code = batchStitchFailed;
        return nullptr;
    }
    return pano;
}

// What a plan's seams belong to: the plan's bytes and the canvas they were cut on.
std::string seamsIdentity(std::uint64_t digest, int width, int height, int workWidth, int workHeight)
{
    // The text is compared as a whole, so any differing number makes the stored seams unusable.
    // For digest 42, a canvas of 8000 x 4000 and seams worked out at 1000 x 500 it reads "plan 42
    // canvas 8000x4000 seams 1000x500". writePlanSeams and renderBand must both build it here, or
    // the bands would never find their seams.
    return "plan " + std::to_string(digest) + " canvas " + std::to_string(width) + "x" + std::to_string(height) +
           " seams " + std::to_string(workWidth) + "x" + std::to_string(workHeight);
}

// The plan opened, with the digest of its bytes.
struct OpenedPlan
{
    // A reference and a plain pointer into that same document: this struct owns nothing and is
    // valid only as long as the document in runBandTask.
    BatchDocument& document;
    norv::PanoramaMultiRow* pano;
    std::uint64_t digest;
};

// Renders one band and writes its rows to the part file. The band numbers and the seam callback
// are set on the panorama first, because the render step reads them from there; the rows then go
// through a temporary file that replaces the part at the end.
int renderBand(const CommandLine& line, BatchSteps& steps, const OpenedPlan& opened)
{
    BatchDocument& document = opened.document;
    norv::PanoramaMultiRow* pano = opened.pano;
    const std::uint64_t digest = opened.digest;
    const BatchParameters& p = line.parameters;
    if (!steps.render) {
        say(QStringLiteral("Error: Rendering panoramas is not available in this build"));
        return batchStitchFailed;
    }
    pano->renderBand = line.band;
    pano->renderBands = line.bands;
    // The seams the plan cut once; a plan without them for this canvas has them cut here, as
    // the whole render would cut them.
    const std::string seamsFile = planSeamsPath(line.projectPath).toStdString();
    bool planSeams = false;
    // The callback captures local variables by reference, so it may be called only while this
    // function runs. Returning false tells the render that the masks were not filled and it has to
    // cut the seams itself.
    pano->takeSeams = [&](int width, int height, int workWidth, int workHeight,
                          std::vector<norv::QMRenderer::BlendMask>& masks) {
        planSeams = norv::QMRenderer::readBlendMasks(seamsFile, seamsIdentity(digest, width, height, workWidth, workHeight),
                                                     masks);
        if (!planSeams)
            say(QStringLiteral("Note: the plan holds no seams for this canvas (%1); they are cut again")
                    .arg(QString::fromStdString(seamsFile)));
        return planSeams;
    };
    bool rendered;
    {
        ProgressStep progress("render");
        // A render that reports success but leaves no result image counts as failed, since the
        // image is dereferenced right below.
        rendered = steps.render(document, p) && pano->resultImage;
    }
    if (!rendered) return batchStitchFailed;
    StreamImage& image = *pano->resultImage;
    // The range is half open: first belongs to the band, end does not. With first 100 and end 200
    // the part holds 100 rows, and the closing message names rows 100 to 199.
    const auto [first, end] = norv::QMRenderer::bandRows(line.band, line.bands, image.height());

    // The assembly compares these fields with its own values, so they are taken from the finished
    // image and settings and not from the command line, except for the band numbers.
    norv::QMRenderer::BandPartHeader header;
    header.planDigest = digest;
    header.band = line.band;
    header.bands = line.bands;
    header.width = image.width();
    header.height = image.height();
    header.pixelType = image.pixelType();
    header.bytesPerPixel = norv::bytesPerPixel(image.pixelType());
    header.firstRow = first;
    header.endRow = end;
    header.outputScale = pano->settings->outputScale;

    // Written under a new name of its own beside the part's (created exclusively, never through
    // a link) and put in its place only once whole: the assembly never meets a part half written.
    const QString partName = bandPartPath(qs(p.outputImagePath), line.band, line.bands);
    const std::string target = partName.toStdString();
    std::string error;
    const std::string temporary = platform::createTemporaryFile(target, ".part", 0644, &error);
    if (temporary.empty()) {
        say(QStringLiteral("Error: cannot write %1: %2").arg(partName, QString::fromStdString(error)));
        return batchWriteFailed;
    }
    bool ok = false;
    {
        ProgressStep progress("write");
        // The temporary file is opened again by name; O_NOFOLLOW makes the open fail if a link has
        // taken its place.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        ok = fd >= 0;
        if (ok) {
            norv::QMRenderer::BandPartWriter writer(fd, header);
            const int worker = norv::currentWorkerIndex();
            for (int y = first; ok && y < end; ++y) {
                // Each row is pinned only while it is being written. The flag is true here, where
                // the row is only read, and false in the assembly, where rows are filled.
                norv::QMRenderer::RowPin pin(image, y, true, worker);
                ok = writer.addRow(pin.data());
                if (norv::hostCallbacks->progressFraction && end > first)
                    norv::hostCallbacks->progressFraction(double(y - first + 1) / double(end - first));
            }
            // The part is finished only when every row was accepted; a failed row ends the loop
            // and skips this.
            ok = ok && writer.finish();
        }
        // The data is flushed to disk before the file takes the part's name, so a crash cannot
        // leave that name on a file whose contents were never stored. A failing close counts as a
        // failed write too, because some file systems report write errors only then.
        if (ok) ok = ::fsync(fd) == 0;
        if (fd >= 0 && ::close(fd) != 0) ok = false;
        if (!ok) error = std::strerror(errno);
    }
    // When writing failed, the replacement is not attempted, so an earlier part under this name
    // stays as it was and only the temporary file is removed.
    if (ok && !platform::replaceWithFile(temporary, target, &error)) ok = false;
    if (!ok) {
        ::unlink(temporary.c_str());
        say(QStringLiteral("Error: cannot write %1: %2").arg(partName, QString::fromStdString(error)));
        return batchWriteFailed;
    }
    say(QStringLiteral("Band %1 of %2: rows %3 to %4 of %5 written to %6")
            .arg(line.band)
            .arg(line.bands)
            .arg(first)
            .arg(end - 1)
            .arg(header.height)
            .arg(partName));
    return batchSucceeded;
}

// A part the assembly read: the file, held by what it was when read, so only that file is removed.
struct ReadPart
{
    // The path alone does not identify a file, since another can be put under the same name;
    // device and inode together do.
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Reads all parts in band order into one image, hands that to the panorama and writes the output.
// Nothing is written until every part has been checked and unpacked, and the parts are deleted
// only after the output was written.
int assembleBands(const CommandLine& line, BatchSteps& steps, const OpenedPlan& opened)
{
    BatchDocument& document = opened.document;
    norv::PanoramaMultiRow* pano = opened.pano;
    const std::uint64_t digest = opened.digest;
    const BatchParameters& p = line.parameters;
    // The canvas every band rendered on, chosen as the render step chooses it.
    const BatchCanvas canvas = batchCanvasOf(document, p);
    // The size must be asked for after the canvas is chosen, because it depends on it. Each part
    // is then measured against this size, which is why a different scale on the assembly's command
    // line makes the parts unfit.
    choosePanoramaCanvas(*pano, canvas.scale, p.full360, canvas.keepExtent, canvas.longestSide);
    int width = 0, height = 0;
    pano->outputSize(&width, &height);

    // Created with the first part, since the pixel type is known only from a part's header.
    std::unique_ptr<StreamImage> image;
    std::vector<ReadPart> parts;
    {
        ProgressStep progress("render");
        const int worker = norv::currentWorkerIndex();
        // Bands count from 1, so with four of them the names run from 1 of 4 to 4 of 4. The first
        // one that is missing or unfit ends the task.
        for (int band = 1; band <= line.assembleBands; ++band) {
            const QString name = bandPartPath(qs(p.outputImagePath), band, line.assembleBands);
            const std::string path = name.toStdString();
            // Not blocking on the open: a FIFO at a part's name is refused by its fstat below.
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                say(QStringLiteral("Error: band %1 of %2 is missing: %3 (%4)")
                        .arg(band)
                        .arg(line.assembleBands)
                        .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
                return batchLoadFailed;
            }
            // Closes the descriptor at the end of each round and on every return from within it.
            struct FdCloser
            {
                int fd;
                ~FdCloser() { ::close(fd); }
            } closer{fd};
            struct stat st;
            norv::QMRenderer::BandPartHeader expected, h;
            expected.planDigest = digest;
            expected.band = band;
            expected.bands = line.assembleBands;
            expected.width = width;
            expected.height = height;
            expected.outputScale = pano->settings->outputScale;
            std::tie(expected.firstRow, expected.endRow) = norv::QMRenderer::bandRows(band, line.assembleBands, height);
            // The first part has no image to match yet, so 0 is passed and its own type becomes
            // that of the image; later parts must have the same type.
            expected.pixelType = image ? image->pixelType() : 0;
            using Check = norv::QMRenderer::BandPartCheck;
            // The file type is checked before any byte is read, so a directory, device or FIFO is
            // reported as not being this band.
            const Check check = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
                                    ? Check::NotThisBand
                                    : norv::QMRenderer::readBandPartHeader(fd, std::uint64_t(st.st_size), expected, h);
            if (check == Check::NotThisBand) {
                say(QStringLiteral("Error: %1 is not band %2 of %3 of the plan %4; nothing was written")
                        .arg(name)
                        .arg(band)
                        .arg(line.assembleBands)
                        .arg(line.projectPath));
                return batchLoadFailed;
            }
            if (check == Check::OtherCanvas) {
                // The field that differs, not the two sizes when only the scale, the rows or the
                // pixels' type differ.
                QStringList differs;
                if (h.width != expected.width || h.height != expected.height)
                    differs << QStringLiteral("a canvas of %1 x %2 pixels, not this run's %3 x %4")
                                   .arg(h.width)
                                   .arg(h.height)
                                   .arg(width)
                                   .arg(height);
                // Seventeen significant digits tell any two different doubles apart, so the
                // message never shows two equal-looking scales as different.
                if (h.outputScale != expected.outputScale)
                    differs << QStringLiteral("the scale %1, not this run's %2")
                                   .arg(h.outputScale, 0, 'g', 17)
                                   .arg(expected.outputScale, 0, 'g', 17);
                if (h.firstRow != expected.firstRow || h.endRow != expected.endRow)
                    differs << QStringLiteral("rows %1 to %2, not this band's %3 to %4")
                                   .arg(h.firstRow)
                                   .arg(h.endRow - 1)
                                   .arg(expected.firstRow)
                                   .arg(expected.endRow - 1);
                if (differs.isEmpty()) differs << QStringLiteral("pixels of another type than the other bands'");
                say(QStringLiteral("Error: %1 was rendered with %2 (give every task the same -s and output type); "
                                   "nothing was written")
                        .arg(name, differs.join(QStringLiteral(" and "))));
                return batchLoadFailed;
            }
            // The copy length comes from the part's header. It fits the image's rows because width
            // and pixel type were compared with the image, or, for the first part, gave the image
            // its type.
            const std::size_t rowBytes = norv::QMRenderer::bandPartRowBytes(h);
            // The rows are checked as they come: a part cut short, with bytes beyond its last
            // chunk or with a chunk that does not unpack stops the assembly before anything is
            // written.
            const auto refuse = [&](Check c) {
                if (c == Check::WrongLength)
                    say(QStringLiteral("Error: %1 is cut short or too long (%2 bytes); nothing was written")
                            .arg(name)
                            .arg(qint64(st.st_size)));
                else
                    say(QStringLiteral("Error: %1 is damaged: its rows do not unpack; nothing was written").arg(name));
                return batchLoadFailed;
            };
            try {
                if (!image) image = std::make_unique<StreamImage>(width, height, h.pixelType, false);
                norv::QMRenderer::BandPartReader reader(fd, std::uint64_t(st.st_size), h);
                // The inner loop advances y, one step per unpacked row. If rows 100 to 199 came in
                // chunks of 64, the first would fill 100 to 163 and the second the remaining 36.
                for (int y = h.firstRow; y < h.endRow;) {
                    const Check c = reader.readChunk();
                    if (c != Check::Fits) return refuse(c);
                    for (int i = 0; i < reader.rowCount(); ++i, ++y) {
                        norv::QMRenderer::RowPin pin(*image, y, false, worker);
                        std::memcpy(pin.data(), reader.row(i), rowBytes);
                    }
                }
                // One more read after the last row checks the end of the file; without it, extra
                // bytes there would go unnoticed.
                if (const Check c = reader.readChunk(); c != Check::Fits) return refuse(c);
            } catch (const std::bad_alloc&) {
                reportOutOfMemory();
                return batchStitchFailed;
            }
            // Recorded only once the whole part has been read, for the removal at the end.
            parts.push_back({path, st.st_dev, st.st_ino});
            if (norv::hostCallbacks->progressFraction)
                norv::hostCallbacks->progressFraction(double(band) / double(line.assembleBands));
        }
    }
    // The image is still null if no band was read. Otherwise ownership passes to the panorama, and
    // from here on the pixels are reached through its resultImage.
    if (!image || !pano->adoptResultImage(std::move(image))) {
        say(QStringLiteral("Error: the bands do not make the plan's panorama"));
        return batchStitchFailed;
    }
    pano->projectName = p.outputImagePath;
    // A failed write returns before the removal below, so the parts remain and the assembly can be
    // run again without rendering.
    if (!writeBatchOutputImage(*pano->resultImage, p.outputImagePath, document, steps)) return batchWriteFailed;
    // Only the files read are removed: a part put in place of one since (another run's, a link)
    // stays.
    for (const ReadPart& part : parts) {
        struct stat st;
        // lstat looks at the name itself and not at a link's target. If anything differs from what
        // was read, the file is left in place without a message.
        if (::lstat(part.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == part.device &&
            st.st_ino == part.inode)
            ::unlink(part.path.c_str());
    }
    say(QStringLiteral("%1 bands joined into %2").arg(line.assembleBands).arg(qs(p.outputImagePath)));
    return batchSucceeded;
}

} // namespace

QString planSeamsPath(const QString& plan)
{
    // The path is made absolute, so "plan.x" in /work gives /work/plan.x.seams. The writer and the
    // band tasks both take the name from here.
    return QFileInfo(plan).absoluteFilePath() + QStringLiteral(".seams");
}

// Cuts the seams of a plan just written and stores them beside it. The caller's document is
// emptied first and cannot be used for its panorama afterwards. True also comes back when there is
// nothing to cut, and then no seams file is written.
bool writePlanSeams(const CommandLine& line, BatchSteps& steps, BatchDocument& aligned)
{
    // The aligned images are loaded again below: not held twice.
    aligned.resultRows.reset();
    aligned.panorama.reset();
    const std::u16string plan = line.planPath.toStdU16String();
    const std::optional<std::uint64_t> digest = planDigest(plan);
    if (!digest) {
        say(QStringLiteral("Error: cannot read the plan %1 just written").arg(line.planPath));
        return false;
    }
    // Cut on the plan as a task opens it, not on the run's own document: the seams are then
    // those every task and the whole render of the plan would cut.
    BatchDocument document;
    if (!steps.openProject || steps.openProject(plan, document) != 0 || !document.panorama) return false;
    auto* pano = dynamic_cast<norv::PanoramaMultiRow*>(document.panorama.get());
    if (!pano || !pano->settings->adaptiveBlending) return true; // nothing to cut
    // A copy, so that the output name set below affects only the choice of canvas and not the
    // caller's command line.
    BatchParameters p = line.parameters;
    // The canvas of a TIFF or PNG, which keep every pixel: a band of a JPEG larger than a JPEG
    // holds cuts its own.
    p.outputImagePath = u"plan.tif";
    const BatchCanvas canvas = batchCanvasOf(document, p);
    choosePanoramaCanvas(*pano, canvas.scale, p.full360, canvas.keepExtent, canvas.longestSide);
    const std::string file = planSeamsPath(line.planPath).toStdString();
    std::string error;
    bool written = false;
    {
        ProgressStep progress("render");
        // cutSeams hands over the masks with the sizes they were cut for, and those sizes go into
        // the identity, so a band on another canvas will not take them.
        written = pano->cutSeams([&](int width, int height, int workWidth, int workHeight,
                                     std::vector<norv::QMRenderer::BlendMask>& masks) {
            return norv::QMRenderer::writeBlendMasks(file, seamsIdentity(*digest, width, height, workWidth, workHeight),
                                                     masks, &error);
        });
    }
    if (!written) {
        say(QStringLiteral("Error: the seams of the plan were not written to %1%2")
                .arg(QString::fromStdString(file), error.empty() ? QString() : QStringLiteral(": ") + QString::fromStdString(error)));
        return false;
    }
    return true;
}

// A command line that only makes a plan is not a band task: it has a plan path but neither count.
bool isBandTask(const CommandLine& line)
{
    return line.bands > 0 || line.assembleBands > 0;
}

// The run that makes the plan gets the plan's path as its output; everything else on the command
// line is kept.
CommandLine planRunLine(const CommandLine& line)
{
    CommandLine run = line;
    run.parameters.outputImagePath = line.planPath.toStdU16String();
    return run;
}

// Opens the plan once and passes it to one of the two tasks. The document lives here for the whole
// call because both work on pointers into it. If both counts are given, rendering a band takes
// precedence.
int runBandTask(const CommandLine& line, BatchSteps& steps)
{
    BatchDocument document;
    std::uint64_t digest = 0;
    int code = batchSucceeded;
    norv::PanoramaMultiRow* pano = openPlan(line, steps, document, digest, code);
    if (!pano) return code;
    const OpenedPlan opened{document, pano, digest};
    return line.bands > 0 ? renderBand(line, steps, opened) : assembleBands(line, steps, opened);
}

// Names the file a command line will write: the plan if one is made, else the part when rendering
// a band, else the joined image. The order matters, since a line that makes a plan may also carry
// an output path.
std::vector<std::u16string> bandTaskOutputs(const CommandLine& line)
{
    const QString output = QString::fromStdU16String(line.parameters.outputImagePath);
    const QString file = !line.planPath.isEmpty() ? QFileInfo(line.planPath).absoluteFilePath()
                         : line.bands > 0        ? bandPartPath(output, line.band, line.bands)
                                                 : QFileInfo(output).absoluteFilePath();
    return {file.toStdU16String()};
}

QString bandPartPath(const QString& output, int band, int bands)
{
    // For /out/pano.tif, band 2 of 5, this gives /out/pano.tif.band-2-of-5. The total is part of
    // the name, so parts from a split into 5 and one into 6 can lie side by side. Rendering and
    // assembly must both build the name here.
    return QStringLiteral("%1.band-%2-of-%3").arg(QFileInfo(output).absoluteFilePath()).arg(band).arg(bands);
}
