// The exposure stage of a multi-row project: overlap samples of reduced copies, the
// registration's exposure equalisation, and the automatic levels from the corrected copies.

#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/Histogram.h"
#include "engine/image/PixelTypes.h"
#include "engine/matching/EngineRandom.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/ImageOverlaps.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/multirow/RegistrationAdapters.h"

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

HistogramCircle circleOf(const ImageParams& params)
{
    HistogramCircle circle;
    if (params.circleRadius > 0.0 && params.circleCentreX >= 0.0) {
        circle.cx = params.circleCentreX;
        circle.cy = params.circleCentreY;
        circle.d = params.circleRadius;
    }
    return circle;
}

void neutralCorrection(ImageEntry& entry)
{
    if (!entry.params.colourCorrection) entry.params.colourCorrection = std::make_unique<ColourCorrection>();
    ColourCorrection& c = *entry.params.colourCorrection;
    c.vignettingEnabled = false;
    c.exposure = 1.0f;
    std::copy(defaultResponseWeights, defaultResponseWeights + 5, c.responseWeights);
    c.rebuildTables();
    c.brightness = 1.0f;
}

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

int exposureSampleStep(const std::vector<int>& counts, int maxSamples, long long& total)
{
    int step = 1;
    for (;; step *= 2) {
        total = 0;
        for (int c : counts) total += (c + step - 1) / step;
        if (total <= maxSamples || step >= 4) return step;
    }
}

void equalizeImageExposures(PanoramaMultiRow& panorama, std::vector<std::unique_ptr<PanoImage>>& saved,
                            const std::vector<ImageEntry*>& images, bool estimateVignetting, bool vignettingFixed,
                            bool whiteBalance)
{
    const AlignmentPresets& presets = *panorama.presets;
    const int n = int(images.size());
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
    const double scale = double(presets.exposureWorkingSize) / double(std::max(shortest, 1));

    // Reduced 8-bit copies in the thumbnail slots; HDR copies are brought to 8 bits as well, so
    // that the histograms and the level estimate read what they expect.
    int candidate = 0;
    double bestDistance = 255.0;
    std::vector<double> evs(std::size_t(n), -1000.0);
    for (int i = 0; i < n; ++i) {
        report(0.4 * i / std::max(n, 1));
        ImageEntry& entry = *images[std::size_t(i)];
        std::unique_ptr<PanoImage> copy;
        if (PanoImage* working = entry.workingImage.get()) {
            const int w = std::max(1, int(working->width() * scale + 0.5));
            const int h = std::max(1, int(working->height() * scale + 0.5));
            copy = working->scaledCopy(w, h, {}, converter, 0);
            if (copy && copy->pixelType() != PixelType::Rgba8)
                copy = std::make_unique<PanoImage>(*copy, PixelType::Rgba8, converter);
        }
        if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(-1.0);
        saved.push_back(std::move(entry.thumbnail));
        entry.thumbnail = std::move(copy);
        if (!entry.thumbnail) continue;
        Histogram histogram(entry.thumbnail.get());
        histogram.compute(circleOf(entry.params), nullptr);
        const double d = std::fabs(histogram.channels[3].mean - 128.0);
        if (d < bestDistance) {
            bestDistance = d;
            candidate = i;
        }
        const QMRegistration::ImagePhotometry record = photometryOf(entry);
        evs[std::size_t(i)] = record.exposureValue;
    }
    const int reference = exposureReferenceImage(evs, candidate);

    const int perPair = presets.exposureSamplesPerPair;
    std::vector<std::vector<OverlapSample>> drawn(pairs.size());
    std::vector<int> counts(pairs.size(), 0);
    engineSrand(unsigned(pairs.size()));
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        report(0.4 + 0.2 * double(k) / double(pairs.size()));
        const int i = pairs[k].first, j = pairs[k].second;
        if (!images[std::size_t(i)]->thumbnail || !images[std::size_t(j)]->thumbnail) continue;
        sampleOverlapCorrespondences(*images[std::size_t(j)], *images[std::size_t(i)], drawn[k], counts[k], perPair,
                                     presets.exposureSampleSpacing);
        counts[k] = std::min(counts[k], int(drawn[k].size()));
    }
    long long total = 0;
    const int step = exposureSampleStep(counts, presets.exposureMaxSamples, total);
    if (total <= n + 7) {
        for (ImageEntry* entry : images) neutralCorrection(*entry);
        return;
    }
    std::vector<QMRegistration::ExposureSample> samples;
    samples.reserve(std::size_t(total));
    for (std::size_t k = 0; k < pairs.size(); ++k)
        for (int s = 0; s < counts[k]; s += step) {
            const OverlapSample& o = drawn[k][std::size_t(s)];
            QMRegistration::ExposureSample e;
            e.radiusA = o.radiusFirst;
            e.radiusB = o.radiusSecond;
            for (int c = 0; c < 4; ++c) {
                e.colourA[c] = o.colourFirst[c];
                e.colourB[c] = o.colourSecond[c];
            }
            e.imageA = pairs[k].first;
            e.imageB = pairs[k].second;
            e.linearA = o.firstIsFloat != 0;
            e.linearB = o.secondIsFloat != 0;
            samples.push_back(e);
        }
    std::vector<QMRegistration::ImagePhotometry> records(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        records[std::size_t(i)] = photometryOf(*images[std::size_t(i)]);
        std::copy(defaultResponseWeights, defaultResponseWeights + 5, records[std::size_t(i)].responseWeights);
        records[std::size_t(i)].isReference = i == reference;
    }
    const PanoImage* first = images.front()->workingImage.get();
    const bool linear = first && isFloatPixelType(first->pixelType());
    const double start = panorama.progressRange.start + 0.6 * (panorama.progressRange.end - panorama.progressRange.start);
    const QMRegistration::ProgressSpan span{start, panorama.progressRange.end, panorama.progressRange.divisor};
    (void)whiteBalance; // the equalisation estimates no white balance yet; the records keep 1, 1, 1
    QMRegistration::equalizeExposure(samples.data(), int(samples.size()), records.data(), n,
                                     estimateVignetting && n >= 2, vignettingFixed, linear, &span, [](double x) {
                                         if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(x);
                                     });
    for (int i = 0; i < n; ++i) applyPhotometry(*images[std::size_t(i)], records[std::size_t(i)]);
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
        histogram.compute(circleOf(entry->params), nullptr);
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

void PanoramaMultiRow::matchExposure(bool estimateVignetting)
{
    if (images.empty()) return;
    if (hostCallbacks->progressStatus) hostCallbacks->progressStatus(u"Belichtung angleichen...");
    settings->autoBlackPoint = 0;
    settings->autoWhitePoint = 255;
    settings->autoGain = 1.0;
    settings->whiteBalanceActive = false;
    std::vector<std::unique_ptr<PanoImage>> saved;
    equalizeImageExposures(*this, saved, images, estimateVignetting, settings->fixedVignetting, false);
    const ColourCorrection* first = images.front()->params.colourCorrection.get();
    double weights[5];
    std::copy(defaultResponseWeights, defaultResponseWeights + 5, weights);
    if (first) std::copy(first->responseWeights, first->responseWeights + 5, weights);
    estimateAutoLevelsMultiRow(*settings, images, weights);
    if (saved.size() == images.size())
        for (std::size_t i = 0; i < images.size(); ++i) images[i]->thumbnail = std::move(saved[i]);
    updateAllImageCorrections();
    state->stage = 10;
}

} // namespace norv
