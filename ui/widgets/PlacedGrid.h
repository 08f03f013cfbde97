#pragma once

#include <QMargins>

class QGridLayout;
class QWidget;

// Lays out the children of a container that a form placed by coordinates: rows follow the
// vertical placement, columns the left edges, and each column stretches by its placed width. The
// coordinates then give only the order and the proportions; the sizes come from the font, so the
// texts fit at any font and DPI. Children already in a layout are left alone. Negative margins
// keep the style's.
QGridLayout* gridFromPlacement(QWidget* container, QMargins margins = QMargins(-1, -1, -1, -1));
