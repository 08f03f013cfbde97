// Tours of other viewers opened in the window: the batch mode makes a tour of three rooms from
// folders of photographs and writes it for Pannellum, Marzipano and as krpano-style XML; each file
// is opened through "Projekt öffnen..." (the XML dropped on the window), one door is led to another
// room in the tour window, and the tour is exported again beside the one it came from; the
// program's own tour, opened by its start page, the same way for Pannellum.

#include "tests/ui/e2e/WindowRoad.h"

#include "plugins/tourgen/formats/TourFormats.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tests/ui/shell/SampleRig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

#include <filesystem>

namespace {

using namespace road;
namespace fs = std::filesystem;

QWidget* tourWindow()
{
    return visibleWindow("TourEditDlg");
}

// The rooms, each a folder of three views cut from a photograph, made one tour by the batch mode
// in haus/rundgang.html and written in every other viewer's form.
void makeHouse(const ScratchFolder& home)
{
    const QStringList layout{"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"};
    const QString autumn = QStringLiteral("/usr/share/wallpapers/Autumn/contents/images/1920x1200.jpg");
    ASSERT_EQ(cutRig(home, forest, "wohnzimmer", layout).views.size(), 3);
    ASSERT_EQ(cutRig(home, ripple, "kueche", layout).views.size(), 3);
    ASSERT_EQ(cutRig(home, autumn, "garten", layout).views.size(), 3);
    fs::create_directories(home.file("haus"));
    const ProgramRun run =
        runProgram(home,
                   {"-a", "wohnzimmer", "kueche", "garten", "-oi", "haus/rundgang.html", "--tour-format",
                    "pannellum", "--tour-format", "marzipano", "--tour-format", "krpano", "-x"},
                   300000);
    ASSERT_EQ(run.code, 0) << run.out.toStdString() << run.err.toStdString();
}

tourgen::TourGraph readTour(const tourgen::TourFormat& format, const QString& path)
{
    tourgen::TourGraph graph;
    QString error;
    EXPECT_TRUE(format.read(path, graph, error)) << error.toStdString();
    return graph;
}

// The rooms' ids in a tour: the program's own pages name them by their files, the other viewers'
// forms by their places in the tour.
struct RoomIds
{
    QString living, kitchen, garden;
};
const RoomIds ownIds{"rundgang", "kueche", "garten"};
const RoomIds formIds{"scene1", "scene2", "scene3"};

// The tour file opened by Ctrl+O, or dropped on the document window (`dropped`), the living room's door led
// to the garden in the tour window, the tour exported as `name` in `format` alone, and the window closed.
std::vector<Step> retargeted(const QString& file, const char* format, const QString& name, bool dropped,
                             bool& exported, const RoomIds& ids)
{
    std::vector<Step> opening{
        {"Ctrl+O", [] { return idle() && !tourWindow(); }, [] { press(Qt::Key_O, Qt::ControlModifier); }},
        fileNamed("the tour's file", file)};
    if (dropped)
        opening = {{"the tour's file dropped on the window",
                    [] { return idle() && !tourWindow() && documentWindow(); },
                    [file] {
                        QMimeData data;
                        data.setUrls({QUrl::fromLocalFile(file)});
                        QWidget* canvas = documentWindow()->canvas->viewport();
                        const QPoint at(canvas->width() / 2, canvas->height() / 2);
                        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
                        QApplication::sendEvent(canvas, &enter);
                        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
                        QApplication::sendEvent(canvas, &drop);
                    }}};
    return opening +
           std::vector<Step>{
               {"the living room's door to the garden", [] { return tourWindow() != nullptr; },
                [ids] {
                    QWidget* w = tourWindow();
                    auto* scenes = w->findChild<QListWidget*>(QStringLiteral("sceneList"));
                    for (int i = 0; i < scenes->count(); ++i)
                        if (scenes->item(i)->toolTip() == ids.living)
                            QTest::mouseClick(scenes->viewport(), Qt::LeftButton, {},
                                              scenes->visualItemRect(scenes->item(i)).center());
                    auto* table = w->findChild<QTableWidget*>(QStringLiteral("hotspotTable"));
                    auto* target = qobject_cast<QComboBox*>(table->cellWidget(0, 5));
                    if (target) target->setCurrentIndex(target->findData(ids.garden));
                }},
               {"the name and \"Exportieren\"", [] { return tourWindow() != nullptr; },
                [format, name] {
                    QWidget* w = tourWindow();
                    auto* edit = w->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
                    edit->selectAll();
                    QTest::keyClicks(edit, name);
                    for (const char* box : {"pannellumBox", "marzipanoBox", "krpanoBox"})
                        if (w->findChild<QCheckBox*>(QString::fromLatin1(box))->isChecked() !=
                            (QByteArray(box) == QByteArray(format) + "Box"))
                            w->findChild<QCheckBox*>(QString::fromLatin1(box))->click();
                    visibleButton(w, QStringLiteral("Exportieren"))->click();
                }},
               {"the window closed once written",
                [] {
                    return tourWindow() &&
                           !tourWindow()->findChild<QLabel*>(QStringLiteral("statusLabel"))->text().isEmpty();
                },
                [&exported, name] {
                    QWidget* w = tourWindow();
                    exported = w->findChild<QLabel*>(QStringLiteral("statusLabel"))->text().contains(name);
                    visibleButton(w, QStringLiteral("Schließen"))->click();
                }},
           };
}

// The tour `after` (its files relative to `to`) is `before` (relative to `from`) with the living room's
// first door led to the garden instead of the kitchen: every other field within 0.1°, every tile there.
void expectRetargeted(const tourgen::TourGraph& before, const QString& from, const tourgen::TourGraph& after,
                      const QString& to, const RoomIds& ids)
{
    EXPECT_TRUE(after.notCarried.isEmpty()) << after.notCarried.join('\n').toStdString();
    // Scenes are compared by their titles: written for another viewer, each is named by its place
    // in the tour, which is the order of the window's list.
    const auto titled = [](const tourgen::TourGraph& g, const QString& id) {
        const tourgen::TourScene* s = g.scene(id);
        return s ? s->title : QString();
    };
    EXPECT_EQ(titled(after, after.firstScene), titled(before, before.firstScene));
    ASSERT_EQ(after.scenes.size(), 3u);
    for (const tourgen::TourScene& b : before.scenes) {
        SCOPED_TRACE(b.id.toStdString());
        const tourgen::TourScene* a = nullptr;
        for (const tourgen::TourScene& s : after.scenes)
            if (s.title == b.title) a = &s;
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->title, b.title);
        EXPECT_NEAR(std::remainder(a->view.panDeg - b.view.panDeg, 360.0), 0, 0.1);
        EXPECT_NEAR(a->view.tiltDeg, b.view.tiltDeg, 0.1);
        EXPECT_NEAR(a->view.hfovDeg, b.view.hfovDeg, 0.1);
        ASSERT_EQ(a->levels.size(), b.levels.size());
        // Every tile of the tour read is in the written one (a partial panorama has no tiles
        // where it shows nothing).
        int tiles = 0;
        for (std::size_t l = 0; l < b.levels.size(); ++l)
            for (int face = 0; face < 6; ++face)
                for (int row = 0; row < b.levels[l].tilesPerSide(); ++row)
                    for (int column = 0; column < b.levels[l].tilesPerSide(); ++column) {
                        if (!QFileInfo::exists(from + tourgen::tourTilePath(b.levels[l], face, row, column)))
                            continue;
                        ++tiles;
                        EXPECT_TRUE(QFileInfo::exists(to + tourgen::tourTilePath(a->levels[l], face, row, column)))
                            << tourgen::tourTilePath(a->levels[l], face, row, column).toStdString();
                    }
        EXPECT_GT(tiles, 0);
        ASSERT_EQ(a->hotspots.size(), b.hotspots.size());
        ASSERT_FALSE(b.hotspots.empty());
        for (std::size_t k = 0; k < b.hotspots.size(); ++k) {
            const tourgen::TourHotspot &x = a->hotspots[k], &y = b.hotspots[k];
            const bool changed = b.id == ids.living && k == 0;
            EXPECT_EQ(y.target, changed ? ids.kitchen : y.target);
            EXPECT_EQ(titled(after, x.target), titled(before, changed ? ids.garden : y.target)) << "hotspot " << k;
            EXPECT_EQ(x.title, y.title);
            EXPECT_EQ(x.text, y.text);
            EXPECT_NEAR(std::remainder(x.panDeg - y.panDeg, 360.0), 0, 0.1);
            EXPECT_NEAR(x.tiltDeg, y.tiltDeg, 0.1);
            ASSERT_EQ(x.arrival.has_value(), y.arrival.has_value());
            if (y.arrival) {
                EXPECT_NEAR(std::remainder(x.arrival->panDeg - y.arrival->panDeg, 360.0), 0, 0.1);
                EXPECT_NEAR(x.arrival->tiltDeg, y.arrival->tiltDeg, 0.1);
                EXPECT_NEAR(x.arrival->hfovDeg, y.arrival->hfovDeg, 0.1);
            }
        }
    }
}

TEST(TourImportRoad, EachViewersTourIsEditedInTheWindowAndWrittenAgain)
{
    ProgramEnvironment environment;
    const ScratchFolder& home = environment.home;
    ASSERT_NO_FATAL_FAILURE(makeHouse(home));
    const QString haus = QString::fromStdString(home.file("haus/"));
    // A configuration another program wrote, with what this program has no place for.
    const QString foreign = haus + "rundgang_pannellum/fremd.json";
    {
        QJsonObject config =
            QJsonDocument::fromJson(
                QByteArray::fromStdString(readBytes(home.file("haus/rundgang_pannellum/tour.json"))))
                .object();
        QJsonObject defaults = config["default"].toObject();
        defaults["autoRotate"] = -2;
        config["default"] = defaults;
        writeBytes(foreign.toStdString(), QJsonDocument(config).toJson().toStdString());
    }

    std::vector<Step> steps = chooserSteps(QStringLiteral("Panorama erstellen"));
    bool exported[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const tourgen::TourFormat& f = tourgen::tourFormats()[i];
        steps = steps +
                retargeted(haus + f.mainFile("rundgang"), f.name, QStringLiteral("umbau"), i == 2, exported[i], formIds);
    }
    // The krpano file exported again under its own name: the window asks, and "Nein" leaves it
    // and the other forms' files byte for byte.
    const std::string xmlBefore = readBytes(home.file("haus/rundgang.xml"));
    const std::string jsonBefore = readBytes(home.file("haus/rundgang_pannellum/tour.json"));
    QString asked, afterNo;
    steps = steps +
            std::vector<Step>{
                {"Ctrl+O", [] { return idle() && !tourWindow(); }, [] { press(Qt::Key_O, Qt::ControlModifier); }},
                fileNamed("the krpano file", haus + "rundgang.xml"),
                {"its own name and \"Exportieren\"", [] { return tourWindow() != nullptr; },
                 [] {
                     QWidget* w = tourWindow();
                     auto* edit = w->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
                     edit->selectAll();
                     QTest::keyClicks(edit, QStringLiteral("rundgang"));
                     for (const char* box : {"pannellumBox", "krpanoBox"})
                         if (!w->findChild<QCheckBox*>(QString::fromLatin1(box))->isChecked())
                             w->findChild<QCheckBox*>(QString::fromLatin1(box))->click();
                     visibleButton(w, QStringLiteral("Exportieren"))->click();
                 }},
                {"the question, answered \"Nein\"", [] { return messageBox(QStringLiteral("ersetzt")) != nullptr; },
                 [&asked] {
                     QMessageBox* box = messageBox(QStringLiteral("ersetzt"));
                     asked = box->text();
                     boxButton(box, QMessageBox::No)->click();
                 }},
                {"the tour window closed", [] { return tourWindow() != nullptr; },
                 [&afterNo] {
                     afterNo = tourWindow()->findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
                     visibleButton(tourWindow(), QStringLiteral("Schließen"))->click();
                 }}};
    // The program's own tour, by the page the batch mode wrote.
    bool ownExported = false;
    steps = steps + retargeted(haus + "rundgang.html", "pannellum", QStringLiteral("eigen"), false, ownExported, ownIds);
    // An XML file of something else: refused with a box, no window.
    const QString notATour = haus + "liste.xml";
    writeBytes(notATour.toStdString(),
               "<?xml version=\"1.0\"?><playlist><item>IMG_0042.JPG</item></playlist>\n");
    QString named;
    bool refused = false;
    steps =
        steps +
        std::vector<Step>{
            {"Ctrl+O", [] { return idle() && !tourWindow(); }, [] { press(Qt::Key_O, Qt::ControlModifier); }},
            fileNamed("the other program's file", foreign),
            {"the box naming what is not carried",
             [] { return messageBox(QStringLiteral("nicht übernehmen")) != nullptr; },
             [&named] {
                 QMessageBox* box = messageBox(QStringLiteral("nicht übernehmen"));
                 named = box->text();
                 boxButton(box, QMessageBox::Ok)->click();
             }},
            {"the tour window closed", [] { return tourWindow() != nullptr; },
             [] { visibleButton(tourWindow(), QStringLiteral("Schließen"))->click(); }},
            {"Ctrl+O", [] { return idle() && !tourWindow(); }, [] { press(Qt::Key_O, Qt::ControlModifier); }},
            fileNamed("an XML file that is no tour", notATour),
            {"the box saying so", [] { return messageBox(QStringLiteral("kein Rundgang")) != nullptr; },
             [&refused] {
                 refused = !tourWindow();
                 boxButton(messageBox(QStringLiteral("kein Rundgang")), QMessageBox::Ok)->click();
             }},
            {"closing the window", [] { return idle() && !tourWindow(); }, [] { mainWindow->close(); }}};
    Road road(steps);
    EXPECT_EQ(road.run({}), 0);
    EXPECT_TRUE(named.contains(QStringLiteral("autoRotate"))) << named.toStdString();
    EXPECT_TRUE(refused) << "a file that is no tour opened no tour window";
    EXPECT_TRUE(asked.contains("rundgang.xml")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("rundgang_pannellum")) << asked.toStdString();
    EXPECT_EQ(afterNo, QStringLiteral("Nichts geschrieben."));
    EXPECT_EQ(readBytes(home.file("haus/rundgang.xml")), xmlBefore);
    EXPECT_EQ(readBytes(home.file("haus/rundgang_pannellum/tour.json")), jsonBefore);

    for (std::size_t i = 0; i < 3; ++i) {
        const tourgen::TourFormat& f = tourgen::tourFormats()[i];
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(exported[i]);
        const tourgen::TourGraph before = readTour(f, haus + f.mainFile("rundgang"));
        const QString written = haus + f.mainFile("umbau");
        ASSERT_TRUE(QFileInfo::exists(written));
        expectRetargeted(before, QFileInfo(haus + f.mainFile("rundgang")).absolutePath() + "/",
                         readTour(f, written), QFileInfo(written).absolutePath() + "/", formIds);
    }
    // The program's own tour, opened by its page, written for Pannellum with the door changed.
    EXPECT_TRUE(ownExported);
    tourgen::TourGraph own;
    QString error;
    ASSERT_TRUE(tourgen::readOwnTour(haus, tourgen::sceneParamFiles(haus, {"rundgang", "kueche", "garten"}), own,
                                     error))
        << error.toStdString();
    const tourgen::TourFormat& pannellum = tourgen::pannellumFormat();
    const QString written = haus + pannellum.mainFile("eigen");
    ASSERT_TRUE(QFileInfo::exists(written));
    // Written for another viewer, the rooms are named by their places in the tour.
    expectRetargeted(own, haus, readTour(pannellum, written), QFileInfo(written).absolutePath() + "/", ownIds);
}

} // namespace
