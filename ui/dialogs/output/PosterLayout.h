#pragma once

#include "platform/profile.h"



// The printer the poster is laid out for: its printable page in device pixels and its resolution.
// All zero when no printer (nor PDF output) is available; every length then converts to 0.
struct PosterDevice
{
    int pageWidthPx = 0;
    int pageHeightPx = 0;
    int dpiX = 0;
    int dpiY = 0;

    bool valid() const { return dpiX > 0 && dpiY > 0 && pageWidthPx > 0 && pageHeightPx > 0; }
};

// Inclusive for source rectangles (image pixels), half-open right/bottom for sheet rectangles.
struct PosterRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool operator==(const PosterRect&) const = default;
};

// The geometry of a poster printed over a grid of sheets: page borders, the poster rectangle in
// device pixels (origin at the top-left of the first sheet's printable area), the page grid, the
// nine alignment positions and the glue overlap. The poster window edits it; the preview and the
// printing read it. Pure arithmetic, so the window, the preview and the print agree exactly.
class PosterLayout
{
public:
    enum Unit { Millimetres = 0, Inches = 1 };
    static constexpr double mmToInch = 0.03937007874015748;
    static constexpr int minSide = 8; // device pixels a poster side never drops below

    PosterLayout(int imageWidth, int imageHeight);

    void setDevice(const PosterDevice& device) { device_ = device; }
    const PosterDevice& device() const { return device_; }
    int imageWidth() const { return imageWidth_; }
    int imageHeight() const { return imageHeight_; }

    // A length in the border unit as device pixels (horizontal resolution, as the borders and
    // the overlap all use it); 0 without a device.
    double lengthToPx(double value, int unit) const;
    // The overlap in device pixels.
    double fillerPx() const { return lengthToPx(filler, Millimetres); }

    PosterRect printableRect() const;
    int printableWidth() const;
    int printableHeight() const;

    // Borders wider than a third of the page are cut to that third; returns whether one changed.
    bool clampBorders();
    // Recomputes columns and rows; returns whether the grid differs from the one last reported
    // (the window then rebuilds its sheet check boxes).
    bool updatePageGrid();
    void applyPosition(int index);
    void fitToPages(int count, bool across);
    // The size the window starts with: `initialColumns` sheets across, or one sheet down when
    // that makes more than one row.
    void applyInitialSize(int initialColumns);

    // Size fields in millimetres or inches.
    double shownWidth(int unit) const;
    double shownHeight(int unit) const;
    void enterWidth(double value, int unit);
    void enterHeight(double value, int unit);
    void biggerBy10();
    void smallerBy10();

    // Converts the borders to another unit, rounded to hundredths as the spin boxes show them.
    void setBorderUnit(int unit);
    // Largest border in a unit (1000 mm, 40 in).
    static double borderMaximum(int unit) { return unit == Inches ? 40.0 : 1000.0; }

    // The image pixels a sheet shows (inclusive) and where they land on the sheet, with an
    // overlap in device pixels that sheets after the first column and row repeat.
    void pageRects(int column, int row, double overlap, PosterRect& source, PosterRect& destination) const;

    // Section "Print" of the settings file.
    void readSettings(const platform::ProfileFile& settings);
    void writeSettings(platform::ProfileFile& settings) const;

    // Poster rectangle in device pixels.
    int posterLeft = 0;
    int posterTop = 0;
    int posterRight = 10;
    int posterBottom = 10;

    double borderLeft = 8;
    double borderTop = 8;
    double borderRight = 8;
    double borderBottom = 8;
    int borderUnit = Millimetres;
    double filler = 0; // millimetres, 0 to 2
    int position = 0;
    int columns = 1;
    int rows = 1;
    int gridColumns = -1;
    int gridRows = -1;

private:
    int borderPx(double value) const { return static_cast<int>(lengthToPx(value, borderUnit)); }
    void heightFromWidth();
    void widthFromHeight();
    double aspect() const { return 1.0; } // both resolutions are 72 dpi

    int imageWidth_;
    int imageHeight_;
    PosterDevice device_;
};


