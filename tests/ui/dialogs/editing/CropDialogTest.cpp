// The fisheye crop dialog: the fields write the selected image's circle, same-size images follow
// unless "Nur dieses Bild" is checked, and a rejected run gets every circle back.

#include "engine/image/PixelTypes.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "tests/engine/view/DialogTestDocument.h"
#include "ui/dialogs/editing/CropDialog.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using norv::ImageParams;

// Images 0 and 1 are 400 x 300, image 2 is 300 x 300; each has a circle already, so the
// detection leaves them as they are.
struct CropProject
{
    norv::DialogTestDocument doc;
    CropProject()
    {
        // Only images 0 and 1 share a size, so an edit of one may reach the other but not image 2.
        const int sizes[3][2] = {{400, 300}, {400, 300}, {300, 300}};
        for (int i = 0; i < 3; ++i) {
            auto image = std::make_unique<norv::PanoImage>(sizes[i][0], sizes[i][1], norv::PixelType::Rgba8);
            norv::ImageEntry* e = doc.add(std::move(image));
            e->makeWorkingCopy(1.0, nullptr);
            // Centres are fractions of width and height, the radius is a fraction of half the
            // shorter side. Each image gets its own values, (0.52, 0.48, 0.92) for image 2, so a
            // circle copied from another image shows up.
            e->params.circleCentreX = 0.5 + 0.01 * i;
            e->params.circleCentreY = 0.5 - 0.01 * i;
            e->params.circleRadius = 0.9 + 0.01 * i;
        }
    }
    const ImageParams& params(int i) { return doc.panorama.images[std::size_t(i)]->params; }
};

struct Circle
{
    double x, y, r;
};

// Returns the three numbers by value: a circle taken before an edit keeps its old values, while
// params() refers to the live project.
Circle circleOf(const ImageParams& p) { return {p.circleCentreX, p.circleCentreY, p.circleRadius}; }

TEST(CropDialog, FieldsWriteTheCircleAndSameSizeImagesFollowUnlessOnlyThisImage)
{
    // Each state of the check box starts from a new project, so the edits of the first round can't
    // satisfy the second.
    for (const bool onlyThis : {false, true}) {
        SCOPED_TRACE(onlyThis);
        CropProject project;
        const Circle other = circleOf(project.params(2));
        const Circle second = circleOf(project.params(1));
        CropDialog dialog(nullptr, &project.doc.panorama);
        dialog.show();
        ASSERT_EQ(dialog.currentIndex, 0);
        EXPECT_EQ(dialog.findChild<QLabel*>("sizeLabel")->text(), QStringLiteral("400 x 300 Pixel"));
        // The fields show pixels of the 400 x 300 image.
        EXPECT_DOUBLE_EQ(dialog.findChild<QDoubleSpinBox*>("cxEdit")->value(), 200.0);
        // Half the shorter side is 150 pixels, and 0.9 * 150 = 135.
        EXPECT_DOUBLE_EQ(dialog.findChild<QDoubleSpinBox*>("radiusEdit")->value(), 135.0);
        dialog.findChild<QCheckBox*>("imgCheckBox")->setChecked(onlyThis);
        // The pixel values come back as fractions: 220 / 400 = 0.55, 120 / 300 = 0.4 and 165 / 150
        // = 1.1. A radius above 1 is accepted, so the circle may reach beyond the frame.
        dialog.findChild<QDoubleSpinBox*>("cxEdit")->setValue(220.0);
        dialog.findChild<QDoubleSpinBox*>("cyEdit")->setValue(120.0);
        dialog.findChild<QDoubleSpinBox*>("radiusEdit")->setValue(165.0);
        const Circle edited = circleOf(project.params(0));
        EXPECT_DOUBLE_EQ(edited.x, 0.55);
        EXPECT_DOUBLE_EQ(edited.y, 0.4);
        EXPECT_DOUBLE_EQ(edited.r, 1.1);
        const Circle follower = circleOf(project.params(1));
        if (onlyThis) {
            // With the box checked, image 1 still has its starting circle, centre x 0.51 and
            // radius 0.91.
            EXPECT_DOUBLE_EQ(follower.x, second.x);
            EXPECT_DOUBLE_EQ(follower.r, second.r);
        } else {
            // The whole circle, centre too, though only the radius field was last.
            EXPECT_DOUBLE_EQ(follower.x, 0.55);
            EXPECT_DOUBLE_EQ(follower.y, 0.4);
            EXPECT_DOUBLE_EQ(follower.r, 1.1);
        }
        // The square image keeps its own.
        EXPECT_DOUBLE_EQ(circleOf(project.params(2)).r, other.r);
        EXPECT_DOUBLE_EQ(circleOf(project.params(2)).x, other.x);
        dialog.findChild<QPushButton*>("okButton")->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST(CropDialog, RejectedRunAndResetAllPutTheShownCirclesBack)
{
    CropProject project;
    std::vector<Circle> before;
    for (int i = 0; i < 3; ++i) before.push_back(circleOf(project.params(i)));
    // The third argument selects the image shown first; without it the dialog opens on image 0, as
    // the test above expects.
    CropDialog dialog(nullptr, &project.doc.panorama, 2);
    dialog.show();
    EXPECT_EQ(dialog.currentIndex, 2);
    // Ten pixels are a radius of about 0.07 in image 2, far from its 0.92, so the reset has
    // something to undo.
    dialog.findChild<QDoubleSpinBox*>("radiusEdit")->setValue(10.0);
    dialog.findChild<QPushButton*>("resetAllButton")->click();
    EXPECT_DOUBLE_EQ(circleOf(project.params(2)).r, before[2].r);
    // The field has to follow the reset as well as the stored value: 0.92 * 150 = 138 pixels.
    EXPECT_DOUBLE_EQ(dialog.findChild<QDoubleSpinBox*>("radiusEdit")->value(), before[2].r * 150.0);
    // "Entfernen" gives every image the circle around its whole frame, whatever the box says.
    dialog.findChild<QCheckBox*>("imgCheckBox")->setChecked(true);
    // Image 2 is shown and "only this image" is checked, yet image 0 has to change too.
    dialog.findChild<QPushButton*>("removeButton")->click();
    EXPECT_DOUBLE_EQ(circleOf(project.params(0)).r, 5.0 / 3.0); // half diagonal 250 over 150
    // For the square image half the diagonal is 150 * sqrt(2) pixels, which over 150 leaves
    // sqrt(2).
    EXPECT_DOUBLE_EQ(circleOf(project.params(2)).r, std::sqrt(2.0));
    dialog.findChild<QPushButton*>("cancelButton")->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The test calls this itself once the dialog is rejected, so the loop below checks the state
    // after both steps. It covers all three images because the removal also changed ones that were
    // not shown.
    dialog.restoreCircles();
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(circleOf(project.params(i)).x, before[std::size_t(i)].x);
        EXPECT_DOUBLE_EQ(circleOf(project.params(i)).y, before[std::size_t(i)].y);
        EXPECT_DOUBLE_EQ(circleOf(project.params(i)).r, before[std::size_t(i)].r);
    }
}

TEST(CropDialog, ZoomStopsAtItsEnds)
{
    CropProject project;
    CropDialog dialog(nullptr, &project.doc.panorama);
    dialog.show();
    auto* zoomIn = dialog.findChild<QPushButton*>("zoomInButton");
    auto* zoomOut = dialog.findChild<QPushButton*>("zoomOutButton");
    auto* label = dialog.findChild<QLabel*>("zoomLabel");
    // The ends are steps 1 and 30, 29 clicks apart, so 40 clicks reach either end from any step
    // between and then press on against it.
    for (int i = 0; i < 40; ++i) zoomIn->click();
    EXPECT_EQ(dialog.zoomStep, 1);
    EXPECT_EQ(label->text(), QStringLiteral("Ansicht: 1500%"));
    for (int i = 0; i < 40; ++i) zoomOut->click();
    // Higher steps show the image smaller. The label has no decimals: a scale of 1/16 would be
    // 6.25 %, written as 6%.
    EXPECT_EQ(dialog.zoomStep, 30);
    EXPECT_EQ(label->text(), QStringLiteral("Ansicht: 6%"));
    // Starting from the far end, one click has to return to full size, and the fit button must not
    // stay checked beside a fixed zoom.
    dialog.findChild<QPushButton*>("rSizeButton")->click();
    EXPECT_EQ(label->text(), QStringLiteral("Ansicht: 100%"));
    EXPECT_FALSE(dialog.findChild<QPushButton*>("fitButton")->isChecked());
}

} // namespace
