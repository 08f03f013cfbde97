// Detection and matching speed beside OpenCV's ORB and SIFT on the same images, same run; each
// benchmark prints our time, the peers' times and the ratios as counters.
#include "engine/matching/CornerDetector.h"
#include "engine/matching/DescriptorKdTree.h"
#include "engine/matching/DescriptorExtractor.h"
#include "engine/matching/HessianDetector.h"
#include "engine/matching/MatchGraph.h"
#include "engine/matching/PairMatching.h"
#include "SyntheticImages.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <unordered_map>

namespace {

using namespace norv;
using namespace norv::QMMatching;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Wraps the pixels without copying them, so the GreyImage must outlive the returned Mat. The
// const_cast is needed because the Mat constructor takes a mutable pointer; callers may only read
// through the result. No row step is passed, so OpenCV takes the rows to lie g.width bytes apart.
cv::Mat toMat(const GreyImage& g)
{
    return cv::Mat(g.height, g.width, CV_8UC1, const_cast<std::uint8_t*>(g.data.data()));
}

// Limits the longer side to workingSize and hands the factor back through scale, which callers
// need to map positions back. With workingSize 1500, a 6000 x 4000 image gives scale 0.25 and a
// 1500 x 1000 copy. A smaller image is never enlarged: scale stays 1 and the result is a plain
// copy.
GreyImage workingCopy(const GreyImage& g, int workingSize, double& scale)
{
    scale = std::min(1.0, double(workingSize) / std::max(g.width, g.height));
    return scale < 1.0 ? g.resized(int(g.width * scale + 0.5), int(g.height * scale + 0.5)) : g;
}

// The detector road for one image: working copy, detection, descriptors, positions back to the
// analysed image.
KeypointList detectOne(const GreyImage& g, bool corners, const AlignmentPresets& presets)
{
    double scale = 1.0;
    KeypointList list;
    if (corners) {
        const GreyImage w = workingCopy(g, presets.cornerWorkingSize, scale);
        // The corner detector is given the scale itself, so this branch returns without the
        // division that the Hessian branch does at its end.
        PyramidCornerDetector(presets.cornerFeatureCount).detect(w, list, scale);
        return list;
    }
    const GreyImage w = workingCopy(g, presets.hessianWorkingSize, scale);
    HessianKeypointDetector detector(w, presets, {});
    detector.collectKeypoints(list, ImageRegion{0, 0, w.width, w.height});
    // Thinning comes before the descriptors, so that they are computed only for keypoints still in
    // the list.
    detector.thinByGrid(list, presets);
    DescriptorExtractor(detector.scalePyramid()).compute(list, {});
    // This has to come last: up to here the positions are in pixels of the working copy, the image
    // the descriptors were taken from. At scale 0.25, x = 300 becomes 1200 in the analysed image.
    for (auto& k : list.items) {
        k->x = float(k->x / scale);
        k->y = float(k->y / scale);
    }
    return list;
}

const GreyImage& image24MP()
{
    // The first call generates the scene and later calls reuse it, so callers fetch the reference
    // before they start their clock.
    static const GreyImage g = testing::texturedScene(6000, 4000, 101);
    return g;
}

// 20 images of 6 MP along a strip, each overlapping the next by half.
const std::vector<GreyImage>& images6MP()
{
    static const std::vector<GreyImage> images = [] {
        // Image i takes columns 600 * i to 600 * i + 1199. The last one, i = 19, ends at column
        // 12599, the final column of the 12600 wide scene. Images two apart share no column, so
        // only the 19 neighbouring pairs truly overlap.
        const GreyImage scene = testing::texturedScene(1200 + 19 * 600, 800, 103);
        std::vector<GreyImage> out;
        for (int i = 0; i < 20; ++i) {
            GreyImage small(1200, 800);
            for (int y = 0; y < 800; ++y)
                for (int x = 0; x < 1200; ++x)
                    small.row(y)[x] = scene.at(600 * i + x, y);
            // Enlarging 1200 x 800 by 2.5 gives the 6 MP size without generating a scene of that
            // resolution.
            out.push_back(small.resized(3000, 2000));
        }
        return out;
    }();
    return images;
}

// OpenCV's stitching pipeline registers at 0.6 MP by default; the peers get that copy.
cv::Mat peerWorkingCopy(const GreyImage& g)
{
    // The factor applies to each side, hence the square root: for 3000 x 2000 it is sqrt(0.1),
    // about 0.316, which gives roughly 949 x 632. The cap at 1 below keeps images under 0.6 MP
    // from being enlarged.
    const double s = std::sqrt(0.6e6 / (double(g.width) * g.height));
    cv::Mat out;
    cv::resize(toMat(g), out, cv::Size(), std::min(s, 1.0), std::min(s, 1.0), cv::INTER_AREA);
    return out;
}

// Times our detector, then ORB, then SIFT one after the other in the same iteration. Only our time
// becomes the benchmark's own time; the peers appear as counters. In the "over_ours" counters a
// value above 1 means that we were faster.
void detection24MP(benchmark::State& state, bool corners)
{
    // OpenCV gets as many threads as our pool has, so that the times compare the same use of the
    // machine.
    cv::setNumThreads(poolMain.threadCount());
    const GreyImage& g = image24MP();
    const AlignmentPresets presets;
    for (auto _ : state) {
        auto t = Clock::now();
        const KeypointList ours = detectOne(g, corners, presets);
        const double oursSeconds = secondsSince(t);

        // Peers on the full image, as their own detectors take it.
        std::vector<cv::KeyPoint> keys;
        cv::Mat descriptors;
        t = Clock::now();
        cv::ORB::create(presets.cornerFeatureCount)->detectAndCompute(toMat(g), cv::noArray(), keys, descriptors);
        const double orbSeconds = secondsSince(t);
        // The count has to be saved here, because the SIFT call refills the same keys vector.
        const std::size_t orbKeys = keys.size();
        t = Clock::now();
        cv::SIFT::create()->detectAndCompute(toMat(g), cv::noArray(), keys, descriptors);
        const double siftSeconds = secondsSince(t);

        state.SetIterationTime(oursSeconds);
        state.counters["ours_s"] = oursSeconds;
        // The detectors find different numbers of keypoints, so the rates per second are reported
        // beside the plain times.
        state.counters["ours_kp_per_s"] = ours.size() / oursSeconds;
        state.counters["orb_s"] = orbSeconds;
        state.counters["orb_kp_per_s"] = double(orbKeys) / orbSeconds;
        state.counters["sift_s"] = siftSeconds;
        state.counters["sift_kp_per_s"] = double(keys.size()) / siftSeconds;
        state.counters["orb_over_ours"] = orbSeconds / oursSeconds;
        state.counters["sift_over_ours"] = siftSeconds / oursSeconds;
    }
}

void BM_HessianDetect24MP(benchmark::State& state)
{
    detection24MP(state, false);
}
void BM_CornerDetect24MP(benchmark::State& state)
{
    detection24MP(state, true);
}

// Our whole road for 20 images: detection per image on the pool, matching, match graph.
double oursTwentyImages(bool corners, int& pairs)
{
    const auto& images = images6MP();
    AlignmentPresets presets;
    presets.detectorKind = corners ? 1 : 0;
    const auto t = Clock::now();
    // Sized before the loop, so each task writes only its own element and needs no lock. The
    // pointers taken below stay valid because the vector is not resized afterwards.
    std::vector<KeypointList> lists(images.size());
    ThreadPool::parallelFor(
        poolMain, 0, int(images.size()),
        [&](int i) { lists[std::size_t(i)] = detectOne(images[std::size_t(i)], corners, presets); },
        LoopSchedule::Indices);
    std::vector<KeypointList*> pointers;
    std::vector<MatchImageInfo> infos;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        pointers.push_back(&lists[i]);
        MatchImageInfo m;
        m.keypoints = &lists[i];
        m.width = images[i].width;
        m.height = images[i].height;
        infos.push_back(m);
    }
    // The graph gets no result from this call directly; it works on the same keypoint lists
    // through infos, so the matching has to run first.
    matchImagePairs(presets, pointers, {}, {}, {});
    MatchGraph graph;
    graph.matchPairs(infos, nullptr, presets.maxPointsPerPair, false, presets, {}, {});
    pairs = int(graph.pairs.size());
    return secondsSince(t);
}

// The peer road: detection on the 0.6 MP copies, every pair matched (k = 2, ratio 0.7) and
// fitted by RANSAC, as an all-pairs stitcher does.
double peerTwentyImages(bool orb, int& pairs)
{
    const auto& images = images6MP();
    // The clock starts before the images are shrunk, so the peers pay for their working copies as
    // we do for ours.
    const auto t = Clock::now();
    std::vector<std::vector<cv::KeyPoint>> keys(images.size());
    std::vector<cv::Mat> descriptors(images.size());
    cv::Ptr<cv::Feature2D> detector = orb ? cv::Ptr<cv::Feature2D>(cv::ORB::create(2560))
                                          : cv::Ptr<cv::Feature2D>(cv::SIFT::create());
    for (std::size_t i = 0; i < images.size(); ++i)
        detector->detectAndCompute(peerWorkingCopy(images[i]), cv::noArray(), keys[i], descriptors[i]);
    // ORB descriptors are binary and need the LSH index; FLANN's default index is for float
    // descriptors such as SIFT's.
    cv::Ptr<cv::DescriptorMatcher> matcher =
        orb ? cv::Ptr<cv::DescriptorMatcher>(new cv::FlannBasedMatcher(cv::makePtr<cv::flann::LshIndexParams>(12, 20, 2)))
            : cv::Ptr<cv::DescriptorMatcher>(new cv::FlannBasedMatcher());
    pairs = 0;
    // Twenty images make 190 pairs, of which only neighbours overlap.
    for (std::size_t i = 0; i < images.size(); ++i)
        for (std::size_t j = i + 1; j < images.size(); ++j) {
            // Two nearest neighbours can only be asked for when there are at least two
            // descriptors.
            if (descriptors[i].rows < 2 || descriptors[j].rows < 2)
                continue;
            std::vector<std::vector<cv::DMatch>> knn;
            matcher->knnMatch(descriptors[i], descriptors[j], knn, 2);
            std::vector<cv::Point2f> a, b;
            // A match counts only if it is clearly better than the runner-up: distances 40 and 60
            // pass (40 < 42), 45 and 60 do not. The LSH index may return fewer than two
            // neighbours, hence the size check before m[1] is read.
            for (const auto& m : knn)
                if (m.size() == 2 && m[0].distance < 0.7f * m[1].distance) {
                    a.push_back(keys[i][std::size_t(m[0].queryIdx)].pt);
                    b.push_back(keys[j][std::size_t(m[0].trainIdx)].pt);
                }
            // A homography needs at least four point pairs.
            if (a.size() < 4)
                continue;
            std::vector<unsigned char> mask;
            cv::findHomography(a, b, cv::RANSAC, 3.0, mask);
            int inliers = 0;
            for (unsigned char v : mask)
                inliers += v;
            // The number of inliers required grows with the matches: 100 matches need 8 + 30 = 38.
            // With 10 matches the bound is 11, so a pair with so few can never count.
            pairs += inliers >= 8 + int(0.3 * double(a.size()));
        }
    return secondsSince(t);
}

// Runs the three roads in turn over the same images. The pair counts stand beside the times, so
// that a faster road which finds fewer pairs can be recognised.
void twentyImages(benchmark::State& state, bool corners)
{
    cv::setNumThreads(poolMain.threadCount());
    images6MP();
    for (auto _ : state) {
        int oursPairs = 0, orbPairs = 0, siftPairs = 0;
        const double ours = oursTwentyImages(corners, oursPairs);
        const double orb = peerTwentyImages(true, orbPairs);
        const double sift = peerTwentyImages(false, siftPairs);
        state.SetIterationTime(ours);
        state.counters["ours_s"] = ours;
        state.counters["ours_pairs"] = oursPairs;
        state.counters["orb_s"] = orb;
        state.counters["orb_pairs"] = orbPairs;
        state.counters["sift_s"] = sift;
        state.counters["sift_pairs"] = siftPairs;
        state.counters["orb_over_ours"] = orb / ours;
        state.counters["sift_over_ours"] = sift / ours;
    }
}

void BM_TwentyImagesHessian(benchmark::State& state)
{
    twentyImages(state, false);
}
void BM_TwentyImagesCorners(benchmark::State& state)
{
    twentyImages(state, true);
}

// The kd-tree alone on one thread: 20000 descriptors of 8 images (clustered, so that neighbours
// are near as in real images), every one searched with the 780 leaf checks of quality 1. No
// peer: it times the search structure's own changes.
void BM_KdTreeSearch(benchmark::State& state)
{
    constexpr int images = 8, perImage = 2500;
    // The fixed seed makes the checksum repeatable. The standard leaves the algorithms of the
    // distributions open, so compare checksums only between builds with the same standard library.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // One centre per keypoint number, shared by all eight images: each descriptor therefore has
    // seven noisy siblings in the other images.
    std::vector<std::vector<float>> centres(perImage, std::vector<float>(floatDescriptorLength));
    for (auto& c : centres)
        for (float& v : c) v = unit(random);
    std::vector<std::unique_ptr<Keypoint>> keypoints;
    for (int i = 0; i < images; ++i)
        for (int k = 0; k < perImage; ++k) {
            auto p = std::make_unique<Keypoint>();
            p->imageIndex = i;
            p->descriptor = std::make_unique<float[]>(floatDescriptorLength);
            float norm = 0.0f;
            for (int d = 0; d < floatDescriptorLength; ++d) {
                p->descriptor[d] = centres[std::size_t(k)][std::size_t(d)] + noise(random);
                norm += p->descriptor[d] * p->descriptor[d];
            }
            // norm holds the sum of squares, so dividing by its root gives the descriptor unit
            // length.
            for (int d = 0; d < floatDescriptorLength; ++d) p->descriptor[d] /= std::sqrt(norm);
            keypoints.push_back(std::move(p));
        }
    // The tree is built from raw pointers; keypoints keeps the ownership and has to outlive the
    // searches.
    std::vector<Keypoint*> all;
    for (auto& k : keypoints) all.push_back(k.get());
    DescriptorKdTree tree(0.74);
    tree.build(all);
    // A checksum of every search's candidates (which keypoints, at which distances, in slot
    // order), taken outside the timing: a change of the search structure must leave it as it was.
    std::vector<MatchSlot> found(keypoints.size() * matchSlotCount);
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::size_t q = 0; q < keypoints.size(); ++q) {
            MatchSlot* candidates = &found[q * matchSlotCount];
            // The slots still hold the previous iteration's candidates, so they are emptied before
            // every search.
            for (int e = 0; e < matchSlotCount; ++e) candidates[e] = MatchSlot{};
            tree.search(*keypoints[q], candidates, matchSlotCount, keypoints[q]->imageIndex, 1.0, 780);
            benchmark::DoNotOptimize(candidates[0].distance);
        }
        state.SetIterationTime(secondsSince(start));
    }
    // Addresses differ from run to run, so the checksum uses each keypoint's position in the list
    // instead of its pointer.
    std::unordered_map<const Keypoint*, std::uint64_t> ids;
    for (std::size_t q = 0; q < keypoints.size(); ++q) ids[keypoints[q].get()] = q;
    std::uint64_t checksum = 1469598103934665603ull;
    for (const MatchSlot& c : found) {
        std::uint64_t bits = 0;
        // Hashes the exact bits, so even a last-digit change shows. The copy reads eight bytes, so
        // distance has to be a type of that width.
        std::memcpy(&bits, &c.distance, sizeof bits);
        // An empty slot enters as all ones, which no position from 0 to 19999 can equal.
        // Multiplying after each XOR makes the result depend on slot order.
        checksum = (checksum ^ (c.keypoint ? ids[c.keypoint] : ~0ull)) * 1099511628211ull;
        checksum = (checksum ^ bits) * 1099511628211ull;
    }
    // Two 32-bit halves: a counter is a double.
    state.counters["checksum_hi"] = double(checksum >> 32);
    state.counters["checksum_lo"] = double(checksum & 0xffffffffu);
}

// The Hessian responses of one analysis image (600 x 400, the working size of quality 1) on one
// thread, 20 times, with a checksum of every layer's floats: a faster filter must give the
// same bits.
void BM_HessianResponses(benchmark::State& state)
{
    GreyImage grey(600, 400);
    std::mt19937 random(11);
    for (std::uint8_t& v : grey.data) v = std::uint8_t(random() & 0xff);
    grey.blur5();
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Restarted in every iteration, so the reported value describes one pyramid and does not
        // depend on the iteration count.
        checksum = 1469598103934665603ull;
        for (int r = 0; r < 20; ++r) {
            const HessianScalePyramid pyramid(grey, 1);
            // All rounds build the same pyramid, so hashing the first is enough. The measured time
            // covers twenty constructions and this one pass of hashing.
            if (r > 0) continue;
            for (int k = 0; k < HessianScalePyramid::layerCount; ++k) {
                const FloatImage& layer = pyramid.layer(k);
                for (int y = 0; y < layer.height; ++y)
                    for (int x = 0; x < layer.width; ++x) {
                        std::uint32_t bits = 0;
                        std::memcpy(&bits, &layer.row(y)[x], sizeof bits);
                        checksum = (checksum ^ bits) * 1099511628211ull;
                    }
            }
        }
        state.SetIterationTime(secondsSince(start));
    }
    // A double is exact for integers up to 2^53, so each half is kept without loss; the full value
    // is hi * 2^32 + lo.
    state.counters["checksum_hi"] = double(checksum >> 32);
    state.counters["checksum_lo"] = double(checksum & 0xffffffffu);
}

} // namespace

// UseManualTime is required in all of these, since the bodies report their time through
// SetIterationTime.
BENCHMARK(BM_HessianResponses)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdTreeSearch)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HessianDetect24MP)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CornerDetect24MP)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// One iteration already runs our road and both peers over all twenty images.
BENCHMARK(BM_TwentyImagesHessian)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentyImagesCorners)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
