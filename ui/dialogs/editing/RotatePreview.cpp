/*
 * Draws the preview of a turned image row by row. Row 0 computes the geometry from the current
 * angle and sizes, stores it in the shared RotatePreviewState and posts the crop verdict to the
 * dialog. The later rows reuse that geometry, so a pass must begin with row 0. Pixels in the drawn
 * area are mapped back into the image by imagePixel, then colour managed, and only then overlaid
 * with raster and crop lines.
 */
#include "ui/dialogs/editing/RotatePreview.h"

#include "engine/image/ColourContext.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>

#include <algorithm>
#include <cmath>

using namespace norv;

RotatePreviewGeometry rotatePreviewGeometry(int width, int height, int previewWidth, int previewHeight,
                                            double radians)
{
    RotatePreviewGeometry g;
    const double c = std::cos(radians), s = std::sin(radians);
    // Corners about the centre in the order top left, top right, bottom right, bottom left; the
    // origin and edge vectors below rely on it.
    const double ox[4] = {-width / 2.0, width / 2.0, width / 2.0, -width / 2.0};
    const double oy[4] = {-height / 2.0, -height / 2.0, height / 2.0, height / 2.0};
    double px[4], py[4];
    for (int i = 0; i < 4; ++i) {
        px[i] = ox[i] * c - oy[i] * s;
        py[i] = ox[i] * s + oy[i] * c;
    }
    const double minX = *std::min_element(px, px + 4), minY = *std::min_element(py, py + 4);
    for (int i = 0; i < 4; ++i) {
        px[i] -= minX;
        py[i] -= minY;
    }
    double wb = *std::max_element(px, px + 4), hb = *std::max_element(py, py + 4);
    // Two pixels less per axis leave room for the frame. An unturned 800 x 400 image in a 400 x
    // 360 preview gives d = 800 / 398, about 2.01, and shrinks to about 398 x 199.
    const double d = std::max(hb / (previewHeight - 2), wb / (previewWidth - 2));
    if (d > 1) {
        for (int i = 0; i < 4; ++i) {
            px[i] /= d;
            py[i] /= d;
        }
        wb /= d;
        hb /= d;
    }
    auto place = [](double size, double bound, int& lo, int& hi, double* coords) {
        // Half the free space centres the box: size 400 and bound 200 give n = 100, lo = 100 and
        // hi = 300.
        const double n = (size - bound) / 2;
        if (bound >= size) {
            lo = 1;
            hi = int(size) - 1;
        } else {
            lo = std::max(1, int(n));
            hi = std::min(int(n + bound + 0.5), int(size) - 1);
        }
        for (int i = 0; i < 4; ++i) coords[i] += n;
    };
    place(previewWidth, wb, g.x0, g.x1, px);
    place(previewHeight, hb, g.y0, g.y1, py);
    g.cx = px[0];
    g.cy = py[0];
    g.ux = px[1] - px[0];
    g.uy = py[1] - py[0];
    g.vx = px[3] - px[0];
    g.vy = py[3] - py[0];
    for (int i = 0; i < 4; ++i) {
        g.cornerX[i] = int(px[i]);
        g.cornerY[i] = int(py[i]);
    }
    std::sort(g.cornerX, g.cornerX + 4);
    std::sort(g.cornerY, g.cornerY + 4);
    // The rectangle between the middle corner coordinates must cover more than about a quarter of
    // the bounding box. At 45 degrees a 100 x 100 square fails: its middle corners nearly
    // coincide, against a box of 20000 pixels.
    const long long kept = (long long)(g.cornerY[2] - g.cornerY[1] + 1) * (g.cornerX[2] - g.cornerX[1] + 1);
    g.cropPossible = kept > (long long)(hb * wb) / 4 + 1;
    return g;
}

RotatePreviewState& rotatePreviewState()
{
    static RotatePreviewState state;
    return state;
}

namespace {

std::uint32_t imagePixel(const RotatePreviewState& st, double x, double y)
{
    const RotatePreviewGeometry& g = st.geometry;
    const tbaseImageData& image = *st.image;
    // Inverts the map by Cramer's rule; inside the image u and v run from 0 up to 1.
    const double det = g.ux * g.vy - g.uy * g.vx;
    if (det == 0) return st.fill;
    const double dx = x - g.cx, dy = y - g.cy;
    const double u = (dx * g.vy - dy * g.vx) / det;
    const double v = (g.ux * dy - g.uy * dx) / det;
    // Tested before the cast, which rounds toward zero: u = -0.004 at width 200 is -0.8 and would
    // become column 0.
    if (u < 0 || v < 0) return st.fill;
    const int column = int(u * image.width()), row = int(v * image.height());
    if (column >= image.width() || row >= image.height()) return st.fill;
    const int bytes = bytesPerPixel(image.pixelType());
    if (bytes == 8) {
        const PixelRgba16& p = image.rowAs<PixelRgba16>(row)[column];
        if ((p.a >> 8) == 255) return st.fill;
        return std::uint32_t(p.r >> 8) << 16 | std::uint32_t(p.g >> 8) << 8 | std::uint32_t(p.b >> 8);
    }
    if (bytes == 4) {
        const PixelRgba8& p = image.rowAs<PixelRgba8>(row)[column];
        if (p.a == 255) return st.fill;
        return std::uint32_t(p.r) << 16 | std::uint32_t(p.g) << 8 | p.b;
    }
    return st.fill;
}

} // namespace

int rotatePreviewRow(int row, std::uint32_t* pixels)
{
    RotatePreviewState& st = rotatePreviewState();
    const int w = st.previewWidth;
    // Nothing to turn: the row is the background, not what the buffer held.
    if (!st.image || !st.image->hasMemory()) {
        std::fill_n(pixels, std::max(0, w), st.background);
        return 0;
    }
    if (row == 0) {
        st.geometry = rotatePreviewGeometry(st.image->width(), st.image->height(), w, st.previewHeight, st.radians);
        // Posted, not called, because this runs on the preview worker; the event queue takes
        // ownership of the event.
        if (st.dialog)
            QCoreApplication::postEvent(
                st.dialog, new QEvent(QEvent::Type(st.geometry.cropPossible ? cropPossibleEvent : cropImpossibleEvent)));
    }
    const RotatePreviewGeometry& g = st.geometry;
    const int y = row;
    std::fill_n(pixels, w, st.background);
    // The frame lies just outside the drawn area: with x0 = 100 and x1 = 300 the top shadow covers
    // 99 to 299 and the bottom highlight 100 to 300.
    if (y == g.y0 - 1) {
        for (int x = std::max(0, g.x0 - 1); x <= g.x1 - 1 && x < w; ++x) pixels[x] = st.shadow;
        return 0;
    }
    if (y == g.y1) {
        for (int x = std::max(0, g.x0); x <= g.x1 && x < w; ++x) pixels[x] = st.highlight;
        return 0;
    }
    if (y < g.y0 || y > g.y1) return 0;
    if (g.x0 - 1 >= 0) pixels[g.x0 - 1] = st.shadow;
    if (g.x1 < w) pixels[g.x1] = st.highlight;
    for (int x = g.x0; x < g.x1 && x < w; ++x) pixels[x] = imagePixel(st, x, y);
    if (st.colours && g.x1 > g.x0) {
        // Wraps the row buffer without copying, so the transform changes the pixels in place. It
        // comes before the lines, which invert the displayed colours.
        QImage line(reinterpret_cast<uchar*>(pixels + g.x0), g.x1 - g.x0, 1, QImage::Format_RGB32);
        st.colours->applyDisplayTransform(line, 0, 0, g.x1 - g.x0 - 1, 0, false);
    }
    const int* cx = g.cornerX;
    const int* cy = g.cornerY;
    // An unturned image has its corner values in pairs, such as 100, 100, 300, 300, and gets -1,
    // which matches no drawn pixel.
    const int cropX = cx[1] != cx[0] ? cx[1] : cx[2] != cx[3] ? cx[2] : -1;
    const int cropY = cy[1] != cy[0] ? cy[1] : cy[2] != cy[3] ? cy[2] : -1;
    const bool cropLines = st.cropLines && st.cropEnabled;
    for (int x = g.x0; x < g.x1 && x < w; ++x) {
        std::uint32_t& p = pixels[x];
        if (st.raster && (((y % 32) == 0 && (x & 1)) || ((x % 32) == 0 && (y & 1)))) p = ~p;
        // Where the two lines cross, the two inversions cancel.
        if (cropLines && x == cropX && (y & 4)) p ^= 0x00FFFFFFu;
        if (cropLines && y == cropY && (x & 4)) p ^= 0x00FFFFFFu;
        // The raster's ~p also flips the unused top byte; this brings back 0x00RRGGBB.
        p &= 0x00FFFFFFu;
    }
    return 0;
}
