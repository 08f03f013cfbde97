#pragma once

#include "engine/geometry/GeometryTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

class PanoImage;
struct ImageEntry;

// What a hotspot draws. The values are stored in project files and read by the web export.
enum class HotspotShape : std::int32_t
{
    ArrowUp = 0,
    ArrowRight = 1,
    ArrowDown = 2,
    ArrowLeft = 3,
    Ellipse = 4,
    Polygon = 5,
    Picture = 6,
    LensFlareFirst = 7, // 7..13: lens flares, marked by the built-in icon
    LensFlareLast = 13,
    Animation = 14, // a sprite strip played frame by frame
};

struct HotspotPoint
{
    double x = 0.0;
    double y = 0.0;
};

// Frame layout of a built-in animated picture.
struct AnimationLayout
{
    const char* path;
    int frameWidth;
    int frameHeight;
    int firstFrame;
    int frameCount;
    int loopCount;
    double loopDuration; // seconds
    double startDelay;   // seconds
};

// The layout of a built-in animation resource, or null when the path is none of them.
const AnimationLayout* findAnimationLayout(const std::string& path);

// The unit-box outline of shapes 0 to 4 (7 points, the ellipse 64); empty for other shapes.
const std::vector<HotspotPoint>& shapeOutline(HotspotShape shape);

// What the image layer reports of a hotspot picture before it is loaded, and how to load it.
struct HotspotPictureInfo
{
    bool readable = false;
    int width = 0;
    int height = 0;
    // Loads the pixels once the size is accepted; null result: the picture cannot be read.
    // Empty: the caller wants the geometry only and the hotspot gets no pixels.
    std::function<std::unique_ptr<PanoImage>()> load;
};

// Describes the picture at a file or resource path (resources begin with ':').
using HotspotPictureProbe = std::function<HotspotPictureInfo(const std::u16string& path)>;

// One clickable mark of an interactive panorama. Position and size are fractions of the panorama
// canvas. The field order is the one the project file reads the record in; the web export gets
// its own copy of the fields it needs (AppletHotspot). A plain copy shares the pictures (the
// pointers are copied); HotspotList::clone makes them independent.
struct Hotspot
{
    std::string tooltip;
    std::string url;
    std::string target;
    std::string spareText; // neither stored nor exported
    std::string infoText;  // HTML allowed
    // The info box's picture and video (files the export copies into the tour), kept by the
    // project file.
    std::u16string infoPicture;
    std::u16string infoVideo;
    std::string extraText; // stored, used by nothing here
    HotspotShape shape = HotspotShape::ArrowUp;
    double x = 0.0; // top-left corner of the shape's box, or a picture's anchor point
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    std::int32_t fillColour = 0;           // 0xRRGGBB
    std::int32_t placement = 0;            // pictures: 0 floating, 1 embedded in the panorama
    float size = 0.0f;                     // embedded width as a fraction of the pan range
    float rotation = 0.0f;                 // embedded rotation, degrees in [0, 360]
    std::int32_t action = 0;               // 0 link, 1 info box
    std::int32_t transparency[2] = {0, 0}; // percent: normal, under the mouse
    std::uint8_t reserved[40] = {};
    std::int32_t reservedInt = 0;
    bool reservedFlag = false;
    std::vector<HotspotPoint> outline; // polygon in canvas fractions; empty for pictures
    std::int32_t borderColour = 0;     // 0xRRGGBB
    std::int32_t effect = 0;           // bit 0 blend, bit 1 zoom in
    HotspotShape creationShape = HotspotShape::ArrowUp;
    std::u16string picturePath;
    // The picture shown (an animation: a copy of its shown frame) and an animation's whole
    // sprite strip; null for shapes and for pictures nobody loaded.
    std::shared_ptr<ImageEntry> picture;
    std::shared_ptr<ImageEntry> strip;
    int pictureWidth = 0; // pixels of the shown picture (one frame for an animation)
    int pictureHeight = 0;
    // Animation: the frame layout, the frames cut from the strip (pixel rectangles of the strip)
    // and the playing state.
    int frameWidth = 0;
    int frameHeight = 0;
    int frameCount = 0;
    int loopCount = 0; // 0 or less: endless
    int firstFrame = 0;
    double loopDuration = 0.0; // seconds
    double startDelay = 0.0;   // seconds
    bool hoverOnly = false;
    std::vector<IntRect> frames;
    // The frames cut out of the strip, one per rectangle of frames (empty without a strip).
    std::vector<std::shared_ptr<PanoImage>> frameImages;
    int currentFrame = 0; // offset from firstFrame
    double frameDuration = 0.0;
    double delayLeft = 0.0;
    double elapsed = 0.0;
    int loopsPlayed = 0;
    int shownFrame = 0; // index into frames of the picture shown
    int anchorX = -1;   // pixels inside the picture; -1: its centre
    int anchorY = -1;

    bool hasOutline() const { return !outline.empty(); }
    bool hasPicture() const { return pictureWidth > 0 && pictureHeight > 0; }
    // The pixels shown now (the picture entry's loaded image); null when none were loaded.
    const PanoImage* shownImage() const;
    // A picture projected into the panorama rather than drawn at its own pixel size.
    bool isEmbeddedPicture() const
    {
        return (shape == HotspotShape::Picture || shape == HotspotShape::Animation) && placement == 1;
    }

    // Shapes 0 to 4: the table outline mapped into the hotspot's box. Other shapes keep theirs.
    void buildOutline();

    // Cuts the strip of stripWidth x stripHeight pixels into the frame layout, row by row, and
    // restarts the animation. A layout with no frame size, no frames or no positive loop
    // duration is refused (false) and the hotspot stays as it was: a still picture. When the
    // picture holds pixels, it becomes the strip, the frames are cut out of it and the picture
    // shows the first frame.
    bool cutFrames(int stripWidth, int stripHeight);
    // Puts a copy of frame shownFrame into the picture entry (nothing without frame images).
    void showFrame();
    // Gives a hotspot read from a file the pixels of its shape: a picture or an animation the
    // pixels the probe's loader reads from picturePath (an animation cut into its stored frame
    // layout), a lens flare the built-in icon. False when a picture or an animation cannot be
    // read, or when a file is larger than maxHotspotPictureSide (its pixels are never read);
    // other shapes need nothing and answer true. Asks the user nothing.
    bool loadPicture(const HotspotPictureProbe& probe);
};

// An info box's content (HTML, of which the viewers show a safe subset) made of text typed as
// plain text: the characters of markup written as entities and each line break as <br>, so that
// the box shows exactly the text, whatever it holds.
std::string infoHtmlOfPlainText(std::string_view text);
// The way back, for showing a box's content for editing as plain text: <br> a line break and the
// entities infoHtmlOfPlainText writes decoded; any other markup stays as it is written.
std::string infoPlainTextOfHtml(std::string_view html);

// Where an embedded picture lands in a panorama or view.
struct HotspotPlacement
{
    ProjectionKind kind = ProjectionKind::Spherical;
    double yaw = 0.0;
    double pitch = 0.0;
    double roll = 0.0;
    double fieldOfView = 0.0;
};

// Largest width or height of a hotspot picture file, in pixels.
inline constexpr int maxHotspotPictureSide = 1024;
// Size of the built-in icon that marks lens flares.
inline constexpr int lensFlareIconSide = 64;

// The built-in icon of the lens-flare hotspots: lensFlareIconSide square, 8-bit, a soft white
// glow with rays on a transparent ground (transparency = 255 - opacity).
std::unique_ptr<PanoImage> lensFlareIcon();

// The hotspots of one panorama in drawing order (the last on top).
class HotspotList
{
public:
    // A new hotspot, not yet in any list, or null. Shapes 0 to 5 come from project files only
    // (null here). Pictures (6) and animations (14) ask the user for a file when path is empty
    // (a cancel gives null silently); an unreadable file or one larger than
    // maxHotspotPictureSide is reported to the user and gives null. Lens flares (7 to 13) show
    // the built-in icon; shapes above 14 get no picture. anchor may be null (the centre).
    // The pixels come from the probe's loader (none when it has no loader).
    static std::unique_ptr<Hotspot> create(double x, double y, double width, double height,
                                           HotspotShape shape, int fillColour, int borderColour, int effect,
                                           std::u16string path, const int anchor[2],
                                           const HotspotPictureProbe& probe);

    // Replaces a hotspot of the list by a new one of another shape at the same place and index,
    // keeping its texts, action, transparency and picture placement; current follows it.
    // -1, and nothing changed, when the hotspot is not in the list or the new one cannot be made.
    int changeShape(Hotspot* hotspot, HotspotShape newShape, std::u16string path, const int anchor[2],
                    const HotspotPictureProbe& probe);

    // Decides whether (x, y) hits an embedded picture placed as given; fills the picture
    // coordinates a and b. The view supplies it: it knows zoom, scrolling and its projection.
    using EmbeddedPick =
        std::function<bool(const Hotspot&, const HotspotPlacement&, int x, int y, double& a, double& b)>;

    HotspotList() = default;
    HotspotList(const HotspotList&) = delete;
    HotspotList& operator=(const HotspotList&) = delete;

    // A list of independent copies, pictures, strips and frames included; current is not
    // carried over.
    std::unique_ptr<HotspotList> clone() const;

    // Takes ownership; returns the index of the new last element.
    int append(std::unique_ptr<Hotspot> hotspot);
    // Takes the hotspot out (order kept) and frees it; false when it is not in the list.
    bool remove(Hotspot* hotspot);
    void clear();
    int indexOf(const Hotspot* hotspot) const;

    // The topmost hotspot under canvas pixel (x, y), or null. Shapes never match: their canvas
    // rectangle is empty. Floating pictures match their rectangle; embedded pictures ask pick.
    Hotspot* hitTest(const PanoExtent& extent, ProjectionKind kind, int x, int y, int canvasWidth,
                     int canvasHeight, double zoom, const EmbeddedPick& pick, double* outA, double* outB);

    // Steps every animation to the time nowMs (milliseconds); true when a shown frame changed.
    // The first call only records the time.
    bool advanceAnimations(const Hotspot* hovered, double nowMs);
    bool advanceAnimations(const Hotspot* hovered);

    Hotspot* current = nullptr;
    double lastTick = -1.0;
    std::vector<std::unique_ptr<Hotspot>> items;
};

// Makes a list fresh for a new panorama: empty, no current hotspot, animations not started,
// and the program's resource pictures (the animation strips) reachable. GUI thread.
void initHotspotShapes(HotspotList& list);

// Moves by a pixel offset on a canvas of the given size. Embedded pictures stay on the canvas.
void hotspotMove(int dx, int dy, int canvasWidth, int canvasHeight, Hotspot& h);
// Drags a handle (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left, 4 left, 5 top,
// 6 right, 7 bottom) of a shape to pixel (px, py); pictures are not resized.
void hotspotResize(int px, int py, int canvasWidth, int canvasHeight, Hotspot& h, int handle);
// Turns an embedded picture by the angle the pointer swept from (x0, y0) to (x1, y1) around the
// hotspot, added to baseAngle. A sweep from or to the hotspot's own point has no angle: the
// rotation stays.
void hotspotRotate(double x0, double y0, double x1, double y1, double baseAngle, Hotspot& h, double aspect);
// Canvas pixel rectangle (left, top, right, bottom) of a picture hotspot; an empty (inverted)
// one for shapes.
void hotspotCanvasRect(int canvasWidth, int canvasHeight, const Hotspot& h, int rect[4], double zoom);
// Bounds (left, top, right, bottom) in canvas fractions; false when there is nothing to bound.
bool hotspotAngularBounds(const Hotspot& h, double out[4]);
// Where an embedded picture lands in a canvas of the given extent and size. Clamps the
// hotspot's position to the canvas.
HotspotPlacement hotspotPlacePicture(Hotspot& h, const PanoExtent& extent, ProjectionKind kind, int width,
                                     int height);

} // namespace norv
