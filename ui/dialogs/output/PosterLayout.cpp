/*
 * Works out how an image is spread over a grid of printed pages. The poster is a rectangle in
 * device pixels, laid over the printable areas of the pages as if they joined without borders. The
 * sizing methods set one side, derive the other from the image's proportions, then call
 * updatePageGrid and applyPosition in this order, since the placement needs the number of pages.
 * pageRects turns the result into the image part and the target area of one page. Borders are kept
 * in the unit the user chose and stored with it in the settings.
 */
#include "ui/dialogs/output/PosterLayout.h"

#include "platform/cformat.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <string>

// Both sides are at least 1, because the proportions and later the scales divide by them.
PosterLayout::PosterLayout(int imageWidth, int imageHeight)
    : imageWidth_(std::max(1, imageWidth)), imageHeight_(std::max(1, imageHeight))
{
}

double PosterLayout::lengthToPx(double value, int unit) const
{
    if (device_.dpiX <= 0)
        return 0.0;
    if (unit == Inches)
        return value * device_.dpiX;
    return value * mmToInch * device_.dpiX;
}

PosterRect PosterLayout::printableRect() const
{
    // Right and bottom lie just past the area, so width is right - left. Borders larger than the
    // page make that zero or negative, which updatePageGrid has to expect.
    return {borderPx(borderLeft), borderPx(borderTop), device_.pageWidthPx - borderPx(borderRight),
            device_.pageHeightPx - borderPx(borderBottom)};
}

int PosterLayout::printableWidth() const
{
    const PosterRect r = printableRect();
    return r.right - r.left;
}

int PosterLayout::printableHeight() const
{
    const PosterRect r = printableRect();
    return r.bottom - r.top;
}

bool PosterLayout::clampBorders()
{
    if (!device_.valid())
        return false;
    bool changed = false;
    // Limits a border to a third of the page, so two opposite borders cannot use it up. On a page
    // 2400 pixels wide at 300 dpi the third is 800 pixels, which is stored as 2.667 inches or
    // 67.73 mm.
    auto clamp = [&](double& border, int third, int dpi) {
        if (third < borderPx(border)) {
            border = borderUnit == Inches ? double(third) / dpi : double(third) / dpi * 25.4;
            changed = true;
        }
    };
    const int thirdWidth = device_.pageWidthPx / 3;
    const int thirdHeight = device_.pageHeightPx / 3;
    clamp(borderLeft, thirdWidth, device_.dpiX);
    clamp(borderTop, thirdHeight, device_.dpiY);
    clamp(borderBottom, thirdHeight, device_.dpiY);
    clamp(borderRight, thirdWidth, device_.dpiX);
    return changed;
}

bool PosterLayout::updatePageGrid()
{
    const int pw = printableWidth();
    const int ph = printableHeight();
    // Without a printable page there is nothing to divide by: one sheet that prints nothing.
    if (pw <= 0 || ph <= 0) {
        columns = 1;
        rows = 1;
    } else {
        const int w = posterRight - posterLeft;
        const int h = posterBottom - posterTop;
        // Rounds up to whole pages: a width of 2500 on pages of 1000 needs 2 + 1 = 3 columns,
        // while 2000 needs exactly 2.
        columns = std::max(1, w / pw + (w % pw != 0 ? 1 : 0));
        rows = std::max(1, h / ph + (h % ph != 0 ? 1 : 0));
    }
    // Compared with the grid of the last call and not with columns and rows, which fitToPages may
    // have set beforehand. True tells the caller that the grid differs.
    if (columns == gridColumns && rows == gridRows)
        return false;
    gridColumns = columns;
    gridRows = rows;
    return true;
}

void PosterLayout::applyPosition(int index)
{
    // Moves the rectangle to the origin with its size kept; the far edges must be reduced before
    // the near ones are set to 0.
    posterBottom -= posterTop;
    posterRight -= posterLeft;
    posterTop = 0;
    posterLeft = 0;
    // Space left in the grid. It can be negative when nothing is printable, and the poster then
    // stays at 0.
    const int freeX = printableWidth() * columns - posterRight;
    if (freeX >= 0) {
        posterRight += freeX / 2;
        posterLeft += freeX / 2;
    }
    const int freeY = printableHeight() * rows - posterBottom;
    if (freeY >= 0) {
        posterBottom += freeY / 2;
        posterTop += freeY / 2;
    }
    // The index runs down the columns of a 3 x 3 field. With 3 pages of 1000 and a poster of 2700,
    // centring gives 150 to 2850; left makes that 0 to 2700, and right doubles the margin to 300
    // to 3000.
    const int horizontal = index / 3; // 0 left, 1 centred, 2 right
    const int vertical = index % 3;   // 0 top, 1 centred, 2 bottom
    if (horizontal == 0) {
        posterRight -= posterLeft;
        posterLeft = 0;
    } else if (horizontal == 2) {
        posterRight += posterLeft;
        posterLeft *= 2;
    }
    if (vertical == 0) {
        posterBottom -= posterTop;
        posterTop = 0;
    } else if (vertical == 2) {
        posterBottom += posterTop;
        posterTop *= 2;
    }
}

void PosterLayout::heightFromWidth()
{
    posterBottom = static_cast<int>((posterRight - posterLeft) * (imageHeight_ * aspect()) / imageWidth_) + posterTop;
    // A poster that would be too low gets minSide as its height by moving the top up, at the cost
    // of the proportions. applyPosition later brings the top back to 0 or below it on the page.
    if (posterTop >= posterBottom - minSide)
        posterTop = posterBottom - minSide;
}

void PosterLayout::widthFromHeight()
{
    // The reverse of heightFromWidth, with the fraction of a pixel cut off in the same way.
    posterRight = static_cast<int>((posterBottom - posterTop) * (imageWidth_ / (imageHeight_ * aspect()))) + posterLeft;
    if (posterLeft >= posterRight - minSide)
        posterLeft = posterRight - minSide;
}

void PosterLayout::fitToPages(int count, bool across)
{
    if (count < 1)
        return;
    if (across) {
        columns = count;
        posterLeft = 0;
        posterRight = count * printableWidth();
        posterTop = 0;
        heightFromWidth();
    } else {
        rows = count;
        posterTop = 0;
        posterBottom = count * printableHeight();
        posterLeft = 0;
        widthFromHeight();
    }
    // Counts both directions again from the rectangle. A width of count whole pages gives count
    // columns once more, and the rows follow from the derived height.
    updatePageGrid();
    applyPosition(position);
}

void PosterLayout::applyInitialSize(int initialColumns)
{
    fitToPages(initialColumns, true);
    // If the full width needs several rows, the poster is fitted to the height of one page
    // instead. With aspect() at 1, a 4000 x 3000 image on three pages of 1000 x 1400 would be 2250
    // high, so it becomes 1400 high and 1866 wide, on two columns.
    if (rows > 1)
        fitToPages(1, false);
}

double PosterLayout::shownWidth(int unit) const
{
    if (device_.dpiX <= 0)
        return 0.0;
    // Counts both edge pixels: 0 to 2999 at 300 dpi is 3000 / 300 = 10 inches.
    const double inches = double(posterRight - posterLeft + 1) / device_.dpiX;
    return unit == Inches ? inches : inches * 25.4;
}

double PosterLayout::shownHeight(int unit) const
{
    if (device_.dpiY <= 0)
        return 0.0;
    const double inches = double(posterBottom - posterTop + 1) / device_.dpiY;
    return unit == Inches ? inches : inches * 25.4;
}

void PosterLayout::enterWidth(double value, int unit)
{
    const double px = unit == Inches ? value * device_.dpiX : value * mmToInch * device_.dpiX;
    // Only the right edge moves here; a value too small, zero or negative ends at minSide.
    posterRight = std::max(minSide, static_cast<int>(px)) + posterLeft;
    heightFromWidth();
    if (posterTop >= posterBottom - minSide)
        posterBottom = posterTop + minSide;
    updatePageGrid();
    applyPosition(position);
}

void PosterLayout::enterHeight(double value, int unit)
{
    const double px = unit == Inches ? value * device_.dpiY : value * mmToInch * device_.dpiY;
    posterBottom = std::max(minSide, static_cast<int>(px)) + posterTop;
    widthFromHeight();
    if (posterLeft >= posterRight - minSide)
        posterRight = posterLeft + minSide;
    updatePageGrid();
    applyPosition(position);
}

void PosterLayout::biggerBy10()
{
    // At least one pixel is added, since a tenth of a width below 10 is 0 in whole numbers.
    posterRight += std::max(1, (posterRight - posterLeft) / 10);
    heightFromWidth();
    if (posterTop >= posterBottom - minSide)
        posterBottom = posterTop + minSide;
    updatePageGrid();
    applyPosition(position);
}

void PosterLayout::smallerBy10()
{
    // A width already below minSide is not reduced further; otherwise a tenth goes, and at least
    // one pixel.
    if (posterRight - minSide >= posterLeft)
        posterRight -= std::max(1, (posterRight - posterLeft) / 10);
    heightFromWidth();
    if (posterTop >= posterBottom - minSide)
        posterBottom = posterTop + minSide;
    updatePageGrid();
    applyPosition(position);
}

void PosterLayout::setBorderUnit(int unit)
{
    unit = unit == Inches ? Inches : Millimetres;
    if (unit == borderUnit)
        return;
    const double factor = unit == Inches ? mmToInch : 25.4;
    // Rounded to two decimals, so changing the unit twice may not restore a value: 8 mm becomes
    // 0.31 inches and then 7.87 mm.
    for (double* border : {&borderLeft, &borderTop, &borderRight, &borderBottom})
        *border = std::round(*border * factor * 100.0) / 100.0;
    borderUnit = unit;
}

void PosterLayout::pageRects(int column, int row, double overlap, PosterRect& source, PosterRect& destination) const
{
    const PosterRect printable = printableRect();
    const int L = printable.left, T = printable.top, R = printable.right, B = printable.bottom;
    const int pw = R - L, ph = B - T;

    // Pages after the first repeat a strip of the one before, printed into the border. It is no
    // wider than the border, so the target does not start left of the page.
    const double oh = std::min(double(L), overlap);
    destination.left = column == 0 ? L + posterLeft : static_cast<int>(L - oh);
    // What is left of the poster from this page's start. With pages of 1000 and a right edge at
    // 2700, column 0 is filled, while column 2 has 700 left and ends there.
    int rest = posterRight - column * pw;
    destination.right = rest >= pw ? R : L + rest;

    const double ov = std::min(double(T), overlap);
    destination.top = row == 0 ? T + posterTop : static_cast<int>(T - ov);
    rest = posterBottom - row * ph;
    destination.bottom = rest >= ph ? B : T + rest;

    const double sx = double(imageWidth_) / (posterRight - posterLeft);
    const double sy = double(imageHeight_) / (posterBottom - posterTop);

    // The page's start within the poster, less the overlap, in image pixels. With a scale of 2,
    // pages of 1000, the poster at 150 and an overlap of 20, column 1 starts at (1000 - 150 - 20)
    // * 2 = 1660.
    source.left = column == 0 ? 0 : static_cast<int>(pw * sx * column - posterLeft * sx - sx * oh);
    // The poster begins so late that the overlap would reach before the image; the page then
    // starts at its border without a strip.
    if (source.left < 0) {
        source.left = 0;
        destination.left = L;
    }
    source.top = row == 0 ? 0 : static_cast<int>(ph * sy * row - posterTop * sy - sy * ov);
    if (source.top < 0) {
        source.top = 0;
        destination.top = T;
    }
    // Here the right edge is the last pixel included, unlike in the target. The page where the
    // poster ends takes the image's last pixel directly, so rounding cannot cut it off.
    source.right = posterRight - column * pw < pw
                       ? imageWidth_ - 1
                       : static_cast<int>(((column + 1) * pw - 1) * sx - posterLeft * sx);
    source.bottom = posterBottom - row * ph < ph
                        ? imageHeight_ - 1
                        : static_cast<int>(((row + 1) * ph - 1) * sy - posterTop * sy);
}

namespace {

// Shared by reading and writing, which must use the same section to find each other's values.
constexpr std::u16string_view section = u"Print";

// A border or filler as a double; NaN when the text holds no number.
double readDouble(const platform::ProfileFile& settings, std::u16string_view key, double fallback)
{
    const std::optional<std::u16string> value = settings.value(section, key);
    if (!value || value->empty())
        return fallback;
    std::string text;
    // Characters beyond ASCII become '?', at which the number parser stops.
    for (char16_t c : *value)
        text.push_back(c < 0x80 ? char(c) : '?');
    // Leading blanks and a plus sign as strtod takes them, but always with a decimal point.
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return std::nan("");
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand. Text
    // after the number is ignored: "8.5mm" gives 8.5.
    if (text[start] == '+')
        ++start;
    double number = 0.0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), number);
    return error == std::errc() ? number : std::nan("");
}

std::u16string toU16(const char* text)
{
    std::u16string out;
    // The step through unsigned char keeps bytes above 127 from being extended as negative
    // numbers.
    for (; *text; ++text)
        out.push_back(char16_t(static_cast<unsigned char>(*text)));
    return out;
}

std::u16string formatDouble(double value)
{
    return toU16(platform::formatC("%.4f", value).c_str());
}

} // namespace

void PosterLayout::readSettings(const platform::ProfileFile& settings)
{
    // Read before the borders, because their upper limit depends on the unit.
    borderUnit = settings.readInt(section, u"BorderUnit", 0);
    if (borderUnit != Millimetres && borderUnit != Inches)
        borderUnit = Millimetres;
    const double maximum = borderMaximum(borderUnit);
    auto border = [&](std::u16string_view key) {
        const double value = readDouble(settings, key, 8.0);
        // Written as a negation so that NaN fails it too: unreadable and negative borders both
        // become 0. A missing key starts from 8.0 and is then cut to the maximum.
        if (!(value >= 0.0))
            return 0.0;
        return std::min(value, maximum);
    };
    borderLeft = border(u"BorderLeft");
    borderTop = border(u"BorderTop");
    borderRight = border(u"BorderRight");
    borderBottom = border(u"BorderBottom");
    filler = readDouble(settings, u"Filler", 0.0);
    // Catches NaN as above; the filler ends up between 0 and 2.
    if (!(filler >= 0.0))
        filler = 0.0;
    filler = std::min(filler, 2.0);
}

void PosterLayout::writeSettings(platform::ProfileFile& settings) const
{
    settings.writeString(section, u"BorderLeft", formatDouble(borderLeft));
    settings.writeString(section, u"BorderTop", formatDouble(borderTop));
    settings.writeString(section, u"BorderRight", formatDouble(borderRight));
    settings.writeString(section, u"BorderBottom", formatDouble(borderBottom));
    // The borders above are written in this unit, so the two belong together: read with another
    // unit they would mean other lengths.
    settings.writeString(section, u"BorderUnit", toU16(std::to_string(borderUnit).c_str()));
    settings.writeString(section, u"Filler", formatDouble(filler));
}
