/*
 * Tests the tool window against a real five-image document: its navigation, its page for each edit
 * mode, what Escape, Cancel, OK and Reset do, and the alignment panel's fields. The dialog finds
 * its document through the activeWindow callback, so tests change the document's settings or edit
 * state directly and then let the dialog read them with setupForMode or refreshState. Changes made
 * in the panel are checked in the document, not just in the widgets. A separate test covers the
 * arithmetic that sets the limits of the alignment fields and needs no window.
 */
#include "../document/DocumentFixture.h"

#include "ui/toolwindows/ToolboxAlign.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/toolwindows/ToolboxGridAlign.h"

#include <QSpinBox>

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace doctest {
namespace {

// The tool window over a single-row document of five images.
class ToolWindowOverDocument : public DocumentFixture
{
protected:
    void SetUp() override
    {
        DocumentFixture::SetUp();
        open(0);
        dropRig(5);
        ASSERT_EQ(window->panorama()->images.size(), 5u);
        // The lambda reads the fixture's window member at the time of the call, so the dialog
        // follows whatever window is current then.
        dialog.activeWindow = [this] { return window; };
    }
    // Writes the edit state directly, without the checks of enterMode, and then has the dialog
    // read it. This lets a test place the dialog on a chosen item without clicking through the
    // earlier ones.
    void enter(int mode, int item)
    {
        window->editState()->mode = mode;
        window->editState()->currentItem = item;
        dialog.refreshState();
    }

    ToolboxDialog dialog{nullptr};
};

TEST_F(ToolWindowOverDocument, NavigationStopsAtTheLastOverlapOrTheLastImage)
{
    dialog.setupForMode(norv::EditModeAlign, 1);
    EXPECT_EQ(dialog.windowTitle(), "Bildausrichtung bearbeiten");
    dialog.setupForMode(norv::EditModeExposure, 1);
    EXPECT_EQ(dialog.windowTitle(), "Belichtung");

    const struct
    {
        int mode, item;
        bool prev, next;
    } cases[] = {{norv::EditModeAlign, 0, false, true},
                 {norv::EditModeAlign, 2, true, true},
                 {norv::EditModeAlign, 3, true, false}, // items are the four overlaps
                 {norv::EditModeExposure, 3, true, true},
                 {norv::EditModeExposure, 4, true, false}}; // items are the five images
    // Item 3 shows the difference between the modes: it is the last of four overlaps, so Next is
    // off in alignment, but in exposure a fifth image follows and Next stays on.
    for (const auto& c : cases)
    {
        enter(c.mode, c.item);
        EXPECT_EQ(dialog.prevButton->isEnabled(), c.prev) << c.mode << " " << c.item;
        EXPECT_EQ(dialog.nextButton->isEnabled(), c.next) << c.mode << " " << c.item;
    }
}

TEST_F(ToolWindowOverDocument, EscapeCancelsOnlyTheFinishingModesAndCancelRestoresTheLensAsShown)
{
    // Exposure: Esc leaves the window open.
    dialog.setupForMode(norv::EditModeExposure, 1);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    // Hiding it makes the later show() a new opening, which is when the values for Cancel are
    // taken.
    dialog.hide();

    // Lens: the focal length goes back to the value held when the window was shown.
    norv::PanoramaSettings& settings = window->document->settings;
    // This has to be set before show(): 20 is the value held at opening, 35 is the change made
    // afterwards, and Escape must lead back to 20.
    settings.focalLength = 20;
    dialog.setupForMode(norv::EditModeFocal, 1);
    window->editState()->mode = norv::EditModeFocal;
    EXPECT_EQ(dialog.windowTitle(), "Brennweite und Horizont einstellen");
    dialog.show();
    settings.focalLength = 35;
    settings.fixedLens = true; // not one of the lens settings Cancel takes back
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(settings.focalLength, 20);
    EXPECT_TRUE(settings.fixedLens);
}

// Each edit mode's page: the panel, the title and the banner's text follow the kind of project,
// its stage, the render step and the lens panel's wish for the grid placement.
TEST_F(ToolWindowOverDocument, EachModeShowsItsPanelTitleAndText)
{
    using D = ToolboxDialog;
    // Kind 0 is a single row, 1 a flat document and 2 a multi-row project, as the row names tell.
    // The rows run in order on one dialog, and the last one relies on this: image crop has no
    // page, so it must still show the title and text of the post-processing row before it. A new
    // row belongs above that pair.
    const struct
    {
        const char* name;
        int mode, sub, kind, stage;
        bool grid;
        // A pointer to member lets the table name a panel without reading the dialog; the loop
        // looks it up after the page has been set up.
        ToolboxBase* D::*panel; // null: no panel
        const char* title;
        const char* textPart;
    } cases[] = {
        {"lens, single row", norv::EditModeFocal, 1, 0, 0, false, &D::focal,
         "Brennweite und Horizont einstellen", "die Lage des Horizonts"},
        {"lens, multi-row", norv::EditModeFocal, 1, 2, 0, false, &D::focal, "Vorgaben",
         "Linsenverzeichnung beachtet werden."},
        {"grid, multi-row", norv::EditModeFocal, 1, 2, 0, true, nullptr, "An Gitter ausrichten",
         "Gigapixel-Panoramen."},
        {"grid asked, single row", norv::EditModeFocal, 1, 0, 0, true, nullptr,
         "Brennweite und Horizont einstellen", "die Lage des Horizonts"},
        {"align, single row", norv::EditModeAlign, 1, 0, 0, false, &D::align, "Bildausrichtung bearbeiten",
         "Überlappungsbereich zweier Bilder"},
        {"align, multi-row", norv::EditModeAlign, 1, 2, 0, false, &D::alignMr, "Bildausrichtung bearbeiten",
         "ein Bild greifen"},
        {"exposure, multi-row", norv::EditModeExposure, 1, 2, 0, false, &D::exposure,
         "Belichtung und Weißabgleich", "Einzelbilder möglich."},
        {"exposure, single row", norv::EditModeExposure, 1, 0, 0, false, &D::exposure, "Belichtung",
         "Einzelbilder möglich."},
        {"crop", norv::EditModeRender, 1, 0, 0, false, nullptr, "Bild beschneiden",
         "An den Ecken kann der Bereich gedreht werden."},
        {"render, aligned single row", norv::EditModeRender, 2, 0, 5, false, &D::render,
         "Panorama fertigstellen", "gedreht werden.\nDas Panoramabild"},
        {"render, aligned multi-row", norv::EditModeRender, 2, 2, 5, false, &D::render,
         "Panorama fertigstellen", "eingestellt werden.\nDas Panoramabild"},
        {"render, aligned flat document", norv::EditModeRender, 2, 1, 5, false, &D::render, "Fertigstellen",
         "\nDas Bild wird"},
        {"hotspots", norv::EditModeHotspots, 5, 0, 5, false, &D::hotspots, "Hotspots bearbeiten",
         "Ziel-Adresse"},
        {"horizon", norv::EditModeHorizon, 1, 0, 5, false, &D::horizon, "Horizont begradigen",
         "auf der Markierung liegt."},
        {"graphics", norv::EditModeGraphics, 1, 0, 5, false, &D::graphics, "Grafiken einfügen", "Logos"},
        {"details", norv::EditModeDetails, 1, 0, 5, false, &D::details, "Detailanpassungen",
         "Steuerkreuz"},
        {"blend", norv::EditModeBlend, 1, 0, 5, false, &D::blend, "Überblendungen bearbeiten",
         "fahrende Autos"},
        {"HDR", norv::EditModeHdr, 1, 0, 5, false, &D::hdr, "HDR-Einstellungen bearbeiten",
         "Belichtungsfusion"},
        {"post-processing", norv::EditModePostProcessing, 1, 0, 5, false, &D::postProcessing,
         "Bild nachbearbeiten", "nicht-destruktiven Filtern"},
        // A mode without a page keeps the texts it found and shows no panel.
        {"image crop", norv::EditModeImageCrop, 1, 0, 5, false, nullptr, "Bild nachbearbeiten",
         "nicht-destruktiven Filtern"},
    };
    norv::PanoramaBase& pano = *window->panorama();
    // The loop overwrites kind and stage on a document that is really a single row, so both are
    // kept and put back before the fixture takes the document down.
    const int kind = pano.projectKind, stage = window->document->projectState.stage;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        pano.projectKind = c.kind;
        window->document->projectState.stage = c.stage;
        // The wish for the grid has to be set before setupForMode, which picks the page from it.
        dialog.gridRequested = c.grid;
        dialog.setupForMode(c.mode, c.sub);
        // A null panel means two things: with the grid requested the grid panel is expected,
        // otherwise no panel at all. So "grid asked, single row" expects the grid panel although
        // the title and text are still those of the lens page.
        ToolboxBase* expected = c.panel ? dialog.*c.panel
                                : c.grid ? static_cast<ToolboxBase*>(dialog.gridAlign)
                                         : nullptr;
        EXPECT_EQ(dialog.activePanel, expected);
        // toStdString() yields UTF-8, the same bytes as the literals, and the comparison prints
        // readably when it fails.
        EXPECT_EQ(dialog.windowTitle().toStdString(), c.title);
        EXPECT_TRUE(dialog.Desc->text().contains(QString::fromUtf8(c.textPart)))
            << dialog.Desc->text().toStdString();
    }
    pano.projectKind = kind;
    window->document->projectState.stage = stage;
    dialog.gridRequested = false;
}

TEST_F(ToolWindowOverDocument, OkMarksTheDocumentModified)
{
    // Dropping the images may already have marked the document, so the flag is cleared to make
    // sure that OK sets it.
    window->document->projectState.modified = false;
    dialog.setupForMode(norv::EditModeHotspots, 5);
    dialog.show();
    dialog.OkButton->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(window->document->projectState.modified);
}

} // namespace
} // namespace doctest

namespace doctest {
namespace {

TEST(ToolboxAlignRanges, FollowTheImageSizesAndTheProgramOptions)
{
    // With the options 10, 85 and 10, the largest overlap is 85 per cent of the width, cut to a
    // whole number: 1000 gives 850, 60 gives 51 and 10 gives 8. For the vertical limits take a
    // tenth of the smaller height, t. One end is -t, the other the height difference plus t: 1000
    // over 800 gives -80 and 200 + 80 = 280. For 800 over 1000 the second end is -200 + 80 = -120,
    // and the smaller number comes first.
    const struct
    {
        int w1, h1, w2, h2;
        ToolboxAlign::Ranges expected;
    } cases[] = {{1000, 600, 1000, 600, {17, 850, -60, 60}},
                 {60, 40, 60, 40, {7, 51, -4, 4}},
                 {1000, 1000, 1000, 800, {17, 850, -80, 280}},
                 {1000, 800, 1000, 1000, {17, 850, -120, -80}},
                 {10, 10, 10, 10, {2, 8, -1, 1}}};
    for (const auto& c : cases)
    {
        const auto r = ToolboxAlign::rangesFor(c.w1, c.h1, c.w2, c.h2, 10, 85, 10);
        EXPECT_EQ(r.xMin, c.expected.xMin) << c.w1;
        EXPECT_EQ(r.xMax, c.expected.xMax) << c.w1;
        EXPECT_EQ(r.yMin, c.expected.yMin) << c.h1 << " " << c.h2;
        EXPECT_EQ(r.yMax, c.expected.yMax) << c.h1 << " " << c.h2;
    }
}

TEST_F(ToolWindowOverDocument, TheAlignmentPanelWritesTheOverlapAndResetRestoresIt)
{
    // These options enter the limits of the two spin boxes, and a spin box refuses typed values
    // outside its range, so the numbers typed below depend on them.
    norv::appSettings.minOverlap = 10;
    norv::appSettings.maxOverlap = 85;
    norv::appSettings.maxVertOffset = 10;
    // Overlap 2 joins the images with index 2 and 3, shown to the user as 3 and 4. Its placement
    // is stored in the second of the two, hence index 3.
    norv::PanoImage& second = *window->panorama()->images[3]->workingImage;
    second.placement.overlap = 40;
    second.placement.verticalShift = 3;
    // Placement values exist from the drop on; the tool is offered once the strip is aligned.
    window->document->projectState.stage = 5;
    ASSERT_TRUE(window->editState()->enterMode(norv::EditModeAlign, 2));
    window->editState()->currentItem = 2;
    dialog.setupForMode(norv::EditModeAlign, 1);
    dialog.refreshState();
    // The static_cast checks nothing at run time; it relies on the dialog's align member being a
    // ToolboxAlign.
    auto* panel = static_cast<ToolboxAlign*>(dialog.align);
    ASSERT_EQ(dialog.activePanel, dialog.align);
    EXPECT_EQ(panel->ovStatus->text(), "Bild 3 und 4:");
    EXPECT_EQ(panel->ovXEdit->value(), 40);
    EXPECT_EQ(panel->ovYEdit->value(), 3);

    // Typed values reach the second image of the overlap.
    const struct
    {
        QSpinBox* field;
        int value;
        std::int32_t norv::singlerow::SingleRowPlacement::*member;
    } typed[] = {{panel->ovXEdit, 55, &norv::singlerow::SingleRowPlacement::overlap},
                 {panel->ovYEdit, -5, &norv::singlerow::SingleRowPlacement::verticalShift}};
    for (const auto& t : typed)
    {
        // Selecting the old text first makes the typed digits replace it; otherwise 55 would be
        // inserted into the 40 already there.
        t.field->selectAll();
        QTest::keyClicks(t.field, QString::number(t.value));
        // Enter ends the editing, after which the value must have reached the document.
        QTest::keyClick(t.field, Qt::Key_Enter);
        EXPECT_EQ(second.placement.*t.member, t.value);
    }

    // Reset has to bring back 40 and 3, the values from when the tool was opened, both in the
    // image and in the field.
    dialog.ResetButton->click();
    EXPECT_EQ(second.placement.overlap, 40);
    EXPECT_EQ(second.placement.verticalShift, 3);
    EXPECT_EQ(panel->ovXEdit->value(), 40);

    // Field code 2 of a selection focuses the vertical field.
    dialog.show();
    // Item 1 is the overlap of the images with index 1 and 2, so the label counts them as 2 and 3.
    dialog.selectItem(1, false, 2);
    EXPECT_EQ(panel->ovStatus->text(), "Bild 2 und 3:");
    // focusWidget() names the child that last received the focus within the dialog, even if the
    // desktop has not made the window active. A spin box may hold the focus itself or through the
    // line edit inside it, so both are accepted.
    QWidget* focused = dialog.focusWidget();
    EXPECT_TRUE(focused == panel->ovYEdit || (focused && focused->parentWidget() == panel->ovYEdit));
}

} // namespace
} // namespace doctest
