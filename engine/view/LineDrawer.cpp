#include "engine/view/LineDrawer.h"

#include <QImage>

namespace norv {

std::uint32_t blendArgb(std::uint32_t dst, std::uint32_t, int) { return dst; }

int LineDrawer::width() const { return widthRef ? *widthRef : 0; }
int LineDrawer::height() const { return heightRef ? *heightRef : 0; }
std::uint32_t* LineDrawer::scanLine(int y) const
{
    return reinterpret_cast<std::uint32_t*>(*bufferRef + y * width() * 4);
}

int LineDrawerQt::width() const { return image->width(); }
int LineDrawerQt::height() const { return image->height(); }
std::uint32_t* LineDrawerQt::scanLine(int y) const { return reinterpret_cast<std::uint32_t*>(image->scanLine(y)); }

void LineDrawerQt::plot(double, double, std::uint32_t) {}
void LineDrawerQt::invertPixel(double, double) {}
void LineDrawerQt::fillRect(const int[4], std::uint32_t) {}
void LineDrawerQt::fillRoundedPanel(const int[4]) {}
void LineDrawerQt::drawLine(double, double, double, double, std::uint32_t) {}
void LineDrawerQt::drawDashedLine(double, double, double, double, std::uint32_t) {}
void LineDrawerQt::drawInvertedLine(double, double, double, double) {}
void LineDrawerQt::drawDottedInvertedLine(double, double, double, double) {}
void LineDrawerQt::drawThickLine(double, double, double, double, std::uint32_t) {}
void LineDrawerQt::drawDashedThickLine(double, double, double, double, std::uint32_t) {}
void LineDrawerQt::drawQuad(const double[4][2], std::uint32_t, bool, bool) {}
void LineDrawerQt::drawPolygon(const std::vector<PolygonPoint>&, std::uint32_t, bool, int, bool, int) {}
void LineDrawerQt::drawCornerArc(double, double, double, int) {}
void LineDrawerQt::drawRoundedFrame(const int[4], double) {}
void LineDrawerQt::walkLine(double, double, double, double, std::uint32_t, LineKind) {}
void LineDrawerQt::walkThickLine(double, double, double, double, std::uint32_t, bool) {}

} // namespace norv
