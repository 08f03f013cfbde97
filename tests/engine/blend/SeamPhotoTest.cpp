// The anti-ghost seam on layers cut from a real photograph, beside the peer blender's seams.
#include "SeamTestSupport.h"
#include "tests/ScratchFolder.h"

#include "engine/blend/SeamCreator.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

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

} // namespace
