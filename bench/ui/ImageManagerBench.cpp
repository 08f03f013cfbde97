// The image manager's first fill (a row with thumbnail, cells and tool tip per image) of a
// 500-image project, beside the project's own load of the same 500 files in the same run. The
// load's benchmark reports `ratio`: the fill's time over the load's (below 1: the fill is faster).
#include "bench/engine/project/BenchSupport.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/PanoDocument.h"
#include "ui/imagemanager/ImageManageWidget.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int imageCount = 500;

struct Fixture : norv::bench::BenchFiles
{
    std::vector<std::u16string> paths;
    std::unique_ptr<norv::PanoDocument> loaded;

    Fixture() : BenchFiles("norv-image-manager-bench")
    {
        // Small photographs, each a little different, as a large shoot's previews would be.
        for (int i = 0; i < imageCount; ++i) {
            QImage image(320, 240, QImage::Format_RGB32);
            image.fill(QColor::fromHsv((i * 7) % 360, 120, 200));
            QPainter painter(&image);
            painter.drawEllipse(20 + i % 200, 40, 80, 60);
            painter.end();
            const std::string path = folder + "/view" + std::to_string(i) + ".jpg";
            image.save(QString::fromStdString(path), "JPEG", 90);
            paths.push_back(norv::utf8ToWide(path));
        }
        loaded = load();
    }

    std::unique_ptr<norv::PanoDocument> load() const
    {
        auto document = std::make_unique<norv::PanoDocument>(u"bench", 1, 2, norv::PanoDocument::PreviewFinished{});
        document->panorama->loadImages(paths, false, nullptr, 0, true);
        return document;
    }
};

Fixture& fixture()
{
    static int argc = 1;
    static char name[] = "norv_image_manager_bench";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Left to the process's end: destroyed among the statics, the application object would run
    // its clean-up after the toolkit's own statics are gone.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
    static Fixture f;
    return f;
}

void BM_ImageManagerPopulate500(benchmark::State& state)
{
    Fixture& f = fixture();
    if (f.loaded->panorama->images.size() != std::size_t(imageCount)) {
        state.SkipWithError("the images did not load");
        return;
    }
    norv::bench::measure(state, "500", false, imageCount, [&] {
        ImageManageWidget manager(f.loaded->panorama.get());
        manager.populate();
        benchmark::DoNotOptimize(manager.tree());
    });
}

void BM_ProjectLoad500(benchmark::State& state)
{
    Fixture& f = fixture();
    norv::bench::measure(state, "500", true, imageCount, [&] {
        auto document = f.load();
        benchmark::DoNotOptimize(document->panorama->images.data());
    });
    // The last case: the project goes while the engine still runs (main stops it before the
    // statics end).
    f.loaded.reset();
}

} // namespace

BENCHMARK(BM_ImageManagerPopulate500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectLoad500)->Unit(benchmark::kMillisecond)->UseRealTime();
