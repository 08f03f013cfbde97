#include "ui/shell/BatchQualityReport.h"

#include "engine/project/ImageEntry.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/multirow/QualityReport.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/termination.h"
#include "ui/shell/BatchProgressJson.h"

#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

std::vector<std::string> entries;

std::string number(double value, int decimals)
{
    if (!std::isfinite(value)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string indexPair(int a, int b)
{
    return "[" + std::to_string(a) + "," + std::to_string(b) + "]";
}

std::string fileName(const std::u16string& path)
{
    return QFileInfo(QString::fromStdU16String(path)).fileName().toStdString();
}

struct Measured
{
    norv::QualityReport report;
    std::vector<std::u16string> files;
    std::vector<std::u16string> leftOut; // given, but overlapping nothing placed (--leave-out-unplaced)
    // The first image's field of view, and whether it is a guess the images could not measure.
    double fieldDeg = NAN;
    bool fieldGuessed = false;
    std::string guessNote;
};

Measured measure(norv::PanoramaBase& panorama)
{
    Measured m;
    m.files = panorama.sourceFiles();
    if (!panorama.images.empty() && panorama.images.front())
        m.fieldDeg = panorama.images.front()->params.hfov;
    if (auto* multiRow = dynamic_cast<norv::PanoramaMultiRow*>(&panorama)) {
        m.report = norv::measureQuality(*multiRow);
        m.leftOut = multiRow->leftOutImages;
        if (!multiRow->guessedFieldNote.empty()) {
            m.fieldDeg = multiRow->guessedFieldDeg;
            m.fieldGuessed = true;
            m.guessNote = multiRow->guessedFieldNote;
        }
    }
    return m;
}

std::string fieldJson(const Measured& m)
{
    std::string out =
        "{\"degrees\":" + number(m.fieldDeg, 3) + ",\"guessed\":" + (m.fieldGuessed ? "true" : "false");
    if (m.fieldGuessed) out += ",\"note\":" + jsonString(m.guessNote);
    return out + "}";
}

std::string entryJson(const Measured& m, const std::u16string& name)
{
    const norv::QualityReport& r = m.report;
    std::string out = "{\"name\":" + jsonString(platform::toUtf8(name)) + ",\"images\":[";
    for (std::size_t i = 0; i < m.files.size(); ++i)
        out += (i ? "," : "") + jsonString(platform::toUtf8(m.files[i]));
    if (!m.leftOut.empty()) {
        out += "],\"left_out\":[";
        for (std::size_t i = 0; i < m.leftOut.size(); ++i)
            out += (i ? "," : "") + jsonString(platform::toUtf8(m.leftOut[i]));
    }
    out += "],\"pairs\":[";
    for (std::size_t i = 0; i < r.pairs.size(); ++i) {
        const norv::PairQuality& p = r.pairs[i];
        out += std::string(i ? "," : "") + "{\"images\":" + indexPair(p.imageA, p.imageB) +
               ",\"control_points\":" + std::to_string(p.points) + ",\"rms_px\":" + number(p.rms, 3) +
               ",\"largest_px\":" + number(p.largest, 3) + "}";
    }
    out += "],\"overlaps\":[";
    for (std::size_t i = 0; i < r.overlaps.size(); ++i) {
        const norv::OverlapQuality& o = r.overlaps[i];
        out += std::string(i ? "," : "") + "{\"images\":" + indexPair(o.imageA, o.imageB) +
               ",\"pixels\":" + std::to_string(o.pixels) + ",\"ssim\":" + number(o.ssim, 4) +
               ",\"psnr_db\":" + number(o.psnr, 2) + "}";
    }
    out += std::string("],\"seams_measured\":") + (r.seamsMeasured ? "true" : "false") + ",\"seams\":[";
    for (std::size_t i = 0; i < r.seams.size(); ++i) {
        const norv::SeamQuality& s = r.seams[i];
        std::string images;
        for (std::size_t k = 0; k < s.images.size(); ++k) images += (k ? "," : "") + std::to_string(s.images[k]);
        out += std::string(i ? "," : "") + "{\"seam\":" + std::to_string(s.seam) + ",\"images\":[" + images +
               "],\"length_px\":" + std::to_string(s.length) + ",\"cost\":" + number(s.cost, 4) +
               ",\"band_pixels\":" + std::to_string(s.bandPixels) + ",\"ghost_share\":" + number(s.ghostShare, 4) +
               ",\"threshold\":" + number(s.threshold, 4) + "}";
    }
    out += "],\"weak_pairs\":[";
    const std::vector<norv::QualityReport::WeakPair> weak = r.weakPairs();
    for (std::size_t i = 0; i < weak.size(); ++i)
        out += std::string(i ? "," : "") + "{\"images\":" + indexPair(weak[i].imageA, weak[i].imageB) +
               ",\"largest_px\":" + number(weak[i].largest, 3) + ",\"ssim\":" + number(weak[i].ssim, 4) + "}";
    out += "],\"limits\":{\"largest_px\":" + number(norv::QualityReport::residualLimit, 1) +
           ",\"ssim\":" + number(norv::QualityReport::similarityLimit, 2) + "},\"canvas\":[" +
           std::to_string(r.canvasWidth) + "," + std::to_string(r.canvasHeight) +
           "],\"measure_seconds\":" + number(r.seconds, 3) + ",\"wait_seconds\":" + number(r.waitSeconds, 3) +
           ",\"field_of_view\":" + fieldJson(m) + "}";
    return out;
}

// Each weak pair once on stderr (a warning line) and in the progress JSON (a weak_pair event).
void nameWeakPairs(const Measured& m)
{
    const auto file = [&](int i) {
        return i >= 0 && std::size_t(i) < m.files.size() ? fileName(m.files[std::size_t(i)]) : std::to_string(i + 1);
    };
    for (const norv::QualityReport::WeakPair& w : m.report.weakPairs()) {
        std::string why;
        if (std::isfinite(w.largest))
            why += "largest control-point residual " + number(w.largest, 1) + " px (above " +
                   number(norv::QualityReport::residualLimit, 0) + " px)";
        if (std::isfinite(w.ssim))
            why += (why.empty() ? "" : "; ") + std::string("overlap similarity ") + number(w.ssim, 2) + " (below " +
                   number(norv::QualityReport::similarityLimit, 2) + ")";
        platform::writeStderr("Warning: weak pair " + file(w.imageA) + " and " + file(w.imageB) + ": " + why + "\n");
        jsonEvent("{\"event\":\"weak_pair\",\"images\":[" + jsonString(file(w.imageA)) + "," +
                  jsonString(file(w.imageB)) + "],\"largest_px\":" + number(w.largest, 3) +
                  ",\"ssim\":" + number(w.ssim, 4) + "}");
    }
}

} // namespace

std::string panoramaQualityJson(norv::PanoramaBase& panorama, const std::u16string& name)
{
    return entryJson(measure(panorama), name);
}

void addPanoramaToQualityReport(norv::PanoramaBase& panorama, const std::u16string& name)
{
    const Measured m = measure(panorama);
    nameWeakPairs(m);
    entries.push_back(entryJson(m, name));
}

bool writeQualityReport(const std::u16string& path, const std::function<bool()>& alongside)
{
    std::string text = "{\"version\":1,\"panoramas\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? ",\n" : "\n") + entries[i];
    text += "\n]}\n";
    entries.clear();
    std::string error;
    const std::string target = platform::toUtf8(path);
    // A FIFO or the run's own output (--report /dev/stdout) is written into as it is, after the
    // outputs; a file is replaced whole, in one bracket with them.
    bool written = false;
    if (platform::isWriteThroughTarget(target)) {
        if (alongside && !alongside()) return false;
        written = platform::writeThrough(target, text, &error);
    } else {
        platform::AtomicFileWriter writer;
        if (writer.open(target, 0644, &error)) {
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::write(writer.descriptor(), text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += std::size_t(n);
            }
            if (done != text.size()) {
                error = "cannot write " + writer.temporaryPath() + ": " + std::strerror(errno);
            } else {
                const platform::FileCreation bracket;
                if (alongside && !alongside()) return false;
                written = writer.commit(&error);
            }
        }
    }
    if (written) return true;
    platform::writeStderr("Error: the report " + target + " was not written: " + error + "\n");
    return false;
}
