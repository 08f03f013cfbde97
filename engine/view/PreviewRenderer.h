#pragma once

#include "engine/project/PanoramaBase.h"

#include <cstdint>
#include <functional>
#include <memory>

class QImage;
class QRect;
class QPainter;

namespace norv {

class LineDrawerQt;
struct Hotspot;
class PanoImage;
class ViewHelpOverlay;
struct OverlayPens;
struct HelpContext;
class PanoramaBase;
class RenderDestination;
struct ImageEntry;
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

    // The ImgSelect strip's thumbnail of one image into its screen rectangle (the layout
    // overview's thumbnail drawing); the strip is skipped while empty.
    std::function<void(QImage& canvas, const ImageEntry& entry, const int rect[4])> drawSourceThumbnail;

    // The shown picture of a hotspot (8-bit, one frame of an animation), which the window loads
    // from the hotspot's picture file; hotspots without one are not drawn.
    std::function<const PanoImage*(const Hotspot& hotspot)> hotspotPicture;

    // A picture hotspot over the canvas at its position (anchor on the hotspot's point), faded by
    // its transparency (the one under the mouse by its second value). (x0, y0): the screen
    // position of canvas pixel (0, 0).
    void drawHotspotBitmap(const Hotspot& hotspot, const PanoImage& picture, const ViewState& view, QImage& canvas,
                           PanoramaBase& panorama, int x0, int y0);
    // A picture hotspot embedded in the panorama: placed on the sphere by its position, size and
    // rotation and drawn through the 2D view's mapping, faded by its transparency.
    void drawHotspotProjected(Hotspot& hotspot, const PanoImage& picture, const ViewState& view, QImage& canvas,
                              PanoramaBase& panorama);
    // The selected hotspot's frame with its handles (shapes only).
    void drawSelectedHotspotFrame(Hotspot& hotspot, PanoramaBase& panorama, ViewState& view, QPainter& painter);

    // The pens of the overlays, rebuilt from the view colours and the DPI scale.
    enum PenIndex
    {
        PenAccent,
        PenAccent2,
        PenAccent3,
        PenHighlight,
        PenAccentDashHalf,
        PenAccentDashThird,
        PenSelectedDetail,
        PenDetail,
        PenSecondary,
        PenSecondaryDash,
        PenAccentDot,
        PenBlack,
        PenBlack3,
        PenFocus,
        PenWhite,
        PenCount
    };
    // Rebuilds the pens and the brush; the main window calls it after setViewColorScheme.
    void updatePens();
    // The Horizon mode's view of a panorama of one picture (an imported finished panorama) over
    // the area, seen in its own projection across its extent, with the extent grid.
    void drawSingleImageView(QImage& canvas, ViewState& view, const int area[4]);
    // The overlays of the view's edit mode, drawn with the painter over a canvas of the given size.
    void drawOverlays(PanoramaBase& panorama, ViewState& view, QPainter& painter, QImage& canvas, int width, int height);

    PanoramaBase* panorama;
    double dpiScale;
    std::unique_ptr<LineDrawerQt> lineDrawer;
    std::unique_ptr<ViewHelpOverlay> helpOverlay;
    // Pens, brush, label font and the translated word "Horizont" (OverlayPens.h).
    std::unique_ptr<OverlayPens> overlayPens;

protected:
    // The result image over the area (left, top, right, bottom exclusive) at the view's zoom.
    void drawStitchedPreview(QImage& canvas, const ViewState& view, const int area[4]);
    // The input images at their strip positions over the area.
    void drawInputImages(QImage& canvas, const ViewState& view, const int area[4]);
    // The crop quadrilateral of a single-row panorama with its guides (Render and ImageCrop).
    void drawCropOutline(PanoramaBase& panorama, ViewState& view, QPainter& painter, int mode);
    // An inserted graphic's outline on the 2D view: one placed on the sphere through the view's
    // mapping, a flat one as its rectangle on the visible part of the canvas.
    void drawGraphicOutline(QImage& canvas, PanoramaBase& panorama, ViewState& view, const GraphicOverlay& graphic,
                            std::uint32_t colour, bool thick);
    // The Details tool's tiles of the current overlap with their offsets, then the other overlaps.
    void drawDetailTiles(PanoramaBase& panorama, ViewState& view, QPainter& painter, int current);
    // The exposed rectangle (right and bottom inclusive) made exclusive and clamped to the canvas.
    static void exposedArea(const QRect& exposed, int width, int height, int area[4]);
    // Fills the area with the background as an empty pixel (transparency 255).
    static void fillBackground(QImage& canvas, const int area[4]);
public:
    int canvasWidth = 10;
    int canvasHeight = 10;
};

// One rubber-band line of a free-form hotspot being drawn, between two points in fractions of
// the panorama canvas, on the canvas in XOR, so that drawing it again takes it away.
void drawHotspotRubberBand(QImage& canvas, const PanoramaBase& panorama, const ViewState& view, double x0, double y0,
                           double x1, double y1);

// A small picture of the whole panorama filling w x h pixels from (rect[0], rect[1]) of a 4-byte
// destination of destWidth x destHeight (the project file's preview, the window's overview
// thumbnail): the result image, or the input images at their strip positions, or for multi-row
// documents the placed images on the sphere. Other destinations get nothing.
void renderStitchedThumbnail(PanoramaBase& panorama, const int rect[4], RenderDestination& destination, int w, int h,
                             int destWidth, int destHeight);
// The placed images of a multi-row panorama drawn spherically into a width x height picture, of
// which the area (left, top, right, bottom exclusive) is filled; empty pixels take the background.
void renderUnstitchedThumbnail(PanoramaBase& panorama, const int area[4], RenderDestination& destination, int width,
                               int height);

} // namespace norv
