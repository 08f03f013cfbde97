/*
 * Turns the geometry of a PosterLayout into drawing commands for a QPainter. The constructor
 * prepares the colour transform once, print walks the sheets and passes each to the drawing steps,
 * and the image step cuts the sheet's source rectangle into tiles whose rows convertPrintRow
 * fetches and converts. All positions come from pageRects in device pixels, so a painter scaled to
 * another surface gets the same picture.
 */
#include "ui/dialogs/output/PosterPrinter.h"

#include "engine/image/ColourManagement.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cmath>
#include <cstring>

using norv::QMRenderer::StreamImage;

PosterPrinter::PosterPrinter(const PosterLayout& layout, StreamImage& image,
                             const norv::PostProcessor* postProcessor, const std::uint8_t* iccProfile,
                             std::size_t iccProfileSize)
    : layout(layout), image(image), postProcessor(postProcessor)
{
    // For other pixel types, or when a profile does not open, transform stays null and
    // convertPrintRow leaves its bytes as converted. The 8-bit transform also serves 16-bit
    // images, because their channels are narrowed to bytes first.
    const int type = image.pixelType();
    if (iccProfile && iccProfileSize > 0 && (type == norv::PixelType::Rgba8 || type == norv::PixelType::Rgba16)) {
        std::lock_guard lock(norv::colourMutex);
        norv::IccProfile from = norv::openRgbProfile(iccProfile, iccProfileSize);
        norv::IccProfile to = from ? norv::createSrgbProfile() : nullptr;
        if (from && to)
            transform = norv::createTransform(from, to, norv::iccFormatBgra8, false);
        norv::closeProfile(to);
        norv::closeProfile(from);
    }
}

PosterPrinter::~PosterPrinter()
{
    // Frees what the constructor built. Copying is deleted in the class, so a transform has one
    // owner.
    norv::deleteTransform(transform);
}

PosterDevice PosterPrinter::deviceOf(QPrinter& printer)
{
    if (!printer.isValid())
        return {};
    // Full page mode must be on before the size is read; otherwise width() and height() cover only
    // the area inside the printer's margins.
    printer.setFullPage(true);
    return {printer.width(), printer.height(), printer.logicalDpiX(), printer.logicalDpiY()};
}

// The selection is tested before the device, so an empty selection is reported even without a
// printer. Neither early return opens a job.
PosterPrinter::Result PosterPrinter::print(QPrinter& printer, const std::vector<bool>& checked,
                                           const std::function<void(int, int)>& progress)
{
    const int columns = layout.columns;
    const int rows = layout.rows;
    auto isChecked = [&](int c, int r) {
        // Row-major index: with 3 columns, column 1 of row 2 is entry 7.
        const std::size_t index = std::size_t(c + r * columns);
        return index < checked.size() && checked[index];
    };
    bool any = false;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            any = any || isChecked(c, r);
    if (!any)
        return Result::NothingSelected;
    if (!layout.device().valid())
        return Result::NoDevice;

    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer))
        return Result::StartFailed;
    Result result = Result::Printed;
    bool first = true;
    for (int r = 0; r < rows && result == Result::Printed; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (!isChecked(c, r))
                continue;
            // begin() has already opened the first page, so newPage() is due only before later
            // sheets. Unchecked sheets therefore leave no blank pages.
            if (!first && !printer.newPage())
                continue; // the sheet is skipped, the job goes on
            first = false;
            const int sheet = c + r * columns;
            // The band loop knows only a percentage; this wrapper adds the sheet index. It refers
            // to the progress parameter, so it must not outlive this call and is cleared below.
            percent = [&progress, sheet](int value) {
                if (progress)
                    progress(sheet, value);
            };
            // Marks and strips are drawn before the image, which covers them wherever they meet.
            if (cutMarks)
                printCutMarks(painter, c, r);
            if (glueStrips)
                printGlueStrips(painter, c, r);
            if (!printPageImage(painter, c, r)) {
                result = Result::ImageFailed;
                // Leaves the inner loop only; the outer loop stops through its test of result.
                break;
            }
        }
    }
    percent = {};
    painter.end();
    return result;
}

void PosterPrinter::printCutMarks(QPainter& painter, int column, int row) const
{
    const PosterDevice& device = layout.device();
    // By the factor in PosterLayout::mmToInch these are 2 mm and 10 mm: a mark starts 2 mm off the
    // image and ends 10 mm off it. At 600 dpi that is 47.2 and 236.2 pixels.
    const double gap = device.dpiX * 0.07874015748031496;
    const double length = device.dpiX * 0.39370078740157477;
    // Overlap 0 places the marks at the sheet's own share of the poster, whereas printPageImage
    // asks for the rectangle with the overlap.
    PosterRect source, d;
    layout.pageRects(column, row, 0, source, d);
    // Right and bottom are exclusive, so the last image pixel lies one before them.
    const double x = d.right - 1, y = d.bottom - 1;
    const int pw = device.pageWidthPx, ph = device.pageHeightPx;
    const bool lastColumn = column == layout.columns - 1;
    const bool lastRow = row == layout.rows - 1;

    painter.save();
    painter.setPen(QPen(Qt::black, 1));
    painter.setRenderHint(QPainter::Antialiasing, false);
    auto line = [&](double x1, double y1, double x2, double y2) {
        painter.drawLine(int(x1), int(y1), int(x2), int(y2));
    };
    // Each mark is dropped when its near end would fall off the page, and its far end is clamped
    // to the page edge.
    if (d.left - gap >= 0)
        line(d.left - gap, d.top, std::max(d.left - length, 0.0), d.top);
    if (d.top - gap >= 0)
        line(d.left, d.top - gap, d.left, std::max(d.top - length, 0.0));
    if (x + gap <= pw)
        line(x + gap, d.top, std::min(x + length, double(pw)), d.top);
    // Marks that continue the right edge are drawn in the last column only, and those for the
    // bottom edge in the last row only. On other sheets printGlueStrips puts a strip beside that
    // edge.
    if (lastColumn && d.top - gap >= 0)
        line(x, d.top - gap, x, std::max(d.top - length, 0.0));
    if (lastRow && d.left - gap >= 0)
        line(d.left - gap, y, std::max(d.left - length, 0.0), y);
    if (y + gap <= ph)
        line(d.left, y + gap, d.left, std::min(y + length, double(ph)));
    if (lastRow && x + gap <= pw)
        line(x + gap, y, std::min(x + length, double(pw)), y);
    if (lastColumn && y + gap <= ph)
        line(x, y + gap, x, std::min(y + length, double(ph)));
    painter.restore();
}

void PosterPrinter::printGlueStrips(QPainter& painter, int column, int row) const
{
    const PosterDevice& device = layout.device();
    // 0.6 mm by the same factor, kept free on the sides of a strip.
    const double inset = device.dpiX * 0.023622047244094488;
    PosterRect source, d;
    layout.pageRects(column, row, 0, source, d);
    painter.save();
    painter.setPen(Qt::NoPen);
    // The strips cover [left, right) × [top, bottom), as the printer fills a rectangle.
    auto fill = [&](int left, int top, int right, int bottom) {
        painter.fillRect(QRect(left, top, right - left, bottom - top), QColor(0xB0, 0xB0, 0xB0));
    };
    // The strip fills the paper from the image to the page edge, less the inset. At 600 dpi, with
    // a page 4960 wide and d.right 4771, it spans 4785 to 4946. A border too narrow for both
    // insets gets no strip.
    if (column != layout.columns - 1) {
        const int limit = int(device.pageWidthPx - inset + 1);
        if (int(d.right + inset) < limit) {
            const int top = int(d.top + inset), bottom = int(d.bottom - inset + 1);
            if (top < bottom)
                fill(int(d.right + inset), top, limit, bottom);
        }
    }
    if (row != layout.rows - 1) {
        const int left = int(d.left + inset), right = int(d.right - inset + 1);
        if (left < right) {
            const int limit = int(device.pageHeightPx - inset + 1);
            if (int(d.bottom + inset) < limit)
                fill(left, int(d.bottom + inset), right, limit);
        }
    }
    painter.restore();
}

// Adds the scale e until the sum is within 0.01 of a whole number, so a band of k rows ends almost
// exactly on a device row. Going from 1000 to 1500 pixels, e is 1.5 and k becomes 2, because 2
// rows cover 3 device rows.
int PosterPrinter::bandRowsFor(int srcWidth, int destWidth)
{
    const double e = double(destWidth) / srcWidth;
    int k = 1;
    if (std::abs(std::floor(e + 0.5) - e) > 0.01) {
        double sum = e;
        while (std::abs(std::floor(sum + 0.5) - sum) > 0.01 && k < 65536) {
            ++k;
            sum += e;
        }
    }
    // The cap is the number of rows of this width, at 4 bytes a pixel, that fit into 4194304
    // bytes. For 1000 columns it is 1048, so k grows from 2 to 1024 and the result is 512 rows, or
    // 768 device rows.
    const int chunk = std::min(srcWidth, 1024);
    const int cap = std::clamp(4194304 / (chunk * 4), 1, 4096);
    while (k > cap)
        k /= 2;
    while (2 * k <= cap)
        k *= 2;
    return std::max(1, k / 2);
}

bool PosterPrinter::printPageImage(QPainter& painter, int column, int row)
{
    PosterRect source, destination;
    layout.pageRects(column, row, layout.fillerPx(), source, destination);
    const int srcW = source.right - source.left + 1;
    const int srcH = source.bottom - source.top + 1;
    // Source rectangles are inclusive, hence the + 1 above. An empty one counts as a failure and
    // ends the job in print.
    if (srcW <= 0 || srcH <= 0)
        return false;
    // Destination rectangles end exclusive; the band arithmetic counts their last pixel in.
    const int bandRows = bandRowsFor(srcW, destination.right - destination.left + 1);
    return printImageBands(painter, source, destination, bandRows, std::min(srcW, 1024));
}

// Each tile is placed by accumulated position, with the difference to the exact position added to
// its size, so rounding neither opens gaps nor adds up. With sy 1.5 and bands of one row, three
// bands get heights 2, 2 and 1, together 5 for the exact 4.5.
bool PosterPrinter::printImageBands(QPainter& painter, const PosterRect& s, const PosterRect& d, int bandRows,
                                    int chunk)
{
    const int rows = s.bottom - s.top + 1;
    const int cols = s.right - s.left + 1;
    const double sy = double(d.bottom - d.top + 1) / rows;
    const double sx = double(d.right - d.left + 1) / cols;
    // One buffer is reused for all tiles; its null state means the allocation failed.
    QImage band(chunk, bandRows, QImage::Format_RGB32);
    if (band.isNull())
        return false;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    int yStart = 0;
    for (int t = 0; t < rows; t += bandRows) {
        int cy = 0;
        if (t == 0)
            yStart = d.top + int(t * sy + 0.5);
        else
            cy = int(t * sy + 0.5) + d.top - yStart;
        // Restarts at every band, while cy stays the same for all tiles of a band so that they
        // share one height.
        int xStart = 0;
        int destH = 0;
        for (int v = 0; v < cols; v += chunk) {
            const int w = std::min(chunk, cols - v);
            int n = 0;
            for (int i = 0; i < bandRows && t + i < rows; ++i, ++n)
                convertPrintRow(s.top + t + i, band.scanLine(i), s.left + v, s.left + v + w);
            int cx = 0;
            if (v == 0)
                xStart = d.left + int(v * sx + 0.5);
            else
                cx = int(v * sx + 0.5) + d.left - xStart;
            const int destW = int(w * sx + 0.5 + cx);
            destH = int(n * sy + 0.5 + cy);
            painter.drawImage(QRect(xStart, yStart, destW, destH), band, QRect(0, 0, w, n));
            xStart += destW;
        }
        yStart += destH;
        // Reports the share done before this band: 1000 rows in bands of 512 give 0 and then 51.
        // The product is widened to 64 bits so that it cannot overflow.
        if (percent)
            percent(int(std::int64_t(t) * 100 / rows));
    }
    painter.restore();
    return true;
}

void PosterPrinter::convertPrintRow(int row, std::uint8_t* out, int firstColumn, int endColumn) const
{
    // A row outside the image leaves the buffer untouched.
    if (row < 0 || row >= image.height())
        return;
    norv::QMRenderer::RowPin pin(image, row, true, norv::currentWorkerIndex());
    const int type = image.pixelType();
    std::uint8_t* o = out;
    for (int x = firstColumn; x < endColumn; ++x, o += 4) {
        norv::PixelRgba8 p{};
        if (type == norv::PixelType::Rgba8) {
            p = pin.as<norv::PixelRgba8>()[x];
        } else if (type == norv::PixelType::Rgba16) {
            const norv::PixelRgba16& q = pin.as<norv::PixelRgba16>()[x];
            // The high byte is kept, so 65535 becomes 255.
            p.b = std::uint8_t(q.b >> 8);
            p.g = std::uint8_t(q.g >> 8);
            p.r = std::uint8_t(q.r >> 8);
        } else if (type == norv::PixelType::RgbaHalf || type == norv::PixelType::RgbaFloat) {
            norv::PixelRgbaFloat f;
            if (type == norv::PixelType::RgbaHalf)
                norv::rgbaHalfToFloat(pin.as<norv::PixelRgbaHalf>()[x], f);
            else
                f = pin.as<norv::PixelRgbaFloat>()[x];
            if (postProcessor)
                postProcessor->apply(f);
            norv::floatToRgba8Default(f, p);
        }
        // Other pixel types print white rather than leftover band bytes.
        else {
            p.b = p.g = p.r = 255;
        }
        // On a little-endian machine this byte order is the memory layout of QImage::Format_RGB32,
        // so rows can be written straight into a scan line.
        o[0] = p.b;
        o[1] = p.g;
        o[2] = p.r;
        o[3] = 0xFF;
    }
    // Runs in place over the finished bytes, starting at the buffer's first pixel and not at
    // firstColumn.
    if (transform)
        norv::applyTransformToSpan(transform, out, 0, endColumn - firstColumn);
}
