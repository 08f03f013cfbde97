/*
 * Writes the viewer's global event handlers and its context menu into the skin object, again as
 * JavaScript source in strings. addMainEvents gathers the handlers in one object, with the play
 * and audio events from addPlayAndAudioEvents, and stores it as "events". The handlers share flags
 * on the viewer: hasGallery, gyroAvailable, gyroWasEnabled and webglAvailable are set in one event
 * and read in others, in the menu or in toolbar scripts. Longer animations become named entries in
 * actions, which the scripts start by name.
 */
#include "plugins/tourgen/SkinBuilders.h"
#include "plugins/tourgen/SkinStrings.h"

#include <cmath>

namespace tourgen {

namespace {

// Milliseconds of a seconds setting, the fraction cut off; out-of-range values saturate rather
// than overflow.
int millisecondsOf(double seconds)
{
    const double ms = seconds * 1000.0;
    // Written as a negated comparison so that NaN ends here too, along with zero and negative
    // values.
    if (!(ms > 0.0)) return 0;
    // Converting a double beyond the range of int is undefined in C++, so the limit is tested
    // before the cast. 2.5 seconds give 2500, and 1.2345 seconds give 1234.
    if (ms >= 2147483647.0) return 2147483647;
    return int(ms);
}

// The icon cell is 128,0, next to the play icon's 64,0. Design 4 takes the active text for its
// normal skin, as singlePair does for the button, and the final semicolon goes as in
// makePlayButton.
QString pauseIcon(int design)
{
    QString skin = withoutFinalSemicolon(buttonSkinTemplate(design, 128, 0).skin);
    if (design == 4) skin = withoutFinalSemicolon(buttonSkinTemplate(4, 128, 0).skinActive);
    return skin;
}

// Playback events swap the icon of the play button by saving its skins and putting them back
// later. Audio events need no saving, as the audio button carries both sets itself under the
// prefixes "play" and "pause".
void addPlayAndAudioEvents(QJsonObject& events, int design)
{
    // Which skin members the swaps touch follows the members each design writes.
    QStringList played{QStringLiteral("skin")};
    QStringList audio{QStringLiteral("skin")};
    // Designs 0 and 7 swap all three members on both buttons. Designs 1 and 4 leave the play
    // button's hover text alone, designs 2, 3 and 5 swap normal and active, and design 6 only the
    // normal skin. A change to the members a button writes has to be followed here.
    if (design == 0 || design == 7) {
        played << QStringLiteral("skinhover") << QStringLiteral("skinactive");
        audio = played;
    } else if (design == 1 || design == 4) {
        played << QStringLiteral("skinactive");
        audio << QStringLiteral("skinhover") << QStringLiteral("skinactive");
    } else if (design != 6) {
        played << QStringLiteral("skinactive");
        audio << QStringLiteral("skinactive");
    }
    const ButtonSkins t = buttonSkinTemplate(design, 128, 0);
    auto iconFor = [&](const QString& member) {
        // Design 0 uses one text for all three members, just as makePlayButton gives it one play
        // icon for all of them.
        if (design == 0) return pauseIcon(0);
        if (member == QLatin1String("skinactive")) return withoutFinalSemicolon(t.skinActive);
        if (member == QLatin1String("skinhover")) return withoutFinalSemicolon(t.skinHover);
        return pauseIcon(design);
    };
    // Each member needs a backup name of its own, or one saved text would overwrite another.
    auto backup = [](const QString& member) {
        return member == QLatin1String("skin")        ? QStringLiteral("sbackup")
               : member == QLatin1String("skinhover") ? QStringLiteral("shbackup")
                                                      : QStringLiteral("sabackup");
    };
    QString onplay = QStringLiteral("function(){ var o = this.get('playbutton'); if (!!o){ ");
    // Copied while it holds only the shared opening, so both handlers look up the button and test
    // it in the same way.
    QString onstop = onplay;
    for (const QString& m : played) {
        // For "skin" this gives "o.sbackup = o.skin; o.skin = '...';" and in onstop "o.skin =
        // o.sbackup;". Saving has to come before overwriting. The icon text stands between single
        // quotes and so must not contain one.
        onplay += QStringLiteral("o.%1 = o.%2; o.%2 = '%3'; ").arg(backup(m), m, iconFor(m));
        onstop += QStringLiteral("o.%1 = o.%2; ").arg(m, backup(m));
    }
    onplay += QStringLiteral("o.updateSkins(); } } ");
    onstop += QStringLiteral("o.updateSkins(); } } ");
    events.insert("onplay", onplay);
    events.insert("onstop", onstop);
    for (const char* set : {"play", "pause"}) {
        // The sender is checked so that other sounds of the tour leave the button alone.
        QString f = QStringLiteral("function(senderId){ if (senderId=='gAudio'||senderId=='lAudio'){var o = "
                                   "this.get('audiobutton'); if (!!o){ ");
        // %2%1 joins prefix and member: "play" and "skin" give "o.skin = o.playskin;".
        for (const QString& m : audio) f += QStringLiteral("o.%1 = o.%2%1; ").arg(m, QLatin1String(set));
        f += QStringLiteral("o.updateSkins(); }} } ");
        events.insert(QLatin1String(set) == QLatin1String("play") ? QStringLiteral("onstartaudio")
                                                                  : QStringLiteral("onstopaudio"),
                      f);
    }
}

} // namespace

// The flags decide which script pieces are written, so a tour carries only the code for what it
// uses. gyro and vr are joined where the gyroscope is needed for either.
void addMainEvents(QJsonObject& skin, QJsonArray& actions, int design, bool gyro, bool gyroAtStart,
                   bool intro, bool vr, bool slideshow, double slideDurationSeconds, bool hideOnInactivity,
                   const AppletSettings& s)
{
    QJsonObject e;
    e.insert("id", QStringLiteral("mainEvents"));
    // The availability is remembered on the viewer because later scene changes and the context
    // menu ask for it again. The button is shown only for panoType 0. With gyroAtStart the handler
    // also clicks the button, which switches the gyroscope on through the same path as a visitor's
    // click.
    e.insert("ongyroscopeavailable",
             QStringLiteral(
                 "function(available){ this.viewer.gyroAvailable = available; var o = "
                 "this.get('gyrobutton'); if(!!o){ o.setVisible(available&&this.viewer.panoType()==0);%1 } "
                 "} ")
                 .arg(gyroAtStart ? QStringLiteral(" available&&o.onclick();") : QString()));
    e.insert("ongyroscopetoggle",
             QStringLiteral("function(enabled){ this.viewer.action('updateGyroButton'); }"));
    const bool gyroOrVr = gyro || vr;
    // Takes up what onexit stored: if the gyroscope was on when the last scene was left, the
    // button is clicked to turn it on again. In VR mode it is enabled directly, without going
    // through the button.
    e.insert("onscenechanged",
             QStringLiteral("function(){") +
                 (gyroOrVr
                      ? QStringLiteral(" var o = this.get('gyrobutton'); if(!!o){ "
                                       "o.setVisible(this.viewer.gyroAvailable&&this.viewer.panoType()==0); "
                                       "this.viewer.gyroAvailable&&this.viewer.panoType()==0&&this.viewer."
                                       "gyroWasEnabled&&o.onclick(); } if "
                                       "(this.viewer.isVRModeEnabled()){this.viewer.enableGyroscope(!0);}")
                      : QString()) +
                 QStringLiteral("}"));
    // The state has to be stored on leaving, since onscenechanged in the next scene reads
    // gyroWasEnabled to decide on the click.
    e.insert("onexit",
             QStringLiteral("function(){ this.viewer.action('hideMessage'); ") +
                 (gyroOrVr ? QStringLiteral(" this.viewer.gyroWasEnabled = "
                                            "this.viewer.gyroAvailable&&this.viewer.gyroscopeEnabled();")
                           : QString()) +
                 QStringLiteral("}"));
    // hasGallery is set here for the hide-toolbar scripts and the VR events, which read it later.
    // It is true only for more than one scene. The intro starts from the view in force at this
    // moment and hands it on as the view to end at.
    e.insert("oninit",
             QStringLiteral("function(){ var g = this.viewer.gallery(); this.viewer.hasGallery = ((!!g) && "
                            "g.length>1); ") +
                 (gyroOrVr ? QStringLiteral("this.viewer.checkForGyroscope();") : QString()) +
                 (intro ? QStringLiteral(" var v = this.viewer.getView(); "
                                         "this.viewer.action('littlePlanetIntro',v.pan,v.tilt,v.hfov); ")
                        : QString()) +
                 QStringLiteral(" }"));
    // Also keeps webglAvailable for the context menu, whose planet entries depend on it. The VR
    // button may not exist, hence the test before it is shown.
    e.insert("onuseswebgl",
             QStringLiteral("function(available){ this.viewer.webglAvailable = available; if "
                            "(available){ var vr = this.get('vrButton'); vr&&vr.setVisible(true); } } "));
    // The two handlers mirror each other: what entering hides, leaving shows, and the stereo
    // buttons the other way round. An element added to one belongs in the other as well.
    if (vr) {
        e.insert("onentervrmode",
                 QStringLiteral(
                     "function(){ this.viewer.action('hideMessage'); var o = this.get('toolbar'); "
                     "o&&o.setVisible(false); if (this.viewer.hasGallery){ o = this.get('galleryBtnPrev'); "
                     "o&&o.setVisible(false); o = this.get('galleryBtnNext'); o&&o.setVisible(false); } o "
                     "= this.get('compass'); o&&o.setVisible(false); o = this.get('leftStereoButton'); "
                     "o&&o.setVisible(true); o = this.get('rightStereoButton'); o&&o.setVisible(true); }"));
        e.insert("onexitvrmode",
                 QStringLiteral(
                     "function(){ var o = this.get('toolbar'); o&&o.setVisible(true); var g = "
                     "this.viewer.gallery(); if (this.viewer.hasGallery&&(!!g)&&g.length>1){ o = "
                     "this.get('galleryBtnPrev'); o&&o.setVisible(true); o = this.get('galleryBtnNext'); "
                     "o&&o.setVisible(true); } o = this.get('compass'); o&&o.setVisible(true); o = "
                     "this.get('leftStereoButton'); o&&o.setVisible(false); o = "
                     "this.get('rightStereoButton'); o&&o.setVisible(false); }"));
    }
    e.insert("onresize", QStringLiteral("function(){ this.viewer.action('resizeMap');  }"));
    addPlayAndAudioEvents(e, design);
    // The handler names the sound that AudioGlobal selects, by the same ids the audio button looks
    // for.
    if (s.AddAudioButton && !s.soundFileName.empty())
        e.insert(
            "onvisibilitychange",
            QStringLiteral("function(){ if (document['visibilityState']=='hidden') this.get('%1').pause(); }")
                .arg(s.AudioGlobal ? QStringLiteral("gAudio") : QStringLiteral("lAudio")));
    QString inactivity, slides;
    // Hides the bar by running the hide button's own onclick, so the movement is the one of a
    // click. That handler returns early while its lock is closed, so the lock is tested first:
    // design 0 keeps allowClick on the button (ht), the others on the toolbar (tb). A Restart of
    // 30 gives a limit of 30000, and nothing happens unless the tour is playing.
    if (hideOnInactivity)
        inactivity = QStringLiteral(
                         " if (v.inactivePeriod() > %1 && v.isPlaying()) { var tb = v.get('toolbar'); var "
                         "st = this.get('showTbButton'); var ht = v.get('hideTbButton'); if (tb.visible && "
                         "%2.allowClick) { ht.onclick(); v.hideCursor(); tb.hiddenByInactivity = true; } } ")
                         .arg(millisecondsOf(s.Restart))
                         .arg(design == 0 ? QStringLiteral("ht") : QStringLiteral("tb"));
    // Both times must have reached the limit. The inactive period alone would already be long
    // enough when the next scene opens, and would skip it at once; the runtime gives each scene
    // its full time.
    if (slideshow) {
        const int ms = millisecondsOf(slideDurationSeconds);
        slides =
            QStringLiteral(" if (v.inactivePeriod()>=%1 && v.currentRuntime()>=%1){ var g = v.gallery(); if "
                           "(!!g) g.set(g.next()); }")
                .arg(ms);
    }
    // Both pieces use the v declared in this wrapper. With neither wanted, no handler is written,
    // so the viewer does not run an empty function for each frame.
    if (!inactivity.isEmpty() || !slides.isEmpty())
        e.insert("onframe",
                 QStringLiteral("function(){ var v = this.viewer; %1 %2 }").arg(inactivity, slides));
    // The object is copied into skin here, so a handler added to e after this point would be lost.
    skin.insert("events", e);

    // Added only with the intro, the one case in which oninit calls it. The view starts at tilt 90
    // with full fisheye distortion. panTo and tween carry the same 3 seconds, delay of 1.66 and
    // easing, so camera and distortion reach the normal view together; they have to be changed as
    // a pair. A missing hfov falls back to 90.
    if (intro)
        actions.append(QJsonObject{
            {"id", "littlePlanetIntro"},
            {"func",
             "function(pan,tilt,hfov){ this.viewer.setFisheyeDistortion(1.0); this.viewer.lock(); "
             "this.viewer.stopAutoPlay(); this.viewer.setView(pan,90,150); this.viewer.panTo(pan || 0, tilt "
             "|| 0, hfov || 90, 3, 1.66, 'easeInOutQuad', true); this.tween({'time': 3, 'delay': 1.66, 'lp': "
             "0.0, 'transition': 'easeInOutQuad', 'onInit': function(a){ a.lp = "
             "a.viewer.fisheyeDistortion(); }, 'onUpdate': function(a){ "
             "a.viewer.setFisheyeDistortion(a.lp); }}); }"}});
}

// Turns the item list into menu entries in the same order. An entry may also bring a named action,
// a German text in captions for the English key its script passes to tr(), and a piece of onshow.
// Visibility that depends on the scene or device is set in onshow, as it can change between two
// openings of the menu.
void addContextMenu(QJsonObject& skin, QJsonArray& actions, QJsonObject& captions,
                    const std::vector<CustomMenuItem>& items, bool gyro)
{
    QString onshow = QStringLiteral("function(){ ");
    QJsonArray list;
    bool afterSeparator = false;
    for (const CustomMenuItem& item : items) {
        QJsonObject o;
        bool leftOutGyro = false;
        switch (item.type) {
        case 0:
            // A separator right after another leaves o empty, and empty objects are not added to
            // the list, so repeated separators shrink to one.
            if (!afterSeparator) o.insert("caption", QStringLiteral("-"));
            break;
        case 1:
            o = QJsonObject{{"id", "fullscreenItem"},
                            {"onclick", "function(){ this.viewer.toggleFullscreen(); }"},
                            {"oninit", "function(){ this.caption = this.viewer.tr('Fullscreen'); if "
                                       "(!this.viewer.fullscreenSupported()) this.visible = false;  } "}};
            captions.insert("Fullscreen", QStringLiteral("Vollbild"));
            break;
        case 2:
            // The click starts the way back only while some distortion is left, so it does nothing
            // in a normal view.
            o = QJsonObject{{"id", "normalView"},
                            {"onclick", "function(){  if (this.viewer.fisheyeDistortion()!=0.0){ "
                                        "this.viewer.action('leaveLittlePlanet'); } }"},
                            {"oninit", "function(){  this.caption = this.viewer.tr('Normal View'); }"}};
            captions.insert("Normal View", QStringLiteral("Normale Ansicht"));
            onshow +=
                QStringLiteral("var view1 = this.getItem('normalView'); if (view1){ view1.visible = "
                               "(this.viewer.webglAvailable && this.viewer.fullEquirectangular()) ? true : "
                               "false; } ");
            // The view ends at tilt 0 and a field of view of 100 while the distortion runs to 0.0
            // in the same second. onInit starts from the current distortion, so the change has no
            // jump.
            actions.append(QJsonObject{
                {"id", "leaveLittlePlanet"},
                {"func",
                 "function(){ if (!this.viewer.fullEquirectangular()) return; "
                 "this.viewer.panTo(this.viewer.getView().pan,0,100,1.0,0,'easeInOutQuad',true); "
                 "this.tween({'time': 1.0, 'lp': 0.0, 'transition': 'easeInOutQuad', 'onInit' : "
                 "function(a,dstParams){ a.lp=a.viewer.fisheyeDistortion(); }, 'onUpdate': function(a){ "
                 "a.viewer.setFisheyeDistortion(a.lp);}}); }"}});
            break;
        case 3:
            o = QJsonObject{{"id", "littlePlanetView"},
                            {"onclick", "function(){ if (this.viewer.fisheyeDistortion()!=1.0){ "
                                        "this.viewer.action('enterLittlePlanet'); } }"},
                            {"oninit", "function(){  this.caption = this.viewer.tr('LittlePlanet View'); }"}};
            captions.insert("LittlePlanet View", QStringLiteral("LittlePlanet-Ansicht"));
            onshow += QStringLiteral(
                "var view2 = this.getItem('littlePlanetView'); if (view2){ view2.visible = "
                "(this.viewer.webglAvailable && this.viewer.fullEquirectangular())?true:false; } ");
            // The counterpart of leaveLittlePlanet: tilt 90, field of view 150 and distortion 1.0,
            // also within one second. Both actions return early unless the panorama is fully
            // equirectangular.
            actions.append(QJsonObject{
                {"id", "enterLittlePlanet"},
                {"func",
                 "function(){ if (!this.viewer.fullEquirectangular()) return; "
                 "this.viewer.panTo(this.viewer.getView().pan+90,90,150,1.0,0,'easeInOutQuad',true); "
                 "this.tween({'time': 1.0, 'lp': 1.0, 'transition': 'easeInOutQuad', 'onInit' : "
                 "function(a,dstParams){ a.lp=a.viewer.fisheyeDistortion(); }, 'onUpdate': function(a){ "
                 "a.viewer.setFisheyeDistortion(a.lp);}}); }"}});
            break;
        case 4:
            // Without the gyroscope the entry is dropped and the flag tells the code after the
            // switch to act as if it had not been in the list.
            if (!gyro) {
                leftOutGyro = true;
                break;
            }
            // Uses the toolbar button's handler when there is one, and switches the gyroscope
            // itself in a tour without that button.
            o = QJsonObject{{"id", "gyroItem"},
                            {"onclick",
                             "function(){  var gb = this.get('gyrobutton'); if (gb){ gb.onclick(); } else "
                             "{ this.viewer.enableGyroscope(!this.viewer.gyroscopeEnabled()); } }"},
                            {"oninit", "function(){  this.caption = this.viewer.tr('Gyroscope Control'); }"}};
            captions.insert("Gyroscope Control", QStringLiteral("Gyroskop-Steuerung"));
            onshow += QStringLiteral("var gyro = this.getItem('gyroItem'); if (gyro){ gyro.visible = "
                                     "this.viewer.gyroAvailable?true:false; } ");
            break;
        case 5:
            o = QJsonObject{{"oninit", "function(){  this.caption = this.viewer.tr('About Quillmere...'); }"},
                            {"onclick", QStringLiteral("function(){ window.open('") +
                                            QLatin1String(productSiteAddress) +
                                            QStringLiteral("','_blank'); }")}};
            captions.insert("About Quillmere...", QStringLiteral("&Uuml;ber Quillmere..."));
            break;
        case 7:
            // target becomes the body of the click function as it stands, so it has to hold
            // JavaScript statements, not an address.
            o = QJsonObject{
                {"id", "customMenuItem"},
                {"caption", qs(item.label)},
                {"onclick", QStringLiteral("function(){ ") + qs(item.target) + QStringLiteral("}")}};
            break;
        default:
            break;
        }
        if (!o.isEmpty()) list.append(o);
        // A left-out gyroscope entry keeps the old value. For separator, gyroscope, separator
        // without gyro the second separator therefore still counts as a repeat, and only one is
        // written.
        if (!leftOutGyro) afterSeparator = item.type == 0;
    }
    QJsonObject menu;
    menu.insert("id", QStringLiteral("menu"));
    menu.insert("style", QStringLiteral("background-color: rgba(255,255,255,0.8); box-shadow: 4px 4px 4px "
                                        "rgba(0,0,0,0.5); border-radius: 3px;"));
    menu.insert("items", list);
    // update() comes last, after the pieces that set the visibility of the entries, so that the
    // menu is refreshed with their results.
    menu.insert("onshow", onshow + QStringLiteral(" this.update(); }"));
    skin.insert("contextmenu", menu);
}

} // namespace tourgen
