/*
 * Fills the JSON for the viewer's message box, thumbnail gallery, map, and compass or radar. Style
 * tables and drawing formats are picked by design number, which serves as a plain array index and
 * so must lie in 0 to 7. The builders write properties into the object they are given and append
 * named script functions to a shared actions array. Those functions find elements and each other
 * by id at run time: the gallery's open action calls hideMap and the map's calls hideGallery, so
 * ids must stay in step across builders.
 */
#include "plugins/tourgen/SkinBuilders.h"
#include "plugins/tourgen/SkinStrings.h"

namespace tourgen {

namespace {

// printf of the skin formats, which hold only "%d" and "%%": each "%d" takes the next value.
template <class... Ints> QString formatInts(const char* format, Ints... values)
{
    // The extra 0 keeps the array from being empty when a call passes no values, as the fixed
    // strip does just to turn its "%%" into "%".
    const int list[] = {int(values)..., 0};
    std::size_t next = 0;
    QString out;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 'd') {
            // Placeholders beyond the values given become 0, and values beyond the placeholders
            // are ignored. The toolbar radar relies on the second: it passes eight values to
            // formats that take four or none.
            out += QString::number(next < sizeof...(Ints) ? list[next] : 0);
            ++next;
            // Steps over the "d"; the loop's own increment steps over the "%".
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out += QLatin1Char('%');
            ++p;
        } else {
            // A "%" followed by anything else lands here and is copied as it is. Each byte becomes
            // one Latin-1 character, so the formats have to stay ASCII.
            out += QLatin1Char(*p);
        }
    }
    return out;
}

// One row per design, in the order normal, hover, selected. A null entry means the property is
// left out of the JSON altogether, not written as an empty string.
const char* const thumbStyles[designCount][3] = {
    {nullptr, nullptr, nullptr},
    {"box-shadow: rgb(0, 0, 0) 1px 1px 3px 1.7px;",
     "box-shadow: rgb(0, 0, 0) 1px 1px 3px 1.7px, 0px 0px 5px 4px rgba(255,255,255,0.5);", nullptr},
    {"border-radius: 3px; box-shadow: rgb(0, 0, 0) 1px 1px 3px 1.7px;",
     "border-radius: 3px; box-shadow: rgba(0, 0, 0, 0.8) 1px 1px 3px 1.2px;", "border-radius: 3px;"},
    {"border-radius: 3px; box-shadow: rgba(0, 0, 0, 0.4) 1px 1px 3px 2px;",
     "border-radius: 3px; box-shadow: rgba(0, 0, 0, 0.3) 1px 1px 3px 1.2px;", "border-radius: 3px;"},
    {"border-radius: 2px; box-shadow: rgba(0, 0, 0, 1) 0px 0px 1px 1px;",
     "border-radius: 2px; box-shadow: rgba(0, 0, 0, 1) 0px 0px 1px 1px;",
     "border-radius: 2px; box-shadow: rgba(0, 0, 0, 0.8) 0px 0px 1px 1px;"},
    {"border-radius: 3px; box-shadow: rgba(0, 0, 0, 0.4) 2px 2px 3px 2px;",
     "border-radius: 3px; box-shadow: rgba(0, 0, 0, 0.4) 2px 2px 4px 1px;",
     "border-radius: 3px; box-shadow: rgba(0, 0, 0, 0.4) 0px 0px 1px 1px;"},
    {"box-shadow: rgba(0, 0, 0, 0.4) 2px 2px 2px 0.5px;", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

// One entry per design, appended to "position: absolute; " when the map is built. The left, right,
// top and bottom insets are what give the map its margin: 4 or 8 pixels depending on the design.
const char* const mapContentStyles[designCount] = {
    "left: 4px; right: 4px; bottom: 4px; top: 4px; display: inline; overflow: hidden;",
    "left: 4px; right: 4px; bottom: 4px; top: 4px; display: inline; overflow: hidden; box-shadow: rgb(0, 0, "
    "0) "
    "1px 1px 3px 1.7px;",
    "left: 4px; right: 4px; bottom: 4px; top: 4px; display: inline; overflow: hidden; border-radius: 3px; "
    "box-shadow: rgb(0, 0, 0) 1px 1px 3px 1.7px;",
    "left: 8px; right: 8px; bottom: 8px; top: 8px; display: inline; overflow: hidden; border-radius: 3px; "
    "box-shadow: rgba(0, 0, 0, 0.4) 1px 1px 3px 2px;",
    "left: 4px; right: 4px; bottom: 4px; top: 4px; display: inline; overflow: hidden; border-radius: 2px; "
    "box-shadow: rgba(0, 0, 0, 1) 0px 0px 1px 1px;",
    "left: 8px; right: 8px; bottom: 8px; top: 8px; display: inline; overflow: hidden; border-radius: 3px; "
    "box-shadow: rgba(0, 0, 0, 0.4) 2px 2px 3px 2px;",
    "left: 8px; right: 8px; bottom: 8px; top: 8px; display: inline; overflow: hidden; box-shadow: rgba(0, 0, "
    "0, "
    "0.4) 2px 2px 2px 0.5px;",
    "left: 8px; right: 8px; bottom: 8px; top: 8px; display: inline; overflow: hidden; border-radius: 2px;",
};

// Canvas set-up functions of the radar, by look.
const char* const radarR0 =
    "function(c){ c.lineWidth = 1; if (!this.fillStyle){ var w = c.canvas.width/2; "
    "this.fillStyle=c.createRadialGradient(w,w,0,w,w,w); "
    "this.fillStyle.addColorStop(0,'rgba(255,255,255,0.5)');this.fillStyle.addColorStop(1,'rgba(255,255,255,"
    "0.1)');"
    "} c.fillStyle = this.fillStyle; if (!this.strokeStyle){ var w = c.canvas.width/2; "
    "this.strokeStyle=c.createRadialGradient(w,w,0,w,w,w); "
    "this.strokeStyle.addColorStop(0,'#aaa');this.strokeStyle.addColorStop(1,'rgba(160,160,160,0.7)');} "
    "c.strokeStyle = this.strokeStyle;  }";
// Like the other set-up functions, it stores its styles on the element at the first call and
// reuses them, so a later change of canvas size does not rebuild them. The stroke has alpha 0,
// which leaves the outline invisible.
const char* const radarR1 = "function(c){ c.lineWidth = 1; if (!this.fillStyle){ var w = c.canvas.width/2; "
                            "this.fillStyle='#ffffff'; } "
                            "c.fillStyle = this.fillStyle; if (!this.strokeStyle){ var w = c.canvas.width/2; "
                            "this.strokeStyle='rgba(255,255,255,0)'; } c.strokeStyle = this.strokeStyle;  }";
// Measures the gradient by half the canvas height where the others use half the width. On a canvas
// wider than high the gradient circle therefore fits the height and sits at the left end.
const char* const radarR2 =
    "function(c){ c.lineWidth = 1; if (!this.fillStyle){ var w = c.canvas.height/2; "
    "this.fillStyle=c.createRadialGradient(w,w,0,w,w,w); "
    "this.fillStyle.addColorStop(0,'rgba(64,64,64,0.8)');this.fillStyle.addColorStop(1,'rgba(64,64,64,0.4)');"
    "} "
    "c.fillStyle = this.fillStyle; if (!this.strokeStyle){ var w = c.canvas.height/2; "
    "this.strokeStyle='rgb(48,48,48)' } c.strokeStyle = this.strokeStyle;  }";
// Its fill runs from opaque white in the centre to 60% white at the rim, denser than R0, which
// goes from 50% to 10%.
const char* const radarR4 =
    "function(c){ c.lineWidth = 1; if (!this.fillStyle){ var w = c.canvas.width/2; "
    "this.fillStyle=c.createRadialGradient(w,w,0,w,w,w); "
    "this.fillStyle.addColorStop(0,'#ffffff');this.fillStyle.addColorStop(1,'rgba(255,255,255,0.6)');} "
    "c.fillStyle = this.fillStyle; if (!this.strokeStyle){ var w = c.canvas.width/2; "
    "this.strokeStyle=c.createRadialGradient(w,w,0,w,w,w); "
    "this.strokeStyle.addColorStop(0,'#aaa');this.strokeStyle.addColorStop(1,'rgba(160,160,160,0.7)');} "
    "c.strokeStyle = this.strokeStyle;  }";
// Combines a gradient fill with a plain white stroke, so w in its stroke part is computed but not
// used.
const char* const radarR5 = "function(c){ c.lineWidth = 1; if (!this.fillStyle){ var w = c.canvas.width/2; "
                            "this.fillStyle=c.createRadialGradient(w,w,0,w,w,w); "
                            "this.fillStyle.addColorStop(0,'rgba(255,255,255,0.8)');this.fillStyle."
                            "addColorStop(1,'rgba(255,255,255,0.4)');"
                            "} c.fillStyle = this.fillStyle; if (!this.strokeStyle){ var w = "
                            "c.canvas.width/2; this.strokeStyle='#fff';} "
                            "c.strokeStyle = this.strokeStyle;  }";
// The rim fades to 30% white, where R5 stops at 40%, and the stroke is a grey gradient instead of
// plain white.
const char* const radarR7 =
    "function(c){ c.lineWidth = 1; if (!this.fillStyle){ var w = c.canvas.width/2; "
    "this.fillStyle=c.createRadialGradient(w,w,0,w,w,w); "
    "this.fillStyle.addColorStop(0,'rgba(255,255,255,0.8)');this.fillStyle.addColorStop(1,'rgba(255,255,255,"
    "0.3)');"
    "} c.fillStyle = this.fillStyle; if (!this.strokeStyle){ var w = c.canvas.width/2; "
    "this.strokeStyle=c.createRadialGradient(w,w,0,w,w,w); "
    "this.strokeStyle.addColorStop(0,'#aaa');this.strokeStyle.addColorStop(1,'rgba(160,160,160,0.8)');} "
    "c.strokeStyle = this.strokeStyle;  }";
// The map's radar: R0 with lighter strokes.
const char* const mapRadarContext =
    "function(c){ c.lineWidth = 1; if (!this.fillStyle){ var w = c.canvas.width/2; "
    "this.fillStyle=c.createRadialGradient(w,w,0,w,w,w); "
    "this.fillStyle.addColorStop(0,'rgba(255,255,255,0.5)');this.fillStyle.addColorStop(1,'rgba(255,255,255,"
    "0.1)');"
    "} c.fillStyle = this.fillStyle; if (!this.strokeStyle){ var w = c.canvas.width/2; "
    "this.strokeStyle=c.createRadialGradient(w,w,0,w,w,w); "
    "this.strokeStyle.addColorStop(0,'#ccc');this.strokeStyle.addColorStop(1,'rgba(192,192,192,0.7)');} "
    "c.strokeStyle = this.strokeStyle;  }";

// Takes six values: width and height of the outer ring, then x, y, width and height of the dial
// inside it. For a 60 pixel compass they are 60, 60, 10, 10, 40, 40, and 10 + 40 + 10 fills the 60
// again.
const char* const ringFormat =
    "shadow(3,0,0,rgba(0,0,0,1));copy(defaultCompass,384,0,128,128,0,0,%d,%d);copy("
    "defaultCompass,0,0,128,128,%d,%d,%d,%d);";
// Takes the target width and height; the picture is drawn from the top left corner over the whole
// element.
const char* const frameFormat = "shadow(3,0,0,rgba(0,0,0,1));copy(defaultCompass,256,0,128,128,0,0,%d,%d);";
// Draws the same picture three times: white and turned, red and unturned, then white and turned
// again. It therefore takes three equal width and height pairs, and needs the rotateCanvas action
// to be registered.
const char* const needleFormat =
    "shadow(3,0,0,rgba(0,0,0,1)); copy(defaultCompass,128,0,128,128,0,0,%d,%d,#ffffff,rotateCanvas); "
    "copy(defaultCompass,128,0,128,128,0,0,%d,%d,#ff0000); shadow(3,0,0,rgba(0,0,0,1)); "
    "copy(defaultCompass,128,0,128,128,0,0,%d,%d,#ffffff,rotateCanvas);";
// Takes nine values, which strip() supplies. The doubled "%%" must stay, since formatInts turns
// each pair into the single "%" of the 300% and 100% sizes.
const char* const stripFormat =
    "dim(-%dpx,0px,300%%,100%%,%d,%d);shadow(3,0,0,rgba(0,0,0,1));copy(defaultCompass,128,0,128,128,0,0,%d, "
    "%d, "
    "#ffffff, rotateCanvas); copy(defaultCompass,128,0,128,128,0,0,%d,%d,#ff0000); "
    "shadow(3,0,0,rgba(0,0,0,1)); "
    "copy(defaultCompass,128,0,128,128,0,0,%d,%d,#ffffff,rotateCanvas);";
// The strip with its sizes written in: 84 by 28, as strip(28) would give, but shifted left by 34
// pixels instead of 28. It still has to pass through formatInts because of its "%%".
const char* const fixedStripFormat =
    "dim(-34px,0px,300%%,100%%,84,28);shadow(3,0,0,rgba(0,0,0,1));copy(defaultCompass,128,0,128,128,0,0,84, "
    "28, "
    "#ffffff, rotateCanvas); copy(defaultCompass,128,0,128,128,0,0,84,28,#ff0000); "
    "shadow(3,0,0,rgba(0,0,0,1)); "
    "copy(defaultCompass,128,0,128,128,0,0,84,28,#ffffff,rotateCanvas);";
// Takes the dial's width and height. The circle itself comes from the drawDial action, so an
// element using this format must have that action registered too.
const char* const drawnDialFormat = "comp(0.4); copy(defaultCompass,0,0,1,1,0,0,%d,%d,#000000,drawDial);";
const char* const lightDrawnDialFormat =
    "comp(0.4); copy(defaultCompass,0,0,1,1,0,0,%d,%d,#bbbbbb,drawDial);";
// Takes x, y, width and height of the dot, in that order.
const char* const dotFormat = "shadow(2,0,0,rgba(0,0,0,0.7));copy(defaultSkin,64,448,64,64,%d,%d,%d,%d);";
// Draws the dot twice in the same place, with a shadow of 6 and then of 4, so the same four values
// have to be passed two times.
const char* const doubleDotFormat = "shadow(6,0,0,rgb(0,0,0));copy(defaultSkin,64,448,64,64,%d,%d,%d,%d); "
                                    "shadow(4,0,0,rgb(0,0,0));copy(defaultSkin,64,448,64,64,%d,%d,%d,%d);";

// Builds a needle strip for an element of edge e, three times as wide as it is high and shifted
// left by one edge. For e = 28 it starts with "dim(-28px,0px,300%,100%,84,28)", and each of the
// three pictures is drawn at 84 by 28.
QString strip(int e)
{
    return formatInts(stripFormat, e, 3 * e, e, 3 * e, e, 3 * e, e, 3 * e, e);
}

// Designs 1 and 4 have styles of their own; for the other designs the object is left untouched. It
// is called for the variants with a drawn dial, 3 and 10, and not for the ones with a ring
// picture.
void putCompassStyles(QJsonObject& o, int design)
{
    if (design == 1) {
        o.insert("style",
                 QStringLiteral("border-radius: 50%; box-shadow: 0px 0px 3px 2px rgba(0,0,0,0.4) inset, 0px "
                                "0px 2px 1px rgba(0,0,0,0.3)"));
        o.insert("stylehover",
                 QStringLiteral("border-radius: 50%; box-shadow: 0px 0px 3px 2px rgba(0,0,0,0.4) "
                                "inset, 0px 0px 2px 1px rgba(0,0,0,0.3), 0px 0px 9px 8px "
                                "rgba(255,255,255,0.25);"));
        o.insert("styleactive",
                 QStringLiteral("border-radius: 50%; box-shadow: 0px 0px 2px 1px rgba(0,0,0,0.2) "
                                "inset, 0px 0px 1px 1px rgba(0,0,0,0.2), 0px 0px 9px 8px "
                                "rgba(255,255,255,0.4);"));
    } else if (design == 4) {
        o.insert("style",
                 QStringLiteral("border-radius: 50%; border: white solid 2px; box-shadow: 0px 0px 1px 1px "
                                "rgba(0,0,0,1), inset 0px 0px 1px 1px rgba(0,0,0,1); background-color: "
                                "rgba(255,255,255,0.0); transition: background-color 100ms;"));
        o.insert("stylehover",
                 QStringLiteral("background-color: rgba(255,255,255,0.33);box-shadow: 0px 0px 1px 1px "
                                "rgba(0,0,0,1), inset 0px 0px 1px 1px rgba(0,0,0,1);"));
        o.insert("styleactive",
                 QStringLiteral("background-color: rgba(255,255,255,0.66);box-shadow: 0px 0px 1px 1px "
                                "rgba(0,0,0,1), inset 0px 0px 1px 1px rgba(0,0,0,1);"));
    }
}

// The radar styles of design 1; the toolbar radar drops their leading "border-radius: 50%; ".
void putRadarDesign1(QJsonObject& o, bool inToolbar)
{
    // The prefix must match the start of the texts below to the character, including the space
    // after the semicolon. If one of them is reworded, startsWith fails and the rounding stays in
    // the toolbar radar without any error.
    const QString cut = inToolbar ? QStringLiteral("border-radius: 50%; ") : QString();
    auto put = [&](const char* name, const char* text) {
        QString s = QLatin1String(text);
        if (!cut.isEmpty() && s.startsWith(cut)) s.remove(0, cut.size());
        o.insert(QLatin1String(name), s);
    };
    // Consists of a shadow setting with no copy command after it, so no needle picture is drawn on
    // the radar.
    o.insert("skinneedle", QStringLiteral("shadow(3,0,0,rgba(0,0,0,1));"));
    put("style", "border-radius: 50%; box-shadow: 0px 0px 5px 2px rgba(0,0,0,0.7) inset,0px 0px 2px 0px "
                 "rgba(0,0,0,0.5);");
    put("stylehover", "border-radius: 50%; box-shadow: 0px 0px 5px 2px rgba(0,0,0,0.7) inset,0px 0px 2px 0px "
                      "rgba(0,0,0,0.5), 0px 0px 9px 8px rgba(255,255,255,0.25);");
    put("styleactive",
        "border-radius: 50%; box-shadow: -1px -1px 5px 2px rgba(0,0,0,0.7) inset,0px 0px 2px 0px "
        "rgba(0,0,0,0.5), 0px 0px 9px 8px rgba(255,255,255,0.4);");
}

// Turns the drawing by half a circle about the canvas centre: the origin is moved to the centre,
// turned by pi and moved back. Without the two moves the turn would be about the top left corner
// and the picture would land outside the canvas.
const char* const rotateCanvasFunc =
    "function(c){  c.translate(c.canvas.width/2.0,c.canvas.height/2.0); "
    "c.rotate(Math.PI); c.translate(-c.canvas.width/2.0,-c.canvas.height/2.0); }";
// Fills a full circle whose radius is half the canvas width. It sets no colour itself and uses the
// fill style the context has at that moment.
const char* const drawDialFunc =
    "function(c){  c.beginPath(); "
    "c.arc(c.canvas.width/2.0,c.canvas.height/2.0,c.canvas.width/2.0,0,2*Math.PI); "
    "c.fill(); }";

// The compass and radar inside the toolbar, per design. A dial or frame format without
// conversions is written as it stands; a strip size of 0 takes the fixed strip.
struct ToolbarCompass
{
    // Passed through formatInts with dialSize as width and height.
    const char* dialFormat;
    // Edge of the dial in pixels. It is 0 in the rows whose format has its numbers written in,
    // where the value has no effect.
    int dialSize;
    // Edge handed to strip(). It is independent of dialSize: design 6 has a written-in dial of 32
    // pixels and still takes a strip of 34.
    int stripSize;
};
// Indexed by design. Every dial here is drawn with drawDial, which is why variant 10 registers
// that action whatever the design.
const ToolbarCompass toolbarCompasses[designCount] = {
    {drawnDialFormat, 28, 28},
    {drawnDialFormat, 28, 28},
    {"comp(1); copy(defaultCompass,0,0,1,1,4,1,26,26,#444,drawDial);", 0, 0},
    {"comp(1); copy(defaultCompass,0,0,1,1,4,1,26,26,#444,drawDial);", 0, 0},
    {drawnDialFormat, 34, 34},
    {"comp(0.4); copy(defaultCompass,0,0,1,1,4,1,26,26,#000,drawDial);", 0, 0},
    {"comp(0.4); copy(defaultCompass,0,0,1,1,1,1,32,32,#000000,drawDial);", 0, 34},
    {lightDrawnDialFormat, 28, 28},
};

// Frame formats take the dot at (11, 11) sized 6 (twice for the double dot).
struct ToolbarRadar
{
    // Formatted with eight values for every design; the number of placeholders in the text decides
    // how many of them are used.
    const char* frameFormat;
    // Source text of the canvas set-up function, written to the JSON as "radarcontext".
    const char* context;
};
// The dot position is written in: 6 pixels at (14, 11), so its centre lies at (17, 14).
const char* const greyDotFrame =
    "shadow(2,0,-1,rgba(255,255,255,0.3));copy(defaultSkin,64,448,64,64,14,11,6,6,#444);";
// Here the centre of the dot is (17, 17), the middle of a 34 pixel square.
const char* const plainDotFrame = "shadow(2,0,0,rgba(0,0,0,0.7));copy(defaultSkin,64,448,64,64,14,14,6,6);";
// Indexed by design. Designs 2 and 3 share one look entirely, as do 4 and 6.
const ToolbarRadar toolbarRadars[designCount] = {
    {dotFormat, radarR0},
    {doubleDotFormat, radarR1},
    {greyDotFrame, radarR2},
    {greyDotFrame, radarR2},
    {plainDotFrame, radarR4},
    {"shadow(2,0,-1,rgba(255,255,255,0.3));copy(defaultSkin,64,448,64,64,14,11,6,6,#fff);", radarR5},
    {plainDotFrame, radarR4},
    {dotFormat, radarR7},
};

} // namespace

// The box closes itself: a click on it runs the viewer's hideMessage action. The design decides
// the box style and the opening markup around the text.
void makeMessageBox(QJsonObject& box, int design, const QString& text, const QString& id)
{
    box.insert("id", id);
    box.insert("captureMouse", true);
    box.insert("checkHover", true);
    box.insert("align", QStringLiteral("center"));
    box.insert("xoff", 0);
    box.insert("yoff", -30);
    box.insert("maxwidth", QStringLiteral("66%"));
    box.insert("onclick", QStringLiteral("function(){ this.viewer.action('hideMessage'); } "));
    box.insert("style", messageBoxBoxStyle(design));
    // The closing tag belongs to the element that messageBoxOpening starts, so the two have to
    // change together.
    box.insert("text", messageBoxOpening(design) + text + QStringLiteral("</div>"));
}

// Describes the thumbnail strip and registers the two actions that open and close it. The
// GalleryThumbnailVisible setting decides whether the strip appears at start; the actions are
// registered in both cases, so a hidden strip can still be opened later.
void buildGalleryElement(QJsonObject& e, QJsonArray& actions, int design, const AppletSettings& s)
{
    const bool shown = s.GalleryThumbnailVisible;
    e.insert("id", QStringLiteral("thumbnailGallery"));
    e.insert("style", shown ? QStringLiteral("opacity: 1; transition: opacity 0.5s")
                            : QStringLiteral("opacity: 0; transition: opacity 0.5s"));
    // Starts invisible even when the strip is wanted. The oninit function then shows it if the
    // tour has more than one scene, so a single panorama gets no strip with one picture.
    e.insert("visible", false);
    if (shown)
        e.insert("oninit",
                 QStringLiteral("function(){ var g = this.viewer.gallery(); if ((!!g) && g.length>1){ "
                                "this.setVisible(true); } }"));
    // 112 is the thumbnail height plus twice the padding: 96 + 2 * 8, or 90 + 2 * 11 for design 1.
    // The toggle action computes the same sum in the browser, so a change to one of these sizes
    // must keep the three in step.
    e.insert("height", shown ? QStringLiteral("112px") : QStringLiteral("0px"));
    e.insert("align", s.GalleryPosition == 0 ? QStringLiteral("lefttop") : QStringLiteral("leftbottom"));
    e.insert("edgeEffect", QStringLiteral("tilt"));
    e.insert("thumbnailHeight", design == 1 ? 90 : 96);
    e.insert("thumbnailWidth", design == 1 ? 90 : 96);
    e.insert("thumbnailPadding", design == 1 ? 11 : 8);
    e.insert("contentstyle",
             QStringLiteral(
                 "position: absolute; left: 4px; right: 4px; bottom: 4px; color:#ffffff; font-family: "
                 "Arial, Helvetica, sans-serif; font-size: 11px; text-shadow: 0px 0px 2px #000, 0px 0px "
                 "2px #000; font-weight: normal; text-align:center; display: inline; overflow: hidden;"));
    // The design is not checked here; a number outside the table would read past its end.
    const char* const* styles = thumbStyles[design];
    if (styles[0]) e.insert("thumbstyle", QLatin1String(styles[0]));
    if (styles[1]) e.insert("thumbstylehover", QLatin1String(styles[1]));
    if (styles[2]) e.insert("selectionstyle", QLatin1String(styles[2]));

    // The collapsing flag locks the strip while it moves: it is set before the animation and
    // cleared in onComplete, so a second click in between does nothing. Opening hides the map
    // first and, if the map sits at the same edge, starts from the map's height so that one seems
    // to turn into the other.
    actions.append(QJsonObject{
        {"id", "toggleGallery"},
        {"func",
         "function(a){ var d=this.viewer.get('thumbnailGallery');if (d&&!d.collapsing){d.collapsing = !0;if "
         "(!d.visible){ d.viewer.action('hideMap'); var th = (d.thumbnailHeight+2*d.thumbnailPadding); "
         "d.setVisible(true); d.style = 'opacity: 1.0;'; d.updateStyles(); var o = d.viewer.get('map'); if "
         "(!!o&&o.align==d.align){ d.height = o.height; d.updateSize(); } d.tween({'time': 0.3, "
         "'transition': "
         "'easeInOutSine', 'height': th, 'onUpdate': function(a){ a.updateSize(); },'onComplete': "
         "function(a){ "
         "a.collapsing = !1; a.height = th; a.updateSize(); } },true);} else { d.style = 'opacity: 0.0;'; "
         "d.updateStyles(); d.tween({'time': 0.3, 'transition': 'easeInOutSine', 'height': 0, 'onUpdate': "
         "function(a){ a.updateSize(); },'onComplete': function(a){ a.collapsing = !1; a.height = 0; "
         "a.updateSize(); a.setVisible(false); } },true);}}}"}});
    // Does nothing when the strip is hidden or still moving, so other actions can call it without
    // asking first. The strip is made invisible after the animation, not before, or the shrinking
    // would not be seen.
    actions.append(QJsonObject{{"id", "hideGallery"},
                               {"func", "function(a){ var d=this.viewer.get('thumbnailGallery');if "
                                        "(d&&d.visible&&!d.collapsing){ d.collapsing = "
                                        "!0; d.style = 'opacity: 0.0;'; d.updateStyles(); d.tween({'time': "
                                        "0.3, 'transition': 'easeInOutSine', "
                                        "'height': 0, 'onUpdate': function(a){ a.updateSize();  "
                                        "},'onComplete': function(a){ a.collapsing = !1; "
                                        "a.height = 0; a.updateSize(); a.setVisible(false); }},true);}}"}});
}

// Describes the map, has its marker pictures written to the data folder and registers the actions
// toggleMap, hideMap and resizeMap. With a key that is too short it returns before all of this:
// the element stays as it was passed in, no picture is written and none of the three actions
// exists.
void buildMapElement(QJsonObject& e, QJsonArray& actions, int design, const AppletSettings& s,
                     const AppletExportRecord* record, const std::u16string& dataFolder)
{
    // Below ten characters the key cannot be a real one; the map button then finds no map.
    if (s.GmAPIKey.size() < 10) return;
    e.insert("id", QStringLiteral("map"));
    e.insert("type", QStringLiteral("gmap"));
    e.insert("apikey", qs(s.GmAPIKey));
    e.insert("align", s.MapPosition == 0 ? QStringLiteral("lefttop") : QStringLiteral("leftbottom"));
    e.insert("zoom", s.MapZoom);
    e.insert("style", s.MapVisible ? QStringLiteral("opacity: 1; transition: opacity 0.5s")
                                   : QStringLiteral("opacity: 0; transition: opacity 0.5s"));
    e.insert("visible", s.MapVisible);
    // A map shown at start gets no height here, because it depends on the browser window; its
    // oninit calls resizeMap to set it. A hidden map starts at 0 so that toggleMap can grow it
    // from there.
    if (s.MapVisible)
        e.insert("oninit", QStringLiteral("function(){ if (this.visible){ this.style = 'opacity: 1.0;'; "
                                          "this.updateStyles(); this.viewer.action('resizeMap'); } }"));
    else
        e.insert("height", QStringLiteral("0px"));
    static const char* const mapTypes[4] = {"hybrid", "satellite", "roadmap", "osm"};
    // A type outside 0 to 3 leaves the property out, and the viewer gets no "gmapstype" at all.
    if (s.MapType >= 0 && s.MapType < 4) e.insert("gmapstype", QLatin1String(mapTypes[s.MapType]));
    e.insert("zoomcontrols", s.MapZoomControls);
    e.insert("typecontrols", s.MapTypeControls);
    e.insert("contentstyle",
             QStringLiteral("position: absolute; ") + QLatin1String(mapContentStyles[design]));
    // The 0.3 reaches hideMap as its delay, so the map waits a moment after the click before it
    // closes.
    if (s.MapHideOnMarker)
        e.insert("onmarkerclick", QStringLiteral("function(){ this.viewer.action('hideMap',0.3); }"));
    // The value is JavaScript source held in a string, not a nested JSON object. The anchor (15,
    // 42) is the middle of the 30 pixel width and 6 pixels above the lower edge of the 48 pixel
    // height.
    e.insert("gmarker",
             QStringLiteral("{ url: 'qzp_marker_redorange.png', scaledSize: new google.maps.Size(30,48), "
                            "anchor: new google.maps.Point(15, 42) }"));
    // Both picture names are relative and must equal the target names in the marker table below,
    // or the map would ask for files that were not written.
    e.insert("gmarkeractive",
             QStringLiteral("{ url: 'qzp_marker_lima.png', scaledSize: new "
                            "google.maps.Size(30,48), anchor: new google.maps.Point(15, 42) }"));
    if (s.MapRadar)
        e.insert("radar", QJsonObject{{"radarcontext", mapRadarContext}, {"radius", 0.99}, {"width", 256}});

    // The outcome of the marker conversions is not checked: a missing marker only looks plain.
    if (record && record->convertImageFile) {
        // Each pair holds the source in the program's resources and the file name in the data
        // folder.
        const std::u16string markers[2][2] = {
            {u":/marker/BMPS/hotspots/marker/marker_redorange.png", u"qzp_marker_redorange.png"},
            {u":/marker/BMPS/hotspots/marker/marker_lima.png", u"qzp_marker_lima.png"}};
        for (const auto& m : markers) {
            // The parts are joined without a separator, so dataFolder has to end with one. The
            // named string also keeps the text alive while the callback reads it through c_str().
            const std::u16string target = dataFolder + m[1];
            record->convertImageFile(m[0].c_str(), target.c_str());
        }
    }

    // The open height is 60% of the viewer's, at least 96 pixels, but leaving 96 pixels free. A
    // viewer 600 high gives 360; one 200 high gives 120, cut to 104. The collapsing flag guards
    // the animation as it does for the gallery.
    actions.append(
        QJsonObject{{"id", "toggleMap"},
                    {"func", "function(a){ var d = this.viewer.get('map'); if (d&&!d.collapsing){ "
                             "d.collapsing = !0;  if (!d.visible){   "
                             "d.viewer.action('hideGallery'); d.setVisible(true); d.style = 'opacity: 1.0;'; "
                             "d.updateStyles();   var o "
                             "= d.viewer.get('thumbnailGallery');   if (!!o&&o.align == d.align){ d.height = "
                             "o.height; d.updateSize(); "
                             "}   var dh = Math.min(Math.max(this.viewer.height()*0.6, 96), "
                             "this.viewer.height() - 96);   d.tween({ "
                             "'time': 0.3, 'transition' : 'easeInOutSine', 'height' : dh, 'onUpdate' : "
                             "function(a){ a.updateSize(); }, "
                             "'onComplete' : function(a){ a.collapsing = !1; a.height = dh; a.updateSize(); "
                             "a.center(); } }); } else { "
                             "d.style = 'opacity: 0.0;'; d.updateStyles(); d.tween({ 'time': 0.3, "
                             "'transition' : 'easeInOutSine', "
                             "'height' : 0, 'onUpdate' : function(a){ a.updateSize(); }, 'onComplete' : "
                             "function(a){ a.collapsing = !1; "
                             "a.height = 0; a.updateSize(); a.setVisible(false); } },true); }}}"}});
    // The delay comes from the caller and is passed on to the animation. As in hideGallery, a map
    // that is hidden or still moving is left alone.
    actions.append(QJsonObject{{"id", "hideMap"},
                               {"func", "function(delay){ var d=this.viewer.get('map'); if "
                                        "(d&&d.visible&&!d.collapsing){  d.collapsing = !0; "
                                        "d.updateStyles();  d.tween({'time': 0.5, 'delay': delay, "
                                        "'transition': 'easeInOutSine', 'height': 0, "
                                        "'onUpdate': function(a){ a.updateSize();  },'onComplete': "
                                        "function(a){ a.collapsing = !1; a.height = 0; "
                                        "a.updateSize(); a.setVisible(false); }},true);}}"}});
    // Uses the same height formula as toggleMap, and the two must agree or the map would jump at
    // the next resize. It sets the height at once, without animation, and ignores a hidden map.
    actions.append(QJsonObject{
        {"id", "resizeMap"},
        {"func", "function(){ var map = this.get('map'); if (map && map.visible){  var h = "
                 "Math.min(Math.max(this.viewer.height()*0.6, 96),this.viewer.height()-96);  map.height = h; "
                 "map.updateSize();}}"}});
}

// Builds one element from the variant number. 0 to 2 and 4 to 6 are picture compasses, 3 is a
// small drawn compass, 7 to 9 are radars, 10 is the toolbar's compass and 11 its radar. Position,
// size and drawing commands are collected in one object, which is appended to the target at the
// end, while the script functions it needs go to the actions.
void addOrientationElements(QJsonArray& target, QJsonArray& actions, int design, int toolbarHeight,
                            const AppletSettings& s)
{
    const int variant = s.OrientationElement;
    if (variant < 0 || variant > 11) return;
    QJsonObject o;
    o.insert("xoff", 8);
    switch (s.OrientationElementPosition) {
    case 0: {
        // The raised offset: the toolbar's height plus the usual gap of 8 pixels. A toolbar 40
        // high gives 48.
        const int h = toolbarHeight + 8;
        o.insert("align", QStringLiteral("rightbottom"));
        o.insert("yoff", 8);
        // Raises the element above the toolbar when the space beside it is too narrow. With a
        // viewer 800 wide, a centred toolbar of 700 and a compass of 60, (800 - 700) / 2 = 50 is
        // less than 60 + 16, so it moves up; at 1000 wide there are 150 and it returns to 8. While
        // raised it is hidden as long as the toolbar is visible together with the map or gallery,
        // which would cover the same place.
        o.insert(
            "onresize",
            formatInts(
                "function() { var tb = this.get('toolbar'); if (!tb) return; var v = this.viewer; var sl "
                "= v.width() - tb.offsetWidth(); if (tb.align == 'bottom') sl /= 2; else if (tb.align == "
                "'rightbottom') sl = 0;  var m, tg, hd; hd = !(tb.visible && ((m = this.get('map')) && "
                "m.visible || (tg = this.get('thumbnailGallery')) && tg.visible));if (sl < (this.width + "
                "16) && this.yoff != %d) { this.yoff = %d; this.updateAlign(); }else if (sl >= "
                "(this.width + 16) && this.yoff != 8) { this.yoff = 8; this.updateAlign(); }if (this.yoff "
                "!= %d) { if (!this.visible) this.setVisible(true); } else if (this.visible != hd) "
                "this.setVisible(hd);}",
                h, h, h));
        break;
    }
    case 1:
        o.insert("align", QStringLiteral("left"));
        // Both side positions shift the element by -24 from the alignment's own place.
        o.insert("yoff", -24);
        break;
    case 2:
        o.insert("align", QStringLiteral("right"));
        o.insert("yoff", -24);
        break;
    // Other values set neither "align" nor "yoff"; the horizontal offset of 8 set above remains.
    default:
        break;
    }
    const bool inToolbar = variant >= 10;
    // Inserting a key again replaces its value, so align and the offsets chosen by the position
    // setting give way to the toolbar's own. No width or height is written here, so code that
    // reads "width" back must be reached by the free-standing variants alone.
    if (inToolbar) {
        o.insert("align", QStringLiteral("left"));
        o.insert("xoff", 8);
        o.insert("yoff", 0);
        o.insert("id", QStringLiteral("compassbutton"));
        o.insert("priority", 2);
        o.insert("index", 2);
    } else {
        // Indexed by variant 0 to 9: the sizes 60, 96 and 48 repeat for each family, with the 32
        // pixel drawn compass in between at 3.
        static const int sizes[10] = {60, 96, 48, 32, 60, 96, 48, 60, 96, 48};
        o.insert("id", QStringLiteral("compass"));
        o.insert("width", sizes[variant]);
        o.insert("height", sizes[variant]);
    }
    // A click turns the view to 180 minus the location's heading, so a heading of 30 gives 150.
    // Tilt and field of view are read from the current view and stay as they are.
    if (s.PositionNorth)
        o.insert("onclick",
                 QStringLiteral("function(){ "
                                "this.viewer.panTo(180-this.viewer.location().heading,this.viewer."
                                "getView().tilt,this.viewer.getView().hfov,1.5,0,'easeInOutSine',false); "
                                "}"));

    // 10 is the one compass among the numbers from 7 up, so it is taken out by name.
    const bool radar = variant >= 7 && variant != 10;
    if (!radar) {
        o.insert("type", QStringLiteral("compass"));
        if (variant == 3 || variant == 10) {
            o.insert("rotatedial", false);
            if (variant == 3) {
                o.insert("skindial", formatInts(drawnDialFormat, 32, 32));
                o.insert("skinneedle", strip(32));
            } else {
                const ToolbarCompass& t = toolbarCompasses[design];
                o.insert("skindial", formatInts(t.dialFormat, t.dialSize, t.dialSize));
                o.insert("skinneedle", t.stripSize ? strip(t.stripSize) : formatInts(fixedStripFormat));
            }
            putCompassStyles(o, design);
            // The drawing texts refer to these two functions by id. The strip needs rotateCanvas
            // and the dial drawDial; leaving one out would break the reference.
            actions.append(QJsonObject{{"id", "rotateCanvas"}, {"func", rotateCanvasFunc}});
            actions.append(QJsonObject{{"id", "drawDial"}, {"func", drawDialFunc}});
        } else {
            // Read back from the object rather than passed along; the toolbar variants, which have
            // no width, do not come here.
            const int size = o.value("width").toInt();
            // Inset and edge of the dial inside the ring, so that two insets and the edge add up
            // to the size: 16 + 64 + 16 = 96 and 8 + 32 + 8 = 48. A new size in the table would
            // fall to the values for 48.
            const int f = size == 60 ? 10 : size == 96 ? 16 : 8;
            const int l = size == 60 ? 40 : size == 96 ? 64 : 32;
            // True for 4 to 6, false for 0 to 2: the two groups have the same sizes and pictures
            // and differ in whether the dial turns.
            o.insert("rotatedial", variant >= 4);
            o.insert("skindial", formatInts(ringFormat, size, size, f, f, l, l));
            o.insert("skinframe", formatInts(frameFormat, size, size));
            o.insert("skinneedle", formatInts(needleFormat, size, size, size, size, size, size));
            actions.append(QJsonObject{{"id", "rotateCanvas"}, {"func", rotateCanvasFunc}});
        }
    } else {
        o.insert("type", QStringLiteral("radar"));
        o.insert("radius", 0.99);
        if (variant <= 9) {
            const int size = o.value("width").toInt();
            // Position and edge of the centre dot. Two margins and the dot add up to the size, 25
            // + 10 + 25 = 60 and 40 + 16 + 40 = 96, which keeps the dot in the middle.
            const int g = size == 60 ? 25 : size == 96 ? 40 : 20;
            const int k = size == 60 ? 10 : size == 96 ? 16 : 8;
            o.insert("skinframe", design == 1 ? formatInts(doubleDotFormat, g, g, k, k, g, g, k, k)
                                              : formatInts(dotFormat, g, g, k, k));
            // Outside the toolbar just designs 1 and 7 have a look of their own; the others share
            // R0.
            o.insert("radarcontext", QLatin1String(design == 1 ? radarR1 : design == 7 ? radarR7 : radarR0));
            if (design == 1) putRadarDesign1(o, false);
        } else {
            const ToolbarRadar& t = toolbarRadars[design];
            // For the formats that take numbers, 11 + 6 + 11 = 28 centres the dot in a 28 pixel
            // square.
            const QString frame = formatInts(t.frameFormat, 11, 11, 6, 6, 11, 11, 6, 6);
            const char* context = t.context;
            o.insert("skinframe", frame);
            o.insert("radarcontext", QLatin1String(context));
            if (design == 1) putRadarDesign1(o, true);
        }
    }
    target.append(o);
}

} // namespace tourgen
