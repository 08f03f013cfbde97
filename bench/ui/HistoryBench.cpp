// What every menu update spends on a large project: before the menus show what undo takes back,
// the window records its pending edit in the document's history, which describes the project as
// it stands and compares it with the last step's. The project: 200 aligned views joined by 200
// pairs of 250 control points each (50 000 points). Two cases: nothing changed since the last
// step (the common update), and one image turned a little (a new step).
#include "bench/engine/project/BenchSupport.h"
#include "engine/io/PathUtilities.h"
#include "engine/matching/ImagePair.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/DocumentHistory.h"

#include <QCoreApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int imageCount = 200;
constexpr int pointsPerPair = 250;

struct Fixture : norv::bench::BenchFiles
{
    std::unique_ptr<norv::PanoDocument> document;
    std::unique_ptr<DocumentHistory> history;

    Fixture() : BenchFiles("norv-history-bench")
    {
        std::vector<std::u16string> paths;
        for (int i = 0; i < imageCount; ++i) {
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(QColor::fromHsv((i * 7) % 360, 120, 200));
            const std::string path = folder + "/view" + std::to_string(i) + ".jpg";
            image.save(QString::fromStdString(path), "JPEG", 90);
            paths.push_back(norv::utf8ToWide(path));
        }
        document = std::make_unique<norv::PanoDocument>(u"bench", 1, 2, norv::PanoDocument::PreviewFinished{});
        auto& pano = static_cast<norv::PanoramaMultiRow&>(*document->panorama);
        pano.loadImages(paths, false, nullptr, 0, true);
        // A ring of pairs, each image with its neighbour, as a long shoot's alignment leaves it.
        const int size[2] = {64, 48};
        for (int i = 0; i < int(pano.images.size()); ++i) {
            std::vector<norv::ControlPoint> points(pointsPerPair);
            for (int k = 0; k < pointsPerPair; ++k) {
                points[std::size_t(k)].xA = 0.25 * k;
                points[std::size_t(k)].yA = 0.1 * (k + i);
                points[std::size_t(k)].xB = 0.25 * k + 3.0;
                points[std::size_t(k)].yB = 0.1 * (k + i) + 1.0;
                points[std::size_t(k)].residual = 0.5;
            }
            auto pair = std::make_unique<norv::ImagePair>();
            pair->initFromPoints(size, size, 1.0, 1.0, {}, nullptr, nullptr);
            pair->points = std::move(points);
            pair->imageA = i;
            pair->imageB = (i + 1) % int(pano.images.size());
            pano.matchGraph.pairs.push_back(std::move(pair));
        }
        pano.matchGraph.buildComponents();
        for (norv::ImageEntry* entry : pano.images) pano.placedImages.push_back(entry);
        document->projectState.stage = 10;
        std::size_t stored = 0;
        for (const auto& pair : pano.matchGraph.pairs) stored += pair->points.size();
        if (stored != std::size_t(imageCount) * pointsPerPair) std::fprintf(stderr, "only %zu control points\n", stored);
        history = std::make_unique<DocumentHistory>([this] { return document.get(); }, [] {});
        history->record(QStringLiteral("start"));
    }

    ~Fixture()
    {
        history->release();
        history.reset();
    }
};

Fixture& fixture()
{
    static int argc = 1;
    static char name[] = "norv_history_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
    static Fixture f;
    return f;
}

bool ready(benchmark::State& state, Fixture& f)
{
    if (f.document->panorama->images.size() == std::size_t(imageCount)) return true;
    state.SkipWithError("the images did not load");
    return false;
}

void BM_MenuUpdateRecordUnchanged(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!ready(state, f)) return;
    norv::bench::measure(state, "unchanged", false, 1, [&] {
        benchmark::DoNotOptimize(f.history->record(QStringLiteral("Bearbeitung")));
    });
}

void BM_MenuUpdateRecordOneImageTurned(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!ready(state, f)) return;
    double yaw = 0.0;
    norv::bench::measure(state, "turned", false, 1, [&] {
        yaw += 0.5;
        f.document->panorama->images.front()->params.yaw = yaw;
        benchmark::DoNotOptimize(f.history->record(QStringLiteral("Bildausrichtung")));
    });
}

} // namespace

BENCHMARK(BM_MenuUpdateRecordUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MenuUpdateRecordOneImageTurned)->Unit(benchmark::kMillisecond);
