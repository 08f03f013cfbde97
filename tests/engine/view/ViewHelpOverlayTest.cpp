/*
 * Exercises the help panel drawn in the view's top right corner: its size, its clicks, its pixels
 * and its texts. The drawing tests set visible, call draw on a plain canvas, and then read
 * hitWidth and hitHeight, which the hit tests use. toggle turns a click into changes of collapsed,
 * contentValid and appSettings.overlayTooltip and fills a dirty rectangle; HelpOverlayAdapter
 * passes the same steps on through its own interface. The setting is global, so the fixture puts
 * it back after each test. Heights of the open panel depend on the fonts, so they are compared
 * with expandedHeight or with bounds, not with fixed numbers.
 */
#include "ViewTestSupport.h"
#include "engine/host/AppSettings.h"
#include "engine/view/ViewState.h"
// Qt's keyword macros (slots) must come after the engine headers.
#include "engine/view/HelpOverlayAdapter.h"
#include "engine/view/ViewHelpOverlay.h"

#include <QImage>
#include <gtest/gtest.h>

namespace norv {
namespace {

struct OverlayFixture
{
    ViewState view;
    // Member initialisers run before the constructor's body, so this holds the value from before
    // the body writes 1. Moving the save into the body after that write would make the destructor
    // restore the wrong value.
    std::uint8_t savedSetting = appSettings.overlayTooltip;

    OverlayFixture()
    {
        // Qt needs a GUI application object before it can lay out text with fonts, so this must
        // come before a test draws the overlay.
        viewtest::ensureGuiApplication();
        appSettings.overlayTooltip = 1;
        view.viewportSize[0] = 800;
        view.viewportSize[1] = 600;
    }
    ~OverlayFixture() { appSettings.overlayTooltip = savedSetting; }
};

// The colour is written as a raw 32-bit word, top byte included. The pixel checks further down
// compare whole words, so a colour with 0xFF in its top byte would no longer equal the expected
// values there.
QImage plainCanvas(int w, int h, std::uint32_t colour)
{
    QImage canvas(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(canvas.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = colour;
    }
    return canvas;
}

TEST(ViewHelpOverlay, SizesFollowTheDpiScale)
{
    OverlayFixture f;
    ViewHelpOverlay overlay(2.0, &f.view);
    // At scale 1.0 the panel is 148 wide, at most 640 high, and 22 by 22 when closed, as the other
    // tests show. Scale 2.0 doubles each: 296, 1280 and, after the draw, 44.
    EXPECT_EQ(overlay.panelWidth, 296);
    EXPECT_EQ(overlay.panelMaxHeight, 1280);
    overlay.visible = true;
    overlay.collapsed = true;
    QImage canvas = plainCanvas(800, 600, 0x00336699);
    const int exposed[4] = {0, 0, 799, 599};
    overlay.draw({2, 5, 3, 1, false}, canvas, exposed);
    EXPECT_EQ(overlay.hitWidth, 44);
    EXPECT_EQ(overlay.hitHeight, 44);
}

TEST(ViewHelpOverlay, LeftClickTogglesAndDirtiesTheWholePanel)
{
    OverlayFixture f;
    ViewHelpOverlay overlay(1.0, &f.view);
    int dirty[4] = {0, 0, 0, 0};
    EXPECT_FALSE(overlay.hitToggle(790, 5)); // invisible: no hit
    // The button is the left one, yet an invisible panel ignores it: collapsed stays false.
    overlay.toggle(dirty, 0, 1);
    EXPECT_FALSE(overlay.collapsed);

    overlay.visible = true;
    QImage canvas = plainCanvas(800, 600, 0x00336699);
    const int exposed[4] = {0, 0, 799, 599};
    overlay.draw({2, 5, 3, 1, false}, canvas, exposed);
    // The hit area is half open: its first column is 800 - hitWidth, the column before that
    // misses, and row hitHeight is already below it.
    EXPECT_TRUE(overlay.hitToggle(800 - overlay.hitWidth, 0));
    EXPECT_FALSE(overlay.hitToggle(799 - overlay.hitWidth, 0));
    EXPECT_FALSE(overlay.hitToggle(799, overlay.hitHeight));

    overlay.toggle(dirty, 0, 2); // right button: nothing
    EXPECT_FALSE(overlay.collapsed);
    overlay.toggle(dirty, 0, 1);
    EXPECT_TRUE(overlay.collapsed);
    EXPECT_TRUE(overlay.clickInProgress);
    EXPECT_FALSE(overlay.contentValid);
    EXPECT_EQ(appSettings.overlayTooltip, 0);
    // The rectangle takes the panel's full size, 148 by 640, whatever height was drawn, since the
    // panel may change between open and closed. Its bottom is not cut to the view's 600 rows.
    EXPECT_EQ(dirty[0], 800 - 148);
    EXPECT_EQ(dirty[1], 0);
    EXPECT_EQ(dirty[2], 800);
    EXPECT_EQ(dirty[3], 640);
}

// A view lower than the open panel (a small screen's) shows it closed, so that its text is not
// cut and the panorama not hidden under it; a click opens it there all the same, and the view
// grown again shows it open.
TEST(ViewHelpOverlay, ALowViewShowsThePanelClosedUntilItIsOpened)
{
    OverlayFixture f;
    f.view.viewportSize[1] = 300;
    ViewHelpOverlay overlay(1.0, &f.view);
    overlay.visible = true;
    QImage canvas = plainCanvas(800, 300, 0x00336699);
    const int exposed[4] = {0, 0, 799, 299};
    const HelpContext context{2, 5, 3, 1, false};
    overlay.draw(context, canvas, exposed);
    // An assertion that stops the test: with a panel of 300 rows or fewer, the view would not be
    // too low and the checks below would mean nothing.
    ASSERT_GT(overlay.expandedHeight, 300) << "the panel's texts fit a view this low";
    EXPECT_EQ(overlay.hitHeight, 22);
    EXPECT_FALSE(overlay.collapsed) << "the user's setting is left as it is";

    // Only the view grows; the canvas keeps its 300 rows. The shown height must therefore follow
    // viewportSize, not the size of the image drawn on.
    f.view.viewportSize[1] = 600;
    overlay.draw(context, canvas, exposed);
    EXPECT_EQ(overlay.hitHeight, overlay.expandedHeight) << "grown, the view shows the panel open";

    f.view.viewportSize[1] = 300;
    overlay.draw(context, canvas, exposed);
    EXPECT_EQ(overlay.hitHeight, 22);
    int dirty[4];
    overlay.toggle(dirty, 0, 1);
    overlay.draw(context, canvas, exposed);
    EXPECT_EQ(overlay.hitHeight, overlay.expandedHeight) << "a click opens the closed panel";
    // This click opened a panel that was closed only for lack of room, so the stored setting stays
    // 1. A left click on a panel shown open stores 0 instead.
    EXPECT_EQ(appSettings.overlayTooltip, 1);

    // The image graph's banner runs along the top of a view narrower than six panels.
    ViewHelpOverlay graph(1.0, &f.view);
    // A fresh overlay, because the one above has been opened by a click and that would hide the
    // automatic closing.
    graph.visible = true;
    f.view.viewportSize[1] = 600;
    QImage wide = plainCanvas(800, 600, 0x00336699);
    const int all[4] = {0, 0, 799, 599};
    // At 600 rows the height is no obstacle, so the width decides: six panels need 6 * 148 = 888
    // pixels, more than 800. At 1200 the banner leaves room and the panel shows open.
    graph.draw({2, 10, 0, 0, false}, wide, all);
    EXPECT_EQ(graph.hitHeight, 22);
    f.view.viewportSize[0] = 1200;
    graph.draw({2, 10, 0, 0, false}, wide, all);
    EXPECT_EQ(graph.hitHeight, graph.expandedHeight);
}

TEST(ViewHelpOverlay, TheHandlersAdapterTogglesAndEndsTheClick)
{
    OverlayFixture f;
    ViewHelpOverlay overlay(1.0, &f.view);
    HelpOverlayAdapter control(overlay);
    DirtyRect dirty;
    control.toggle(790, 5, 1, dirty); // invisible: nothing flips, nothing dirty
    EXPECT_FALSE(control.isShown());
    EXPECT_FALSE(dirty.wanted());

    overlay.visible = true;
    QImage canvas = plainCanvas(800, 600, 0x00336699);
    const int exposed[4] = {0, 0, 799, 599};
    overlay.draw({2, 5, 3, 1, false}, canvas, exposed);
    EXPECT_TRUE(control.hitToggle(799, 0));
    control.toggle(799, 0, 2, dirty); // right button: nothing
    EXPECT_FALSE(dirty.wanted());
    // A left click inside the panel sets all three at once: the panel collapses, the click counts
    // as in progress until endClick, and the dirty rectangle becomes wanted, with the same edges
    // that toggle gives directly.
    control.toggle(799, 0, 1, dirty);
    EXPECT_TRUE(control.isShown());
    EXPECT_TRUE(control.isCollapsed());
    EXPECT_TRUE(control.clickInProgress());
    EXPECT_EQ(dirty.left, 800 - 148);
    EXPECT_EQ(dirty.top, 0);
    EXPECT_EQ(dirty.right, 800);
    EXPECT_EQ(dirty.bottom, 640);
    control.endClick();
    EXPECT_FALSE(control.clickInProgress());
}

TEST(ViewHelpOverlay, ComposesTheGroundHalfTransparentlyAndTheTextOpaquely)
{
    OverlayFixture f;
    ViewHelpOverlay overlay(1.0, &f.view);
    const std::uint32_t ground = 0x00336699;
    // The view stays 800 by 600 while the canvas is 400 wide. The panel is expected against the
    // canvas's right edge, so the positions below count from 400.
    QImage hidden = plainCanvas(400, 700, ground);
    const int exposed[4] = {0, 0, 399, 699};
    overlay.draw({0, 1, 0, 1, false}, hidden, exposed);
    EXPECT_EQ(hidden, plainCanvas(400, 700, ground)); // invisible: nothing drawn

    overlay.visible = true;
    overlay.contentValid = false;
    QImage canvas = plainCanvas(400, 700, ground);
    overlay.draw({0, 1, 0, 1, false}, canvas, exposed);
    const auto at = [&](int x, int y) { return reinterpret_cast<const std::uint32_t*>(canvas.constScanLine(y))[x]; };
    // Averages the three channels in one step. Clearing each channel's lowest bit first keeps the
    // shift from pushing it into the channel below: 0x326698 + 0x202020 = 0x5286B8, halved
    // 0x29435C.
    const std::uint32_t mixed = ((ground & 0xFEFEFE) + (0x202020 & 0xFEFEFE)) >> 1;
    ASSERT_LT(overlay.hitHeight, 640); // the panel's height depends on the fonts; it fits the canvas
    EXPECT_EQ(at(399 - 2, overlay.hitHeight - 30), mixed); // the panel's ground near its right edge
    EXPECT_EQ(at(400 - overlay.hitWidth - 1, 10), ground); // left of the panel
    EXPECT_EQ(at(300, overlay.hitHeight + 1), ground);      // below it
    EXPECT_EQ(at(400 - overlay.hitWidth, overlay.hitHeight - 1), ground); // the rounded corner
    // Counts only pixels that are exactly white, so text blended with the ground would not add to
    // it. The bound of 50 is loose because the glyphs depend on the fonts.
    int white = 0;
    for (int y = 0; y < overlay.hitHeight; ++y)
        for (int x = 400 - overlay.hitWidth; x < 400; ++x) white += at(x, y) == 0xFFFFFF;
    EXPECT_GT(white, 50); // the texts in white, opaque

    // An exposed rectangle away from the panel composes nothing.
    QImage untouched = plainCanvas(400, 700, ground);
    // The rectangle ends at column 100, while the panel, 148 wide at this scale, begins at 400 -
    // 148 = 252.
    const int elsewhere[4] = {0, 200, 100, 699};
    overlay.draw({0, 1, 0, 1, false}, untouched, elsewhere);
    EXPECT_EQ(untouched, plainCanvas(400, 700, ground));
}

TEST(ViewHelpOverlay, TextsFollowKindStageModeAndView)
{
    // Each row gives a context, its exact title, the beginning of its tips and whether a notice is
    // expected. The context {0, 10, 0, 1} occurs twice, differing only in its last flag: when
    // true, the title changes and the notice goes away.
    struct Case
    {
        HelpContext context;
        const char* title;
        const char* tipsStart;
        bool notice;
    } cases[] = {
        {{2, 5, 3, 1, false}, "Panorama - Bildausrichtung bearbeiten",
         "Steuerung der 3D-Ansicht:\n\n-(A) Linke Maustaste:\nBild greifen und verschieben oder an der Ecke eines "
         "Bildes greifen und drehen\n-(B) Rechte Maustaste: Kamera bewegen\n- Mausrad: einzoomen/auszoomen",
         false},
        {{2, 5, 0, 2, false}, "Panorama - Bearbeiten und fertigstellen", "Steuerung der 2D-Ansicht:", true},
        {{2, 5, 0, 0, false}, "Panorama - Bearbeiten und fertigstellen", "Übersicht über die Einzelbilder.", false},
        {{2, 12, 0, 1, false}, "Panorama - Nachbearbeiten und ausgeben", "Das Panorama kann nun mit 'Speichern'", false},
        {{0, 1, 1, 1, false}, "Einreihiges Panorama - Einzelbilder importieren", "Mit 'Importieren...'", false},
        {{0, 10, 0, 1, true}, "Panorama bearbeiten und fertigstellen", "Die Darstellung zeigt nun eine Vorschau des Panoramas.", false},
        {{0, 10, 0, 1, false}, "Einreihiges Panorama - Bearbeiten und fertigstellen", "Die Darstellung zeigt nun", true},
        {{1, 3, 0, 1, false}, "Dokument zusammenfügen - Bearbeiten und fertigstellen", "Die Darstellung zeigt nun eine Vorschau des Dokuments.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(helpTitle(c.context), QString::fromUtf8(c.title));
        EXPECT_TRUE(helpTips(c.context).startsWith(QString::fromUtf8(c.tipsStart))) << helpTips(c.context).toStdString();
        EXPECT_EQ(!helpNotice(c.context).isEmpty(), c.notice);
    }
    // The loop checks only how the tips begin; equality here also shows that nothing follows the
    // text of the first row.
    EXPECT_EQ(helpTips({2, 5, 3, 1, false}), QString::fromUtf8(cases[0].tipsStart)); // the whole text
}

} // namespace
} // namespace norv
