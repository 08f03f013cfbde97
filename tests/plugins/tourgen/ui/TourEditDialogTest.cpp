// The tour window headless: what is typed into its table becomes the tour's, or goes back to what
// the tour holds where it cannot be; a spot removed is gone; a name that leads out of the tour's folder is refused.

#include "plugins/tourgen/formats/TourFormats.h"
#include "plugins/tourgen/ui/DialogHooks.h"
#include "plugins/tourgen/ui/TourEditDlg.h"

#include "tests/ScratchFolder.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

// Two rooms, the hall's door to the kitchen and an info spot in the kitchen; no tiles on disk.
tourgen::TourGraph twoRooms()
{
    tourgen::TourGraph g;
    g.firstScene = "flur";
    for (const char* id : {"flur", "kueche"}) {
        tourgen::TourScene s;
        s.id = id;
        s.title = id;
        tourgen::TourLevel level;
        level.faceSize = level.tileSize = 512;
        for (std::size_t f = 0; f < 6; ++f) level.facePattern[f] = QStringLiteral("t/%1_%2_%y_%x.jpg").arg(id).arg(f);
        s.levels.push_back(level);
        g.scenes.push_back(s);
    }
    tourgen::TourHotspot door;
    door.kind = tourgen::TourSpotKind::Link;
    door.panDeg = 40;
    door.tiltDeg = 5;
    door.target = "kueche";
    g.scenes[0].hotspots.push_back(door);
    tourgen::TourHotspot info;
    info.panDeg = 100;
    info.title = "Herd";
    g.scenes[1].hotspots.push_back(info);
    return g;
}

struct Hooked
{
    std::vector<QString> messages;
    Hooked()
    {
        tourgen::dialogHooks().message = [this](QMessageBox::Icon, QWidget*, const QString&, const QString& text,
                                                QMessageBox::StandardButtons, QMessageBox::StandardButton d) {
            messages.push_back(text);
            return d;
        };
    }
    ~Hooked() { tourgen::restoreDefaultDialogHooks(); }
};

TEST(TourEditDialog, TypedCellsBecomeTheToursOrGoBack)
{
    Hooked hooked;
    TourEditDlg dialog(nullptr, twoRooms(), QStringLiteral("/nonexistent/"), QStringLiteral("haus"),
                       &tourgen::krpanoFormat());
    struct Case
    {
        const char* name;
        int scene, column;
        QString typed, shown;
    } cases[] = {{"pan with a decimal comma", 0, 1, "12,5", "12.50"},
                 {"tilt beyond the pole", 0, 2, "95", "5.00"},
                 {"pan that is no number", 0, 1, "links", "12.50"},
                 {"an info spot's text that looks like markup", 1, 4, "<b>heiß</b> & neu", "<b>heiß</b> & neu"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.sceneList->setCurrentRow(c.scene);
        QTableWidgetItem* item = dialog.hotspotTable->item(0, c.column);
        ASSERT_NE(item, nullptr);
        item->setText(c.typed);
        EXPECT_EQ(dialog.hotspotTable->item(0, c.column)->text(), c.shown);
    }
    EXPECT_DOUBLE_EQ(dialog.graph().scenes[0].hotspots[0].panDeg, 12.5);
    EXPECT_DOUBLE_EQ(dialog.graph().scenes[0].hotspots[0].tiltDeg, 5.0);
    EXPECT_EQ(dialog.graph().scenes[1].hotspots[0].text, "<b>heiß</b> & neu") << "kept as the plain text typed";
    EXPECT_TRUE(hooked.messages.empty());
    // "Entfernen" takes the chosen spot out of its scene, and only it.
    dialog.sceneList->setCurrentRow(0);
    dialog.hotspotTable->setCurrentCell(0, 3);
    dialog.removeButton->click();
    EXPECT_TRUE(dialog.graph().scenes[0].hotspots.empty());
    EXPECT_EQ(dialog.hotspotTable->rowCount(), 0);
    EXPECT_EQ(dialog.graph().scenes[1].hotspots.size(), 1u);
    dialog.removeButton->click();
    EXPECT_EQ(dialog.graph().scenes[1].hotspots.size(), 1u) << "nothing chosen, nothing removed";
}

TEST(TourEditDialog, ANameThatLeadsElsewhereIsRefusedAndNothingWritten)
{
    Hooked hooked;
    ScratchFolder dir;
    const QString folder = QString::fromStdString(dir.file(""));
    TourEditDlg dialog(nullptr, twoRooms(), folder, QStringLiteral("haus"), &tourgen::krpanoFormat());
    for (const char* name : {"../haus", "haus/x", "", ".versteckt"}) {
        SCOPED_TRACE(name);
        hooked.messages.clear();
        dialog.nameEdit->setText(QString::fromUtf8(name));
        dialog.exportButton->click();
        ASSERT_EQ(hooked.messages.size(), 1u);
        EXPECT_TRUE(hooked.messages[0].contains("Buchstaben")) << hooked.messages[0].toStdString();
    }
    EXPECT_TRUE(QDir(folder).isEmpty()) << "nothing written";
    // No format ticked: said in the window, nothing written.
    hooked.messages.clear();
    dialog.nameEdit->setText("haus");
    dialog.krpanoBox->setChecked(false);
    dialog.exportButton->click();
    EXPECT_TRUE(hooked.messages.empty());
    EXPECT_EQ(dialog.statusLabel->text(), "Kein Format gewählt.");
    EXPECT_TRUE(QDir(folder).isEmpty());
}

// The format a tour was read in is offered ticked only where it would be written: its folder
// under the tour's name, written by another program, is one it leaves as it is, so the box stays
// unticked and the window says why (ticked, the export was refused only when asked for).
TEST(TourEditDialog, TheOpenedFormatIsTickedOnlyWhereItWouldBeWritten)
{
    Hooked hooked;
    ScratchFolder dir;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("haus_pannellum"))));
    writeBytes(dir.file("haus_pannellum/tour.json"), "{\"scenes\": {}}");
    const QString folder = QString::fromStdString(dir.file(""));
    TourEditDlg foreign(nullptr, twoRooms(), folder, QStringLiteral("haus"), &tourgen::pannellumFormat());
    EXPECT_FALSE(foreign.pannellumBox->isChecked());
    EXPECT_TRUE(foreign.statusLabel->text().contains("ist kein Ordner, den dieses Programm geschrieben hat"))
        << foreign.statusLabel->text().toStdString();
    EXPECT_EQ(foreign.pannellumBox->toolTip(), foreign.statusLabel->text());
    TourEditDlg fresh(nullptr, twoRooms(), folder, QStringLiteral("wohnung"), &tourgen::pannellumFormat());
    EXPECT_TRUE(fresh.pannellumBox->isChecked());
    EXPECT_TRUE(fresh.statusLabel->text().isEmpty());
    EXPECT_EQ(readBytes(dir.file("haus_pannellum/tour.json")), "{\"scenes\": {}}");
}

// A page that is not one of the program's tours, whatever it holds beside it, opens no tour
// window: the box names the page and why.
TEST(TourEditDialog, APageOfNoOwnTourIsRefusedWithItsReason)
{
    Hooked hooked;
    ScratchFolder dir;
    const QString folder = QString::fromStdString(dir.file(""));
    writeBytes(dir.file("index.html"), "<!doctype html><title>Start</title>");
    writeBytes(dir.file("galerie.html"), "<!doctype html><title>Galerie</title>");
    writeBytes(dir.file("galerie.js"), "var slides = [\"IMG_0042.JPG\"];\n");
    const struct
    {
        const char* page;
        const char* reason;
    } cases[] = {{"index.html", "cannot be read"}, {"galerie.html", "not a viewer parameter file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        hooked.messages.clear();
        EXPECT_FALSE(tourgen::editTourFile(folder + c.page, nullptr));
        ASSERT_EQ(hooked.messages.size(), 1u);
        EXPECT_TRUE(hooked.messages[0].contains("kein Rundgang")) << hooked.messages[0].toStdString();
        EXPECT_TRUE(hooked.messages[0].contains(c.reason)) << hooked.messages[0].toStdString();
        EXPECT_TRUE(hooked.messages[0].contains(c.page)) << hooked.messages[0].toStdString();
    }
}

// A tour sent by someone else opens no window when it names files outside its folder (the user's
// private file would be published as its tiles) or declares more tiles than a viewer shows (a
// 230-byte file of 6 x (2^24)^2 tiles held the window): the box names the reason, and nothing of
// the tour is shown.
TEST(TourEditDialog, AHostileTourIsRefusedWhenRead)
{
    Hooked hooked;
    int windows = 0;
    tourgen::dialogHooks().runModal = [&](QDialog&) {
        ++windows;
        return 0;
    };
    ScratchFolder dir;
    QDir().mkpath(QString::fromStdString(dir.file("victim")));
    writeBytes(dir.file("victim/secret.txt"), "the user's own");
    QDir().mkpath(QString::fromStdString(dir.file("mail/evil_pannellum")));
    const auto tour = [](const std::string& multiRes, const std::string& spot = {}) {
        return R"({"default": {"firstScene": "a"}, "scenes": {"a": {"type": "multires", "multiRes": {)" +
               multiRes + R"(}, "hotSpots": [)" + spot + "]}}}";
    };
    const struct
    {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"tiles that climb out",
         tour(R"("basePath": "../../victim/", "path": "x", "extension": "/secret.txt", "tileResolution": 512,
                 "maxLevel": 1, "cubeResolution": 512)"),
         "outside the tour's folder"},
        {"tiles at an absolute name",
         tour(
             R"("basePath": "/home/victim/", "path": "%s", "tileResolution": 512, "maxLevel": 1, "cubeResolution": 512)"),
         "outside the tour's folder"},
        {"an info picture that climbs out",
         tour(
             R"("basePath": "t", "path": "/%l/%s%y_%x", "tileResolution": 512, "maxLevel": 1, "cubeResolution": 512)",
             R"({"type": "info", "yaw": 0, "pitch": 0, "text": "i", "detail": {"picture": "../../victim/secret.txt"}})"),
         "outside the tour's folder"},
        {"16777216-pixel faces of one-pixel tiles",
         tour(
             R"("basePath": "t", "path": "/%l/%s%y_%x", "tileResolution": 1, "maxLevel": 1, "cubeResolution": 16777216)"),
         "a face has 1 to 65536 pixels"},
        {"too many tiles along a face",
         tour(
             R"("basePath": "t", "path": "/%l/%s%y_%x", "tileResolution": 16, "maxLevel": 1, "cubeResolution": 65536)"),
         "tiles along a face"},
    };
    const QString file = QString::fromStdString(dir.file("mail/evil_pannellum/tour.json"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(file.toStdString(), c.text);
        hooked.messages.clear();
        EXPECT_FALSE(tourgen::editTourFile(file, nullptr));
        ASSERT_EQ(hooked.messages.size(), 1u);
        EXPECT_TRUE(hooked.messages[0].contains(c.reason)) << hooked.messages[0].toStdString();
    }
    EXPECT_EQ(windows, 0);
}

// A krpano file of 200,000 elements the tour cannot carry (a 14 MB one of two million froze the
// window building its notice box): the box names each kind once, with its count.
TEST(TourEditDialog, TheNoticeBoxNamesEachKindNotCarriedOnce)
{
    Hooked hooked;
    tourgen::dialogHooks().runModal = [](QDialog&) { return 0; };
    ScratchFolder dir;
    std::string xml = "<krpano><scene name=\"a\"><view hlookat=\"0\" fov=\"90\"/>";
    for (int i = 0; i < 200000; ++i) xml += i % 2 ? "<plugin/>" : "<layer/>";
    xml += "<hotspot name=\"h\" ath=\"0\" atv=\"0\" zorder=\"2\"/><hotspot name=\"g\" ath=\"1\" atv=\"0\" "
           "zorder=\"2\"/>";
    xml += "</scene></krpano>";
    writeBytes(dir.file("gross.xml"), xml);
    EXPECT_TRUE(tourgen::editTourFile(QString::fromStdString(dir.file("gross.xml")), nullptr));
    ASSERT_EQ(hooked.messages.size(), 1u);
    const QString box = hooked.messages[0];
    EXPECT_LT(box.count(QLatin1Char('\n')), 45) << box.left(2000).toStdString();
    EXPECT_TRUE(box.contains("scene a: the element <layer> (100000 times)")) << box.left(2000).toStdString();
    EXPECT_TRUE(box.contains("scene a: the element <plugin> (100000 times)")) << box.left(2000).toStdString();
    EXPECT_TRUE(box.contains("\"zorder\" (2 times)")) << box.left(2000).toStdString();
}

} // namespace
