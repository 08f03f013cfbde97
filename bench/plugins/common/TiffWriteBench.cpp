// Writing a 25 MP 8-bit page through the general image plug-in's TIFF writer (strips compressed
// side by side), beside the same page written by libtiff's own strip encoder on one thread
// (same tags, predictor, deflate level and strips), in the same run. Prints wall and processor
// seconds of both and ours / libtiff's ratios.

#include "bench/plugins/common/PhotoLikePixels.h"
#include "plugins/abi/ImageIoAbi.h"
#include "plugins/common/Formats.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int width = 6700, height = 3750;

std::vector<std::uint8_t>& pixels()
{
    // Built on the first call and kept until exit. Both writers read this one page of 6700 * 3750
    // * 4 = 100,500,000 bytes.
    static std::vector<std::uint8_t> p = benchsupport::photoLikePixels(width, height);
    return p;
}

extern "C" void* pageRowPointer(void*, int row, int)
{
    // Hands out an address inside the shared page, so no row is copied here and pageRowDone has
    // nothing to release.
    return row >= 0 && row < height ? pixels().data() + std::size_t(row) * width * 4 : nullptr;
}
extern "C" void pageRowDone(void*, int) {}

bool saveOurs(const std::u16string& file)
{
    IORecord r{};
    r.fileName = file.c_str();
    r.pixelFormat = r.requestedFormat = r.writePixelFormat = IoPixelType::Rgba8;
    r.width = width;
    r.height = height;
    r.resolutionX = r.resolutionY = 72 << 16;
    r.saveRowPointer = pageRowPointer;
    r.saveRowDone = pageRowDone;
    return norv::common::saveTiff(r, false);
}

// The page as the writer lays it out, with every strip handed to libtiff's encoder.
bool saveWithLibtiff(const std::string& file)
{
    TIFF* tif = TIFFOpen(file.c_str(), "wl");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    // The compression is set before the deflate level and the predictor because libtiff knows
    // those two tags only once the codec that defines them has been chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 5);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    const std::size_t rowBytes = std::size_t(width) * 4;
    // Whole rows that fit in 256 KiB: 262,144 / 26,800 gives 9 rows, or 241,200 bytes a strip. The
    // page then takes 417 strips. The division must not come to 0, or the loop below would never
    // advance; that holds while a row is no longer than 256 KiB.
    const std::uint32_t rowsPerStrip = std::uint32_t((256 * 1024) / rowBytes);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    std::vector<std::uint8_t> strip(rowBytes * rowsPerStrip);
    bool ok = true;
    for (std::uint32_t y0 = 0; ok && y0 < std::uint32_t(height); y0 += rowsPerStrip) {
        // The last strip is shorter: it starts at row 3,744 and has 6 rows left.
        const std::uint32_t rows = std::min<std::uint32_t>(rowsPerStrip, std::uint32_t(height) - y0);
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint8_t* s = pixels().data() + std::size_t(y0 + r) * rowBytes;
            std::uint8_t* d = strip.data() + r * rowBytes;
            for (int x = 0; x < width; ++x, s += 4, d += 4)
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = std::uint8_t(255 - s[3]);
        }
        const tmsize_t bytes = tmsize_t(rows * rowBytes);
        // libtiff returns the number of bytes it took, or -1 on an error; anything but the full
        // strip ends the loop.
        ok = TIFFWriteEncodedStrip(tif, y0 / rowsPerStrip, strip.data(), bytes) == bytes;
    }
    ok = ok && TIFFWriteDirectory(tif) == 1;
    // Reached after a failed strip as well, since the handle has to be closed either way.
    TIFFClose(tif);
    return ok;
}

// Processor time of the whole process, summed over its threads. Work spread over several threads
// can therefore show more processor seconds than wall seconds.
double processorSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <typename F>
void timed(F&& f, double& wall, double& processor, bool& ok)
{
    // The processor clock is read outside the two wall-clock readings, so the wall time covers
    // little beyond f itself.
    const double p0 = processorSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    ok = f();
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    processor = processorSeconds() - p0;
}

void BM_TiffWrite25MP(benchmark::State& state)
{
    // Builds the page now; otherwise the first timed write, which is ours, would also pay for
    // generating it.
    pixels();
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string ours = (dir / "norv-bench-tiff-ours.tif").string();
    const std::string peer = (dir / "norv-bench-tiff-libtiff.tif").string();
    const std::u16string oursWide(ours.begin(), ours.end());
    double oursWall = 0, oursProcessor = 0, peerWall = 0, peerProcessor = 0;
    for (auto _ : state) {
        bool ok1 = false, ok2 = false;
        // The times are overwritten on each pass, so the counters after the loop describe the last
        // pass and are not averages.
        timed([&] { return saveOurs(oursWide); }, oursWall, oursProcessor, ok1);
        timed([&] { return saveWithLibtiff(peer); }, peerWall, peerProcessor, ok2);
        if (!ok1 || !ok2) {
            state.SkipWithError("a write failed");
            break;
        }
        // Only our wall time becomes the benchmark's reported time; libtiff's appears in the
        // counters alone.
        state.SetIterationTime(oursWall);
    }
    state.counters["ours_wall_s"] = oursWall;
    state.counters["ours_cpu_s"] = oursProcessor;
    state.counters["libtiff_wall_s"] = peerWall;
    state.counters["libtiff_cpu_s"] = peerProcessor;
    // Below 1 means ours took less: 0.5 s against 2 s gives 0.25. A peer time of zero gives 0
    // instead of a division by zero.
    state.counters["ratio_wall"] = peerWall > 0 ? oursWall / peerWall : 0;
    state.counters["ratio_cpu"] = peerProcessor > 0 ? oursProcessor / peerProcessor : 0;
    // Read before the files are removed. The sizes show whether a difference in speed came with a
    // difference in compression.
    state.counters["ours_MB"] = double(std::filesystem::file_size(ours)) / 1e6;
    state.counters["libtiff_MB"] = double(std::filesystem::file_size(peer)) / 1e6;
    std::filesystem::remove(ours);
    std::filesystem::remove(peer);
}
// UseManualTime makes the library take the value given to SetIterationTime; without it the libtiff
// write would count as well.
BENCHMARK(BM_TiffWrite25MP)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
