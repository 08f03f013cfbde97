// The render panel on the program's own road: a project imported, aligned and opened in the render
// mode through the main window's commands, rendered by the panel's OK and saved, against the batch
// mode's panorama of the same views and settings.

#include "../document/DocumentFixture.h"

#include "engine/host/SettingsFile.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "platform/profile.h"
#include "tests/ScratchFolder.h"
#include "tests/ui/shell/PasserByTrace.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tools/camerashots/RepeatedShots.h"
#include "ui/QuillmereQT.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/shell/QtHostCallbacks.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/toolwindows/ToolboxRender.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace doctest {
namespace {

// Answers every message box: those whose text starts as named with the button named, any other
// with its default button.
class BoxAnswers
{
public:
    BoxAnswers()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->property("answered").toBool())
                return;
            box->setProperty("answered", true);
            QAbstractButton* button = box->defaultButton();
            for (const auto& [start, name] : answers)
                if (box->text().startsWith(start))
                    for (QAbstractButton* b : box->buttons())
                        if (b->text().remove('&') == name)
                            button = b;
            if (!button)
                button = box->buttons().value(0);
            if (button)
                button->click();
        });
        timer.start(2);
    }
    std::vector<std::pair<QString, QString>> answers;

private:
    QTimer timer;
};

class RenderPanelRoad : public testing::Test
{
protected:
    void SetUp() override
    {
        // The program's defaults, as the batch mode has them without a settings file.
        norv::loadSettingsFrom(platform::ProfileFile(), norv::SettingsHooks{});
        norv::appSettings.processId = platform::currentProcessId();
        installQtHostCallbacks();
        mainWindow = &window;
        previousRegistry = norv::imageIoRegistry;
        norv::imageIoRegistry = &registry;
        norv::programSettings.form.showProjectDialog = false;
        window.startupPending = false;
        window.tempFolderCheckDone = true;
    }
    void TearDown() override
    {
        restoreDialogSeams();
        norv::imageIoRegistry = previousRegistry;
        mainWindow = nullptr;
        norv::hostCallbacks = before;
    }

    norv::HostCallbacks* before = norv::hostCallbacks;
    norv::ImageIoRegistry registry{NORV_PROGRAM_DIR "/io/"};
    norv::ImageIoRegistry* previousRegistry = nullptr;
    QuillmereQT window;
    BoxAnswers boxes;
};

TEST_F(RenderPanelRoad, OkOfTheRenderPanelGivesTheBatchModesPanorama)
{
    ScratchFolder home;
    const Rig& rig = sampleRig();
    QStringList views;
    for (const RigView& v : rig.views)
        views << v.path;
    const QString focal = QString::number(rig.focal35, 'f', 4);

    window.onNewProject();
    norv::PanoDocument* document = window.currentDocument();
    ASSERT_TRUE(document);
    norv::PanoramaSettings& s = document->settings;
    // As the batch mode's "-f" sets the lens.
    s.focalLength = s.configuredFocalLength = focal.toDouble();
    s.focalMode = 2;
    s.lensMode = 1;
    s.optimizeModeR = s.optimizeModeF = false;
    s.quality = 1;
    askImagesToOpen = [&](QWidget*, const QString&) { return views; };
    window.on_actionImportImages_triggered();
    boxes.answers = {{"Keine Vorgaben", QMessageBox::tr("&No").remove('&')}};
    window.on_actionStitchPartial_triggered();
    ASSERT_GE(document->projectState.stage, 10);

    // The render command opens the tool window with the render panel (over the shown main window).
    window.show();
    window.on_actionRender_triggered();
    EXPECT_EQ(document->editState->mode, norv::EditModeRender);
    auto* tool = window.findChild<ToolboxDialog*>();
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->isVisible());
    ASSERT_EQ(tool->activePanel, tool->render);
    auto* panel = static_cast<ToolboxRender*>(tool->render);
    panel->resetFOVButton->click();
    // The batch mode blends and fills as the project's settings say; the panel would propose the
    // blend by the panorama's size.
    panel->blendMethodBox->setCurrentIndex(s.adaptiveBlending ? 1 : 0);
    panel->completionBox->setCurrentIndex(s.fillMode == 2 ? 1 : s.fillMode == 1 ? 0 : -1);
    tool->OkButton->click();
    EXPECT_FALSE(tool->isVisible());
    ASSERT_TRUE(document->panorama->resultImage);

    const QString image = QString::fromStdString(home.file("panel.jpg"));
    askSaveImage = [&](QWidget*, const QString&, const QString&) {
        SaveImageChoice choice;
        choice.accepted = true;
        choice.ldrPath = image;
        return choice;
    };
    window.on_actionSaveAsImage_triggered();
    ASSERT_TRUE(QFileInfo::exists(image));

    const ProgramRun run = runProgram(home, QStringList{"-a", "-f", focal, "-o", "batch.jpg", "-x"} + views, 300000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QImage fromPanel = QImage(image).convertToFormat(QImage::Format_RGB32);
    const QImage fromBatch = QImage(QString::fromStdString(home.file("batch.jpg"))).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(fromPanel.size(), fromBatch.size());
    // Two encodings of one panorama differ by the JPEG round trip at most.
    double sum = 0;
    int largest = 0;
    for (int y = 0; y < fromPanel.height(); ++y)
        for (int x = 0; x < fromPanel.width(); ++x)
        {
            const QRgb a = fromPanel.pixel(x, y), b = fromBatch.pixel(x, y);
            for (const int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)})
            {
                sum += std::abs(d);
                largest = std::max(largest, std::abs(d));
            }
        }
    EXPECT_LT(sum / (3.0 * fromPanel.width() * fromPanel.height()), 0.5);
    EXPECT_LE(largest, 8);
}

// Five repeated frames of one view with passers-by in two of them, opened from their script in a
// window and rendered by the panel's OK, blended without seams (which would otherwise go round
// the passer-by on their own): with "Passanten entfernen" no trace of them is left above the
// noise, judged as the batch's --remove-passers-by is; without it they show. The window's vote
// leaves out the very pixels the batch's leaves out of the same script: the preview the window
// shows first must not change what the vote reads.
TEST_F(RenderPanelRoad, ThePassersByBoxLeavesOutWhatAMinorityOfRepeatedFramesShows)
{
    const std::string wallpaper = "/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg";
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(wallpaper))) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    std::string scripts[2]; // without anybody, with the passer-by
    for (const bool passerBy : {false, true})
    {
        norv::camerashots::StackPlan plan;
        plan.photograph = wallpaper;
        plan.frames = 5;
        plan.passerByIn = {1, 3};
        plan.gains = {1.0, 0.8, 1.2, 1.0, 0.9};
        plan.passerBy = passerBy;
        plan.seed = 36;
        const std::string folder = home.file(passerBy ? "passer-by" : "clean");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        const norv::camerashots::StackTake take = norv::camerashots::shootStack(plan, folder);
        ASSERT_EQ(take.error, "");
        scripts[passerBy] = take.script;
    }
    window.show();
    int renders = 0;
    norv::QMRenderer::StackConsensusStats windowVote;
    const auto render = [&](const std::string& script, bool box) {
        window.loadProject(QString::fromStdString(script), false);
        norv::PanoDocument* document = window.currentDocument();
        EXPECT_TRUE(document && document->panorama && document->panorama->projectKind == 2);
        if (!document || !document->panorama)
            return QImage();
        window.on_actionRender_triggered();
        auto* tool = window.findChild<ToolboxDialog*>();
        EXPECT_TRUE(tool && tool->activePanel == tool->render);
        if (!tool || tool->activePanel != tool->render)
            return QImage();
        auto* panel = static_cast<ToolboxRender*>(tool->render);
        EXPECT_TRUE(panel->removePassersByBox->isVisible());
        EXPECT_FALSE(panel->removePassersByBox->isChecked()); // a script keeps no such choice
        panel->blendMethodBox->setCurrentIndex(0);
        panel->removePassersByBox->setChecked(box);
        tool->OkButton->click();
        EXPECT_EQ(document->settings.removePassersBy, box);
        EXPECT_TRUE(document->panorama->resultImage);
        if (const auto* pano = dynamic_cast<const norv::PanoramaMultiRow*>(document->panorama.get()))
            windowVote = pano->lastStackVote;
        const QString image = QString::fromStdString(home.file("render-" + std::to_string(++renders) + ".png"));
        askSaveImage = [&](QWidget*, const QString&, const QString&) {
            SaveImageChoice choice;
            choice.accepted = true;
            choice.ldrPath = image;
            return choice;
        };
        window.on_actionSaveAsImage_triggered();
        // The next script opens in a window of its own, not beside this one.
        delete window.findChild<MDIChildWin*>();
        return QImage(image).convertToFormat(QImage::Format_ARGB32);
    };
    const QImage ghost = render(scripts[1], false);
    const QImage ghostClean = render(scripts[0], false);
    const QImage removed = render(scripts[1], true);
    const norv::QMRenderer::StackConsensusStats removedVote = windowVote;
    const QImage clean = render(scripts[0], true);
    norv::testsupport::expectNoTrace(ghost, ghostClean, removed, clean, "the window's render");

    const ProgramRun run = runProgram(
        home, {"--remove-passers-by", "-o", QString::fromStdString(home.file("batch.png")), "-x",
               QString::fromStdString(scripts[1])},
        120000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    char said[160];
    std::snprintf(said, sizeof said, "Repeated frames: %lld of %lld stacked working pixels left out (threshold %.3f)",
                  static_cast<long long>(removedVote.excludedPixels), static_cast<long long>(removedVote.stackedPixels),
                  removedVote.threshold);
    EXPECT_GT(removedVote.excludedPixels, 0);
    EXPECT_TRUE(run.err.contains(QString::fromLatin1(said))) << "the window: " << said << "\nthe batch:\n"
                                                             << run.err.toStdString();
}

} // namespace
} // namespace doctest
