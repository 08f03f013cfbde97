// Scrolls document windows over a project of 100 small generated images (the multi-row input
// overview and the single-row strip) and reports the longest time the event loop went without
// running: the canvas must keep up with the scroll bar within the 3D view's 20 ms render tick.

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/view/PanoDocument.h"
#include "tests/ScratchFolder.h"
#include "ui/document/DocumentHooks.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/MyMDIArea.h"
#include "ui/document/PanoScrollCanvas.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

void ensureApplication()
{
    if (QApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "norv_ui_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// 100 JPEG files of 240 x 180 pixels: gradients with a few random shapes each.
QList<QUrl> generatedImages(const ScratchFolder& folder)
{
    QList<QUrl> urls;
    std::mt19937 random(3);
    std::uniform_int_distribution<int> value(0, 255);
    for (int i = 0; i < 100; ++i) {
        QImage image(240, 180, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 240, 180);
        gradient.setColorAt(0, QColor(value(random), value(random), value(random)));
        gradient.setColorAt(1, QColor(value(random), value(random), value(random)));
        painter.fillRect(image.rect(), gradient);
        for (int k = 0; k < 12; ++k) {
            painter.setBrush(QColor(value(random), value(random), value(random)));
            painter.drawEllipse(value(random) % 240, value(random) % 180, 10 + value(random) / 8, 10 + value(random) / 8);
        }
        painter.end();
        const QString path = QString::fromStdString(folder.file("image" + std::to_string(i) + ".jpg"));
        image.save(path, "JPG", 90);
        urls << QUrl::fromLocalFile(path);
    }
    return urls;
}

struct ScrollResult
{
    int steps = 0;
    double longestStallMs = 0;
    double stall99Ms = 0; // 99th percentile of the gaps above 1 ms
    double paintMs = 0;   // mean time of a canvas paint
    double seconds = 0;
};

// Drives one scroll bar from its start to its end in steps of `step` pixels every 15 ms while a
// zero-interval timer measures the gaps between event-loop turns.
ScrollResult scrollThrough(MDIChildWin& window, bool horizontal, int step)
{
    QScrollBar* bar = horizontal ? window.canvas->horizontalScrollBar() : window.canvas->verticalScrollBar();
    ScrollResult result;
    QEventLoop loop;
    QElapsedTimer clock, gap;
    clock.start();
    gap.start();
    QTimer probe;
    probe.setInterval(0);
    std::vector<double> gaps;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double ms = gap.nsecsElapsed() / 1e6;
        result.longestStallMs = std::max(result.longestStallMs, ms);
        if (ms > 1.0) gaps.push_back(ms);
        gap.restart();
    });
    // The canvas paints, timed from the viewport's paint event to its end.
    struct PaintTimer : QObject
    {
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) {
                ++count;
                started.start();
                QTimer::singleShot(0, [this] {
                    if (started.isValid()) total += started.nsecsElapsed() / 1e6;
                    started.invalidate();
                });
            }
            return false;
        }
        QElapsedTimer started;
        double total = 0;
        int count = 0;
    } paints;
    window.canvas->viewport()->installEventFilter(&paints);
    QTimer driver;
    driver.setInterval(15);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (bar->value() >= bar->maximum()) {
            loop.quit();
            return;
        }
        window.scrollBarOperation(horizontal, 0, bar->value() + step);
        ++result.steps;
    });
    probe.start();
    driver.start();
    loop.exec();
    window.canvas->viewport()->removeEventFilter(&paints);
    result.seconds = clock.nsecsElapsed() / 1e9;
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty()) result.stall99Ms = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    result.paintMs = paints.count ? paints.total / paints.count : 0;
    return result;
}

void BM_ScrollHundredImageProject(benchmark::State& state)
{
    ensureApplication();
    ScratchFolder folder;
    const QList<QUrl> urls = generatedImages(folder);
    norv::ImageIoRegistry registry((QCoreApplication::applicationDirPath() + "/io/").toStdString());
    norv::imageIoRegistry = &registry;
    if (norv::appSettings.previewSize == 0) norv::appSettings.previewSize = 1000000;
    norv::HostCallbacks* previous = norv::hostCallbacks;
    norv::HostCallbacks table = *previous;
    installDocumentHostSlots(table);
    norv::hostCallbacks = &table;

    for (auto _ : state) {
        for (const int kind : {2, 0}) {
            MyMDIArea area;
            area.resize(1280, 800);
            area.show();
            auto* window = new MDIChildWin(&area, QStringLiteral("Bench"), kind);
            documentWindowHost.currentWindow = [window] { return window; };
            window->show();
            QApplication::processEvents();
            window->dropFiles(urls);
            QApplication::processEvents();
            // Before alignment both lay the images out side by side.
            const ScrollResult r = scrollThrough(*window, true, 40);
            const char* what = kind == 2 ? "multi-row input overview" : "single-row strip";
            std::printf("%s, %d images: %d scroll steps in %.2f s, longest event-loop stall %.1f ms, 99th "
                        "percentile %.1f ms, mean paint %.1f ms (render tick 20 ms)\n",
                        what, int(window->panorama()->images.size()), r.steps, r.seconds, r.longestStallMs,
                        r.stall99Ms, r.paintMs);
            state.counters[kind == 2 ? "overview_stall_ms" : "strip_stall_ms"] = r.longestStallMs;
            documentWindowHost = DocumentWindowHost();
            delete window;
        }
    }
    norv::hostCallbacks = previous;
    norv::imageIoRegistry = nullptr;
}
BENCHMARK(BM_ScrollHundredImageProject)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
