/*
 * Reports the click on the press itself, without waiting for the release.
 */
#include "ui/widgets/ClickableLabel.h"

void ClickableLabel::mousePressEvent(QMouseEvent*)
{
    Q_EMIT clicked();
}
