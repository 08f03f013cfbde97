// The exposure stage of a multi-row project: overlap samples of reduced copies, the
// registration's exposure equalisation, and the automatic levels from the corrected copies.

#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/Histogram.h"
#include "engine/image/PixelTypes.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/ImageOverlaps.h"
#include "engine/project/MessageTexts.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/multirow/RegistrationAdapters.h"

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

void neutralCorrection(ImageEntry& entry)
{
    setNeutralPhotometry(entry);
    entry.params.colourCorrection->brightness = 1.0f;
}

// The light of an sRGB-encoded value (IEC 61966-2-1).
float lightOfSrgb(float v)
{
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// The vignetting of light a calibration files: the lens's fall-off fitted anew to the samples
// decoded as the sRGB they are encoded in, as light. The program's own estimate is of its response
// curve's values, whose gain for a gain of light changes with the level (from 0.55 to 0.81 of a
// corner's 0.7 between the shadows and the highlights of the default curve), so no conversion
// afterwards can tell which light gain it saw.
void measureLightVignetting(PanoramaMultiRow& panorama, std::vector<QMRegistration::ExposureSample> light,
                            int imageCount)
{
    for (QMRegistration::ExposureSample& s : light) {
        for (int k = 0; k < 3; ++k) {
            if (!s.linearA) s.colourA[k] = lightOfSrgb(s.colourA[k]);
            if (!s.linearB) s.colourB[k] = lightOfSrgb(s.colourB[k]);
        }
        s.linearA = s.linearB = true;
    }
    float vignetting[3] = {0, 0, 0};
    panorama.lightVignettingMeasured =
        QMRegistration::fitLightVignetting(light.data(), int(light.size()), imageCount, vignetting);
    for (int k = 0; k < 3; ++k) panorama.lightVignetting[std::size_t(k)] = vignetting[k];
}

// How many times the equalisation's samples a calibration's measure of the fall-off draws: the
// samples vary by a few per cent each (texture, registration), and the equalisation's hundreds a
// pair left the corners of a fitted gain 1 to 2 % off.
constexpr int calibrationSampleDensity = 10;

} // namespace

int exposureReferenceImage(const std::vector<double>& exposureValues, int brightnessCandidate)
{
    double sum = 0.0;
    int count = 0;
    for (double e : exposureValues)
        if (e != -1000.0) {
            sum += e;
            ++count;
        }
    if (count < 2) return brightnessCandidate;
    const double mean = sum / count;
    int reference = brightnessCandidate;
    double best = 10000.0;
    for (int i = 0; i < int(exposureValues.size()); ++i) {
        const double e = exposureValues[std::size_t(i)];
        if (e != -1000.0 && std::fabs(e - mean) < best) {
            best = std::fabs(e - mean);
            reference = i;
        }
    }
    return reference;
}

bool equalizeImageExposures(PanoramaMultiRow& panorama, std::vector<std::unique_ptr<PanoImage>>& saved,
                            const std::vector<ImageEntry*>& images, bool estimateVignetting, bool vignettingFixed,
                            bool whiteBalance)
{
    const AlignmentPresets& presets = *panorama.presets;
    const int n = int(images.size());
    panorama.lightVignettingMeasured = false;
    const PixelConverter* converter = panorama.colourContext ? &panorama.colourContext->converter : nullptr;
    auto report = [&](double x) {
        if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(panorama.progressRange.at(x));
    };
    std::vector<ImagePairIndex> pairs;
    findOverlappingPairs(images, pairs);

    int shortest = 10000000;
    for (const ImageEntry* entry : images)
        if (entry->workingImage)
            shortest = std::min(shortest, std::min(entry->workingImage->width(), entry->workingImage->height()));
    // A calibration measures the lens's fall-off out to the corners, which copies of a few dozen
    // pixels and a hundred samples a pair tell only within some per cent: finer copies, more samples.
    const int finer = panorama.calibratingLens && estimateVignetting ? 4 : 1;
    const double scale = double(presets.exposureWorkingSize * finer) / double(std::max(shortest, 1));

    // Reduced 8-bit copies in the thumbnail slots.
    std::vector<int> unread;
    const int candidate = swapInReducedCopies(
        images, scale, converter, saved, [&](int i) { report(0.4 * i / std::max(n, 1)); },
        [](int) {
            if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(-1.0);
        },
        [&panorama](ImageEntry& entry) { return panorama.reloadPixelsOf(&entry); }, &unread);
    if (!unread.empty()) {
        // Indices of `images`, which the message names by the panorama's own list.
        std::vector<int> listed;
        for (int i : unread) {
            const auto at = std::find(panorama.images.begin(), panorama.images.end(), images[std::size_t(i)]);
            listed.push_back(at != panorama.images.end() ? int(at - panorama.images.begin()) : i);
        }
        return panorama.reportUnreloadedImages(listed);
    }
    std::vector<double> evs(std::size_t(n), -1000.0);
    for (int i = 0; i < n; ++i) {
        if (!images[std::size_t(i)]->thumbnail) continue;
        const QMRegistration::ImagePhotometry record = photometryOf(*images[std::size_t(i)]);
        evs[std::size_t(i)] = record.exposureValue;
    }
    const int reference = exposureReferenceImage(evs, candidate);

    const PanoImage* first = images.front()->workingImage.get();
    const bool linear = first && isFloatPixelType(first->pixelType());
    const bool measureLight =
        panorama.calibratingLens && estimateVignetting && !vignettingFixed && n >= 2 && !linear;
    // Drawn before the equalisation's own samples, whose draw starts afresh: those stay as they were.
    if (measureLight)
        measureLightVignetting(
            panorama,
            drawExposureSamples(
                images, pairs, presets.exposureSamplesPerPair * finer * calibrationSampleDensity,
                presets.exposureSampleSpacing, presets.exposureMaxSamples * finer * calibrationSampleDensity,
                [](std::size_t) {}),
            n);
    const std::vector<QMRegistration::ExposureSample> samples = drawExposureSamples(
        images, pairs, presets.exposureSamplesPerPair * finer, presets.exposureSampleSpacing,
        presets.exposureMaxSamples * finer,
        [&](std::size_t k) { report(0.4 + 0.2 * double(k) / double(pairs.size())); });
    if (static_cast<long long>(samples.size()) <= n + 7) {
        for (ImageEntry* entry : images) neutralCorrection(*entry);
        return true;
    }
    std::vector<QMRegistration::ImagePhotometry> records(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        records[std::size_t(i)] = photometryOf(*images[std::size_t(i)]);
        std::copy(defaultResponseWeights, defaultResponseWeights + 5, records[std::size_t(i)].responseWeights);
        records[std::size_t(i)].isReference = i == reference;
        records[std::size_t(i)].vignettingIsStart = panorama.vignettingFromLens;
    }
    const double start = panorama.progressRange.start + 0.6 * (panorama.progressRange.end - panorama.progressRange.start);
    const QMRegistration::ProgressSpan span{start, panorama.progressRange.end, panorama.progressRange.divisor};
    (void)whiteBalance; // the equalisation estimates no white balance yet; the records keep 1, 1, 1
    QMRegistration::equalizeExposure(samples.data(), int(samples.size()), records.data(), n,
                                     estimateVignetting && n >= 2, vignettingFixed, linear, &span, [](double x) {
                                         if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(x);
                                     });
    for (int i = 0; i < n; ++i) applyPhotometry(*images[std::size_t(i)], records[std::size_t(i)]);
    return true;
}

double estimateAutoLevelsMultiRow(PanoramaSettings& settings, const std::vector<ImageEntry*>& images,
                                  const double weights[5])
{
    Histogram total;
    for (auto& channel : total.channels) std::fill(std::begin(channel.bins), std::end(channel.bins), 0);
    total.pixelCount = 0;
    double logSum = 0.0;
    const int n = int(images.size());
    for (ImageEntry* entry : images) {
        ColourCorrection* c = entry->params.colourCorrection.get();
        PanoImage* copy = entry->thumbnail.get();
        // A factor that is not positive has no logarithm; it must not make the gain NaN.
        if (c && c->exposure > 0.0f && std::isfinite(c->exposure)) logSum += std::log2(double(c->exposure));
        if (!c || !copy || !copy->hasMemory() || copy->pixelType() != PixelType::Rgba8) continue;
        c->rebuildTables();
        const int w = copy->width(), h = copy->height();
        const float cx = float(w) * 0.5f, cy = float(h) * 0.5f;
        const float inverseHalfDiagonal = 1.0f / std::max(std::sqrt(cx * cx + cy * cy), 1e-6f);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = copy->rowPointer(y);
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = row + 4 * x;
                if (c->vignettingEnabled && c->radiusTableBlue) {
                    const float r = std::sqrt((y - cy) * (y - cy) + (x - cx) * (x - cx)) * inverseHalfDiagonal;
                    const int a = std::clamp(int(r * 256.0f), 0, 255) * 256;
                    p[0] = c->radiusTableBlue[std::size_t(a + p[0])];
                    p[1] = c->radiusTableGreen[std::size_t(a + p[1])];
                    p[2] = c->radiusTableRed[std::size_t(a + p[2])];
                } else if (c->levelLutBlue) {
                    p[0] = c->levelLutBlue[p[0]];
                    p[1] = c->levelLutGreen[p[1]];
                    p[2] = c->levelLutRed[p[2]];
                }
            }
        }
        Histogram histogram(copy);
        histogram.compute(histogramCircleOf(entry->params), nullptr);
        for (int ch = 0; ch < 4; ++ch)
            for (int v = 0; v < 256; ++v) total.channels[ch].bins[v] += histogram.channels[ch].bins[v];
        total.pixelCount += histogram.pixelCount;
    }
    float g = n > 0 ? float(-logSum / n) : 0.0f;
    std::uint8_t table[256];
    buildExposureLut(table, std::exp2(g), weights);
    remapLuminanceHistogram(table, total);
    const long long threshold = (long long)(total.pixelCount / 100);
    int lo = 0, hi = 255;
    long long sum = 0;
    for (int v = 0; v < 256; ++v) {
        sum += total.channels[3].bins[v];
        if (sum >= threshold && threshold > 0) {
            lo = v;
            break;
        }
    }
    sum = 0;
    for (int v = 255; v >= 0; --v) {
        sum += total.channels[3].bins[v];
        if (sum >= threshold && threshold > 0) {
            hi = v;
            break;
        }
    }
    settings.autoBlackPoint = ((std::min(lo, 100) + 10) * 5) / 100;
    settings.autoWhitePoint = ((std::max(hi, 170) + 4855) * 5) / 100;
    if (n >= 2) g = float(double(g) + 0.18);
    settings.autoGain = double(float(std::exp2(double(g))));
    return settings.autoGain;
}

bool PanoramaMultiRow::matchExposure(bool estimateVignetting)
{
    if (images.empty()) return true;
    if (hostCallbacks->progressStatus)
        hostCallbacks->progressStatus(
            shownText(QT_TRANSLATE_NOOP("norv", "Belichtung angleichen...")).c_str());
    settings->autoBlackPoint = 0;
    settings->autoWhitePoint = 255;
    settings->autoGain = 1.0;
    settings->whiteBalanceActive = false;
    std::vector<std::unique_ptr<PanoImage>> saved;
    const auto restoreThumbnails = [&] {
        if (saved.size() == images.size())
            for (std::size_t i = 0; i < images.size(); ++i) images[i]->thumbnail = std::move(saved[i]);
    };
    if (!equalizeImageExposures(*this, saved, images, estimateVignetting, settings->fixedVignetting, false)) {
        restoreThumbnails();
        return false;
    }
    const ColourCorrection* first = images.front()->params.colourCorrection.get();
    double weights[5];
    std::copy(defaultResponseWeights, defaultResponseWeights + 5, weights);
    if (first) std::copy(first->responseWeights, first->responseWeights + 5, weights);
    estimateAutoLevelsMultiRow(*settings, images, weights);
    restoreThumbnails();
    updateAllImageCorrections();
    state->stage = 10;
    return true;
}

} // namespace norv
