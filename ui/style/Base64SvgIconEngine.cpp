/*
 * Draws an icon from Base64 SVG text by decoding it, putting a palette colour in place of the word
 * "black" and rendering the result into a pixmap. paint does this work and keeps the pixmap in the
 * application-wide QPixmapCache; pixmap() calls paint on a transparent canvas. As the key holds
 * the text's hash, the size and the colour, a palette change leads to a new pixmap by itself.
 */
#include "ui/style/Base64SvgIconEngine.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>

// base64 is declared before cacheKey, so the hash reads the text already moved in; the fixed seed
// 0 gives clones the same key.
Base64SvgIconEngine::Base64SvgIconEngine(QString base64Svg)
    : base64(std::move(base64Svg)), cacheKey(QString::number(qHash(base64, 0)))
{
}

QString Base64SvgIconEngine::cacheKeyFor(const QSize& size, const QColor& colour) const
{
    return cacheKey + QLatin1Char('-') + QString::number(size.width()) + QLatin1Char('-') +
           QString::number(size.height()) + QLatin1Char('-') + colour.name();
}

void Base64SvgIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State)
{
    const QPalette palette = QApplication::palette();
    const QColor colour = mode == QIcon::Disabled   ? palette.color(QPalette::Disabled, QPalette::WindowText)
                          : mode == QIcon::Selected ? palette.color(QPalette::HighlightedText)
                                                    : palette.color(QPalette::WindowText);
    const QString key = cacheKeyFor(rect.size(), colour);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap(rect.size());
        pixmap.fill(Qt::transparent);
        if (!base64.isEmpty()) {
            QByteArray svg = QByteArray::fromBase64(base64.toLatin1());
            if (!svg.isEmpty()) {
                // With white text, fill="black" becomes fill="#ffffff".
                svg.replace("black", colour.name().toLatin1());
                QSvgRenderer renderer(svg);
                if (renderer.isValid()) {
                    QPainter p(&pixmap);
                    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(rect.size())));
                }
            }
        }
        // Stored even when nothing could be rendered, so a broken document is not decoded again at
        // the next paint.
        QPixmapCache::insert(key, pixmap);
    }
    painter->drawPixmap(rect.topLeft(), pixmap);
}

QPixmap Base64SvgIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    QPixmap result(size);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return result;
}

QIconEngine* Base64SvgIconEngine::clone() const
{
    return new Base64SvgIconEngine(base64);
}
