#pragma once

#include <cstdint>
#include <vector>

class QImage;

namespace norv {

// A point of drawPolygon: x and y are read; the third value rides along for the callers.
struct PolygonPoint
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Blends the source colour into the destination pixel by weight w (0..256, 256 gives the source
// exactly) in the blue, green and red bytes; the destination's top byte stays, the source's is
// ignored.
std::uint32_t blendArgb(std::uint32_t dst, std::uint32_t src, int w);

// The small software rasteriser the views draw their overlays with, straight into the 32-bit
// pixels (Format_RGB32 layout) of a canvas after the picture. Every primitive takes image-pixel
// coordinates as doubles, clips against the image and never writes outside it. Colour words are
// 0xTTRRGGBB whose top byte TT is a transparency (0 opaque). The base reads its target through
// three references; LineDrawerQt draws into a QImage. GUI thread only, one drawer per canvas.
class LineDrawer
{
public:
    LineDrawer() = default;
    LineDrawer(const LineDrawer&) = delete;
    LineDrawer& operator=(const LineDrawer&) = delete;
    virtual ~LineDrawer() = default;

    virtual int width() const;
    virtual int height() const;
    // First pixel of row y.
    virtual std::uint32_t* scanLine(int y) const;

    int* widthRef = nullptr;
    int* heightRef = nullptr;
    std::uint8_t** bufferRef = nullptr;
    bool antialias = false;
};

// The drawer over a QImage of 32 bits per pixel (not owned; it outlives the drawer).
class LineDrawerQt : public LineDrawer
{
public:
    explicit LineDrawerQt(QImage* image) : image(image) {}

    int width() const override;
    int height() const override;
    std::uint32_t* scanLine(int y) const override;

    // One sample: the nearest pixel, or with antialias four pixels by the fractions.
    void plot(double x, double y, std::uint32_t colour);
    // XORs the colour bits of the nearest pixel with 0xFFFFFF.
    void invertPixel(double x, double y);
    // A plain fill for an opaque colour (top byte stored as 0), else a blend at 255 - t.
    void fillRect(const int rect[4], std::uint32_t colour);
    // A white panel blended at 159 with corners rounded off at radius 6.
    void fillRoundedPanel(const int rect[4]);

    void drawLine(double x0, double y0, double x1, double y1, std::uint32_t colour);
    // Four samples on, two off along the diagonal sum x + y.
    void drawDashedLine(double x0, double y0, double x1, double y1, std::uint32_t colour);
    void drawInvertedLine(double x0, double y0, double x1, double y1);
    // Inverts every second sample.
    void drawDottedInvertedLine(double x0, double y0, double x1, double y1);
    // Two pixels wide.
    void drawThickLine(double x0, double y0, double x1, double y1, std::uint32_t colour);
    // Two pixels wide, four on and four off measured along the line.
    void drawDashedThickLine(double x0, double y0, double x1, double y1, std::uint32_t colour);
    // The closed outline p0 p1 p2 p3 (points as x, y pairs); skipFar leaves out edges with an end
    // below y = 100000.
    void drawQuad(const double points[4][2], std::uint32_t colour, bool thick, bool skipFar);
    // The closed outline through all points; edges wider than maxDx, or (limitY) with an end
    // below maxY, are left out.
    void drawPolygon(const std::vector<PolygonPoint>& points, std::uint32_t colour, bool thick, int maxDx,
                     bool limitY, int maxY);
    // A grey (0x464646) quarter circle: quadrant 0 lower right, 1 lower left, 2 upper right,
    // 3 upper left.
    void drawCornerArc(double cx, double cy, double r, int quadrant);
    // A grey two-pixel frame with rounded corners of radius r.
    void drawRoundedFrame(const int rect[4], double r);

    QImage* image;

private:
    enum class LineKind
    {
        Plain,
        Dashed,
        Inverted,
        DottedInverted,
    };
    void walkLine(double x0, double y0, double x1, double y1, std::uint32_t colour, LineKind kind);
    void walkThickLine(double x0, double y0, double x1, double y1, std::uint32_t colour, bool dashed);
};

} // namespace norv
