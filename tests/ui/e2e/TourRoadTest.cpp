// A tour of several rooms made in the window: each room's panorama picture imported and rendered,
// and exported through the web export's dialog into one folder with its gallery on, as a person
// does it. The pages are then opened in headless Chromium (test-only, as the other browser tests),
// from disk and over loopback HTTP, on a desktop window and an upright phone, and the visitor
// walks from room to room through the gallery inside one page and back with the back button.

#include "tests/ui/e2e/WindowRoad.h"
#include "tests/support/RequiredReference.h"
#include "tests/ui/shell/TourBrowser.h"

#include "engine/io/XmpMetadata.h"
#include "platform/paths.h"
#include "tests/ui/shell/ProgramRun.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <opencv2/imgcodecs.hpp>

#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace {

using namespace road;
using namespace tourbrowser;
namespace fs = std::filesystem;

struct Room
{
    const char* name;
    std::array<std::uint8_t, 3> colour; // RGB
};

// A whole sphere in the room's colour with faint stripes, carrying the program's own properties
// so that its import goes straight to the render step; `tags` are further exiftool assignments.
void writeRoomPicture(const ScratchFolder& home, const Room& room, const QStringList& tags = {})
{
    const int w = 720, h = 360;
    cv::Mat picture(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int stripe = ((x / 24 + y / 24) % 2) * 12;
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(std::uint8_t(room.colour[2] + stripe),
                                                    std::uint8_t(room.colour[1] + stripe),
                                                    std::uint8_t(room.colour[0] + stripe));
        }
    const std::string path = home.file(std::string(room.name) + ".jpg");
    ASSERT_TRUE(cv::imwrite(path, picture, {cv::IMWRITE_JPEG_QUALITY, 95}));
    const std::string xmp = home.file(std::string(room.name) + ".xmp");
    writeBytes(xmp, norv::makePanoramaXmpPacket(false, 4, w, h, {0, 360, -90, 90}, 0.0));
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"), QStringList{"-q", "-overwrite_original", QString::fromStdString("-xmp<=" + xmp)} +
                                                   tags + QStringList{QString::fromStdString(path)});
    ASSERT_TRUE(exiftool.waitForFinished(-1) && exiftool.exitCode() == 0) << "scripts/setup installs exiftool";
}

QFileDialog* importDialog()
{
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() && dialog->windowTitle() == QStringLiteral("Panoramabild importieren...") ? dialog
                                                                                                              : nullptr;
}

// Clicks the check box in a checkable group's title, as a person does, when it is not checked.
void tick(QGroupBox* box)
{
    if (box->isChecked()) return;
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.subControls = QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    option.text = box->title();
    option.features = QStyleOptionFrame::None;
    const QRect at = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, at.center());
}

// A page of the export dialog's list and the checkable groups and check boxes a person ticks on it.
struct Choice
{
    const char* page;
    const char* group;
    const char* box; // or null
};

// Picks each choice's page in the export dialog's list and ticks its group (and box); true in
// `allOn` when every one is ticked as the page is saved.
std::vector<Step> choosing(std::vector<Choice> choices, bool& allOn)
{
    std::vector<Step> steps;
    for (const Choice& c : choices) {
        steps.push_back({std::string("the export's page \"") + c.page + "\"", [] { return visibleWindow("MainDlg") != nullptr; },
                         [c] {
                             auto* pages = visibleWindow("MainDlg")->findChild<QListWidget*>(QStringLiteral("catList"));
                             const auto items = pages->findItems(QString::fromUtf8(c.page), Qt::MatchExactly);
                             QTest::mouseClick(pages->viewport(), Qt::LeftButton, {},
                                               pages->visualItemRect(items.value(0)).center());
                         }});
        steps.push_back({std::string("ticking ") + c.group,
                         [c] {
                             auto* box = visibleWindow("MainDlg")->findChild<QGroupBox*>(QString::fromLatin1(c.group));
                             return box && box->isVisible() && box->isEnabled();
                         },
                         [c] {
                             QWidget* dialog = visibleWindow("MainDlg");
                             tick(dialog->findChild<QGroupBox*>(QString::fromLatin1(c.group)));
                             if (!c.box) return;
                             auto* box = dialog->findChild<QCheckBox*>(QString::fromLatin1(c.box));
                             if (!box->isChecked()) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
                         }});
    }
    steps.push_back({"what was ticked", [] { return visibleWindow("MainDlg") != nullptr; }, [choices, &allOn] {
                         QWidget* dialog = visibleWindow("MainDlg");
                         allOn = true;
                         for (const Choice& c : choices) {
                             allOn = allOn && dialog->findChild<QGroupBox*>(QString::fromLatin1(c.group))->isChecked();
                             if (c.box) allOn = allOn && dialog->findChild<QCheckBox*>(QString::fromLatin1(c.box))->isChecked();
                         }
                     }});
    return steps;
}

// The picture named in the import dialog, rendered through the render panel's Ok, exported by
// Ctrl+D into `page` with the export's `choices` ticked.
std::vector<Step> roomExported(const ScratchFolder& home, const Room& room, const QString& page, bool& chosen,
                               const std::vector<Choice>& choices = {{"Tour-Galerie", "addGalleryBox",
                                                                      "galleryThumbsVisible"}},
                               const std::vector<Step>& more = {})
{
    const QString render = QStringLiteral("Panorama fertigstellen");
    const QString picture = QString::fromStdString(home.file(std::string(room.name) + ".jpg"));
    const std::vector<Step> ticked = choosing(choices, chosen);
    std::vector<Step> before{
        {std::string("the picture of ") + room.name, [] { return importDialog() != nullptr; },
         [picture] {
             auto* edit = importDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
             edit->setText(picture);
             QTest::keyClick(edit, Qt::Key_Return);
         }},
        {"the render panel's Ok", [render] { return idle() && visibleButton(toolWindow(render), "Ok"); },
         [render] { visibleButton(toolWindow(render), "Ok")->click(); }},
        {"Ctrl+D once rendered", [] { return idle() && stage() >= 12; }, [] { press(Qt::Key_D, Qt::ControlModifier); }},
    };
    return before + ticked + more + pageSavedAs(page);
}

// Closes the main window with its two documents, declining every offer to save.
Step closingBoth()
{
    return closingDecliningEverySave();
}

// Two rooms exported from the window into one folder with the gallery on make one tour: from
// the hall's page the kitchen's thumbnail opens the kitchen inside the page (its tiles there
// before it shows, the scene in the address), and the back button returns to the hall.
TEST(TourRoad, TheExportsGalleryWalksFromRoomToRoomInOnePage)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ProgramEnvironment environment;
    const ScratchFolder& home = environment.home;
    const Room kitchen{"kueche", {60, 180, 70}}, hall{"flur", {200, 70, 60}};
    ASSERT_NO_FATAL_FAILURE(writeRoomPicture(home, kitchen));
    ASSERT_NO_FATAL_FAILURE(writeRoomPicture(home, hall));
    std::filesystem::create_directories(home.file("haus"));
    const QString kitchenPage = QString::fromStdString(home.file("haus/kueche.html"));
    const QString hallPage = QString::fromStdString(home.file("haus/flur.html"));
    bool kitchenGallery = false, hallGallery = false;
    Road road(chooserSteps(QStringLiteral("Panoramabild importieren")) + roomExported(home, kitchen, kitchenPage, kitchenGallery) +
                  std::vector<Step>{
                      {"Ctrl+N", [] { return idle(); }, [] { press(Qt::Key_N, Qt::ControlModifier); }},
                      {"the task chooser's \"Panoramabild importieren\"",
                       [] { return visibleButton(visibleWindow("ProjectTypeDialog"), "Panoramabild importieren"); },
                       [] { visibleButton(visibleWindow("ProjectTypeDialog"), "Panoramabild importieren")->click(); }},
                  } +
                  roomExported(home, hall, hallPage, hallGallery, {{"Tour-Galerie", "addGalleryBox", "galleryThumbsVisible"}},
                               {{"ticking Pannellum", [] { return visibleWindow("MainDlg") != nullptr; },
                                 [] {
                                     auto* box = visibleWindow("MainDlg")->findChild<QCheckBox*>(QStringLiteral("pannellumBox"));
                                     if (!box->isChecked()) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
                                 }}}) +
                  std::vector<Step>{closingBoth()},
              120000);
    EXPECT_EQ(road.run({}), 0);
    EXPECT_TRUE(kitchenGallery && hallGallery) << "the gallery was not switched on in the dialog";
    ASSERT_TRUE(QFileInfo::exists(kitchenPage));
    ASSERT_TRUE(QFileInfo::exists(hallPage));
    for (const char* tiles : {"haus/kueche_tiles", "haus/flur_tiles"})
        EXPECT_TRUE(std::filesystem::is_directory(home.file(tiles))) << "each room's tiles in a folder of its own";
    // The hall's export also wrote the tour for Pannellum, ticked in the dialog: both rooms, the hall
    // first, each with its tiles.
    const QJsonObject tour =
        QJsonDocument::fromJson(QByteArray::fromStdString(readBytes(home.file("haus/flur_pannellum/tour.json")))).object();
    // The other viewers' forms name the rooms by their places in the tour.
    EXPECT_EQ(tour["default"]["firstScene"].toString(), "scene1");
    EXPECT_EQ(tour["scenes"].toObject().keys(), (QStringList{"scene1", "scene2"}));
    for (const char* tile : {"haus/flur_pannellum/tiles/scene1/1/f0_0.jpg", "haus/flur_pannellum/tiles/scene2/1/f0_0.jpg"})
        EXPECT_TRUE(std::filesystem::is_regular_file(home.file(tile))) << tile;

    const QString thumbOf = "(function(){ var t = [].slice.call(document.querySelectorAll('.qvThumb')).filter(function (e)"
                            " { return /%1_thumb/.test(e.style.backgroundImage); })[0]; if (!t) return null;"
                            " var r = t.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()";
    const QJsonArray pages = planOnEachDevice("haus/flur.html", [&](const QString& name, const Device& d) {
        const QJsonObject arrived = arrivedStep();
        return QJsonArray{step("eval", {{"expr", "quilloViewer.viewers[0]._v.sceneName"}}), shotStep(name, 0),
                          step(d.touch ? "tap" : "click", {{"atExpr", thumbOf.arg("kueche")}}), arrived,
                          step("settle"), shotStep(name, 1), step("back"), arrived, step("settle"), shotStep(name, 2)};
    });
    const auto results = runBrowser(home, pages);
    forEachQuietPage(results, "", [&](const std::string& name, const Device&, const QJsonObject&, const QJsonArray& s) {
        ASSERT_EQ(s.size(), 10);
        EXPECT_EQ(s[0]["value"].toString(), "flur");
        EXPECT_EQ(s[3]["value"].toArray(), (QJsonArray{"kueche", "#scene=kueche"}));
        EXPECT_EQ(s[7]["value"].toArray(), (QJsonArray{"flur", ""})) << "back to the hall";
        EXPECT_TRUE(s[6]["url"].toString().contains("flur.html")) << "the walk never leaves the page";
        const Room* shown[] = {&hall, &kitchen, &hall};
        for (int i = 0; i < 3; ++i) {
            const auto c = centreColour(home.file(name + "_" + std::to_string(i) + ".png"));
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c[std::size_t(k)], shown[i]->colour[std::size_t(k)] + 6, 25) << "shot " << i;
        }
    });
}

// A project that asks for the compass and split-screen VR (a whole sphere photographed facing a
// known direction, both ticked in the export dialog and the project saved) gets both in the
// window's tour and in the tour the batch mode makes of the saved project.
TEST(TourRoad, TheBatchOffersTheCompassAndVrTheProjectAsksFor)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ProgramEnvironment environment;
    const ScratchFolder& home = environment.home;
    const Room lake{"see", {90, 120, 160}};
    ASSERT_NO_FATAL_FAILURE(writeRoomPicture(home, lake,
                                             {"-GPSLatitude=47.5", "-GPSLatitudeRef=N", "-GPSLongitude=9.2",
                                              "-GPSLongitudeRef=E", "-GPSImgDirection=30", "-GPSImgDirectionRef=T"}));
    std::filesystem::create_directories(home.file("fenster"));
    std::filesystem::create_directories(home.file("stapel"));
    const QString page = QString::fromStdString(home.file("fenster/see.html"));
    const QString project = QString::fromStdString(home.file("see.qzp"));
    bool asked = false;
    Road road(chooserSteps(QStringLiteral("Panoramabild importieren")) +
                  roomExported(home, lake, page, asked,
                               {{"Kompass/Radar", "addOrientationBox", nullptr}, {"VR-Modus (beta)", "vrModeBox", nullptr}}) +
                  std::vector<Step>{
                      {"Ctrl+S", [] { return idle(); }, [] { press(Qt::Key_S, Qt::ControlModifier); }},
                      fileNamed("the project's name", project),
                      {"the saved project", [project] { return idle() && QFileInfo::exists(project); }, [] {}},
                      closingBoth()},
              120000);
    EXPECT_EQ(road.run({}), 0);
    EXPECT_TRUE(asked) << "the compass or VR could not be ticked in the dialog";
    ASSERT_TRUE(QFileInfo::exists(project));
    const ProgramRun batch = runProgram(home, {"see.qzp", "-oi", "stapel/see.html", "-x"}, 300000);
    ASSERT_EQ(batch.code, 0) << batch.out.toStdString() << batch.err.toStdString();

    const QString present = "['compass|compassbutton','vrButton','leftStereoButton'].filter(function (ids) {"
                            " return !ids.split('|').some(function (id) { return quilloViewer.viewers[0].get(id); }); }).join(',')";
    QJsonArray pages;
    for (const char* made : {"fenster", "stapel"})
        for (const Device& d : devices)
            for (const char* origin : origins)
                pages.append(QJsonObject{
                    {"name", QString("%1_%2_%3").arg(made, d.name, origin)}, {"origin", origin},
                    {"page", QString("%1/see.html").arg(made)}, {"width", d.width}, {"height", d.height},
                    {"steps", QJsonArray{step("eval", {{"expr", present}}), step("clickElement", {{"id", "vrButton"}}),
                                         step("eval", {{"expr", "quilloViewer.viewers[0].status().vr"}})}}});
    const auto results = runBrowser(home, pages);
    for (const std::string made : {"fenster", "stapel"})
        forEachQuietPage(results, made + "_",
                         [](const std::string&, const Device&, const QJsonObject&, const QJsonArray& s) {
                             ASSERT_EQ(s.size(), 3);
                             EXPECT_EQ(s[0]["value"].toString(), "") << "missing from the tour";
                             EXPECT_TRUE(s[2]["value"].toBool()) << "the VR button does not turn split-screen VR on";
                         });
}

// An info hotspot made in the hotspot panel: its title, a text that looks like markup, a picture
// and a video chosen in file dialogs. The project is saved and opened again, the hotspot comes
// back with all of it, and the export copies both files beside the page, where the viewer's box
// shows the picture, plays the video and shows the text as text.
TEST(TourRoad, AnInfoHotspotsPictureAndVideoGoThroughTheProjectIntoTheTour)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ProgramEnvironment environment;
    const ScratchFolder& home = environment.home;
    const Room hall{"flur", {200, 70, 60}};
    ASSERT_NO_FATAL_FAILURE(writeRoomPicture(home, hall));
    QImage mark(24, 24, QImage::Format_RGB32);
    mark.fill(Qt::yellow);
    const QString marker = QString::fromStdString(home.file("marke.png"));
    ASSERT_TRUE(mark.save(marker));
    // The picture and the video as cameras name them, in a folder of their own.
    std::filesystem::create_directories(home.file("DCIM/100CANON"));
    const QString picture = QString::fromStdString(home.file("DCIM/100CANON/IMG_0042.JPG"));
    ASSERT_TRUE(mark.scaled(64, 48).save(picture, "JPEG"));
    const QString video = QString::fromStdString(home.file("DCIM/100CANON/MVI_0043.MP4"));
    // The head of an MP4 file: its "ftyp" box, then the start of a movie box.
    writeBytes(video.toStdString(), std::string("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2\0\0\0\x08moov", 32));
    const QString hostile = QStringLiteral("Kamin von 1902 <img src=x onerror=\"window.qvHacked = 1\"> & mehr");
    const QString project = QString::fromStdString(home.file("flur.qzp"));
    std::filesystem::create_directories(home.file("haus"));
    const QString page = QString::fromStdString(home.file("haus/flur.html"));
    const QString panel = QStringLiteral("Hotspots bearbeiten");
    const auto field = [panel](const char* name) { return toolWindow(panel)->findChild<QWidget*>(QString::fromLatin1(name)); };
    const QString render = QStringLiteral("Panorama fertigstellen");
    std::string reopened;
    Road road(chooserSteps(QStringLiteral("Panoramabild importieren")) + std::vector<Step>{
        {"the hall's picture", [] { return importDialog() != nullptr; },
         [&] {
             auto* edit = importDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
             edit->setText(QString::fromStdString(home.file("flur.jpg")));
             QTest::keyClick(edit, Qt::Key_Return);
         }},
        {"the render panel's Ok", [render] { return idle() && visibleButton(toolWindow(render), "Ok"); },
         [render] { visibleButton(toolWindow(render), "Ok")->click(); }},
        {"F7 once rendered", [] { return idle() && stage() >= 12 && !visibleWindow("ToolboxDialog"); },
         [] { press(Qt::Key_F7); }},
        {"a picture from a file chosen for a new hotspot", [panel] { return idle() && toolWindow(panel); },
         [panel] {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
             QCoreApplication::sendEvent(toolWindow(panel)->findChild<QWidget*>(QStringLiteral("newHSButton")), &key);
             toolWindow(panel)->findChild<QAction*>(QStringLiteral("actionHotspotFromFile"))->trigger();
         }},
        {"a click on the panorama", [] { return idle(); }, [] { clickView(onThePanorama()); }},
        fileNamed("the hotspot's picture", marker),
        {"the info page, its title and text, and the picture's \"...\"", [] { return idle() && hotspotCount() == 1; },
         [&] {
             QTest::mouseClick(field("hsTypeInfo"), Qt::LeftButton, {}, QPoint(6, field("hsTypeInfo")->height() / 2));
             QTest::keyClicks(field("hsTooltipEdit"), QStringLiteral("Kamin"));
             QTest::keyClicks(field("hsInfoBoxEdit"), hostile);
             static_cast<QAbstractButton*>(field("hsInfoPictureButton"))->click();
         }},
        fileNamed("the info box's picture", picture),
        {"the video's \"...\"", [&] { return idle() && !static_cast<QLineEdit*>(field("hsInfoPictureEdit"))->text().isEmpty(); },
         [&] { static_cast<QAbstractButton*>(field("hsInfoVideoButton"))->click(); }},
        fileNamed("the info box's video", video),
        {"the video chosen", [&] { return idle() && !static_cast<QLineEdit*>(field("hsInfoVideoEdit"))->text().isEmpty(); },
         [] {}}} +
        closePanel(panel) + std::vector<Step>{
        {"Ctrl+S", [] { return idle(); }, [] { press(Qt::Key_S, Qt::ControlModifier); }},
        fileNamed("the project's name", project),
        {"Ctrl+O once saved", [project] { return idle() && QFileInfo::exists(project); },
         [] { press(Qt::Key_O, Qt::ControlModifier); }},
        fileNamed("the saved project", project),
        {"Ctrl+D on the project opened again", [] { return idle() && hotspotCount() == 1 && stage() >= 12; },
         [&] {
             const norv::Hotspot& h = *documentWindow()->panorama()->hotspots->items.front();
             reopened = h.tooltip + "|" + norv::infoPlainTextOfHtml(h.infoText) + "|" + platform::toUtf8(h.infoPicture) +
                        "|" + platform::toUtf8(h.infoVideo);
             press(Qt::Key_D, Qt::ControlModifier);
         }}} +
        pageSavedAs(page) + std::vector<Step>{closingBoth()},
        120000);
    EXPECT_EQ(road.run({}), 0);
    EXPECT_EQ(reopened, ("Kamin|" + hostile + "|" + picture + "|" + video).toStdString());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(home.file("haus/IMG_0042.JPG"))).isFile() ||
                QFileInfo(QString::fromStdString(home.file("haus/flur_tiles/IMG_0042.JPG"))).isFile())
        << "the picture copied into the tour";

    const QString spot = "quilloViewer.viewers[0].hotspots().filter(function (s) { return !!s.hsinfo; })[0].dom";
    const QString box = "(function(){ var b = document.querySelector('.qvMsg'); if (!b) return null;"
                        " var i = b.querySelector('img'), v = b.querySelector('video');"
                        " var name = function (e) { return e ? e.getAttribute('src').split('/').pop() : ''; };"
                        " return [b.textContent, name(i), name(v), !!(v && v.controls), !!window.qvHacked,"
                        " b.querySelectorAll('img').length]; })()";
    const QJsonArray pages{QJsonObject{
        {"name", "own"}, {"origin", "http"}, {"page", "haus/flur.html"}, {"width", 640}, {"height", 360},
        {"steps", QJsonArray{step("eval", {{"expr", QString("(%1).focus(), 1").arg(spot)}}), step("key", {{"key", "Enter"}}),
                             step("wait", {{"ms", 500}}), step("eval", {{"expr", box}})}}}};
    const auto results = runBrowser(home, pages);
    ASSERT_TRUE(results.count("own"));
    expectQuietPage(results.at("own"));
    const QJsonArray s = results.at("own")["steps"].toArray();
    ASSERT_EQ(s.size(), 4);
    const QJsonArray shown = s[3]["value"].toArray();
    ASSERT_EQ(shown.size(), 6) << "the info box opens";
    EXPECT_NE(shown[0].toString().indexOf(hostile), -1) << shown[0].toString().toStdString();
    EXPECT_EQ(shown[1].toString(), "IMG_0042.JPG");
    EXPECT_EQ(shown[2].toString(), "MVI_0043.MP4");
    EXPECT_TRUE(shown[3].toBool());
    EXPECT_FALSE(shown[4].toBool()) << "no script from a hotspot's text";
    EXPECT_EQ(shown[5].toInt(), 1) << "no picture but the box's own";
}

struct AppRoom
{
    const char* file;
    std::array<int, 3> colour;
};
// Three rooms as a camera names their panoramas.
constexpr AppRoom appRooms[] = {
    {"IMG_0042.JPG", {200, 70, 60}}, {"IMG_0043.JPG", {60, 180, 70}}, {"IMG_0044.JPG", {60, 80, 200}}};

// A room's panorama in its colour (with faint stripes, the mean 6 above it), and a white window
// above the horizon between 60 and 120 degrees to the right of the picture's middle.
QImage roomPicture(const std::array<int, 3>& c)
{
    QImage pano(2048, 1024, QImage::Format_RGB32);
    for (int y = 0; y < pano.height(); ++y)
        for (int x = 0; x < pano.width(); ++x) {
            const int stripe = ((x / 32 + y / 32) % 2) * 12;
            const bool window = y > 256 && y < 480 && x > 1024 + 341 && x < 1024 + 683;
            pano.setPixel(x, y,
                          window ? qRgb(250, 250, 250) : qRgb(c[0] + stripe, c[1] + stripe, c[2] + stripe));
        }
    return pano;
}

// The folder's files with their sizes: what writing the tour must leave as it was.
std::map<std::string, std::uintmax_t> filesOf(const std::string& folder)
{
    std::map<std::string, std::uintmax_t> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        files[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
    return files;
}

// The private work folders of tours in the system's temporary folder: a run leaves none behind.
std::set<std::string> privateTourFolders()
{
    std::set<std::string> folders;
    for (const auto& e : fs::directory_iterator(platform::toUtf8(platform::systemTempFolder())))
        if (e.path().filename().string().rfind("quillmere-tour-", 0) == 0) folders.insert(e.path().string());
    return folders;
}

// The rooms' doors lead round in a ring, each straight ahead of the start view; the first room
// has an info spot to the left. The tour window writes the tour for Marzipano under a name of its
// own beside the application, and nothing of the application changes: the faces are cut in a
// private folder of the run and become files of the written tour's folder only. In the viewer,
// every room shows, every door leads to the next, the window of each picture stands where the
// picture has it (right, above the horizon), the info panel holds its text, no file the viewer
// asks for is missing and the page throws no error.
TEST(TourRoad, AMarzipanoApplicationOfPicturesIsWrittenAsTilesTheViewerShows)
{
    if (!haveBrowser() || !haveTourViewers())
        NORV_SKIP_WITHOUT_REFERENCE() << "chromium, node or the viewers of scripts/setup are not installed";
    ProgramEnvironment environment;
    const ScratchFolder& dir = environment.home;
    const std::string app = dir.file("haus/app-files");
    fs::create_directories(app);
    std::string scenes;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(roomPicture(appRooms[i].colour)
                        .save(QString::fromStdString(app + "/" + appRooms[i].file), "JPG", 92));
        const std::string name = fs::path(appRooms[i].file).stem().string();
        const std::string next = std::to_string((i + 1) % 3) + "-img_00" + std::to_string(42 + (i + 1) % 3);
        scenes += std::string(i ? ",\n" : "") + " {\"id\": \"" + std::to_string(i) + "-img_00" +
                  std::to_string(42 + i) + "\", \"name\": \"" + name +
                  "\", \"levels\": [{\"width\": 2048}],\n"
                  "  \"initialViewParameters\": {\"yaw\": 0, \"pitch\": 0, \"fov\": 1.2},\n"
                  "  \"linkHotspots\": [{\"yaw\": 0, \"pitch\": 0, \"rotation\": 0, \"target\": \"" +
                  next + "\"}],\n  \"infoHotspots\": [" +
                  (i == 0 ? "{\"yaw\": -1.5708, \"pitch\": 0.1, \"title\": \"Kamin\", \"text\": \"von 1902\"}"
                          : "") +
                  "]}";
    }
    writeBytes(app + "/data.js", "var APP_DATA = {\"scenes\": [\n" + scenes + "\n], \"name\": \"Haus\"};\n");
    const auto before = filesOf(app);
    const auto foldersBefore = privateTourFolders();

    // The window as a person uses it: the application opened by Ctrl+O, the name typed, Marzipano
    // ticked, "Exportieren" clicked, the window closed once written.
    const auto tourWindow = [] { return visibleWindow("TourEditDlg"); };
    bool exported = false;
    QString box;
    Road road(
        chooserSteps(QStringLiteral("Panorama erstellen")) +
        std::vector<Step>{
            {"Ctrl+O", [&] { return idle() && !tourWindow(); },
             [] { press(Qt::Key_O, Qt::ControlModifier); }},
            fileNamed("the application's data.js", QString::fromStdString(app + "/data.js")),
            {"the name and \"Exportieren\"", [&] { return tourWindow() != nullptr || messageBox(QString()); },
             [&] {
                 if (QMessageBox* m = messageBox(QString())) {
                     box = m->text();
                     boxButton(m, QMessageBox::Ok)->click();
                     return;
                 }
                 QWidget* w = tourWindow();
                 auto* edit = w->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
                 edit->selectAll();
                 QTest::keyClicks(edit, QStringLiteral("umbau"));
                 for (const char* name : {"pannellumBox", "marzipanoBox", "krpanoBox"}) {
                     auto* check = w->findChild<QCheckBox*>(QString::fromLatin1(name));
                     if (check->isChecked() != (QByteArray(name) == "marzipanoBox")) check->click();
                 }
                 visibleButton(w, QStringLiteral("Exportieren"))->click();
             }},
            {"the window closed once written",
             [&] {
                 return tourWindow() &&
                        !tourWindow()->findChild<QLabel*>(QStringLiteral("statusLabel"))->text().isEmpty();
             },
             [&] {
                 exported = tourWindow()
                                ->findChild<QLabel*>(QStringLiteral("statusLabel"))
                                ->text()
                                .contains("umbau");
                 visibleButton(tourWindow(), QStringLiteral("Schließen"))->click();
             }},
            {"closing the program", [&] { return idle() && !tourWindow(); }, [] { mainWindow->close(); }}});
    EXPECT_EQ(road.run({}), 0);
    ASSERT_TRUE(exported) << box.toStdString();
    EXPECT_EQ(filesOf(app), before) << "the application is left as it was";
    EXPECT_EQ(privateTourFolders(), foldersBefore) << "the faces' private folder went with the window";
    const std::string tour = dir.file("haus/umbau_marzipano");
    for (const char* face : {"f", "r", "b", "l", "u", "d"})
        EXPECT_TRUE(
            fs::is_regular_file(fs::symlink_status(tour + "/tiles/scene2/0/" + face + "/0/0.jpg")))
            << face;

    fs::create_symlink(std::string(viewerPackages) + "/marzipano/dist/marzipano.js", tour + "/marzipano.js");
    const QString adapters = QString::fromStdString(readBytes(NORV_TOUR_VIEWERS_DIR "/adapters.js"));
    const auto ev = [](const QString& expr) { return step("eval", {{"expr", expr}, {"await", true}}); };
    QJsonArray steps{step("eval", {{"expr", "window.tvKind = 'marzipano';\n" + adapters + "\n1"}}),
                     ev("tv.arrive('')"),
                     ev("tv.lookAt(90, -30)"),
                     step("shot", {{"file", "above.png"}}),
                     ev("tv.lookAt(90, 30)"),
                     step("shot", {{"file", "below.png"}})};
    // Written again, the rooms are named by their places in the tour.
    const char* from[] = {"scene1", "scene2", "scene3"};
    for (int i = 0; i < 3; ++i)
        for (const QJsonObject& s : {ev("tv.aim('link', 0)"), step("click", {{"atExpr", "window.tvAt"}}),
                                     ev(QStringLiteral("tv.arrive('%1')").arg(from[i])),
                                     step("shot", {{"file", QStringLiteral("room_%1.png").arg(i)}})})
            steps.append(s);
    // Back in the first room, its info spot (the panel stands where the doors are, so it comes last).
    for (const QJsonObject& s :
         {ev("tv.aim('info', 0)"), step("click", {{"atExpr", "window.tvAt"}}),
          ev("new Promise(function (r) { setTimeout(function () { var d = document.getElementById('detail');"
             " r(d ? d.textContent : null); }, 300); })")})
        steps.append(s);
    const auto results =
        runBrowser(dir, QJsonArray{QJsonObject{{"name", "marzipano"},
                                               {"origin", "http"},
                                               {"page", "haus/umbau_marzipano/index.html"},
                                               {"width", 640},
                                               {"height", 360},
                                               {"readyMs", 500},
                                               {"statusExpr", "window.tv ? tv.status() : null"},
                                               {"stateExpr", "window.tv ? tv.view() : null"},
                                               {"steps", steps}}});
    ASSERT_TRUE(results.count("marzipano"));
    const QJsonObject& page = results.at("marzipano");
    EXPECT_TRUE(page["errors"].toArray().isEmpty())
        << QJsonDocument(page["errors"].toArray()).toJson().toStdString();
    for (const QJsonValue& f : page["failed"].toArray())
        EXPECT_TRUE(f.toString().endsWith("/favicon.ico")) << f.toString().toStdString();
    const QJsonArray s = page["steps"].toArray();
    for (const QJsonValue& st : s)
        EXPECT_FALSE(st.toObject().contains("error")) << st["error"].toString().toStdString();
    ASSERT_EQ(s.size(), 6 + 12 + 3);
    EXPECT_EQ(s[1]["value"]["scene"].toString(), "scene1");
    // The picture's window right of its middle, above the horizon, and the room's colour below.
    const auto above = centreColour(dir.file("above.png")), below = centreColour(dir.file("below.png"));
    for (int k = 0; k < 3; ++k) {
        EXPECT_GT(above[std::size_t(k)], 225) << "the window, where the picture has it";
        EXPECT_NEAR(below[std::size_t(k)], appRooms[0].colour[std::size_t(k)] + 6, 25);
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[6 + 4 * i + 2]["value"]["scene"].toString(), from[(i + 1) % 3]);
        const auto c = regionColour(dir.file("room_" + std::to_string(i) + ".png"), 0.05, 0.25, 0.4, 0.6);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c[std::size_t(k)], appRooms[(i + 1) % 3].colour[std::size_t(k)] + 6, 25);
    }
    EXPECT_NE(s[20]["value"].toString().indexOf("von 1902"), -1) << s[20]["value"].toString().toStdString();
}

} // namespace
