#pragma once

#include <QIconEngine>
#include <QString>

// An icon drawn from an SVG document (held as Base64 text) in the palette's current text colour:
// every "black" of the document becomes that colour. Pixmaps are cached per size and colour.
// An empty or broken document draws a transparent pixmap.
class Base64SvgIconEngine : public QIconEngine
{
public:
    explicit Base64SvgIconEngine(QString base64Svg);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;

    // The pixmap-cache key of a size and colour.
    QString cacheKeyFor(const QSize& size, const QColor& colour) const;

private:
    QString base64;
    QString cacheKey;
};
