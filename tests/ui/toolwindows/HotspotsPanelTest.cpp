/*
 * Drives the hotspot tool panel through its own buttons, actions and fields, and checks what
 * arrives in the hotspot records, the program defaults, the mouse handler's pending placement and
 * an exported tour. The HotspotsPanel fixture opens a document, enters the hotspot mode and shows
 * the panel before a test body runs; tests then add records straight to the document's list and
 * select them, or go through the panel. Program settings, override cursors and the refresh pointer
 * are global, so the fixture resets the ones its tests depend on. The plain tests at the end need
 * no document: they cover the recent-file list, the built-in pictures and the configuration widget
 * alone.
 */
#include "../document/DocumentFixture.h"

#include "engine/host/Folders.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/GraphicLoading.h"
#include "engine/project/Hotspot.h"
#include "engine/view/HotspotsMouseHandler.h"
#include "engine/webexport/WebExportHost.h"
#include "engine/webexport/WebExportHotspots.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "tests/engine/webexport/TourParams.h"
#include "ui/style/Icons.h"
#include "ui/toolwindows/HotspotIconSets.h"
#include "ui/toolwindows/HsConfigWidget.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/toolwindows/ToolboxHotspots.h"
#include "ui/toolwindows/TooltipMenu.h"
#include "ui/widgets/PopupMenu.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>

#include <span>

namespace doctest {
namespace {

// The refresh callback takes no argument, so it finds the running test's dialog through this
// pointer. SetUp sets it and TearDown clears it while the dialog still exists.
ToolboxDialog* refreshed = nullptr;
void refreshToolWindow()
{
    // Outside a running test the pointer is null and a refresh request does nothing.
    if (refreshed)
        refreshed->refreshState();
}

// The hotspots panel over a single-row document of three images in the hotspot mode.
class HotspotsPanel : public DocumentFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first; the document and window used below belong to it.
        DocumentFixture::SetUp();
        initStyleResources();
        norv::initHotspotResources();
        open(0);
        dropRig(3);
        // The window is looked up at each call, not stored, so the dialog gets whatever window the
        // fixture holds at that time.
        dialog.activeWindow = [this] { return window; };
        refreshed = &dialog;
        table.updateToolWindow = refreshToolWindow;
        // Fixed starting values that tests compare with later: a newly placed hotspot must take
        // effect 3, and a cancel must bring back the colour 0xFFA040.
        norv::programSettings.applet.hotspotColor = 0xFFA040;
        norv::programSettings.applet.hotspotBorderColor = 0xFFFF00;
        norv::programSettings.applet.hotspotBlendFX = 3;
        norv::programSettings.form.showPolygonHotspotsNotice = false;
        // The settings are global, so entries left by an earlier test would show up in the
        // recent-files menu, where two of the four slots are expected to be hidden.
        for (auto& entry : norv::programSettings.applet.hotspotsLastUsedData)
            entry.clear();
        // The edit state, the window and the dialog are each switched to the hotspot mode; the
        // panel pointer is taken only afterwards and is checked to be the dialog's active one.
        window->editState()->enterMode(norv::EditModeHotspots, 0);
        window->setEditMode(norv::EditModeHotspots);
        dialog.setupForMode(norv::EditModeHotspots, 5);
        panel = static_cast<ToolboxHotspots*>(dialog.hotspots);
        ASSERT_EQ(dialog.activePanel, panel);
        // Showing the panel also fixes the state that its cancel goes back to, so a test that
        // wants other records in that state has to hide and show it again.
        panel->onShow();
    }
    void TearDown() override
    {
        panel->onHide();
        refreshed = nullptr;
        // Qt keeps override cursors on a stack and one restore removes one entry. A test that ends
        // with an armed placement leaves its cursor there, and the application object outlives the
        // test, so the loop empties the stack.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    norv::HotspotsMouseHandler& handler()
    {
        // A cast to a reference throws when the window holds another kind of handler, so a wrong
        // edit mode fails the test at once.
        return dynamic_cast<norv::HotspotsMouseHandler&>(*window->mouseHandler);
    }
    norv::HotspotList& hotspots() { return *window->panorama()->hotspots; }
    // Finds an action by its object name. An unknown name is recorded as a failure that carries
    // the name, and the result is null.
    QAction* action(const QList<QAction*>& set, const char* name)
    {
        for (QAction* a : set)
            if (a->objectName() == QLatin1String(name))
                return a;
        ADD_FAILURE() << name;
        return nullptr;
    }
    // A hotspot of the kind appended to the list, not selected.
    norv::Hotspot& add(norv::HotspotShape shape)
    {
        auto h = std::make_unique<norv::Hotspot>();
        h->shape = shape;
        h->width = h->height = 0.1;
        // Only kinds with a value up to 4 are given an outline; pictures, animations and lens
        // flares go without one.
        if (int(shape) <= 4)
            h->buildOutline();
        // The reference is taken before the move, which leaves h empty. The record itself stays at
        // its heap address, so the reference holds for as long as the list owns that record.
        norv::Hotspot& ref = *h;
        hotspots().append(std::move(h));
        return ref;
    }
    // Setting the current record does not tell the panel by itself, so the refresh has to follow.
    // Null selects nothing.
    void select(norv::Hotspot* h)
    {
        hotspots().current = h;
        dialog.refreshState();
    }

    ToolboxDialog dialog{nullptr};
    ToolboxHotspots* panel = nullptr;
};

TEST_F(HotspotsPanel, AHotspotMadeInThePanelReachesTheWebExport)
{
    // The button arms a new placement; the red marker becomes the pending choice.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    // The event is delivered before sendEvent returns, so the handler can be checked on the next
    // line without running an event loop.
    QCoreApplication::sendEvent(panel->newHSButton, &key);
    EXPECT_TRUE(handler().newItem);
    // Kept for later: arming replaces the description with a hint, and placing the hotspot must
    // bring this text back.
    const QString description = dialog.Desc->text();
    action(panel->staticIconActions, "actionDefaultIcon_15")->trigger();
    EXPECT_EQ(handler().pendingKind, 6);
    EXPECT_EQ(handler().pendingText, u":/hotspots/BMPS/hotspots/1x/marker_red.png");
    EXPECT_EQ(handler().pendingAnchor[0], 20);
    EXPECT_EQ(handler().pendingAnchor[1], 57);
    // The choice uses up newItem. From here the pending kind carries the placement, until the
    // click into the picture sets it back to -1.
    EXPECT_FALSE(handler().newItem);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::OpenHandCursor);
    EXPECT_EQ(dialog.Desc->text(), "Zum Einfügen des Hotspots an die gewünschte Stelle im Bild klicken.");

    // The next click into the picture places it, with the program's default colours and effect.
    norv::DirtyRect dirty;
    handler().mousePress(40, 30, dirty, 0, norv::ButtonLeft);
    // A fatal check, because the next line takes the first element.
    ASSERT_EQ(hotspots().items.size(), 1u);
    norv::Hotspot& h = *hotspots().items[0];
    EXPECT_EQ(hotspots().current, &h);
    EXPECT_EQ(h.shape, norv::HotspotShape::Picture);
    EXPECT_TRUE(h.hasPicture());
    EXPECT_EQ(h.anchorX, 20);
    EXPECT_EQ(h.anchorY, 57);
    // Comes from the default that SetUp stored, not from the icon that was chosen.
    EXPECT_EQ(h.effect, 3);
    EXPECT_EQ(handler().pendingKind, -1);
    EXPECT_EQ(dialog.Desc->text(), description);
    EXPECT_TRUE(panel->hotspotPropBox->isEnabled());
    EXPECT_EQ(panel->hsEffectBox->currentIndex(), 3);

    // The form writes the selected record; a chosen effect becomes the default.
    panel->hsUrlEdit->setText(QStringLiteral("https://example.org/next"));
    panel->hsTargetEdit->setEditText(QStringLiteral("_blank"));
    panel->hsTooltipEdit->setPlainText(QString::fromUtf8("Tür"));
    // The box's positions are not the stored numbers: position 2 is stored as effect 1, while
    // effect 3 above was shown at position 3. Code that treats the index as the effect would fail
    // here.
    panel->hsEffectBox->setCurrentIndex(2);
    EXPECT_EQ(h.url, "https://example.org/next");
    EXPECT_EQ(h.target, "_blank");
    EXPECT_EQ(h.tooltip, "Tür");
    EXPECT_EQ(h.effect, 1);
    EXPECT_EQ(norv::programSettings.applet.hotspotBlendFX, 1);

    // The program folder must be set before the tour generator is bound; a failed bind returns
    // null and puts its message into error.
    norv::programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    std::string error;
    ASSERT_NE(norv::bindTourgen(&error), nullptr) << error;
    ScratchFolder out;
    // Built after the form edits, so the export sees the address, target, tooltip and effect
    // entered above.
    norv::AppletHotspots exported(&hotspots());
    norv::PanoramaSettings settings;
    norv::WebExportDocument document;
    document.settings = &settings;
    document.hotspotList = exported.recordList();
    norv::QMRenderer::StreamImage image(800, 400, norv::PixelType::Rgba8, false);
    for (int y = 0; y < 400; ++y)
    {
        // The pin lives for one pass of the loop, so each row is released before the next one is
        // pinned.
        norv::QMRenderer::RowPin row(image, y, false, norv::currentWorkerIndex());
        for (norv::PixelRgba8& px : std::span(row.as<norv::PixelRgba8>(), 800))
            px = {90, 120, 150, 0};
    }
    // Fills the document with the export's size and target path, so it has to come before the run.
    // The parameters are then read from tour.js beside the named tour.html.
    norv::configureInteractiveExport(document, 800, 400, true, platform::fromUtf8(out.file("tour.html")));
    ASSERT_EQ(norv::runInteractiveExport(&image, document, 1, true), 0);

    const QJsonArray spots = readParams(out.file("tour.js"))["node"].toObject()["hotspot"].toArray();
    ASSERT_EQ(spots.size(), 1);
    const QJsonObject spot = spots[0].toObject();
    EXPECT_EQ(spot["href"].toString(), "https://example.org/next");
    EXPECT_EQ(spot["target"].toString(), "_blank");
    // The stored effect 1 appears in the parameters as this text, so the number written there is
    // not the stored one either.
    EXPECT_EQ(spot["transition"].toString(), "blend,2");
    EXPECT_EQ(spot["anchor"].toString(), "20,57");
    EXPECT_EQ(spot["bitmaptype"].toString(), "floating");
    EXPECT_TRUE(spot["bitmap"].toString().endsWith("marker_red.png")) << spot["bitmap"].toString().toStdString();
    EXPECT_EQ(spot["textbox"].toObject()["text"].toString(), QString::fromUtf8("Tür"));
    const QStringList position = spot["position"].toString().split(',');
    ASSERT_EQ(position.size(), 2);
    // The record holds its place as a fraction of the image width and the export writes degrees:
    // an x of 0.25 would give 90. The tolerance absorbs the rounding of the written text.
    EXPECT_NEAR(position[0].toDouble(), 360.0 * h.x, 0.01) << spot["position"].toString().toStdString();
}

// The hint while a placement is armed names what the next click places: a hotspot, or a lens
// flare with the note on the browser it needs.
TEST_F(HotspotsPanel, TheArmedHintNamesWhatIsPlaced)
{
    struct Case
    {
        const char* name;
        QAction* choice;
        QString hint;
    };
    // Both cases press the same button for a new hotspot; only the action triggered afterwards
    // decides between an icon and a lens flare.
    const Case cases[] = {
        {"a hotspot's icon", action(panel->staticIconActions, "actionDefaultIcon_15"),
         QString::fromUtf8("Zum Einfügen des Hotspots an die gewünschte Stelle im Bild klicken.")},
        {"a lens flare", panel->lensFlareActions[0],
         QString::fromUtf8("Zum Einfügen des Lens Flares an die gewünschte Stelle im Bild klicken.\nHinweis: Lens "
                           "Flares sind im interaktiven Panorama nur dann sichtbar, wenn der Browser WebGL unterstützt "
                           "und nicht blockiert.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        QCoreApplication::sendEvent(panel->newHSButton, &key);
        c.choice->trigger();
        EXPECT_EQ(dialog.Desc->text(), c.hint);
        // Choosing sets an override cursor and no click into the picture follows to end the
        // placement, so the cursor is taken off here before the next case arms again.
        QApplication::restoreOverrideCursor();
    }
}

TEST_F(HotspotsPanel, TheControlsFollowTheSelectedKind)
{
    norv::Hotspot& polygon = add(norv::HotspotShape::ArrowUp);
    polygon.url = "poly";
    norv::Hotspot& picture = add(norv::HotspotShape::Picture);
    picture.url = "pic";
    picture.action = 1;
    picture.infoText = "<b>Info</b>";
    picture.effect = 3;
    // Kind 9 is a lens flare: the table below expects the flare button, and not the hotspot
    // button, to be enabled for it.
    norv::Hotspot& flare = add(norv::HotspotShape(9));
    flare.effect = 3;
    norv::Hotspot& animation = add(norv::HotspotShape::Animation);

    // One row for each kind of selection, with the state each control must have. The first row has
    // no selection and expects everything off.
    const struct
    {
        norv::Hotspot* h;
        bool del, lfForm, hsForm, config, projection, colours;
    } cases[] = {{nullptr, false, false, false, false, false, false},
                 {&polygon, true, false, true, false, false, true},
                 {&picture, true, false, true, true, true, false},
                 {&flare, true, true, false, false, false, false},
                 {&animation, true, false, true, true, true, false}};
    for (const auto& c : cases)
    {
        select(c.h);
        // Used only to label a failure; -1 stands for no selection.
        const int kind = c.h ? int(c.h->shape) : -1;
        EXPECT_EQ(panel->delHSButton->isEnabled(), c.del) << kind;
        EXPECT_EQ(panel->lfFormButton->isEnabled(), c.lfForm) << kind;
        EXPECT_EQ(panel->hsFormButton->isEnabled(), c.hsForm) << kind;
        EXPECT_EQ(panel->hotspotPropBox->isEnabled(), c.hsForm) << kind;
        EXPECT_EQ(panel->hsConfigButton->isEnabled(), c.config) << kind;
        // isVisibleTo asks whether the control would show if the panel did, so the check holds
        // even when the panel is not on the screen.
        EXPECT_EQ(panel->hsProjectionBox->isVisibleTo(panel->widget()), c.projection) << kind;
        EXPECT_EQ(panel->hsColorButton->isVisibleTo(panel->widget()), c.colours) << kind;
    }

    select(&picture);
    // The picture's action 1 checks the info button and brings up page 1 of the stack.
    EXPECT_TRUE(panel->hsTypeInfo->isChecked());
    EXPECT_EQ(panel->stackedHsTypes->currentIndex(), 1);
    EXPECT_EQ(panel->hsInfoBoxEdit->toPlainText(), "<b>Info</b>");
    EXPECT_EQ(panel->hsUrlEdit->text(), "pic");
    // A lens flare empties the texts; the effect box's "Keiner" then also becomes the default.
    select(&flare);
    EXPECT_TRUE(panel->hsUrlEdit->text().isEmpty());
    EXPECT_TRUE(panel->hsInfoBoxEdit->toPlainText().isEmpty());
    EXPECT_EQ(panel->hsEffectBox->currentIndex(), 0);
    // Emptying the form writes through to the selected record, so the flare loses its effect 3.
    EXPECT_EQ(flare.effect, 0);
    EXPECT_EQ(norv::programSettings.applet.hotspotBlendFX, 0);
    // The selection had already moved to the flare when the fields were emptied, so the picture's
    // record keeps its address. Refilling the form before changing the selection would wipe it.
    EXPECT_EQ(picture.url, "pic");

    // A flare changes its variant in place through the change menu.
    panel->lensFlareActions[5]->trigger();
    // The reference still names the record: the variant changes without a new hotspot taking its
    // place.
    EXPECT_EQ(int(flare.shape), 12);

    // Embedding a picture of no width gives it a width; switching back and forth keeps it.
    select(&picture);
    picture.size = 0;
    panel->hsProjectionBox->setCurrentIndex(1);
    EXPECT_EQ(picture.placement, 1);
    EXPECT_FLOAT_EQ(picture.size, 0.1f);
    picture.size = 0.3f;
    // The box is already at 1 and signals only a change, so it has to go through 0 for the
    // embedding step to run a second time.
    panel->hsProjectionBox->setCurrentIndex(0);
    panel->hsProjectionBox->setCurrentIndex(1);
    EXPECT_FLOAT_EQ(picture.size, 0.3f);
}

// The shape button shows a PNG file itself, any other picture reduced on white, an animation its
// still picture and a drawn shape nothing.
TEST_F(HotspotsPanel, TheShapeButtonShowsThePicture)
{
    ScratchFolder files;
    QImage red(16, 16, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The capital extension makes sure that the file is recognised as a PNG whatever its case.
    const QString png = QString::fromStdString(files.file("door.PNG"));
    ASSERT_TRUE(red.save(png, "PNG"));
    // Four times as wide as high, so that fitting it into a square leaves space above and below.
    QImage wideBlue(32, 8, QImage::Format_RGB32);
    wideBlue.fill(Qt::blue);
    const QString jpg = QString::fromStdString(files.file("sign.jpg"));
    ASSERT_TRUE(wideBlue.save(jpg, "JPG", 100));

    norv::Hotspot& file = add(norv::HotspotShape::Picture);
    // Only the path is set and no picture is loaded into the record, so the button has to get its
    // image from the file.
    file.picturePath = png.toStdU16String();
    select(&file);
    ASSERT_FALSE(panel->hsFormButton->icon().isNull());
    EXPECT_EQ(panel->hsFormButton->icon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));

    auto made = norv::HotspotList::create(0.5, 0.5, 0.1, 0.1, norv::HotspotShape::Picture, 0, 0, 0,
                                          jpg.toStdU16String(), nullptr, norv::hotspotPictureProbe());
    ASSERT_NE(made, nullptr);
    // Taken before the move, as made is null afterwards.
    norv::Hotspot* reduced = made.get();
    hotspots().append(std::move(made));
    select(reduced);
    ASSERT_FALSE(panel->hsFormButton->icon().isNull());
    const QImage thumb = panel->hsFormButton->icon().pixmap(32, 32).toImage();
    // In the 32 by 32 icon the 32 by 8 picture covers about rows 12 to 19. Row 1 is therefore the
    // white ground, and row 16 lies in the blue.
    EXPECT_EQ(thumb.pixelColor(16, 1), QColor(Qt::white));
    // JPEG is lossy even at quality 100, so the blue is checked with a margin and not for an exact
    // colour.
    EXPECT_GT(thumb.pixelColor(16, 16).blue(), 200);

    norv::Hotspot& animation = add(norv::HotspotShape::Animation);
    animation.picturePath = u":/anims/BMPS/animations/1x/rings.png";
    select(&animation);
    EXPECT_FALSE(panel->hsFormButton->icon().isNull());
    // A shape without a picture shows the hotspot kind's own picture, never a blank button.
    select(&add(norv::HotspotShape::Ellipse));
    // Icons have no comparison of their own, so both are rendered at the same size and the pixels
    // compared.
    EXPECT_EQ(panel->hsFormButton->icon().pixmap(32, 32).toImage(),
              formIcon(QStringLiteral("hotspots")).pixmap(32, 32).toImage());
}

TEST_F(HotspotsPanel, CancelRestoresTheListAndTheDefaultsAsShown)
{
    // The panel is hidden while the two records are added and then shown again, so that they
    // belong to the state a cancel restores.
    panel->onHide();
    norv::Hotspot& first = add(norv::HotspotShape::Ellipse);
    first.url = "kept";
    add(norv::HotspotShape::Picture);
    panel->onShow();
    EXPECT_EQ(hotspots().current, nullptr);

    select(hotspots().items[0].get());
    // Stands in for the colour dialog: returning true accepts the value written to chosen,
    // returning false is a cancel.
    panel->pickColour = [](QWidget*, int, int& chosen) {
        chosen = 0x123456;
        return true;
    };
    panel->hsColorButton->click();
    EXPECT_EQ(hotspots().items[0]->fillColour, 0x123456);
    // A picked colour goes to the record and also becomes the default for later hotspots, so the
    // cancel has two places to undo.
    EXPECT_EQ(norv::programSettings.applet.hotspotColor, 0x123456);
    panel->pickColour = [](QWidget*, int, int&) { return false; }; // Cancel: nothing changes
    panel->hsBorderButton->click();
    EXPECT_EQ(hotspots().items[0]->borderColour, 0);
    panel->hsUrlEdit->setText(QStringLiteral("changed"));
    select(hotspots().items[1].get());
    panel->delHSButton->click();
    EXPECT_EQ(hotspots().items.size(), 1u);

    panel->cancelButtonClicked(window);
    // The list is read again through the window instead of through references taken earlier, since
    // a cancel may put other records in place.
    ASSERT_EQ(window->panorama()->hotspots->items.size(), 2u);
    // Everything done since the panel was shown is undone: the deleted picture is back, the
    // address is again "kept" instead of "changed", the fill is 0 and the default colour is the
    // one from SetUp.
    EXPECT_EQ(window->panorama()->hotspots->items[0]->url, "kept");
    EXPECT_EQ(window->panorama()->hotspots->items[0]->fillColour, 0);
    EXPECT_EQ(norv::programSettings.applet.hotspotColor, 0xFFA040);
    EXPECT_EQ(window->editState()->mode, norv::EditModeNone);
}

TEST_F(HotspotsPanel, AtMostTwoHundredFiftyHotspotsAndNoFlaresOnAFlatDocument)
{
    // The records are appended directly, without the panel's button, which fills the list exactly
    // to the limit.
    for (int i = 0; i < ToolboxHotspots::maxHotspots; ++i)
        add(norv::HotspotShape::Picture);
    // Selecting refreshes the buttons after the direct appends and gives the delete button a
    // record to work on.
    select(hotspots().items[7].get());
    EXPECT_FALSE(panel->newHSButton->isEnabled());
    // The limit on hotspots does not block a new lens flare; that button depends on the kind of
    // document, as checked below.
    EXPECT_TRUE(panel->newLFButton->isEnabled());
    panel->delHSButton->click();
    EXPECT_EQ(hotspots().items.size(), 249u);
    EXPECT_TRUE(panel->newHSButton->isEnabled());
    window->panorama()->projectKind = 1;
    dialog.refreshState();
    EXPECT_FALSE(panel->newLFButton->isEnabled());
    window->panorama()->projectKind = 0;
}

// Pressing "Neuer Hotspot..." and then changing the shape through the shape button places
// nothing new: the choice changes the selected hotspot.
TEST_F(HotspotsPanel, TheShapeButtonChangesTheSelectedHotspot)
{
    norv::Hotspot& h = add(norv::HotspotShape::Picture);
    h.url = "kept";
    select(&h);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(panel->newHSButton, &key);
    ASSERT_TRUE(handler().newItem);
    QAction* spot = action(panel->staticIconActions, "actionDefaultIcon_21");
    // Queued before the click, because the choice must be made from the event loop that runs while
    // the menu is open. The timer triggers the action and closes the menu, which lets the click
    // return.
    QTimer::singleShot(0, [this, spot] {
        spot->trigger();
        panel->hotspotsPopupMenu->close();
    });
    panel->hsFormButton->click();
    // The earlier press on the new-hotspot button must not turn this choice into a placement, so
    // nothing is pending and the list still has one entry.
    EXPECT_EQ(handler().pendingKind, -1);
    ASSERT_EQ(hotspots().items.size(), 1u);
    // Fetched from the list again, since a change of shape may replace the record. The address
    // must be carried over in either case.
    const norv::Hotspot& changed = *hotspots().items[0];
    EXPECT_EQ(changed.picturePath, u":/hotspots/BMPS/hotspots/1x/spot_green.png");
    EXPECT_EQ(changed.url, "kept");
    EXPECT_TRUE(changed.hasPicture());
    EXPECT_EQ(norv::programSettings.applet.hotspotsLastUsedData[0], u""); // built-in: not recent
}

TEST_F(HotspotsPanel, TheRestartButtonRestartsTheAnimation)
{
    norv::Hotspot& sprite = add(norv::HotspotShape::Animation);
    sprite.frameCount = 8;
    sprite.loopDuration = 1;
    sprite.startDelay = 0.25;
    sprite.currentFrame = 5;
    sprite.loopsPlayed = 2;
    select(&sprite);
    // Opens the popup and loads the selected animation into its widget.
    panel->hsConfigButton->click();
    EXPECT_EQ(panel->configWidget->hotspot(), &sprite);
    panel->configPopup->close();
    // The widget keeps its hotspot after the popup closes, so the restart button still works on
    // it.
    panel->configWidget->updateButton->click();
    EXPECT_EQ(sprite.currentFrame, 0);
    EXPECT_EQ(sprite.loopsPlayed, 0);
    // The restart also refills the remaining delay from startDelay, here 0.25, so the wait runs
    // again before the first frame.
    EXPECT_DOUBLE_EQ(sprite.delayLeft, 0.25);
    // Playing only under the mouse: one pass plays without it.
    panel->configWidget->mouseOverAnimBox->setChecked(true);
    panel->configWidget->updateButton->click();
    EXPECT_EQ(sprite.currentFrame, 1);
    // Deleting the hotspot leaves the popup pointing at nothing rather than at freed memory.
    panel->delHSButton->click();
    EXPECT_EQ(panel->configWidget->hotspot(), nullptr);
    // With no hotspot left, the restart button must do nothing.
    panel->configWidget->updateButton->click();
}

TEST_F(HotspotsPanel, RecentFilesFillTheMenuAndTheSettings)
{
    ScratchFolder files;
    QImage door(16, 16, QImage::Format_ARGB32);
    door.fill(Qt::red);
    const QString path = QString::fromStdString(files.file("door.png"));
    ASSERT_TRUE(door.save(path));
    auto& entries = norv::programSettings.applet.hotspotsLastUsedData;
    // An entry is the text of a JSON array with the path and the two anchor coordinates. A
    // built-in picture is stored here with -1 for both.
    entries[1] = hotspotEntryText(hotspotEntryArray(QStringLiteral(":/anims/BMPS/animations/1x/rings.png"), -1, -1))
                     .toStdU16String();
    entries[2] = u"[\n    \"" + path.toStdU16String() + u"\",\n    3,\n    4\n]\n"; // indented form

    // The menu fills its recent items when it is about to show. Sending the signal directly does
    // this without opening it.
    Q_EMIT panel->hotspotsPopupMenu->aboutToShow();
    // Slots 0 and 3 are empty, so the first and fourth items stay hidden and the filled ones do
    // not move up.
    EXPECT_FALSE(panel->actionLastUsed1->isVisible());
    EXPECT_EQ(panel->actionLastUsed2->text(), "Ring"); // a built-in picture shows its own title
    EXPECT_EQ(panel->actionLastUsed3->text(), "door.png");
    EXPECT_TRUE(panel->actionLastUsed3->toolTip().contains("file:///" + path));
    EXPECT_FALSE(panel->actionLastUsed4->isVisible());

    // A shape change to the recent file: the picture loads, its anchor comes with it and the
    // file (already listed) stays where it is.
    norv::Hotspot& h = add(norv::HotspotShape::Picture);
    select(&h);
    // No new placement is armed, so the recent file changes the selected hotspot instead of adding
    // one.
    panel->actionLastUsed3->trigger();
    ASSERT_EQ(hotspots().items.size(), 1u);
    const norv::Hotspot& changed = *hotspots().items[0];
    EXPECT_EQ(changed.picturePath, path.toStdU16String());
    EXPECT_EQ(changed.anchorX, 3);
    EXPECT_EQ(changed.anchorY, 4);
    EXPECT_EQ(firstJsonArrayValue(QString::fromStdU16String(entries[2])).toString(), path);

    // The entries survive the settings file, one line each.
    platform::ProfileFile file;
    norv::saveSettingsInto(file, nullptr);
    // Copies are needed because entries refers to the live settings, which are cleared next to
    // prove that the values come back from the file.
    const std::u16string saved[4] = {entries[0], entries[1], entries[2], entries[3]};
    for (auto& entry : entries)
        entry.clear();
    norv::SettingsHooks hooks;
    // Reports success in place of preparing a real temporary folder.
    hooks.prepareTempFolder = [] { return true; };
    norv::loadSettingsFrom(platform::ProfileFile::fromBytes(file.toBytes()), hooks);
    // The parsed arrays are compared, not the texts, because the indented entry comes back written
    // differently with the same values.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(parseJsonArrayText(QString::fromStdU16String(entries[i])),
                  parseJsonArrayText(QString::fromStdU16String(saved[i])))
            << i;
}

TEST(HotspotRecentFiles, RememberAndForgetKeepTheOrder)
{
    const auto hotspotOf = [](const char16_t* path) {
        norv::Hotspot h;
        h.picturePath = path;
        h.pictureWidth = h.pictureHeight = 8;
        return h;
    };
    std::u16string list[4];
    for (const char16_t* p : {u"/a.png", u"/b.png", u"/c.png", u"/d.png"})
    {
        const norv::Hotspot h = hotspotOf(p);
        rememberRecentHotspotFile(list, &h);
    }
    const auto paths = [&list] {
        QStringList out;
        for (const auto& e : list)
            out << firstJsonArrayValue(QString::fromStdU16String(e)).toString();
        return out;
    };
    // The newest file is at the front, so the order is the reverse of the one in which they were
    // remembered.
    EXPECT_EQ(paths(), QStringList({"/d.png", "/c.png", "/b.png", "/a.png"}));
    // Neither changes the list: /b.png is already in it and keeps its place, and a path beginning
    // with ":/" is a built-in resource, not a file of the user.
    const norv::Hotspot again = hotspotOf(u"/b.png"), builtIn = hotspotOf(u":/hotspots/x.png");
    rememberRecentHotspotFile(list, &again);
    rememberRecentHotspotFile(list, &builtIn);
    EXPECT_EQ(paths(), QStringList({"/d.png", "/c.png", "/b.png", "/a.png"}));
    const norv::Hotspot fifth = hotspotOf(u"/e.png");
    rememberRecentHotspotFile(list, &fifth);
    // The list holds four, so a fifth file pushes out the oldest, /a.png.
    EXPECT_EQ(paths(), QStringList({"/e.png", "/d.png", "/c.png", "/b.png"}));

    forgetRecentHotspotFile(list, u"/d.png");
    // The later entries move up and the freed slot at the end becomes empty, so the list has no
    // gaps.
    EXPECT_EQ(paths(), QStringList({"/e.png", "/c.png", "/b.png", ""}));
    // Makes the list e, c, e, empty. Forgetting e has to close two gaps and leave c alone at the
    // front.
    list[2] = list[0];
    forgetRecentHotspotFile(list, u"/e.png"); // listed twice: both go
    EXPECT_EQ(paths(), QStringList({"/c.png", "", "", ""}));

    // Text that is valid JSON but not an array gives an empty array, and text that is not JSON
    // gives an empty first value; neither is an error for the caller.
    EXPECT_TRUE(parseJsonArrayText(QStringLiteral("{\"a\": 1}")).isEmpty());
    EXPECT_EQ(firstJsonArrayValue(QStringLiteral("not json")).toString(), QString());
    EXPECT_EQ(defaultIconEntries().size(), 45u);
    EXPECT_EQ(defaultAnimationEntries().size(), 10u);
}

TEST(HotspotIconSets, EveryBuiltInPictureIsThere)
{
    // The pictures are compiled-in resources, so both sets must be registered before a path
    // beginning with ":/" can be loaded.
    initStyleResources();
    norv::initHotspotResources();
    for (const auto* set : {&defaultIconEntries(), &defaultAnimationEntries()})
        for (const IconSetEntry& e : *set)
        {
            // QImage reports a missing or unreadable path only by being null, hence the check on
            // the next line.
            const QImage image(e.imagePath);
            EXPECT_FALSE(image.isNull()) << e.imagePath.toStdString();
            // A preview is optional; only one that is named has to exist.
            if (!e.previewPath.isEmpty())
            {
                EXPECT_FALSE(QImage(e.previewPath).isNull()) << e.previewPath.toStdString();
            }
            // The anchor lies on the picture.
            if (!image.isNull() && e.anchorX >= 0)
            {
                // Entries with a negative anchor are skipped. For the others the point must be a
                // real pixel: in a picture 16 wide, 15 is the last x accepted.
                EXPECT_TRUE(image.rect().contains(e.anchorX, e.anchorY)) << e.imagePath.toStdString();
            }
        }
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(QImage(QStringLiteral(":/hotspots/BMPS/png/flare_typ%1.png").arg(i)).isNull()) << i;
}

TEST(HsConfigWidgetTest, LoadsAndWritesTheAnimation)
{
    HsConfigWidget widget(nullptr);
    // The widget is loaded without a panorama or anything else behind it, so only the hotspot
    // record takes part.
    norv::PanoramaBase* panorama = nullptr;
    norv::Hotspot bitmap;
    bitmap.shape = norv::HotspotShape::Picture;
    bitmap.transparency[0] = 30;
    bitmap.transparency[1] = 10;
    widget.loadHotspot(&bitmap, panorama, nullptr);
    EXPECT_EQ(widget.transparencyEdit->value(), 30);
    EXPECT_EQ(widget.hoverTransparencyEdit->value(), 10);
    EXPECT_FALSE(widget.animationPropertiesBox->isVisibleTo(&widget));
    EXPECT_FALSE(widget.spriteSheetPropertiesBox->isVisibleTo(&widget));
    // The first transparency value is the normal one and the second applies under the mouse; an
    // edit is written to the record at once.
    widget.hoverTransparencyEdit->setValue(55);
    EXPECT_EQ(bitmap.transparency[1], 55);

    norv::Hotspot sprite;
    sprite.shape = norv::HotspotShape::Animation;
    sprite.frameCount = 24;
    sprite.loopDuration = 2.0;
    sprite.loopCount = -1;
    sprite.startDelay = 0.5;
    widget.loadHotspot(&sprite, panorama, nullptr);
    EXPECT_TRUE(widget.animationPropertiesBox->isVisibleTo(&widget));
    EXPECT_FALSE(widget.spriteSheetPropertiesBox->isVisibleTo(&widget));
    // The rate is derived from the record: 24 frames in a loop of 2 seconds are 12 frames a
    // second.
    EXPECT_DOUBLE_EQ(widget.frameRateEdit->value(), 12.0);
    EXPECT_EQ(widget.iterationsEdit->text(), "∞");
    EXPECT_EQ(sprite.loopCount, -1); // loading writes nothing back
    widget.frameRateEdit->setValue(24);
    // A new rate keeps the frame count and changes the times: 24 frames at 24 a second make a loop
    // of 1 second, and each frame lasts 1/24 of a second.
    EXPECT_DOUBLE_EQ(sprite.loopDuration, 1.0);
    EXPECT_DOUBLE_EQ(sprite.frameDuration, 1.0 / 24);
    widget.iterationsEdit->setValue(3);
    EXPECT_EQ(sprite.loopCount, 3);

    widget.mouseOverAnimBox->setChecked(true);
    EXPECT_TRUE(sprite.hoverOnly);
    // An animation that plays only under the mouse has no use for a start delay or a number of
    // loops, so those rows disappear.
    EXPECT_FALSE(widget.delayEdit->isVisibleTo(&widget));
    EXPECT_FALSE(widget.iterationsEdit->isVisibleTo(&widget));
    // Without the timed rows the box asks less room of the popup.
    const int shrunk = widget.animationPropertiesBox->sizeHint().height();
    widget.mouseOverAnimBox->setChecked(false);
    EXPECT_TRUE(widget.delayEdit->isVisibleTo(&widget));
    EXPECT_GT(widget.animationPropertiesBox->sizeHint().height(), shrunk);
}

} // namespace
} // namespace doctest
