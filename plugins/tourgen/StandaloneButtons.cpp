/*
 * Builds the JSON entries for the viewer buttons that stand outside the toolbar: the one that
 * brings the toolbar back, the two that leave VR mode, the two gallery arrows and the close
 * button. The add functions append finished objects to the caller's array, and their style, skin
 * and script strings are worked out here but run later in the page. The buttons meet only in that
 * script, where one looks up another by its id, so an id changed in one function must change in
 * the handlers too. Design 0 turns its buttons with CSS transforms, while the other designs slide
 * them by offset. The start state chosen from ShowToolbar has to be the one that the click handler
 * animates away from.
 */
#include "plugins/tourgen/SkinBuilders.h"
#include "plugins/tourgen/SkinStrings.h"
#include "plugins/tourgen/ViewerJson.h"

namespace tourgen {

namespace {

// Rest style of the round design 4 buttons. The background is white at zero opacity, so the hover
// style has only to raise the alpha.
const char* const design4ButtonStyle =
    " border-radius: 50%; border: white solid 2px; box-shadow: 0px 0px 1px 1px rgba(0,0,0,1), inset 0px 0px "
    "1px "
    "1px rgba(0,0,0,1); background-color: rgba(255,255,255,0.0); transition: background-color 100ms;";
// design4Active() searches this text for "0.33", so the background alpha must keep that spelling
// and no other value here may contain it.
const char* const design4ButtonHover =
    " background-color: rgba(255,255,255,0.33);box-shadow: 0px 0px 1px 1px "
    "rgba(0,0,0,1), inset 0px 0px 1px 1px rgba(0,0,0,1);";
// Starts with a space and ends with a semicolon so that it can be appended to another style string
// as it stands.
const char* const fadeTransition = " transition: opacity 0.75s;";

// Derives the pressed style from the hover style by doubling the white's alpha:
// rgba(255,255,255,0.33) becomes rgba(255,255,255,0.66). The rest, such as a 0.75s transition,
// stays as it was. It works on a copy, and a hover text without "0.33" comes back unchanged.
QString design4Active(const QString& hover)
{
    return QString(hover).replace(QLatin1String("0.33"), QLatin1String("0.66"));
}

// Returns the click handler for design 0, where the button tips away while the toolbar takes its
// shown style. The button's own allowClick is the lock: it is cleared by the first click, so a
// second click during the turn does nothing. With `addGallery` the handler also turns the gallery
// arrows into view.
QString showToolbarClickDesign0(bool addGallery)
{
    // The 500 ms timeout equals the length of the transform transition, so the button is hidden
    // only once it stands edge-on at 90 degrees. hideTbButton is unlocked at the same moment,
    // which keeps the toolbar from being closed halfway through its opening. The bar style lands
    // inside a single-quoted script string, so it must not contain a single quote.
    QString f = QStringLiteral("function(){ if (!this.allowClick) return; this.allowClick = false; var tb = "
                               "this.get('toolbar'); "
                               "tb.setVisible(true); tb.style = '%1'; tb.updateStyles(); var self = this; "
                               "setTimeout(function(){ "
                               "self.setVisible(false); var h = self.get('hideTbButton'); if (h) "
                               "h.allowClick = true; }, 500); this.style "
                               "= 'transform-origin: 50% 100% 0px; transform: translate(0px,0px) "
                               "translateZ(10000px) perspective( 800px ) "
                               "rotateX( 90deg ); transition: transform 500ms;'; this.updateStyles();")
                    .arg(QLatin1String(toolbarDesign(0).barStyle));
    if (addGallery) {
        // The origins are the ones addGalleryEdgeButtons() gives the same ids. If they differed,
        // an arrow would swing around another axis than the one it was hidden on.
        const char* const buttons[2][2] = {{"galleryBtnPrev", "-30% 50% 0px"},
                                           {"galleryBtnNext", "130% 50% 0px"}};
        // Each arrow is first set edge-on at 90 degrees, and a tween of about 0.02 s then sets 0
        // degrees. The browser needs the two styles applied at separate moments, as a transition
        // runs only from a style already in effect. Both arguments go into one arg() call, so the
        // percent signs of the origin are never scanned as place markers.
        for (const auto& b : buttons)
            f += QStringLiteral(
                     " var %1 = this.get('%1'); if (%1 && this.viewer.hasGallery){ %1.setVisible(true); "
                     "%1.style = 'transform-origin: %2; transform: translate(0px,0px) translateZ(10000px) "
                     "perspective( 800px ) rotateY( 90deg ); transition: transform 500ms;'; "
                     "%1.updateStyles(); %1.tween({'delay': 0.01, 'time': 0.01, 'onComplete': "
                     "function(a){ a.style = 'transform-origin: %2; transform: translate(0px,0px) "
                     "translateZ(10000px) perspective( 800px ) rotateY( 0deg ); transition: transform "
                     "500ms;'; a.updateStyles(); }},true); }")
                     .arg(QLatin1String(b[0]), QLatin1String(b[1]));
    }
    // The handler's body is left open until here so that the gallery part can be added inside it.
    return f + QStringLiteral(" }");
}

// Returns the click handler for the designs that slide: the toolbar rises to its offset while the
// button sinks to -52 and fades. The lock is the toolbar's allowClick, not the button's. It is
// cleared at the start and set again when the button's tween completes, so clicks in between are
// ignored.
QString showToolbarClickSliding(int design, bool addGallery)
{
    // These two flags decide whether a tween call gets a second argument `true`. Design 1 and 7
    // leave it out for the toolbar, design 2 for the button, and the other designs pass it to
    // both.
    const bool toolbarForce = design != 1 && design != 7;
    const bool buttonForce = design != 2;
    // The optional pieces carry their own commas, so an empty one still leaves valid script.
    // Design 1 gives "'yoff': 2, 'transition': 'easeOutExpo', 'onInit'", while design 2 gives
    // "'yoff': 10, 'onInit'".
    QString f =
        QStringLiteral(
            "function(){ var tb = this.get('toolbar'); if (!tb || !tb.allowClick) return; tb.allowClick = "
            "false; "
            "tb.tween({'time': 0.75, 'yoff': %1,%2 'onInit': function(a){ a.setVisible(true); a.style = "
            "'opacity: "
            "1.0;'; a.updateStyles(); }, 'onUpdate': function(a){ a.updateAlign(); }}%3); "
            "this.tween({'time': 0.75, "
            "'yoff': -52, 'onInit': function(a){ a.style = 'opacity: 0.0;'; a.updateStyles(); }, 'onUpdate': "
            "function(a){ a.updateAlign(); }, 'onComplete': function(a){ a.setVisible(false); tb.allowClick "
            "= true; "
            "}}%4);")
            .arg(design == 1 ? 2 : 10)
            .arg(design == 1 ? QStringLiteral(" 'transition': 'easeOutExpo',") : QString())
            .arg(toolbarForce ? QStringLiteral(",true") : QString())
            .arg(buttonForce ? QStringLiteral(",true") : QString());
    if (addGallery) {
        // The arrows slide to xoff 8 from the -40 that addGalleryEdgeButtons() sets for a hidden
        // start. The Styled flag applies the opacity on the first update only, not on every frame.
        // It is named after the arrow (galleryBtnPrevStyled) because `var` belongs to the whole
        // function: with one shared flag, the first arrow's update would keep the second from
        // being styled.
        for (const char* id : {"galleryBtnPrev", "galleryBtnNext"})
            f += QStringLiteral(
                     " var %1 = this.get('%1'); if (%1 && this.viewer.hasGallery){ var %1Styled = false; "
                     "%1.tween({'time': 0.75, 'xoff': 8, 'onInit': function(a){ a.setVisible(true); }, "
                     "'onUpdate': function(a){ if (!%1Styled){ %1Styled = true; a.style = 'opacity: "
                     "1.0;'; a.updateStyles(); } a.updateAlign(); }},true); }")
                     .arg(QLatin1String(id));
    }
    return f + QStringLiteral(" }");
}

} // namespace

// Appends the button that brings the toolbar back. It is the toolbar's counterpart: with
// ShowToolbar set it starts hidden, otherwise it starts visible and ready to be clicked.
void addShowToolbarButton(QJsonArray& buttons, int design, const AppletSettings& s)
{
    const bool shown = s.ShowToolbar;
    QJsonObject b;
    b.insert("id", QStringLiteral("showTbButton"));
    b.insert("align", QStringLiteral("leftbottom"));
    b.insert("xoff", design == 4 ? 8 : 0);
    // With the toolbar shown, a sliding design starts at -52, the same place the click handler
    // slides the button to. Design 4 thus gets -52 when the toolbar is shown and 4 when it is
    // hidden. Design 0 stays at 0 in both cases, since it turns instead of sliding.
    b.insert("yoff", design == 0 ? 0 : shown ? -52 : design == 4 ? 4 : 0);
    b.insert("width", design == 1 || design == 4 ? 28 : 24);
    b.insert("height", design == 4 ? 28 : 24);
    if (design == 0) {
        // The start angle goes with the visibility set in oninit: 90 degrees, edge-on, while the
        // toolbar is shown, and 0 degrees, facing the user, while it is hidden.
        b.insert("style",
                 shown ? QStringLiteral("transform-origin: 50% 100% 0px; transform: translate(0px,0px) "
                                        "translateZ(10000px) perspective(800px) rotateX(90deg); transition: "
                                        "transform 500ms; ")
                       : QStringLiteral("transform-origin: 50% 100% 0px; transform: translate(0px,0px) "
                                        "translateZ(10000px) perspective( 800px ) rotateX( 0deg ); "
                                        "transition: transform 500ms;"));
        b.insert("stylehover",
                 QStringLiteral(" background-color:rgba(255, 255, 255, 0.15); box-shadow: 0px 0px 9px "
                                "8px rgba(255, 255, 255, 0.15); "));
        b.insert("styleactive",
                 QStringLiteral(" background-color:rgba(255, 255, 255, 0.25); box-shadow: 0px 0px 9px "
                                "8px rgba(255, 255, 255, 0.25); "));
        // allowClick must be set here, as the design 0 click handler returns at once when it is
        // not true.
        b.insert("oninit",
                 shown ? QStringLiteral("function(){ this.setVisible(false); this.allowClick = false; }")
                       : QStringLiteral("function(){ this.setVisible(true); this.allowClick = true; }"));
        b.insert("skin",
                 QStringLiteral("shadow(4,0,0,rgba(0,0,0,1));shadow(3,0,0,rgba(0,0,0,1));comp(1.0);copy("
                                "defaultSkin,128,192,64,64,0,0,24,24)"));
        b.insert("onclick", showToolbarClickDesign0(s.AddGallery));
    } else {
        if (design == 4) {
            // The fade goes into the hover text before the pressed style is derived from it, so
            // the rest, hover and pressed styles all carry it.
            const QString hover = QLatin1String(design4ButtonHover) + QLatin1String(fadeTransition);
            b.insert("style", QLatin1String(design4ButtonStyle) + QLatin1String(fadeTransition));
            b.insert("stylehover", hover);
            b.insert("styleactive", design4Active(hover));
        } else {
            b.insert("style", QStringLiteral("transition: opacity 0.75s;"));
        }
        // No allowClick is set on the button here, because the sliding handler tests the toolbar's
        // flag.
        b.insert("oninit",
                 shown ? QStringLiteral("function(){ this.setVisible(false);}")
                       : QStringLiteral("function(){ this.setVisible(true); this.style = 'opacity: 1.0;'; "
                                        "this.updateStyles();}"));
        if (design == 1) {
            b.insert("skin",
                     QStringLiteral("shadow(3,2,2,rgba(0,0,0,1));copy(defaultSkin,128,192,64,64,0,0,24,24);"
                                    "shadow(3,2,2,rgba(0,0,0,1));copy(defaultSkin,128,192,64,64,0,0,24,24)"));
            b.insert("skinactive",
                     QStringLiteral("shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,128,192,64,64,1,1,24,"
                                    "24)"));
        } else if (design == 4) {
            b.insert("skin",
                     QStringLiteral("shadow(3,0,0,rgba(0,0,0,1));comp(1);copy(defaultSkin,128,192,64,64,0,4,"
                                    "24,24)"));
            b.insert("skinactive",
                     QStringLiteral("shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,128,192,64,64,0,4,24,"
                                    "24)"));
        } else {
            // Serves the designs other than 0, 1 and 4. The numbers of the hover skin belong
            // together: the 24 px button grows by 4 on each side to 32, and the icon is drawn at
            // 4,4 so that it does not move when the halo appears.
            const QString hover =
                QStringLiteral("dim(-4px,-4px,32px,32px,32,32);comp(0.35);copy(defaultSkin,0,128,"
                               "64,64,0,0,30,30);shadow(3,0,0,rgba(0,0,0,1));comp(1);copy("
                               "defaultSkin,128,192,64,64,4,4,24,24)");
            b.insert("skin",
                     QStringLiteral("shadow(3,0,0,rgba(0,0,0,1));comp(1);copy(defaultSkin,128,192,64,64,0,0,"
                                    "24,24)"));
            b.insert("skinhover", hover);
            // Pressing only strengthens the halo, from comp(0.35) to comp(0.6). The comp(1) that
            // draws the icon does not match the search text and is kept.
            b.insert("skinactive",
                     QString(hover).replace(QLatin1String("comp(0.35)"), QLatin1String("comp(0.6)")));
        }
        b.insert("onclick", showToolbarClickSliding(design, s.AddGallery));
    }
    buttons.append(b);
}

// Appends a left and a right button that both leave VR mode when clicked. They start invisible,
// and nothing in their own handlers shows them, so that is left to the viewer's side.
void addStereoButtons(QJsonArray& buttons, int design)
{
    for (int right = 0; right < 2; ++right) {
        QJsonObject b;
        b.insert("id", right ? QStringLiteral("rightStereoButton") : QStringLiteral("leftStereoButton"));
        b.insert("align", right ? QStringLiteral("bottom") : QStringLiteral("leftbottom"));
        b.insert("xoff", right ? 22 : 8);
        b.insert("yoff", 8);
        b.insert("width", 28);
        b.insert("height", 28);
        b.insert("visible", false);
        b.insert("onclick", QStringLiteral("function(){ this.viewer.exitVRMode();  } "));
        if (design == 4) {
            b.insert("style", QLatin1String(design4ButtonStyle));
            b.insert("stylehover", QLatin1String(design4ButtonHover));
            b.insert("styleactive", design4Active(QLatin1String(design4ButtonHover)));
            b.insert("skin", QStringLiteral(
                                 "shadow(3,0,0,rgba(0,0,0,1));comp(1);copy(defaultSkin,192,256,64,64,2,2,24,"
                                 "24)"));
            b.insert("skinactive",
                     QStringLiteral("shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,192,256,64,64,2,2,24,"
                                    "24)"));
            // The 28 px button grows by 10 on each side to 48, so the icon's offset grows by the
            // same 10, from 2 to 12, and the icon keeps its place on the screen.
            b.insert("skinhover",
                     QStringLiteral("dim(-10px,-10px,48px,48px,48,48);comp(0.5);copy(defaultSkin,0,128,64,"
                                    "64,0,0,48,48);comp(1.0);shadow(3,0,0,rgba(0,0,0,1));copy("
                                    "defaultSkin,192,256,64,64,12,12,24,24)"));
        } else {
            b.insert("style", QStringLiteral("opacity: 0.6;"));
            b.insert("stylehover", QStringLiteral("opacity: 0.8;"));
            b.insert("skin", QStringLiteral(
                                 "shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,192,256,64,64,0,0,28,28);"));
            b.insert("skinhover",
                     QStringLiteral("dim(-10px,-10px,48px,48px,48,48);comp(0.5);copy(defaultSkin,0,128,64,"
                                    "64,0,0,48,48);comp(1.0);shadow(3,0,0,rgba(0,0,0,1));copy("
                                    "defaultSkin,192,256,64,64,10,10,28,28)"));
            // The icon is drawn at 11,11 instead of the hover skin's 10,10, so it shifts by one
            // pixel when pressed, under a stronger halo (0.9 against 0.5).
            b.insert("skinactive",
                     QStringLiteral("dim(-10px,-10px,48px,48px,48,48);comp(0.9);copy(defaultSkin,0,128,64,"
                                    "64,0,0,48,48);comp(1.0);shadow(3,0,0,rgba(0,0,0,1));copy("
                                    "defaultSkin,192,256,64,64,11,11,28,28);"));
        }
        buttons.append(b);
    }
}

// Appends the previous and next arrows, in that order. Their visibility follows the toolbar: when
// it starts hidden, the arrows wait for the click handler of the show button; otherwise they show
// themselves at start if there is something to step through.
void addGalleryEdgeButtons(QJsonArray& buttons, int design, const AppletSettings& s)
{
    const bool hiddenAtStart = !s.ShowToolbar;
    for (int next = 0; next < 2; ++next) {
        // Column of the arrow's icon in the skin image. The row, 384, is the same for both arrows
        // and for every design.
        const int cellX = next ? 128 : 192;
        const QString origin = next ? QStringLiteral("130% 50% 0px") : QStringLiteral("-30% 50% 0px");
        QJsonObject b;
        b.insert("id", next ? QStringLiteral("galleryBtnNext") : QStringLiteral("galleryBtnPrev"));
        b.insert("align", next ? QStringLiteral("right") : QStringLiteral("left"));
        // At -40 a 28 px wide arrow ends 12 px outside the edge, ready to slide in to 8. Design 0
        // keeps 8 even when hidden, because its handler turns the arrow and never changes the
        // offset.
        b.insert("xoff", design != 0 && hiddenAtStart ? -40 : 8);
        b.insert("yoff", -24);
        b.insert("width", 28);
        b.insert("height", 28);
        b.insert("visible", false);
        b.insert(
            "onclick",
            next ? QStringLiteral("function(){ var g = this.viewer.gallery(); if (!!g){ g.set(g.next());}}")
                 : QStringLiteral("function(){ var g = this.viewer.gallery(); if (!!g){ "
                                  "g.set(g.previous());}}"));
        // A gallery of one image has nowhere to step, so the arrows appear only from two images
        // on. The test for a missing gallery comes first because `length` cannot be read from it.
        // The two scripts for a shown toolbar differ in spacing only.
        if (hiddenAtStart)
            b.insert("oninit", QStringLiteral("function(){ this.setVisible(false); }"));
        else if (design == 0)
            b.insert("oninit",
                     QStringLiteral("function(){ var g = this.viewer.gallery(); if ((!!g)&&g.length>1){ "
                                    "this.setVisible(true); } }"));
        else
            b.insert("oninit", QStringLiteral("function(){ var g = this.viewer.gallery(); if "
                                              "((!!g)&&g.length>1){this.setVisible(true);}}"));
        switch (design) {
        case 0:
            // A hidden start uses the edge-on angle from which showToolbarClickDesign0() turns the
            // arrow. A shown start uses the 0 degrees at which that turn ends.
            b.insert("style",
                     hiddenAtStart
                         ? QStringLiteral("transform-origin: %1; transform: translate(0px,0px) "
                                          "translateZ(10000px) perspective(800px) rotateY(90deg); "
                                          "transition: transform 500ms; ")
                               .arg(origin)
                         : QStringLiteral("transform-origin: %1; transform: translate(0px,0px) "
                                          "translateZ(10000px) perspective( 800px ) rotateY( 0deg ); "
                                          "transition: transform 500ms;")
                               .arg(origin));
            break;
        case 1: {
            const QString hover =
                QStringLiteral("background-color: rgba(255,255,255,0.25);box-shadow: 0px 0px 9px 8px "
                               "rgba(255,255,255,0.25); opacity: 1.0; transition: opacity 0.75s;");
            b.insert("style", QStringLiteral(
                                  "border-radius: 50%; background-color: rgba(255,255,255,0.0); transition: "
                                  "background-color 250ms,box-shadow 250ms,opacity 0.75s;"));
            b.insert("stylehover", hover);
            // Both the background and the glow hold 0.25, and both become 0.4. The "0.75s" of the
            // transition does not match and keeps its length.
            b.insert("styleactive", QString(hover).replace(QLatin1String("0.25"), QLatin1String("0.4")));
            break;
        }
        case 4: {
            // Differs from the shared design 4 hover style by the opacity and its transition,
            // which the arrows need for fading. It keeps the "0.33" that design4Active() looks
            // for.
            const QString hover =
                QStringLiteral(" background-color: rgba(255,255,255,0.33);box-shadow: 0px 0px 1px 1px "
                               "rgba(0,0,0,1), inset 0px 0px 1px 1px rgba(0,0,0,1); opacity: 1.0; "
                               "transition: opacity 0.75s;");
            // Both transitions stand in one declaration, since a second `transition` in the same
            // style would replace the first.
            b.insert("style",
                     QStringLiteral(" border-radius: 50%; border: white solid 2px; box-shadow: 0px 0px 1px "
                                    "1px rgba(0,0,0,1), inset 0px 0px 1px 1px rgba(0,0,0,1); "
                                    "background-color: rgba(255,255,255,0.0); transition: background-color "
                                    "100ms,opacity 0.75s;"));
            b.insert("stylehover", hover);
            b.insert("styleactive", design4Active(hover));
            break;
        }
        default:
            b.insert("style", QStringLiteral("transition: opacity 0.75s;"));
            break;
        }
        if (design == 1) {
            const ButtonSkins skins = buttonSkinTemplate(1, cellX, 384);
            b.insert("skin", skins.skin);
            b.insert("skinactive", skins.skinActive);
        } else if (design == 4) {
            b.insert(
                "skin",
                QStringLiteral("shadow(3,0,0,rgba(0,0,0,1));comp(1);copy(defaultSkin,%1,384,64,64,2,2,24,24)")
                    .arg(cellX));
            b.insert("skinactive",
                     QStringLiteral("shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,%1,384,64,64,2,2,24,24)")
                         .arg(cellX));
        } else {
            // Designs 0 and 7 keep the icon at the hover position, 10, when pressed. The others
            // that come here move it to 11, one pixel right and down.
            const int pressed = design == 0 || design == 7 ? 10 : 11;
            b.insert("skin",
                     QStringLiteral("shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,%1,384,64,64,0,0,28,28);")
                         .arg(cellX));
            b.insert("skinhover",
                     QStringLiteral("dim(-10px,-10px,48px,48px,48,48);comp(0.5);copy(defaultSkin,0,128,64,"
                                    "64,0,0,48,48);comp(1.0);shadow(3,0,0,rgba(0,0,0,1));copy("
                                    "defaultSkin,%1,384,64,64,10,10,28,28)")
                         .arg(cellX));
            // The first arg() fills %1 with the column and the second fills both %2 with the same
            // offset. For the next arrow in design 2 the copy ends in "128,384,64,64,11,11,28,28".
            b.insert("skinactive",
                     QStringLiteral("dim(-10px,-10px,48px,48px,48,48);comp(0.9);copy(defaultSkin,0,128,64,"
                                    "64,0,0,48,48);comp(1.0);shadow(3,0,0,rgba(0,0,0,1));copy("
                                    "defaultSkin,%1,384,64,64,%2,%2,28,28);")
                         .arg(cellX)
                         .arg(pressed));
        }
        buttons.append(b);
    }
}

// Appends the close button, which looks the same for every action; `action` decides only its
// handlers. `url` is read for closeButtonUrl alone and `script` for closeButtonScript alone. An
// action that matches no case still yields a button, without an onclick.
void addCloseButton(QJsonArray& buttons, int action, const std::u16string& url, const std::u16string& script)
{
    QJsonObject b{{"id", "closeButton"}, {"align", "lefttop"}, {"xoff", 8},
                  {"yoff", 8},           {"width", 24},        {"height", 24}};
    b.insert("skin", QStringLiteral("shadow(4,0,0,rgba(0,0,0,1));shadow(3,0,0,rgba(0,0,0,1));comp(1.0);copy("
                                    "defaultSkin,0,512,64,64,0,0,24,24)"));
    b.insert("style", QStringLiteral("border-radius: 12px;"));
    const QString active = QStringLiteral("border-radius: 12px; background-color:rgba(255, 255, 255, 0.25); "
                                          "box-shadow: 0px 0px 9px 8px rgba(255, 255, 255, 0.25);");
    b.insert("styleactive", active);
    // Here the hover style comes from the pressed one, the other way round from the other buttons.
    // Both 0.25 alphas, of the background and of the glow, drop to 0.15.
    b.insert("stylehover", QString(active).replace(QLatin1String("0.25"), QLatin1String("0.15")));
    switch (action) {
    case closeButtonBack:
        b.insert("onclick", QStringLiteral("function(){ history.back(); }"));
        // A page opened in a fresh tab has a history of one entry, so there is nothing to go back
        // to and the button hides itself.
        b.insert("oninit", QStringLiteral("function(){ if (history.length<=1) this.setVisible(false); }"));
        break;
    case closeButtonUrl:
        // A quote in the URL would end the string and run the rest as script; the viewer's link
        // guard refuses a scheme that runs script or reads local files.
        b.insert("onclick", QStringLiteral("function(){ this.viewer.openLink('") + qs(jsSingleQuoted(url)) +
                                QStringLiteral("', '_blank'); }"));
        break;
    case closeButtonScript:
        // The script becomes the body of the function as it is, not a string literal like the URL,
        // so it is not escaped: quotes in it are part of its code.
        b.insert("onclick", QStringLiteral("function(){") + qs(script) + QStringLiteral(" }"));
        break;
    default:
        break;
    }
    buttons.append(b);
}

} // namespace tourgen
