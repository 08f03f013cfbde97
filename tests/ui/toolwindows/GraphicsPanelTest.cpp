#include "../document/DocumentFixture.h"

#include "engine/host/SettingsFile.h"
#include "engine/geometry/Camera3D.h"
#include "engine/project/GraphicOverlayList.h"
#include "engine/view/Renderer3D.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/toolwindows/ToolboxGraphics.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <cmath>

namespace doctest {
namespace {

// What the file dialog answers next: a path, or empty for Cancel.
std::u16string nextPick;
int pickAnswer(std::u16string* path)
{
    *path = nextPick;
    return nextPick.empty() ? 0 : 1;
}

// The graphics panel over a single-row document of three images, with two pictures to insert.
class GraphicsPanel : public DocumentFixture
{
protected:
    void SetUp() override
    {
        DocumentFixture::SetUp();
        open(0);
        dropRig(3);
        dialog.activeWindow = [this] { return window; };
        table.pickBitmap = pickAnswer;
        nextPick.clear();
        wide = picture("wide.png", 400, 100);
        tall = picture("tall.png", 100, 200);
        for (auto& place : norv::programSettings.form.graphicsLastUsed)
            place.clear();
        // The extent of a stitched half-round panorama, which spatial placement works within.
        window->panorama()->extent = {0, 180, -45, 45};
        window->editState()->mode = norv::EditModeGraphics;
        dialog.setupForMode(norv::EditModeGraphics, 1);
        panel = static_cast<ToolboxGraphics*>(dialog.graphics);
        ASSERT_EQ(dialog.activePanel, panel);
    }

    QString picture(const char* name, int w, int h)
    {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        const QString path = QString::fromStdString(files.file(name));
        EXPECT_TRUE(image.save(path));
        return path;
    }
    norv::GraphicOverlayList& graphics() { return *window->panorama()->graphics; }
    int current() { return window->editState()->currentItem; }

    ScratchFolder files;
    ToolboxDialog dialog{nullptr};
    ToolboxGraphics* panel = nullptr;
    QString wide, tall;
};

TEST_F(GraphicsPanel, InsertPlaceSizeAndRemoveReachTheProject)
{
    ASSERT_EQ(panel->insertGraphic(wide), 0);
    ASSERT_EQ(graphics().items.size(), 1u);
    EXPECT_EQ(graphics().items[0].path, wide.toStdU16String());
    EXPECT_EQ(current(), 0);
    EXPECT_TRUE(graphics().items[0].entry->selected);
    EXPECT_EQ(panel->grapicsNameLabel->text(), "Grafik 1:");
    EXPECT_TRUE(panel->mrYawEdit->isEnabled());
    EXPECT_TRUE(panel->delLayerButton->isEnabled());
    EXPECT_EQ(panel->typeBox->currentIndex(), 0);

    // Planar fields: percent of the panorama and degrees of rotation.
    panel->mrYawEdit->setValue(25);
    panel->mrPitchEdit->setValue(40);
    panel->mrRollEdit->setValue(90);
    const auto& g = graphics().items[0];
    EXPECT_DOUBLE_EQ(g.x, 0.25);
    EXPECT_DOUBLE_EQ(g.y, 0.4);
    EXPECT_NEAR(g.angle, M_PI / 2, 1e-12);
    // A 4:1 picture may fill the whole width of a single-row panorama, no more.
    panel->mrSizeEdit->setValue(panel->mrSizeEdit->maximum());
    EXPECT_DOUBLE_EQ(g.size, 1.0);
    EXPECT_DOUBLE_EQ(panel->mrSizeEdit->value(), 100.0);

    // The second graphic: half the width at most, then spatial with a bounded field of view.
    ASSERT_EQ(panel->insertGraphic(tall), 1);
    EXPECT_EQ(panel->grapicsNameLabel->text(), "Grafik 2:");
    panel->mrSizeEdit->setValue(80);
    EXPECT_DOUBLE_EQ(graphics().items[1].size, 0.5);
    EXPECT_DOUBLE_EQ(panel->mrSizeEdit->value(), 50.0);
    panel->typeBox->setCurrentIndex(1);
    EXPECT_TRUE(graphics().items[1].flag);
    EXPECT_EQ(panel->mrYawLabel->text(), "Pan:");
    EXPECT_EQ(panel->mrSizeEdit->suffix(), "°");
    panel->mrSizeEdit->setValue(160);
    const double fov = graphics().items[1].entry->params.hfov;
    EXPECT_NEAR(2 * std::atan(std::tan(fov * M_PI / 360) * 2) * 180 / M_PI, 165.0, 0.01);
    EXPECT_NEAR(panel->mrSizeEdit->value(), fov, 0.01);
    panel->mrPitchEdit->setValue(-30);
    EXPECT_DOUBLE_EQ(graphics().items[1].entry->params.pitch, -30);

    // Removing the current graphic leaves the fields empty and disabled.
    panel->delLayerButton->click();
    ASSERT_EQ(graphics().items.size(), 1u);
    EXPECT_EQ(graphics().items[0].path, wide.toStdU16String());
    EXPECT_EQ(current(), -1);
    EXPECT_FALSE(panel->mrYawEdit->isEnabled());
    EXPECT_EQ(panel->mrYawEdit->value(), 0);
    EXPECT_EQ(panel->typeBox->currentIndex(), 0);
    EXPECT_FALSE(panel->typeBox->isEnabled());
    EXPECT_FALSE(panel->delLayerButton->isEnabled());
    EXPECT_FALSE(panel->grapicsNameLabel->isVisibleTo(panel->widget()));

    // Nadir and zenith exist only for a full sphere.
    EXPECT_TRUE(panel->nadirButton->isHidden());
    window->document->settings.fullCircle = true;
    window->panorama()->extent = {0, 360, -90, 90};
    dialog.refreshState();
    EXPECT_FALSE(panel->nadirButton->isHidden());
    EXPECT_FALSE(panel->zenithButton->isHidden());
    window->panorama()->extent = {0, 360, -80, 90};
    dialog.refreshState();
    EXPECT_TRUE(panel->zenithButton->isHidden());
}

TEST_F(GraphicsPanel, FileDialogAndLastUsedMenu)
{
    // Cancelling the file dialog inserts nothing and leaves nothing current.
    EXPECT_EQ(panel->insertGraphic(QString()), -1);
    EXPECT_TRUE(!window->panorama()->graphics || graphics().items.empty());
    EXPECT_EQ(current(), -1);

    nextPick = tall.toStdU16String();
    panel->addLayerButton->click();
    ASSERT_EQ(graphics().items.size(), 1u);
    ASSERT_EQ(panel->insertGraphic(wide), 1);
    ASSERT_EQ(panel->insertGraphic(wide), 2); // the same file twice: two graphics, same list
    auto& places = norv::programSettings.form.graphicsLastUsed;
    EXPECT_EQ(places[0], wide.toStdU16String());
    EXPECT_EQ(places[1], tall.toStdU16String());
    EXPECT_TRUE(places[2].empty());

    Q_EMIT panel->lastUsedMenu->aboutToShow();
    EXPECT_FALSE(panel->actionLastUsed->isEnabled());
    EXPECT_EQ(panel->actionLastUsed->text(), "zuletzt verwendet:");
    EXPECT_EQ(panel->actionLastUsed1->text(), "wide.png");
    EXPECT_EQ(panel->actionLastUsed2->text(), "tall.png");
    EXPECT_TRUE(panel->actionLastUsed2->isVisible());
    EXPECT_FALSE(panel->actionLastUsed3->isVisible());

    // A last-used file that no longer loads is reported, inserts nothing and leaves the list.
    panel->actionLastUsed2->trigger();
    EXPECT_EQ(graphics().items.size(), 4u);
    ASSERT_TRUE(QFile::remove(tall));
    panel->actionLastUsed2->trigger();
    EXPECT_EQ(graphics().items.size(), 4u);
    EXPECT_EQ(current(), -1);
    EXPECT_EQ(places[0], wide.toStdU16String());
    EXPECT_TRUE(places[1].empty());
}

// A multi-row project: the new graphic sits where the 3D view looks, the target projection is the
// project's and the nadir button turns a cylindrical project spherical.
TEST_F(GraphicsPanel, MultiRowProjectionAndNadir)
{
    delete window;
    window = nullptr;
    placedMultiRow();
    auto& multi = dynamic_cast<norv::PanoramaMultiRow&>(*window->panorama());
    window->DisplayModeTab->setCurrentWidget(window->View3DTab);
    ASSERT_NE(window->renderer3D(), nullptr);
    window->editState()->mode = norv::EditModeGraphics;
    dialog.setupForMode(norv::EditModeGraphics, 1);
    ASSERT_EQ(dialog.activePanel, panel);

    ASSERT_EQ(panel->insertGraphic(wide), 0);
    const auto& g = graphics().items[0];
    // The size passes through the size field (two decimals of a percent) for its limit.
    EXPECT_NEAR(g.size, window->renderer3D()->camera->fov / 1800, 5e-5);
    EXPECT_FALSE(panel->graphicsPrBox->isHidden());
    EXPECT_EQ(panel->graphicsProjBox->currentIndex(), multi.sphericalPreview ? 0 : 1);
    EXPECT_DOUBLE_EQ(panel->mrSizeEdit->maximum(), 50.0);

    multi.sphericalPreview = true;
    panel->graphicsProjBox->setCurrentIndex(1);
    EXPECT_FALSE(multi.sphericalPreview);
    panel->graphicsProjBox->setCurrentIndex(1); // the projection it has: nothing
    EXPECT_FALSE(multi.sphericalPreview);

    panel->nadirButton->click();
    EXPECT_TRUE(multi.sphericalPreview);
    EXPECT_TRUE(g.flag);
    EXPECT_EQ(g.entry->params.pitch, -90);
    EXPECT_EQ(g.entry->params.yaw, 180);
    EXPECT_EQ(g.entry->params.hfov, 20);
    EXPECT_EQ(panel->typeBox->currentIndex(), 1);
    EXPECT_EQ(panel->mrPitchEdit->value(), -90);
    EXPECT_NEAR(window->renderer3D()->camera->pitch, -90, 1e-9); // the 3D view turns to it
}

TEST(GraphicsLastUsed, PushesToTheFrontAndClosesUpAfterAFailure)
{
    std::u16string list[4] = {u"a", u"b", u"c", u"d"};
    ToolboxGraphics::updateLastUsed(list, u"c", true); // listed: no change
    EXPECT_EQ(list[0], u"a");
    EXPECT_EQ(list[2], u"c");
    ToolboxGraphics::updateLastUsed(list, u"e", true); // the oldest goes
    EXPECT_EQ(list[0], u"e");
    EXPECT_EQ(list[3], u"c");
    ToolboxGraphics::updateLastUsed(list, u"a", false);
    EXPECT_EQ(list[0], u"e");
    EXPECT_EQ(list[1], u"b");
    EXPECT_EQ(list[2], u"c");
    EXPECT_TRUE(list[3].empty());
    std::u16string gaps[4] = {u"", u"x", u"", u"y"};
    ToolboxGraphics::updateLastUsed(gaps, u"z", false);
    EXPECT_EQ(gaps[0], u"x");
    EXPECT_EQ(gaps[1], u"y");
    EXPECT_TRUE(gaps[2].empty() && gaps[3].empty());
}

TEST(GraphicsSizeLimits, FollowThePictureShapeAndTheProjectKind)
{
    const struct
    {
        int w, h;
        bool multiRow;
        double limit;
    } cases[] = {{400, 100, false, 1.0}, {100, 200, false, 0.5}, {400, 100, true, 0.5}, {100, 200, true, 0.25}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ToolboxGraphics::planarSizeLimit(c.w, c.h, c.multiRow), c.limit) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(ToolboxGraphics::limitedFieldOfView(40, 100, 200), 40); // within the limits: kept
    EXPECT_NEAR(ToolboxGraphics::limitedFieldOfView(0.01, 200, 100), 0.2, 1e-3);
}

} // namespace
} // namespace doctest
