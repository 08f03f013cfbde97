/*
 * Holds the look of the eight toolbar designs as constant tables of CSS and drawing commands, and
 * hands out the parts for one design. The functions that take a design number clamp it before they
 * index a table, so a number out of range picks the nearest design instead of reading past the
 * end. The tables run in parallel, row 3 of each describing design 3, so a new design needs a row
 * in all of them and a look at the switch in messageBoxOpening. Button drawings are templates
 * whose icon position is filled in by moveIconCell.
 */
#include "plugins/tourgen/SkinStrings.h"

#include <algorithm>

namespace tourgen {

// With eight designs, -3 gives 0, 4 stays 4 and 12 gives 7. Clamping twice changes nothing, so
// callers may pass a raw or a clamped number. std::clamp needs its lower bound not to exceed the
// upper one, so designCount must be at least 1.
int clampDesign(int design)
{
    return std::clamp(design, 0, designCount - 1);
}

namespace {

// The part of the message box CSS that differs by design. Each row ends with a semicolon, which
// messageBoxBoxStyle needs in order to append more declarations. Too many rows fail to compile,
// but too few would leave null pointers at the end without an error.
const char* const messageBoxTails[designCount] = {
    "color:#ffffff; font-family: Arial,Helvetica,Sans-Serif; font-size: 15px; font-weight: 100; "
    "text-align:left; box-shadow: 4px 4px 1px 0px rgba(0,0,0,0.33);background: rgba(0,0,0,0.66);",
    "color:#000; font-family: Arial,Helvetica,Sans-Serif; font-size: 15px; font-weight: 400; "
    "text-align:left; "
    "border-radius: 3px; border: rgba(0,0,0,0.66) solid 1px; box-shadow: 2px 2px 3px 0px "
    "rgba(0,0,0,0.66);background: rgba(255,255,255,0.75);",
    "color:#444; font-family: Arial,Helvetica,Sans-Serif; font-size: 15px; font-weight: 100; "
    "text-align:left; "
    "border: #666 solid 1px; box-shadow: inset 0 2px 3px rgba(255,255,255,0.4), 2px 4px 8px 0px "
    "rgba(0,0,0,0.8); border-radius: 5px; background: linear-gradient(#f4f0f2, #b0aa9b);",
    "color:#444; font-family: Arial,Helvetica,Sans-Serif; font-size: 15px; font-weight: 100; "
    "text-align:left; "
    "border: #666 solid 1px; box-shadow: inset 0 2px 3px rgba(255,255,255,0.4), 2px 4px 8px 0px "
    "rgba(0,0,0,0.8); border-radius: 5px; background: linear-gradient(#c0baab,#f4f0f2);",
    "color:#000; font-family: Arial,Helvetica,Sans-Serif; font-size: 15px; font-weight: 100; "
    "text-align:left; "
    "border-radius: 3px; border: white solid 2px; box-shadow: 0px 0px 1px 1px rgba(0,0,0,1), inset 0px 0px "
    "1px 1px rgba(0,0,0,1); background-color: rgba(255,255,255,0.6);",
    "color:#fff; font-family: Arial,Helvetica,Sans-Serif; font-size: 15px; font-weight: 100; "
    "text-align:left; "
    "border: rgba(70,70,70,0.6) solid 1px; box-shadow: inset 0 2px 3px rgba(255,255,255,0.4), 2px 4px 8px "
    "0px rgba(0,0,0,0.8); border-radius: 5px; background: linear-gradient( #575c65 0%,#575c65 21%,#404c4e "
    "31%,#0e222b 63%,#102129 100%);",
    "color:#000; font-family: Arial,Helvetica,Sans-Serif; font-size: 15px; font-weight: 100; "
    "text-align:left; "
    "box-shadow: #05306B 2px 2px 1px 0px; background-color: #0F4FA8;",
    "color:#ffffff; font-family: Arial,Helvetica,Sans-Serif; font-size: 15px; font-weight: 100; "
    "text-align:left; border-radius: 10px; border: white solid 1px; box-shadow: 0px 0px 8px 6px "
    "rgba(255,255,255,0.5);background: rgba(0,0,0,0.66);",
};

// Designs 0, 5, 6 and 7 style the links of the message with a class of their own.
QString linkStyledOpening(int classNumber, const char* linkColour, const char* hoverColour)
{
    // The class number is the design plus one: design 5 gives quilloViewerText6. A number shared
    // by two designs would mix up their link colours on one page.
    const QString cls = QStringLiteral("quilloViewerText%1").arg(classNumber);
    // The three-argument arg fills the places in one pass and replaces every %1, so the class name
    // lands on the div and in both style rules. The div is left open for the message text, and
    // whoever adds that text has to close it.
    return QStringLiteral(
               "<div style='padding: 16px;' class='%1'><style>div.%1 a, a:visited {color: %2;} div.%1 "
               "a:hover, a:active {color: %3;}</style>")
        .arg(cls, QLatin1String(linkColour), QLatin1String(hoverColour));
}

// Drawing commands for a button's normal, active and hover states; nullptr marks a state without a
// drawing of its own. Rows are filled by position and the three types are the same, so swapped
// active and hover strings would compile unnoticed.
struct SkinTemplate
{
    const char* skin;
    const char* skinActive;
    const char* skinHover;
};

// The 0,0 after defaultSkin is a placeholder for the icon's position, so a row must spell
// `copy(defaultSkin,0,0,64,64,` exactly, without spaces. Adjacent literals are joined first, so a
// break inside that text does no harm. Design 7's active and hover rows also copy from 0,128,
// which does not match, so that layer stays the same whatever the icon. Designs 2, 3 and 5 shift
// the active icon by one, from 5,2 to 6,3.
const SkinTemplate skinTemplates[designCount] = {
    {"shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,0,0,64,64,0,0,28,28);", nullptr, nullptr},
    {"shadow(3,2,2,rgba(0,0,0,1));copy(defaultSkin,0,0,64,64,0,0,28,28);shadow(3,0,0,rgba(0,0,0,1));copy("
     "defaultSkin,0,0,64,64,0,0,28,28);",
     "shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,0,0,64,64,1,1,28,28);", nullptr},
    {"shadow(1,0,-1,rgba(255,255,255,0.3));copy(defaultSkin,0,0,64,64,5,2,24,24,#444);",
     "shadow(1,0,-1,rgba(255,255,255,0.3));copy(defaultSkin,0,0,64,64,6,3,24,24,#333);", nullptr},
    {"shadow(1,0,-1,rgba(255,255,255,0.3));copy(defaultSkin,0,0,64,64,5,2,24,24,#444);",
     "shadow(1,0,-1,rgba(255,255,255,0.3));copy(defaultSkin,0,0,64,64,6,3,24,24,#333);", nullptr},
    {"shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,0,0,64,64,5,5,24,24);shadow(3,0,0,rgba(0,0,0,1));copy("
     "defaultSkin,0,0,64,64,5,5,24,24);",
     "shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,0,0,64,64,5,5,24,24);", nullptr},
    {"shadow(1,0,-1,rgba(255,255,255,0.3));copy(defaultSkin,0,0,64,64,5,2,24,24);",
     "shadow(1,0,-1,rgba(255,255,255,0.3));copy(defaultSkin,0,0,64,64,6,3,24,24);", nullptr},
    {"copy(defaultSkin,0,0,64,64,5,5,24,24);", nullptr, nullptr},
    {"shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,0,0,64,64,0,0,28,28);",
     "dim(-10px,-10px,48px,48px,48,48);comp(0.9);copy(defaultSkin,0,128,64,64,0,0,48,48);comp(1.0);shadow(3,"
     "0,"
     "0,rgba(0,0,0,1));copy(defaultSkin,0,0,64,64,10,10,28,28);",
     "dim(-10px,-10px,48px,48px,48,48);comp(0.5);copy(defaultSkin,0,128,64,64,0,0,48,48);comp(1.0);shadow(3,"
     "0,"
     "0,rgba(0,0,0,1));copy(defaultSkin,0,0,64,64,10,10,28,28);"},
};

// Shared by designs 1, 2, 4 and 5, so an edit changes all four. The background is fully
// transparent, which leaves just the buttons to be seen.
const char* const slidingBarStyle = "background: rgba(0,0,0,0.0); opacity: 1.0; transition: opacity 0.75s;";

// The last number of a row is the bar height set in buildToolbar plus the offset used when shown:
// 48 + 6 = 54 for design 3, 44 + 10 = 54 for design 7. Change one and the sum must follow, or
// orientation elements outside the bar are given the wrong height. Apart from design 0, the hidden
// offset is larger in size than the bar is high, -52 or -70 against 48 or 44. Design 7 ends in two
// nulls, for which buildToolbar leaves the keys out.
const ToolbarDesign toolbarDesigns[designCount] = {
    {"500px", 28, 28, 8, 0, 0, 48,
     "transform-origin: 50% 100% 0px; transform: translate(0px,0px) translateZ(10000px) perspective( 800px ) "
     "rotateX( 0deg ); background: rgba(0,0,0,0.5); transition: transform 500ms;",
     "border-radius: 50%; background-color: rgba(255,255,255,0.0); transition: background-color "
     "150ms,box-shadow "
     "150ms;",
     "background-color: rgba(255,255,255,0.15);box-shadow: 0px 0px 9px 8px rgba(255,255,255,0.15);",
     "background-color: rgba(255,255,255,0.25);box-shadow: 0px 0px 9px 8px rgba(255,255,255,0.25);"},
    {"500px", 28, 28, 8, 2, -52, 50, slidingBarStyle,
     "border-radius: 50%; background-color: rgba(255,255,255,0.0); transition: background-color "
     "250ms,box-shadow "
     "250ms;",
     "background-color: rgba(255,255,255,0.25);box-shadow: 0px 0px 9px 8px rgba(255,255,255,0.25);",
     "background-color: rgba(255,255,255,0.4);box-shadow: 0px 0px 9px 8px rgba(255,255,255,0.4);"},
    {"540px", 34, 28, 6, 10, -70, 58, slidingBarStyle,
     "border: #666 solid 1px; box-shadow: inset 0 2px 3px rgba(255,255,255,0.4), 2px 4px 8px 0px "
     "rgba(0,0,0,0.8); border-radius: 5px; background: linear-gradient(#f4f0f2, #b0aa9b); transition: "
     "background 0.2s,box-shadow 0.2s;",
     "box-shadow: inset 0 2px 3px rgba(255,255,255,0.2), 1px 2px 6px 0px rgba(0,0,0,0.8); background: "
     "linear-gradient(#f4f0f2, #b0aa9b);",
     "box-shadow: inset 0 2px 3px rgba(0,0,0,0.2), 1px 1px 3px 0px rgba(0,0,0,0.8); background: "
     "linear-gradient(#b0aa9b,#b8b4a3);"},
    {"540px", 34, 28, 6, 6, -70, 54,
     "border: #666 solid 1px; box-shadow: inset 0 2px 3px rgba(255,255,255,0.4), 2px 4px 8px 0px "
     "rgba(0,0,0,0.8); border-radius: 5px; background: linear-gradient(#a8a293,#b0aa9b); opacity: 1.0; "
     "transition: opacity 0.75s;",
     "border: #666 solid 1px; box-shadow: inset 0 2px 3px rgba(255,255,255,0.4), 0px 2px 4px 0px "
     "rgba(0,0,0,0.4); border-radius: 5px; background: linear-gradient(#f4f0f2, #b0aa9b); transition: "
     "background 0.2s,box-shadow 0.2s;",
     "box-shadow: inset 0 2px 3px rgba(255,255,255,0.2), 0px 1px 3px 0px rgba(0,0,0,0.3); background: "
     "linear-gradient(#f4f0f2, #b0aa9b);",
     "box-shadow: inset 0 2px 3px rgba(0,0,0,0.2), 0px 0px 2px 0px rgba(0,0,0,0.2); background: "
     "linear-gradient(#b0aa9b,#b8b4a3);"},
    {"540px", 34, 34, 8, 10, -70, 58, slidingBarStyle,
     "border-radius: 50%; border: white solid 2px; box-shadow: 0px 0px 1px 1px rgba(0,0,0,1), inset 0px 0px "
     "1px "
     "1px rgba(0,0,0,1); background-color: rgba(255,255,255,0.0); transition: background-color 100ms;",
     "background-color: rgba(255,255,255,0.33);box-shadow: 0px 0px 1px 1px rgba(0,0,0,1), inset 0px 0px 1px "
     "1px "
     "rgba(0,0,0,1);",
     "background-color: rgba(255,255,255,0.66);box-shadow: 0px 0px 1px 1px rgba(0,0,0,1), inset 0px 0px 1px "
     "1px "
     "rgba(0,0,0,1);"},
    {"540px", 34, 28, 6, 10, -70, 58, slidingBarStyle,
     "border: rgba(70,70,70,0.6) solid 1px; box-shadow: inset 0 2px 3px rgba(255,255,255,0.4), 2px 4px 8px "
     "0px "
     "rgba(0,0,0,0.8); border-radius: 5px; background: linear-gradient(top, #919693 0%, #828d93 20%, #6e757f "
     "31%, #0c1f26 63%, #102129 100%); transition: background 0.2s,box-shadow 0.2s;",
     "box-shadow: inset 0 2px 3px rgba(255,255,255,0.2), 1px 2px 6px 0px rgba(0,0,0,0.8); background: "
     "linear-gradient(top, #b0b5b2 0%, #88919c 21%, #65787c 31%, #142933 63%, #102129 100%);",
     "box-shadow: inset 0 2px 3px rgba(0,0,0,0.2), 1px 1px 3px 0px rgba(0,0,0,0.8); background: "
     "linear-gradient(bottom, #575c65 0%, #575c65 21%, #404c4e 31%, #0e222b 63%, #102129 100%);"},
    {"580px", 34, 34, 8, 10, -70, 58, "background: #0F4FA8; opacity: 1.0; transition: opacity 0.75s;",
     "transform: perspective( 400px ) rotateX( 0deg ); transform-origin: 50% 100% 0px; box-shadow: #05306B "
     "2px "
     "2px 1px 0px; background-color: #E1961B; transition: background-color 133ms, transform 133ms;",
     "transform: perspective( 400px ) rotateX( 0deg ); transform-origin: 50% 100% 0px; background-color: "
     "#FF9F00; box-shadow: #05306B 2px 2px 1px 0px;",
     "transform: perspective( 400px ) rotateX( 20deg ); transform-origin: 50% 100% 0px; background-color: "
     "#CB7F00; box-shadow: #05306B 1px 1px 1px 0px;"},
    {"500px", 28, 28, 8, 10, -70, 54,
     "border-radius: 10px; border: white solid 1px; transition: width 2s, background 5s; box-shadow: 0px 0px "
     "8px 6px rgba(255,255,255,0.5); background: linear-gradient(90deg, rgba(0,0,0,1.0) 0%, rgba(0,0,0,0.5) "
     "66%, rgba(0,0,0,0.0) 100%); opacity: 1.0; transition: opacity 0.75s;",
     "border-radius: 10px; transition: width 100ms ease 0s, height 100ms ease 0s; background-color: "
     "rgba(0,0,0,0);",
     nullptr, nullptr},
};

} // namespace

// The shared head comes first and the design's tail second, so where both set the same property
// the tail wins, as CSS takes the last declaration.
QString messageBoxStyle(int design)
{
    return QLatin1String(messageBoxStyleHead) + QLatin1String(messageBoxTails[clampDesign(design)]);
}

QString messageBoxBoxStyle(int design)
{
    QString style = messageBoxStyle(design);
    // Tests the clamped number so that it agrees with the tail already chosen: for -1 both pick
    // design 0, while a raw comparison would take its tail and miss the transform. The depth of
    // 10000px is the one in design 0's shown bar style.
    if (clampDesign(design) == 0)
        style += QLatin1String(
            " transform-origin : 0% 0% 0px; transform: translate(0px, 0px) translateZ(10000px);");
    return style;
}

QString messageBoxOpening(int design)
{
    switch (clampDesign(design)) {
    case 0:
        return linkStyledOpening(1, "#FDB815", "#EFF517");
    case 5:
        return linkStyledOpening(6, "#FFF", "#FFF");
    case 6:
        return linkStyledOpening(7, "#FDB815", "#EFF517");
    case 7:
        return linkStyledOpening(8, "#FDB815", "#EFF517");
    // Designs 1 to 4 set no link colours. The padding repeats the one in linkStyledOpening, so
    // change both together; this div is left open as well.
    default:
        return QStringLiteral("<div style='padding: 16px;'>");
    }
}

// Points a template at another icon: with 128 and 64, `copy(defaultSkin,0,0,64,64,5,5,24,24);`
// becomes `copy(defaultSkin,128,64,64,64,5,5,24,24);`. Pass an unmoved template, because once the
// position is no longer 0,0 the search text is gone and a second call changes nothing.
QString moveIconCell(const QString& skin, int cellX, int cellY)
{
    QString moved = skin;
    // Replaces every match, which designs 1 and 4 rely on: their normal skin draws the icon twice,
    // and both layers have to show the same one.
    moved.replace(QLatin1String("copy(defaultSkin,0,0,64,64,"),
                  QStringLiteral("copy(defaultSkin,%1,%2,64,64,").arg(cellX).arg(cellY));
    return moved;
}

// Takes off one semicolon at most: `a;` gives `a`, `a;;` gives `a;`, and an empty string comes
// back unchanged.
QString withoutFinalSemicolon(const QString& skin)
{
    return skin.endsWith(QLatin1Char(';')) ? skin.left(skin.size() - 1) : skin;
}

// The same position goes into each state that has a drawing, so the icon stays the same when the
// button is pressed or hovered over.
ButtonSkins buttonSkinTemplate(int design, int cellX, int cellY)
{
    const SkinTemplate& t = skinTemplates[clampDesign(design)];
    ButtonSkins skins;
    skins.skin = moveIconCell(QLatin1String(t.skin), cellX, cellY);
    // A state without a drawing keeps the value ButtonSkins starts with. That is both states for
    // designs 0 and 6; design 7 is the one that fills in hover.
    if (t.skinActive) skins.skinActive = moveIconCell(QLatin1String(t.skinActive), cellX, cellY);
    if (t.skinHover) skins.skinHover = moveIconCell(QLatin1String(t.skinHover), cellX, cellY);
    return skins;
}

// The reference points into a constant table that lasts for the whole run, so buildToolbar can
// hold it without a copy.
const ToolbarDesign& toolbarDesign(int design)
{
    return toolbarDesigns[clampDesign(design)];
}

} // namespace tourgen
