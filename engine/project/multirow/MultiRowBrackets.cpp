// Exposure brackets of a multi-row project: shots of one view at different exposures are found
// from their matches (every point lies where it lies in the other shot), kept together as a
// series, placed as one view, and fused or merged as the HDR answer says.

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/io/ExifInfo.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaOrientation.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/registration/RegistrationInputs.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace norv {

namespace {

// Matches of one view shot twice sit at the same place in both images, up to hand shake: the
// median offset stays within this share of the image's size.
constexpr double sameViewOffset = 0.01;
constexpr std::size_t sameViewMinimumPoints = 8;
// Shots of one view taken by a hand held still move by a few per cent of the frame; neighbours
// of a panorama by half of it or more.
constexpr double oneViewOffset = 0.1;

bool showsTheSameView(const ImagePair& pair, double offset = sameViewOffset)
{
    if (pair.points.size() < sameViewMinimumPoints || pair.sizeA[0] < 1 || pair.sizeA[1] < 1 || pair.sizeB[0] < 1 ||
        pair.sizeB[1] < 1)
        return false;
    std::vector<double> offsets;
    offsets.reserve(pair.points.size());
    for (const ControlPoint& c : pair.points)
        offsets.push_back(std::hypot(c.xA / pair.sizeA[0] - c.xB / pair.sizeB[0],
                                     c.yA / pair.sizeA[1] - c.yB / pair.sizeB[1]));
    auto middle = offsets.begin() + std::ptrdiff_t(offsets.size() / 2);
    std::nth_element(offsets.begin(), middle, offsets.end());
    return *middle < offset;
}

// The images of `n` joined by their pairs that show the same view within `offset`, as groups of
// two images or more (each in the order of the images).
std::vector<std::vector<int>> imagesOfOneView(const MatchGraph& graph, int n, double offset)
{
    std::vector<int> root(std::size_t(std::max(n, 0)));
    std::iota(root.begin(), root.end(), 0);
    auto find = [&](int i) {
        while (root[std::size_t(i)] != i) i = root[std::size_t(i)] = root[std::size_t(root[std::size_t(i)])];
        return i;
    };
    for (const auto& pair : graph.pairs) {
        if (!pair || pair->imageA < 0 || pair->imageB < 0 || pair->imageA >= n || pair->imageB >= n) continue;
        if (!showsTheSameView(*pair, offset)) continue;
        const int a = find(pair->imageA), b = find(pair->imageB);
        if (a != b) root[std::size_t(std::max(a, b))] = std::min(a, b);
    }
    std::vector<std::vector<int>> groups;
    std::vector<int> groupOf(std::size_t(std::max(n, 0)), -1);
    for (int i = 0; i < n; ++i) {
        const int r = find(i);
        if (r == i) continue;
        if (groupOf[std::size_t(r)] < 0) {
            groupOf[std::size_t(r)] = int(groups.size());
            groups.push_back({r});
        }
        groups[std::size_t(groupOf[std::size_t(r)])].push_back(i);
    }
    return groups;
}

// The mean brightness of a picture in stops (log2 of its mean linear grey, the grey bytes taken
// as gamma 2.2), NaN without pixels. Clipped highlights pull a brighter frame's mean down a
// little, which leaves a bracket's stop apart far beyond a sixth.
double meanBrightnessStops(const PanoImage* picture)
{
    if (!picture || picture->width() < 1 || picture->height() < 1) return std::nan("");
    const int w = picture->width(), h = picture->height();
    std::vector<std::uint8_t> grey(std::size_t(w) * std::size_t(h));
    if (!picture->writeGreyPixels(true, nullptr, grey.data(), w)) return std::nan("");
    double linear[256];
    for (int v = 0; v < 256; ++v) linear[v] = std::pow(v / 255.0, 2.2);
    double sum = 0.0;
    for (const std::uint8_t g : grey) sum += linear[g];
    const double mean = sum / double(grey.size());
    return mean > 0.0 ? std::log2(mean) : std::nan("");
}

} // namespace

void PanoramaMultiRow::recogniseBrackets()
{
    const int n = int(images.size());
    int sameView = 0, otherView = 0;
    for (const auto& pair : matchGraph.pairs) {
        if (!pair || pair->imageA < 0 || pair->imageB < 0 || pair->imageA >= n || pair->imageB >= n) continue;
        if (pair->points.size() >= sameViewMinimumPoints) ++(showsTheSameView(*pair, oneViewOffset) ? sameView : otherView);
    }
    std::vector<std::vector<int>> series = imagesOfOneView(matchGraph, n, sameViewOffset);
    // The frames of a stack, counted for the run's note: a hand held still turns by more than a
    // bracket on a tripod does, so three frames of one view may hold a pair of the tight test and
    // a third frame beside it.
    std::vector<std::vector<int>> views = imagesOfOneView(matchGraph, n, oneViewOffset);
    std::size_t largest = 1;
    for (const std::vector<int>& s : series) largest = std::max(largest, s.size());
    oneViewOnly = sameView > 0 && otherView == 0;
    // Shots whose exposures differ by less than a sixth of a stop are one exposure. Where a shot
    // of the series has none in its EXIF (a phone's export, a scan, a converter that dropped it),
    // the series' pictures say it: one view, so their mean linear brightness differs by the
    // exposure alone. Taken for a bracket, such a stack was fused and kept its passers-by.
    bool oneExposure = !series.empty();
    for (const std::vector<int>& s : series) {
        double lowest = 1e9, highest = -1e9;
        bool fromExif = true;
        for (const int i : s) {
            const ImageEntry* entry = images[std::size_t(i)];
            double ev = 0.0;
            if (!entry || !entry->metadata.exif || !exposureValueFromExif(*entry->metadata.exif, ev)) {
                fromExif = false;
                break;
            }
            lowest = std::min(lowest, ev), highest = std::max(highest, ev);
        }
        if (!fromExif) {
            lowest = 1e9, highest = -1e9;
            for (const int i : s) {
                const ImageEntry* entry = images[std::size_t(i)];
                const double stops = entry ? meanBrightnessStops(entry->thumbnail.get()) : std::nan("");
                if (!std::isfinite(stops)) {
                    lowest = 0.0, highest = 1e9;
                    break;
                }
                lowest = std::min(lowest, stops), highest = std::max(highest, stops);
            }
        }
        oneExposure = oneExposure && highest - lowest < 1.0 / 6.0;
    }
    std::lock_guard<std::mutex> lock(bracketRecord.mutex);
    bracketRecord.oneExposure = oneExposure;
    bracketRecord.stackViews = oneExposure ? std::move(views) : std::vector<std::vector<int>>{};
    bracketRecord.seriesCount = int(series.size());
    bracketRecord.seriesSize = int(largest);
    bracketRecord.series = std::move(series);
}

bool PanoramaMultiRow::placedImagesAreOneBracket()
{
    std::lock_guard<std::mutex> lock(bracketRecord.mutex);
    if (bracketRecord.seriesCount != 1 || placedImages.size() < 2) return false;
    const std::vector<int>& members = bracketRecord.series.front();
    for (ImageEntry* entry : placedImages) {
        const int index = indexOfEntry(images, entry);
        if (std::find(members.begin(), members.end(), index) == members.end()) return false;
    }
    return true;
}

void PanoramaMultiRow::placeOneBracket(const FocalBounds& bounds)
{
    // One view has no parallax to fit a focal length or a lens to: the shots sit straight
    // ahead with the focal length the project gives.
    for (ImageEntry* entry : placedImages) {
        ImageParams& p = entry->params;
        p.yaw = p.pitch = p.roll = 0.0;
        if (entry->loadedImage && bounds.focalLength > 0.0)
            p.hfov = QMRegistration::fieldOfViewFromFocal(entry->loadedImage->width(), bounds.focalLength,
                                                          settings->lensMode);
    }
}

void PanoramaMultiRow::answerHdrQuestion()
{
    int count = 0;
    bool oneExposure = false;
    {
        std::lock_guard<std::mutex> lock(bracketRecord.mutex);
        count = bracketRecord.seriesCount;
        oneExposure = bracketRecord.oneExposure;
    }
    if (count == 0 || settings->hdrMode != 0) return;
    // Frames of one exposure are no bracket: there is nothing to fuse, and fused, whatever moved
    // between them would stay in as a ghost. They are a stack, blended (or voted over) as shot.
    if (oneExposure) return;
    // Shots of one view taken to remove passers-by are a stack whose majority is kept: fused, the
    // passer-by would stay in as a ghost.
    if (settings->removePassersBy) return;
    // The program-wide answer (0 none, 1 exposure fusion, 2 tone mapping), or 3: ask.
    int answer = appSettings.hdrStrategy;
    if (answer == 3) answer = hostCallbacks->askHdrMode ? hostCallbacks->askHdrMode() : 1;
    settings->hdrMode = answer == 1 || answer == 2 ? answer : 0;
}

} // namespace norv
