// OpenCV's graph-cut seams on layers already on the panorama's canvas, for the moving-person
// bench (bench/peers/person-seams.sh): the seams of cv::detail::GraphCutSeamFinder (colour and
// gradient cost) between the layers' masks, then OpenCV's multi-band blender through them, as
// OpenCV's own stitching pipeline does after its warps.
//
//   norv_graphcut_seams <output.png> <layer.tif>...
//
// The layers are RGBA (alpha: where the layer has pixels), 8 or 16 bits, all of one size, as
// nona writes them uncropped.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: norv_graphcut_seams <output.png> <layer.tif>...\n");
        return 2;
    }
    std::vector<cv::UMat> images, masks;
    std::vector<cv::Mat> colour;
    std::vector<cv::Point> corners;
    for (int i = 2; i < argc; ++i) {
        cv::Mat layer = cv::imread(argv[i], cv::IMREAD_UNCHANGED);
        if (layer.empty() || layer.channels() != 4) {
            std::fprintf(stderr, "norv_graphcut_seams: %s is not an RGBA layer\n", argv[i]);
            return 1;
        }
        if (layer.depth() == CV_16U) layer.convertTo(layer, CV_8U, 1.0 / 257);
        cv::Mat bgr, alpha;
        cv::cvtColor(layer, bgr, cv::COLOR_BGRA2BGR);
        cv::extractChannel(layer, alpha, 3);
        alpha = alpha > 127;
        colour.push_back(bgr);
        cv::UMat f;
        bgr.convertTo(f, CV_32F);
        images.push_back(f);
        masks.push_back(alpha.getUMat(cv::ACCESS_READ).clone());
        corners.emplace_back(0, 0);
    }
    cv::detail::GraphCutSeamFinder seams(cv::detail::GraphCutSeamFinderBase::COST_COLOR_GRAD);
    seams.find(images, corners, masks);

    cv::detail::MultiBandBlender blender(false, 5);
    blender.prepare(cv::Rect(0, 0, colour[0].cols, colour[0].rows));
    for (std::size_t i = 0; i < colour.size(); ++i) {
        cv::Mat s;
        colour[i].convertTo(s, CV_16S);
        blender.feed(s, masks[i].getMat(cv::ACCESS_READ), corners[i]);
    }
    cv::Mat result, resultMask;
    blender.blend(result, resultMask);
    result.convertTo(result, CV_8U);
    cv::Mat out;
    cv::cvtColor(result, out, cv::COLOR_BGR2BGRA);
    cv::Mat alpha = resultMask;
    cv::insertChannel(alpha, out, 3);
    if (!cv::imwrite(argv[1], out)) {
        std::fprintf(stderr, "norv_graphcut_seams: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
