#pragma once

// Qt's GUI headers define the keyword macros (slots, signals) that engine headers use as names:
// include this after them.
#include <QBrush>
#include <QFont>
#include <QPen>
#include <QString>

namespace norv {

// The pens, brush and label font of a preview renderer's overlays (PreviewRenderer::PenIndex).
struct OverlayPens
{
    QPen pens[15];
    QBrush brush;
    QFont labelFont;
    QString horizonLabel; // the translated word "Horizont"
};

} // namespace norv
