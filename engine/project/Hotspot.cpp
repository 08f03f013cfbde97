/*
 * Creates a panorama's hotspots and moves, resizes, rotates, hit-tests and animates them, with
 * positions and sizes kept as fractions of the canvas. Pixels arrive through a probe in create or
 * loadPicture. For an animation they then pass to cutFrames, which keeps them as the strip, cuts
 * them into frames and has showFrame copy one into the picture. From then on advanceAnimations
 * picks the frame by elapsed time. For a hotspot with an outline, the outline points decide and
 * the box is worked out again from them. The list owns its hotspots, so pointers handed out by it
 * end with a removal or a change of shape.
 */
#include "engine/project/Hotspot.h"
#include "engine/project/MessageTexts.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/project/GraphicLoading.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

namespace norv {

namespace {

// The 1x and 2x strips of an animation differ only in the path and the first two values, which
// double; all other values must stay equal in both rows.
constexpr AnimationLayout animationLayouts[] = {
    {":/anims/BMPS/animations/1x/circles.png", 64, 64, 0, 23, 0, 0.92, 0},
    {":/anims/BMPS/animations/2x/circles_2x.png", 128, 128, 0, 23, 0, 0.92, 0},
    {":/anims/BMPS/animations/1x/rings.png", 64, 64, 9, 32, 0, 1.28, 0},
    {":/anims/BMPS/animations/2x/rings_2x.png", 128, 128, 9, 32, 0, 1.28, 0},
    {":/anims/BMPS/animations/1x/perspectiveArrow.png", 102, 42, 10, 32, 0, 1.0667, 0},
    {":/anims/BMPS/animations/2x/perspectiveArrow2x.png", 204, 84, 10, 32, 0, 1.0667, 0},
    {":/anims/BMPS/animations/1x/runningArrowLeft.png", 72, 34, 14, 32, 0, 1.0667, 0},
    {":/anims/BMPS/animations/2x/runningArrowLeft2x.png", 144, 68, 14, 32, 0, 1.0667, 0},
    {":/anims/BMPS/animations/1x/runningArrowRight.png", 72, 34, 14, 32, 0, 1.0667, 0},
    {":/anims/BMPS/animations/2x/runningArrowRight2x.png", 144, 68, 14, 32, 0, 1.0667, 0},
};

// Walks once round the ellipse that touches the unit box: point 0 is (1, 0.5), point 16 is (0.5,
// 1). The last point is not a repeat of the first.
std::vector<HotspotPoint> ellipseOutline()
{
    std::vector<HotspotPoint> points(64);
    for (int k = 0; k < 64; ++k) {
        const double a = 2.0 * std::numbers::pi * k / 64.0;
        points[std::size_t(k)] = {0.5 + 0.5 * std::cos(a), 0.5 + 0.5 * std::sin(a)};
    }
    return points;
}

// Keeps an angle in [0, 360].
double wrapDegrees(double a)
{
    while (a < 0.0) a += 360.0;
    while (a > 360.0) a -= 360.0;
    return a;
}

// Takes the shorter way round for a horizontal distance given as a fraction of a full turn: 0.9 to
// the right becomes -0.1, a step to the left.
double wrapHalf(double v)
{
    while (v > 0.5) v -= 1.0;
    while (v < -0.5) v += 1.0;
    return v;
}

// Derives the box from the outline again, so that the two cannot drift apart after edits. A
// hotspot without an outline keeps its box.
void refreshBoxFromOutline(Hotspot& h)
{
    double b[4];
    if (h.hasOutline() && hotspotAngularBounds(h, b)) {
        h.x = b[0];
        h.y = b[1];
        h.width = b[2] - b[0];
        h.height = b[3] - b[1];
    }
}

} // namespace

// The match is exact, including case and the leading colon. The result points into a constant
// table, so it stays valid and must not be freed; null means the path has no built-in layout.
const AnimationLayout* findAnimationLayout(const std::string& path)
{
    for (const AnimationLayout& a : animationLayouts)
        if (path == a.path) return &a;
    return nullptr;
}

// Outlines are given in a unit box, x to the right and y downwards, and buildOutline scales them
// to a hotspot. The sixth, empty entry answers for every shape number outside 0 to 4, so the index
// is in range for any value. The table is built on the first call and the reference stays valid.
const std::vector<HotspotPoint>& shapeOutline(HotspotShape shape)
{
    static const std::vector<HotspotPoint> outlines[6] = {
        {{0, 1}, {0.25, 0.5}, {0, 0.5}, {0.5, 0}, {1, 0.5}, {0.75, 0.5}, {1, 1}},
        {{0, 0}, {0.5, 0.25}, {0.5, 0}, {1, 0.5}, {0.5, 1}, {0.5, 0.75}, {0, 1}},
        {{0, 0}, {0.25, 0.5}, {0, 0.5}, {0.5, 1}, {1, 0.5}, {0.75, 0.5}, {1, 0}},
        {{1, 0}, {0.5, 0.25}, {0.5, 0}, {0, 0.5}, {0.5, 1}, {0.5, 0.75}, {1, 1}},
        ellipseOutline(),
        {},
    };
    const int s = int(shape);
    return outlines[s >= 0 && s <= 4 ? s : 5];
}

// Maps the unit outline into the box: a point at 0.25 in a box with x = 0.2 and width = 0.1 lands
// on 0.225. Shapes without a unit outline return early and keep the points they have.
void Hotspot::buildOutline()
{
    const int s = int(shape);
    if (s < 0 || s > 4) return;
    const std::vector<HotspotPoint>& unit = shapeOutline(shape);
    outline.resize(unit.size());
    for (std::size_t i = 0; i < unit.size(); ++i)
        outline[i] = {x + width * unit[i].x, y + height * unit[i].y};
}

// Cuts the strip row by row, left to right, into at most frameCount rectangles and resets
// playback. False means the layout is unusable and nothing was changed. A 128 x 128 strip with 64
// x 64 frames holds 4, so a frameCount of 23 drops to 4 and a loop of 0.92 s gives 0.23 s per
// frame.
bool Hotspot::cutFrames(int stripWidth, int stripHeight)
{
    // Written as a negated comparison so that a loopDuration that is not a number is refused too.
    if (frameCount <= 0 || frameWidth <= 0 || frameHeight <= 0 || !(loopDuration > 0.0) ||
        !std::isfinite(loopDuration) || stripWidth <= 0 || stripHeight < 0)
        return false;
    // At least one column and one row are assumed, so a strip smaller than a frame still yields
    // one frame, clipped below to the strip's edges. This also keeps the division by frameCount
    // further down away from zero.
    const int columns = std::max(1, stripWidth / frameWidth);
    const int rows = stripHeight / frameHeight == 0 ? 1 : stripHeight / frameHeight;
    std::vector<IntRect> cut;
    for (int r = 0; r < rows && int(cut.size()) < frameCount; ++r)
        for (int c = 0; c < columns && int(cut.size()) < frameCount; ++c) {
            const int x0 = c * frameWidth, y0 = r * frameHeight;
            cut.push_back(
                {x0, y0, std::min(x0 + frameWidth, stripWidth), std::min(y0 + frameHeight, stripHeight)});
        }
    frames = std::move(cut);
    // The count follows what was really cut, since the modulo arithmetic here and in
    // advanceAnimations uses it to index the frames.
    frameCount = int(frames.size());
    frameDuration = loopDuration / frameCount;
    currentFrame = 0;
    elapsed = 0.0;
    loopsPlayed = 0;
    delayLeft = startDelay;
    // The remainder of a negative number is negative in C++, hence the second step: a firstFrame
    // of -1 with 23 frames gives -1, then 22.
    shownFrame = ((firstFrame % frameCount) + frameCount) % frameCount;
    pictureWidth = frames[std::size_t(shownFrame)].x1 - frames[std::size_t(shownFrame)].x0;
    pictureHeight = frames[std::size_t(shownFrame)].y1 - frames[std::size_t(shownFrame)].y0;
    frameImages.clear();
    // On the first cut the loaded picture becomes the strip and `picture` is left null; showFrame
    // then makes a new entry for the single frame. A later cut finds the strip in place and cuts
    // from it, not from the frame now being shown.
    if (!strip && picture && picture->loadedImage) strip = std::move(picture);
    if (strip && strip->loadedImage) {
        for (auto& frame : hotspotFrameImages(*strip->loadedImage, *this)) frameImages.push_back(std::move(frame));
        // A frame that could not be cut leaves the animation without pixels rather than
        // showing the wrong frames.
        if (frameImages.size() != frames.size()) frameImages.clear();
    }
    showFrame();
    return true;
}

// Copies the frame's pixels, so the cut frames stay intact for the next loop. The picture entry is
// changed in place, which anyone sharing it will see. With no such frame the picture stays as it
// was.
void Hotspot::showFrame()
{
    if (shownFrame < 0 || shownFrame >= int(frameImages.size()) || !frameImages[std::size_t(shownFrame)]) return;
    if (!picture) picture = std::make_shared<ImageEntry>();
    picture->loadedImage = std::make_unique<PanoImage>(*frameImages[std::size_t(shownFrame)]);
}

// Null while there is no picture or its pixels are not loaded; the hotspot keeps ownership.
const PanoImage* Hotspot::shownImage() const { return picture ? picture->loadedImage.get() : nullptr; }

// Computes the icon from the distance r and the angle a around the middle, with r = 1 at the
// middle of each edge. The fourth byte of a pixel holds transparency, not opacity: full opacity is
// written as 0 and an empty pixel as 255.
std::unique_ptr<PanoImage> lensFlareIcon()
{
    const int n = lensFlareIconSide;
    auto icon = std::make_unique<PanoImage>(n, n, PixelType::Rgba8);
    // The middle lies between the first and last pixel index, so the icon is symmetric for even
    // sides too.
    const double c = 0.5 * (n - 1);
    for (int y = 0; y < n; ++y) {
        PixelRgba8* row = icon->rowAs<PixelRgba8>(y);
        for (int x = 0; x < n; ++x) {
            const double dx = (x - c) / c, dy = (y - c) / c;
            const double r = std::hypot(dx, dy);
            const double a = std::atan2(dy, dx);
            // A glow falling off with the radius, six thin rays and a faint ring.
            const double glow = std::exp(-r * r * 9.0);
            // The absolute cosine of three times the angle peaks every 60 degrees, which makes six
            // rays; the high power keeps them thin, and the last factor fades them to nothing at r
            // = 1.
            const double rays = std::pow(std::abs(std::cos(3.0 * a)), 40.0) * std::max(0.0, 1.0 - r);
            const double ring = std::exp(-std::pow((r - 0.7) / 0.04, 2.0)) * 0.5;
            // The three parts overlap near the middle and add up to more than 1, which would not
            // fit the byte below.
            const double opacity = std::clamp(glow + rays + ring, 0.0, 1.0);
            // Warm white: a touch less blue towards the rim.
            const double blue = 255.0 * (1.0 - 0.25 * std::min(r, 1.0));
            row[x] = {std::uint8_t(blue), std::uint8_t(245), std::uint8_t(255),
                      std::uint8_t(255 - std::lround(255.0 * opacity))};
        }
    }
    return icon;
}

// True also for shapes that need no picture, so false means a picture was wanted and could not be
// had. Every failure returns before the hotspot is touched, which keeps its earlier picture.
bool Hotspot::loadPicture(const HotspotPictureProbe& probe)
{
    const int s = int(shape);
    if (s >= int(HotspotShape::LensFlareFirst) && s <= int(HotspotShape::LensFlareLast)) {
        picture = std::make_shared<ImageEntry>(lensFlareIcon().release());
        pictureWidth = pictureHeight = lensFlareIconSide;
        return true;
    }
    if (shape != HotspotShape::Picture && shape != HotspotShape::Animation) return true;
    const HotspotPictureInfo info = probe && !picturePath.empty() ? probe(picturePath) : HotspotPictureInfo{};
    if (!info.readable || info.width <= 0 || info.height <= 0 || !info.load) return false;
    // A file larger than any hotspot may be is read no further than its size: a project naming
    // a picture of 40000 x 40000 would otherwise cost every open seconds and gigabytes.
    const bool resource = picturePath[0] == u':';
    if (!resource && (info.width > maxHotspotPictureSide || info.height > maxHotspotPictureSide)) return false;
    std::unique_ptr<PanoImage> pixels = info.load();
    if (!pixels || pixels->width() <= 0 || pixels->height() <= 0) return false;
    // The size comes from the decoded pixels and not from the probe, since the frames are cut from
    // these pixels.
    const int w = pixels->width(), h = pixels->height();
    picture = std::make_shared<ImageEntry>(pixels.release());
    // The old strip has to go before cutFrames runs, because cutFrames takes the new picture as
    // its strip only when there is none.
    strip.reset();
    frameImages.clear();
    pictureWidth = w;
    pictureHeight = h;
    // The stored layout cuts the strip; a layout the file got wrong leaves a still picture.
    if (shape == HotspotShape::Animation) cutFrames(w, h);
    return true;
}

// Checks everything first and builds the hotspot last, so a null result leaves nothing behind.
// Null comes from a refused shape, a cancelled file choice, an unreadable or oversized picture, or
// a failed load. The caller receives ownership; the hotspot is not in the list until it is
// appended.
std::unique_ptr<Hotspot> HotspotList::create(double x, double y, double width, double height,
                                             HotspotShape shape, int fillColour, int borderColour, int effect,
                                             std::u16string path, const int anchor[2],
                                             const HotspotPictureProbe& probe)
{
    const int s = int(shape);
    if (s >= 0 && s <= int(HotspotShape::Polygon)) return nullptr;
    int pictureWidth = 0, pictureHeight = 0;
    std::unique_ptr<PanoImage> pixels;
    if (shape == HotspotShape::Picture || shape == HotspotShape::Animation) {
        // The host is asked only when no path was given. Its choice is written into the local
        // path, which is checked below and then kept in the hotspot.
        if (path.empty() && (!hostCallbacks->pickHotspotBitmap || !hostCallbacks->pickHotspotBitmap(&path)))
            return nullptr;
        const HotspotPictureInfo info = probe ? probe(path) : HotspotPictureInfo{};
        // Paths that start with a colon name built-in resources; they skip the size limit and the
        // error messages.
        const bool resource = !path.empty() && path[0] == u':';
        if (!info.readable || info.width <= 0 || info.height <= 0) {
            // An empty resource is a silent failure; a file the user chose deserves a word.
            if (!resource) {
                reportUnreadablePicture(path);
            }
            return nullptr;
        }
        if (!resource && (info.width > maxHotspotPictureSide || info.height > maxHotspotPictureSide)) {
            hostCallbacks->showCritical(
                shownText(QT_TRANSLATE_NOOP("norv", "Hotspot-Bitmaps dürfen nur eine maximale "
                                                    "Breite oder Höhe von 1024 Pixel "
                                                    "aufweisen!"))
                    .c_str(),
                errorTitle().toStdU16String().c_str());
            return nullptr;
        }
        pictureWidth = info.width;
        pictureHeight = info.height;
        // Without a loader the hotspot gets the probed size but no pixels.
        if (info.load) {
            pixels = info.load();
            if (!pixels) {
                if (!resource) {
                    reportUnreadablePicture(path);
                }
                return nullptr;
            }
            // The pixels decide; a description that disagrees with them would cut wrong frames.
            pictureWidth = pixels->width();
            pictureHeight = pixels->height();
        }
    } else if (s >= int(HotspotShape::LensFlareFirst) && s <= int(HotspotShape::LensFlareLast)) {
        pixels = lensFlareIcon();
        pictureWidth = pictureHeight = lensFlareIconSide;
    }

    auto h = std::make_unique<Hotspot>();
    h->shape = h->creationShape = shape;
    h->x = x;
    h->y = y;
    h->width = width;
    h->height = height;
    h->size = 0.1f;
    h->fillColour = fillColour;
    h->borderColour = borderColour;
    h->effect = effect;
    if (anchor) {
        h->anchorX = anchor[0];
        h->anchorY = anchor[1];
    }
    h->picturePath = path;
    h->pictureWidth = pictureWidth;
    h->pictureHeight = pictureHeight;
    // Must come before cutFrames, which takes its strip from this picture.
    if (pixels) h->picture = std::make_shared<ImageEntry>(pixels.release());
    if (shape == HotspotShape::Animation) {
        // Each UTF-16 unit is narrowed to one byte for the look-up. Without this test U+0163 would
        // turn into the letter c, and a foreign path could match a table entry.
        const bool ascii = std::all_of(path.begin(), path.end(), [](char16_t c) { return c < 128; });
        const std::string key(path.begin(), path.end());
        if (const AnimationLayout* a = ascii ? findAnimationLayout(key) : nullptr) {
            h->frameWidth = a->frameWidth;
            h->frameHeight = a->frameHeight;
            h->firstFrame = a->firstFrame;
            h->frameCount = a->frameCount;
            h->loopCount = a->loopCount;
            h->loopDuration = a->loopDuration;
            h->startDelay = a->startDelay;
            h->cutFrames(pictureWidth, pictureHeight);
        }
    }
    h->buildOutline();
    return h;
}

// Builds a new hotspot through create and puts it at the same index, carrying over placement,
// texts, links and colours. On success the object passed in is destroyed, so callers must go on
// with the item at the returned index. On -1 the list and the hotspot are unchanged.
int HotspotList::changeShape(Hotspot* hotspot, HotspotShape newShape, std::u16string path,
                             const int anchor[2], const HotspotPictureProbe& probe)
{
    const int i = indexOf(hotspot);
    if (i < 0) return -1;
    std::unique_ptr<Hotspot> h =
        create(hotspot->x, hotspot->y, hotspot->width, hotspot->height, newShape, hotspot->fillColour,
               hotspot->borderColour, hotspot->effect, std::move(path), anchor, probe);
    if (!h) return -1;
    h->placement = hotspot->placement;
    h->size = hotspot->size;
    h->rotation = hotspot->rotation;
    h->tooltip = hotspot->tooltip;
    h->url = hotspot->url;
    h->target = hotspot->target;
    h->spareText = hotspot->spareText;
    h->infoText = hotspot->infoText;
    h->infoPicture = hotspot->infoPicture;
    h->infoVideo = hotspot->infoVideo;
    h->extraText = hotspot->extraText;
    h->action = hotspot->action;
    h->transparency[0] = hotspot->transparency[0];
    h->transparency[1] = hotspot->transparency[1];
    // Has to be read before the assignment below destroys the old hotspot; otherwise `current`
    // would be left pointing at freed memory.
    const bool wasCurrent = current == hotspot;
    items[std::size_t(i)] = std::move(h);
    if (wasCurrent) current = items[std::size_t(i)].get();
    return i;
}

// Copying a Hotspot copies only its shared pointers, so strip, frames and picture are each
// duplicated afterwards. Otherwise an animation step in one list would change the picture in the
// other, as showFrame writes into the entry. The selection and the last tick are not carried over.
std::unique_ptr<HotspotList> HotspotList::clone() const
{
    auto copy = std::make_unique<HotspotList>();
    for (const auto& h : items) {
        auto c = std::make_unique<Hotspot>(*h);
        if (h->strip) c->strip = std::make_shared<ImageEntry>(*h->strip);
        for (auto& frame : c->frameImages)
            if (frame) frame = std::make_shared<PanoImage>(*frame);
        if (h->picture) c->picture = std::make_shared<ImageEntry>(*h->picture);
        copy->items.push_back(std::move(c));
    }
    return copy;
}

// Takes ownership and returns the new index. The pointer must not be null, since hit testing,
// cloning and animating dereference every item.
int HotspotList::append(std::unique_ptr<Hotspot> hotspot)
{
    items.push_back(std::move(hotspot));
    return int(items.size()) - 1;
}

// Compares addresses only and never looks into the hotspot, so one that belongs to another list
// simply gives -1.
int HotspotList::indexOf(const Hotspot* hotspot) const
{
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == hotspot) return int(i);
    return -1;
}

// Destroys the hotspot and moves later ones down by one index. `current` is cleared when it
// pointed there.
bool HotspotList::remove(Hotspot* hotspot)
{
    const int i = indexOf(hotspot);
    if (i < 0) return false;
    if (current == hotspot) current = nullptr;
    items.erase(items.begin() + i);
    return true;
}

void HotspotList::clear()
{
    current = nullptr;
    items.clear();
}

// Goes from the last item to the first, so the later hotspot wins where two overlap. Embedded
// pictures are decided by `pick`, which also supplies outA and outB; for a rectangle hit, or no
// hit, these two stay unwritten.
Hotspot* HotspotList::hitTest(const PanoExtent& extent, ProjectionKind kind, int x, int y, int canvasWidth,
                              int canvasHeight, double zoom, const EmbeddedPick& pick, double* outA,
                              double* outB)
{
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        Hotspot& h = **it;
        if (h.isEmbeddedPicture()) {
            if (!pick || !h.hasPicture()) continue;
            // This call clamps the hotspot's x and y to 0 to 1 in place, so a hit test can change
            // the hotspot.
            const HotspotPlacement placement =
                hotspotPlacePicture(h, extent, kind, canvasWidth, canvasHeight);
            double a = 0.0, b = 0.0;
            if (pick(h, placement, x, y, a, b)) {
                if (outA) *outA = a;
                if (outB) *outB = b;
                return &h;
            }
            continue;
        }
        if (!h.hasOutline() && !h.hasPicture()) continue;
        int r[4];
        hotspotCanvasRect(canvasWidth, canvasHeight, h, r, zoom);
        if (r[0] <= x && x <= r[2] && r[1] <= y && y <= r[3]) return &h;
    }
    return nullptr;
}

bool HotspotList::advanceAnimations(const Hotspot* hovered)
{
    // The steady clock never jumps when the system time is set, so the time between ticks cannot
    // turn negative.
    const double now =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return advanceAnimations(hovered, now);
}

// Adds the time since the last tick to each animation and moves it on by whole frames; true when
// at least one hotspot stepped and needs drawing. nowMs is in milliseconds, the hotspot's own
// times in seconds. The first call only notes the time, as there is nothing to measure from.
bool HotspotList::advanceAnimations(const Hotspot* hovered, double nowMs)
{
    if (lastTick < 0.0) {
        lastTick = nowMs;
        return false;
    }
    const double dt = (nowMs - lastTick) * 0.001;
    bool changed = false;
    for (const auto& item : items) {
        Hotspot& h = *item;
        // cutFrames refuses layouts without frames or time per frame, so such a hotspot is a
        // still picture here.
        if (h.shape != HotspotShape::Animation || h.frameCount <= 0 || !(h.frameDuration > 0.0) ||
            int(h.frames.size()) < h.frameCount)
            continue;
        // A loopCount of 0 or less plays without end, and a hover-only animation ignores the
        // count.
        const bool mayPlay = h.loopCount <= 0 || h.loopsPlayed < h.loopCount || h.hoverOnly;
        const bool isHovered = &h == hovered;
        // A hover-only animation that the pointer has left runs on until it is back at frame 0 and
        // only then stops.
        if (!mayPlay || (h.hoverOnly && !isHovered && h.currentFrame == 0)) continue;
        bool rests = false;
        // The tick that uses up the delay adds nothing to `elapsed`, so even a delay of 0 costs
        // one tick.
        if (h.delayLeft >= 0.0 && !h.hoverOnly) {
            h.delayLeft -= dt;
            continue;
        }
        h.elapsed += dt;
        if (h.elapsed < h.frameDuration) continue;
        // Late ticks skip frames instead of slowing the animation: with 0.04 s per frame and 0.1 s
        // elapsed, frame 3 moves on by 2 to frame 5 and 0.02 s is carried over.
        const double n = std::floor(h.elapsed / h.frameDuration);
        // Kept as a double, because after a long pause the frame number might not fit an int.
        const double f = h.currentFrame + n;
        if (f < h.frameCount) {
            h.currentFrame = int(f);
            h.elapsed -= n * h.frameDuration;
        } else {
            // A gap that spans several loops still counts as one.
            if (!h.hoverOnly) ++h.loopsPlayed;
            const bool usedUp = !h.hoverOnly && h.loopCount > 0 && h.loopsPlayed >= h.loopCount;
            // At the end of a loop the animation returns to its first frame when its loops are
            // used up, when the pointer is over a normal one, or when a hover-only one had got
            // past frame 0. In the other cases it wraps round and plays on.
            rests = usedUp || (isHovered && !h.hoverOnly) || (h.hoverOnly && h.currentFrame >= 1);
            if (rests) {
                h.currentFrame = 0;
            } else {
                h.currentFrame = int(std::fmod(f, double(h.frameCount)));
                h.elapsed -= n * h.frameDuration;
            }
        }
        changed = true;
        const int offset = rests ? 0 : h.currentFrame;
        // currentFrame counts from the start of the loop, shownFrame within the strip: with
        // firstFrame 9 and 32 frames, step 25 shows frame (9 + 25) % 32 = 2.
        h.shownFrame = (((h.firstFrame + offset) % h.frameCount) + h.frameCount) % h.frameCount;
        h.showFrame();
    }
    lastTick = nowMs;
    return changed;
}

// The negative lastTick makes the next tick start the clock afresh, so new hotspots do not receive
// the time that passed before they existed.
void initHotspotShapes(HotspotList& list)
{
    list.clear();
    list.lastTick = -1.0;
    initHotspotResources();
}

// Converts the pixel distance to canvas fractions: 40 pixels on a canvas 800 wide move x by 0.05.
// Only embedded pictures are held inside the canvas; other hotspots may leave it.
void hotspotMove(int dx, int dy, int canvasWidth, int canvasHeight, Hotspot& h)
{
    if (canvasWidth <= 0 || canvasHeight <= 0) return;
    const double ddx = double(dx) / canvasWidth, ddy = double(dy) / canvasHeight;
    h.x += ddx;
    h.y += ddy;
    if (h.isEmbeddedPicture()) {
        h.x = std::clamp(h.x, 0.0, 1.0);
        h.y = std::clamp(h.y, 0.0, 1.0);
    }
    for (HotspotPoint& p : h.outline) {
        p.x += ddx;
        p.y += ddy;
    }
    refreshBoxFromOutline(h);
}

// Moves the edges that the handle touches to the pointer while the opposite edges stay, then
// scales the outline to match. Handles 0 to 3 are the corners clockwise from top left, 4 to 7 the
// left, top, right and bottom edges. Pictures and shapes numbered above them are not resized here.
void hotspotResize(int px, int py, int canvasWidth, int canvasHeight, Hotspot& h, int handle)
{
    if (int(h.shape) >= int(HotspotShape::Picture) || canvasWidth <= 0 || canvasHeight <= 0) return;
    const double u = double(px) / canvasWidth, v = double(py) / canvasHeight;
    // Two pixels as canvas fractions, the size given to a box dragged past its opposite edge.
    const double mu = 2.0 / canvasWidth, mv = 2.0 / canvasHeight;
    refreshBoxFromOutline(h);
    const double oldX = h.x, oldY = h.y, oldW = h.width, oldH = h.height;
    // A box without extent cannot be scaled from: keep the previous size.
    if (h.hasOutline() && !(oldW > 0.0 && oldH > 0.0)) return;

    const bool left = handle == 0 || handle == 3 || handle == 4;
    const bool top = handle == 0 || handle == 1 || handle == 5;
    const bool right = handle == 1 || handle == 2 || handle == 6;
    const bool bottom = handle == 2 || handle == 3 || handle == 7;
    // The right edge r is held: with x = 0.2 and width 0.3, a pointer at 0.1 gives x = 0.1 and
    // width 0.4. When the pointer passes r, the box stops two pixels to its left.
    if (left) {
        const double r = h.x + h.width;
        h.x = u;
        h.width = r - u;
        if (h.width < mu) {
            h.width = mu;
            h.x = r - mu;
        }
    }
    if (top) {
        const double b = h.y + h.height;
        h.y = v;
        h.height = b - v;
        if (h.height < mv) {
            h.height = mv;
            h.y = b - mv;
        }
    }
    if (right) {
        h.width = u - h.x;
        if (h.width < 0.0) h.width = mu;
    }
    if (bottom) {
        h.height = v - h.y;
        if (h.height < 0.0) h.height = mv;
    }
    // The lower limit keeps the outline from collapsing onto a line, from which no later scaling
    // could open it again.
    const double sx = std::max(h.width / oldW, 0.001), sy = std::max(h.height / oldH, 0.001);
    for (HotspotPoint& p : h.outline) {
        p.x = (p.x - oldX) * sx + h.x;
        p.y = (p.y - oldY) * sy + h.y;
    }
}

// Turns the hotspot by the angle swept round its own point from (x0, y0) to (x1, y1), on top of
// baseAngle. Dividing y by the aspect, taken as width over height, brings both axes to the same
// unit. Around (0.5, 0.5) with aspect 2, going from (0.5, 0.7) to (0.6, 0.5) adds 90 degrees.
void hotspotRotate(double x0, double y0, double x1, double y1, double baseAngle, Hotspot& h, double aspect)
{
    if (!(aspect > 0.0) || !std::isfinite(aspect)) return;
    const double a0 = wrapHalf(x0 - h.x), a1 = wrapHalf(x1 - h.x);
    const double b0 = (y0 - h.y) / aspect, b1 = (y1 - h.y) / aspect;
    const double l0 = std::hypot(a0, b0), l1 = std::hypot(a1, b1);
    // A sweep that starts or ends on the hotspot's own point has no direction.
    if (!(l0 > 0.0) || !(l1 > 0.0) || !std::isfinite(l0) || !std::isfinite(l1)) return;
    double t = std::acos(std::clamp(b0 / l0, -1.0, 1.0));
    // The arc cosine gives the angle from the downward axis without its side. For points on
    // opposite sides the start angle is therefore counted the other way round: from straight left
    // to straight right it is 90 - 270 = -180, which wraps to 180.
    if (a0 * a1 < 0.0) t = 2.0 * std::numbers::pi - t;
    const double u = std::acos(std::clamp(b1 / l1, -1.0, 1.0));
    const double angle = (a1 >= 0.0 ? u - t : t - u) * 180.0 / std::numbers::pi + baseAngle;
    // An infinite angle would also keep the loops in wrapDegrees running for ever.
    if (std::isfinite(angle)) h.rotation = float(wrapDegrees(angle));
}

// Gives left, top, right and bottom in canvas pixels. An outlined hotspot, one without a picture
// or a zoom that is not positive gets a rectangle turned inside out, left far beyond right, so
// that hitTest finds no point in it.
void hotspotCanvasRect(int canvasWidth, int canvasHeight, const Hotspot& h, int rect[4], double zoom)
{
    if (h.hasOutline() || !h.hasPicture() || !(zoom > 0.0)) {
        rect[0] = int(100.0 * canvasWidth - 0.5);
        rect[1] = int(100.0 * canvasHeight - 0.5);
        rect[2] = int(-100.0 * canvasWidth + 0.5);
        rect[3] = int(-100.0 * canvasHeight + 0.5);
        return;
    }
    const double w = h.pictureWidth, hh = h.pictureHeight;
    // A single -1 in either coordinate is enough to anchor the picture at its middle.
    const bool centre = h.anchorX == -1 || h.anchorY == -1;
    const double ax = centre ? w / 2 : h.anchorX, ay = centre ? hh / 2 : h.anchorY;
    const double s = 1.0 / zoom;
    // The halves widen the rectangle outwards before truncation: a centred picture 64 wide at x =
    // 0.5 on a canvas of 800 with zoom 1 spans 367 to 432.
    rect[0] = int(canvasWidth * h.x - s * ax - 0.5);
    rect[2] = int((w - ax) * s + canvasWidth * h.x + 0.5);
    rect[1] = int(canvasHeight * h.y - s * ay - 0.5);
    rect[3] = int((hh - ay) * s + canvasHeight * h.y + 0.5);
}

// Writes left, top, right and bottom as canvas fractions. False, with `out` untouched, when the
// hotspot has neither outline nor picture.
bool hotspotAngularBounds(const Hotspot& h, double out[4])
{
    if (h.hasOutline()) {
        double l = 10000.0, t = 10000.0, r = -10000.0, b = -10000.0;
        for (const HotspotPoint& p : h.outline) {
            l = std::min(l, p.x);
            r = std::max(r, p.x);
            t = std::min(t, p.y);
            b = std::max(b, p.y);
        }
        // A flat outline still gets a small extent, so that hotspotResize can divide by the width
        // and height.
        if (r - l < 0.0001) r = l + 0.0001;
        if (b - t < 0.0001) b = t + 0.0001;
        out[0] = l;
        out[1] = t;
        out[2] = r;
        out[3] = b;
        return true;
    }
    if (h.hasPicture()) {
        out[0] = int(h.x - 0.5);
        out[1] = int(h.y - 0.5);
        out[2] = int(h.x + 1);
        out[3] = int(h.y + 1);
        return true;
    }
    return false;
}

// Turns the canvas position into view angles for the projection and writes the clamped x and y
// back into the hotspot. The field of view is the hotspot's share of the pan range, at most 140
// degrees.
HotspotPlacement hotspotPlacePicture(Hotspot& h, const PanoExtent& e, ProjectionKind kind, int width,
                                     int height)
{
    constexpr double degrees = 180.0 / std::numbers::pi;
    HotspotPlacement p;
    p.kind = kind;
    const double panRange = e.panMax - e.panMin, tiltRange = e.tiltMax - e.tiltMin;
    p.fieldOfView = std::min(140.0, panRange * h.size);
    p.roll = h.rotation;
    p.yaw = e.panMin + h.x * panRange;
    h.x = std::clamp(h.x, 0.0, 1.0);
    h.y = std::clamp(h.y, 0.0, 1.0);
    if (kind == ProjectionKind::Spherical) {
        // Tilt grows downwards and pitch upwards, hence the sign: with tilt from -90 to 90, y =
        // 0.25 gives a pitch of 45.
        p.pitch = -(e.tiltMin + h.y * tiltRange);
    } else if (kind == ProjectionKind::Cylindrical) {
        // On a cylinder the height goes with the tangent of the tilt, which has no bound at 90
        // degrees, so the limits stop just short of it. For tilt from -30 to 60 the tangents are
        // -0.577 and 1.732, which puts the horizon at hz = 1 / (1 + 3) = 0.25.
        const double t1 = std::tan(std::min(e.tiltMax, 89.999) / degrees);
        const double t0 = std::tan(std::max(e.tiltMin, -89.999) / degrees);
        // With no tilt below the horizon the horizon is the top edge.
        const double hz = t0 == 0.0 ? 0.0 : 1.0 / (1.0 - t1 / t0);
        if (panRange > 0.0 && width > 0) {
            // The inverse of the cylinder's radius in pixels: 360 degrees over 3600 pixels give a
            // radius of about 573, so a point 573 pixels from the horizon lies at 45 degrees.
            const double r = 1.0 / (degrees / panRange * width);
            const double pitch = degrees * std::atan(std::abs(height * h.y - height * hz) * r);
            p.pitch = h.y >= hz ? -pitch : pitch;
        }
    } else if (kind == ProjectionKind::Planar2D && h.hasPicture()) {
        // Here yaw and pitch are not angles but distances in picture sizes, and the field of view
        // is a scale. A picture 200 wide at x = 0.5 on a canvas of 1000 gets 5 * 0.5 - 0.5 = 2,
        // its left edge two picture widths in.
        p.yaw = double(width) / h.pictureWidth * h.x - 0.5;
        p.pitch = double(height) / h.pictureHeight * h.y - 0.5;
        p.fieldOfView = h.size * double(width) / h.pictureWidth;
        p.roll = -h.rotation;
    }
    return p;
}

// Escapes the characters that HTML gives a meaning and turns line ends into break tags. Works byte
// by byte; all other bytes, those of multi-byte UTF-8 characters included, pass unchanged.
std::string infoHtmlOfPlainText(std::string_view text)
{
    std::string html;
    html.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '&': html += "&amp;"; break;
        case '<': html += "&lt;"; break;
        case '>': html += "&gt;"; break;
        case '"': html += "&quot;"; break;
        case '\'': html += "&#39;"; break;
        case '\r':
            // Takes the line feed of a Windows line end along, so that the pair makes one break
            // and not two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            html += "<br>";
            break;
        case '\n': html += "<br>"; break;
        default: html += c;
        }
    }
    return html;
}

// Undoes infoHtmlOfPlainText, except that every kind of line end comes back as a line feed. Only
// the exact spellings in the table are decoded; other tags and entities stay as text. The single
// pass never reads its own output, so an escaped ampersand followed by the rest of an entity is
// not decoded twice.
std::string infoPlainTextOfHtml(std::string_view html)
{
    static constexpr std::pair<std::string_view, std::string_view> decoded[] = {
        {"<br>", "\n"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    std::string text;
    text.reserve(html.size());
    for (std::size_t i = 0; i < html.size();) {
        bool matched = false;
        for (const auto& [from, to] : decoded)
            if (html.substr(i, from.size()) == from) {
                text += to;
                i += from.size();
                matched = true;
                break;
            }
        if (!matched) text += html[i++];
    }
    return text;
}

} // namespace norv
