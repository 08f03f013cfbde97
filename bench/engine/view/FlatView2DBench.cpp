#include "bench/PeerRatio.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/FlatView2D.h"
#include "engine/view/LayoutOverview.h"
#include "engine/view/ViewState.h"

#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace norv;

int extents[2] = {1, 1};
int values[2] = {0, 0};

int benchScrollBar(MDIChildWin*, int horizontal, int operation, int value)
{
    const int a = horizontal ? 1 : 0;
    if (operation == 0)
        values[a] = value;
    else if (operation == 2)
        extents[a] = value;
    return operation == 1 ? values[a] : operation == 3 ? extents[a] : 0;
}

// The scroll bars of a w x h document shown from (x, y), for the lifetime of the object.
struct ScrollBars
{
    ScrollBars(int w, int h, int x, int y) : saved(*hostCallbacks)
    {
        hostCallbacks->scrollBar = benchScrollBar;
        extents[1] = w;
        extents[0] = h;
        values[1] = x;
        values[0] = y;
    }
    ~ScrollBars() { *hostCallbacks = saved; }
    const HostCallbacks saved;
};

void ensureGui()
{
    if (QGuiApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "norv_view_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
}

// A multi-row document of `count` placed 8-bit images of w x h around the horizon, two rows.
struct Document
{
    Document(int count, int w, int h) : panorama(u"bench", 1, &state, &settings, &geo)
    {
        state.stage = 5;
        for (int i = 0; i < count; ++i) {
            auto* image = new PanoImage(w, h, PixelType::Rgba8);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    image->rowAs<PixelRgba8>(y)[x] = {std::uint8_t(x), std::uint8_t(y), std::uint8_t(i * 20), 0};
            auto* entry = new ImageEntry(image);
            entry->workingImage = std::make_unique<PanoImage>(*image);
            entry->params.yaw = (i / 2) * 360.0 / ((count + 1) / 2);
            entry->params.pitch = i % 2 ? 20.0 : -20.0;
            entry->params.hfov = 50.0;
            insertImageEntry(panorama.images, entry, i);
            panorama.placedImages.push_back(entry);
        }
    }
    ~Document()
    {
        panorama.placedImages.clear();
        releaseImageList(panorama.images);
    }
    ProjectState state;
    PanoramaSettings settings;
    GeoLocation geo;
    PanoramaMultiRow panorama;
};

// The 2D tab's own rendering (preview mode 1) of a whole spherical canvas at screen size: every
// frame maps all placed images anew, as after each scroll step.
void BM_FlatView2DOwnRender(benchmark::State& state)
{
    ensureGui();
    const int w = 1920, h = 1080;
    const ScrollBars bars(w, 2 * h, 0, h / 2);
    {
        Document doc(int(state.range(0)), 1600, 1200);
        ViewState view;
        view.panorama = &doc.panorama;
        QImage canvas(w, h, QImage::Format_RGB32);
        FlatView2D flat(&canvas, 1.0);
        int mode = 1, edit = 0;
        flat.panorama = &doc.panorama;
        flat.viewState = &view;
        flat.previewMode = &mode;
        flat.editMode = &edit;
        flat.showImageNumbers = false;
        for (auto _ : state) {
            flat.invalidate();
            flat.render(&canvas, nullptr);
            benchmark::DoNotOptimize(canvas.constBits());
        }
        state.SetItemsProcessed(state.iterations() * std::int64_t(w) * h);
        state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    }
}
BENCHMARK(BM_FlatView2DOwnRender)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// The preview of a 100 MP multi-row document at screen size: forty 2500 x 1000 photographs
// (100 million input pixels, working images only) in four rows around the sphere, the whole
// sphere fitted into a 1920 x 960 view and drawn anew each frame by the 2D tab's own render.
// Besides the frame rate: the load average (the machine is shared) and the processor time of
// all workers per frame.
void BM_MultiRowPreview100MP(benchmark::State& state)
{
    ensureGui();
    const int w = 1920, h = 960;
    const ScrollBars bars(w, h, 0, 0);
    {
        ProjectState records;
        PanoramaSettings settings;
        GeoLocation geo;
        records.stage = 5;
        PanoramaMultiRow panorama(u"bench", 1, &records, &settings, &geo);
        const int count = 40, iw = 2500, ih = 1000;
        for (int i = 0; i < count; ++i) {
            auto* entry = new ImageEntry();
            entry->workingImage = std::make_unique<PanoImage>(iw, ih, PixelType::Rgba8);
            for (int y = 0; y < ih; ++y) {
                PixelRgba8* row = entry->workingImage->rowAs<PixelRgba8>(y);
                for (int x = 0; x < iw; ++x) row[x] = {std::uint8_t(x), std::uint8_t(y), std::uint8_t(i * 6), 0};
            }
            entry->params.yaw = (i % 10) * 36.0;
            entry->params.pitch = -54.0 + (i / 10) * 36.0;
            entry->params.hfov = 45.0;
            insertImageEntry(panorama.images, entry, i);
            panorama.placedImages.push_back(entry);
        }
        ViewState view;
        view.panorama = &panorama;
        QImage canvas(w, h, QImage::Format_RGB32);
        FlatView2D flat(&canvas, 1.0);
        int mode = 1, edit = 0;
        flat.panorama = &panorama;
        flat.viewState = &view;
        flat.previewMode = &mode;
        flat.editMode = &edit;
        flat.showImageNumbers = false;
        double load[1] = {0};
        const double cpu0 = benchsupport::processCpuUs();
        for (auto _ : state) {
            flat.invalidate();
            flat.render(&canvas, nullptr);
            benchmark::DoNotOptimize(canvas.constBits());
        }
        const double cpu = benchsupport::processCpuUs() - cpu0;
        getloadavg(load, 1);
        state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
        state.counters["cpu_ms_per_frame"] = cpu / 1000.0 / double(state.iterations());
        state.counters["load1"] = load[0];
        panorama.placedImages.clear();
        releaseImageList(panorama.images);
    }
}
BENCHMARK(BM_MultiRowPreview100MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The aligned layout of the overview: the force-directed placement, 200 rounds over all pairs.
void BM_LayoutOverviewGraph(benchmark::State& state)
{
    ensureGui();
    Document doc(int(state.range(0)), 16, 12);
    for (auto _ : state) {
        LayoutOverview overview(nullptr, 1.0);
        overview.layout(&doc.panorama);
        benchmark::DoNotOptimize(overview.positions.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LayoutOverviewGraph)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
