#pragma once

#include "engine/view/BaseMouseHandler.h"
#include "engine/view/Joystick.h"
#include "engine/view/ViewState.h"

#include <memory>
#include <string>

class QTimer;

namespace norv {

struct Camera3D;
struct ImageEntry;
class ImageParams;

// What the multi-row handler reads of the document's views: the 3D view's camera and picks, the
// 2D view's geometry and crop frame, and the layout overview's hit tests. The document window
// fills it from its renderers; every query answers "nothing there" by default.
class MultiRowViewAccess
{
public:
    virtual ~MultiRowViewAccess() = default;

    // ---- 3D view ----
    // The 3D view's camera; null when the renderer is not the 3D renderer.
    virtual Camera3D* camera() { return nullptr; }
    // The images moved: the views draw them again.
    virtual void invalidate() {}
    // The placed image under (x, y) (selected images win), with its pixel (u, v) and the pixel
    // without lens distortion; -1 when none. flat: the 2D view's pick, else the 3D view's.
    virtual int pickImage(bool flat, int x, int y, double& u, double& v, double& undistortedU, double& undistortedV)
    {
        (void)flat, (void)x, (void)y, (void)u, (void)v, (void)undistortedU, (void)undistortedV;
        return -1;
    }
    // The graphic under (x, y) with the pixel in its image; -1 when none.
    virtual int pickGraphic(bool flat, int x, int y, double& hitX, double& hitY)
    {
        (void)flat, (void)x, (void)y, (void)hitX, (void)hitY;
        return -1;
    }
    // The panorama direction under (x, y): longitude in [0, 2 pi) and latitude, radians (false
    // when the 2D point does not map).
    virtual bool directionAt(bool flat, int x, int y, double& longitude, double& latitude)
    {
        (void)flat, (void)x, (void)y, (void)longitude, (void)latitude;
        return false;
    }
    // Normalised panorama coordinates (0..1) of (x, y).
    virtual bool panoramaCoordsAt(bool flat, int x, int y, double& u, double& v)
    {
        (void)flat, (void)x, (void)y, (void)u, (void)v;
        return false;
    }
    // The resize cursor of a graphic's edge at its pixel (hitX, hitY).
    virtual int graphicEdgeCursor(bool flat, int graphic, double hitX, double hitY)
    {
        (void)flat, (void)graphic, (void)hitX, (void)hitY;
        return CursorSizeHorizontal;
    }

    // The image-list index of a placed image (placed images are a list of their own).
    virtual int imageListIndex(int placed) { return placed; }
    // The canvas position of an image's centre (of a graphic's image when graphic is set).
    virtual bool imageCentreOnScreen(bool flat, bool graphic, int index, double& cx, double& cy)
    {
        (void)flat, (void)graphic, (void)index, (void)cx, (void)cy;
        return false;
    }
    // Turns an image (a graphic's image when graphic is set) so that its pixel (hitX, hitY)
    // lies under (x, y).
    virtual void moveImageTo(bool flat, bool graphic, int index, double hitX, double hitY, int x, int y)
    {
        (void)flat, (void)graphic, (void)index, (void)hitX, (void)hitY, (void)x, (void)y;
    }
    // Sets an image-placed graphic's field of view from a drag of its edge from the anchor
    // (pressX, pressY) to (x, y), starting from pressFov.
    virtual void resizeGraphicImage(bool flat, int graphic, double pressFov, int pressX, int pressY, int x, int y)
    {
        (void)flat, (void)graphic, (void)pressFov, (void)pressX, (void)pressY, (void)x, (void)y;
    }
    // Turns every image of the panorama by `angle` radians about `axis` (the horizon tool).
    virtual void rotateImages(double axisX, double axisY, double axisZ, double angle)
    {
        (void)axisX, (void)axisY, (void)axisZ, (void)angle;
    }
    // The full extent of the 2D canvas: pan maximum and tilt limits in degrees.
    virtual void fullExtent(double& panMax, double& tiltMin, double& tiltMax)
    {
        panMax = 360, tiltMin = -90, tiltMax = 90;
    }

    // ---- 2D view ----
    // Edge k of the crop frame in viewport pixels (k: 0 left, 1 right, 2 top, 3 bottom).
    virtual bool cropEdge(int k, int& x0, int& y0, int& x1, int& y1)
    {
        (void)k, (void)x0, (void)y0, (void)x1, (void)y1;
        return false;
    }
    // Moves crop edge k to the viewport coordinate `value` (x for 0 and 1, y for 2 and 3).
    virtual void dragCropEdge(int k, int value) { (void)k, (void)value; }

    // ---- Layout overview ----
    virtual int imageAt(int x, int y) { return (void)x, (void)y, -1; }
    // The link under (x, y) with its two images; -1 when none.
    virtual int linkAt(int x, int y, int& first, int& second) { return (void)x, (void)y, (void)first, (void)second, -1; }
    // A thumbnail's rectangle in document pixels.
    virtual ViewRect thumbnailRect(int image) { return (void)image, ViewRect{}; }
    virtual bool isUnassigned(int image) { return (void)image, false; }
    virtual bool hasUnassigned() { return false; }
    // Remembers the hovered link and image; true when either changed.
    virtual bool setHovered(int link, int image) { return (void)link, (void)image, false; }
    // Appends an image to the placed images and lays the overview out again.
    virtual void placeImage(int image) { (void)image; }
    virtual bool isPlaced(int image) { return (void)image, false; }
    // Page-steps the main window's thumbnail-size slider.
    virtual void stepViewSlider(int steps) { (void)steps; }

    // The hovered graphic of the panorama's graphics (-1 none).
    int hoveredGraphic = -1;
    // The Horizon panel's "Beschränke auf horizontales Verschieben".
    bool horizontalOnly = false;
};

class Mouse3DHandler;

// Turns the 3D camera every 20 ms while a mouse button holds the joystick: owns the 20 ms timer
// whose timeout runs eTimerUpdate. Not started until a press starts the joystick.
class RenderTimer
{
public:
    explicit RenderTimer(Mouse3DHandler* handler);
    RenderTimer(const RenderTimer&) = delete;
    RenderTimer& operator=(const RenderTimer&) = delete;
    ~RenderTimer();
    void eTimerUpdate();

    Mouse3DHandler* handler;
    QTimer* timer;
};

// The handler of multi-row documents (and of imported finished panoramas in the Horizon mode):
// one object serves the layout overview (display mode 0), the 3D view (1) and the 2D view (2);
// panoramas that are not multi-row always take the 2D-view rules. It serves the modes 3, 4, 5,
// 7, 8, 12 and 13 and treats every other mode as none. GUI thread only; the joystick timer runs
// on the same thread, so its ticks never interleave with the slots.
class Mouse3DHandler : public BaseMouseHandler
{
public:
    Mouse3DHandler(const MouseHandlerContext& context, MultiRowViewAccess* views);
    ~Mouse3DHandler() override;

    int mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
    int mouseMove(int x, int y, DirtyRect& dirty, int modifiers) override;
    int mouseRelease(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
    int mouseDoubleClick(int x, int y, DirtyRect& dirty) override;
    int focusOut(DirtyRect& dirty) override;
    int wheel(int x, int y, DirtyRect& dirty, int modifiers, int delta) override;
    int leave(DirtyRect& dirty) override;
    int setMode(int mode) override;

    // One joystick step (the timer's slot); public for the timer.
    void timerTick();

    bool viewChanged = false;
    int lastX = 0, lastY = 0;
    double hitX = 0.0, hitY = 0.0;
    double pressLongitude = -1.0, pressLatitude = 0.0;
    double pressYaw = 0.0, pressPitch = 0.0, pressRoll = 0.0, pressFov = 0.0;
    int cropEdge = -1;
    int dragSource = -1;
    std::unique_ptr<RenderTimer> timer;
    std::u16string hintText;
    JoystickClock clock;
    int servedMode = 0;
    int dragKind = 1; // 0 roll, 1 move, 2 resize
    int pressX = noAnchor, pressY = noAnchor;

private:
    int displayMode() const;
    bool multiRow() const;
    void setCurrent(int index, bool& changed);
    void startJoystick();
    void stopJoystick();
    void storePressDirection(bool flat, int x, int y);

    void press3D(int x, int y, DirtyRect& dirty, int button);
    void move3D(int x, int y, DirtyRect& dirty, int modifiers);
    void press2D(int x, int y, DirtyRect& dirty, int button);
    void move2D(int x, int y, DirtyRect& dirty, int modifiers);
    void pressOverview(int x, int y, DirtyRect& dirty, int modifiers, int button);
    void moveOverview(int x, int y, DirtyRect& dirty, int modifiers);
    void releaseOverview(int x, int y, DirtyRect& dirty, int button);
    void pickImages(bool flat, int x, int y, bool pressing, bool& changed);
    void pickGraphics(bool flat, int x, int y, bool pressing, bool& changed);
    void dragFlatGraphic(bool flat, int x, int y);
    void rollAboutCentre(bool flat, bool graphic, int index, int x, int y, ImageParams& params);
    // The hover pick of the picking modes (3, 4, 8); false in the other modes.
    bool hoverPick(bool flat, int x, int y, DirtyRect& dirty);
    // The 2D point maps into the full extent of the canvas.
    bool insideFullExtent(int x, int y);
    int cropEdgeUnder(int x, int y);

    MultiRowViewAccess* views;
    MultiRowViewAccess noViews;
};

} // namespace norv
