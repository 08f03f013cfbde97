#include "ui/dialogs/output/PosterPrinter.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"

#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <memory>

using norv::QMRenderer::StreamImage;

namespace {

// The tool's standard output; nothing when it cannot run or fails.
std::optional<QString> run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A gradient with a checkerboard of 40-pixel squares in blue: every position of the image looks
// different from its neighbours a few pixels away.
QRgb patternAt(int x, int y, int width, int height)
{
    const int red = x * 255 / width;
    const int green = y * 255 / height;
    const int blue = ((x / 40 + y / 40) % 2) ? 220 : 40;
    return qRgb(red, green, blue);
}

std::unique_ptr<StreamImage> makePattern(int width, int height)
{
    auto image = std::make_unique<StreamImage>(width, height, norv::PixelType::Rgba8);
    for (int y = 0; y < height; ++y) {
        norv::QMRenderer::RowPin pin(*image, y, false, 0);
        auto* row = pin.as<norv::PixelRgba8>();
        for (int x = 0; x < width; ++x) {
            const QRgb c = patternAt(x, y, width, height);
            row[x] = {std::uint8_t(qBlue(c)), std::uint8_t(qGreen(c)), std::uint8_t(qRed(c)), 255};
        }
    }
    return image;
}

// Mean difference per channel between a page rectangle and the image rectangle it should show.
double meanDifference(const QImage& page, const PosterRect& source, const PosterRect& destination, int width,
                      int height)
{
    // Leave out a frame of two pixels, where the renderer blends the picture's edge.
    const int w = std::min(destination.right - destination.left, source.right - source.left + 1) - 4;
    const int h = std::min(destination.bottom - destination.top, source.bottom - source.top + 1) - 4;
    double sum = 0;
    for (int y = 2; y < h; ++y)
        for (int x = 2; x < w; ++x) {
            const QRgb expected = patternAt(source.left + x, source.top + y, width, height);
            const QRgb seen = page.pixel(destination.left + x, destination.top + y);
            sum += std::abs(qRed(expected) - qRed(seen)) + std::abs(qGreen(expected) - qGreen(seen)) +
                   std::abs(qBlue(expected) - qBlue(seen));
        }
    return sum / (3.0 * (w - 2) * (h - 2));
}

class PosterPrinterPdf : public testing::Test
{
protected:
    static void SetUpTestSuite() { StreamImage::initImageSystem(StreamImage::defaultSwapFolder()); }

    void SetUp() override
    {
        if (!run("pdfinfo", {"-v"}))
            GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed; scripts/setup installs it";
        ASSERT_TRUE(dir.isValid());
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath("poster.pdf"));
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setResolution(72); // one device pixel per point, as pdftoppm -r 72 renders
    }

    QTemporaryDir dir;
    QPrinter printer{QPrinter::HighResolution};
};

TEST_F(PosterPrinterPdf, TwoByTwoSheetsShowTheirQuartersWithOverlap)
{
    PosterDevice device = PosterPrinter::deviceOf(printer);
    ASSERT_TRUE(device.valid());
    ASSERT_EQ(device.dpiX, 72);

    PosterLayout probe(100, 100);
    probe.setDevice(device);
    probe.borderUnit = PosterLayout::Millimetres;
    probe.borderLeft = probe.borderTop = probe.borderRight = probe.borderBottom = 10;
    // An image exactly two printable pages wide and high, one pixel per device pixel.
    const int width = 2 * probe.printableWidth();
    const int height = 2 * probe.printableHeight();
    auto image = makePattern(width, height);

    PosterLayout layout(width, height);
    layout.setDevice(device);
    layout.borderLeft = layout.borderTop = layout.borderRight = layout.borderBottom = 10;
    layout.filler = 2; // about 5.7 device pixels
    layout.fitToPages(2, true);
    ASSERT_EQ(layout.columns, 2);
    ASSERT_EQ(layout.rows, 2);

    PosterPrinter printer(layout, *image, nullptr, nullptr, 0);
    std::vector<int> progressSheets;
    ASSERT_EQ(printer.print(this->printer, {true, true, true, true},
                            [&](int sheet, int) { progressSheets.push_back(sheet); }),
              PosterPrinter::Result::Printed);
    EXPECT_EQ(progressSheets.front(), 0);
    EXPECT_EQ(progressSheets.back(), 3);

    const QString pdf = dir.filePath("poster.pdf");
    const QString info = run("pdfinfo", {pdf}).value_or("");
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+4\\n"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts")))
        << info.toStdString();

    ASSERT_TRUE(run("pdftoppm", {"-r", "72", "-png", pdf, dir.filePath("page")}));
    for (int sheet = 0; sheet < 4; ++sheet) {
        const int column = sheet % 2, row = sheet / 2;
        const QImage page(dir.filePath(QString("page-%1.png").arg(sheet + 1)));
        ASSERT_FALSE(page.isNull()) << sheet;
        EXPECT_EQ(page.width(), device.pageWidthPx);
        PosterRect source, destination;
        layout.pageRects(column, row, layout.fillerPx(), source, destination);
        if (column == 1) {
            EXPECT_LT(destination.left, layout.printableRect().left) << "the overlap reaches into the border";
        }
        EXPECT_LT(meanDifference(page, source, destination, width, height), 6.0) << "sheet " << sheet;

        // The quarter of another sheet does not match: the comparison tells the sheets apart.
        PosterRect other, otherDestination;
        layout.pageRects(1 - column, 1 - row, layout.fillerPx(), other, otherDestination);
        EXPECT_GT(meanDifference(page, other, destination, width, height), 30.0) << "sheet " << sheet;

        // Glue strips in the right border of the first column and the bottom border of the first
        // row; the last column and row keep white borders.
        const PosterRect printable = layout.printableRect();
        const QRgb right = page.pixel((printable.right + device.pageWidthPx) / 2, device.pageHeightPx / 2);
        const QRgb below = page.pixel(device.pageWidthPx / 2, (printable.bottom + device.pageHeightPx) / 2);
        EXPECT_NEAR(qRed(right), column == 0 ? 0xB0 : 0xFF, 3) << sheet;
        EXPECT_NEAR(qRed(below), row == 0 ? 0xB0 : 0xFF, 3) << sheet;
    }
}

TEST_F(PosterPrinterPdf, OnlyCheckedSheetsPrintInRowOrder)
{
    const PosterDevice device = PosterPrinter::deviceOf(printer);
    auto image = makePattern(1600, 400);
    PosterLayout layout(1600, 400);
    layout.setDevice(device);
    layout.fitToPages(2, true);
    ASSERT_EQ(layout.columns * layout.rows, 2);

    PosterPrinter poster(layout, *image, nullptr, nullptr, 0);
    EXPECT_EQ(poster.print(printer, {false, false}), PosterPrinter::Result::NothingSelected);
    ASSERT_EQ(poster.print(printer, {false, true}), PosterPrinter::Result::Printed);
    const QString info = run("pdfinfo", {dir.filePath("poster.pdf")}).value_or("");
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();

    PosterLayout noPrinter(800, 600);
    PosterPrinter nothing(noPrinter, *image, nullptr, nullptr, 0);
    EXPECT_EQ(nothing.print(printer, {true}), PosterPrinter::Result::NoDevice);
}

TEST(PosterPrinterBands, BandHeightCoversWholeDeviceRowsWithinFourMiB)
{
    struct Case
    {
        int srcWidth, destWidth, rows;
    } cases[] = {
        {1000, 1000, 512},  // 1:1: 1 row maps to 1 device row; 1024 rows of 4 KiB fill 4 MiB
        {2000, 4000, 512},  // 2 device rows per row, chunks of 1024 columns
        {100, 300, 2048},   // narrow rows: the cap is 4096 rows, not 4 MiB
        {3000, 1000, 384},  // a third: 3 rows make one device row, doubled to 768
    };
    for (const Case& c : cases)
        EXPECT_EQ(PosterPrinter::bandRowsFor(c.srcWidth, c.destWidth), c.rows)
            << c.srcWidth << " → " << c.destWidth;
}

} // namespace
