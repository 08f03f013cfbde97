#pragma once

#include "ui/dialogs/output/PosterLayout.h"

#include <cstdint>
#include <functional>
#include <vector>

class QImage;
class QPainter;
class QPrinter;

namespace norv {
class PostProcessor;
namespace QMRenderer {
class StreamImage;
}
} // namespace norv

// Prints the checked sheets of a poster, row by row, on a printer or PDF file: cut marks, glue
// strips and the sheet's part of the image. The image is read a row at a time and drawn in bands
// of at most 1024 columns and 4 MiB, so a poster of any size prints without being held in memory.
// 8- and 16-bit images are taken from the document's profile to sRGB through the colour engine;
// half and float images go through the post-processor to 8 bits. GUI thread.
class PosterPrinter
{
public:
    enum class Result
    {
        Printed,
        NothingSelected, // no sheet is checked
        NoDevice,        // no printer
        StartFailed,     // the printer refused the job
        ImageFailed      // a sheet's image part failed; the sheets before it are printed
    };

    // The layout's device must be the printer's (deviceOf). The image, processor and profile are
    // not owned; the processor is needed for half and float images only.
    PosterPrinter(const PosterLayout& layout, norv::QMRenderer::StreamImage& image,
                  const norv::PostProcessor* postProcessor, const std::uint8_t* iccProfile,
                  std::size_t iccProfileSize);
    ~PosterPrinter();
    PosterPrinter(const PosterPrinter&) = delete;
    PosterPrinter& operator=(const PosterPrinter&) = delete;

    // The device of a printer: its whole sheet (the printer's own margins are ours to set as
    // borders) in device pixels at its resolution.
    static PosterDevice deviceOf(QPrinter& printer);

    bool cutMarks = true;
    bool glueStrips = true;
    // Sheet (column c, row r) is checked[c + r × columns]; a missing entry counts as unchecked.
    // `progress` receives 0–100 within the current sheet and the sheet's index.
    Result print(QPrinter& printer, const std::vector<bool>& checked,
                 const std::function<void(int sheet, int percent)>& progress = {});

    void printCutMarks(QPainter& painter, int column, int row) const;
    void printGlueStrips(QPainter& painter, int column, int row) const;
    bool printPageImage(QPainter& painter, int column, int row);

    // The band height the image part starts with, for a sheet of srcW × srcH pixels spread over
    // destW device pixels: k source rows that cover a nearly whole number of device rows, scaled
    // by powers of two to fill up to 4 MiB of 1024-column band.
    static int bandRowsFor(int srcWidth, int destWidth);

    // One row segment [firstColumn, endColumn) of the image as B, G, R, 0xFF bytes.
    void convertPrintRow(int row, std::uint8_t* destination, int firstColumn, int endColumn) const;

private:
    bool printImageBands(QPainter& painter, const PosterRect& source, const PosterRect& destination,
                         int bandRows, int chunk);

    const PosterLayout& layout;
    norv::QMRenderer::StreamImage& image;
    const norv::PostProcessor* postProcessor;
    void* transform = nullptr; // document profile → sRGB, 8-bit B, G, R, A
    std::function<void(int)> percent;
};
