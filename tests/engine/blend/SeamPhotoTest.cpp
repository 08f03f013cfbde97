// The anti-ghost seam on real photographs: layers cut from one photograph (beside the peer
// blender's seams) and the two views of a stereo pair, whose near object shifts against its
// background.
#include "SeamTestSupport.h"
#include "tests/ScratchFolder.h"

#include "engine/blend/SeamCreator.h"
#include "engine/blend/SeamOptimizer.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace seamtest;

namespace {

const std::filesystem::path photo = "/usr/share/doc/opencv-doc/examples/data/building.jpg";

// Two layers of one photograph overlapping in columns 120..199, and a "person" (a patch of the
// same photograph from elsewhere) that stands in the middle of the overlap in the second shot
// only.
struct GhostScene
{
    static constexpr int w = 320, h = 200;
    static constexpr int objX0 = 142, objX1 = 178, objY0 = 70, objY1 = 118;
    cv::Mat image; // 8-bit BGR, w x h
    LayerCopies layers;
    std::vector<BlendGroup> groups{BlendGroup{{{0}}}, BlendGroup{{{1}}}};

    bool load()
    {
        const cv::Mat full = cv::imread(photo.string(), cv::IMREAD_COLOR);
        if (full.empty() || full.cols < w + 40 || full.rows < h + 40) return false;
        image = full(cv::Rect((full.cols - w) / 2, (full.rows - h) / 2, w, h)).clone();
        // The object: a patch from the photograph's top-left corner, upside down.
        for (int y = objY0; y < objY1; ++y)
            for (int x = objX0; x < objX1; ++x)
                moved.emplace_back(full.at<cv::Vec3b>(10 + (objY1 - 1 - y), 10 + (x - objX0)));
        auto colour = [this](bool withObject) {
            return [this, withObject](int x, int y, float* rgb) {
                cv::Vec3b p = image.at<cv::Vec3b>(y, x);
                if (withObject && x >= objX0 && x < objX1 && y >= objY0 && y < objY1)
                    p = moved[std::size_t((y - objY0) * (objX1 - objX0) + (x - objX0))];
                for (int c = 0; c < 3; ++c) rgb[c] = float(p[c]) / 255.0f;
            };
        };
        layers.layers.push_back(halfLayer(w, h, 0, 200, colour(false)));
        layers.layers.push_back(halfLayer(w, h, 120, w, colour(true)));
        return true;
    }
    std::vector<BlendMask> seams(bool useSeams)
    {
        ProgressRange status;
        SeamCreator sc(&status, nullptr, useSeams);
        sc.prepare(ProjectedExtent{512, PanoExtent{0, 60, -20, 20}}, 2 * w, 2 * h);
        std::vector<BlendMask> masks;
        EXPECT_TRUE(sc.createSeams(groups, layers, masks));
        return masks;
    }
    // Mask values over the object: how many show the composite (255) and how many the group.
    std::pair<int, int> split(StreamImage& mask) const
    {
        const auto px = readAll<std::uint8_t>(mask);
        int first = 0, second = 0;
        for (int y = objY0; y < objY1; ++y)
            for (int x = objX0; x < objX1; ++x) (px[std::size_t(y * w + x)] == 255 ? first : second)++;
        return {first, second};
    }
    std::vector<cv::Vec3b> moved;
};

TEST(SeamPhoto, AntiGhostSeamKeepsTheMovedObjectWhole)
{
    GhostScene scene;
    if (!std::filesystem::exists(photo) || !scene.load())
        NORV_SKIP_WITHOUT_REFERENCE() << "opencv-doc photographs not installed (scripts/setup installs them)";
    // The plain distance seam runs down the middle of the overlap, through the object.
    std::vector<BlendMask> plain = scene.seams(false);
    ASSERT_EQ(plain.size(), 1u);
    const auto [plainFirst, plainSecond] = scene.split(*plain[0].mask);
    EXPECT_GT(plainFirst, 0);
    EXPECT_GT(plainSecond, 0);
    // The routed seam passes round it: the object comes wholly from one shot.
    std::vector<BlendMask> routed = scene.seams(true);
    ASSERT_EQ(routed.size(), 1u);
    const auto [first, second] = scene.split(*routed[0].mask);
    EXPECT_TRUE(first == 0 || second == 0) << first << " object pixels from the first shot, " << second
                                           << " from the second";
    // And it is a seam: away from the object both shots show inside the overlap.
    const auto px = readAll<std::uint8_t>(*routed[0].mask);
    int shown[2] = {0, 0};
    for (int x = 120; x < 200; ++x) shown[px[std::size_t(20 * GhostScene::w + x)] == 255]++;
    EXPECT_GT(shown[0], 0);
    EXPECT_GT(shown[1], 0);
}

// The peer blender cuts the same two layers with its own seam optimiser; where it keeps the
// object whole, ours must too.
TEST(SeamPhoto, PeerSeamAgreesOnTheMovedObject)
{
    GhostScene scene;
    if (!std::filesystem::exists(photo) || !scene.load())
        NORV_SKIP_WITHOUT_REFERENCE() << "opencv-doc photographs not installed (scripts/setup installs them)";
    if (std::system("command -v enblend >/dev/null 2>&1") != 0) NORV_SKIP_WITHOUT_REFERENCE() << "enblend not installed";
    ScratchFolder folder;
    for (int i = 0; i < 2; ++i) {
        cv::Mat layer(GhostScene::h, GhostScene::w, CV_16UC4, cv::Scalar(0, 0, 0, 0));
        const auto px = readAll<PixelRgbaHalf>(*scene.layers.layers[std::size_t(i)].image);
        for (int y = 0; y < GhostScene::h; ++y)
            for (int x = 0; x < GhostScene::w; ++x) {
                const PixelRgbaHalf& p = px[std::size_t(y * GhostScene::w + x)];
                if (p.a == 0) continue;
                layer.at<cv::Vec4w>(y, x) = cv::Vec4w(std::uint16_t(halfToFloat(p.b) * 65535.0f + 0.5f),
                                                     std::uint16_t(halfToFloat(p.g) * 65535.0f + 0.5f),
                                                     std::uint16_t(halfToFloat(p.r) * 65535.0f + 0.5f), 65535);
            }
        ASSERT_TRUE(cv::imwrite(folder.path + "layer" + std::to_string(i) + ".tif", layer));
    }
    const std::string command = "cd '" + folder.path +
                                "' && enblend --save-masks=mask%i.tif -o out.tif layer0.tif layer1.tif >log.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const cv::Mat peer = cv::imread(folder.path + "mask0.tif", cv::IMREAD_UNCHANGED);
    std::string listing;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) listing += entry.path().filename().string() + " ";
    ASSERT_FALSE(peer.empty()) << listing;
    int peerShown[2] = {0, 0};
    for (int y = GhostScene::objY0; y < GhostScene::objY1; ++y)
        for (int x = GhostScene::objX0; x < GhostScene::objX1; ++x) peerShown[peer.at<std::uint8_t>(y, x) > 127]++;
    const bool peerWhole = peerShown[0] == 0 || peerShown[1] == 0;
    const auto [first, second] = scene.split(*scene.seams(true)[0].mask);
    std::printf("object pixels on one side of the seam: peer %d of %d, ours %d of %d\n", peerShown[1],
                peerShown[0] + peerShown[1], second, first + second);
    if (peerWhole) {
        EXPECT_TRUE(first == 0 || second == 0);
    }
}

// A stereo pair of one scene (a plant before a patterned cloth, with its measured disparity):
// the background lines up when the right view is shifted by the cloth's disparity, the plant
// stands out by as much again. The two views are laid side by side like two shots of a
// panorama taken from points a few centimetres apart, overlapping across the plant.
const std::filesystem::path stereoFolder = "/usr/share/doc/opencv-doc/examples/data";

struct ParallaxScene
{
    cv::Mat left, right; // 8-bit BGR, half the photographs' size
    int w = 0, h = 0;    // one view
    int shift = 0;       // the cloth's disparity: right view pixel x sits at canvas x + shift
    int canvasW = 0;
    int overlapX0 = 0, overlapX1 = 0;
    LayerCopies layers;
    std::vector<BlendGroup> groups{BlendGroup{{{0}}}, BlendGroup{{{1}}}};

    bool load(float gain)
    {
        left = cv::imread((stereoFolder / "aloeL.jpg").string(), cv::IMREAD_REDUCED_COLOR_2);
        right = cv::imread((stereoFolder / "aloeR.jpg").string(), cv::IMREAD_REDUCED_COLOR_2);
        const cv::Mat truth = cv::imread((stereoFolder / "aloeGT.png").string(), cv::IMREAD_REDUCED_GRAYSCALE_2);
        if (left.empty() || right.empty() || truth.empty() || left.size() != right.size()) return false;
        w = left.cols, h = left.rows;
        // The cloth fills the top left quarter; its median disparity (stored at full size) is the shift.
        std::vector<int> cloth;
        for (int y = 0; y < h / 4; ++y)
            for (int x = 0; x < w / 4; ++x)
                if (truth.at<std::uint8_t>(y, x) > 0) cloth.push_back(truth.at<std::uint8_t>(y, x));
        if (cloth.empty()) return false;
        std::nth_element(cloth.begin(), cloth.begin() + std::ptrdiff_t(cloth.size() / 2), cloth.end());
        shift = (cloth[cloth.size() / 2] + 1) / 2;
        canvasW = w + shift;
        overlapX0 = 280, overlapX1 = 480;
        layers.layers.push_back(halfLayer(canvasW, h, 0, overlapX1, [this](int x, int y, float* rgb) {
            for (int c = 0; c < 3; ++c) rgb[c] = float(left.at<cv::Vec3b>(y, x)[c]) / 255.0f;
        }));
        layers.layers.push_back(halfLayer(canvasW, h, overlapX0, canvasW, [this, gain](int x, int y, float* rgb) {
            for (int c = 0; c < 3; ++c) rgb[c] = gain * float(right.at<cv::Vec3b>(y, x - shift)[c]) / 255.0f;
        }));
        return true;
    }

    std::vector<BlendMask> seams(bool useSeams)
    {
        ProgressRange status;
        SeamCreator sc(&status, nullptr, useSeams);
        sc.prepare(ProjectedExtent{512, PanoExtent{0, 90, -40, 40}}, 2 * canvasW, 2 * h);
        std::vector<BlendMask> masks;
        EXPECT_TRUE(sc.createSeams(groups, layers, masks));
        EXPECT_EQ(sc.workWidth, canvasW);
        return masks;
    }

    // Mean luminance (0..255) of a view over the 5 x 5 box round a canvas pixel.
    float boxLuminance(const cv::Mat& view, int offset, int cx, int cy) const
    {
        float sum = 0;
        int n = 0;
        for (int y = std::max(cy - 2, 0); y <= std::min(cy + 2, h - 1); ++y)
            for (int x = std::max(cx - 2 - offset, 0); x <= std::min(cx + 2 - offset, w - 1); ++x) {
                const cv::Vec3b p = view.at<cv::Vec3b>(y, x);
                sum += 0.11f * p[0] + 0.59f * p[1] + 0.3f * p[2];
                ++n;
            }
        return n ? sum / float(n) : 0.0f;
    }

    // The seam's pixels inside the overlap (where the mask changes to the right or below), and
    // how many of them lie where the two views show different things: there the panorama steps
    // or shows a near object twice.
    std::pair<int, int> seamDisagreement(StreamImage& mask) const
    {
        const auto px = readAll<std::uint8_t>(mask);
        auto at = [&](int x, int y) { return px[std::size_t(y) * std::size_t(canvasW) + std::size_t(x)]; };
        int seam = 0, stepped = 0;
        for (int y = 0; y + 1 < h; ++y)
            for (int x = overlapX0; x + 1 < overlapX1; ++x) {
                if (at(x, y) == at(x + 1, y) && at(x, y) == at(x, y + 1)) continue;
                ++seam;
                const float a = boxLuminance(left, 0, x, y), b = boxLuminance(right, shift, x, y);
                if (std::fabs(a - b) > 0.2f * std::max((a + b) * 0.5f, 20.0f)) ++stepped;
            }
        return {seam, stepped};
    }
};

// The seam through a near object: where the two views disagree (the plant shifted against the
// cloth) it cuts the plant into a step or a double; the routed seam runs where the views agree,
// also when the second view is brighter than the first.
TEST(SeamPhoto, SeamRunsWhereAStereoPairAgrees)
{
    if (!std::filesystem::exists(stereoFolder / "aloeL.jpg"))
        NORV_SKIP_WITHOUT_REFERENCE() << "opencv-doc photographs not installed (scripts/setup installs them)";
    for (const float gain : {1.0f, 1.3f}) {
        SCOPED_TRACE(gain);
        ParallaxScene scene;
        ASSERT_TRUE(scene.load(gain));
        const auto plainMasks = scene.seams(false);
        const auto routedMasks = scene.seams(true);
        ASSERT_EQ(plainMasks.size(), 1u);
        ASSERT_EQ(routedMasks.size(), 1u);
        const auto [plainSeam, plainStepped] = scene.seamDisagreement(*plainMasks[0].mask);
        const auto [seam, stepped] = scene.seamDisagreement(*routedMasks[0].mask);
        std::printf("gain %.1f, shift %d: seam pixels where the views disagree: distance seam %d of %d, routed %d of %d\n",
                    double(gain), scene.shift, plainStepped, plainSeam, stepped, seam);
        // A seam at all: it crosses the overlap from top to bottom.
        EXPECT_GE(seam, scene.h - 1);
        EXPECT_GT(plainStepped, plainSeam / 10); // the scene does test something
        EXPECT_LT(stepped, seam / 20) << stepped << " of " << seam;
    }
}

// The single-row and disk blends search their seams from the images themselves: each view's
// colours at the seam's level and at a level two steps coarser. The same pair, both searches.
TEST(SeamPhoto, ImageSeamSearchRunsWhereAStereoPairAgrees)
{
    if (!std::filesystem::exists(stereoFolder / "aloeL.jpg"))
        NORV_SKIP_WITHOUT_REFERENCE() << "opencv-doc photographs not installed (scripts/setup installs them)";
    ParallaxScene scene;
    ASSERT_TRUE(scene.load(1.0f));
    const int W = scene.canvasW, H = scene.h;
    auto signed16 = [&](const LayerCopies::Layer& layer) {
        const auto half = readAll<PixelRgbaHalf>(*layer.image);
        std::vector<PixelRgba16Signed> px(half.size());
        for (std::size_t i = 0; i < half.size(); ++i) {
            if (half[i].a == 0) {
                px[i] = {0, 0, 0, 0xFFFF};
                continue;
            }
            auto v = [&](std::uint16_t h) { return std::int16_t(std::lround(halfToFloat(h) * 32767.0f)); };
            px[i] = {v(half[i].b), v(half[i].g), v(half[i].r), 0};
        }
        auto image = std::make_unique<StreamImage>(W, H, PixelType::Rgba16Signed, true, StreamImage::FillEmptyBlack);
        writeAll(*image, px);
        return image;
    };
    auto coarser = [&](StreamImage& image) {
        auto half = std::make_unique<StreamImage>((W + 1) / 2, (H + 1) / 2, PixelType::Rgba16Signed, true,
                                                  StreamImage::FillEmptyBlack);
        auto quarter = std::make_unique<StreamImage>((half->width() + 1) / 2, (half->height() + 1) / 2,
                                                     PixelType::Rgba16Signed, true, StreamImage::FillEmptyBlack);
        EXPECT_TRUE(image.pyramidReduce(*half, {0, 0, W, H}, false));
        EXPECT_TRUE(half->pyramidReduce(*quarter, {0, 0, half->width(), half->height()}, false));
        return quarter;
    };
    auto a = signed16(scene.layers.layers[0]), b = signed16(scene.layers.layers[1]);
    auto ca = coarser(*a), cb = coarser(*b);
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        auto mask = grayImage(W, H, 0);
        SeamOptimizer optimiser(W, H, true, {});
        OverlapRect rect;
        optimiser.findOverlap(*a, *b, *mask, rect);
        optimiser.run(*mask, rect, 0, a.get(), b.get(), ca.get(), cb.get(), nullptr, 0, mode);
        const auto [seam, stepped] = scene.seamDisagreement(*mask);
        std::printf("mode %d: seam pixels where the views disagree: %d of %d\n", mode, stepped, seam);
        EXPECT_GE(seam, H - 1);
        EXPECT_LT(stepped, seam / 20) << stepped << " of " << seam;
    }
}

} // namespace
