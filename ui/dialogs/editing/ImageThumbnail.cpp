/*
 * Draws a reduced, centred copy of an image and writes a number over it. Each target pixel takes a
 * single source pixel without averaging, rows are shared out over the thread pool, and the display
 * colour transform then runs over the covered rectangle. The number has to be drawn last, because
 * drawing the thumbnail first refills the whole target.
 */
#include "ui/dialogs/editing/ImageThumbnail.h"

#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/ThreadPool.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>

using namespace norv;

namespace {

// Sixteen-bit channels keep their high byte, so 65535 gives 255 and 255 gives 0. A type not listed
// returns the zeroed pixel, which is drawn black.
PixelRgba8 samplePixel(const tbaseImageData& image, int type, const PixelConverter* converter, int x, int y)
{
    PixelRgba8 out{};
    if (type == PixelType::Rgba8) {
        out = image.rowAs<PixelRgba8>(y)[x];
    } else if (type == PixelType::Rgba16) {
        const PixelRgba16& p = image.rowAs<PixelRgba16>(y)[x];
        out = {std::uint8_t(p.b >> 8), std::uint8_t(p.g >> 8), std::uint8_t(p.r >> 8), std::uint8_t(p.a >> 8)};
    } else if (type == PixelType::RgbaHalf) {
        const PixelRgbaHalf& p = image.rowAs<PixelRgbaHalf>(y)[x];
        if (converter)
            converter->halfToRgba8(p, out);
        else
            halfToRgba8Default(p, out);
    }
    return out;
}

} // namespace

void drawImageThumbnail(ColourContext* colours, const tbaseImageData& image, QImage& target, QRgb background,
                        int margin)
{
    const int targetWidth = target.width();
    const int targetHeight = target.height();
    const QRgb clearBackground = background & 0x00FFFFFFu;
    for (int y = 0; y < targetHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(target.scanLine(y));
        for (int x = 0; x < targetWidth; ++x) row[x] = x < margin ? clearBackground : background;
    }
    if (!image.hasMemory() || image.width() <= 0 || image.height() <= 0) return;

    // The smaller ratio fits the image beside the margin. For an 80 x 76 target with margin 4, a
    // 608 x 304 image gives d = 0.125, a 76 x 38 picture at x0 = 4, y0 = 19, and column 75 reads
    // source column 600.
    const double d = std::min(double(targetWidth - margin) / image.width(), double(targetHeight) / image.height());
    if (d <= 0) return;
    const int f = int(image.width() * d);
    const int g = int(image.height() * d);
    const int x0 = (targetWidth - f) / 2 + margin / 2;
    const int y0 = (targetHeight - g) / 2;
    const int type = canonicalPixelType(image.pixelType());
    const PixelConverter* converter = colours ? &colours->converter : nullptr;

    ThreadPool::parallelFor(
        poolMain, 0, g,
        [&](int i) {
            const int ty = y0 + i;
            const int sy = int(i / d);
            if (ty < 0 || ty >= targetHeight || sy >= image.height()) return;
            // Each task writes only its own row. The fill above has already given the QImage its
            // own buffer, so scanLine() makes no copy here.
            auto* out = reinterpret_cast<QRgb*>(target.scanLine(ty));
            for (int j = 0; j < f && x0 + j < targetWidth; ++j) {
                const int sx = int(j / d);
                if (sx >= image.width() || x0 + j < 0) continue;
                const PixelRgba8 p = samplePixel(image, type, converter, sx, sy);
                // Full alpha marks a pixel as left out, so masked parts show the background.
                out[x0 + j] = p.a == 255 ? background : qRgb(p.r, p.g, p.b);
            }
        },
        LoopSchedule::Chunks);

    if (colours && x0 >= 0 && x0 < targetWidth) {
        const int right = std::min({x0 + f - 1, targetWidth, x0 + int((image.width() - 0.5) * d)});
        const int bottom = std::min({y0 + g - 1, targetHeight, y0 + int((image.height() - 0.5) * d)});
        colours->applyDisplayTransform(target, x0, y0, right, bottom, true);
    }
}

void drawThumbnailNumber(QImage& target, const QFont& font, int margin, int number)
{
    QPainter painter(&target);
    painter.setFont(font);
    const QRect box(margin + 1, 1, target.width() - margin - 2, target.height() - 2);
    const QString text = QString::number(number);
    // Four shifted copies form a grey and black edge; white comes last so that it stays on top and
    // the number is readable on any picture.
    const struct
    {
        int dx, dy;
        QRgb colour;
    } passes[] = {{-1, 0, 0x909090}, {0, -1, 0x909090}, {0, 1, 0x606060}, {1, 0, 0x000000}, {0, 0, 0xFFFFFF}};
    for (const auto& p : passes) {
        painter.setPen(QColor(p.colour));
        painter.drawText(box.translated(p.dx, p.dy), Qt::AlignLeft | Qt::TextWordWrap, text);
    }
}
