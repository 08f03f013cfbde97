/*
 * Draws the panorama's images as an overview of thumbnails and finds the image or link under a
 * point. From stage 5 on it shows the placed images as a graph with rated links, below a block of
 * unassigned ones; before that it shows the alignment grid or plain rows. draw() first fixes the
 * canvas, the thumbnail scale and the row length, which the position methods read. Thumbnails go
 * into a buffer that is copied to the canvas, and labels and lines follow on top. Hit tests at
 * stage 5 use the positions and label boxes left by the last aligned draw.
 */
#include "engine/view/LayoutOverview.h"

#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/matching/ImagePair.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/multirow/QualityReport.h"
#include "engine/view/LayoutTexts.h"
#include "engine/view/LineDrawer.h"
#include "engine/view/RenderBuffer.h"
#include "engine/view/ViewColours.h"
#include "engine/view/ViewState.h"
#include "engine/view/EditState.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

// One set for the whole process. Until initLabelFonts has run, lineSpacing is 0 and the text rows
// of the layout would have no height.
struct LabelFonts
{
    QFont normal;
    QFont bold;
    int lineSpacing = 0;
    bool made = false;
};

LabelFonts& labelFonts()
{
    static LabelFonts fonts;
    return fonts;
}

// The pairs that become the links of the graph. The result can be null, which callers treat as a
// panorama without pairs.
const ControlPointSet* largestComponent(const PanoramaMultiRow* panorama)
{
    return mostPairedComponent(*panorama);
}

int placedIndexOf(const PanoramaMultiRow* panorama, const ImageEntry* entry)
{
    return indexOfEntry(panorama->placedImages, entry);
}

// Goes from the image list to the list of placed images by way of the entry itself. A negative
// result means the index is out of range or the image is not placed.
int placedIndexOfImage(const PanoramaMultiRow* panorama, int imageIndex)
{
    if (imageIndex < 0 || imageIndex >= int(panorama->images.size()))
        return -1;
    return placedIndexOf(panorama, panorama->images[std::size_t(imageIndex)]);
}

// A placed image's index in the image list; 0 when it is not there.
int imageIndexOfPlaced(const PanoramaMultiRow* panorama, int placed)
{
    if (placed < 0 || placed >= int(panorama->placedImages.size()))
        return 0;
    return std::max(0, indexOfEntry(panorama->images, panorama->placedImages[std::size_t(placed)]));
}

// Prefers copy 1 and falls back to copy 2. The result is null without an entry or when neither
// copy exists, and callers then skip the image or give it no size.
const PanoImage* shownImage(const ImageEntry* entry)
{
    if (!entry)
        return nullptr;
    const PanoImage* image = entry->image(1);
    return image ? image : entry->image(2);
}

// Row access for drawThumbnail, which writes through this and canvasRow without knowing the
// target's type. The owner must really be a RenderBuffer; a null row is skipped there.
std::uint8_t* bufferRow(void* owner, int y)
{
    return static_cast<RenderBuffer*>(owner)->lockRow(y, 0);
}

std::uint8_t* canvasRow(void* owner, int y)
{
    return static_cast<QImage*>(owner)->scanLine(y);
}

void drawCentredText(QPainter& painter, int x, int y, const QString& text, std::uint32_t colour, int& advance)
{
    const QFontMetrics metrics(painter.font());
    // The width of two extra letters serves as slack around the text. It is part of the returned
    // advance, so whatever is placed after the text keeps that distance.
    advance = metrics.horizontalAdvance(text + QStringLiteral("xy"));
    painter.setPen(QColor::fromRgb(colour & 0xFFFFFF));
    painter.drawText(QRectF(x, y, advance, metrics.height()), text, QTextOption(Qt::AlignCenter));
}

// Where the centre line from pa to pb leaves rectangle r (left, top, right, bottom); r's
// top-left corner when it does not cross a side.
LayoutPoint cutAtRect(const int r[4], LayoutPoint pa, LayoutPoint pb)
{
    const LayoutPoint corners[4] = {{double(r[0]), double(r[1])},
                                    {double(r[2]), double(r[1])},
                                    {double(r[2]), double(r[3])},
                                    {double(r[0]), double(r[3])}};
    const LayoutPoint sides[4][2] = {{corners[0], corners[3]},
                                     {corners[0], corners[1]},
                                     {corners[1], corners[2]},
                                     {corners[3], corners[2]}};
    // The first side hit wins, in the order left, top, right, bottom. With r = (0, 0, 100, 60), a
    // line from the centre (50, 30) to (250, 30) misses the left and top sides and leaves at (100,
    // 30).
    for (const auto& s : sides) {
        LayoutPoint p;
        if (intersectSegments(pa, pb, s[0], s[1], p))
            return p;
    }
    return corners[0];
}

} // namespace

void initLabelFonts(double dpiScale)
{
    LabelFonts& f = labelFonts();
    // The first call fixes the fonts; a later overview with another scale still gets the first
    // one's size.
    if (f.made)
        return;
    f.normal = QFont(QStringLiteral("Tahoma"), 7, -1, false);
    f.bold = QFont(QStringLiteral("Tahoma"), 7, 75, false);
    // Rounded to whole pixels, 11 at scale 1 and 17 at scale 1.5. The pixel size replaces the
    // point size given to the constructors above.
    const int pixels = int(11.0 * dpiScale + 0.5);
    f.normal.setPixelSize(pixels);
    f.bold.setPixelSize(pixels);
    f.lineSpacing = QFontMetrics(f.bold).lineSpacing();
    f.made = true;
}

const QFont& boldLabelFont()
{
    return labelFonts().bold;
}

int labelLineSpacing()
{
    return labelFonts().lineSpacing;
}

// Gives the number of clockwise quarter turns nearest to the angle, which is expected within
// -180..180: 30 gives 0, 90 gives 1, 180 gives 2 and -90 gives 3. Exactly 45 and -45 stay at 0,
// and exactly 135 and -135 go to 2. An angle of 270 would count as 2, not as 3.
int quarterTurnForAngle(double a)
{
    if (std::fabs(a) <= 45.0)
        return 0;
    if (a > 45.0 && a < 135.0)
        return 1;
    if (a >= 135.0 || a <= -135.0)
        return 2;
    return 3;
}

void drawDiamondMarker(LineDrawerQt& drawer, double x, double y, std::uint32_t colour)
{
    drawer.drawThickLine(x, y - 3, x + 3, y, colour);
    drawer.drawThickLine(x + 3, y, x, y + 3, colour);
    drawer.drawThickLine(x, y + 3, x - 3, y, colour);
    drawer.drawThickLine(x - 3, y, x, y - 3, colour);
}

void drawImageNumberLabel(QPainter* painter, LineDrawerQt& drawer, const int r[4], int index)
{
    const int w = drawer.width(), h = drawer.height();
    // A coarse test with 100 pixels to spare drops labels far off the canvas before the text is
    // measured. The exact test on the box follows below.
    if (w < r[0] - 100 || h < r[1] - 100 || r[3] + 100 < 0 || r[2] + 100 < 0)
        return;
    const QString text = QString::number(index + 1);
    const QFontMetrics metrics(painter ? painter->font() : boldLabelFont());
    const int d = metrics.horizontalAdvance(text), th = metrics.height();
    // Leaves 9 pixels around the text but keeps a least size, so single digits get the same width:
    // a text 6 wide and 13 high gives 20 x 22. In a thumbnail from (0, 0) to (100, 80) that box
    // starts at (40, 29).
    const int W = std::max(d + 9, 20), H = std::max(th + 9, 10);
    const int x0 = r[0] + (r[2] - r[0] - W) / 2, y0 = r[1] + (r[3] - r[1] - H) / 2;
    if (x0 - 4 > w || y0 - 4 > h || y0 + H + 4 < 0 || x0 + W + 4 < 0)
        return;
    const int box[4] = {x0, y0, x0 + W, y0 + H};
    drawer.fillRoundedPanel(box);
    // Without a painter the panel and its frame are still drawn, just without the number.
    if (painter) {
        painter->setPen(Qt::black);
        painter->drawText(QRect(x0 + (W - d) / 2, y0 + (H - th) / 2, d, th), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    drawer.drawRoundedFrame(box, 6.0);
}

// Takes one source pixel for each target pixel, without averaging. The rectangle may reach beyond
// the target; the loops then run over the visible part, while the source position still counts
// from the rectangle's own corner, so a half scrolled thumbnail shows the right half.
void drawThumbnail(const tbaseImageData& image, const ThumbnailTarget& target, const int rect[4], int turn,
                   std::uint32_t background, const PixelConverter* converter)
{
    const int x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
    const int w = image.width(), h = image.height();
    if (x1 <= x0 || y1 <= y0 || !image.hasMemory() || w <= 0 || h <= 0 || x1 <= 0 || y1 <= 0
        || x0 >= target.width || y0 >= target.height)
        return;
    const int type = canonicalPixelType(image.pixelType());
    if (type != PixelType::Rgba8 && type != PixelType::Rgba16 && type != PixelType::RgbaHalf
        && type != PixelType::RgbaFloat)
        return;
    const PixelConverter& conv = converter ? *converter : defaultPixelConverter;
    const int dw = x1 - x0, dh = y1 - y0;
    // For a quarter turn the source's height runs along the target's width. ux and uy are source
    // pixels per target column and row: a 400 x 200 image turned into 50 x 100 gives 200 / 50 = 4
    // and 400 / 100 = 4.
    const bool turned = turn == 1 || turn == 3;
    const double ux = double(turned ? h : w) / dw;
    const double uy = double(turned ? w : h) / dh;
    for (int y = std::max(y0, 0); y < std::min(y1, target.height); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(target.row(target.owner, y));
        if (!row)
            continue;
        const int i = y - y0;
        for (int x = std::max(x0, 0); x < std::min(x1, target.width); ++x) {
            const int j = x - x0;
            int sx = 0, sy = 0;
            switch (turn) {
            case 1:
                // The target's rows walk along the source's columns. With the 400 x 200 image
                // above, the top left target pixel reads column 0 and row 49 * 4 = 196, close to
                // the source's bottom left corner, which is a clockwise turn.
                sx = int(i * uy);
                sy = int((dw - 1 - j) * ux);
                break;
            case 2:
                sx = int((dw - 1 - j) * ux);
                sy = int((dh - 1 - i) * uy);
                break;
            case 3:
                // The opposite turn: the top left target pixel reads from the right end of the
                // source's first row.
                sx = int((dh - 1 - i) * uy);
                sy = int(j * ux);
                break;
            default:
                sx = int(j * ux);
                sy = int(i * uy);
                break;
            }
            // Guards the row access below against a position that rounding has put outside the
            // source.
            if (sx < 0 || sy < 0 || sx >= w || sy >= h)
                continue;
            PixelRgba8 p{};
            if (type == PixelType::Rgba8)
                p = image.rowAs<PixelRgba8>(sy)[sx];
            else if (type == PixelType::Rgba16) {
                const PixelRgba16& s = image.rowAs<PixelRgba16>(sy)[sx];
                // Keeps the high byte of each 16-bit channel, so 0x80FF becomes 0x80.
                p = {std::uint8_t(s.b >> 8), std::uint8_t(s.g >> 8), std::uint8_t(s.r >> 8), std::uint8_t(s.a >> 8)};
            } else if (type == PixelType::RgbaHalf)
                conv.halfToRgba8(image.rowAs<PixelRgbaHalf>(sy)[sx], p);
            else
                conv.floatToRgba8(image.rowAs<PixelRgbaFloat>(sy)[sx], p);
            // Packs blue into the low byte, then green, then red, and leaves the top byte 0: blue
            // 1, green 2 and red 3 give 0x030201.
            row[x] = p.a == 255 ? (background & 0xFFFFFFu)
                                : (std::uint32_t(p.b) | std::uint32_t(p.g) << 8 | std::uint32_t(p.r) << 16);
        }
    }
}

void drawSourceThumbnail(const PanoramaBase& panorama, QImage& canvas, int imageIndex, const int rect[4])
{
    // The depth must be 32 because drawThumbnail writes whole 32-bit words into the canvas rows.
    if (imageIndex < 0 || imageIndex >= int(panorama.images.size()) || canvas.depth() != 32)
        return;
    const PanoImage* image = shownImage(panorama.images[std::size_t(imageIndex)]);
    if (!image)
        return;
    const ThumbnailTarget target{canvasRow, &canvas, canvas.width(), canvas.height()};
    drawThumbnail(*image, target, rect, quarterTurnForAngle(panorama.gridAlign.roll), ViewColours::background,
                  panorama.colourContext ? &panorama.colourContext->converter : nullptr);
}

LayoutOverview::LayoutOverview(QImage* canvas, double dpiScale) : canvas(canvas), dpiScale(dpiScale)
{
    // Has to happen before anything is laid out or drawn, as both use the line spacing and the
    // bold font.
    initLabelFonts(dpiScale);
}

LayoutOverview::~LayoutOverview() = default;

void LayoutOverview::updateThumbnailScale(const PanoramaBase* panorama)
{
    // One scale serves the whole set, so the thumbnails keep their sizes relative to each other,
    // and starting at 1 means small images are not enlarged. With a thumbnail size of 128, a 1024
    // x 512 image lowers the scale to 0.125; a 256 x 2048 image would then still be 256 high and
    // lowers it to 0.0625.
    double scale = 1.0;
    const int ts = std::clamp(thumbnailSize, 32, 512);
    for (const ImageEntry* entry : panorama->images) {
        const PanoImage* image = shownImage(entry);
        if (!image)
            continue;
        if (ts < image->width() * scale)
            scale = double(ts) / image->width();
        if (ts < image->height() * scale)
            scale = double(ts) / image->height();
    }
    thumbnailScale = scale;
}

// Gives the thumbnail's rectangle around the origin, for the caller to move to the centre. An
// unknown index or an image without a shown copy gives an empty rectangle. The scale comes from
// updateThumbnailScale, which draw() runs first.
void LayoutOverview::thumbnailSizeRect(int out[4], const PanoramaBase* panorama, int imageIndex) const
{
    const PanoImage* image = imageIndex >= 0 && imageIndex < int(panorama->images.size())
                                 ? shownImage(panorama->images[std::size_t(imageIndex)])
                                 : nullptr;
    int w = image ? int(image->width() * thumbnailScale + 0.5) : 0;
    int h = image ? int(image->height() * thumbnailScale + 0.5) : 0;
    const int turn = quarterTurnForAngle(panorama->gridAlign.roll);
    // The scaled size is that of the unturned image, so quarter turns exchange width and height,
    // matching what drawThumbnail does with its source.
    if (turn == 1 || turn == 3)
        std::swap(w, h);
    // The larger half goes right and down, so odd sizes lose no pixel: a width of 101 runs from
    // -50 to 51.
    out[0] = -(w / 2);
    out[1] = -(h / 2);
    out[2] = w - w / 2;
    out[3] = h - h / 2;
}

// Gives the centre in document coordinates, before scrolling. Drawing, framing and, before stage
// 5, hit testing share this one calculation, so a change here moves them together. From stage 5 on
// it reads what layout() stored, and an image without a stored position stays at (0, 0).
void LayoutOverview::thumbnailCentre(const PanoramaMultiRow* panorama, int index, int& cx, int& cy) const
{
    const int ts = std::clamp(thumbnailSize, 32, 512);
    const int m = margin(4.0);
    const int p = std::max(1, thumbnailsPerRow);
    const int LS = labelLineSpacing();
    cx = cy = 0;
    if (panorama->state && panorama->state->stage >= 5) {
        const int placed = placedIndexOfImage(panorama, index);
        if (placed >= 0 && placed < int(positions.size())) {
            cx = int(positions[std::size_t(placed)].x);
            cy = int(positions[std::size_t(placed)].y);
        } else if (index >= 0 && index < int(unassignedSlot.size()) && unassignedSlot[std::size_t(index)] >= 0
                   && unassignedSlot[std::size_t(index)] < int(unassignedCentres.size())) {
            const LayoutPoint& c = unassignedCentres[std::size_t(unassignedSlot[std::size_t(index)])];
            cx = int(c.x);
            cy = int(c.y);
        }
        return;
    }
    const GridAlign& grid = panorama->gridAlign;
    if (!grid.enabled) {
        // Plain rows with one margin between the thumbnails. With a size of 128, a margin of 4 and
        // 4 per row, image 5 is in column 1 of row 1: 132 + 64 + 4 = 200 for both coordinates.
        cx = (index % p) * (m + ts) + ts / 2 + m;
        cy = m + (index / p) * (m + ts) + ts / 2;
        return;
    }
    const int count = int(panorama->images.size());
    int r = -1, q = -1;
    grid.cellOf(index, count, &r, &q);
    // A cell has a margin on both sides, so cells lie ts + 2m apart, wider than the plain rows. LS
    // leaves room for the heading above the grid.
    if (r >= 0 && q >= 0) {
        cx = ts / 2 + 2 * m + q * (2 * m + ts);
        cy = LS + ts / 2 + 2 * m + r * (2 * m + ts);
        return;
    }
    // Images after the grid continue after those before it.
    const int G = grid.rows * grid.columns;
    // Closes the gap the grid leaves in the numbering: with firstImage 2 and 6 cells, image 1
    // keeps place 1 and image 8 takes place 2.
    const int k = index < grid.firstImage ? index : index - G;
    const int R = grid.rowCount(count);
    cx = (k % p) * (m + ts) + ts / 2 + m;
    // Starts below the R grid rows, with room for two lines of text: the heading above the grid
    // and the one for the further images. drawGridLayout places that second heading by its own
    // sums, so both must change together.
    cy = (k / p) * (m + ts) + ts / 2 + R * (2 * m + ts) + 2 * LS + 3 * m + 16;
}

void LayoutOverview::thumbnailRect(int out[4], const PanoramaMultiRow* panorama, int index, int marginPx) const
{
    thumbnailSizeRect(out, panorama, index);
    int cx = 0, cy = 0;
    // Turns the rectangle around the origin into one around the thumbnail's place; marginPx widens
    // it on all four sides.
    thumbnailCentre(panorama, index, cx, cy);
    out[0] += cx - marginPx;
    out[1] += cy - marginPx;
    out[2] += cx + marginPx;
    out[3] += cy + marginPx;
}

// Moves from document to canvas coordinates by taking off the scroll position.
void LayoutOverview::scrolledThumbnailRect(int out[4], const PanoramaMultiRow* panorama, int index, int sx,
                                           int sy) const
{
    thumbnailRect(out, panorama, index, 0);
    out[0] -= sx;
    out[1] -= sy;
    out[2] -= sx;
    out[3] -= sy;
}

// Tells whether the stored graph still belongs to the panorama, by the number of placed images and
// by the pairs in their order. New angles alone do not make it outdated, so the picture stays put
// while the same images stay linked the same way.
bool LayoutOverview::isLayoutCurrent(const PanoramaMultiRow* panorama) const
{
    const int n = int(panorama->placedImages.size());
    if (rawPositions.empty() && n == 1)
        return false;
    const ControlPointSet* c = largestComponent(panorama);
    const int pairCount = c ? c->pairCount() : 0;
    if (pairCount != int(links.size()) || placedCount != n)
        return false;
    // c is not null inside this loop, since without a component the pair count is 0.
    for (int i = 0; i < pairCount; ++i) {
        const ImagePair* pair = c->pairs[std::size_t(i)];
        const int a = placedIndexOfImage(panorama, pair->imageA);
        const int b = placedIndexOfImage(panorama, pair->imageB);
        if (links[std::size_t(i)].first != a || links[std::size_t(i)].second != b)
            return false;
    }
    return true;
}

// Works in two stages. The costly one arranges rawPositions in units that do not depend on the
// thumbnail size, and is skipped while the links are unchanged. The second one runs on each call:
// it scales the result to the current size, moves it into the visible area and puts the unassigned
// images above it.
void LayoutOverview::layout(PanoramaMultiRow* panorama)
{
    const int n = int(panorama->placedImages.size());
    const int ts = std::clamp(thumbnailSize, 32, 512);
    const int m = margin(4.0);
    if (!(isLayoutCurrent(panorama) && !rawPositions.empty())) {
        rawPositions.clear();
        positions.clear();
        if (n == 0) {
            placedCount = 0;
            links.clear();
        } else {
            std::vector<Vec4> rays;
            double minYaw = 360.0, maxYaw = 0.0, minPitch = 90.0, maxPitch = -90.0;
            for (const ImageEntry* e : panorama->placedImages) {
                const PanoImage* image = shownImage(e);
                rays.push_back(e->params.centreRay(image ? ImageSize{image->width(), image->height()} : ImageSize{1, 1}));
                minYaw = std::min(minYaw, e->params.yaw);
                maxYaw = std::max(maxYaw, e->params.yaw);
                minPitch = std::min(minPitch, e->params.pitch);
                maxPitch = std::max(maxPitch, e->params.pitch);
            }
            const std::vector<NearestImages> nearest = findNearestImages(rays);
            // The first image's field of view stands for all of them when the span of the centres
            // is widened to the span of the images, limited to a full sphere.
            const double f = panorama->placedImages[0]->params.hfov;
            const double H = std::min(maxPitch - minPitch + f, 180.0);
            const double W = std::min(maxYaw - minYaw + f, 360.0);
            const double Ph = H / 180.0 * 512.0, Pw = W * 512.0 / 180.0;
            // Chosen so that the area Ph * L by Pw * L equals 60000 * n, which gives an image the
            // same room however many there are: about 245 x 245 raw units.
            const double L = std::sqrt(60000.0 / (Ph * Pw) * n);
            const double Mw = Pw * L;
            // Rows count downwards, so a higher pitch gives a smaller y; a pitch of 90 lands on 0.
            for (const ImageEntry* e : panorama->placedImages)
                rawPositions.push_back({e->params.yaw / 360.0 * Mw, (0.25 - e->params.pitch / 360.0) * Ph * L});
            // Kept in the order of the component's pairs. isLayoutCurrent compares them by index,
            // and drawAlignedLayout reads the pair of link l at the same index.
            links.clear();
            if (const ControlPointSet* c = largestComponent(panorama))
                for (const ImagePair* pair : c->pairs)
                    links.push_back({placedIndexOfImage(panorama, pair->imageA),
                                     placedIndexOfImage(panorama, pair->imageB)});
            // The force layout works at a width of 1024, and the result is divided back to raw
            // units. If no usable scale comes out, the positions taken straight from the angles
            // stay.
            const double K = 1024.0 / Mw;
            if (std::isfinite(K) && K > 0.0) {
                for (LayoutPoint& p : rawPositions)
                    p = {p.x * K, p.y * K};
                // The last argument is 100 raw units at the same scale, which is half a thumbnail
                // once the positions are scaled below.
                forceDirectedLayout(Ph * L * K, rawPositions, nearest, links, K * 100.0);
                for (LayoutPoint& p : rawPositions)
                    p = {p.x / K, p.y / K};
            }
            placedCount = n;
        }
    }
    positions.clear();
    // 100 raw units are half a thumbnail: with a size of 128, a raw value of 250 becomes 160
    // pixels. A new thumbnail size therefore needs no new arrangement.
    for (const LayoutPoint& r : rawPositions)
        positions.push_back({r.x * (ts / 2) * 0.01, r.y * (ts / 2) * 0.01});
    int minX = 10000000, minY = 10000000, maxX = -10000000, maxY = -10000000;
    for (const LayoutPoint& p : positions) {
        minX = std::min(minX, int(p.x));
        minY = std::min(minY, int(p.y));
        maxX = std::max(maxX, int(p.x));
        maxY = std::max(maxY, int(p.y));
    }
    // The positions are centres, so the border takes half a thumbnail plus the margin. T is the
    // room for the line of text above the graph.
    const double pad = m + ts / 2.0;
    const int T = margin(12.0) + labelLineSpacing();
    int width = 0, height = 0;
    if (!positions.empty()) {
        // Moves the leftmost centre to the border: with minX -30 and a pad of 68 the shift is -98
        // and the centre lands on 68. If maxX is 300, the width is 368 + 98 = 466, the span of 330
        // with the pad on both sides.
        const int shiftX = int(minX - pad), shiftY = int(minY - pad);
        for (LayoutPoint& p : positions) {
            p.x -= shiftX;
            p.y -= shiftY;
            p.y += T;
        }
        width = int(maxX + pad) - shiftX;
        height = int(maxY + pad) - shiftY;
    }
    const int count = int(panorama->images.size());
    const int u = count - n;
    unassigned.clear();
    unassignedCentres.clear();
    // Maps an image's index to its place among the unassigned ones, -1 for placed images.
    // thumbnailCentre uses it to look up the centre.
    unassignedSlot.assign(std::size_t(std::max(count, 0)), -1);
    int D = 0;
    if (u >= 1) {
        const int c = ts + m;
        const int p = std::max(1, thumbnailsPerRow);
        const int LS = labelLineSpacing();
        for (int i = 0; i < count; ++i) {
            if (placedIndexOf(panorama, panorama->images[std::size_t(i)]) >= 0)
                continue;
            const int k = int(unassigned.size());
            unassigned.push_back(i);
            unassignedSlot[std::size_t(i)] = k;
            // Rows of p thumbnails below one line of text. With a size of 128, a margin of 4 and 4
            // per row, the sixth one (k = 5) is in column 1 and gets x = 66 + 132 + 4 = 202.
            unassignedCentres.push_back({c / 2.0 + (k % p) * c + m, c / 2.0 + (k / p) * c + LS + 2 * m});
        }
        // The height of the unassigned block: the rows after the first, then one thumbnail, the
        // text room and two margins. Five images at 4 per row count one extra row. The graph moves
        // down by this much.
        D = ((int(unassigned.size()) - 1) / p) * (ts + m) + T + 2 * m + ts;
        for (LayoutPoint& pos : positions)
            pos.y += D;
        height += D;
    }
    // 0 when there are no unassigned images. drawAlignedLayout puts the quality banner at this
    // height.
    graphTop = D;
    layoutWidth = width;
    layoutHeight = height;
    // Places 1 and 2 hold the document size; place 0 is the row length, which draw() sets.
    panorama->overviewLayout[1] = width;
    panorama->overviewLayout[2] = height;
}

namespace {

// The verdict the banner words, the batch's report and the properties give it too. While the
// panorama works its pairs change under the measuring: the points' deviation alone is rated then
// (an empty report holds no pairs or findings to lower it).
QualityVerdict bannerVerdict(const PanoramaMultiRow* panorama)
{
    return panorama->busy ? qualityVerdict(*panorama, QualityReport{}) : qualityVerdict(*panorama);
}

QString bannerText(const PanoramaMultiRow* panorama, const QualityVerdict& v)
{
    QString text = layoutQualityText(v.hasComponent, v.deviation, int(v.grade), QLocale::system());
    // Points that fit well say nothing of a field of view the images could not measure.
    if (v.hasComponent && !panorama->guessedFieldNote.empty())
        text += QCoreApplication::translate("LayoutOverview", " (Blickfeld geschätzt)");
    return text;
}

std::uint32_t bannerColour(const PanoramaMultiRow* panorama, const QualityVerdict& v)
{
    // Grey where there is nothing to rate; never green over a guessed field of view.
    if (!v.hasComponent) return 0xA0A0A0;
    std::uint32_t colour = layoutQualityColour(v.deviation);
    // A verdict worse than the deviation's own is coloured at least as the middle of its grade.
    // The ramp's red is its high byte: the larger word is the redder.
    static constexpr double middles[] = {0.0, 0.6, 1.2, 1.75, 2.1};
    // middles is indexed by the grade, so a new grade needs an entry. A verdict of grade 2 over a
    // deviation that alone would be grade 0 takes at least the colour of 1.2.
    if (v.grade > QualityVerdict::ofDeviation(v.deviation))
        colour = std::max(colour, layoutQualityColour(middles[int(v.grade)]));
    if (!panorama->guessedFieldNote.empty()) colour = std::max(colour, layoutQualityColour(1.2));
    return colour;
}

} // namespace

// Works out a new verdict on each call, as qualityColour does. drawAlignedLayout goes to the
// banner functions directly, to use one verdict for both text and colour.
QString LayoutOverview::qualityText(const PanoramaMultiRow* panorama) const
{
    return bannerText(panorama, bannerVerdict(panorama));
}

std::uint32_t LayoutOverview::qualityColour(const PanoramaMultiRow* panorama)
{
    return bannerColour(panorama, bannerVerdict(panorama));
}

// Paints into the buffer in the given order, so where thumbnails overlap the later one lies on
// top. Nothing shows until copyToCanvas has run. Indices outside the image list are skipped.
void LayoutOverview::drawThumbnails(const PanoramaMultiRow* panorama, const std::vector<int>& order, int sx, int sy)
{
    if (!buffer)
        return;
    const ThumbnailTarget target{bufferRow, buffer.get(), buffer->width(), buffer->height()};
    const int turn = quarterTurnForAngle(panorama->gridAlign.roll);
    const PixelConverter* converter = panorama->colourContext ? &panorama->colourContext->converter : nullptr;
    for (int index : order) {
        if (index < 0 || index >= int(panorama->images.size()))
            continue;
        const PanoImage* image = shownImage(panorama->images[std::size_t(index)]);
        const int type = image ? canonicalPixelType(image->pixelType()) : 0;
        // The overview shows the working copies, which are 8-bit or half float.
        if (type != PixelType::Rgba8 && type != PixelType::RgbaHalf)
            continue;
        int shifted[4];
        scrolledThumbnailRect(shifted, panorama, index, sx, sy);
        drawThumbnail(*image, target, shifted, turn, ViewColours::background, converter);
    }
}

// Paints straight on the drawer's image, which is why the callers run it after copyToCanvas; the
// copy would otherwise cover the numbers.
void LayoutOverview::drawNumberLabels(const PanoramaMultiRow* panorama, const std::vector<int>& order,
                                      LineDrawerQt* drawer, int sx, int sy)
{
    if (!showImageNumbers || !drawer)
        return;
    QPainter painter(drawer->image);
    painter.setFont(boldLabelFont());
    for (int index : order) {
        int shifted[4];
        scrolledThumbnailRect(shifted, panorama, index, sx, sy);
        drawImageNumberLabel(&painter, *drawer, shifted, index);
    }
}

void LayoutOverview::copyToCanvas(PanoramaMultiRow* panorama, const int area[4])
{
    int rect[4] = {area[0], area[1], area[2], area[3]};
    copyBufferToImage(buffer.get(), canvas, rect, panorama->colourContext.get());
}

void LayoutOverview::draw(PanoramaMultiRow* panorama, ViewState* view, QImage* newCanvas, const int areaIn[4],
                          LineDrawerQt* drawer)
{
    if (!panorama || !newCanvas || newCanvas->width() < 1 || newCanvas->height() < 1)
        return;
    canvas = newCanvas;
    // Comes first because the sizes of the thumbnails, and so their rectangles and frames, depend
    // on this scale.
    updateThumbnailScale(panorama);
    if (!buffer)
        buffer = std::make_unique<RenderBuffer>(canvas->width(), canvas->height());
    // The buffer is kept between draws and follows the canvas size.
    buffer->resize(canvas->width(), canvas->height());
    const int area[4] = {std::max(0, areaIn[0]), std::max(0, areaIn[1]), std::min(areaIn[2], canvas->width()),
                         std::min(areaIn[3], canvas->height())};
    const std::uint32_t background = ViewColours::background & 0xFFFFFFu;
    for (int y = area[1]; y < area[3]; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(buffer->lockRow(y, 0));
        // The larger bound keeps the range empty, not reversed, when the clipped area has no
        // width.
        if (row)
            std::fill(row + area[0], row + std::max(area[0], area[2]), background);
    }
    const int ts = std::clamp(thumbnailSize, 32, 512);
    // At least 4 even on a narrow canvas, whose view then has to scroll. With a size of 128 and a
    // margin of 4, a canvas 1001 wide holds 1000 / 132 = 7. It is set before the arrangements
    // below, which place their rows by it.
    thumbnailsPerRow = std::max(4, (canvas->width() - 1) / (ts + margin(4.0)));
    panorama->overviewLayout[0] = thumbnailsPerRow;
    int documentSize[2];
    panorama->canvasSize(documentSize); // stores the new size and refreshes the overview on a change
    const int sx = view ? view->scrollX() : 0, sy = view ? view->scrollY() : 0;
    // -1 matches no image, so without a view or an edit state nothing gets the dotted frame.
    currentItem = view && view->editState ? view->editState->currentItem : -1;
    const int stage = panorama->state ? panorama->state->stage : 0;
    if (stage >= 5)
        drawAlignedLayout(panorama, drawer, area, sx, sy);
    else if (panorama->gridAlign.enabled)
        drawGridLayout(panorama, drawer, area, sx, sy);
    else
        drawSimpleLayout(panorama, drawer, area, sx, sy);
    // A selected image gets the thick frame, and the dotted one too if it is current; a current
    // image that is not selected gets just the dotted one. From stage 5 on drawAlignedLayout draws
    // its own frames.
    if (stage < 5 && drawer)
        for (int i = 0; i < int(panorama->images.size()); ++i) {
            if (panorama->images[std::size_t(i)]->selected)
                frameImage(panorama, currentItem, *drawer, i, ViewColours::accent, false, sx, sy);
            else if (i == currentItem)
                frameImage(panorama, currentItem, *drawer, i, ViewColours::accent, true, sx, sy);
        }
}

void LayoutOverview::drawSimpleLayout(PanoramaMultiRow* panorama, LineDrawerQt* drawer, const int area[4], int sx,
                                      int sy)
{
    std::vector<int> order(panorama->images.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    // The order of these three steps matters in each arrangement: fill the buffer, copy it, then
    // paint the numbers over the copy.
    drawThumbnails(panorama, order, sx, sy);
    copyToCanvas(panorama, area);
    drawNumberLabels(panorama, order, drawer, sx, sy);
}

void LayoutOverview::drawGridLayout(PanoramaMultiRow* panorama, LineDrawerQt* drawer, const int area[4], int sx,
                                    int sy)
{
    const GridAlign& grid = panorama->gridAlign;
    const int count = int(panorama->images.size());
    const int G = grid.rows * grid.columns;
    std::vector<int> order;
    // The grid's images come first and the further ones after them. The min keeps a grid larger
    // than the image list from running past its end.
    for (int i = grid.firstImage; i < std::min(count, grid.firstImage + G); ++i)
        order.push_back(i);
    for (int i = 0; i < count; ++i)
        if (i < grid.firstImage || i >= grid.firstImage + G)
            order.push_back(i);
    drawThumbnails(panorama, order, sx, sy);
    copyToCanvas(panorama, area);
    drawNumberLabels(panorama, order, drawer, sx, sy);
    if (!drawer)
        return;

    // Finds how many rows R and columns Q are really in use. With 10 images, firstImage 2 and 3
    // rows by 4 columns, n and g are 8: order 0 fills rows and gives R = 11 / 4 = 2 and Q = 4,
    // while order 1 fills columns and gives R = 3 and Q = 10 / 3 = 3.
    const int n = count - grid.firstImage;
    const int g = std::min(n, G);
    int R = 0, Q = 0;
    if (grid.order == 0) {
        R = grid.columns > 0 ? (g + grid.columns - 1) / grid.columns : 0;
        Q = std::min(n, grid.columns);
    } else {
        R = std::min(n, grid.rows);
        Q = grid.order == 1 ? (grid.rows > 0 ? (g + grid.rows - 1) / grid.rows : 0) : std::min(n, grid.columns);
    }
    const int m = margin(4.0);
    const int ts = std::clamp(thumbnailSize, 32, 512);
    const int LS = labelLineSpacing();
    QPainter painter(drawer->image);
    painter.setFont(boldLabelFont());
    int advance = 0;
    // Exposure brackets, when the project knows its series.
    const BracketRecord& brackets = panorama->bracketRecord;
    // At least 1; without a known series the heading counts single images.
    const int b = brackets.seriesCount > 0 ? std::max(1, brackets.seriesSize) : 1;
    drawCentredText(painter, 4 - sx, 4 - sy, layoutGridHeading(g, R, Q, b), ViewColours::text, advance);
    if (g < count) {
        // Below the R rows of the grid. R must agree with the row count thumbnailCentre asks the
        // grid for, or the heading and the further images would drift apart.
        const int y = LS + 12 + 2 * m + R * (ts + 2 * m) - sy;
        drawCentredText(painter, 4 - sx, y, layoutFurtherImagesHeading(count - g), ViewColours::text, advance);
        const double lineY = LS + 7 + 2 * m + R * (ts + 2 * m) - sy;
        // As long as the heading or as the grid is wide, whichever is more.
        drawer->drawLine(4 - sx, lineY, std::max(advance - 8, Q * (ts + 2 * m) + 2 * m - 8) - sx, lineY,
                         ViewColours::text);
    }
    for (int i = grid.firstImage; i < std::min(count, grid.firstImage + G); ++i) {
        int nb[4];
        grid.neighbours(i, count, nb);
        for (int u : nb) {
            // Two neighbours name each other, so taking just the lower index draws a link once. A
            // negative entry stands for no neighbour.
            if (u < 0 || u >= i)
                continue;
            int a[4], b[4];
            scrolledThumbnailRect(a, panorama, i, sx, sy);
            scrolledThumbnailRect(b, panorama, u, sx, sy);
            // The line runs between the centres; drawLinkLine cuts it where it leaves each
            // thumbnail.
            const LayoutPoint pa{(a[0] + a[2]) / 2.0, (a[1] + a[3]) / 2.0};
            const LayoutPoint pb{(b[0] + b[2]) / 2.0, (b[1] + b[3]) / 2.0};
            LayoutPoint ea, eb;
            drawLinkLine(*drawer, a, b, pa, pb, ViewColours::highlight, false, ea, eb);
        }
    }
}

void LayoutOverview::drawLinkLine(LineDrawerQt& drawer, const int a[4], const int b[4], LayoutPoint pa,
                                  LayoutPoint pb, std::uint32_t colour, bool dashed, LayoutPoint& endA,
                                  LayoutPoint& endB)
{
    // Each end is looked for from its own thumbnail's centre outwards. The ends go back to the
    // caller, since drawAlignedLayout centres the link's label between them.
    endA = cutAtRect(a, pa, pb);
    endB = cutAtRect(b, pb, pa);
    if (dashed)
        drawer.drawDashedThickLine(endA.x, endA.y, endB.x, endB.y, colour);
    else
        drawer.drawThickLine(endA.x, endA.y, endB.x, endB.y, colour);
    drawDiamondMarker(drawer, endA.x, endA.y, colour);
    drawDiamondMarker(drawer, endB.x, endB.y, colour);
}

void LayoutOverview::drawAlignedLayout(PanoramaMultiRow* panorama, LineDrawerQt* drawer, const int area[4], int sx,
                                       int sy)
{
    // Must come before the drawing steps: the rectangles of the thumbnails, the links and the
    // unassigned list are read from what it stores.
    layout(panorama);
    if (positions.empty())
        return;
    std::vector<int> order;
    for (int p = 0; p < int(panorama->placedImages.size()); ++p)
        order.push_back(imageIndexOfPlaced(panorama, p));
    // Unassigned images are painted last; layout() has put them above the graph.
    order.insert(order.end(), unassigned.begin(), unassigned.end());
    drawThumbnails(panorama, order, sx, sy);
    copyToCanvas(panorama, area);
    drawNumberLabels(panorama, order, drawer, sx, sy);
    if (!drawer)
        return;
    const int m = margin(4.0), m2 = margin(2.0), m3 = margin(3.0), m8 = margin(8.0);
    const int D = graphTop;
    const int u = int(unassigned.size());
    QPainter painter(drawer->image);
    painter.setFont(boldLabelFont());
    const QFontMetrics metrics(painter.font());
    int advance = 0;
    if (u >= 1)
        drawCentredText(painter, m - sx, m - sy,
                        formatCountText("Nicht zugeordnete Bilder: %d",
                                        QCoreApplication::translate("LayoutOverview", "Nicht zugeordnete Bilder: %d"),
                                        {u}),
                        ViewColours::text, advance);
    const QString placedText = formatCountText(
        "Im Panorama enthaltene Bilder: %d -  ",
        QCoreApplication::translate("LayoutOverview", "Im Panorama enthaltene Bilder: %d -  "),
        {int(panorama->placedImages.size())});
    drawCentredText(painter, m - sx, D + m8 - sy, placedText, ViewColours::text, advance);
    // Where the text before ends, in document coordinates; the scroll position is taken off when
    // the banner is placed.
    const int x2 = m + advance;
    const ControlPointSet* component = largestComponent(panorama);
    // Measured once a draw: the verdict carries every pair's points into the other image.
    const QualityVerdict verdict = bannerVerdict(panorama);
    const QString quality = bannerText(panorama, verdict);
    const int x0 = x2 + m - sx, y0 = D + m8 - sy;
    const int w3 = metrics.horizontalAdvance(quality + QStringLiteral("xy")), h3 = metrics.height();
    const std::uint32_t qualityColour = bannerColour(panorama, verdict);
    const int box[4] = {x0 - m, y0 - m2, x0 + w3 + m, y0 + h3 + m2};
    drawer->fillRect(box, qualityColour);
    // Setting the four corner pixels back to the background makes the banner look rounded.
    drawer->plot(box[0], box[1], ViewColours::background);
    drawer->plot(box[2] - 1, box[1], ViewColours::background);
    drawer->plot(box[0], box[3] - 1, ViewColours::background);
    drawer->plot(box[2] - 1, box[3] - 1, ViewColours::background);
    painter.setPen(QColor::fromRgb(0x080808));
    painter.drawText(QRectF(x0, y0, w3, h3), quality, QTextOption(Qt::AlignCenter));
    if (u >= 1)
        drawer->drawLine(m - sx, D + m3 - sy, std::max(layoutWidth - m, w3 - m8) - sx, D + m3 - sy, ViewColours::text);

    // Two ends and one colour for each link, at 2l, 2l + 1 and l. They are kept because the labels
    // are drawn in a second pass, after the lines, so that no line crosses a label.
    std::vector<LayoutPoint> ends(links.size() * 2);
    std::vector<std::uint32_t> colours(links.size());
    for (int l = 0; l < int(links.size()); ++l) {
        const int p = links[std::size_t(l)].first, q = links[std::size_t(l)].second;
        if (p < 0 || q < 0 || p >= int(positions.size()) || q >= int(positions.size()))
            continue;
        const int i = imageIndexOfPlaced(panorama, p), j = imageIndexOfPlaced(panorama, q);
        int a[4], b[4];
        scrolledThumbnailRect(a, panorama, i, sx, sy);
        scrolledThumbnailRect(b, panorama, j, sx, sy);
        // Link l and pair l belong together because layout() has just compared or rebuilt the
        // links from the same component.
        const ImagePair* pair = component ? component->pairs[std::size_t(l)] : nullptr;
        colours[std::size_t(l)] = layoutQualityColour(pair ? pair->rmsResidual : 0.0);
        // Hovering changes the line alone; the stored colour stays the link's own and frames its
        // label later.
        const std::uint32_t colour = l == hoveredLink ? ViewColours::marker : colours[std::size_t(l)];
        // A link is dashed when both images carry the same stored value and that value is not
        // negative.
        const int rowA = panorama->placedImages[std::size_t(p)]->storedValues[0];
        const int rowB = panorama->placedImages[std::size_t(q)]->storedValues[0];
        const LayoutPoint pa{positions[std::size_t(p)].x - sx, positions[std::size_t(p)].y - sy};
        const LayoutPoint pb{positions[std::size_t(q)].x - sx, positions[std::size_t(q)].y - sy};
        drawLinkLine(*drawer, a, b, pa, pb, colour, rowA >= 0 && rowA == rowB, ends[std::size_t(2 * l)],
                     ends[std::size_t(2 * l + 1)]);
    }
    if (hoveredImage >= 0)
        frameImage(panorama, currentItem, *drawer, hoveredImage, ViewColours::marker, false, sx, sy);
    if (hoveredLink >= 0 && hoveredLink < int(links.size())) {
        frameImage(panorama, currentItem, *drawer, imageIndexOfPlaced(panorama, links[std::size_t(hoveredLink)].first),
                   ViewColours::marker, false, sx, sy);
        frameImage(panorama, currentItem, *drawer,
                   imageIndexOfPlaced(panorama, links[std::size_t(hoveredLink)].second), ViewColours::marker, false,
                   sx, sy);
    }
    // The boxes are refilled by drawLinkLabel below and read by linkAt. A new number of links
    // discards the old ones.
    if (linkLabels.size() != links.size())
        linkLabels.assign(links.size(), LinkLabel{});
    // The labels use the user's decimal separator, formatted per call: the process locale is
    // never switched (worker threads format numbers at the same time).
    for (int l = 0; l < int(links.size()); ++l) {
        const ImagePair* pair = component ? component->pairs[std::size_t(l)] : nullptr;
        drawLinkLabel(painter, *drawer, l, ends[std::size_t(2 * l)], ends[std::size_t(2 * l + 1)],
                      colours[std::size_t(l)], pair ? pair->rmsResidual : 0.0);
    }
    // The hovered label is drawn a second time so that it lies above labels overlapping it, and
    // then gets the marker frame around its box.
    if (hoveredLink >= 0 && hoveredLink < int(links.size())) {
        const int l = hoveredLink;
        const ImagePair* pair = component ? component->pairs[std::size_t(l)] : nullptr;
        drawLinkLabel(painter, *drawer, l, ends[std::size_t(2 * l)], ends[std::size_t(2 * l + 1)],
                      colours[std::size_t(l)], pair ? pair->rmsResidual : 0.0);
        const LinkLabel& r = linkLabels[std::size_t(l)];
        drawer->drawThickLine(r.left, r.top, r.right, r.top, ViewColours::marker);
        drawer->drawThickLine(r.right, r.top, r.right, r.bottom, ViewColours::marker);
        drawer->drawThickLine(r.right, r.bottom, r.left, r.bottom, ViewColours::marker);
        drawer->drawThickLine(r.left, r.bottom, r.left, r.top, ViewColours::marker);
    }
}

// Centres the label between the link's two ends and stores its box for linkAt. The ends already
// have the scroll position taken off, so the box is in canvas coordinates and holds for the
// current scroll position.
void LayoutOverview::drawLinkLabel(QPainter& painter, LineDrawerQt& drawer, int l, LayoutPoint p, LayoutPoint q,
                                   std::uint32_t colour, double value)
{
    const QString text = layoutLinkLabel(value, QLocale::system());
    const QFontMetrics metrics(painter.font());
    const int e = metrics.horizontalAdvance(text), h = metrics.height();
    const int m8 = margin(8.0);
    const double cx = (p.x + q.x) / 2, cy = (p.y + q.y) / 2;
    // Half the size of the box, which has a least width of 30 and height of 10. With m8 = 8, a
    // text 40 wide gives 48 / 2 = 24 to each side.
    const int hw = std::max(m8 + e, 30) / 2, hh = std::max(m8 + h, 10) / 2;
    LinkLabel& r = linkLabels[std::size_t(l)];
    // Indices into the placed images, as in links; linkAt turns them into indices of the image
    // list.
    r.first = links[std::size_t(l)].first;
    r.second = links[std::size_t(l)].second;
    r.left = int(cx - hw);
    r.top = int(cy - hh);
    r.right = int(cx + hw);
    r.bottom = int(cy + hh);
    const int box[4] = {r.left, r.top, r.right, r.bottom};
    drawer.fillRect(box, 0xFFFFFF);
    const int tx = e < 30 ? r.left + (30 - e) / 2 + 4 : r.left + 4;
    const int ty = h < 10 ? r.top + (10 - h) / 2 + 4 : r.top + 4;
    painter.setPen(Qt::black);
    painter.drawText(QRect(tx, ty, e, h), Qt::AlignLeft | Qt::AlignVCenter, text);
    drawer.drawLine(r.left, r.top, r.right, r.top, colour);
    drawer.drawLine(r.right, r.top, r.right, r.bottom, colour);
    drawer.drawLine(r.right, r.bottom, r.left, r.bottom, colour);
    drawer.drawLine(r.left, r.bottom, r.left, r.top, colour);
}

// Draws up to two frames: the thick one unless it is skipped, and a dotted one if index is the
// current item. Passing -1 as current leaves out the dotted one.
void LayoutOverview::frameImage(const PanoramaMultiRow* panorama, int current, LineDrawerQt& drawer, int index,
                                std::uint32_t colour, bool skipThickFrame, int sx, int sy)
{
    int r[4];
    scrolledThumbnailRect(r, panorama, index, sx, sy);
    const double L = r[0], T = r[1], R = r[2], B = r[3];
    if (!skipThickFrame) {
        drawer.drawThickLine(L, T, R, T, colour);
        drawer.drawThickLine(R, T, R, B, colour);
        drawer.drawThickLine(R, B, L, B, colour);
        drawer.drawThickLine(L, B, L, T, colour);
    }
    if (index == current) {
        // Drawn one pixel inside on the right and at the bottom, because those sides of the
        // rectangle lie just outside the thumbnail's last pixels.
        drawer.drawDottedInvertedLine(L, T, R - 1, T);
        drawer.drawDottedInvertedLine(R - 1, T, R - 1, B - 1);
        drawer.drawDottedInvertedLine(R - 1, B - 1, L, B - 1);
        drawer.drawDottedInvertedLine(L, B - 1, L, T);
    }
}

int LayoutOverview::imageAt(int x, int y, const PanoramaMultiRow* panorama, int sx, int sy) const
{
    // Takes a rectangle in document coordinates. The right and bottom sides do not count, so
    // thumbnails that touch do not both claim a point.
    auto inside = [&](const int r[4]) {
        return r[0] - sx <= x && x < r[2] - sx && r[1] - sy <= y && y < r[3] - sy;
    };
    const int stage = panorama->state ? panorama->state->stage : 0;
    if (stage >= 5) {
        // Placed images without positions mean that no layout has been made yet, so nothing can be
        // hit.
        if (positions.empty() && !panorama->placedImages.empty())
            return -1;
        for (int k = 0; k < int(unassigned.size()); ++k) {
            if (k >= int(unassignedCentres.size()))
                return -1;
            int r[4];
            thumbnailSizeRect(r, panorama, unassigned[std::size_t(k)]);
            const LayoutPoint& c = unassignedCentres[std::size_t(k)];
            const int rr[4] = {int(r[0] + c.x), int(r[1] + c.y), int(r[2] + c.x), int(r[3] + c.y)};
            if (inside(rr))
                return unassigned[std::size_t(k)];
        }
        for (int p = 0; p < int(positions.size()); ++p) {
            // The graph counts placed images, but the caller gets the index in the image list, as
            // in the other branches.
            const int index = imageIndexOfPlaced(panorama, p);
            int r[4];
            thumbnailSizeRect(r, panorama, index);
            const LayoutPoint& c = positions[std::size_t(p)];
            const int rr[4] = {int(r[0] + c.x), int(r[1] + c.y), int(r[2] + c.x), int(r[3] + c.y)};
            if (inside(rr))
                return index;
        }
        return -1;
    }
    for (int i = 0; i < int(panorama->images.size()); ++i) {
        int r[4];
        thumbnailRect(r, panorama, i, 0);
        if (inside(r))
            return i;
    }
    return -1;
}

int LayoutOverview::linkAt(int x, int y, const PanoramaMultiRow* panorama, int& first, int& second) const
{
    first = second = -1;
    // The boxes may be left over from an earlier aligned draw, so before stage 5 they must not be
    // asked.
    if (!panorama->state || panorama->state->stage < 5)
        return -1;
    // Goes backwards because later labels are drawn over earlier ones: where two overlap, the
    // upper one wins. The point is compared without scrolling, as the boxes are already in canvas
    // coordinates.
    for (int l = int(linkLabels.size()) - 1; l >= 0; --l) {
        const LinkLabel& r = linkLabels[std::size_t(l)];
        if (r.left <= x && x <= r.right && r.top <= y && y <= r.bottom) {
            // Gives both images as indices of the image list, while the return value is the link's
            // own index, the kind hoveredLink is compared with.
            first = imageIndexOfPlaced(panorama, r.first);
            second = imageIndexOfPlaced(panorama, r.second);
            return l;
        }
    }
    return -1;
}

} // namespace norv
