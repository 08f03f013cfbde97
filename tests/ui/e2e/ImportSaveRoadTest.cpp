// The window program walked through the roads of a finished panorama and of the outputs: a
// panorama picture imported from the task chooser and from the menu, straightened and rendered;
// images and pages saved from a project; the focal-length panel on photographs with camera data.
// Each road starts through main's own start-up and is walked through the visible windows.

#include "tests/support/PrivateXServer.h"
#include "tests/support/RequiredReference.h"
#include "tests/ui/e2e/WindowRoad.h"
#include "tests/ui/shell/SampleRig.h"

#include "engine/io/XmpMetadata.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/ProjectFile.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ProjectDocumentFile.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/shell/ProgressDialog.h"

#include <QAbstractItemModel>
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardItemModel>
#include <QTreeView>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>

namespace {

using namespace road;

// ---- What a person sees ----


norv::PanoramaBase* panoramaOf(MDIChildWin* window) { return window ? window->panorama() : nullptr; }

int imageCount(MDIChildWin* window)
{
    norv::PanoramaBase* pano = panoramaOf(window);
    return pano ? int(pano->images.size()) : -1;
}

// The file the document's first image came from.
QString firstSource(MDIChildWin* window)
{
    norv::PanoramaBase* pano = panoramaOf(window);
    if (!pano || pano->images.empty()) return {};
    const norv::ImageEntry& first = *pano->images.front();
    for (const norv::PanoImage* image : {first.loadedImage.get(), first.workingImage.get()})
        if (image && !image->files.source.path.empty()) return QString::fromStdU16String(image->files.source.path);
    return {};
}

Step splashOk()
{
    return {"the splash window's Ok", [] { return visibleButton(visibleWindow("SplashDialog"), "Ok") != nullptr; },
            [] { visibleButton(visibleWindow("SplashDialog"), "Ok")->click(); }};
}

Step taskChoice(const QString& choice)
{
    return {"the task chooser's \"" + choice.toStdString() + "\"",
            [choice] { return visibleButton(visibleWindow("ProjectTypeDialog"), choice) != nullptr; },
            [choice] { visibleButton(visibleWindow("ProjectTypeDialog"), choice)->click(); }};
}

void declineSaving()
{
    if (QMessageBox* box = messageBox(QStringLiteral("speichern")))
        if (QAbstractButton* no = boxButton(box, QMessageBox::No)) no->click();
}

// Closes the main window, with whatever tool windows are open, and declines every offer to save.
Step closingWithoutSaving()
{
    return {"closing the window", [] { return idle(); }, [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w != mainWindow) w->hide();
                auto* answer = new QTimer(mainWindow);
                QObject::connect(answer, &QTimer::timeout, declineSaving);
                answer->start(10);
                mainWindow->close();
            }};
}

// ---- Fixtures ----

constexpr double pi = 3.14159265358979323846;
constexpr double degree = pi / 180.0;

// A marker of the scene: its colour (BGR) and where it lies, in degrees (longitude 0 straight
// ahead, latitude up).
struct Marker
{
    cv::Vec3b colour;
    double longitude, latitude;
};

const std::vector<Marker> markers = {
    {{0, 0, 255}, -50.0, 25.0}, {{0, 255, 255}, 20.0, -15.0}, {{255, 0, 255}, 80.0, 35.0}};

// A level 360-degree scene, 720 x 360 unless `w` says another width: sky above the horizon,
// ground below, the markers as discs 4 degrees across. With a pose, the picture is the one a
// camera held at that pitch and roll takes: its middle looks `pitch` degrees above the horizon,
// and its horizon turns counter-clockwise with the roll.
void writeScene(const std::string& path, double pitch = 0.0, double roll = 0.0, int w = 720)
{
    const int h = w / 2;
    const double p = pitch * degree, r = roll * degree;
    cv::Mat picture(h, w, CV_8UC3);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            const double lon = ((col + 0.5) / w - 0.5) * 2 * pi, lat = (0.5 - (row + 0.5) / h) * pi;
            double x = std::cos(lat) * std::sin(lon), y = std::sin(lat), z = std::cos(lat) * std::cos(lon);
            const double xr = x * std::cos(r) + y * std::sin(r), yr = -x * std::sin(r) + y * std::cos(r);
            x = xr;
            y = yr * std::cos(p) + z * std::sin(p);
            z = -yr * std::sin(p) + z * std::cos(p);
            const double sceneLon = std::atan2(x, z), sceneLat = std::asin(std::clamp(y, -1.0, 1.0));
            cv::Vec3b colour = sceneLat > 0 ? cv::Vec3b(230, 190, 140) : cv::Vec3b(40, 80, 120);
            for (const Marker& m : markers) {
                const double mLon = m.longitude * degree, mLat = m.latitude * degree;
                const double c = std::sin(sceneLat) * std::sin(mLat) +
                                 std::cos(sceneLat) * std::cos(mLat) * std::cos(sceneLon - mLon);
                if (std::acos(std::clamp(c, -1.0, 1.0)) < 2.0 * degree) colour = m.colour;
            }
            picture.at<cv::Vec3b>(row, col) = colour;
        }
    ASSERT_TRUE(cv::imwrite(path, picture, {cv::IMWRITE_JPEG_QUALITY, 95}));
}

bool runExiftool(const QStringList& arguments)
{
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"), QStringList{"-q", "-overwrite_original"} + arguments);
    return exiftool.waitForFinished(-1) && exiftool.exitCode() == 0;
}

// Where each marker's colour lies in `picture`, as (longitude, latitude) in degrees of a
// 360 x 180 degree picture; a marker not found is left out.
std::map<int, cv::Point2d> markerPositions(const cv::Mat& picture)
{
    std::map<int, cv::Point2d> found;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        double sx = 0, sy = 0, n = 0;
        for (int row = 0; row < picture.rows; ++row)
            for (int col = 0; col < picture.cols; ++col) {
                const cv::Vec3b c = picture.at<cv::Vec3b>(row, col);
                if (cv::norm(cv::Vec3d(c) - cv::Vec3d(markers[i].colour)) < 90) {
                    sx += col + 0.5;
                    sy += row + 0.5;
                    ++n;
                }
            }
        if (n > 0)
            found[int(i)] = {(sx / n / picture.cols - 0.5) * 360.0, (0.5 - sy / n / picture.rows) * 180.0};
    }
    return found;
}

// ---- Importing a finished panorama ----

struct ImportCase
{
    const char* name;
    bool photosOnCommandLine;
    bool ownXmp;       // the picture carries the program's own panorama properties
    const char* shown; // what comes up after the import: a window class or a tool window title
};

void PrintTo(const ImportCase& c, std::ostream* out) { *out << c.name; }

class PanoramaImport : public testing::TestWithParam<ImportCase>
{
};

// "Panoramabild importieren" in the task chooser: the chosen picture becomes the document's one
// image, an imported panorama; without the program's properties the import window asks how to
// read it, with them the render step comes up. Photos handed over on the command line go into a
// document of their own, never in place of the chosen picture.
TEST_P(PanoramaImport, TheChosenPictureBecomesTheDocument)
{
    ProgramEnvironment environment;
    const ImportCase c = GetParam();
    const std::string picture = environment.home.file("ufer.jpg");
    writeScene(picture);
    if (c.ownXmp) {
        const std::string packet = norv::makePanoramaXmpPacket(false, 4, 720, 360, {0, 360, -90, 90}, 0.0);
        const std::string xmp = environment.home.file("ufer.xmp");
        writeBytes(xmp, packet);
        ASSERT_TRUE(runExiftool({QString::fromStdString("-xmp<=" + xmp), QString::fromStdString(picture)}));
    }
    QStringList photos;
    if (c.photosOnCommandLine)
        for (const char* name : {"a.jpg", "b.jpg"}) {
            photos << QString::fromStdString(environment.home.file(name));
            writeScene(photos.back().toStdString(), 5.0);
        }
    const QString title = QStringLiteral("Panoramabild importieren...");
    QString source, photosSource;
    int images = -1, photoImages = -1;
    bool imported = false;
    const QString shown = QString::fromUtf8(c.shown);
    std::vector<Step> steps{splashOk(), taskChoice(QStringLiteral("Panoramabild importieren"))};
    steps.push_back({"the picture's name in the file dialog", [title] { return fileDialog(title) != nullptr; },
                     [title, picture] { typeFileName(fileDialog(title), QString::fromStdString(picture)); }});
    const int windows = c.photosOnCommandLine ? 2 : 1;
    steps.push_back({"what the import brings up",
                     [shown, windows] {
                         return idle() && documentWindows().size() >= windows &&
                                (visibleWindow(shown.toLatin1().constData()) || toolWindow(shown));
                     },
                     [&] {
                         for (MDIChildWin* w : documentWindows()) {
                             if (panoramaOf(w) && panoramaOf(w)->isImportedPanorama()) {
                                 images = imageCount(w);
                                 source = firstSource(w);
                                 imported = true;
                             } else if (imageCount(w) > 0) {
                                 photoImages = imageCount(w);
                                 photosSource = firstSource(w);
                             }
                         }
                     }});
    steps.push_back(closingWithoutSaving());
    Road road(steps, 30000);
    EXPECT_EQ(road.run(photos), 0);
    EXPECT_TRUE(imported);
    EXPECT_EQ(images, 1);
    EXPECT_EQ(QFileInfo(source).fileName(), QStringLiteral("ufer.jpg"));
    if (c.photosOnCommandLine) {
        EXPECT_EQ(photoImages, 2);
        EXPECT_EQ(QFileInfo(photosSource).fileName(), QStringLiteral("a.jpg"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PanoramaImport,
    testing::Values(ImportCase{"PlainPicture", false, false, "PanoImportDialog"},
                    ImportCase{"PictureWithOwnProperties", false, true, "Panorama fertigstellen"},
                    ImportCase{"PhotosOnTheCommandLine", true, false, "PanoImportDialog"}),
    [](const testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

QWidget* saveImageDialog() { return visibleWindow("SaveAsImageDialog"); }

QLineEdit* saveImageName() { return saveImageDialog()->findChild<QLineEdit*>(QStringLiteral("ldrImgFileName")); }

// Ctrl+J, the name typed into the dialog and "Speichern".
std::vector<Step> savingImage(const QString& path)
{
    return {{"Ctrl+J", [] { return idle(); }, [] { press(Qt::Key_J, Qt::ControlModifier); }},
            {"the image's name and \"Speichern\"", [] { return saveImageDialog() != nullptr; },
             [path] {
                 saveImageName()->setText(path);
                 visibleButton(saveImageDialog(), "Speichern")->click();
             }}};
}

// F5 once no tool panel is open and the render panel's Ok, then the rendered panorama saved as
// `path` (Ctrl+J), up to the written image.
std::vector<Step> renderingAndSavingImage(const QString& path)
{
    const QString render = QStringLiteral("Panorama fertigstellen");
    return std::vector<Step>{
               {"F5 once no panel is open", [] { return idle() && !visibleWindow("ToolboxDialog"); },
                [] { press(Qt::Key_F5); }},
               {"the render panel's Ok", [render] { return idle() && visibleButton(toolWindow(render), "Ok"); },
                [render] { visibleButton(toolWindow(render), "Ok")->click(); }},
               {"the rendered panorama", [] { return idle() && stage() >= 12; }, [] {}}} +
           savingImage(path) +
           std::vector<Step>{{"the saved image", [path] { return idle() && QFileInfo::exists(path); }, [] {}}};
}

// From the splash to "Horizont begradigen" on the panorama picture `picture`, imported from the
// task chooser.
std::vector<Step> importedIntoTheHorizonPanel(const std::string& picture)
{
    const QString title = QStringLiteral("Panoramabild importieren...");
    return {splashOk(),
            taskChoice(QStringLiteral("Panoramabild importieren")),
            {"the picture's name", [title] { return fileDialog(title) != nullptr; },
             [title, picture] { typeFileName(fileDialog(title), QString::fromStdString(picture)); }},
            {"\"Fortfahren mit Horizont begradigen\"",
             [] { return visibleButton(visibleWindow("PanoImportDialog"), "Fortfahren mit Horizont begradigen"); },
             [] { visibleButton(visibleWindow("PanoImportDialog"), "Fortfahren mit Horizont begradigen")->click(); }}};
}

// An imported panorama straightened by its camera's pose: "Fertig!" on the horizon panel turns the
// picture, the render step keeps the turn, and the saved image shows the scene level again.
TEST(PanoramaImport, StraightenedPanoramaRendersLevel)
{
    ProgramEnvironment environment;
    const std::string picture = environment.home.file("schief.jpg");
    writeScene(picture, 12.5, 4.0);
    ASSERT_TRUE(runExiftool({"-XMP-GPano:ProjectionType=equirectangular", "-XMP-GPano:PoseHeadingDegrees=0",
                             "-XMP-GPano:PosePitchDegrees=12.5", "-XMP-GPano:PoseRollDegrees=4",
                             QString::fromStdString(picture)}))
        << "scripts/setup installs exiftool";
    const QString saved = QString::fromStdString(environment.home.file("gerade.jpg"));
    const QString horizon = QStringLiteral("Horizont begradigen");
    Road road(importedIntoTheHorizonPanel(picture) + std::vector<Step>{
                  {"\"An Metadaten ausrichten\"",
                   [horizon] { return visibleButton(toolWindow(horizon), "An Metadaten ausrichten") != nullptr; },
                   [horizon] { visibleButton(toolWindow(horizon), "An Metadaten ausrichten")->click(); }},
                  {"\"Fertig!\"", [horizon] { return idle() && visibleButton(toolWindow(horizon), "Fertig!"); },
                   [horizon] { visibleButton(toolWindow(horizon), "Fertig!")->click(); }},
              } + renderingAndSavingImage(saved) + std::vector<Step>{closingWithoutSaving()},
              30000);
    EXPECT_EQ(road.run({}), 0);
    const cv::Mat result = cv::imread(saved.toStdString());
    ASSERT_FALSE(result.empty());
    EXPECT_NEAR(double(result.cols) / result.rows, 2.0, 0.02);
    const std::map<int, cv::Point2d> found = markerPositions(result);
    for (std::size_t i = 0; i < markers.size(); ++i) {
        ASSERT_TRUE(found.count(int(i))) << "marker " << i;
        EXPECT_NEAR(found.at(int(i)).x, markers[i].longitude, 1.5) << "marker " << i;
        EXPECT_NEAR(found.at(int(i)).y, markers[i].latitude, 1.5) << "marker " << i;
    }
}

// The imported picture's pixels as the document holds them, as one text (empty without pixels).
std::string importedPixels()
{
    norv::PanoramaBase* pano = panoramaOf(currentDocumentWindow());
    const norv::PanoImage* image = pano && !pano->images.empty() ? pano->images.front()->workingImage.get() : nullptr;
    if (!image || !image->hasMemory()) return {};
    std::string pixels;
    const std::size_t row = std::size_t(image->width()) * std::size_t(image->bytesPerPixel());
    for (int y = 0; y < image->height(); ++y)
        pixels.append(reinterpret_cast<const char*>(image->rowPointer(y)), row);
    return pixels;
}

// The bytes a save of the current project writes (its preview left out, as in the undo walks).
std::string savedBytes(const std::string& path)
{
    norv::PanoramaBase* pano = panoramaOf(currentDocumentWindow());
    if (!pano) return "no document";
    norv::ProjectFileModel model;
    std::string bytes, error;
    if (!norv::gatherProjectModel(*pano, path, model, &error)) return "not saved: " + error;
    model.preview.clear();
    if (!norv::serializeProjectFile(model, bytes, &error)) return "not saved: " + error;
    return bytes;
}

// An imported panorama with a camera pose, straightened in the horizon panel: Ctrl+Z in the panel
// takes back the straightening (never the import), Ctrl+Shift+Z makes it again; the "Fertig!" that
// turns the picture's pixels joins the straightening into one step, whose undo gives back the
// pixels and the project from before the panel's edits, and whose redo the turned ones.
TEST(PanoramaImport, StraighteningGoesBackAndForthWithThePicture)
{
    ProgramEnvironment environment;
    const std::string picture = environment.home.file("schief.jpg");
    writeScene(picture, 12.5, 4.0);
    ASSERT_TRUE(runExiftool({"-XMP-GPano:ProjectionType=equirectangular", "-XMP-GPano:PoseHeadingDegrees=0",
                             "-XMP-GPano:PosePitchDegrees=12.5", "-XMP-GPano:PoseRollDegrees=4",
                             QString::fromStdString(picture)}))
        << "scripts/setup installs exiftool";
    const std::string path = environment.home.file("gerade.qzp");
    const QString horizon = QStringLiteral("Horizont begradigen");
    struct Seen
    {
        std::string bytes, pixels;
        int images = -1;
    };
    Seen before, turned, turnUndone, turnRedone, finished, finishUndone, finishRedone;
    const auto look = [path](Seen& seen) {
        seen.bytes = savedBytes(path);
        seen.pixels = importedPixels();
        seen.images = imageCount(currentDocumentWindow());
    };
    Road road(importedIntoTheHorizonPanel(picture) + std::vector<Step>{
                  {"\"An Metadaten ausrichten\"",
                   [horizon] { return idle() && visibleButton(toolWindow(horizon), "An Metadaten ausrichten") != nullptr; },
                   [&, horizon] {
                       look(before);
                       visibleButton(toolWindow(horizon), "An Metadaten ausrichten")->click();
                   }},
                  {"Ctrl+Z in the panel", [] { return idle(); }, [&] {
                       look(turned);
                       press(Qt::Key_Z, Qt::ControlModifier);
                   }},
                  {"Ctrl+Shift+Z in the panel", [] { return idle(); }, [&] {
                       look(turnUndone);
                       press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
                   }},
                  {"\"Fertig!\"", [horizon] { return idle() && visibleButton(toolWindow(horizon), "Fertig!"); },
                   [&, horizon] {
                       look(turnRedone);
                       visibleButton(toolWindow(horizon), "Fertig!")->click();
                   }},
                  {"Ctrl+Z after \"Fertig!\"", [] { return idle() && !visibleWindow("ToolboxDialog"); }, [&] {
                       look(finished);
                       press(Qt::Key_Z, Qt::ControlModifier);
                   }},
                  {"Ctrl+Shift+Z after that", [] { return idle(); }, [&] {
                       look(finishUndone);
                       press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
                   }},
                  {"redone", [] { return idle(); }, [&] { look(finishRedone); }},
                  closingWithoutSaving(),
              },
              30000);
    EXPECT_EQ(road.run({}), 0);
    for (const Seen* seen : {&before, &turned, &turnUndone, &turnRedone, &finished, &finishUndone, &finishRedone})
        EXPECT_EQ(seen->images, 1) << "the import itself was undone";
    ASSERT_FALSE(before.pixels.empty());
    EXPECT_NE(turned.bytes, before.bytes) << "the straightening is not in the project";
    EXPECT_EQ(turnUndone.bytes, before.bytes);
    EXPECT_EQ(turnRedone.bytes, turned.bytes);
    EXPECT_TRUE(finished.pixels != turnRedone.pixels) << "\"Fertig!\" did not turn the pixels";
    EXPECT_TRUE(finishUndone.pixels == turnRedone.pixels) << "Ctrl+Z did not give back the unturned pixels";
    EXPECT_EQ(finishUndone.bytes, before.bytes);
    EXPECT_TRUE(finishRedone.pixels == finished.pixels) << "Ctrl+Shift+Z did not turn the pixels again";
    EXPECT_EQ(finishRedone.bytes, finished.bytes);
}

// The imported picture's turn in the horizon panel (yaw, pitch, roll), in hundredths of a degree.
std::vector<double> importedTurn()
{
    norv::PanoramaBase* pano = panoramaOf(currentDocumentWindow());
    if (!pano || pano->images.empty()) return {};
    const auto& p = pano->images.front()->params;
    std::vector<double> turn;
    for (double a : {p.yaw, p.pitch, p.roll}) turn.push_back(std::round(a * 100) / 100);
    return turn;
}

// An imported panorama picture in "Horizont begradigen": a drag across the view turns the picture
// and the view shows it turned, as on a multi-row project.
TEST(PanoramaImport, ADragInTheHorizonPanelTurnsThePicture)
{
    ProgramEnvironment environment;
    const std::string picture = environment.home.file("ufer.jpg");
    writeScene(picture);
    const QString horizon = QStringLiteral("Horizont begradigen");
    std::vector<double> before, dragged;
    QImage shotBefore, shotDragged;
    Road road(importedIntoTheHorizonPanel(picture) + std::vector<Step>{
                  {"a drag across the view",
                   [horizon, ready = settled()] { return ready() && visibleButton(toolWindow(horizon), "Fertig!"); },
                   [&] {
                       before = importedTurn();
                       shotBefore = viewShot();
                       dragAcrossView();
                   }},
                  {"the view after the drag", settled(), [&] {
                       dragged = importedTurn();
                       shotDragged = viewShot();
                   }},
                  closingWithoutSaving(),
              },
              30000);
    EXPECT_EQ(road.run({}), 0);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_NE(dragged, before) << "the drag turned nothing";
    EXPECT_GT(changedShare(shotBefore, shotDragged), 0.05) << "the view does not show the drag's turn";
}

// The steps that press `key` while the history has something for it, `most` times at most.
std::vector<Step> walkingTheHistory(const std::string& name, bool back, int most)
{
    std::vector<Step> steps;
    for (int i = 0; i < most; ++i)
        steps.push_back({name, [] { return idle(); }, [back] {
                             MDIChildWin* w = currentDocumentWindow();
                             if (!w || !w->history || !(back ? w->history->canUndo() : w->history->canRedo())) return;
                             press(Qt::Key_Z, back ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
                         }});
    return steps;
}

// The import of a panorama picture taken back step by step down to the empty document and made
// again: the document holds the picture again, not an image of grey columns, and so does the
// panorama rendered from it. The picture is wider than the tiles the preview cuts it into.
TEST(PanoramaImport, TheImportUndoneAndRedoneShowsThePicture)
{
    ProgramEnvironment environment;
    const std::string picture = environment.home.file("ufer.jpg");
    writeScene(picture, 0.0, 0.0, 4000);
    const std::string path = environment.home.file("ufer.qzp");
    const QString saved = QString::fromStdString(environment.home.file("ufer-neu.jpg"));
    const QString horizon = QStringLiteral("Horizont begradigen");
    struct Seen
    {
        std::string bytes, pixels;
        int images = -1;
    };
    Seen imported, undone, redone;
    const auto look = [path](Seen& seen) {
        seen.bytes = savedBytes(path);
        seen.pixels = importedPixels();
        seen.images = imageCount(currentDocumentWindow());
    };
    std::vector<Step> steps = importedIntoTheHorizonPanel(picture) + std::vector<Step>{
        {"\"Fertig!\"", [horizon] { return idle() && visibleButton(toolWindow(horizon), "Fertig!"); },
         [horizon] { visibleButton(toolWindow(horizon), "Fertig!")->click(); }},
        {"the imported picture", [] { return idle() && !visibleWindow("ToolboxDialog"); }, [&] { look(imported); }}};
    steps = steps + walkingTheHistory("Ctrl+Z", true, 6) +
            std::vector<Step>{{"undone", [] { return idle(); }, [&] { look(undone); }}} +
            walkingTheHistory("Ctrl+Shift+Z", false, 6) +
            std::vector<Step>{{"redone", [] { return idle(); }, [&] { look(redone); }}} +
            renderingAndSavingImage(saved) + std::vector<Step>{closingWithoutSaving()};
    Road road(steps, 30000);
    EXPECT_EQ(road.run({}), 0);
    EXPECT_EQ(imported.images, 1);
    EXPECT_EQ(undone.images, 0) << "the import was not taken back";
    EXPECT_EQ(redone.images, 1);
    ASSERT_FALSE(imported.pixels.empty());
    EXPECT_TRUE(redone.pixels == imported.pixels) << "the redone import holds other pixels";
    EXPECT_EQ(redone.bytes, imported.bytes);
    // Every column of the level scene shows sky and ground: none is of one colour.
    const cv::Mat result = cv::imread(saved.toStdString());
    ASSERT_FALSE(result.empty());
    int flat = 0;
    for (int col = 0; col < result.cols; ++col) {
        cv::Scalar mean, deviation;
        cv::meanStdDev(result.col(col), mean, deviation);
        if (deviation[0] + deviation[1] + deviation[2] < 3.0) ++flat;
    }
    EXPECT_EQ(flat, 0) << "of " << result.cols << " columns";
}

// ---- Saving a rendered panorama ----

// A panorama picture with the program's own properties in `path`, and the steps that import it
// from the task chooser and render it through the render panel's Ok.
std::vector<Step> renderedImport(const ScratchFolder& home, const std::string& path)
{
    writeScene(path);
    const std::string packet = norv::makePanoramaXmpPacket(false, 4, 720, 360, {0, 360, -90, 90}, 0.0);
    const std::string xmp = home.file("properties.xmp");
    writeBytes(xmp, packet);
    EXPECT_TRUE(runExiftool({QString::fromStdString("-xmp<=" + xmp), QString::fromStdString(path)}))
        << "scripts/setup installs exiftool";
    const QString title = QStringLiteral("Panoramabild importieren...");
    const QString render = QStringLiteral("Panorama fertigstellen");
    return {splashOk(),
            taskChoice(QStringLiteral("Panoramabild importieren")),
            {"the picture's name", [title] { return fileDialog(title) != nullptr; },
             [title, path] { typeFileName(fileDialog(title), QString::fromStdString(path)); }},
            {"the render panel's Ok", [render] { return idle() && visibleButton(toolWindow(render), "Ok"); },
             [render] { visibleButton(toolWindow(render), "Ok")->click(); }},
            {"the rendered panorama", [] { return idle() && stage() >= 12; }, [] {}}};
}

// Ctrl+D, the page's name typed into the export window and "Speichern"; a question after the
// export (whether to show the page) is answered "Nein".
std::vector<Step> savingPage(const QString& path)
{
    return std::vector<Step>{{"Ctrl+D", [] { return idle(); }, [] { press(Qt::Key_D, Qt::ControlModifier); }}} +
           pageSavedAs(path);
}

QString documentTitle()
{
    MDIChildWin* w = currentDocumentWindow();
    return w ? w->windowTitle() : QString();
}

// Saving the image and the web page leaves the document its name; the project save proposes the
// last output's name and names the document. The project opened again, saved as an image and a
// page and printed, closes without asking to save changes: it has none.
TEST(SavingOutputs, OnlyTheProjectSaveNamesTheDocument)
{
    ProgramEnvironment environment;
    const auto& home = environment.home;
    const QString image = QString::fromStdString(home.file("bild.jpg"));
    const QString again = QString::fromStdString(home.file("wieder.jpg"));
    const QString project = QString::fromStdString(home.file("projekt.qzp"));
    const QString pdf = QString::fromStdString(home.file("poster.pdf"));
    const QString saveTitle = QStringLiteral("Projekt speichern...");
    const QString openTitle = QStringLiteral("Panorama-Projekt öffnen...");
    const QString page = QString::fromStdString(home.file("seite.html"));
    QString titleBefore, titleAfterImage, titleAfterPage, proposedProject, titleAfterProject;
    bool askedOnClose = false, closed = false;
    Road road(renderedImport(home, home.file("ufer.jpg")) +
                  std::vector<Step>{{"the document's title", [] { return idle(); }, [&] { titleBefore = documentTitle(); }}} +
                  savingImage(image) +
                  std::vector<Step>{
                      {"the title after the image", [image] { return idle() && QFileInfo::exists(image); },
                       [&] { titleAfterImage = documentTitle(); }},
                  } +
                  savingPage(page) +
                  std::vector<Step>{
                      {"Ctrl+S once the page is written", [] { return idle(); },
                       [&] {
                           titleAfterPage = documentTitle();
                           press(Qt::Key_S, Qt::ControlModifier);
                       }},
                      {"the project's name", [saveTitle] { return fileDialog(saveTitle) != nullptr; },
                       [&, saveTitle] {
                           QFileDialog* dialog = fileDialog(saveTitle);
                           proposedProject = dialog->selectedFiles().value(0);
                           typeFileName(dialog, project);
                       }},
                      {"Ctrl+O once the project is saved", [project] { return idle() && QFileInfo::exists(project); },
                       [&] {
                           titleAfterProject = documentTitle();
                           press(Qt::Key_O, Qt::ControlModifier);
                       }},
                      {"the project to open", [openTitle] { return fileDialog(openTitle) != nullptr; },
                       [project, openTitle] { typeFileName(fileDialog(openTitle), project); }},
                      {"the reopened project", [] { return idle() && documentWindows().size() == 2 && stage() >= 12; },
                       [] {}},
                  } +
                  savingImage(again) +
                  std::vector<Step>{
                  } +
                  savingPage(QString::fromStdString(home.file("nochmal.html"))) +
                  std::vector<Step>{
                      {"Ctrl+P once the image is saved", [again] { return idle() && QFileInfo::exists(again); },
                       [] { press(Qt::Key_P, Qt::ControlModifier); }},
                  } +
                  printingToPdf(pdf) +
                  std::vector<Step>{
                      {"Ctrl+X on the reopened project", [] { return idle(); },
                       [] { press(Qt::Key_X, Qt::ControlModifier); }},
                      {"the project closed, or a question",
                       [] { return messageBox(QStringLiteral("speichern")) || (idle() && documentWindows().size() == 1); },
                       [&] {
                           askedOnClose = messageBox(QStringLiteral("speichern")) != nullptr;
                           declineSaving();
                           closed = true;
                       }},
                      closingWithoutSaving(),
                  },
              30000);
    EXPECT_EQ(road.run({}), 0);
    EXPECT_TRUE(titleBefore.contains(QStringLiteral("Neues Panorama"))) << titleBefore.toStdString();
    EXPECT_EQ(titleAfterImage.toStdString(), titleBefore.toStdString());
    EXPECT_EQ(titleAfterPage.toStdString(), titleBefore.toStdString());
    // The last output proposes the project's name.
    EXPECT_EQ(QFileInfo(proposedProject).fileName().toStdString(), "seite.qzp");
    EXPECT_TRUE(titleAfterProject.contains(QStringLiteral("projekt"))) << titleAfterProject.toStdString();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(askedOnClose);
}

// "Als Bild speichern" with a typed name whose suffix names another type than the one chosen:
// the file is written in the type its name says. Saving over it again, "Nein" to the overwrite
// question keeps the dialog with the name and type as they were.
TEST(SavingOutputs, TypedSuffixChoosesTheTypeAndARefusedOverwriteKeepsTheDialog)
{
    ProgramEnvironment environment;
    const auto& home = environment.home;
    const QString tiff = QString::fromStdString(home.file("ufer8.tif"));
    QString typeAfterSave, nameAfterRefusal, typeAfterRefusal;
    bool dialogAfterRefusal = false;
    Road road(renderedImport(home, home.file("ufer.jpg")) + savingImage(tiff) +
                  std::vector<Step>{
                      {"Ctrl+J again once the image is saved", [tiff] { return idle() && QFileInfo::exists(tiff); },
                       [] { press(Qt::Key_J, Qt::ControlModifier); }},
                      {"the same name and \"Speichern\"", [] { return saveImageDialog() != nullptr; },
                       [&, tiff] {
                           saveImageName()->setText(tiff);
                           typeAfterSave = saveImageDialog()->findChild<QComboBox*>(QStringLiteral("ldrFileTypeBox"))->currentText();
                           visibleButton(saveImageDialog(), "Speichern")->click();
                       }},
                      {"\"Nein\" to the overwrite question",
                       [] { return messageBox(QStringLiteral("bereits vorhanden")) != nullptr; },
                       [] { boxButton(messageBox(QStringLiteral("bereits vorhanden")), QMessageBox::No)->click(); }},
                      {"the dialog after the refusal", [] { return !messageBox(QStringLiteral("bereits vorhanden")); },
                       [&] {
                           dialogAfterRefusal = saveImageDialog() != nullptr;
                           if (!dialogAfterRefusal) return;
                           nameAfterRefusal = saveImageName()->text();
                           typeAfterRefusal =
                               saveImageDialog()->findChild<QComboBox*>(QStringLiteral("ldrFileTypeBox"))->currentText();
                           visibleButton(saveImageDialog(), "Abbrechen")->click();
                       }},
                      closingWithoutSaving(),
                  },
              30000);
    EXPECT_EQ(road.run({}), 0);
    QFile written(tiff);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray magic = written.read(4);
    EXPECT_TRUE(magic == QByteArray("II*\0", 4) || magic == QByteArray("MM\0*", 4)) << magic.toHex().toStdString();
    EXPECT_TRUE(typeAfterSave.contains(QStringLiteral("TIF"), Qt::CaseInsensitive)) << typeAfterSave.toStdString();
    EXPECT_TRUE(dialogAfterRefusal);
    EXPECT_EQ(nameAfterRefusal, tiff);
    EXPECT_EQ(typeAfterRefusal, typeAfterSave);
}

// An exposure series of one view, aligned, fused and rendered in the window and saved with
// "Als Bild speichern": the picture is that view's frame, no panorama, and carries no panorama
// description that would make photo sites and viewers show it as a partial sphere.
TEST(SavingOutputs, OneViewsFusedBracketCarriesNoPanoramaDescription)
{
    ProgramEnvironment environment;
    const QStringList shots = forestBracket(environment.home.file("view"), 480);
    ASSERT_EQ(shots.size(), 3) << "scripts/setup installs plasma-workspace-wallpapers";
    const QString fused = QString::fromStdString(environment.home.file("fused.jpg"));
    const QString render = QStringLiteral("Panorama fertigstellen");
    Road road(std::vector<Step>{
                  splashOk(),
                  taskChoice(QStringLiteral("Panorama erstellen")),
                  {"F3 once the shots are in", [] { return idle() && imageCount(currentDocumentWindow()) == 3; },
                   [] { press(Qt::Key_F3); }},
                  {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
                   [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
                  {"the HDR question's Ok", [] { return visibleWindow("HdrModeDialog") != nullptr; },
                   [] {
                       visibleWindow("HdrModeDialog")
                           ->findChild<QDialogButtonBox*>()
                           ->button(QDialogButtonBox::Ok)
                           ->click();
                   }},
                  {"F5 on the aligned bracket", [] { return idle() && stage() >= 10; }, [] { press(Qt::Key_F5); }},
                  {"the render panel's Ok", [render] { return idle() && visibleButton(toolWindow(render), "Ok"); },
                   [render] { visibleButton(toolWindow(render), "Ok")->click(); }},
                  {"the rendered picture", [] { return idle() && stage() >= 12; }, [] {}},
              } + savingImage(fused) +
                  std::vector<Step>{
                      {"the written picture", [fused] { return idle() && QFileInfo::exists(fused); }, [] {}},
                      closingWithoutSaving(),
                  },
              60000);
    EXPECT_EQ(road.run(shots), 0);
    const cv::Mat written = cv::imread(fused.toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(written.empty());
    EXPECT_NEAR(written.cols, 480, 4);
    EXPECT_EQ(xmpOf(fused.toStdString()).toStdString(), "");
}

// ---- The file dialogs at the font in force ----

// "Bilder importieren..." (Ctrl+I) and "Panorama-Projekt öffnen..." (Ctrl+O) at 96 and 144 dpi,
// offscreen and on an X server, over files of the sizes cameras and edits give (about 1 KiB to
// nearly 1 GiB; sparse files): the size column shows every file's size whole, with the room the
// list's cells keep beside a text.
struct FileDialogAtFontCase
{
    const char* name;
    int dpi;
    bool xServer;
    Qt::Key key; // with Ctrl
    const char* title;
};

void PrintTo(const FileDialogAtFontCase& c, std::ostream* out)
{
    *out << c.name;
}

class FileDialogAtFont : public testing::TestWithParam<FileDialogAtFontCase>
{
};

TEST_P(FileDialogAtFont, TheSizeColumnShowsEverySizeWhole)
{
    const FileDialogAtFontCase c = GetParam();
    ProgramEnvironment environment;
    std::unique_ptr<norv::testsupport::PrivateXServer> server;
    if (c.xServer) {
        server = std::make_unique<norv::testsupport::PrivateXServer>("1920x1080x24", c.dpi);
        if (server->display.empty()) NORV_SKIP_WITHOUT_REFERENCE() << "Xvfb is missing";
        environment.onXServer(server->display);
    }
    environment.env.set("QT_FONT_DPI", std::to_string(c.dpi).c_str());
    const std::string folder = environment.home.file("shots");
    std::filesystem::create_directories(folder);
    const qint64 sizes[] = {1034, 20480, 999999, 4404019, 104857600, 987654321};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const std::string file = folder + "/IMG_" + std::to_string(4200 + i) + (i % 2 ? ".qzp" : ".JPG");
        std::ofstream{file};
        std::filesystem::resize_file(file, std::uintmax_t(sizes[i]));
    }
    const QString title = QString::fromUtf8(c.title);
    const Qt::Key key = c.key;
    std::vector<std::string> cut;
    int shown = 0;
    // The file dialog, once it lists the folder's files of its kind.
    const auto listing = [title] {
        QFileDialog* dialog = fileDialog(title);
        auto* tree = dialog ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
        return tree && tree->isVisible() && tree->model()->rowCount(tree->rootIndex()) >= 3 ? tree : nullptr;
    };
    Road road(
        std::vector<Step>{
            splashOk(),
            taskChoice(QStringLiteral("Panorama erstellen")),
            // The toolkit keeps its file dialogs' columns between runs; those of an earlier run at a
            // smaller font are narrower than this font's sizes.
            {"the columns an earlier run kept", [] { return idle(); },
             [] {
                 QStandardItemModel columns(0, 4);
                 QHeaderView header(Qt::Horizontal);
                 header.setModel(&columns);
                 for (int i = 0; i < 4; ++i) header.resizeSection(i, i == 0 ? 200 : 50);
                 QSettings kept(QSettings::UserScope, QStringLiteral("QtProject"));
                 kept.setValue(QStringLiteral("FileDialog/treeViewHeader"), header.saveState());
                 kept.setValue(QStringLiteral("FileDialog/viewMode"), QStringLiteral("Detail"));
             }},
            {"the file dialog's key", [] { return idle(); }, [key] { press(key, Qt::ControlModifier); }},
            {"the file dialog in the folder", [title] { return fileDialog(title); },
             [title, folder] {
                 QFileDialog* dialog = fileDialog(title);
                 dialog->setNameFilter(QStringLiteral("* (*)"));
                 dialog->setDirectory(QString::fromStdString(folder));
             }},
            {"the folder's files listed", [listing] { return listing() != nullptr; },
             [&, title, listing] {
                 QTreeView* tree = listing();
                 const QFontMetrics metrics(tree->font());
                 // A cell keeps a focus frame's margin and a pixel each side of its text.
                 const int margins =
                     2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
                 const int width = tree->header()->sectionSize(1);
                 for (int row = 0; row < tree->model()->rowCount(tree->rootIndex()); ++row) {
                     const QString size = tree->model()->index(row, 1, tree->rootIndex()).data().toString();
                     ++shown;
                     if (size.isEmpty() || metrics.horizontalAdvance(size) + margins > width)
                         cut.push_back(size.toStdString() + " in " + std::to_string(width) + " px");
                 }
                 fileDialog(title)->reject();
             }},
            closingWithoutSaving(),
        },
        30000);
    EXPECT_EQ(road.run({}), 0);
    EXPECT_EQ(shown, 6);
    EXPECT_TRUE(cut.empty()) << testing::PrintToString(cut);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, FileDialogAtFont,
    testing::Values(
        FileDialogAtFontCase{"ImportDpi96", 96, false, Qt::Key_I, "Bilder importieren..."},
        FileDialogAtFontCase{"ImportDpi144", 144, false, Qt::Key_I, "Bilder importieren..."},
        FileDialogAtFontCase{"ImportXServerDpi144", 144, true, Qt::Key_I, "Bilder importieren..."},
        FileDialogAtFontCase{"ProjectDpi96", 96, false, Qt::Key_O, "Panorama-Projekt öffnen..."},
        FileDialogAtFontCase{"ProjectDpi144", 144, false, Qt::Key_O, "Panorama-Projekt öffnen..."},
        FileDialogAtFontCase{"ProjectXServerDpi144", 144, true, Qt::Key_O, "Panorama-Projekt öffnen..."}),
    [](const testing::TestParamInfo<FileDialogAtFontCase>& info) { return std::string(info.param.name); });

// ---- The focal-length panel on photographs with camera data ----

struct CameraRoad
{
    const char* name;
    int way; // 0 the command line, 1 "Bilder importieren" (Ctrl+I), 2 the command line and the preferences' OK
};

void PrintTo(const CameraRoad& c, std::ostream* out) { *out << c.name; }

class CameraData : public testing::TestWithParam<CameraRoad>
{
};

// Two photographs of a camera the camera database knows, at 47 mm: the presets panel names the
// camera and its focal length, however the photographs came in, and with the preference
// "Exif-Brennweite verwenden" on (its default) it uses that focal length: EXIF on, an estimated
// focal length of 76.23 mm (lensfun's crop factor of the body, 1.622, where the database rounds
// to 1.6).
TEST_P(CameraData, ThePresetsPanelShowsTheCamera)
{
    ProgramEnvironment environment;
    const CameraRoad c = GetParam();
    // Two overlapping views of a photograph, their camera data then made a known camera's.
    const QStringList photos =
        cutRig(environment.home, forest, "views", {"1", "2", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    ASSERT_EQ(photos.size(), 2);
    for (const QString& photo : photos)
        ASSERT_TRUE(runExiftool({"-Make=Canon", "-Model=Canon EOS 40D", "-FocalLength=47", photo}))
            << "scripts/setup installs exiftool";
    const QString importTitle = QStringLiteral("Bilder importieren...");
    QString camera, focal, mode;
    double used = 0;
    bool exif = false;
    std::vector<Step> steps{splashOk(), taskChoice(QStringLiteral("Panorama erstellen"))};
    if (c.way == 1)
        steps = steps + std::vector<Step>{
                            {"Ctrl+I", [] { return idle(); }, [] { press(Qt::Key_I, Qt::ControlModifier); }},
                            {"the photographs in the file dialog", [importTitle] { return fileDialog(importTitle); },
                             [importTitle, photos] {
                                 QFileDialog* dialog = fileDialog(importTitle);
                                 dialog->setDirectory(QFileInfo(photos.front()).absolutePath());
                                 typeFileName(dialog, QStringLiteral("\"%1\" \"%2\"")
                                                          .arg(QFileInfo(photos[0]).fileName(), QFileInfo(photos[1]).fileName()));
                             }}};
    if (c.way == 2)
        steps = steps + std::vector<Step>{
                            {"\"Einstellungen...\"", [] { return idle() && imageCount(currentDocumentWindow()) == 2; },
                             [] { menuEntry(*mainWindow, {"Datei", "Einstellungen..."})->trigger(); }},
                            {"the preferences' OK", [] { return visibleWindow("PrefsDialog") != nullptr; },
                             [] {
                                 visibleWindow("PrefsDialog")
                                     ->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                                     ->button(QDialogButtonBox::Ok)
                                     ->click();
                             }}};
    const QString presets = QStringLiteral("Vorgaben");
    steps = steps + std::vector<Step>{
                        // Photographs that say their focal length are not asked about: F2 opens the presets.
                        {"F2 once the photographs are in",
                         [] { return idle() && !visibleWindow("PrefsDialog") && imageCount(currentDocumentWindow()) == 2; },
                         [] { press(Qt::Key_F2); }},
                        {"the presets panel", [presets] { return visibleButton(toolWindow(presets), "Abbrechen"); },
                         [&, presets] {
                             camera = toolWindow(presets)->findChild<QLabel*>(QStringLiteral("camLabel1"))->text();
                             focal = toolWindow(presets)->findChild<QLabel*>(QStringLiteral("camLabel2"))->text();
                             QWidget* panel = toolWindow(presets);
                             mode = panel->findChild<QComboBox*>(QStringLiteral("focalLengthMode"))->currentText();
                             used = panel->findChild<QDoubleSpinBox*>(QStringLiteral("focalLength"))->value();
                             exif = panel->findChild<QAbstractButton*>(QStringLiteral("exifButton"))->isChecked();
                             visibleButton(toolWindow(presets), "Abbrechen")->click();
                         }},
                        closingWithoutSaving()};
    Road road(steps, 30000);
    EXPECT_EQ(road.run(c.way == 1 ? QStringList() : photos), 0);
    const bool cameraNamed = camera.startsWith(QLatin1String("Kamera:")) && camera.contains(QLatin1String("40D"));
    EXPECT_TRUE(cameraNamed) << camera.toStdString();
    const bool focalShown = focal.contains(QLatin1String("47.00mm")) && focal.contains(QLatin1String("76.23mm"));
    EXPECT_TRUE(focalShown) << focal.toStdString();
    EXPECT_TRUE(exif);
    EXPECT_EQ(mode.toStdString(), "Brennweite geschätzt");
    EXPECT_NEAR(used, 47 * 1.622, 0.01);
}

// A row of three views aligned in the window: "Eigenschaften Panorama" says under
// "Ausrichtungsqualität" when the field of view is a guess the row cannot measure (photographs
// without camera data), and its value; with a known camera's focal length it says nothing of it.
class FieldGuess : public testing::TestWithParam<bool>
{
};

TEST_P(FieldGuess, TheAlignmentQualitySaysAGuessedField)
{
    const bool withCamera = GetParam();
    ProgramEnvironment environment;
    const Rig rig =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"});
    ASSERT_EQ(rig.views.size(), 3) << "scripts/setup installs plasma-workspace-wallpapers";
    // The camera the database knows, at the focal length that gives the rig's field (lensfun's
    // crop factor of the body, 1.622).
    for (const QString& photo : rig.views) {
        if (!withCamera) continue;
        ASSERT_TRUE(runExiftool({"-Make=Canon", "-Model=Canon EOS 40D",
                                 "-FocalLength=" + QString::number(rig.focal35 / 1.622, 'f', 2), photo}))
            << "scripts/setup installs exiftool";
    }
    QStringList rows;
    QColor colour;
    const QString properties = QStringLiteral("Eigenschaften Panorama");
    Road road(
        std::vector<Step>{
            splashOk(),
            taskChoice(QStringLiteral("Panorama erstellen")),
            {"F3 once the photographs are in",
             [] { return idle() && imageCount(currentDocumentWindow()) == 3; }, [] { press(Qt::Key_F3); }},
            // A camera the database knows says its focal length: no question then.
            {"declining the presets, where they are asked for",
             [] { return messageBox(QStringLiteral("Keine Vorgaben")) || (idle() && stage() >= 10); },
             [] {
                 if (QMessageBox* box = messageBox(QStringLiteral("Keine Vorgaben")))
                     boxButton(box, QMessageBox::No)->click();
             }},
            {"\"Eigenschaften Panorama\" once aligned",
             [properties] {
                 return idle() && stage() >= 10 && menuEntry(*mainWindow, {"Panorama", properties});
             },
             [properties] {
                 menuEntry(*mainWindow, {"Panorama", properties})->trigger();
             }},
            {"the properties' rows", [] { return visibleWindow("PanoInfoDialog") != nullptr; },
             [&] {
                 QWidget* dialog = visibleWindow("PanoInfoDialog");
                 const QAbstractItemModel* model = dialog->findChild<QTreeView*>()->model();
                 for (int r = 0; r < model->rowCount(); ++r) {
                     rows << model->index(r, 0).data().toString() + "|" +
                                 model->index(r, 1).data().toString();
                     if (rows.back().startsWith(QStringLiteral("  Blickfeld geschätzt")))
                         colour = model->index(r, 1).data(Qt::ForegroundRole).value<QBrush>().color();
                 }
                 visibleButton(dialog, "Ok")->click();
             }},
            closingWithoutSaving(),
        },
        60000);
    EXPECT_EQ(road.run(rig.views), 0);
    const QString all = rows.join(QLatin1Char('\n'));
    const int header = int(rows.indexOf(QStringLiteral("Ausrichtungsqualität|")));
    ASSERT_GE(header, 0) << all.toStdString();
    const QStringList guessed = rows.filter(QRegularExpression(QStringLiteral("^  Blickfeld geschätzt\\|")));
    if (withCamera) {
        EXPECT_TRUE(guessed.isEmpty()) << all.toStdString();
        return;
    }
    ASSERT_EQ(guessed.size(), 1) << all.toStdString();
    EXPECT_EQ(rows.value(header + 1), guessed.front()) << "said first under the alignment's quality";
    const QRegularExpressionMatch value =
        QRegularExpression(
            QStringLiteral("\\|(\\d+)[.,](\\d)° \\(nicht messbar: keine EXIF-Daten\\)$"))
            .match(guessed.front());
    ASSERT_TRUE(value.hasMatch()) << guessed.front().toStdString();
    EXPECT_GT((value.captured(1) + "." + value.captured(2)).toDouble(), 1.0);
    EXPECT_EQ(colour, QColor(Qt::red));
}

INSTANTIATE_TEST_SUITE_P(Cameras, FieldGuess, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "KnownCamera" : "NoCameraData");
                         });

INSTANTIATE_TEST_SUITE_P(Ways, CameraData,
                         testing::Values(CameraRoad{"CommandLine", 0}, CameraRoad{"ImportDialog", 1},
                                         CameraRoad{"AfterPreferences", 2}),
                         [](const testing::TestParamInfo<CameraRoad>& info) { return std::string(info.param.name); });

} // namespace
