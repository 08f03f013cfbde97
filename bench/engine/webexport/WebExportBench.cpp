// The whole interactive export as the command line runs it (prepare without the dialog, then
// export through the tourgen module: tiles, parameter, skin and page files, viewer copy) on a
// 39 MP panorama, beside libvips' dzsave of the same pixels in the same run, and beside the tile
// writer alone. Prints wall time, peak resident memory and the ratios. Run by hand: CI builds but
// does not run benchmarks.
#include "engine/webexport/WebExportHost.h"

#include "bench/PeakMemory.h"
#include "engine/host/Folders.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/webtiles/WebTileExport.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/PanoramaSettings.h"
#include "platform/folders.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>

#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace norv;
using norv::QMRenderer::RowPin;
using norv::QMRenderer::StreamImage;
namespace fs = std::filesystem;

const std::string workFolder = (fs::temp_directory_path() / "norv_webexport_bench/").string();

// A 2:1 panorama with gradients, stripes and a hashed grain, so the encoder works as on a photo;
// the same pixels as a PPM for libvips.
struct Source
{
    std::unique_ptr<StreamImage> image;
    std::string vipsFile;
};

Source& source39()
{
    static Source s;
    if (s.image) return s;
    const int height = int(std::sqrt(39e6 / 2)), width = 2 * height;
    s.image = std::make_unique<StreamImage>(width, height, PixelType::Rgba8, false);
    fs::create_directories(workFolder);
    const std::string ppm = workFolder + "source.ppm";
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    std::vector<char> rgb(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        RowPin row(*s.image, y, false, currentWorkerIndex());
        auto* px = row.as<PixelRgba8>();
        for (int x = 0; x < width; ++x) {
            std::uint32_t grain = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u;
            grain = (grain ^ (grain >> 15)) & 31;
            const int r = 90 + int(70 * std::sin(x * 0.0021)) + int(grain);
            const int g = 100 + int(60 * std::cos(y * 0.0033 + x * 0.0007)) + ((x / 113) % 3) * 12;
            const int b = 120 + int(50 * std::sin((x + y) * 0.0011)) + int(grain / 2);
            px[x] = {std::uint8_t(std::clamp(b, 0, 255)), std::uint8_t(std::clamp(g, 0, 255)),
                     std::uint8_t(std::clamp(r, 0, 255)), 0};
            rgb[3 * x] = char(px[x].r), rgb[3 * x + 1] = char(px[x].g), rgb[3 * x + 2] = char(px[x].b);
        }
        out.write(rgb.data(), std::streamsize(rgb.size()));
    }
    out.close();
    s.vipsFile = workFolder + "source.v";
    std::system(("vips copy '" + ppm + "' '" + s.vipsFile + "' >/dev/null 2>&1").c_str());
    return s;
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double dzsaveSeconds(const Source& s)
{
    if (std::system("command -v vips >/dev/null 2>&1") != 0 || !fs::exists(s.vipsFile)) return -1;
    fs::remove_all(workFolder + "dz_files");
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(("vips dzsave '" + s.vipsFile + "' '" + workFolder +
                                    "dz' --tile-size 512 --overlap 0 --depth onetile --suffix .jpg[Q=80] "
                                    ">/dev/null 2>&1")
                                       .c_str());
    return status == 0 ? seconds(start) : -1;
}

// flat: a flat document (flat tile levels); else the full sphere as cube faces.
void BM_InteractiveExport(benchmark::State& state)
{
    const bool flat = state.range(0) == 0;
    Source& s = source39();
    programFolder = platform::fromUtf8(platform::executableFolder());
    PanoramaSettings settings;
    WebExportDocument document;
    document.settings = &settings;
    document.flatImage = flat;
    const std::string folder = workFolder + (flat ? "flat/" : "cube/");
    double exportSeconds = 0, peak = 0;
    for (auto _ : state) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        benchsupport::resetPeakResident();
        const auto start = std::chrono::steady_clock::now();
        configureInteractiveExport(document, s.image->width(), s.image->height(), true,
                                   platform::fromUtf8(folder + "tour.html"));
        if (runInteractiveExport(s.image.get(), document, 1, true) != 0) state.SkipWithError("export failed");
        exportSeconds = seconds(start);
        state.SetIterationTime(exportSeconds);
        peak = double(benchsupport::peakResidentBytes());
    }
    state.counters["MP"] = s.image->width() * double(s.image->height()) / 1e6;
    state.counters["peakRssMB"] = peak / (1 << 20);

    // The tile writer alone on the same panorama: what the rest of the export adds.
    QJsonObject node;
    fs::remove_all(workFolder + "tilesonly");
    const auto start = std::chrono::steady_clock::now();
    webtiles::exportWebTiles(s.image.get(), 1, platform::fromUtf8(workFolder + "tilesonly/"), u"", u"tour",
                             node, s.image->width(), s.image->height(), 0, flat ? 2 : 1, 80, 360, -90, 90, 1,
                             nullptr, nullptr, nullptr, 0, nullptr, nullptr);
    const double tilesOnly = seconds(start);
    state.counters["tilesOnlyS"] = tilesOnly;
    state.counters["ratioToTilesOnly"] = exportSeconds / tilesOnly;
    const double dz = dzsaveSeconds(s);
    if (dz > 0) {
        state.counters["dzsaveS"] = dz;
        state.counters["ratioToDzsave"] = exportSeconds / dz;
    }
}

} // namespace

BENCHMARK(BM_InteractiveExport)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("cube")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
