/*
 * Calls the skin builders directly and compares the JSON they leave behind, from single buttons
 * through the toolbar, gallery, map, orientation and menu elements up to the whole skin. Most
 * builders fill an object or array passed in by reference and append the scripted actions they
 * need to a second array, so a test that counts entries starts with fresh or emptied ones. Many
 * expectations are exact strings, in which a missing semicolon or a changed offset counts as a
 * difference. Tables indexed by design need one entry for each design up to designCount.
 */
#include "plugins/tourgen/SkinBuilders.h"
#include "plugins/tourgen/SkinFile.h"
#include "plugins/tourgen/SkinStrings.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using namespace tourgen;

// Arrow and zoom buttons carry a type but no id, so they appear here as "type1" to "type6"; this
// lets one list state the order of all buttons.
QStringList idsOf(const QJsonArray& buttons)
{
    QStringList ids;
    for (const QJsonValue& b : buttons)
        ids << (b.toObject().contains("id")
                    ? b.toObject().value("id").toString()
                    : QStringLiteral("type%1").arg(b.toObject().value("type").toInt()));
    return ids;
}

// Returns the first box of the skin and drops the actions. If no box was built, the result is an
// empty object, so a test sees missing values rather than a crash.
QJsonObject toolbarOf(const AppletSettings& s, int design, bool flat = false, bool fullSphere = true,
                      int* height = nullptr)
{
    QJsonObject skin;
    QJsonArray actions;
    const int h = buildToolbar(skin, actions, design, flat, fullSphere, s, nullptr, u"/tmp/");
    if (height) *height = h;
    return skin.value("buttonBox").toArray().at(0).toObject();
}

// Switches off the optional buttons that the defaults bring along. What remains in the toolbar is
// hideTbButton and infobutton, as UsesTheDesignTable confirms for every design.
AppletSettings plainSettings()
{
    AppletSettings s = defaultAppletSettings(nullptr);
    s.PlayButton = s.ShowToolbarFullscreen = s.ShowArrowButtons = s.ShowZoomButtons = s.AddAudioButton =
        false;
    return s;
}

TEST(MessageBox, WrapsTheTextInTheDesignsOpening)
{
    QJsonObject box;
    makeMessageBox(box, 1, QString(), "infobox");
    // An empty text still gets the design's opening and its closing tag, so the box is well formed
    // before any text is put in.
    EXPECT_EQ(box.value("text").toString(), "<div style='padding: 16px;'></div>");
    EXPECT_EQ(box.value("yoff").toInt(), -30);
    EXPECT_EQ(box.value("maxwidth").toString(), "66%");
    // The class number is one above the design: design 5 uses quilloViewerText6. Designs 1 to 4
    // are checked below to use no class at all.
    const std::pair<int, const char*> classes[] = {{0, "quilloViewerText1"},
                                                   {5, "quilloViewerText6"},
                                                   {6, "quilloViewerText7"},
                                                   {7, "quilloViewerText8"}};
    for (const auto& [design, cls] : classes) {
        QJsonObject b;
        makeMessageBox(b, design, "<b>x</b>", "hsinfo2");
        EXPECT_TRUE(b.value("text").toString().contains(QLatin1String(cls))) << design;
        EXPECT_TRUE(b.value("text").toString().endsWith("<b>x</b></div>"));
    }
    for (int design = 1; design <= 4; ++design)
        EXPECT_FALSE(messageBoxOpening(design).contains("class=")) << design;
    // Designs 2 and 3 share their box style up to the last background entry, so a change to the
    // common part has to reach both.
    QString two = messageBoxBoxStyle(2), three = messageBoxBoxStyle(3);
    EXPECT_TRUE(three.endsWith("background: linear-gradient(#c0baab,#f4f0f2);"));
    EXPECT_EQ(two.left(two.lastIndexOf("background:")), three.left(three.lastIndexOf("background:")));
    // For design 0 the transform belongs to the box style and must not appear in the message style
    // as well.
    EXPECT_TRUE(messageBoxBoxStyle(0).endsWith("translateZ(10000px);"));
    EXPECT_FALSE(messageBoxStyle(0).contains("transform"));
}

TEST(ToolbarButtons, WriteTheWorkedSkinStrings)
{
    struct Case
    {
        int design;
        int type; // 0: infobutton
        const char* skin;
        const char* skinActive; // null: not written
    };
    // The closing semicolon is part of the expectation and differs between cases: design 6 has one
    // for type 2 and none for type 4.
    const Case cases[] = {
        {6, 0, "copy(defaultSkin,0,0,64,64,5,5,24,24);", nullptr},
        {0, 5, "shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,192,128,64,64,0,0,28,28)", nullptr},
        {4, 1, "shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,128,64,64,64,5,5,24,24);",
         "shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,128,64,64,64,5,5,24,24);"},
        {6, 2, "copy(defaultSkin,0,64,64,64,5,5,24,24);", nullptr},
        {6, 4, "copy(defaultSkin,64,64,64,64,5,5,24,24)", nullptr},
        {7, 1, "shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,128,64,64,64,0,0,28,28)", nullptr},
        {7, 2, "shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,0,64,64,64,0,0,28,28);", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "design " << c.design << " type " << c.type);
        QJsonObject b;
        if (c.type == 0) {
            makeInfoButton(b, c.design, plainSettings());
        } else {
            QJsonArray buttons;
            (c.type <= 4 ? addArrowButtons : addZoomButtons)(buttons, c.design);
            // Types 1 to 4 come from the arrow builder and 5 onwards from the zoom builder, each
            // in type order. Type 4 is therefore entry 3 of the arrows, and type 5 entry 0 of the
            // zoom buttons.
            b = buttons.at(c.type <= 4 ? c.type - 1 : c.type - 5).toObject();
            EXPECT_FALSE(b.contains("id") || b.contains("visible") || b.contains("onclick"));
        }
        EXPECT_EQ(b.value("skin").toString().toStdString(), c.skin);
        // For design 7 only the skin itself is compared. The other designs must have skinactive
        // exactly where the table gives one, and no skinhover.
        if (c.design != 7) {
            EXPECT_EQ(b.contains("skinactive"), c.skinActive != nullptr);
            EXPECT_FALSE(b.contains("skinhover"));
        }
        if (c.skinActive) {
            EXPECT_EQ(b.value("skinactive").toString().toStdString(), c.skinActive);
        }
    }
}

TEST(ToolbarButtons, FollowTheirOwnRules)
{
    QJsonObject gyro;
    QJsonArray actions;
    makeGyroButton(gyro, 2, actions);
    EXPECT_EQ(
        gyro.value("skin").toString(),
        "shadow(1,0,-1,rgba(255,255,255,0.3));comp(0.66);copy(defaultSkin,64,128,64,64,5,2,24,24,#444);");
    // The two skins must differ, or a disabled gyro button would look like an enabled one.
    EXPECT_NE(gyro.value("skin"), gyro.value("disabledskin"));
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0].toObject().value("id").toString(), "updateGyroButton");

    QJsonObject audio;
    makeAudioButton(audio, 1);
    // Design 1 writes no pauseskin. Its onscenechanged handler stores the button's current skin
    // under that name at run time instead.
    EXPECT_FALSE(audio.contains("pauseskin"));
    EXPECT_TRUE(audio.value("onscenechanged").toString().contains("this.pauseskin = this.skin;"));
    QJsonObject audio4;
    makeAudioButton(audio4, 4);
    EXPECT_EQ(audio4.value("skin"), audio4.value("skinactive"));
    EXPECT_EQ(audio4.value("playskin").toString(),
              "shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,64,256,64,64,5,5,24,24);");

    QJsonObject play;
    makePlayButton(play, 0);
    // In design 0 the play button looks the same at rest, under the pointer and when pressed.
    EXPECT_EQ(play.value("skin"), play.value("skinhover"));
    EXPECT_EQ(play.value("skin"), play.value("skinactive"));
    EXPECT_FALSE(play.value("skin").toString().endsWith(";"));

    AppletSettings s = plainSettings();
    QJsonObject info;
    makeInfoButton(info, 0, s);
    // Without the info box the button has no oninit, and its visibility is decided on each scene
    // change. Turning ShowInfoBox on adds oninit when the same object is filled again.
    EXPECT_FALSE(info.contains("oninit"));
    EXPECT_TRUE(info.value("onscenechanged").toString().endsWith("this.setVisible(!!o); }"));
    s.ShowInfoBox = true;
    makeInfoButton(info, 0, s);
    EXPECT_TRUE(info.contains("oninit"));

    // The offset in the handler depends on the design: 8 for design 4 and 0 for design 1.
    for (int design : {1, 4}) {
        QJsonObject hide;
        makeHideToolbarButton(hide, design, s);
        EXPECT_TRUE(hide.value("onclick").toString().contains(design == 4 ? "'yoff': 8," : "'yoff': 0,"))
            << design;
    }
    QJsonObject hide7;
    makeHideToolbarButton(hide7, 7, s);
    EXPECT_TRUE(hide7.value("skinactive").toString().contains("0,192,64,64,11,11,28,28"));
    EXPECT_FALSE(hide7.value("skinhover").toString().endsWith(";"));
}

TEST(Toolbar, UsesTheDesignTable)
{
    // The height buildToolbar returns for each design, by index. It can differ from the height
    // written into the skin: design 7 returns 54 but writes "44px", as checked below.
    const int heights[designCount] = {48, 50, 58, 54, 58, 58, 58, 54};
    for (int design = 0; design < designCount; ++design) {
        int height = 0;
        const QJsonObject tb = toolbarOf(plainSettings(), design, false, true, &height);
        EXPECT_EQ(height, heights[design]) << design;
        EXPECT_EQ(idsOf(tb.value("button").toArray()), QStringList({"hideTbButton", "infobutton"})) << design;
        // Design 0 is the one design whose toolbar has no oninit.
        EXPECT_EQ(tb.contains("oninit"), design != 0);
    }
    // A toolbar that starts hidden is handled in two ways. Design 0 stays visible at offset 0 and
    // is turned edge-on by rotateX; design 1 is made invisible and moved to -52, more than its
    // height of 50.
    AppletSettings hidden = plainSettings();
    hidden.ShowToolbar = false;
    QJsonObject tb0 = toolbarOf(hidden, 0);
    EXPECT_TRUE(tb0.value("visible").toBool());
    EXPECT_EQ(tb0.value("yoff").toInt(), 0);
    EXPECT_TRUE(tb0.value("style").toString().contains("rotateX( 90deg )"));
    QJsonObject tb1 = toolbarOf(hidden, 1);
    EXPECT_FALSE(tb1.value("visible").toBool());
    EXPECT_EQ(tb1.value("yoff").toInt(), -52);
    // Design 5 is 58 high and moves by 70, so the hidden offset is not one fixed distance beyond
    // the height.
    EXPECT_EQ(toolbarOf(hidden, 5).value("yoff").toInt(), -70);

    QJsonObject tb7 = toolbarOf(plainSettings(), 7);
    EXPECT_EQ(tb7.value("height").toString(), "44px");
    EXPECT_FALSE(tb7.contains("buttonstylehover") || tb7.contains("buttonstyleactive"));
    EXPECT_TRUE(tb7.value("style").toString().startsWith("max-width: 99%;border-radius"));

    AppletSettings wide = plainSettings();
    // Position 1 stretches the bar over the full width in every design, so a max-width left in the
    // style would hold it back.
    wide.Position = 1;
    for (int design = 0; design < designCount; ++design) {
        const QJsonObject tb = toolbarOf(wide, design);
        EXPECT_EQ(tb.value("width").toString(), "100%");
        EXPECT_FALSE(tb.value("style").toString().contains("max-width"));
    }
    // Position 3 puts the bar in the right corner, where design 2 has a fixed width again.
    wide.Position = 3;
    EXPECT_EQ(toolbarOf(wide, 2).value("align").toString(), "rightbottom");
    EXPECT_EQ(toolbarOf(wide, 2).value("width").toString(), "540px");
}

TEST(Toolbar, OrdersEveryButton)
{
    AppletSettings s = defaultAppletSettings(nullptr);
    s.AddGallery = s.AddMap = s.AddOrientation = s.HotspotsButton = s.AddVrMode = true;
    s.GyroButton = s.AddGyro = true;
    // With the value 1 the toolbar holds the gallery's navigation buttons, one at each end of the
    // row.
    s.GalleryButtons = 1;
    s.OrientationElement = 10;
    const QJsonObject tb = toolbarOf(s, 3);
    EXPECT_EQ(idsOf(tb.value("button").toArray()),
              QStringList({"navLeftButton", "hideTbButton", "gallerybutton", "mapbutton", "compassbutton",
                           "infobutton", "hotspotsButton", "type1", "type2", "type3", "type4", "type5",
                           "type6", "playbutton", "vrButton", "gyrobutton", "audiobutton", "fullscreenButton",
                           "navRightButton"}));
    EXPECT_TRUE(tb.contains("galleryElement"));
    // The map button is in the row although the map element holds nothing, so the button alone is
    // no sign that a map was built.
    EXPECT_TRUE(tb.value("mapElement").toObject().isEmpty());
    // Two things change here: GalleryButtons goes from 1 to 2 and the export is flat. The
    // navigation button and the compass button are both absent then.
    s.GalleryButtons = 2;
    EXPECT_FALSE(idsOf(toolbarOf(s, 3, true).value("button").toArray()).contains("navLeftButton"));
    EXPECT_FALSE(idsOf(toolbarOf(s, 3, true).value("button").toArray()).contains("compassbutton"));
}

TEST(GalleryElement, FollowsVisibilityAndDesign)
{
    AppletSettings s = plainSettings();
    QJsonObject g;
    QJsonArray actions;
    buildGalleryElement(g, actions, 1, s);
    // A gallery that starts closed has no height and is invisible, and it needs no oninit, yet its
    // two actions are still added.
    EXPECT_EQ(g.value("height").toString(), "0px");
    EXPECT_FALSE(g.contains("oninit"));
    EXPECT_FALSE(g.value("visible").toBool());
    EXPECT_EQ(g.value("thumbnailHeight").toInt(), 90);
    EXPECT_EQ(g.value("thumbnailPadding").toInt(), 11);
    ASSERT_EQ(actions.size(), 2);
    // How many of the three thumbnail and selection styles each design writes: designs 0 and 7
    // none, design 6 one, designs 2 to 5 all three.
    const int thumbs[designCount] = {0, 2, 3, 3, 3, 3, 1, 0};
    for (int design = 0; design < designCount; ++design) {
        QJsonObject e;
        QJsonArray a;
        buildGalleryElement(e, a, design, s);
        // Each contains() counts as 0 or 1, so the sum is the number of styles present.
        const int n = e.contains("thumbstyle") + e.contains("thumbstylehover") + e.contains("selectionstyle");
        EXPECT_EQ(n, thumbs[design]) << design;
    }
}

TEST(MapElement, NeedsARealKey)
{
    AppletSettings s = plainSettings();
    // Nine characters are too few for a key: the map and the actions both stay empty. Ten, as set
    // below, are enough. Because the first call leaves nothing behind, the second can use the same
    // two variables.
    s.GmAPIKey = u"123456789";
    QJsonObject map;
    QJsonArray actions;
    buildMapElement(map, actions, 0, s, nullptr, u"/tmp/");
    EXPECT_TRUE(map.isEmpty());
    EXPECT_TRUE(actions.isEmpty());
    s.GmAPIKey = u"1234567890";
    // MapType 4 writes no gmapstype entry, and with the radar off no radar entry is written
    // either.
    s.MapType = 4;
    s.MapRadar = false;
    buildMapElement(map, actions, 0, s, nullptr, u"/tmp/");
    EXPECT_EQ(map.value("apikey").toString(), "1234567890");
    EXPECT_FALSE(map.contains("gmapstype") || map.contains("radar") || map.contains("oninit"));
    EXPECT_EQ(map.value("height").toString(), "0px");
    EXPECT_EQ(actions.size(), 3);
}

TEST(OrientationElement, BuildsEveryVariant)
{
    AppletSettings s = plainSettings();
    s.OrientationElement = 0;
    QJsonArray target, actions;
    // The fourth argument is the toolbar height. The resize handler uses it with 8 added, 54 + 8 =
    // 62, in three places.
    addOrientationElements(target, actions, 0, 54, s);
    const QString onresize = target.at(0).toObject().value("onresize").toString();
    EXPECT_EQ(onresize.count("62"), 3);
    EXPECT_EQ(actions.size(), 1);

    s.OrientationElement = 10;
    s.OrientationElementPosition = 1;
    // Both arrays are emptied, since the builder appends and the checks read entry 0 and count the
    // actions.
    target = actions = QJsonArray();
    addOrientationElements(target, actions, 4, 54, s);
    QJsonObject c = target.at(0).toObject();
    EXPECT_FALSE(c.contains("onresize"));
    EXPECT_EQ(c.value("align").toString(), "left");
    EXPECT_EQ(c.value("index").toInt(), 2);
    // The last two numbers follow the design, 102 and 34 for design 4 and 84 and 28 for design 2,
    // the first being three times the second in both. The offset of -34px stays the same.
    EXPECT_TRUE(c.value("skinneedle").toString().startsWith("dim(-34px,0px,300%,100%,102,34)"));
    EXPECT_EQ(actions.size(), 2);
    target = actions = QJsonArray();
    addOrientationElements(target, actions, 2, 54, s);
    EXPECT_TRUE(
        target.at(0).toObject().value("skinneedle").toString().startsWith("dim(-34px,0px,300%,100%,84,28)"));

    // With PositionNorth on, each of the twelve variants must carry an onclick, whether it is a
    // compass or a radar.
    s.PositionNorth = true;
    for (int variant = 0; variant <= 11; ++variant) {
        s.OrientationElement = variant;
        target = actions = QJsonArray();
        addOrientationElements(target, actions, 1, 0, s);
        ASSERT_EQ(target.size(), 1) << variant;
        // Variants 7, 8, 9 and 11 are radars and add no actions. The rest are compasses with one
        // action, except 3 and 10, which need two.
        const bool radar = variant >= 7 && variant != 10;
        EXPECT_EQ(target.at(0).toObject().value("type").toString(), radar ? "radar" : "compass");
        EXPECT_EQ(actions.size(), radar ? 0 : (variant == 3 || variant == 10) ? 2 : 1) << variant;
        EXPECT_TRUE(target.at(0).toObject().contains("onclick"));
    }
    // 12 lies just past the last variant, and nothing is added for it.
    s.OrientationElement = 12;
    target = QJsonArray();
    addOrientationElements(target, actions, 1, 0, s);
    EXPECT_TRUE(target.isEmpty());
}

TEST(ContextMenu, DropsLeftOutGyroAndRepeatedSeparators)
{
    const AppletSettings s = defaultAppletSettings(nullptr);
    for (bool gyro : {false, true}) {
        QJsonObject skin, captions;
        QJsonArray actions;
        addContextMenu(skin, actions, captions, s.contextMenu, gyro);
        const QJsonArray items = skin.value("contextmenu").toObject().value("items").toArray();
        // Leaving the gyro out removes two items but only one caption from the default menu, so
        // items and captions must be counted apart.
        EXPECT_EQ(items.size(), gyro ? 8 : 6);
        EXPECT_EQ(captions.size(), gyro ? 5 : 4);
        EXPECT_EQ(actions.size(), 2);
    }
    // Of two equal separators in a row only the first is kept, so three entries give two items.
    const std::vector<CustomMenuItem> separators{{0, u"", u""}, {0, u"", u""}, {1, u"", u""}};
    QJsonObject skin, captions;
    QJsonArray actions;
    addContextMenu(skin, actions, captions, separators, false);
    EXPECT_EQ(skin.value("contextmenu").toObject().value("items").toArray().size(), 2);

    // A custom entry's script is wrapped in a function as it stands. It adds neither an action nor
    // a caption to translate.
    const std::vector<CustomMenuItem> custom{{7, u"Mein Eintrag", u"alert(1);"}};
    QJsonObject skin2, captions2;
    QJsonArray actions2;
    addContextMenu(skin2, actions2, captions2, custom, false);
    const QJsonObject menu = skin2.value("contextmenu").toObject();
    EXPECT_EQ(menu.value("onshow").toString(), "function(){  this.update(); }");
    EXPECT_EQ(menu.value("items").toArray().at(0).toObject().value("onclick").toString(),
              "function(){ alert(1);}");
    EXPECT_TRUE(actions2.isEmpty());
    EXPECT_TRUE(captions2.isEmpty());
}

TEST(MainEvents, WriteTheWorkedHandlers)
{
    AppletSettings s = plainSettings();
    // Seconds become milliseconds in the handler, so 2.5 appears as 2500. The 7 passed to
    // addMainEvents likewise appears as 7000, twice.
    s.Restart = 2.5;
    QJsonObject skin;
    QJsonArray actions;
    addMainEvents(skin, actions, 6, false, false, false, false, true, 7, true, s);
    QJsonObject e = skin.value("events").toObject();
    EXPECT_EQ(e.value("onscenechanged").toString(), "function(){}");
    EXPECT_FALSE(e.value("oninit").toString().contains("checkForGyroscope"));
    EXPECT_TRUE(e.value("onframe").toString().contains("v.inactivePeriod() > 2500"));
    EXPECT_EQ(e.value("onframe").toString().count("7000"), 2);
    EXPECT_FALSE(e.contains("onvisibilitychange") || e.contains("onentervrmode"));
    // onplay saves the button's skin in sbackup before changing it, and onstop puts that copy
    // back. The two handlers work as a pair, so a change to one must be matched in the other.
    EXPECT_EQ(e.value("onplay").toString(),
              "function(){ var o = this.get('playbutton'); if (!!o){ o.sbackup = "
              "o.skin; o.skin = 'copy(defaultSkin,128,0,64,64,5,5,24,24)'; "
              "o.updateSkins(); } } ");
    EXPECT_EQ(
        e.value("onstop").toString(),
        "function(){ var o = this.get('playbutton'); if (!!o){ o.skin = o.sbackup; o.updateSkins(); } } ");
    // The handler accepts either audio element as sender and shows playskin, the skin
    // makeAudioButton stores on the button.
    EXPECT_EQ(
        e.value("onstartaudio").toString(),
        "function(senderId){ if (senderId=='gAudio'||senderId=='lAudio'){var o = this.get('audiobutton'); if "
        "(!!o){ o.skin = o.playskin; o.updateSkins(); }} } ");
    EXPECT_TRUE(actions.isEmpty());

    s.HideOnInactivity = false;
    s.AddAudioButton = true;
    s.soundFileName = u"music.mp3";
    // The same skin is passed again, and the checks expect its events to reflect the new settings:
    // with HideOnInactivity off, nothing about hideTbButton from the first call may remain in
    // onframe.
    addMainEvents(skin, actions, 0, true, true, true, true, true, 7, false, s);
    e = skin.value("events").toObject();
    EXPECT_TRUE(e.value("onframe").toString().startsWith("function(){ var v = this.viewer; "));
    EXPECT_FALSE(e.value("onframe").toString().contains("hideTbButton"));
    EXPECT_EQ(e.value("onvisibilitychange").toString(),
              "function(){ if (document['visibilityState']=='hidden') this.get('lAudio').pause(); }");
    EXPECT_TRUE(e.value("ongyroscopeavailable").toString().contains(" available&&o.onclick(); }"));
    EXPECT_TRUE(e.contains("onentervrmode") && e.contains("onexitvrmode"));
    // The first call added no action, so the single one here comes from the second.
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0].toObject().value("id").toString(), "littlePlanetIntro");
}

TEST(StandaloneButtons, FollowTheToolbarState)
{
    AppletSettings s = plainSettings();
    s.ShowToolbar = false;
    QJsonArray buttons;
    addShowToolbarButton(buttons, 4, s);
    EXPECT_EQ(buttons.at(0).toObject().value("yoff").toInt(), 4);
    buttons = QJsonArray();
    addGalleryEdgeButtons(buttons, 3, s);
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons.at(0).toObject().value("xoff").toInt(), -40);
    EXPECT_EQ(buttons.at(1).toObject().value("oninit").toString(), "function(){ this.setVisible(false); }");
    // In every design both stereo buttons start invisible.
    for (int design = 0; design < designCount; ++design) {
        buttons = QJsonArray();
        addStereoButtons(buttons, design);
        EXPECT_FALSE(buttons.at(0).toObject().value("visible").toBool());
        EXPECT_FALSE(buttons.at(1).toObject().value("visible").toBool());
    }
    buttons = QJsonArray();
    addStereoButtons(buttons, 4);
    EXPECT_TRUE(
        buttons.at(0).toObject().value("style").toString().endsWith("transition: background-color 100ms;"));

    // Counts onclick and oninit together: action 0 needs both, 1 and 2 need one, and 3 gets
    // neither.
    const int handlers[4] = {2, 1, 1, 0};
    for (int action = 0; action < 4; ++action) {
        buttons = QJsonArray();
        addCloseButton(buttons, action, u"https://x.example/?a='b'", u"go(\"home\");");
        const QJsonObject b = buttons.at(0).toObject();
        EXPECT_EQ(b.contains("onclick") + b.contains("oninit"), handlers[action]) << action;
    }
    buttons = QJsonArray();
    // The address stands in a single-quoted script string, so its own quotes are escaped. Without
    // that, a='b' would end the string early.
    addCloseButton(buttons, 1, u"https://x.example/?a='b'", u"");
    EXPECT_EQ(buttons.at(0).toObject().value("onclick").toString(),
              "function(){ this.viewer.openLink('https://x.example/?a=\\'b\\'', '_blank'); }");
}

// Script a project carries: a batch export leaves it out unless asked, and names it on stderr;
// an export with its dialog, and a batch export asked to, keep it.
TEST(SkinObject, BatchExportLeavesScriptActionsOutUnlessAsked)
{
    AppletSettings s = defaultAppletSettings(nullptr);
    s.AddCloseButton = s.AddContextMenu = true;
    s.CloseButtonAction = closeButtonScript;
    s.CloseButtonJavaScript = u"steal();";
    // One built-in and one custom entry, so leaving out the script must shrink the menu to one
    // item and not empty it.
    s.contextMenu = {{menuFullScreen, u"", u""}, {menuCustom, u"Shop", u"steal();"}};
    struct Case
    {
        const char* name;
        int silent, keep;
        bool kept;
    };
    // The setting to keep scripts matters only when the export is silent: the dialog case has it
    // off and keeps its scripts all the same.
    for (const Case& c : {Case{"dialog", 0, 0, true}, Case{"batch", 1, 0, false}, Case{"batch, asked", 1, 1, true}}) {
        SCOPED_TRACE(c.name);
        AppletExportRecord record{};
        record.silent = c.silent;
        record.keepScriptActions = std::uint8_t(c.keep);
        QJsonArray actions;
        // The capture covers just the buildSkin call and is ended in the same pass, so each case
        // reads its own messages.
        testing::internal::CaptureStderr();
        const QJsonObject skin = buildSkin(false, true, actions, s, &record, u"/tmp/");
        const std::string said = testing::internal::GetCapturedStderr();
        // Searching the whole skin as text shows that the script is in no part of it, whatever its
        // key.
        const QString text = QString::fromUtf8(QJsonDocument(skin).toJson());
        EXPECT_EQ(text.contains("steal()"), c.kept);
        // The close button is left out altogether; it does not stay behind as a button without
        // effect.
        EXPECT_EQ(idsOf(skin.value("button").toArray()).contains("closeButton"), c.kept);
        EXPECT_EQ(skin.value("contextmenu").toObject().value("items").toArray().size(), c.kept ? 2 : 1);
        EXPECT_EQ(said.find("script action left out: close button") != std::string::npos, !c.kept) << said;
        EXPECT_EQ(said.find("script action left out: context-menu item \"Shop\"") != std::string::npos, !c.kept);
    }
}

TEST(SkinObject, HoldsWhatTheSettingsAsk)
{
    AppletSettings s = defaultAppletSettings(nullptr);
    QJsonArray actions;
    QJsonObject skin = buildSkin(false, true, actions, s, nullptr, u"/tmp/");
    // keys() returns the names sorted, so this list checks which parts exist and not the order in
    // which they were added.
    EXPECT_EQ(skin.keys(), QStringList({"actions", "button", "buttonBox", "contextmenu", "events", "settings",
                                        "translate"}));
    EXPECT_EQ(idsOf(skin.value("button").toArray()), QStringList({"showTbButton"}));
    EXPECT_EQ(skin.value("settings").toObject(), QJsonObject({{"safeareamargin", "-8 -8 -8 -8"}}));
    // toggleMessage is expected as the last action, after those added by the other builders.
    const QJsonArray a = skin.value("actions").toArray();
    EXPECT_EQ(a.at(a.size() - 1).toObject().value("id").toString(), "toggleMessage");

    // Without a toolbar, the gallery and VR options add no buttons of their own, and closeButton
    // is the only one left.
    s.AddToolbar = false;
    s.AddCloseButton = s.AddVrMode = s.AddGallery = true;
    s.AddContextMenu = false;
    s.BackgroundColor = 0x0A0B0C;
    s.AddOrientation = true;
    // With this element the skin has no orientation entry although AddOrientation is on; element 9
    // below gives one. A flat export drops it again.
    s.OrientationElement = 10;
    actions = QJsonArray();
    skin = buildSkin(false, true, actions, s, nullptr, u"/tmp/");
    EXPECT_EQ(idsOf(skin.value("button").toArray()), QStringList({"closeButton"}));
    EXPECT_FALSE(skin.contains("orientation") || skin.contains("buttonBox") || skin.contains("contextmenu"));
    // The colour keeps its leading zeros and is written in lower case, so 0x0A0B0C becomes
    // "#0a0b0c" with all six digits.
    EXPECT_EQ(skin.value("settings").toObject().value("backgroundcolor").toString(), "#0a0b0c");
    s.OrientationElement = 9;
    actions = QJsonArray();
    EXPECT_TRUE(buildSkin(false, true, actions, s, nullptr, u"/tmp/").contains("orientation"));
    actions = QJsonArray();
    EXPECT_FALSE(buildSkin(true, false, actions, s, nullptr, u"/tmp/").contains("orientation"));
}

TEST(SkinFile, ClampsTheDesignForEveryLaterReader)
{
    AppletSettings s = defaultAppletSettings(nullptr);
    // 9 is above the highest design, 7. writeSkinFile takes the settings by reference and stores
    // the clamped value there, so code that later indexes a table by TBDesign stays inside it.
    s.TBDesign = 9;
    QJsonArray actions;
    // The folder does not exist, yet the returned object names the controls file. It holds the
    // bare file name as src, without the folder.
    const QJsonObject include =
        writeSkinFile(u"/nonexistent-folder/", u"tour_controls.js", false, true, actions, s, nullptr, true);
    EXPECT_EQ(s.TBDesign, 7);
    EXPECT_EQ(include, QJsonObject({{"src", "tour_controls.js"}}));
}

} // namespace
