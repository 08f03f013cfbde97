/*
 * Builds small test images, turns them into the engine's in-memory and stream images, and samples
 * those through their tables. Pixels are given as four doubles and packed by storePixel into an
 * OracleImage, whose rows follow each other without padding; toMemImage and toStreamImage then
 * copy its rows byte for byte. Both sampling functions end in sampleTable, which refills the
 * image's own table before calling a slot, so they change the image's table as a side effect.
 */
#include "SamplerTestSupport.h"

#include "engine/image/PixelTypes.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "lib/2D/HalfFloat.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace norv::test {

const char* formatName(Fmt format)
{
    // Indexed by the enumerator's value, so the entries must stay in the order of Fmt; the same
    // holds for the table in pixelTypeOf.
    static constexpr const char* names[] = {"U8", "U16", "Half", "Float"};
    return names[int(format)];
}

int pixelTypeOf(Fmt format)
{
    static constexpr int types[] = {PixelType::Rgba8, PixelType::Rgba16, PixelType::RgbaHalf,
                                    PixelType::RgbaFloat};
    return types[int(format)];
}

// Both FMA variants share one family, so results are grouped by whether multiply and add are
// fused, not by variant.
Family familyOf(SamplerCpuVariant variant)
{
    return variant == SamplerCpuVariant::FmaF16c || variant == SamplerCpuVariant::Fma ? Family::Fused
                                                                                      : Family::Unfused;
}

// Filtering matters wherever kernels are actually called: executing an instruction the processor
// lacks would end the program.
std::vector<SamplerCpuVariant> availableVariants()
{
    std::vector<SamplerCpuVariant> variants;
    for (SamplerCpuVariant v : {SamplerCpuVariant::Generic, SamplerCpuVariant::Sse2, SamplerCpuVariant::Fma,
                                SamplerCpuVariant::FmaF16c})
        if (samplerCpuVariantRuns(v)) variants.push_back(v);
    return variants;
}

// Channels are converted without scaling or clamping, so integer formats need values within their
// range, and fractions are cut off: 2.9 becomes 2 in U8.
void storePixel(Fmt format, const Colour& c, std::uint8_t* dst)
{
    const double channels[4] = {c.b, c.g, c.r, c.a};
    for (int i = 0; i < 4; ++i) {
        switch (format) {
        case Fmt::U8:
            dst[i] = std::uint8_t(channels[i]);
            break;
        case Fmt::U16: {
            const std::uint16_t w = std::uint16_t(channels[i]);
            // memcpy avoids any demand on the alignment of dst, which is a plain byte pointer. For
            // i = 2, red lands in bytes 4 and 5.
            std::memcpy(dst + 2 * i, &w, 2);
            break;
        }
        case Fmt::Half: {
            std::uint16_t h = floatToHalfTablePath(float(channels[i]));
            std::memcpy(dst + 2 * i, &h, 2);
            break;
        }
        case Fmt::Float: {
            const float f = float(channels[i]);
            std::memcpy(dst + 4 * i, &f, 4);
            break;
        }
        }
    }
}

// The inverse of storePixel, equally unscaled: a U8 channel of 255 loads as 255.0, not 1.0.
Colour loadPixel(Fmt format, const std::uint8_t* src)
{
    double channels[4];
    for (int i = 0; i < 4; ++i) {
        switch (format) {
        case Fmt::U8:
            channels[i] = src[i];
            break;
        case Fmt::U16: {
            std::uint16_t w;
            std::memcpy(&w, src + 2 * i, 2);
            channels[i] = w;
            break;
        }
        case Fmt::Half: {
            std::uint16_t h;
            std::memcpy(&h, src + 2 * i, 2);
            channels[i] = halfToFloatTable[h];
            break;
        }
        case Fmt::Float: {
            float f;
            std::memcpy(&f, src + 4 * i, 4);
            channels[i] = f;
            break;
        }
        }
    }
    return {channels[0], channels[1], channels[2], channels[3]};
}

// The fourth channel differs by format: the integer formats have every channel at its maximum,
// while half and float have 1, 1, 1 and a fourth channel of 0.
std::vector<std::uint8_t> emptyPixel(Fmt format)
{
    std::vector<std::uint8_t> bytes(formatBytes(format));
    if (format == Fmt::U8 || format == Fmt::U16)
        storePixel(format,
                   format == Fmt::U8 ? Colour{255, 255, 255, 255} : Colour{65535, 65535, 65535, 65535},
                   bytes.data());
    else
        storePixel(format, {1, 1, 1, 0}, bytes.data());
    return bytes;
}

OracleImage makeImage(Fmt format, int width, int height, const Colour& fill)
{
    OracleImage image;
    image.width = width;
    image.height = height;
    image.format = format;
    // Widening the width first makes the whole product a size_t. A 6 x 5 Half image takes 6 * 5 *
    // 8 = 240 bytes.
    image.bytes.resize(std::size_t(width) * height * formatBytes(format));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) setPixel(image, x, y, fill);
    return image;
}

// Coordinates are not checked, so x and y must lie inside the image. In a U16 image 6 pixels wide,
// pixel (2, 3) starts at byte (3 * 6 + 2) * 8 = 160.
void setPixel(OracleImage& image, int x, int y, const Colour& c)
{
    storePixel(image.format, c,
               image.bytes.data() + (std::size_t(y) * image.width + x) * formatBytes(image.format));
}

OracleImage columnImage(Fmt format, int width, int height, const std::vector<double>& columns, double fourth)
{
    OracleImage image = makeImage(format, width, height, {0, 0, 0, fourth});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The list repeats across the width: {0, 255} over five columns gives 0, 255, 0, 255,
            // 0. It must not be empty, as the remainder would then divide by zero.
            const double v = columns[x % columns.size()];
            setPixel(image, x, y, {v, v, v, fourth});
        }
    return image;
}

// The generator is taken by reference and moves on, so successive calls give different images and
// the order of calls decides their content.
OracleImage randomImage(Fmt format, int width, int height, std::mt19937& random)
{
    OracleImage image = makeImage(format, width, height, {0, 0, 0, 0});
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> word(0, 65535);
    std::uniform_real_distribution<double> value(-0.5, 3.0);
    std::uniform_int_distribution<int> rare(0, 99);
    // 60000 lies just below 65504, the largest finite half, so it tests large values without
    // becoming infinite.
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               0.0,
                               -0.0,
                               60000.0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double c[4];
            for (int i = 0; i < 4; ++i) {
                switch (format) {
                case Fmt::U8:
                    // About 15 of 100 channels are forced to an end of the range, split evenly
                    // between 0 and 255, since a uniform draw would seldom hit either.
                    c[i] = rare(random) < 15 ? (rare(random) < 50 ? 0 : 255) : byte(random);
                    break;
                case Fmt::U16:
                    c[i] = rare(random) < 15 ? (rare(random) < 50 ? 0 : 65535) : word(random);
                    break;
                default:
                    // Each channel draws by itself, so a NaN or infinity can sit beside ordinary
                    // channels. At 3 in 100 per channel, roughly one pixel in nine has at least
                    // one special value.
                    c[i] = rare(random) < 3 ? specials[rare(random) % 6] : value(random);
                    break;
                }
            }
            setPixel(image, x, y, {c[0], c[1], c[2], c[3]});
        }
    return image;
}

std::unique_ptr<tbaseImageData> toMemImage(const OracleImage& image, bool blocked)
{
    auto mem = std::make_unique<tbaseImageData>(image.width, image.height, pixelTypeOf(image.format));
    if (blocked) {
        // One row per block: every row lies in memory of its own.
        mem->setBlockLimit(image.width * formatBytes(image.format));
        // Comes after the limit is set, so that the rows are laid out under it.
        mem->allocate();
    }
    const std::size_t rowBytes = std::size_t(image.width) * formatBytes(image.format);
    // Copied row by row through rowPointer, because rows of a blocked image need not follow each
    // other in memory.
    for (int y = 0; y < image.height; ++y) std::memcpy(mem->rowPointer(y), image.pixel(0, y), rowBytes);
    return mem;
}

std::unique_ptr<QMRenderer::StreamImage> toStreamImage(const OracleImage& image, int rowsPerBlock)
{
    using QMRenderer::StreamImage;
    const std::size_t rowBytes = std::size_t(image.width) * formatBytes(image.format);
    // Rows are rounded up to a multiple of 16 bytes: a U8 row of 5 pixels has 20 bytes and counts
    // as 32, so two rows per block give 64. The setting belongs to the class, not to one image, so
    // it is made just before construction and reset to 0 right after.
    StreamImage::setLayoutBlockBytes(std::int64_t((rowBytes + 15) / 16 * 16) * rowsPerBlock);
    auto stream = std::make_unique<StreamImage>(image.width, image.height, pixelTypeOf(image.format), false);
    StreamImage::setLayoutBlockBytes(0);
    for (int y = 0; y < image.height; ++y) {
        // Each lock is paired with an unlock for the same row and worker, so filling the image
        // leaves no pins of its own for pinnedTotal to count.
        std::memcpy(stream->lockRow(y, false, currentWorkerIndex()), image.pixel(0, y), rowBytes);
        stream->unlockRow(y, currentWorkerIndex());
    }
    return stream;
}

int pinnedTotal(const QMRenderer::StreamImage& image)
{
    int total = 0;
    for (std::uint32_t b = 0; b < image.blockCount; ++b) total += image.pinCount(int(b));
    return total;
}

namespace {

std::vector<std::uint8_t> sampleTable(SamplerTable& table, SamplerCpuVariant variant, bool stream, int kind,
                                      Fmt format, bool wrap, double x, double y)
{
    // The kind has to be set before the fill, which reads it. An invalid kind would leave the
    // earlier kernels in place and sample with those.
    table.kind = InterpolationKind(kind);
    table.fill(variant, stream);
    // The filler exposes bytes that the kernel fails to write.
    std::vector<std::uint8_t> out(formatBytes(format), 0xA5);
    // Wrapping slots follow the four plain ones: Half is 2, so wrapping Half is slot 6. The kernel
    // gets only the table, so this must be the image's own table, not a copy.
    table.slots[int(format) + (wrap ? 4 : 0)](&table, x, y, out.data());
    return out;
}

} // namespace

std::vector<std::uint8_t> sampleMem(tbaseImageData& image, SamplerCpuVariant variant, int kind, Fmt format,
                                    bool wrap, double x, double y)
{
    return sampleTable(image.samplerTable, variant, false, kind, format, wrap, x, y);
}

std::vector<std::uint8_t> sampleStream(QMRenderer::StreamImage& image, SamplerCpuVariant variant, int kind,
                                       Fmt format, bool wrap, double x, double y)
{
    return sampleTable(image.samplerTable, variant, true, kind, format, wrap, x, y);
}

std::string bytesToHex(const std::uint8_t* bytes, int count)
{
    std::string s;
    char buffer[4];
    for (int i = 0; i < count; ++i) {
        // Two digits and the terminating null fit the buffer. A space follows every fourth byte
        // except at the end, so 01 02 03 04 05 prints as "01020304 05".
        std::snprintf(buffer, sizeof buffer, "%02x", bytes[i]);
        s += buffer;
        if (i + 1 < count && (i % 4) == 3) s += ' ';
    }
    return s;
}

} // namespace norv::test
