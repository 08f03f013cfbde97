#pragma once

#include <QFont>
#include <QImage>
#include <QString>

namespace norv {

class ViewState;

// What the help texts depend on: project kind (0 single-row, 1 flat document, 2 multi-row),
// pipeline stage, edit mode, display mode (0 the input-image tab, 1 the 3D view, 2 the 2D view)
// and whether the project is an imported finished panorama.
struct HelpContext
{
    int kind = 0;
    int stage = 0;
    int mode = 0;
    int displayMode = 1;
    bool imported = false;
};

// The panel title, tips and notice for a context (translated; the notice may be empty).
QString helpTitle(const HelpContext& context);
QString helpTips(const HelpContext& context);
QString helpNotice(const HelpContext& context);

// The help panel in the top-right corner of a document view: a title naming the current step,
// tips and a notice about reduced previews, composed half-transparently over the canvas at the
// end of every render. The panel image is RGB32: its fourth byte marks the half-transparent
// ground (below 0xFE), while what QPainter draws on it is opaque (0xFF). A left click collapses it to a small button and back; the choice is the
// program-wide setting "OverlayTooltip". Owned by its renderer; GUI thread only.
class ViewHelpOverlay
{
public:
    // view gives the canvas viewport's width (may be null: then the canvas image's width counts).
    ViewHelpOverlay(double dpiScale, const ViewState* view);

    // Composes the panel over the exposed rectangle (left, top, right, bottom inclusive).
    void draw(const HelpContext& context, QImage& canvas, const int exposed[4]);
    // True when the overlay is visible and (x, y) lies on what it shows in the corner.
    bool hitToggle(int x, int y) const;
    // A left click (button 1) flips the panel and marks the panel's whole area dirty; returns 0.
    int toggle(int dirty[4], int ignored, int button);
    // Renders the panel image for the context (only while visible).
    void renderPanel(const HelpContext& context);

    int px(double k) const { return int(k * dpiScale + 0.5); }

    int panelWidth;
    int panelMaxHeight;
    const ViewState* view;
    QImage sizeImage;
    QImage panelImage;
    int hitWidth;
    int hitHeight;
    QFont textFont;
    QFont titleFont;
    QFont noticeFont;
    QImage expandImage;
    QImage collapseImage;
    QImage mouseImage;
    HelpContext context;
    double dpiScale;
    bool clickInProgress = false;
    bool collapsed = false;
    bool contentValid = false;
    bool visible = false;
    bool shownCollapsed = false; // what the last rendering showed
    bool shownCramped = false;   // the last rendering was closed for a small view
    bool userChose = false;      // a click chose open or closed: the view's size no longer decides
    int expandedHeight = 0;      // the open panel's height for the current texts

    // Whether the view is too small for the open panel (see renderPanel).
    bool cramped() const;

private:
    int viewportWidth(const QImage* canvas) const;
};

} // namespace norv
