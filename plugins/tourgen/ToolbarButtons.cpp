/*
 * Builds the JSON objects of the tour viewer's toolbar buttons, with position, skin texts and
 * handlers, the handlers being JavaScript source held in strings. The make functions fill an
 * object handed in by the caller: place() writes id and position, the skins come from
 * buttonSkinTemplate() or from literal texts here, and further inserts add the handlers. Arrows
 * and zooms are appended to an array instead. At run time the scripts find other buttons by id,
 * such as "toolbar" or "showTbButton", so an id has to match in every script that names it.
 * Buttons written with visible false wait for a script to show them.
 */
#include "plugins/tourgen/SkinBuilders.h"
#include "plugins/tourgen/SkinStrings.h"

namespace tourgen {

namespace {

// The fixed indexes differ from one another: 1, 3 to 6, 13, 14 and 16 to 18 in the make functions,
// 7 to 12 in addBuiltInButtons. makeGalleryNavButton gets its index from the caller. A new button
// needs a number outside these.
void place(QJsonObject& b, const char* id, const char* align, int xoff, int index, int priority)
{
    b.insert("id", QLatin1String(id));
    b.insert("align", QLatin1String(align));
    b.insert("xoff", xoff);
    b.insert("yoff", 0);
    b.insert("index", index);
    b.insert("priority", priority);
}

// Writes the skin members of a set ("", "play", "pause"); null texts are left out.
void putSkins(QJsonObject& b, const ButtonSkins& skins, const QString& prefix = QString())
{
    // The prefix goes straight before the member name, so "play" and "skin" give "playskin", the
    // name that the audio events in addPlayAndAudioEvents put together. "skin" is written in every
    // case, the other two only when they are set.
    b.insert(prefix + QLatin1String("skin"), skins.skin);
    if (!skins.skinActive.isNull()) b.insert(prefix + QLatin1String("skinactive"), skins.skinActive);
    if (!skins.skinHover.isNull()) b.insert(prefix + QLatin1String("skinhover"), skins.skinHover);
}

// Design 4's plain form of a button: one icon pair in "skin" as in "skinactive".
ButtonSkins singlePair(int design, ButtonSkins skins)
{
    // The set comes in by value, so the caller's template stays as it was. Designs other than 4
    // pass through unchanged.
    if (design == 4) skins.skin = skins.skinActive;
    return skins;
}

// A null active or hover text is passed over here, so it stays null and putSkins still leaves the
// member out.
ButtonSkins allWithoutSemicolon(ButtonSkins skins)
{
    skins.skin = withoutFinalSemicolon(skins.skin);
    if (!skins.skinActive.isNull()) skins.skinActive = withoutFinalSemicolon(skins.skinActive);
    if (!skins.skinHover.isNull()) skins.skinHover = withoutFinalSemicolon(skins.skinHover);
    return skins;
}

// Runs as oninit of the gallery arrows, which are written with visible false. A gallery with a
// single scene has nothing to step to, so they stay hidden then.
const char* const galleryVisibleWhenTour =
    "function(){ var g = this.viewer.gallery(); if ((!!g) && g.length>1){ this.setVisible(true); } }";

// Design 0 folds the bar away by a CSS transform. The click lock is a flag on the button itself:
// the handler clears its own allowClick at once and sets that of showTbButton after 501 ms, so a
// second click during the movement does nothing. The first value comes from the oninit in
// makeHideToolbarButton.
QString hideToolbarClickDesign0(bool addGallery)
{
    // The timeout of 501 ms lies just past the 500 ms transition, so the bar is hidden only when
    // the movement is over. showTbButton is first set to 90 degrees and turned to 0 by a very
    // short tween, which gives the transition a start and an end state. In "50% 100%" a blank
    // follows the percent sign, so arg() does not take it for a place marker.
    QString f =
        QStringLiteral(
            "function(){ if (!this.allowClick) return; this.allowClick = false; var tb = "
            "this.get('toolbar'); "
            "tb.style = '%1'; tb.updateStyles(); var self = this; setTimeout(function(){ "
            "tb.setVisible(false); var s = "
            "self.get('showTbButton'); if (s) s.allowClick = true; }, 501); var st = "
            "this.get('showTbButton'); "
            "st.setVisible(true); st.style = 'transform-origin: 50% 100% 0px; transform: translate(0px,0px) "
            "translateZ(10000px) perspective( 800px ) rotateX( 90deg ); transition: transform 500ms;'; "
            "st.updateStyles(); st.tween({'delay': 0.01, 'time': 0.01, 'onComplete': function(a){ a.style = "
            "'transform-origin: 50% 100% 0px; transform: translate(0px,0px) translateZ(10000px) perspective( "
            "800px ) "
            "rotateX( 0deg ); transition: transform 500ms;'; a.updateStyles(); }},true);")
            .arg(QLatin1String(toolbarDesign0HiddenBarStyle));
    if (addGallery) {
        // The second text is the transform-origin. Both lie outside the button's width, at -30%
        // and 130%, so the two arrows turn away around opposite sides.
        const char* const buttons[2][2] = {{"galleryBtnPrev", "-30% 50% 0px"},
                                           {"galleryBtnNext", "130% 50% 0px"}};
        // arg() works on the new piece only, and its two-argument form fills both markers in one
        // pass, so the percent signs of the origin texts are not read as markers. The tween does
        // no more than wait: its delay of 0.5 covers the 500 ms transition before the arrow is
        // hidden.
        for (const auto& b : buttons)
            f += QStringLiteral(" var %1 = this.get('%1'); if (%1 && this.viewer.hasGallery){ %1.style = "
                                "'transform-origin: %2; transform: translate(0px,0px) translateZ(10000px) "
                                "perspective( 800px ) rotateY( 90deg ); transition: transform 500ms;'; "
                                "%1.updateStyles(); %1.tween({'delay': 0.5, 'time': 0.01, 'onComplete': "
                                "function(a){ a.setVisible(false); }},true); }")
                     .arg(QLatin1String(b[0]), QLatin1String(b[1]));
    }
    return f + QStringLiteral(" }");
}

// The other designs slide the bar out by tweening yoff. Here the lock is allowClick on the
// toolbar, not on the button: cleared on the click and set again when the tween has finished, so
// clicks within the 0.75 seconds return early. The inactivity code in addMainEvents tests the same
// flag and has to follow if the lock moves.
QString hideToolbarClickSliding(int design, bool addGallery, bool addMap)
{
    QString f = QStringLiteral("function(){ var tb = this.get('toolbar'); if (!tb || !tb.allowClick) return; "
                               "tb.allowClick = false;");
    // Gallery and map are closed through actions named in the script, and each call is written
    // only when that part belongs to the export.
    if (addGallery) f += QStringLiteral(" this.viewer.action('hideGallery');");
    if (addMap) f += QStringLiteral(" this.viewer.action('hideMap');");
    // updateAlign() in onUpdate is what brings each new yoff into the layout. The styled flag
    // makes showTbButton get its opacity on the first update only, not on each step. The chained
    // arg() calls fill the lowest marker first: %1 is the bar's target, -52 for design 1 and -70
    // otherwise, and %2 the show button's, 8 for design 4 and 0 otherwise.
    f += QStringLiteral(
             " tb.tween({'time': 0.75, 'yoff': %1, 'onInit': function(a){ a.style = 'opacity: 0.0;'; "
             "a.updateStyles(); }, 'onUpdate': function(a){ a.updateAlign(); }, 'onComplete': "
             "function(a){ a.setVisible(false); tb.allowClick = true; }},true); var st = "
             "this.get('showTbButton'); if (st){ var styled = false; st.tween({'time': 0.75, 'yoff': "
             "%2, 'onInit': function(a){ a.setVisible(true); }, 'onUpdate': function(a){ if (!styled){ "
             "styled = true; a.style = 'opacity: 1.0;'; a.updateStyles(); } a.updateAlign(); }},true); }")
             .arg(design == 1 ? -52 : -70)
             .arg(design == 4 ? 8 : 0);
    if (addGallery) {
        // One arg() call fills each %1 in the piece, so the id also serves as the name of the
        // script variable. It therefore has to be a valid JavaScript identifier.
        for (const char* id : {"galleryBtnPrev", "galleryBtnNext"})
            f += QStringLiteral(
                     " var %1 = this.get('%1'); if (%1 && this.viewer.hasGallery){ %1.tween({'time': "
                     "0.75, 'xoff': -40, 'onInit': function(a){ a.style = 'opacity: 0.0;'; "
                     "a.updateStyles(); }, 'onComplete': function(a){ a.setVisible(false); }, "
                     "'onUpdate': function(a){ a.updateAlign(); }},true); }")
                     .arg(QLatin1String(id));
    }
    return f + QStringLiteral(" }");
}

// The viewer's own button kinds 1 to 6 (four arrows, two zooms): a "type" in place of an id, no
// handlers.
void addBuiltInButtons(QJsonArray& buttons, int design, int firstType, int lastType)
{
    // cellX and cellY are the corner of the button's icon in the defaultSkin image, whose cells
    // are 64 by 64. Row n - 1 belongs to type n.
    struct Kind
    {
        int index, priority, cellX, cellY;
    };
    static const Kind kinds[6] = {{7, 0, 128, 64}, {8, 0, 0, 64},     {9, 0, 192, 64},
                                  {10, 0, 64, 64}, {11, 2, 192, 128}, {12, 2, 128, 128}};
    // Both ends are included and must lie within 1 to 6, as type - 1 indexes the table without a
    // check.
    for (int type = firstType; type <= lastType; ++type) {
        const Kind& k = kinds[type - 1];
        QJsonObject b{{"align", "center"},      {"xoff", 0},   {"yoff", 0}, {"index", k.index},
                      {"priority", k.priority}, {"type", type}};
        ButtonSkins skins = singlePair(design, buttonSkinTemplate(design, k.cellX, k.cellY));
        // Only the normal skin loses its semicolon here: for types 3 to 6 in each design, for type
        // 1 in design 7 alone, and for type 2 never. The active and hover texts keep theirs.
        if (type >= 3 || (type == 1 && design == 7)) skins.skin = withoutFinalSemicolon(skins.skin);
        putSkins(b, skins);
        buttons.append(b);
    }
}

} // namespace

// Next takes the icon cell at 128,384 and the right edge, the other direction 192,384 and the left
// edge. The click script checks for a gallery first, as a tour may have none.
void makeGalleryNavButton(QJsonObject& b, int design, GalleryDirection direction, int index)
{
    const bool next = direction == GalleryDirection::Next;
    place(b, next ? "navRightButton" : "navLeftButton", next ? "right" : "left", 8, index, 2);
    b.insert("visible", false);
    putSkins(b, buttonSkinTemplate(design, next ? 128 : 192, 384));
    b.insert("onclick",
             next ? QStringLiteral("function(){ var g = this.viewer.gallery(); if (!!g){ g.set(g.next());}}")
                  : QStringLiteral("function(){ var g = this.viewer.gallery(); if (!!g){ "
                                   "g.set(g.previous());}}"));
    b.insert("oninit", QLatin1String(galleryVisibleWhenTour));
}

// Design 0 and the sliding designs keep their click lock in different places, so only design 0
// needs an oninit here. It starts unlocked only if the toolbar is shown at the start; with a
// hidden bar there is nothing to fold away yet.
void makeHideToolbarButton(QJsonObject& b, int design, const AppletSettings& s)
{
    place(b, "hideTbButton", "left", 8, 1, 3);
    ButtonSkins skins = buttonSkinTemplate(design, 0, 192);
    if (design == 7) {
        skins.skinHover = withoutFinalSemicolon(skins.skinHover);
        // The pair 10,10 becomes 11,11, the same shift by one as between 2,2 and 3,3 in design 1's
        // audio button. The replacement depends on the exact template text: if that changes,
        // nothing matches and the icon stays at 10,10.
        skins.skinActive.replace(QLatin1String("64,64,10,10,28,28"), QLatin1String("64,64,11,11,28,28"));
    }
    putSkins(b, skins);
    if (design == 0) {
        b.insert("oninit", s.ShowToolbar ? QStringLiteral("function(){ this.allowClick = true; }")
                                         : QStringLiteral("function(){ this.allowClick = false; }"));
        b.insert("onclick", hideToolbarClickDesign0(s.AddGallery));
    } else {
        b.insert("onclick", hideToolbarClickSliding(design, s.AddGallery, s.AddMap));
    }
}

// The button is written hidden, and its oninit shows it once the viewer reports a map.
void makeMapButton(QJsonObject& b, int design)
{
    place(b, "mapbutton", "left", 8, 3, 3);
    b.insert("visible", false);
    putSkins(b, buttonSkinTemplate(design, 128, 448));
    b.insert("oninit",
             QStringLiteral("function(){var m = this.viewer.map(); if (!!m){ this.setVisible(true);}}"));
    b.insert("onclick", QStringLiteral("function(){ this.viewer.action('toggleMap'); }"));
}

// Follows the same rule as the gallery arrows: hidden until oninit finds more than one scene.
void makeGalleryButton(QJsonObject& b, int design)
{
    place(b, "gallerybutton", "left", 8, 4, 3);
    b.insert("visible", false);
    putSkins(b, buttonSkinTemplate(design, 128, 320));
    b.insert("oninit", QStringLiteral("function(){var g = this.viewer.gallery(); if ((!!g) && g.length>1){ "
                                      "this.setVisible(true);}}"));
    b.insert("onclick", QStringLiteral("function(){ this.viewer.action('toggleGallery'); }"));
}

// A text of the current scene goes before the tour's global one, in the click as in the scene
// change. The button disappears in a scene where neither exists.
void makeInfoButton(QJsonObject& b, int design, const AppletSettings& s)
{
    place(b, "infobutton", "center", 0, 5, 3);
    putSkins(b, buttonSkinTemplate(design, 0, 0));
    // If localData has no infoTextBox, d becomes undefined and the second block looks in
    // globalData. A plain fallback on d itself would miss scenes that have data but no text.
    b.insert("onclick",
             QStringLiteral("function(){ var d=this.viewer.get('localData'); d&&(d=d.infoTextBox); "
                            "if(!d){ var d=this.viewer.get('globalData'); d&&(d=d.infoTextBox); } if "
                            "(!!d){this.viewer.action('toggleMessage',d);} }"));
    // The text is left open here; each branch below has to add the brace that closes the function.
    QString scene =
        QStringLiteral("function(){ var d=this.viewer.get('localData'); var "
                       "g=this.viewer.get('globalData'); var o=d&&d.infoTextBox||g&&g.infoTextBox; "
                       "this.setVisible(!!o);");
    if (s.ShowInfoBox) {
        // Only a scene's own text opens by itself on a scene change, after the message of the
        // scene before is hidden. The global text is opened once, by oninit, and so does not come
        // up again with each scene.
        scene += QStringLiteral(" if (!!o){ if (d&&d.infoTextBox){ this.viewer.action('hideMessage'); "
                                "this.viewer.action('showMessage',o); } } }");
        b.insert("oninit",
                 QStringLiteral("function(){ var g=this.viewer.get('globalData'); var "
                                "o=g&&g.infoTextBox; if (!!o){ this.viewer.action('showMessage',o); } }"));
    } else {
        scene += QStringLiteral(" }");
    }
    b.insert("onscenechanged", scene);
}

// Visibility is worked out anew on each scene change, since one scene may have hotspots and the
// next none.
void makeHotspotsButton(QJsonObject& b, int design)
{
    place(b, "hotspotsButton", "center", 0, 6, 1);
    putSkins(b, buttonSkinTemplate(design, 128, 256));
    b.insert("onclick", QStringLiteral("function(){ this.viewer.toggleHotspots(); }"));
    b.insert("onscenechanged",
             QStringLiteral("function(){ "
                            "this.setVisible(this.viewer.hotspots()&&this.viewer.hotspots().length>"
                            "0); } "));
}

// The order counts: design 4 first moves its active icon into skin, then the semicolons go, and
// only then does design 0 copy the finished text to all three members. The icons that replace
// these during playback are prepared the same way in addPlayAndAudioEvents, which finds the button
// by the id "playbutton".
void makePlayButton(QJsonObject& b, int design)
{
    place(b, "playbutton", "center", 0, 13, 1);
    ButtonSkins skins = allWithoutSemicolon(singlePair(design, buttonSkinTemplate(design, 64, 0)));
    if (design == 0) skins.skinActive = skins.skinHover = skins.skin;
    putSkins(b, skins);
    b.insert("onclick",
             QStringLiteral("function(){ if (this.viewer.isPlaying()) this.viewer.stopAutoPlay(); else "
                            "this.viewer.startAutoPlay(); }"));
}

// Stays hidden until the onuseswebgl event in addMainEvents reports that WebGL is available, and
// shows it by this id.
void makeVrButton(QJsonObject& b, int design)
{
    place(b, "vrButton", "center", 0, 14, 3);
    b.insert("visible", false);
    ButtonSkins skins = singlePair(design, buttonSkinTemplate(design, 192, 256));
    if (design == 7) skins = allWithoutSemicolon(skins);
    putSkins(b, skins);
    b.insert("onclick",
             QStringLiteral("function(){ if (this.viewer.isVRModeEnabled()){ this.viewer.exitVRMode();} "
                            "else { this.viewer.enterVRMode(); } } "));
}

void makeFullscreenButton(QJsonObject& b, int design)
{
    place(b, "fullscreenButton", "right", 8, 16, 3);
    putSkins(b, singlePair(design, buttonSkinTemplate(design, 192, 0)));
    b.insert("onclick", QStringLiteral("function(){ this.viewer.toggleFullscreen();  } "));
    // The script removes the button by its own id, so the text here must match the id given to
    // place().
    b.insert("oninit", QStringLiteral("function(){ if (!this.viewer.fullscreenSupported()) "
                                      "this.viewer.remove('fullscreenButton');  } "));
}

// gAudio goes before lAudio when both exist. The button needs a second set of skins for the
// playing state: the play members are copied over the plain ones by onstartaudio, the pause
// members by onstopaudio.
void makeAudioButton(QJsonObject& b, int design)
{
    place(b, "audiobutton", "right", 8, 17, 3);
    b.insert("onclick",
             QStringLiteral("function(){ var o = this.get('gAudio'); if (!o) o = this.get('lAudio'); if "
                            "(!!o){ o.isPlaying()?o.pause():o.play(); }   }"));
    if (design == 1) {
        const QString skin =
            QStringLiteral("dim(-2px,-2px,32px,32px,32,32);shadow(3,2,2,rgba(0,0,0,1));copy("
                           "defaultSkin,0,256,64,64,2,2,28,28);shadow(3,0,0,rgba(0,0,0,1));copy("
                           "defaultSkin,0,256,64,64,2,2,28,28);");
        b.insert("skin", skin);
        b.insert("skinactive",
                 QStringLiteral("dim(-2px,-2px,32px,32px,32,32);shadow(3,2,2,rgba(0,0,0,1));copy("
                                "defaultSkin,0,256,64,64,3,3,28,28);"));
        // replace() changes both copy parts of the text, so the shadowed layer and the one above
        // it move together from the icon cell at 0,256 to the one at 64,256. It works on a copy,
        // as skin itself is already the paused text.
        b.insert("playskin",
                 QString(skin).replace(QLatin1String("0,256,64,64"), QLatin1String("64,256,64,64")));
        b.insert("playskinactive",
                 QStringLiteral("dim(-2px,-2px,32px,32px,32,32);shadow(3,0,0,rgba(0,0,0,1));copy("
                                "defaultSkin,64,256,64,64,3,3,28,28);"));
        // Design 1 gets its pause members here at run time, taken from the skins in force, where
        // the other designs have them written below. onstopaudio reads them in both cases.
        b.insert("onscenechanged",
                 QStringLiteral("function(){ this.pauseskin = this.skin; this.pauseskinactive = "
                                "this.skinactive; var o = "
                                "this.get('gAudio')||this.get('lAudio'); this.setVisible(!!o); }"));
        return;
    }
    const ButtonSkins paused = singlePair(design, buttonSkinTemplate(design, 0, 256));
    // The paused set is written twice: without prefix as the look at the start, and as "pause"
    // members to return to after the plain ones have been overwritten.
    putSkins(b, paused);
    putSkins(b, singlePair(design, buttonSkinTemplate(design, 64, 256)), QStringLiteral("play"));
    putSkins(b, paused, QStringLiteral("pause"));
    b.insert("onscenechanged", QStringLiteral("function(){ var o = this.get('gAudio')||this.get('lAudio'); "
                                              "this.setVisible(!!o); }"));
}

// A click only toggles the gyroscope. The change of look takes a second path: the
// ongyroscopetoggle event in addMainEvents runs the updateGyroButton action added here, so the
// icon also follows a toggle that did not come from this button. The button stays hidden until
// ongyroscopeavailable or a scene change shows it.
void makeGyroButton(QJsonObject& b, int design, QJsonArray& actions)
{
    struct GyroSkins
    {
        const char* enabled;
        const char* disabled;
        const char* skin; // null: as disabled
    };
    // Row n is design n, so the order must not change. Enabled and disabled differ mainly in
    // comp(1.0) against comp(0.66). Designs 2, 3 and 5 have a start skin of their own, drawn at
    // 5,2 where their disabled text has 6,3.
    static const GyroSkins table[designCount] = {
        {"shadow(5,0,0,rgba(0,0,0,1));comp(1.0);copy(defaultSkin,64,128,64,64,0,0,28,28);",
         "shadow(5,0,0,rgba(0,0,0,1));comp(0.66);copy(defaultSkin,64,128,64,64,0,0,28,28);", nullptr},
        {"shadow(3,2,2,rgba(0,0,0,1));comp(1.0);copy(defaultSkin,64,128,64,64,0,0,28,28);shadow(3,0,0,rgba(0,"
         "0,0,1))"
         ";comp(1.0);copy(defaultSkin,64,128,64,64,0,0,28,28);",
         "shadow(3,0,0,rgba(0,0,0,1));comp(0.66);copy(defaultSkin,64,128,64,64,0,0,28,28);", nullptr},
        {"shadow(1,0,-1,rgba(255,255,255,0.3));comp(1.0);copy(defaultSkin,64,128,64,64,5,2,24,24,#444);",
         "shadow(1,0,-1,rgba(255,255,255,0.3));comp(0.66);copy(defaultSkin,64,128,64,64,6,3,24,24,#333);",
         "shadow(1,0,-1,rgba(255,255,255,0.3));comp(0.66);copy(defaultSkin,64,128,64,64,5,2,24,24,#444);"},
        {"shadow(1,0,-1,rgba(255,255,255,0.3));comp(1.0);copy(defaultSkin,64,128,64,64,5,2,24,24,#444);",
         "shadow(1,0,-1,rgba(255,255,255,0.3));comp(0.66);copy(defaultSkin,64,128,64,64,6,3,24,24,#333);",
         "shadow(1,0,-1,rgba(255,255,255,0.3));comp(0.66);copy(defaultSkin,64,128,64,64,5,2,24,24,#444);"},
        {"shadow(3,0,0,rgba(0,0,0,1));comp(1.0);copy(defaultSkin,64,128,64,64,5,5,24,24);",
         "shadow(3,0,0,rgba(0,0,0,1));comp(0.66);copy(defaultSkin,64,128,64,64,5,5,24,24);", nullptr},
        {"shadow(1,0,-1,rgba(255,255,255,0.3));comp(1.0);copy(defaultSkin,64,128,64,64,5,2,24,24);",
         "shadow(1,0,-1,rgba(255,255,255,0.3));comp(0.66);copy(defaultSkin,64,128,64,64,6,3,24,24);",
         "shadow(1,0,-1,rgba(255,255,255,0.3));comp(0.66);copy(defaultSkin,64,128,64,64,5,2,24,24);"},
        {"comp(1.0);copy(defaultSkin,64,128,64,64,5,5,24,24);",
         "comp(0.66);copy(defaultSkin,64,128,64,64,5,5,24,24);", nullptr},
        {"shadow(3,0,0,rgba(0,0,0,1));comp(1.0);copy(defaultSkin,64,128,64,64,0,0,28,28);",
         "shadow(5,0,0,rgba(0,0,0,1));comp(0.66);copy(defaultSkin,64,128,64,64,0,0,28,28);", nullptr},
    };
    place(b, "gyrobutton", "center", 0, 18, 3);
    b.insert("visible", false);
    b.insert("onclick", QStringLiteral("function(){ var enabled = "
                                       "this.viewer.enableGyroscope(!this.viewer.gyroscopeEnabled()); } "));
    const GyroSkins& g = table[design];
    b.insert("enabledskin", QLatin1String(g.enabled));
    b.insert("disabledskin", QLatin1String(g.disabled));
    b.insert("skin", QLatin1String(g.skin ? g.skin : g.disabled));
    // The function is put together in pieces: the two blocks opened here are closed by the last
    // piece, so that design 7 can add its lines inside the check for gb.
    QString update =
        QStringLiteral("function(){ var enabled = this.viewer.gyroscopeEnabled(); var gb = "
                       "this.get('gyrobutton'); if (gb){ gb.skin = enabled?gb.enabledskin:gb.disabledskin;");
    // Only design 7 swaps hover and active texts too; the others change skin alone.
    if (design == 7) {
        const ButtonSkins enabled = buttonSkinTemplate(7, 64, 128);
        const QString dim = QStringLiteral("shadow(3,0,0,rgba(0,0,0,1));comp(0.66);copy(defaultSkin,64,128");
        // The disabled texts are derived by putting comp(0.66) between shadow and copy. dim
        // repeats the searched text up to "64,128" so that the rest of the copy call still fits
        // on. The parameter is a copy, which leaves the enabled texts whole; a text without a
        // match comes back unchanged.
        auto disabledOf = [&](QString text) {
            return text.replace(QLatin1String("shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,64,128"), dim);
        };
        b.insert("enabledskinhover", enabled.skinHover);
        b.insert("enabledskinactive", enabled.skinActive);
        b.insert("disabledskinhover", disabledOf(enabled.skinHover));
        b.insert("disabledskinactive", disabledOf(enabled.skinActive));
        // The plain members start as the disabled ones, in line with the skin above, until
        // updateGyroButton has run.
        b.insert("skinhover", disabledOf(enabled.skinHover));
        b.insert("skinactive", disabledOf(enabled.skinActive));
        update += QStringLiteral(
            " gb.skinhover = enabled?gb.enabledskinhover:gb.disabledskinhover; gb.skinactive = "
            "enabled?gb.enabledskinactive:gb.disabledskinactive;");
    }
    update += QStringLiteral(" gb.updateSkins(); } }");
    actions.append(QJsonObject{{"id", "updateGyroButton"}, {"func", update}});
}

void addArrowButtons(QJsonArray& buttons, int design)
{
    addBuiltInButtons(buttons, design, 1, 4);
}

void addZoomButtons(QJsonArray& buttons, int design)
{
    addBuiltInButtons(buttons, design, 5, 6);
}

} // namespace tourgen
