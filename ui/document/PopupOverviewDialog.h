#pragma once

#include <QDialog>

class PanoPreviewThumb;

// A larger overview of the current document in a tool window: it holds an undocked thumbnail,
// sized after the main window and the panorama, and closes on a double click or when it loses the
// focus. The main window creates it once and keeps it.
class PopupOverviewDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PopupOverviewDialog(QWidget* mainWindow);
    ~PopupOverviewDialog() override;

    PanoPreviewThumb* thumb = nullptr;
    // The widget whose position gives the popup's top (the main window's thumbnail tool bar).
    QWidget* anchor = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
};

// The one popup, once the main window made it (null before).
extern PopupOverviewDialog* overviewPopup;
