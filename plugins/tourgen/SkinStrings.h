#pragma once

#include <QString>

// The fixed texts of the viewer's skins, one table per kind of element, indexed by the toolbar
// design 0 to 7. The web viewer reads them as CSS declarations, skin drawing commands or
// JavaScript sources; they are data and are written exactly as they stand here.
namespace tourgen {

inline constexpr int designCount = 8;

// Clamps a toolbar design into 0..7.
int clampDesign(int design);

// Message boxes: the CSS of the design after the common head, the box style of the message
// object, and the opening text put before the message.
inline constexpr const char* messageBoxStyleHead = "min-width: 25%; text-shadow: none; line-height: 100%; ";
QString messageBoxStyle(int design); // head + the design's declarations (the global "messageBoxStyle")
QString messageBoxBoxStyle(int design);
QString messageBoxOpening(int design);

// Skin drawing strings of a toolbar button with the icon cell (x, y). A null text means the member
// is not written.
struct ButtonSkins
{
    QString skin;
    QString skinActive;
    QString skinHover;
};
ButtonSkins buttonSkinTemplate(int design, int cellX, int cellY);
// `skin` with every icon copy from cell 0,0 of the icon sheet moved to (x, y); the backdrop cell
// 0,128 stays.
QString moveIconCell(const QString& skin, int cellX, int cellY);
// `skin` without a final ';'.
QString withoutFinalSemicolon(const QString& skin);

// The toolbar's design table.
struct ToolbarDesign
{
    const char* width;
    int buttonWidth;
    int buttonHeight;
    int spacing;
    int yoffShown;
    int yoffHidden;
    int occupiedHeight;
    const char* barStyle; // design 0: the shown variant
    const char* buttonStyle;
    const char* buttonStyleHover;  // null: not written
    const char* buttonStyleActive; // null: not written
};
const ToolbarDesign& toolbarDesign(int design);
inline constexpr const char* toolbarDesign0HiddenBarStyle =
    "transform-origin: 50% 100% 0px; transform: translate(0px,0px) translateZ(10000px) perspective( 800px ) "
    "rotateX( 90deg ); background: rgba(0,0,0,0.5); transition: transform 500ms;";

} // namespace tourgen
