#include "../document/DocumentFixture.h"

#include "ui/toolwindows/ToolboxDialog.h"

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
        dialog.activeWindow = [this] { return window; };
    }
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
    dialog.hide();

    // Lens: the focal length goes back to the value held when the window was shown.
    norv::PanoramaSettings& settings = window->document->settings;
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

TEST_F(ToolWindowOverDocument, OkMarksTheDocumentModified)
{
    window->document->projectState.modified = false;
    dialog.setupForMode(norv::EditModeHotspots, 5);
    dialog.show();
    dialog.OkButton->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(window->document->projectState.modified);
}

} // namespace
} // namespace doctest
