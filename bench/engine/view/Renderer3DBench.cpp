// Frames per second of the 3D view's own render at 1920 x 1080 on all of poolMain's workers:
// a full-sphere picture beside OpenCV's remap through a precomputed rectilinear map (the peer
// gets its map for free; ours maps every 8th pixel exactly each frame), and twenty photographs
// around the camera. fps = 1e6 / ours_us.
#include "bench/PeerRatio.h"
#include "engine/geometry/Camera3D.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/Renderer3D.h"
#include "engine/view/ViewState.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>

namespace {

using namespace norv;

// The renderer's fonts need the application object (offscreen).
void ensureGuiApplication()
{
    if (QGuiApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "norv_view_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
}

constexpr int viewWidth = 1920;
constexpr int viewHeight = 1080;

struct Records
{
    ProjectState ownState;
    PanoramaSettings ownSettings;
    GeoLocation ownGeo;
};

// A multi-row document stand-in: the 3D view reads only the image list and the kind.
struct Scene : Records, singlerow::PanoramaSingleRow
{
    Scene() : singlerow::PanoramaSingleRow(u"bench", 1, &ownState, &ownSettings, &ownGeo) { projectKind = 2; }
    ~Scene() override { releaseImageList(images); }

    ImageEntry* add(int w, int h)
    {
        auto* entry = new ImageEntry();
        entry->workingImage = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
        for (int y = 0; y < h; ++y) {
            PixelRgba8* row = entry->workingImage->rowAs<PixelRgba8>(y);
            for (int x = 0; x < w; ++x)
                row[x] = {std::uint8_t(x * 3 + y), std::uint8_t(y * 5), std::uint8_t((x ^ y) & 0xFF), 0};
        }
        entry->refCount = 1;
        images.push_back(entry);
        return entry;
    }
};

struct ViewSetup
{
    Scene scene;
    ViewState view;
    int previewMode = 1;
    int editMode = 0;
    std::unique_ptr<Renderer3D> renderer;
    tbaseImageData target{viewWidth, viewHeight, PixelType::Rgba8};

    ViewSetup()
    {
        ensureGuiApplication();
        view.panorama = &scene;
        renderer = std::make_unique<Renderer3D>(&scene, &view, nullptr, 1.0, &previewMode, &editMode);
        renderer->heldHalf = std::make_unique<tbaseImageData>(viewWidth, viewHeight, PixelType::RgbaHalf);
        renderer->camera->set(200, 10, 0, 100);
    }
    void frame()
    {
        const int area[4] = {0, 0, viewWidth, viewHeight};
        renderer->renderCameraView(area, target);
    }
};

void BM_View3D_Sphere_VsOpenCVRemap(benchmark::State& state)
{
    ViewSetup setup;
    ImageEntry* sphere = setup.scene.add(8192, 4096);
    sphere->params.projection = ProjectionKind::Spherical;
    sphere->params.hfov = 360;
    const Camera3D& camera = *setup.renderer->camera;
    cv::Mat mapX(viewHeight, viewWidth, CV_32F), mapY(viewHeight, viewWidth, CV_32F);
    const double t = std::tan(camera.fov * std::numbers::pi / 360.0);
    const double r = std::numbers::pi / 180.0;
    const Matrix4 toWorld = cameraRotationMatrix(Vec4(), camera.yaw * r, camera.pitch * r, camera.roll * r);
    for (int y = 0; y < viewHeight; ++y)
        for (int x = 0; x < viewWidth; ++x) {
            const Vec4 ray = transform(toWorld, Vec4((2.0 * x / viewWidth - 1) * t,
                                                     (2.0 * y / viewHeight - 1) * t * viewHeight / viewWidth, 1, 0));
            double sx = -1, sy = -1;
            rayToImagePixel(sphere->params, {8192, 4096}, ray, sx, sy);
            mapX.at<float>(y, x) = float(sx);
            mapY.at<float>(y, x) = float(sy);
        }
    // The picture's rows lie in blocks; the peer gets one contiguous copy.
    cv::Mat source(4096, 8192, CV_8UC4);
    for (int y = 0; y < 4096; ++y) std::memcpy(source.ptr(y), sphere->workingImage->rowPointer(y), 8192 * 4);
    cv::Mat peerOut;
    benchsupport::compareWithPeer(
        state, [&] { setup.frame(); },
        [&] { cv::remap(source, peerOut, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP); }, 1,
        double(viewWidth) * viewHeight);
    state.counters["fps"] = state.counters["ours_us"] > 0 ? 1e6 / state.counters["ours_us"] : 0.0;
}
BENCHMARK(BM_View3D_Sphere_VsOpenCVRemap)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_View3D_TwentyPhotographs(benchmark::State& state, bool oneThread)
{
    ViewSetup setup;
    // Two rows of ten 1600 x 1067 photographs, 60 degrees wide, overlapping by a quarter.
    for (int i = 0; i < 20; ++i) {
        ImageEntry* e = setup.scene.add(1600, 1067);
        e->params.hfov = 60;
        e->params.yaw = 36.0 * (i % 10);
        e->params.pitch = i < 10 ? -18 : 18;
    }
    if (oneThread) {
        // Processor time of one frame on the calling thread alone: on a shared machine the
        // figure that does not depend on what else runs. Frames per second on n idle cores are
        // at most n times its rate.
        benchsupport::InlineLoops inlineLoops;
        double cpuUs = 0.0;
        for (auto _ : state) {
            const double t0 = benchsupport::threadCpuUs();
            setup.frame();
            cpuUs += benchsupport::threadCpuUs() - t0;
        }
        state.counters["cpu_ms_per_frame"] = cpuUs / 1000.0 / double(state.iterations());
        return;
    }
    // Processor time of all workers per frame and the load average beside the frame rate: the
    // machine may be shared, so fps alone says little.
    const double cpu0 = benchsupport::processCpuUs();
    for (auto _ : state) setup.frame();
    const double cpu = benchsupport::processCpuUs() - cpu0;
    double load[1] = {0};
    getloadavg(load, 1);
    state.SetItemsProcessed(state.iterations() * std::int64_t(viewWidth) * viewHeight);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame"] = cpu / 1000.0 / double(state.iterations());
    state.counters["load1"] = load[0];
}
BENCHMARK_CAPTURE(BM_View3D_TwentyPhotographs, AllCores, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_View3D_TwentyPhotographs, OneThread, true)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
