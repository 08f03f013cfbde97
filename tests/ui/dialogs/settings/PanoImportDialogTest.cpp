#include "ui/dialogs/settings/PanoImportDialog.h"

#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "tests/ui/imagemanager/TestProject.h"
#include "ui/document/MDIChildWin.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double deg = 57.29577951308232;

// A single-row document holding one finished panorama image of width x height.
struct ImportProject
{
    ImportProject(int width, int height) : document(u"Import", 1, 0, {})
    {
        auto* entry = new norv::ImageEntry;
        entry->loadedImage = test::grey(width, height, 0x50);
        entry->workingImage = test::grey(width, height, 0x50);
        norv::insertImageEntry(document.panorama->images, entry, 0);
    }
    norv::singlerow::PanoramaSingleRow& panorama()
    {
        return static_cast<norv::singlerow::PanoramaSingleRow&>(*document.panorama);
    }
    norv::PanoDocument document;
};

struct Shown
{
    bool full;
    int projection;
    double hfov, vfov, tiltMin, tiltMax;
    int horizon;
};

void expectShown(const PanoImportDialog& d, const Shown& s)
{
    EXPECT_EQ(d.typeButton1->isChecked(), s.full);
    EXPECT_EQ(d.typeButton2->isChecked(), !s.full);
    EXPECT_EQ(d.hfovEdit->isEnabled(), !s.full);
    EXPECT_EQ(d.projectionBox->currentIndex(), s.projection);
    EXPECT_NEAR(d.hfovEdit->value(), s.hfov, 0.006);
    EXPECT_NEAR(d.vfovEdit->value(), s.vfov, 0.006);
    EXPECT_NEAR(d.minTiltEdit->value(), s.tiltMin, 0.006);
    EXPECT_NEAR(d.maxTiltEdit->value(), s.tiltMax, 0.006);
    EXPECT_EQ(d.horizonEdit->value(), s.horizon);
}

} // namespace

// The defaults by aspect ratio: 2:1 is a spherical full circle, anything else a cylindrical half.
TEST(PanoImportDialog, ShowingStartsFromTheImagesAspectRatio)
{
    ImportProject sphere(800, 400);
    PanoImportDialog d;
    d.panorama = sphere.document.panorama.get();
    d.show();
    EXPECT_TRUE(sphere.panorama().isImportedPanorama());
    expectShown(d, {true, 1, 360, 180, -90, 90, 50});
    EXPECT_TRUE(sphere.document.settings.fullCircle);

    ImportProject wide(800, 410);
    d.hide();
    d.panorama = wide.document.panorama.get();
    d.show();
    // Cylinder of 800 pixels over 180 degrees, horizon in the middle.
    const double f = 800 * deg / 180, t = deg * std::atan(205 / f);
    expectShown(d, {false, 0, 180, 2 * t, -t, t, 50});
    EXPECT_DOUBLE_EQ(wide.panorama().importedPanRange, 180);
}

// Each edit's effect on the extent, in the order a user might make them (spherical, then
// cylindrical), against the formulas of the two projections.
TEST(PanoImportDialog, EditsRecomputeTheExtent)
{
    ImportProject project(800, 400);
    auto& p = project.panorama();
    PanoImportDialog d;
    d.panorama = &p;
    d.show();

    d.typeButton2->click(); // partial, still spherical: 180 degrees wide, 90 high
    expectShown(d, {false, 1, 180, 90, -45, 45, 50});

    d.minTiltEdit->setValue(-30); // range -30..45: horizon at 30/75 of the height, 150 degrees wide
    EXPECT_NEAR(p.importedHorizon, 0.4, 1e-12);
    EXPECT_NEAR(p.importedPanRange, 150, 1e-9);
    expectShown(d, {false, 1, 150, 75, -30, 45, 60});

    d.horizonEdit->setValue(25);
    EXPECT_DOUBLE_EQ(p.settings->horizon, 0.75);
    expectShown(d, {false, 1, 150, 75, -56.25, 18.75, 25});

    d.vfovEdit->setValue(60); // spherical: 60 x 800 / 400
    expectShown(d, {false, 1, 120, 60, -45, 15, 25});

    d.projectionBox->setCurrentIndex(0); // cylindrical over the same 120 degrees
    const double f = 800 * deg / 120;
    expectShown(d, {false, 0, 120, deg * (std::atan(300 / f) + std::atan(100 / f)), -deg * std::atan(300 / f),
                    deg * std::atan(100 / f), 25});

    d.hfovEdit->setValue(200);
    const double g = 800 * deg / 200;
    EXPECT_NEAR(d.minTiltEdit->value(), -deg * std::atan(300 / g), 0.006);
    EXPECT_DOUBLE_EQ(p.importedPanRange, 200);

    d.typeButton1->click(); // back to the full circle: the width is 360 degrees again
    EXPECT_TRUE(p.settings->fullCircle);
    EXPECT_NEAR(d.hfovEdit->value(), 360, 1e-9);
    EXPECT_FALSE(d.hfovEdit->isEnabled());
}

// A lower tilt above the upper one pushes the upper to one degree more without its own slot; an
// upper tilt below the lower pulls the lower to one degree less.
TEST(PanoImportDialog, TiltFieldsKeepOneDegreeApart)
{
    ImportProject project(800, 400);
    PanoImportDialog d;
    d.panorama = &project.panorama();
    d.show();
    d.typeButton2->click();
    int upperChanges = 0;
    QObject::connect(d.maxTiltEdit, qOverload<double>(&QDoubleSpinBox::valueChanged),
                     [&] { ++upperChanges; });
    {
        const QSignalBlocker quiet(d.maxTiltEdit);
        d.maxTiltEdit->setValue(30);
    }
    d.minTiltEdit->setValue(40);
    EXPECT_EQ(upperChanges, 0);
    // Spherical: the range 40..41 puts the horizon 40 degrees below the image: h = -40.
    EXPECT_DOUBLE_EQ(project.panorama().importedHorizon, -40);
    EXPECT_NEAR(project.panorama().importedPanRange, 2, 1e-9);

    d.maxTiltEdit->setValue(10);
    EXPECT_DOUBLE_EQ(d.minTiltEdit->value(), 9);
}

// Edits that give no extent (no vertical field at all, a cylinder of half a turn) keep what was
// there; a project that is not an imported panorama is never touched.
TEST(PanoImportDialog, EditsWithoutAnExtentAreRefused)
{
    ImportProject project(800, 410);
    auto& p = project.panorama();
    PanoImportDialog d;
    d.panorama = &p;
    d.show();
    const norv::PanoExtent before = p.extent;
    const double vfov = d.vfovEdit->value();
    d.vfovEdit->setValue(0);
    EXPECT_EQ(p.extent.panMax, before.panMax);
    EXPECT_NEAR(d.vfovEdit->value(), vfov, 1e-9);
    d.vfovEdit->setValue(180); // cylindrical: taken as 179
    EXPECT_TRUE(std::isfinite(p.extent.panMax));
    EXPECT_GT(p.extent.panMax, 0);
    EXPECT_TRUE(std::isfinite(p.importedPanRange));

    ImportProject plain(800, 400);
    PanoImportDialog other;
    other.panorama = &plain.panorama(); // never shown: not marked imported
    const norv::PanoExtent untouched = plain.panorama().extent;
    other.hfovEdit->setValue(100);
    other.typeButton1->click();
    other.horizonEdit->setValue(10);
    EXPECT_EQ(plain.panorama().extent.panMax, untouched.panMax);
    EXPECT_FALSE(plain.panorama().isImportedPanorama());
}

// The horizon button closes and asks for the horizon step; showing again starts afresh.
TEST(PanoImportDialog, CloseAndReopen)
{
    ImportProject project(800, 400);
    PanoImportDialog d;
    int disabled = 0, enabled = 0;
    d.disableUi = [&] { ++disabled; };
    d.enableUi = [&] { ++enabled; };
    d.panorama = &project.panorama();
    d.show();
    EXPECT_TRUE(isPanoImportDialogVisible());
    d.typeButton2->click();
    d.horizonEdit->setValue(20);
    d.horizonButton->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(d.continueWithHorizon);
    EXPECT_EQ(enabled, 1);
    d.show();
    EXPECT_EQ(disabled, 2);
    EXPECT_FALSE(d.continueWithHorizon);
    expectShown(d, {true, 1, 360, 180, -90, 90, 50});
    d.closeButton->click();
    EXPECT_FALSE(d.continueWithHorizon);
}

// Closing finishes the document: the image faces the middle of the pan range, and the import goes
// on with the render-and-crop step, or with the horizon step after the horizon button.
TEST(PanoImportDialog, ClosingFinishesTheDocument)
{
    auto document =
        std::make_unique<norv::PanoDocument>(u"Import", 1, 0, norv::PanoDocument::PreviewFinished());
    auto* entry = new norv::ImageEntry;
    entry->loadedImage = test::grey(800, 410, 0x50);
    entry->workingImage = test::grey(800, 410, 0x50);
    entry->params.pitch = 5;
    norv::insertImageEntry(document->panorama->images, entry, 0);
    norv::PanoramaBase* panorama = document->panorama.get();
    MDIChildWin window(nullptr, std::move(document));

    PanoImportDialog d;
    std::vector<bool> continued;
    int actionsUpdated = 0;
    d.continueImport = [&](bool withHorizon) { continued.push_back(withHorizon); };
    d.updateActions = [&] { ++actionsUpdated; };
    d.documentWindow = &window;
    d.panorama = panorama;
    d.show();
    d.hfovEdit->setValue(120);
    d.closeButton->click();
    EXPECT_EQ(continued, std::vector<bool>{false});
    EXPECT_EQ(actionsUpdated, 1);
    EXPECT_DOUBLE_EQ(entry->params.yaw, 60); // half of the 120 degrees chosen
    EXPECT_DOUBLE_EQ(entry->params.pitch, 0);
    EXPECT_EQ(window.editMode, 0);

    d.show();
    d.horizonButton->click();
    EXPECT_EQ(continued, (std::vector<bool>{false, true}));
}
