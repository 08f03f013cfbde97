#include "ui/dialogs/settings/LensParametersDialog.h"

#include "engine/photometric/ColourCorrection.h"
#include "engine/registration/LensDistortionFit.h"
#include "tests/ui/dialogs/settings/ModalDialog.h"
#include "tests/ui/imagemanager/TestProject.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using test::Project;
using test::sized;

void giveLens(norv::ImageEntry* entry, double a, bool vignetting)
{
    const double shift[2] = {0.01, -0.01};
    entry->params.distortion =
        norv::QMRegistration::makeLensDistortion(a, 0.02, 0.03, 0.04, shift, shift, 1, false, 600, 400);
    entry->params.colourCorrection = std::make_unique<norv::ColourCorrection>();
    entry->params.colourCorrection->vignettingEnabled = vignetting;
    entry->params.colourCorrection->vignetting[0] = 0.25f;
}

// A multi-row project of 6000 x 4000 images on a 36 x 24 mm sensor, aligned at 24 mm.
struct LensProject : Project
{
    LensProject()
        : Project(2, {sized(6000, 4000), sized(6000, 4000), sized(4000, 6000), sized(6000, 4000, 1)})
    {
        align();
        auto& s = *panorama()->settings;
        s.sensorWidth = 36;
        s.sensorHeight = 24;
        s.focalLength = 24;
        s.lensMode = 1;
        for (int i = 0; i < 4; ++i) giveLens(images()[i], 0.1 * (i + 1), i != 1);
    }
};

// Everything the dialog may write, to compare a project before and after.
struct LensState
{
    double focal;
    int mode;
    bool fixedLens, fixedVignetting;
    std::vector<std::vector<double>> images;
    bool operator==(const LensState&) const = default;
};

LensState stateOf(norv::PanoramaBase* p)
{
    LensState s{p->settings->focalLength,
                p->settings->lensMode,
                p->settings->fixedLens,
                p->settings->fixedVignetting,
                {}};
    for (norv::ImageEntry* e : p->images) {
        const auto& m = *e->params.distortion;
        const auto& cc = *e->params.colourCorrection;
        s.images.push_back({e->params.hfov, m.a, m.b, m.c, m.d, m.shiftPortrait[0], m.shiftPortrait[1],
                            m.shiftLandscape[0], m.shiftLandscape[1], double(m.lensMode), cc.vignetting[0],
                            cc.vignetting[1], cc.vignetting[2]});
    }
    return s;
}

} // namespace

// Focal length and field of view follow each other by lens type: 18 mm on a 36 x 24 sensor is
// 3000 pixels of a 6000-pixel-wide image, 90 degrees rectilinear and 2 radians as a fisheye.
TEST(LensParametersDialog, FocalLengthAndFieldOfViewFollowEachOther)
{
    const struct
    {
        int lensType;
        double focal;
        double hfov;
    } cases[] = {
        {0, 18, 90},         {1, 18, 114.591559},
        {2, 18, 114.591559}, {0, 36, 2 * std::atan(1.0 / 2) * 180 / M_PI},
        {1, 36, 57.295780},
    };
    LensProject project;
    LensParametersDialog d(nullptr, project.panorama());
    d.open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lensType);
        d.lensCombo->setCurrentIndex(c.lensType);
        d.focalLength->setValue(c.focal);
        EXPECT_NEAR(d.hfovEdit->value(), c.hfov, 1e-3);
        EXPECT_NEAR(d.record.focal, c.focal, 1e-3);
        d.focalLength->setValue(50);
        d.hfovEdit->setValue(c.hfov);
        EXPECT_NEAR(d.record.focal, c.focal, 1e-3);
        EXPECT_NEAR(d.focalLength->value(), c.focal, 1e-3);
    }
    // The combo keeps the focal length and moves the field of view.
    d.lensCombo->setCurrentIndex(0);
    d.focalLength->setValue(18);
    d.lensCombo->setCurrentIndex(2);
    EXPECT_DOUBLE_EQ(d.record.focal, 18);
    EXPECT_NEAR(d.hfovEdit->value(), 114.591559, 1e-3);
    // A field of view of 179 degrees needs far less than the 1 mm the field can show.
    d.lensCombo->setCurrentIndex(0);
    d.hfovEdit->setValue(179);
    EXPECT_LT(d.record.focal, 0.5);
    EXPECT_DOUBLE_EQ(d.focalLength->value(), 1);
}

TEST(LensParametersDialog, LoadsTheFirstPlacedImageOfTheGroup)
{
    LensProject project;
    project.multiRow()->placedImages.erase(project.multiRow()->placedImages.begin()); // image 0 not placed
    project.panorama()->settings->lensMode = 3;
    project.panorama()->settings->fixedVignetting = true;
    LensParametersDialog d(nullptr, project.panorama());
    EXPECT_EQ(d.referenceImage, project.images()[1]);
    EXPECT_DOUBLE_EQ(d.record.a, 0.2);
    EXPECT_DOUBLE_EQ(d.record.xShift, 0.01); // landscape pair
    EXPECT_EQ(d.record.v1, 0.0);             // image 1 has its vignetting off
    EXPECT_EQ(d.lensCombo->currentIndex(), 1);
    EXPECT_DOUBLE_EQ(d.focalLength->value(), 24);
    EXPECT_TRUE(d.distortionCheck->isChecked());
    EXPECT_FALSE(d.vignettingCheck->isChecked());
    EXPECT_TRUE(d.distortionLabel->text().contains(
        QStringLiteral("0.2000, 0.0200, 0.0300, 0.0400, 0.0100, -0.0100")));

    project.panorama()->state->stage = 2; // before the alignment the settings' focal length is not used
    LensParametersDialog early(nullptr, project.panorama());
    EXPECT_DOUBLE_EQ(early.record.focal, 35);
}

// OK writes the settings and every image of the group; Cancel leaves the project as it was.
TEST(LensParametersDialog, OkWritesTheGroupAndCancelNothing)
{
    LensProject project;
    project.panorama()->settings->lensMode = 2; // strong distortion survives the regular entry
    project.panorama()->state->modified = false;
    const LensState before = stateOf(project.panorama());
    {
        ModalDialog<LensParametersDialog> cancel([](LensParametersDialog& d) {
            d.aEdit->setValue(0.5);
            d.focalLength->setValue(18);
            d.reject();
        });
        EXPECT_FALSE(runLensParametersDialog(nullptr, project.panorama()));
        EXPECT_EQ(cancel.count, 1);
    }
    EXPECT_EQ(stateOf(project.panorama()), before);
    EXPECT_FALSE(project.panorama()->state->modified);

    ModalDialog<LensParametersDialog> ok([](LensParametersDialog& d) {
        d.focalLength->setValue(18);
        d.aEdit->setValue(0.05);
        d.xShiftEdit->setValue(0.02);
        d.v1Edit->setValue(-0.5);
        EXPECT_FALSE(d.distortionCheck->isChecked());
        EXPECT_FALSE(d.vignettingCheck->isChecked());
        d.distortionCheck->setChecked(true); // ticking again keeps the edited values
        EXPECT_FALSE(d.distortionBox->isChecked());
        d.buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(runLensParametersDialog(nullptr, project.panorama()));
    EXPECT_TRUE(project.panorama()->state->modified); // closing asks to save the edit
    const auto& s = *project.panorama()->settings;
    EXPECT_EQ(s.lensMode, 2);
    EXPECT_DOUBLE_EQ(s.focalLength, 18);
    EXPECT_FALSE(s.fixedLens);
    EXPECT_TRUE(s.fixedVignetting);
    const auto& images = project.images();
    EXPECT_NEAR(images[0]->params.hfov, 90, 1e-9);
    EXPECT_NEAR(images[2]->params.hfov, 2 * std::atan(4000.0 / 6000) * 180 / M_PI, 1e-9); // portrait
    EXPECT_DOUBLE_EQ(images[0]->params.distortion->a, 0.05);
    EXPECT_DOUBLE_EQ(images[0]->params.distortion->shiftLandscape[0], 0.02);
    EXPECT_DOUBLE_EQ(images[0]->params.distortion->shiftPortrait[0], 0);
    EXPECT_DOUBLE_EQ(images[2]->params.distortion->shiftPortrait[0], 0.02);
    EXPECT_DOUBLE_EQ(images[2]->params.distortion->shiftLandscape[0], 0);
    EXPECT_EQ(images[0]->params.distortion->lensMode, 2);
    EXPECT_FLOAT_EQ(images[0]->params.colourCorrection->vignetting[0], -0.5f);
    EXPECT_FLOAT_EQ(images[1]->params.colourCorrection->vignetting[0], 0.25f); // vignetting off: kept
    EXPECT_EQ(stateOf(project.panorama()).images[3], before.images[3]);        // another group
}

TEST(LensParametersDialog, LensModeByType)
{
    const struct
    {
        int mode, lensType, written;
    } cases[] = {{2, 0, 2}, {1, 0, 1}, {3, 0, 1}, {4, 0, 1}, {1, 1, 3}, {2, 2, 4}, {0, 0, 0}};
    for (const auto& c : cases) {
        LensProject project;
        project.panorama()->settings->lensMode = c.mode;
        LensParametersDialog d(nullptr, project.panorama());
        d.lensCombo->setCurrentIndex(c.lensType);
        d.applyToProject();
        EXPECT_EQ(project.panorama()->settings->lensMode, c.written) << c.mode << " " << c.lensType;
    }
}

TEST(LensParametersDialog, DatabaseEntryIsClampedAndFixesBothGroups)
{
    LensProject project;
    LensParametersDialog d(nullptr, project.panorama());
    d.chooseFromDatabase = [](const LensRecord& current) -> std::optional<LensRecord> {
        EXPECT_TRUE(current.name.empty());
        LensRecord r;
        r.name = u"Weitwinkel";
        r.focal = 14;
        r.lensType = 1;
        r.a = 3; // beyond what the field shows
        r.v2 = -0.3;
        return r;
    };
    d.databaseButton->click();
    EXPECT_FALSE(d.distortionCheck->isChecked());
    EXPECT_FALSE(d.vignettingCheck->isChecked());
    EXPECT_EQ(d.record.name, u"Weitwinkel");
    EXPECT_DOUBLE_EQ(d.record.a, 0.8);
    EXPECT_DOUBLE_EQ(d.aEdit->value(), 0.8);
    EXPECT_DOUBLE_EQ(d.record.v2, -0.3);
    EXPECT_EQ(d.lensCombo->currentIndex(), 1);
    d.applyToProject();
    EXPECT_DOUBLE_EQ(project.images()[0]->params.distortion->a, 0.8);
    EXPECT_TRUE(project.panorama()->settings->fixedLens);
}

// Without a sensor size the conversion counts 1 mm, so no image gets an endless field of view;
// without an image of the group OK is off and nothing is written.
TEST(LensParametersDialog, NoSensorAndNoImageOfTheGroup)
{
    LensProject project;
    project.panorama()->settings->sensorWidth = 0;
    project.panorama()->settings->sensorHeight = 0;
    LensParametersDialog d(nullptr, project.panorama());
    d.applyToProject();
    for (norv::ImageEntry* e : project.images()) EXPECT_TRUE(std::isfinite(e->params.hfov));

    LensProject other;
    const LensState before = stateOf(other.panorama());
    LensParametersDialog none(nullptr, other.panorama(), 5);
    EXPECT_EQ(none.referenceImage, nullptr);
    EXPECT_FALSE(none.buttonBox->button(QDialogButtonBox::Ok)->isEnabled());
    none.applyToProject();
    EXPECT_EQ(stateOf(other.panorama()), before);
}
