// Known exposure, white balance and vignetting applied in linear light to a real photograph
// (the EXIF sample of Debian's golang-github-rwcarlsen-goexif-dev, installed by scripts/setup)
// are recovered by the correction model and by the neighbour matching.
#include "engine/image/Histogram.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/render/PixelCorrection.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace norv;

constexpr const char* photographPath = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/sample1.jpg";

// The photograph as 8-bit B, G, R, transparency 0.
std::unique_ptr<tbaseImageData> loadPhotograph()
{
    FILE* file = std::fopen(photographPath, "rb");
    if (!file) return nullptr;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    auto image =
        std::make_unique<tbaseImageData>(int(info.output_width), int(info.output_height), PixelType::Rgba8);
    std::vector<unsigned char> row(info.output_width * 3);
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        unsigned char* rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        PixelRgba8* out = image->rowAs<PixelRgba8>(y);
        for (unsigned x = 0; x < info.output_width; ++x)
            out[x] = {row[3 * x + 2], row[3 * x + 1], row[3 * x], 0};
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return image;
}

double lookup(const float* t, double y)
{
    if (y >= 1.0) return t[1023];
    if (!(y > 0.0)) return t[0];
    const double p = y * 1023.0;
    const int i = int(p);
    return t[i] + (t[i + 1] - t[i]) * (p - i);
}

TEST(PhotographRecovery, CorrectionUndoesExposureWhiteBalanceAndVignetting)
{
    const auto photo = loadPhotograph();
    ASSERT_TRUE(photo) << photographPath << " is missing: run scripts/setup";
    const int w = photo->width(), h = photo->height();

    // The camera: exposure 1.6, red 1.25 and blue 0.8 of neutral, corners at 0.75 of the centre.
    ColourCorrection camera;
    camera.exposure = 1.6f;
    camera.whiteBalanceEnabled = true;
    camera.cameraWhiteBalance[0] = 1.25f;
    camera.cameraWhiteBalance[2] = 0.8f;
    camera.vignettingEnabled = true;
    camera.vignetting[0] = 0.0f;
    camera.vignetting[1] = 0.0f;
    camera.vignetting[2] = -0.25f;
    camera.rebuildTables();

    // Shoot the scene: linearise, apply the camera in linear light, encode to 16 bits.
    tbaseImageData shot(w, h, PixelType::Rgba16);
    std::vector<bool> clipped(std::size_t(w) * h, false);
    const double cx = w / 2.0, cy = h / 2.0, halfDiagonal = std::hypot(cx, cy);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PixelRgba8 p = photo->rowAs<PixelRgba8>(y)[x];
            const double r = std::hypot(x - cx, y - cy) / halfDiagonal;
            const double gain = 1.0 - 0.25 * r * r;
            const double factor[3] = {1.6 * 0.8 * gain, 1.6 * gain, 1.6 * 1.25 * gain};
            const int v[3] = {p.b, p.g, p.r};
            std::uint16_t out[3];
            for (int c = 0; c < 3; ++c) {
                const double linear = lookup(camera.linearizationCurve, v[c] / 255.0) * factor[c];
                if (linear >= camera.linearizationCurve[1023]) clipped[std::size_t(y) * w + x] = true;
                out[c] =
                    std::uint16_t(std::lround(std::min(1.0, lookup(camera.responseCurve, linear)) * 65535.0));
            }
            shot.rowAs<PixelRgba16>(y)[x] = {out[0], out[1], out[2], 0};
        }

    // Correct with the camera's own parameters, as a render does.
    const QMRenderer::PixelCorrection c = QMRenderer::pixelCorrectionOf(camera);
    double sum = 0.0;
    int worst = 0;
    long counted = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (clipped[std::size_t(y) * w + x]) continue; // blown highlights cannot come back
            const float r = float(std::hypot(x - cx, y - cy) / halfDiagonal);
            PixelRgba8 got;
            QMRenderer::correctNormalizedU16ToU8(c, shot.rowAs<PixelRgba16>(y)[x], got, r);
            const PixelRgba8 want = photo->rowAs<PixelRgba8>(y)[x];
            for (int d : {got.b - want.b, got.g - want.g, got.r - want.r}) {
                sum += std::abs(d);
                worst = std::max(worst, std::abs(d));
            }
            ++counted;
        }
    ASSERT_GT(counted, long(w) * h / 2);
    // Tolerance: the response pair returns levels within one step; 16-bit encoding adds none.
    EXPECT_LT(sum / (3.0 * counted), 0.75);
    EXPECT_LE(worst, 3);
}

// The histogram of columns x0..x1 - 1 of an image.
Histogram histogramOf(tbaseImageData& image, int x0, int x1)
{
    Histogram hist(&image);
    HistogramRect rect{x0, 0, x1, image.height()};
    hist.computeRect(HistogramCircle{}, rect);
    hist.updateStatistics();
    return hist;
}

TEST(PhotographRecovery, NeighbourMatchingFindsTheExposureStep)
{
    auto photo = loadPhotograph();
    ASSERT_TRUE(photo) << photographPath << " is missing: run scripts/setup";
    const int w = photo->width(), h = photo->height();
    // Two views of the scene sharing the middle third; the right one shot at 1.5 times the
    // exposure of the left one.
    const int viewWidth = w * 2 / 3, overlap = viewWidth - (w - viewWidth);
    SingleRowExposure model;
    model.buildEmorResponse();
    std::uint8_t brighter[256];
    model.buildGainTable(brighter, 1.0 / 1.5);
    tbaseImageData left(viewWidth, h, PixelType::Rgba8), right(viewWidth, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < viewWidth; ++x) {
            left.rowAs<PixelRgba8>(y)[x] = photo->rowAs<PixelRgba8>(y)[x];
            const PixelRgba8 p = photo->rowAs<PixelRgba8>(y)[x + w - viewWidth];
            right.rowAs<PixelRgba8>(y)[x] = {brighter[p.b], brighter[p.g], brighter[p.r], 0};
        }
    OverlapHistograms pair{histogramOf(left, viewWidth - overlap, viewWidth), histogramOf(right, 0, overlap)};
    ColourCorrection leftCorrection, rightCorrection;
    ExposureImage images[2];
    images[0].workingImage = &left;
    images[0].correction = &leftCorrection;
    images[1].workingImage = &right;
    images[1].correction = &rightCorrection;
    ExposureImage* list[] = {&images[0], &images[1]};
    const OverlapHistograms* overlaps[] = {&pair};
    ExposureSettings settings;
    model.matchNeighbourExposures(settings, list, overlaps);
    ASSERT_TRUE(images[1].matchingTableValid);
    // The stored exposure is damped (0.92 g + 0.08); the trial gains step by 2^0.05 (3.5 %).
    const double found = (rightCorrection.exposure - 0.08) / 0.92;
    EXPECT_NEAR(found / 1.5, 1.0, 0.05) << found;
}

} // namespace
