/*
 * Builds a new thumbnail at each showing, because its size depends on the panorama's proportions
 * and the main window's width at that moment. showEvent() works out the size, fixes the dialog to
 * it, places it over the main window and renders the picture. Double click, focus loss and
 * deactivation all end in close().
 */
#include "ui/document/PopupOverviewDialog.h"

#include "engine/image/StreamImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/CLayout.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PanoPreviewThumb.h"

#include <QApplication>
#include <QCloseEvent>

PopupOverviewDialog* overviewPopup = nullptr;

PopupOverviewDialog::PopupOverviewDialog(QWidget* mainWindow) : QDialog(mainWindow)
{
    setObjectName(QStringLiteral("PopupOverviewDialog"));
    resize(400, 300);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setContextMenuPolicy(Qt::NoContextMenu);
    setWindowTitle(QCoreApplication::translate("PopupOverviewDialog", "Übersicht"));
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // showEvent() casts layout() to CLayout without a check, so no other layout type may be set.
    setLayout(new CLayout);
    setMinimumSize(10, 10);
    setFocusPolicy(Qt::ClickFocus);
}

PopupOverviewDialog::~PopupOverviewDialog()
{
    // Keeps the global pointer from outliving the dialog it points to.
    if (overviewPopup == this) overviewPopup = nullptr;
}

void PopupOverviewDialog::showEvent(QShowEvent* event)
{
    activateWindow();
    // The old thumbnail goes before the early return, so without images the popup shows empty
    // instead of with an outdated picture.
    delete thumb;
    thumb = nullptr;
    MDIChildWin* window = overviewWindow();
    norv::PanoramaBase* pano = window ? window->panorama() : nullptr;
    if (!pano || pano->images.empty()) {
        QDialog::showEvent(event);
        return;
    }
    QWidget* main = parentWidget();
    const int mainWidth = main ? main->width() : 1000;
    int a = std::max(400, int(0.8 * mainWidth)), b = a / 2;
    int sw = 0, sh = 0;
    if (pano->projectKind == 2 && window->document->projectState.stage >= 5 && !pano->resultImage) {
        sw = 800, sh = 400;
    } else if (pano->resultImage) {
        sw = pano->resultImage->width(), sh = pano->resultImage->height();
    } else {
        int size[2] = {0, 0};
        pano->canvasSize(size);
        // At least 1, so that the ratio below never divides by zero.
        sw = std::max(size[0], 1), sh = std::max(size[1], 1);
    }
    a = std::min(a, sw);
    b = std::min(b, sh);
    const double r = double(sw) / sh;
    // Fits the ratio into a x b. With a main window 1000 wide the box is 800 x 400: a 6000 x 2000
    // result (r = 3) gives 800 x 266, a 3000 x 3000 one 400 x 400.
    const QSize size = double(a) / b > r ? QSize(int(b * r), b) : QSize(a, int(a / r));
    // The size is the dialog's own: X11 knows no fixed-size hint.
    setFixedSize(size);
    if (main) {
        const int y = anchor ? anchor->mapTo(main, QPoint(0, 0)).y() + main->y() : main->y();
        move((main->width() - size.width()) / 2 + main->x(), y);
    }
    thumb = new PanoPreviewThumb(this, false);
    static_cast<CLayout*>(layout())->addWidget(thumb, CLayout::Center);
    thumb->resize(size);
    thumb->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    thumb->renderThumbnail();
    QApplication::restoreOverrideCursor();
    activateWindow();
    setFocus();
    QDialog::showEvent(event);
}

void PopupOverviewDialog::mouseDoubleClickEvent(QMouseEvent*) { close(); }

void PopupOverviewDialog::focusOutEvent(QFocusEvent* event)
{
    QDialog::focusOutEvent(event);
    close();
}

void PopupOverviewDialog::closeEvent(QCloseEvent* event) { event->accept(); }

bool PopupOverviewDialog::event(QEvent* event)
{
    // The tool window loses the focus to another window: it closes.
    if (event->type() == QEvent::WindowDeactivate && isVisible()) close();
    return QDialog::event(event);
}
