#pragma once

#include <memory>

class QImage;
class QRect;

namespace norv {

class LineDrawerQt;
class ViewHelpOverlay;
struct HelpContext;
class PanoramaBase;
class ViewState;

// Paints the editing view of a document window into its canvas image: background, the content
// of the edit mode, graphics, the display transform, hotspots, the mode's overlays and the help
// overlay. The 3D view of multi-row documents (Renderer3D) derives from it. Owned by the
// document window; GUI thread only, pixel rows on poolMain.
class PreviewRenderer
{
public:
    // canvas is the window canvas' image the line drawer draws into (may be null in tests that
    // give every render its own); dpiScale the window's logical DPI / 96.
    PreviewRenderer(PanoramaBase* panorama, QImage* canvas, double dpiScale);
    PreviewRenderer(const PreviewRenderer&) = delete;
    PreviewRenderer& operator=(const PreviewRenderer&) = delete;

    virtual void drawHotspots(QImage& canvas, PanoramaBase& panorama, ViewState& view);
    virtual void drawGraphics(QImage& canvas, PanoramaBase& panorama, ViewState& view);
    virtual ~PreviewRenderer();
    // Paints the exposed rectangle (inclusive right and bottom, as the canvas hands it over).
    virtual void render(PanoramaBase* panorama, ViewState* view, QImage* canvas, const QRect* exposed);
    // The canvas size of the view's panorama.
    virtual void documentSize(ViewState* view, int out[2]);
    virtual void invalidate() {}
    virtual void showImage(ViewState*, int) {}
    // What the help panel says for this panorama and view.
    static HelpContext helpContext(PanoramaBase* panorama, const ViewState* view);

    PanoramaBase* panorama;
    double dpiScale;
    std::unique_ptr<LineDrawerQt> lineDrawer;
    std::unique_ptr<ViewHelpOverlay> helpOverlay;
    int canvasWidth = 10;
    int canvasHeight = 10;
};

} // namespace norv
