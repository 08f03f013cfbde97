#pragma once

#include "engine/project/PanoramaSettings.h"
#include "ui/document/DocumentWindowHost.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <vector>

class MDIChildWin;
class PanelScrollArea;
class QLabel;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;
class ToolboxBase;
class ToolboxGridAlign;

// The single floating tool window: a banner with the description of the active document
// window's edit mode, that mode's panel and a button row (OK/Cancel for the finishing panels,
// Ready and the navigation for the stepping panels, Reset, Load/Save for panels with presets).
class ToolboxDialog : public QDialog, public DocumentToolWindow
{
    Q_OBJECT
public:
    explicit ToolboxDialog(QWidget* parent);
    ~ToolboxDialog() override;

    // Prepares the window for an edit mode of the active document window: panel, title, text.
    void setupForMode(int editMode, int subMode) override;

    // The document windows' side (DocumentToolWindow).
    void clearActivePanel() override { setActivePanel(nullptr); }
    void setShown(bool shown) override { setVisible(shown); }
    bool isShown() const override { return isVisible(); }
    void setExposureNoBandVisible(bool visible) override;
    void accept() override;
    void readyOrCancel() override;
    void cancel() override;
    void finish() override;
    void panelKey(PanelKey key) override;
    void openPostProcessingSection(int section) override;
    void activate() override;
    void resumeStitchAfterPresets(int subMode) override;
    void reloadPanel() override
    {
        setupForMode(editMode, subMode);
        refreshState();
    }
    // Makes a panel (or none) the visible one and fits the window's width to it.
    void setActivePanel(ToolboxBase* panel);
    // Refreshes the navigation buttons, the active panel and the window size.
    void refreshState();
    // Selects an image, overlap or tile of the current mode; a field code focuses a value field.
    void selectItem(int index, bool follow, int fieldCode);
    // Shows and places the buttons for the active panel.
    void updateButtonLayout();

    // The document window the buttons act on; the main window's current one unless a test
    // points it elsewhere.
    std::function<MDIChildWin*()> activeWindow;

    // The panels, one of each kind; the kinds not built yet stay null.
    ToolboxBase* focal = nullptr;
    ToolboxBase* blend = nullptr;
    ToolboxBase* align = nullptr;
    ToolboxBase* alignMr = nullptr;
    ToolboxBase* exposure = nullptr;
    ToolboxBase* details = nullptr;
    ToolboxBase* horizon = nullptr;
    ToolboxBase* graphics = nullptr;
    ToolboxBase* hdr = nullptr;
    ToolboxBase* postProcessing = nullptr;
    ToolboxBase* hotspots = nullptr;
    ToolboxBase* render = nullptr;
    ToolboxGridAlign* gridAlign = nullptr;
    // Set by the lens panel when the grid placement is to be shown in its place.
    bool gridRequested = false;

    int editMode = 0;
    int subMode = 0;
    ToolboxBase* activePanel = nullptr;
    // The project's settings when the window was last shown (Cancel of the lens mode).
    norv::PanoramaSettings settingsSnapshot;

    // The form.
    QWidget* topWidget = nullptr;
    QWidget* bannerWidget = nullptr;
    QLabel* backgroundLabel = nullptr;
    QLabel* Desc = nullptr;
    // The panels sit in a scroll area that takes what the screen has room for below the window's
    // top; it scrolls only when a panel is taller.
    PanelScrollArea* panelScroll = nullptr;
    QVBoxLayout* mainLayout = nullptr;
    QWidget* bottomWidget = nullptr;
    QPushButton* prevButton = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* ResetButton = nullptr;
    QPushButton* ReadyButton = nullptr;
    QPushButton* LoadButton = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* OkButton = nullptr;

    // Every panel, in the order of creation.
    std::vector<ToolboxBase*> panels() const;
    bool isOkPanel(const ToolboxBase* panel) const;
    bool isWidePanel(const ToolboxBase* panel) const;

public Q_SLOTS:
    void setVisible(bool visible) override;
    void on_OkButton_clicked();
    void on_ReadyButton_clicked();
    void on_CancelButton_clicked();
    void on_ResetButton_clicked();
    void on_LoadButton_clicked();
    void on_SaveButton_clicked();
    void on_prevButton_clicked();
    void on_nextButton_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;

private:
    // What "Fertig!" does with the panel of edit mode `mode`, as one step named `panelName`.
    void finishPanel(MDIChildWin* win, const QString& panelName, int mode);
    // Whether << and >> step through a multi-row panorama's placed images (aligning or exposing).
    bool stepsThroughPlacedImages() const;
    // The next placed image of the image list from `image` on in direction `step` (1 or -1); -1
    // when none.
    int neighbourImage(int image, int step) const;
    void buildForm();
    void fitToSizeHint();
    // The top a newly shown window takes: level with the document's content below the main
    // window's menus and tool bars, within the screen's available area.
    int plannedTop() const;
    // Bounds the panels' height so that the window, from its top (where it is, or where it will
    // open), ends inside the screen's available area.
    void fitPanelsToScreen();
    void fitPanelsToScreen(int top);
    // Moves the shown window inside the screen's available area; beside the document's content
    // when asked (every mode, and the lens settings on their first showing: later they stay
    // where they opened).
    void placeOnScreen(bool besideDocument);
    // The render panel covering most of the document: its view fits the preview beside it.
    void keepPreviewInSight(MDIChildWin* win);
    MDIChildWin* window() const;
    // The panel whose OK/Cancel the lens mode uses.
    ToolboxBase* focalOrGrid() const;

    QHBoxLayout* buttonRow_ = nullptr;
    bool showPending_ = false;
    bool hidePending_ = false;
    // The window has been on the screen once: the presets panel keeps where the user put it.
    bool placedOnce_ = false;
    // The document whose view keeps out of the part this window covers, while it is shown.
    QPointer<MDIChildWin> coveredWindow_;
};

// Creates the program's tool window over the main window and makes it the document windows' and
// the engine's tool window. It lives as long as the main window.
ToolboxDialog* installToolWindow(QWidget* mainWindow);
