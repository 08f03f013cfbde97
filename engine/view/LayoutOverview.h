#pragma once

#include "engine/view/ForceDirectedLayout.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QFont;
class QImage;
class QPainter;

namespace norv {

class LineDrawerQt;
class PanoramaBase;
class PixelConverter;
class PanoramaMultiRow;
class RenderBuffer;
class ViewState;
class tbaseImageData;
struct ImageEntry;

// The label fonts of the 3D view, the 2D view and the overview: a normal and a bold font of
// 11 x s pixels, made once per process by the first renderer; labelLineSpacing is the bold
// font's line spacing. GUI thread.
void initLabelFonts(double dpiScale);
const QFont& boldLabelFont();
int labelLineSpacing();

// A number label (index + 1) in a rounded white panel centred in rect (left, top, right, bottom);
// nothing when the rectangle lies more than 100 pixels outside the drawer's image.
void drawImageNumberLabel(QPainter* painter, LineDrawerQt& drawer, const int rect[4], int index);
// A small diamond of four thick lines around (x, y).
void drawDiamondMarker(LineDrawerQt& drawer, double x, double y, std::uint32_t colour);

// Where a thumbnail's pixels go: a destination of width x height 32-bit words (B, G, R, T) with
// its row pointers, as the overview's buffer or a canvas provides them.
struct ThumbnailTarget
{
    std::uint8_t* (*row)(void* owner, int y) = nullptr;
    void* owner = nullptr;
    int width = 0;
    int height = 0;
};

// Draws `image` (8-bit, 16-bit, half or float RGBA; others are skipped) into rect (x0, y0, x1,
// y1) of the target by nearest sampling with a quarter turn (0 upright, 1 clockwise, 2 upside
// down, 3 counter-clockwise). Pixels that convert to fully transparent get the background;
// every written pixel is opaque. Columns and rows outside the target are skipped.
void drawThumbnail(const tbaseImageData& image, const ThumbnailTarget& target, const int rect[4], int quarterTurn,
                   std::uint32_t background, const PixelConverter* converter);
// The same into a QImage of 32 bits, with the quarter turn of the panorama's grid rotation.
void drawSourceThumbnail(const PanoramaBase& panorama, QImage& canvas, int imageIndex, const int rect[4]);

// The quarter turn of the thumbnails for a grid rotation angle in degrees.
int quarterTurnForAngle(double degrees);

// The first tab of a multi-row document window: every input image as a thumbnail, in rows (or
// grid cells) before alignment and as a force-directed graph of the matched images after it,
// with link lines, statistics and hit tests for the mouse handler. Owned by the 3D renderer;
// GUI thread only (the buffer copy runs on poolMain).
class LayoutOverview
{
public:
    // canvas: the window's canvas image (not owned); s: its DPI scale.
    LayoutOverview(QImage* canvas, double dpiScale);
    ~LayoutOverview();

    // Draws the area (left, top, right, bottom; exclusive, clamped to the canvas) of the tab.
    void draw(PanoramaMultiRow* panorama, ViewState* view, QImage* canvas, const int area[4], LineDrawerQt* drawer);
    // Recomputes the aligned layout: graph (when the placed images or links changed), the block
    // of unassigned images and the layout size.
    void layout(PanoramaMultiRow* panorama);
    void updateThumbnailScale(const PanoramaBase* panorama);
    // Thumbnail rectangle (left, top, right, bottom) in layout coordinates widened by margin.
    void thumbnailRect(int out[4], const PanoramaMultiRow* panorama, int imageIndex, int margin) const;
    // Image-list index under canvas point (x, y); -1 none. sx, sy: the scroll values.
    int imageAt(int x, int y, const PanoramaMultiRow* panorama, int sx, int sy) const;
    // Link under the point (from its last drawn label), with the image-list indices of its two
    // images; -1 (and -1, -1) none.
    int linkAt(int x, int y, const PanoramaMultiRow* panorama, int& first, int& second) const;
    bool isLayoutCurrent(const PanoramaMultiRow* panorama) const;
    // The quality text of the largest component.
    QString qualityText(const PanoramaMultiRow* panorama) const;
    // The banner's colour: the alignment's rating, grey with no control point to rate.
    static std::uint32_t qualityColour(const PanoramaMultiRow* panorama);

    // The "ThumbnailSize" (32..512) and "ShowImgNumber" settings of section "Form".
    int thumbnailSize = 196;
    bool showImageNumbers = true;

    QImage* canvas;
    std::unique_ptr<RenderBuffer> buffer;
    std::vector<LayoutPoint> positions;
    std::vector<LayoutPoint> rawPositions;
    int placedCount = 0;
    std::vector<LayoutLink> links;
    std::vector<int> unassigned;
    std::vector<int> unassignedSlot;
    std::vector<LayoutPoint> unassignedCentres;
    struct LinkLabel
    {
        int first = 0, second = 0, left = 0, top = 0, right = 0, bottom = 0;
    };
    std::vector<LinkLabel> linkLabels;
    int graphTop = 0;
    double thumbnailScale = 1.0;
    double dpiScale;
    int hoveredLink = -1;
    int hoveredImage = -1;
    // Also written into the panorama's overviewLayout, where its canvas size reads them.
    int thumbnailsPerRow = 4;
    int layoutWidth = 0;
    int layoutHeight = 0;

private:
    int margin(double k) const { return int(k * dpiScale + 0.5); }
    void thumbnailSizeRect(int out[4], const PanoramaBase* panorama, int imageIndex) const;
    // The thumbnail rectangle on the canvas (layout coordinates minus the scroll values).
    void scrolledThumbnailRect(int out[4], const PanoramaMultiRow* panorama, int index, int sx, int sy) const;
    void thumbnailCentre(const PanoramaMultiRow* panorama, int imageIndex, int& cx, int& cy) const;
    void drawThumbnails(const PanoramaMultiRow* panorama, const std::vector<int>& order, int sx, int sy);
    void drawNumberLabels(const PanoramaMultiRow* panorama, const std::vector<int>& order, LineDrawerQt* drawer,
                          int sx, int sy);
    void drawSimpleLayout(PanoramaMultiRow* panorama, LineDrawerQt* drawer, const int area[4], int sx, int sy);
    void drawGridLayout(PanoramaMultiRow* panorama, LineDrawerQt* drawer, const int area[4], int sx, int sy);
    void drawAlignedLayout(PanoramaMultiRow* panorama, LineDrawerQt* drawer, const int area[4], int sx, int sy);
    void copyToCanvas(PanoramaMultiRow* panorama, const int area[4]);
    void drawLinkLine(LineDrawerQt& drawer, const int a[4], const int b[4], LayoutPoint pa, LayoutPoint pb,
                      std::uint32_t colour, bool dashed, LayoutPoint& endA, LayoutPoint& endB);
    void frameImage(const PanoramaMultiRow* panorama, int currentItem, LineDrawerQt& drawer, int index,
                    std::uint32_t colour, bool skipThickFrame, int sx, int sy);
    void drawLinkLabel(QPainter& painter, LineDrawerQt& drawer, int l, LayoutPoint p, LayoutPoint q,
                       std::uint32_t colour, double value);
    int currentItem = -1;
};

} // namespace norv
