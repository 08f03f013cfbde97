// The control-point editor on a rig cut from a photograph and aligned: edits stay in the working
// copy until OK, "Ausrichtung aktualisieren" writes them back and re-aligns, a click pair places a
// point exactly where the pointer was at any zoom.

#include "engine/matching/ImagePair.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/registration/KeypointEditorPairs.h"
#include "engine/view/EditorRenderer.h"
#include "tests/engine/project/multirow/AlignedRig.h"
#include "tests/support/RequiredReference.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/dialogs/editing/KeypointEditorDialog.h"
#include "ui/document/ScrollCanvasWidget.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

#include <unistd.h>

namespace {

using norv::ImagePair;

// Every stored field of every point of every pair, for an exact comparison.
struct PairRecord
{
    int a, b;
    std::vector<std::array<double, 5>> points; // xA, yA, xB, yB, residual
    std::vector<int> flags;
    bool operator==(const PairRecord&) const = default;
};

std::vector<PairRecord> record(const std::vector<std::unique_ptr<ImagePair>>& pairs)
{
    std::vector<PairRecord> out;
    for (const auto& p : pairs) {
        PairRecord r{p->imageA, p->imageB, {}, {}};
        for (const norv::ControlPoint& c : p->points) {
            r.points.push_back({c.xA, c.yA, c.xB, c.yB, c.residual});
            r.flags.push_back(c.flags);
        }
        out.push_back(r);
    }
    return out;
}

struct AlignedRig : norv::test::AlignedRig
{
    AlignedRig() : norv::test::AlignedRig(u"editor") {}
};

AlignedRig& rig()
{
    static AlignedRig shared;
    return shared;
}

#define NEED_RIG()                                                                                              \
    if (!std::filesystem::exists(norv::test::wallpaper("Path", "1920x1200.jpg")))                              \
        NORV_SKIP_WITHOUT_REFERENCE() << "the wallpaper is missing (scripts/setup)";                          \
    ASSERT_TRUE(rig().ready) << rig().panorama.alignmentMessage

QPushButton* button(QWidget& dialog, const char* name) { return dialog.findChild<QPushButton*>(name); }

std::vector<double> orientations(const norv::PanoramaMultiRow& panorama)
{
    std::vector<double> out;
    for (const norv::ImageEntry* e : panorama.images) out.insert(out.end(), {e->params.yaw, e->params.pitch, e->params.roll});
    return out;
}

TEST(KeypointEditorDialog, CancelLeavesTheProjectsControlPointsExactly)
{
    NEED_RIG();
    norv::PanoramaMultiRow& pano = rig().panorama;
    const auto before = record(pano.matchGraph.pairs);
    ASSERT_FALSE(before.empty());
    KeypointEditorDialog dialog(nullptr, &pano, -1, -1);
    dialog.show();
    // The first link of image 1 is open in the panes.
    ASSERT_GE(dialog.currentLink, 0);
    const ImagePair& link = *dialog.workingCopy()->pairs[std::size_t(dialog.currentLink)];
    EXPECT_TRUE((link.imageA == dialog.shownLeft && link.imageB == dialog.shownRight) ||
                (link.imageB == dialog.shownLeft && link.imageA == dialog.shownRight));
    const int count = link.pointCount();
    ASSERT_GE(count, 3);
    auto* kpView = dialog.findChild<QTableView*>("kpView");
    kpView->selectRow(0);
    button(dialog, "delCPButton")->click();
    EXPECT_EQ(int(dialog.points().size()), count - 1);
    EXPECT_NE(record(dialog.workingCopy()->pairs), before);
    // Nothing of the edit reached the project.
    EXPECT_EQ(record(pano.matchGraph.pairs), before);
    button(dialog, "cancelButton")->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.changed);
    EXPECT_EQ(record(pano.matchGraph.pairs), before);
}

TEST(KeypointEditorDialog, DeletingALinksPointsAndUpdatingTheAlignmentChangesTheSolution)
{
    NEED_RIG();
    // A rig of its own: this test changes the project.
    AlignedRig own;
    ASSERT_TRUE(own.ready);
    norv::PanoramaMultiRow& pano = own.panorama;
    const std::vector<double> solution = orientations(pano);
    const std::size_t links = pano.matchGraph.pairs.size();
    KeypointEditorDialog dialog(nullptr, &pano, 0, 1);
    dialog.show();
    ASSERT_GE(dialog.currentLink, 0);
    const int a = dialog.shownLeft, b = dialog.shownRight;
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    dialog.findChild<QTableView*>("kpView")->selectAll();
    button(dialog, "delCPButton")->click();
    // Every point gone: the link goes with them.
    EXPECT_EQ(dialog.currentLink, -1);
    EXPECT_EQ(dialog.workingCopy()->pairs.size(), links - 1);
    EXPECT_TRUE(dialog.workingCopy()->modified);

    button(dialog, "alignButton")->click();
    ASSERT_EQ(pano.matchGraph.pairs.size(), links - 1);
    for (const auto& p : pano.matchGraph.pairs) EXPECT_FALSE((p->imageA == a && p->imageB == b) || (p->imageA == b && p->imageB == a));
    const std::vector<double> after = orientations(pano);
    double largest = 0;
    for (std::size_t i = 0; i < after.size(); ++i) largest = std::max(largest, std::fabs(after[i] - solution[i]));
    EXPECT_GT(largest, 1e-6);
    EXPECT_FALSE(dialog.changed);
    EXPECT_FALSE(dialog.workingCopy()->modified);
    // The re-alignment stays when the dialog is cancelled afterwards.
    button(dialog, "cancelButton")->click();
    EXPECT_EQ(pano.matchGraph.pairs.size(), links - 1);
    EXPECT_FALSE(dialog.changed);
}

TEST(KeypointEditorDialog, ALinkOpenedUnderItsSecondImageShowsThatImageLeftAndArrowsMoveItsEnd)
{
    NEED_RIG();
    norv::PanoramaMultiRow& pano = rig().panorama;
    const auto before = record(pano.matchGraph.pairs);
    KeypointEditorDialog dialog(nullptr, &pano, -1, -1);
    dialog.show();
    // Every link is listed under each of its images, after that image's heading.
    const auto& rows = dialog.links();
    std::map<int, int> listed;
    for (const EditorLinkRow& r : rows)
        if (r.isLink) ++listed[r.linkIndex];
    ASSERT_EQ(listed.size(), dialog.workingCopy()->pairs.size());
    for (const auto& [link, count] : listed) EXPECT_EQ(count, 2) << link;
    // The row of link 0 under its second image.
    const ImagePair& link = *dialog.workingCopy()->pairs[0];
    int row = -1;
    for (int i = 0; i < int(rows.size()); ++i)
        if (rows[std::size_t(i)].isLink && rows[std::size_t(i)].linkIndex == 0 && rows[std::size_t(i)].image == link.imageB)
            row = i;
    ASSERT_GE(row, 0);
    auto* linkView = dialog.findChild<QTableView*>("linkView");
    dialog.on_linkView_doubleClicked(linkView->model()->index(row, 0));
    EXPECT_EQ(dialog.shownLeft, link.imageB);
    EXPECT_EQ(dialog.shownRight, link.imageA);
    EXPECT_EQ(dialog.currentLink, 0);
    // Headings are never selected.
    for (const QModelIndex& index : linkView->selectionModel()->selectedIndexes())
        EXPECT_TRUE(rows[std::size_t(linkView->model()->index(index.row(), 0).data(Qt::UserRole).toInt())].isLink);
    // The left position column shows the second image's end of the point.
    auto* kpView = dialog.findChild<QTableView*>("kpView");
    const int point = kpView->model()->index(0, 0).data(Qt::UserRole).toInt();
    const norv::ControlPoint c = link.points[std::size_t(point)];
    EXPECT_EQ(kpView->model()->index(0, 1).data().toString(),
              QString::asprintf("[%d/%d]", int(c.xB + 0.5), int(c.yB + 0.5)));
    // The selected row's point is current; Right on the left pane moves its end in that pane's image.
    kpView->selectRow(0);
    QTest::keyClick(dialog.pane(true), Qt::Key_Right);
    QTest::keyClick(dialog.pane(true), Qt::Key_Down);
    const norv::ControlPoint moved = dialog.workingCopy()->pairs[0]->points[std::size_t(point)];
    EXPECT_DOUBLE_EQ(moved.xB, c.xB + 1);
    EXPECT_DOUBLE_EQ(moved.yB, c.yB + 1);
    EXPECT_DOUBLE_EQ(moved.xA, c.xA);
    EXPECT_EQ(moved.residual, -1.0);
    EXPECT_TRUE(dialog.workingCopy()->modified);
    button(dialog, "cancelButton")->click();
    EXPECT_EQ(record(pano.matchGraph.pairs), before);
}

TEST(KeypointEditorDialog, DeviationsAreWrittenInTheUsersNotation)
{
    NEED_RIG();
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    KeypointEditorDialog dialog(nullptr, &rig().panorama, -1, -1);
    dialog.show();
    auto* model = dialog.findChild<QTableView*>("linkView")->model();
    int checked = 0;
    for (int i = 0; i < int(dialog.links().size()); ++i) {
        const EditorLinkRow& r = dialog.links()[std::size_t(i)];
        if (!r.isLink || r.deviation < 0) continue;
        const QString text = model->index(i, 2).data().toString();
        EXPECT_EQ(text, QString::number(r.deviation, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(',')) + '%');
        ++checked;
    }
    QLocale::setDefault(saved);
    EXPECT_GT(checked, 0);
    button(dialog, "cancelButton")->click();
}

// "Weitere Bild-Verknüpfungen suchen": with every overlapping pair linked it says so and leaves
// the alignment alone; a link deleted in the editor (not yet written back) is found again.
TEST(KeypointEditorDialog, SearchingFurtherLinksFindsALinkDeletedInTheEditor)
{
    NEED_RIG();
    AlignedRig own;
    ASSERT_TRUE(own.ready);
    norv::PanoramaMultiRow& pano = own.panorama;
    const std::size_t links = pano.matchGraph.pairs.size();
    const std::vector<double> solution = orientations(pano);
    KeypointEditorDialog dialog(nullptr, &pano, 0, 1);
    dialog.show();
    ASSERT_GE(dialog.currentLink, 0);
    {
        ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
        button(dialog, "addImgLinksButton")->click();
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.title.toStdString(), "Information");
        EXPECT_EQ(answer.text.toStdString(), "Es konnten keine weiteren Bilder verknüpft werden.");
        EXPECT_EQ(answer.parent, &dialog);
    }
    EXPECT_EQ(orientations(pano), solution);
    EXPECT_EQ(pano.matchGraph.pairs.size(), links);

    dialog.findChild<QTableView*>("kpView")->selectAll();
    button(dialog, "delCPButton")->click();
    ASSERT_EQ(dialog.workingCopy()->pairs.size(), links - 1);
    {
        ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
        button(dialog, "addImgLinksButton")->click();
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.text.toStdString(), "Es wurde eine Bildverknüpfung ergänzt.");
    }
    ASSERT_EQ(pano.matchGraph.pairs.size(), links);
    ASSERT_EQ(dialog.workingCopy()->pairs.size(), links);
    const ImagePair* found = own.link(0, 1);
    ASSERT_NE(found, nullptr);
    EXPECT_GE(found->pointCount(), 6);
    EXPECT_FALSE(dialog.workingCopy()->modified);
    button(dialog, "cancelButton")->click();
    EXPECT_EQ(pano.matchGraph.pairs.size(), links);
}

// "Schlechte Kontrollpunkte entfernen" on a project holding a point 60 pixels off that no
// alignment has measured yet: the point goes; the third run disables the button.
TEST(KeypointEditorDialog, RemovingBadControlPointsDropsAPointFarOffAndEndsAfterThreeRuns)
{
    NEED_RIG();
    AlignedRig own;
    ASSERT_TRUE(own.ready);
    norv::PanoramaMultiRow& pano = own.panorama;
    ImagePair* pair = own.mostPoints();
    const norv::ControlPoint good = pair->points.front();
    const double xB = good.xB + 60.0 < own.rig.width ? good.xB + 60.0 : good.xB - 60.0;
    pair->addControlPoint(good.xA, good.yA, xB, good.yB, true, 0);
    const int a = pair->imageA, b = pair->imageB;
    KeypointEditorDialog dialog(nullptr, &pano, a, b);
    dialog.show();
    QPushButton* remove = button(dialog, "removeBadButton");
    remove->click();
    for (const auto& p : pano.matchGraph.pairs)
        for (const norv::ControlPoint& c : p->points) {
            EXPECT_FALSE(c.xA == good.xA && c.yA == good.yA && c.xB == xB) << "the point 60 px off is still there";
            EXPECT_LT(c.residual, 1.0);
        }
    EXPECT_EQ(dialog.shownLeft, a);
    EXPECT_EQ(dialog.shownRight, b);
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_FALSE(remove->isEnabled());
    button(dialog, "cancelButton")->click();
}

// Drags an area with the left button held in a pane of the area tool.
void dragArea(ScrollCanvasWidget* pane, QPoint from, QPoint to)
{
    QWidget* viewport = pane->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    for (int k = 1; k <= 4; ++k) {
        const QPoint at = from + (to - from) * k / 4;
        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
}

TEST(KeypointEditorDialog, MarkedAreasInBothPanesAddTheirMatchesOnce)
{
    NEED_RIG();
    norv::PanoramaMultiRow& pano = rig().panorama;
    const auto before = record(pano.matchGraph.pairs);
    KeypointEditorDialog dialog(nullptr, &pano, 0, 1);
    dialog.resize(1400, 900);
    dialog.show();
    ASSERT_GE(dialog.currentLink, 0);
    // Without the link's points the area matching has to find its own.
    dialog.findChild<QTableView*>("kpView")->selectAll();
    button(dialog, "delCPButton")->click();
    ASSERT_EQ(dialog.currentLink, -1);
    button(dialog, "areaButton")->click();
    ASSERT_EQ(dialog.renderer(true)->pointer.mode, 1);
    button(dialog, "rSizeButton")->click();
    for (bool left : {true, false}) {
        dialog.pane(left)->horizontalScrollBar()->setValue(0);
        dialog.pane(left)->verticalScrollBar()->setValue(0);
    }
    // The whole of both images at 100 %: the first area waits for the second.
    dragArea(dialog.pane(true), QPoint(1, 1), QPoint(398, 298));
    EXPECT_EQ(dialog.currentLink, -1);
    dragArea(dialog.pane(false), QPoint(1, 1), QPoint(398, 298));
    ASSERT_GE(dialog.currentLink, 0);
    const int found = dialog.workingCopy()->pairs[std::size_t(dialog.currentLink)]->pointCount();
    EXPECT_GE(found, 3);
    EXPECT_EQ(int(dialog.points().size()), found);
    // The areas are gone after the run; the same areas again find only points the link has.
    EXPECT_EQ(dialog.renderer(true)->pointer.area[0], -1);
    dragArea(dialog.pane(true), QPoint(1, 1), QPoint(398, 298));
    dragArea(dialog.pane(false), QPoint(1, 1), QPoint(398, 298));
    EXPECT_EQ(dialog.workingCopy()->pairs[std::size_t(dialog.currentLink)]->pointCount(), found);
    button(dialog, "cancelButton")->click();
    EXPECT_EQ(record(pano.matchGraph.pairs), before);
}

struct ZoomCase
{
    int zoomIndex; // 15 is 100 %
    QPoint left, right;
};

class KeypointEditorClicks : public ::testing::TestWithParam<ZoomCase>
{
};

TEST_P(KeypointEditorClicks, APointLandsAtTheClickedImageCoordinate)
{
    NEED_RIG();
    const ZoomCase c = GetParam();
    norv::PanoramaMultiRow& pano = rig().panorama;
    const auto before = record(pano.matchGraph.pairs);
    // Images 3 and 5 do not overlap: their new link starts empty, so no click hits a point.
    KeypointEditorDialog dialog(nullptr, &pano, 3, 5);
    dialog.resize(1400, 900);
    dialog.show();
    ASSERT_EQ(dialog.shownLeft, 3);
    ASSERT_EQ(dialog.shownRight, 5);
    ASSERT_EQ(dialog.currentLink, -1);
    // The point tool, whatever an earlier opening left chosen.
    dialog.findChild<QPushButton*>("pointButton")->setChecked(true);
    button(dialog, "rSizeButton")->click();
    while (dialog.zoomIndex > c.zoomIndex) button(dialog, "zoomInButton")->click();
    while (dialog.zoomIndex < c.zoomIndex) button(dialog, "zoomOutButton")->click();
    ASSERT_EQ(dialog.zoomIndex, c.zoomIndex);
    const double scale = c.zoomIndex <= 14 ? 16.0 - c.zoomIndex : 1.0 / (c.zoomIndex - 14);
    // Scrolled a little where the image is larger than the pane.
    for (bool left : {true, false}) {
        ScrollCanvasWidget* pane = dialog.pane(left);
        pane->horizontalScrollBar()->setValue(pane->horizontalScrollBar()->maximum() / 3);
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum() / 2);
    }
    const auto expected = [&](bool left, QPoint p) {
        ScrollCanvasWidget* pane = dialog.pane(left);
        return std::array<double, 2>{(p.x() + pane->horizontalScrollBar()->value()) / scale,
                                     (p.y() + pane->verticalScrollBar()->value()) / scale};
    };
    const auto l = expected(true, c.left), r = expected(false, c.right);
    QTest::mouseClick(dialog.pane(true)->viewport(), Qt::LeftButton, {}, c.left);
    EXPECT_EQ(dialog.currentLink, -1); // one marker waits for the other
    QTest::mouseClick(dialog.pane(false)->viewport(), Qt::LeftButton, {}, c.right);
    ASSERT_GE(dialog.currentLink, 0);
    const ImagePair& link = *dialog.workingCopy()->pairs[std::size_t(dialog.currentLink)];
    ASSERT_EQ(link.pointCount(), 1);
    const norv::ControlPoint& p = link.points[0];
    // Stored in the link's image order.
    const bool straight = link.imageA == 3;
    EXPECT_DOUBLE_EQ(straight ? p.xA : p.xB, l[0]);
    EXPECT_DOUBLE_EQ(straight ? p.yA : p.yB, l[1]);
    EXPECT_DOUBLE_EQ(straight ? p.xB : p.xA, r[0]);
    EXPECT_DOUBLE_EQ(straight ? p.yB : p.yA, r[1]);
    ASSERT_EQ(dialog.points().size(), 1u);
    EXPECT_EQ(dialog.points()[0].current, 1);
    button(dialog, "cancelButton")->click();
    EXPECT_EQ(record(pano.matchGraph.pairs), before);
}

INSTANTIATE_TEST_SUITE_P(ZoomLevels, KeypointEditorClicks,
                         ::testing::Values(ZoomCase{15, {37, 41}, {120, 77}}, ZoomCase{14, {13, 210}, {301, 5}},
                                           ZoomCase{11, {250, 150}, {99, 180}}, ZoomCase{16, {50, 60}, {150, 90}},
                                           ZoomCase{18, {20, 30}, {70, 50}}));

} // namespace
