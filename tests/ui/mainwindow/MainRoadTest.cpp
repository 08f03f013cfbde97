// The main road from the window, headless: a new project, the views of a generated rig imported,
// aligned, rendered, saved as an image and as a project, opened again; and cancels in the middle
// of the alignment and the render, which leave the document as it was.

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/BitMask.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditState.h"
#include "engine/view/ViewEvents.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/SaveFormats.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ProjectDocumentFile.h"
#include "engine/project/ProjectFile.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/image/StreamImagePixels.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tests/ui/shell/SampleRig.h"
#include "ui/QuillmereQT.h"
#include "ui/dialogs/editing/MaskFileCommands.h"
#include "ui/dialogs/editing/MaskOperations.h"
#include "ui/dialogs/output/PrintPosterDialog.h"
#include "ui/dialogs/output/RectilinearDialog.h"
#include "ui/dialogs/output/SaveAsImageDialog.h"
#include "ui/dialogs/settings/PrefsDialog.h"
#include "tests/ui/dialogs/settings/ModalDialog.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/MyMDIArea.h"
#include "ui/mainwindow/AlignCommands.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/EditCommands.h"
#include "ui/mainwindow/ExportCommands.h"
#include "ui/mainwindow/ImageCommands.h"
#include "ui/mainwindow/ProjectCommands.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/shell/QtHostCallbacks.h"
#include "ui/widgets/AccordionButton.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Standard output of a shell command.
std::string runShell(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Answers every message box the commands show: a box whose text begins as one of `answers` says
// with the button named there, any other with its default button; and keeps what they said. So no
// box can wait for a person.
class BoxAnswers
{
public:
    BoxAnswers()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->property("answered").toBool()) return;
            box->setProperty("answered", true);
            texts << box->text();
            QAbstractButton* button = box->defaultButton();
            for (const auto& [start, name] : answers) {
                if (!box->text().startsWith(start)) continue;
                if (name == "Esc") {
                    // As the user's key reaches the box.
                    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QApplication::sendEvent(box, &escape);
                    return;
                }
                for (QAbstractButton* b : box->buttons())
                    if (b->text().remove('&') == name) button = b;
            }
            if (!button) button = box->buttons().value(0);
            if (button) button->click();
        });
        timer.start(2);
    }
    std::vector<std::pair<QString, QString>> answers;
    QStringList texts;

private:
    QTimer timer;
};

// Where a task is when it reports: its stage (each stage reports its progress afresh, so a stage
// begins where the progress falls back) and the progress reached within that stage.
struct ReportPoint
{
    int stage = 0;
    double progress = -1.0; // -1: no progress reported in the stage yet
};

// Cancels the running task at its n-th progress report (0: never), or as soon as it reaches the
// point of an earlier run's n-th report: a loop reports its progress by the clock, so a run on a
// busier or calmer machine makes more or fewer reports and may never make the n-th. Counts the
// reports and records the point of each.
struct CancelAt
{
    explicit CancelAt(int n, ReportPoint point = {1 << 30, 0.0})
    {
        at() = n;
        target() = point;
        count() = 0;
        points().clear();
        previous = norv::hostCallbacks->progressFraction;
        before() = previous;
        norv::hostCallbacks->progressFraction = [](double f) {
            ReportPoint p = points().empty() ? ReportPoint{} : points().back();
            if (f >= 0.0) {
                if (p.progress >= 0.0 && f < p.progress - 0.1) p = {p.stage + 1, -1.0};
                p.progress = std::max(p.progress, f);
            }
            points().push_back(p);
            const ReportPoint& t = target();
            if (++count() == at() ||
                (at() > 0 && (p.stage > t.stage || (p.stage == t.stage && p.progress >= t.progress))))
                progressCancelled = true;
            if (before()) before()(f);
        };
    }
    // A run cancelled at the n-th report of the counted run, or at its point.
    static CancelAt atReport(int n, const std::vector<ReportPoint>& counted)
    {
        return n >= 1 && n <= int(counted.size()) ? CancelAt(n, counted[std::size_t(n - 1)]) : CancelAt(n);
    }
    CancelAt(const CancelAt&) = delete;
    ~CancelAt() { norv::hostCallbacks->progressFraction = previous; }
    static int& at()
    {
        static int n = 0;
        return n;
    }
    static ReportPoint& target()
    {
        static ReportPoint p;
        return p;
    }
    static int& count()
    {
        static int n = 0;
        return n;
    }
    static std::vector<ReportPoint>& points()
    {
        static std::vector<ReportPoint> v;
        return v;
    }
    static void (*&before())(double)
    {
        static void (*f)(double) = nullptr;
        return f;
    }
    void (*previous)(double);
};

// What "the document as it was" means to the user: its stage and unsaved mark, its images and
// how many are placed, and its result.
struct DocumentLook
{
    explicit DocumentLook(const norv::PanoDocument& d)
    {
        stage = d.projectState.stage;
        modified = d.projectState.modified;
        images = int(d.panorama->images.size());
        if (const auto* multi = dynamic_cast<const norv::PanoramaMultiRow*>(d.panorama.get()))
            placed = int(multi->placedImages.size());
        result = d.panorama->resultImage.get();
        if (const auto* image = d.panorama->resultImage.get()) resultSize = {image->width(), image->height()};
    }
    bool operator==(const DocumentLook&) const = default;
    int stage = 0;
    bool modified = false;
    int images = 0;
    int placed = 0;
    const void* result = nullptr;
    std::pair<int, int> resultSize{0, 0};
};

void PrintTo(const DocumentLook& l, std::ostream* os)
{
    *os << "stage " << l.stage << (l.modified ? " modified" : "") << ", " << l.images << " images, "
        << l.placed << " placed, result " << l.result << " " << l.resultSize.first << "x"
        << l.resultSize.second;
}

// The window of one test with the Qt back-end, the image formats and no task chooser.
class MainRoad : public testing::Test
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

    // A new project with the rig's views, set up as the presets panel would for the rig's lens,
    // as the batch mode's "-f" does.
    norv::PanoDocument* newProjectWithRig(const Rig& rig)
    {
        window.onNewProject();
        norv::PanoDocument* document = window.currentDocument();
        EXPECT_TRUE(document);
        if (!document) return nullptr;
        auto& s = document->settings;
        // As the batch mode's "-f" takes it, to four decimals.
        const double focal = QString::number(rig.focal35, 'f', 4).toDouble();
        s.focalLength = focal;
        s.configuredFocalLength = focal;
        s.focalMode = 2;
        s.lensMode = 1;
        s.optimizeModeR = false;
        s.optimizeModeF = false;
        s.quality = 1;
        askImagesToOpen = [&](QWidget*, const QString&) { return rig.views; };
        window.on_actionImportImages_triggered();
        return document;
    }

    // A new project with the rig cut into `home`, aligned; null unless the alignment reached
    // `stage` (the boxes say why).
    norv::PanoDocument* alignedRigProject(ScratchFolder& home, int stage)
    {
        const Rig rig = cutRig(home, forest, "rig");
        norv::PanoDocument* document = newProjectWithRig(rig);
        if (!document) return nullptr;
        align(document);
        return document->projectState.stage >= stage ? document : nullptr;
    }

    void align(norv::PanoDocument*)
    {
        // No presets: they are set already.
        boxes.answers = {{"Keine Vorgaben", QMessageBox::tr("&No").remove('&')}};
        window.on_actionStitchPartial_triggered();
    }

    norv::HostCallbacks* before = norv::hostCallbacks;
    norv::ImageIoRegistry registry{NORV_PROGRAM_DIR "/io/"};
    norv::ImageIoRegistry* previousRegistry = nullptr;
    QuillmereQT window;
    BoxAnswers boxes;
};

// Escape on the question before the alignment cancels it: nothing is aligned, and the next
// alignment asks again.
TEST_F(MainRoad, EscapeOnTheFocalQuestionCancelsTheAlignment)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    norv::PanoDocument* document = newProjectWithRig(rig);
    ASSERT_TRUE(document);
    boxes.answers = {{"Keine Vorgaben", "Esc"}};
    window.on_actionStitchPartial_triggered();
    ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join(" | ").toStdString();
    EXPECT_EQ(boxes.texts.value(0), "Keine Vorgaben für die Brennweite eingestellt! Jetzt einstellen?");
    EXPECT_EQ(document->projectState.stage, 1);
    window.on_actionStitchPartial_triggered();
    EXPECT_EQ(boxes.texts.value(1), "Keine Vorgaben für die Brennweite eingestellt! Jetzt einstellen?");
}

TEST_F(MainRoad, SavedImageMatchesTheBatchModeAndTheReopenedProjectRendersTheSame)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    ASSERT_EQ(rig.views.size(), 6);

    norv::PanoDocument* document = newProjectWithRig(rig);
    ASSERT_TRUE(document);
    ASSERT_EQ(document->panorama->images.size(), 6u);
    EXPECT_EQ(document->projectState.stage, 1);

    align(document);
    EXPECT_EQ(boxes.texts.value(0), "Keine Vorgaben für die Brennweite eingestellt! Jetzt einstellen?");
    ASSERT_GE(document->projectState.stage, 10) << boxes.texts.join(" | ").toStdString();

    window.on_actionRender_triggered();
    EXPECT_EQ(document->editState->mode, norv::EditModeRender);
    ASSERT_TRUE(renderPanoramaCommand(window, document));
    ASSERT_TRUE(document->panorama->resultImage);
    const std::vector<std::uint64_t> rendered =
        norv::QMRenderer::readAll<std::uint64_t>(*document->panorama->resultImage);

    // Save as image: the proposal is the first view's name with "_pano".
    QString proposedName;
    const QString image = QString::fromStdString(home.file("window.jpg"));
    askSaveImage = [&](QWidget*, const QString&, const QString& name) {
        proposedName = name;
        SaveImageChoice choice;
        choice.accepted = true;
        choice.ldrPath = image;
        return choice;
    };
    norv::programSettings.enabled.suggestNameFromSrc = true;
    const std::u16string nameBeforeSave = document->panorama->projectName;
    window.on_actionSaveAsImage_triggered();
    EXPECT_EQ(proposedName, QFileInfo(rig.views.front()).completeBaseName() + "_pano");
    ASSERT_TRUE(QFileInfo::exists(image));
    // The document keeps its name: only a project save names it.
    EXPECT_EQ(document->panorama->projectName, nameBeforeSave);

    // Save: the project never had a file, so its name is asked for, proposed where the image went
    // under the image's name; a name without suffix gets ".qzp".
    QString proposedProject;
    askProjectSavePath = [&](QWidget*, const QString& proposed) {
        proposedProject = proposed;
        return QString::fromStdString(home.file("road"));
    };
    window.on_actionSaveProject_triggered();
    EXPECT_EQ(proposedProject, QString::fromStdString(home.file("window.qzp")));
    const QString project = QString::fromStdString(home.file("road.qzp"));
    ASSERT_TRUE(QFileInfo::exists(project));
    EXPECT_TRUE(hasProjectFile(*document));

    // The program's own save dialog: a 16-bit TIFF and the float TIFF beside it, proposed under
    // the project's name in the folder of the last save.
    restoreDialogSeams();
    QTimer saveDialog;
    QObject::connect(&saveDialog, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<SaveAsImageDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        saveDialog.stop();
        dialog->ldrFileTypeBox->setCurrentIndex(dialog->ldrFileTypeBox->findData(registry.tiffIndex));
        dialog->ldrColorDepthBox->setCurrentIndex(1);
        dialog->hdrAccordion->click();
        dialog->buttonBox->button(QDialogButtonBox::Save)->click();
    });
    saveDialog.start(1);
    window.on_actionSaveAsImage_triggered();
    const std::string deep = home.file("road.tif"), hdr = home.file("road_hdr.tif");
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(deep)));
    EXPECT_EQ(runShell("identify -format '%m %z' '" + deep + "'"), "TIFF 16");
    EXPECT_EQ(runShell("exiftool -s3 -SampleFormat '" + hdr + "'"), "Float; Float; Float; Float\n");
    EXPECT_EQ(document->projectState.saveFormatIndex, registry.tiffIndex);

    // "Projektion erstellen" opens the view dialog on the result; its render has the chosen width.
    int viewWidth = 0, viewHeight = 0;
    QTimer viewDialog;
    QObject::connect(&viewDialog, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<RectilinearDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        viewDialog.stop();
        dialog->widthEdit->setValue(320);
        dialog->heightEdit->setValue(200);
        dialog->editTimerTimer();
        dialog->renderButton->click();
        if (dialog->renderedPicture()) {
            viewWidth = dialog->renderedPicture()->width();
            viewHeight = dialog->renderedPicture()->height();
        }
        dialog->close();
    });
    viewDialog.start(1);
    window.on_actionPerspectiveProjection_triggered();
    EXPECT_EQ(viewWidth, 320);
    EXPECT_GT(viewHeight, 0);
    EXPECT_LE(viewHeight, 200);
    EXPECT_TRUE(document->panorama->settings->view.valid);

    // The batch mode's panorama of the same rig.
    const ProgramRun run = runProgram(
        home,
        QStringList{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-o", "batch.jpg", "-x"} + rig.views,
        300000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QImage fromWindow = QImage(image).convertToFormat(QImage::Format_RGB32);
    const QImage fromBatch =
        QImage(QString::fromStdString(home.file("batch.jpg"))).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(fromWindow.size(), fromBatch.size());
    // Two encodings of one panorama differ by the JPEG round trip at most: a level or two here
    // and there, nothing on average.
    double sum = 0;
    int largest = 0;
    for (int y = 0; y < fromWindow.height(); ++y)
        for (int x = 0; x < fromWindow.width(); ++x) {
            const QRgb a = fromWindow.pixel(x, y), b = fromBatch.pixel(x, y);
            for (const int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
                sum += std::abs(d);
                largest = std::max(largest, std::abs(d));
            }
        }
    EXPECT_LT(sum / (3.0 * fromWindow.width() * fromWindow.height()), 0.5);
    EXPECT_LE(largest, 8);

    // Close, open again, render again: the same panorama.
    window.on_actionCloseProject_triggered();
    window.loadProject(project, false);
    norv::PanoDocument* reopened = window.currentDocument();
    ASSERT_TRUE(reopened);
    ASSERT_NE(reopened, document);
    EXPECT_EQ(QString::fromStdU16String(reopened->panorama->projectName), QDir::toNativeSeparators(project));
    ASSERT_GE(reopened->projectState.stage, 10);
    ASSERT_TRUE(renderPanoramaCommand(window, reopened));
    EXPECT_TRUE(norv::QMRenderer::readAll<std::uint64_t>(*reopened->panorama->resultImage) == rendered);
}

TEST_F(MainRoad, CancelledAlignmentAndRenderLeaveTheDocumentAsItWas)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    ASSERT_EQ(rig.views.size(), 6);

    // How many progress reports a whole alignment and a whole render make.
    norv::PanoDocument* counted = newProjectWithRig(rig);
    ASSERT_TRUE(counted);
    int alignReports = 0, renderReports = 0;
    std::vector<ReportPoint> alignPoints, renderPoints;
    {
        CancelAt never(0);
        align(counted);
        alignReports = CancelAt::count();
        alignPoints = CancelAt::points();
    }
    ASSERT_GE(counted->projectState.stage, 10);
    {
        CancelAt never(0);
        ASSERT_TRUE(renderPanoramaCommand(window, counted));
        renderReports = CancelAt::count();
        renderPoints = CancelAt::points();
    }
    ASSERT_GT(alignReports, 2);
    ASSERT_GT(renderReports, 2);

    norv::PanoDocument* fresh = newProjectWithRig(rig);
    ASSERT_TRUE(fresh);
    struct Row
    {
        const char* stage;
        const char* point;
        norv::PanoDocument* document;
        bool render;
        int at;
    };
    const std::vector<Row> rows = {
        {"loaded", "first report", fresh, false, 1},
        {"loaded", "halfway", fresh, false, alignReports / 2},
        {"loaded", "three quarters", fresh, false, alignReports * 3 / 4},
        {"rendered", "first report", counted, true, 1},
        {"rendered", "halfway", counted, true, renderReports / 2},
        {"rendered", "three quarters", counted, true, renderReports * 3 / 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.render ? "render" : "alignment") + " of a " + row.stage +
                     " project at its " + row.point);
        const DocumentLook before(*row.document);
        {
            const CancelAt cancel = CancelAt::atReport(row.at, row.render ? renderPoints : alignPoints);
            if (row.render) {
                EXPECT_FALSE(renderPanoramaCommand(window, row.document));
            } else {
                align(row.document);
            }
        }
        EXPECT_EQ(DocumentLook(*row.document), before);
    }

    // The aligned project, not yet rendered: a cancelled render leaves it without a result.
    align(fresh);
    ASSERT_GE(fresh->projectState.stage, 10);
    for (const int at : {1, renderReports / 2, renderReports * 3 / 4}) {
        SCOPED_TRACE(at);
        const DocumentLook before(*fresh);
        const CancelAt cancel = CancelAt::atReport(at, renderPoints);
        EXPECT_FALSE(renderPanoramaCommand(window, fresh));
        EXPECT_EQ(DocumentLook(*fresh), before);
    }
    // The control-point editor's alignment after changed points, cancelled at its stages.
    runKeypointEditor = [](QWidget*, norv::PanoDocument*, int, int) {
        return KeypointEditorRound{true, true, false, -1, -1};
    };
    int keypointReports = 0;
    std::vector<ReportPoint> keypointPoints;
    {
        CancelAt never(0);
        ASSERT_TRUE(editKeyPointsCommand(window, fresh, 0, -1));
        keypointReports = CancelAt::count();
        keypointPoints = CancelAt::points();
    }
    ASSERT_GT(keypointReports, 2);
    for (const int at : {1, keypointReports / 2, keypointReports * 3 / 4}) {
        SCOPED_TRACE(std::string("control-point editor's alignment at report ") + std::to_string(at));
        const DocumentLook before(*fresh);
        const CancelAt cancel = CancelAt::atReport(at, keypointPoints);
        EXPECT_TRUE(editKeyPointsCommand(window, fresh, 0, -1));
        EXPECT_EQ(DocumentLook(*fresh), before);
    }
    // After all that, the cancelled document still aligns and renders.
    EXPECT_TRUE(renderPanoramaCommand(window, fresh));
}

// Watches the image the commands hand the tool window, and passes the call on to it.
struct SelectWatch
{
    static inline int position = -2;
    static inline void (*forward)(int, int, int) = nullptr;
    static void select(int p, int follow, int field)
    {
        position = p;
        if (forward) forward(p, follow, field);
    }
    SelectWatch() : before(norv::hostCallbacks->selectImage)
    {
        forward = before;
        norv::hostCallbacks->selectImage = &select;
    }
    ~SelectWatch() { norv::hostCallbacks->selectImage = before; }
    void (*before)(int, int, int);
};

TEST_F(MainRoad, ImageEditorsOpenOnOneImageAndAskBeforeDroppingTheResult)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    norv::PanoDocument* document = newProjectWithRig(rig);
    ASSERT_TRUE(document);
    // The tool window is told the image by its place in the image list, as the views' clicks
    // tell it; the call is watched on its way, and goes on to the tool window.
    SelectWatch watch;
    const int& position = SelectWatch::position;
    // Not aligned yet: nothing to edit.
    EXPECT_FALSE(editImageAlignmentCommand(window, document, 1));
    align(document);
    ASSERT_GE(document->projectState.stage, 10);
    ASSERT_TRUE(editImageExposureCommand(window, document, 2));
    EXPECT_EQ(document->editState->mode, norv::EditModeExposure);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(document->editState->currentItem, 2);
    document->editState->enterMode(norv::EditModeNone, 0);

    // A rendered panorama: keeping the result keeps everything; dropping it opens the editor.
    ASSERT_TRUE(renderPanoramaCommand(window, document));
    const DocumentLook rendered(*document);
    boxes.answers = {{"Das bereits erstellte Panoramabild", QMessageBox::tr("&No").remove('&')}};
    const int shown = int(boxes.texts.size());
    EXPECT_FALSE(editImageAlignmentCommand(window, document, 1));
    EXPECT_EQ(boxes.texts.size(), shown + 1);
    EXPECT_EQ(DocumentLook(*document), rendered);

    boxes.answers.clear();
    ASSERT_TRUE(editImageAlignmentCommand(window, document, 4));
    EXPECT_EQ(document->editState->mode, norv::EditModeAlign);
    EXPECT_EQ(document->editState->selectedImageCount(), 1);
    EXPECT_TRUE(document->panorama->images[4]->selected);
    EXPECT_EQ(position, 4);
    EXPECT_EQ(document->editState->currentItem, 4);
}

// Before the alignment, "Originale wiederherstellen" loads every image again from its file: a turn
// made since is gone, the image list keeps its order. After it, nothing happens.
TEST_F(MainRoad, RestoredOriginalsUndoTheTurnsBeforeTheAlignment)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    norv::PanoDocument* document = newProjectWithRig(rig);
    ASSERT_TRUE(document);
    norv::PanoramaBase& pano = *document->panorama;
    ASSERT_EQ(document->projectState.stage, 1);
    std::vector<std::u16string> paths;
    for (const norv::ImageEntry* entry : pano.images) paths.push_back(entry->workingImage->files.source.path);
    const int width = pano.images.front()->workingImage->width();
    const int height = pano.images.front()->workingImage->height();
    ASSERT_NE(width, height);
    ASSERT_TRUE(pano.rotateImages(90, false));
    ASSERT_EQ(pano.images.front()->workingImage->width(), height);
    document->projectState.modified = false;
    document->editState->currentItem = 2;

    window.on_actionRestoreOriginals_triggered();
    ASSERT_EQ(pano.images.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(pano.images[i]->workingImage->files.source.path, paths[i]);
        EXPECT_EQ(pano.images[i]->workingImage->width(), width);
        EXPECT_EQ(pano.images[i]->workingImage->height(), height);
    }
    EXPECT_EQ(document->projectState.stage, 1);
    EXPECT_TRUE(document->projectState.modified);
    EXPECT_EQ(document->editState->currentItem, -1);

    align(document);
    ASSERT_GE(document->projectState.stage, 10);
    EXPECT_FALSE(restoreOriginalsCommand(window, document));
}

// The tool window's list position the last tool mode handed over.
int& selectedPosition()
{
    static int position = -2;
    return position;
}

TEST_F(MainRoad, CommandsOnTheRenderedPanoramaChangeItOrLeaveItAsItWas)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    norv::PanoDocument* document = newProjectWithRig(rig);
    ASSERT_TRUE(document);
    align(document);
    ASSERT_GE(document->projectState.stage, 10);
    ASSERT_TRUE(renderPanoramaCommand(window, document));
    norv::PanoramaBase& pano = *document->panorama;

    // Print: a failure inside the poster window is said in a box; nothing else changes.
    {
        const DocumentLook before(*document);
        runPosterPrint = [](QWidget*, norv::PanoDocument*) { throw std::bad_alloc(); };
        const qsizetype shown = boxes.texts.size();
        EXPECT_FALSE(printPanoramaCommand(window, document));
        ASSERT_EQ(boxes.texts.size(), shown + 1);
        EXPECT_EQ(boxes.texts.last(), "Nicht ausreichend Speicher im System verfügbar!");
        EXPECT_EQ(DocumentLook(*document), before);
        int printed = 0;
        runPosterPrint = [&](QWidget*, norv::PanoDocument* d) { printed += d == document; };
        EXPECT_TRUE(printPanoramaCommand(window, document));
        EXPECT_EQ(printed, 1);
    }

    // Scale: the size dialog starts at the result's size; the resolution goes everywhere.
    {
        const int width = pano.resultImage->width(), height = pano.resultImage->height();
        SizeChoice asked;
        askPanoramaSize = [&](QWidget*, int w, int h, int dpi) {
            asked = {true, w, h, dpi};
            return SizeChoice{true, w / 2, h / 2, 150};
        };
        document->projectState.modified = false;
        ASSERT_TRUE(scalePanoramaCommand(window, document));
        EXPECT_EQ(asked.width, width);
        EXPECT_EQ(asked.height, height);
        EXPECT_EQ(pano.resultImage->width(), width / 2);
        EXPECT_EQ(pano.resultImage->height(), height / 2);
        EXPECT_EQ(document->geoLocation.resolution, 150);
        EXPECT_EQ(pano.images.front()->metadata.resolution, 150);
        EXPECT_EQ(norv::appSettings.defaultDpi, 150);
        EXPECT_TRUE(document->projectState.modified);
        // A size the result cannot take: a box, and the result stays.
        const DocumentLook before(*document);
        askPanoramaSize = [](QWidget*, int, int h, int) { return SizeChoice{true, 0, h, 72}; };
        const qsizetype shown = boxes.texts.size();
        EXPECT_FALSE(scalePanoramaCommand(window, document));
        EXPECT_EQ(boxes.texts.size(), shown + 1);
        EXPECT_EQ(DocumentLook(*document), before);
        EXPECT_EQ(norv::appSettings.defaultDpi, 150);
    }

    // Perspective: a multi-row panorama closes the full circle from 359.99 degrees on.
    {
        const norv::PanoExtent extent = pano.extent;
        PerspectiveSetup setup;
        openPerspectiveDialog = [&](QWidget*, norv::PanoDocument*, const PerspectiveSetup& s) { setup = s; };
        for (const auto& [span, full] : {std::pair{359.99, true}, std::pair{359.98, false}}) {
            pano.extent.panMin = 10;
            pano.extent.panMax = 10 + span;
            ASSERT_TRUE(perspectiveProjectionCommand(window, document)) << span;
            EXPECT_EQ(setup.fullCircle, full) << span;
            EXPECT_NEAR(setup.panWidth, span, 1e-9);
            EXPECT_TRUE(setup.spherical);
        }
        pano.extent = extent;
    }

    // Properties and the file manager.
    {
        int properties = 0;
        showPanoramaProperties = [&](QWidget*, norv::PanoDocument* d) { properties += d == document; };
        window.on_actionPanoProps_triggered();
        EXPECT_EQ(properties, 1);
        // The current image's information; from stage 9 without a row in the image manager, and
        // always from the tool bar, the panorama's properties.
        int informationOn = -1;
        showImageInformation = [&](QWidget*, norv::PanoramaBase* p, int index) {
            informationOn = p == &pano ? index : -2;
        };
        document->editState->currentItem = 1;
        window.on_actionImageProperties2_triggered();
        EXPECT_EQ(properties, 2);
        const int stage = document->projectState.stage;
        document->projectState.stage = 5;
        window.on_actionImageProperties2_triggered();
        EXPECT_EQ(informationOn, 1);
        informationOn = -1;
        document->editState->currentItem = -1;
        window.on_actionImageProperties_triggered();
        EXPECT_EQ(informationOn, -1);
        document->projectState.stage = stage;
        QString shownFile;
        showFileInFileManager = [&](const QString& path) { shownFile = path; };
        document->editState->currentItem = 2;
        window.on_actionOpenContainingFolder_triggered();
        QStringList views = rig.views;
        views.sort();
        EXPECT_EQ(QFileInfo(shownFile).fileName(), QFileInfo(views[2]).fileName());
    }

    // The tool modes for one image: keeping the result keeps everything; otherwise the mode is
    // entered on one image and the tool window pointed at it.
    norv::hostCallbacks->selectImage = [](int position, int, int) { selectedPosition() = position; };
    {
        const DocumentLook rendered(*document);
        boxes.answers = {{"Das bereits erstellte Panoramabild", QMessageBox::tr("&No").remove('&')}};
        EXPECT_FALSE(editToolModeCommand(window, document, norv::EditModeBlend));
        EXPECT_EQ(DocumentLook(*document), rendered);
        boxes.answers.clear();
    }
    for (const int mode : {norv::EditModeDetails, norv::EditModeBlend, norv::EditModeExposure}) {
        SCOPED_TRACE(mode);
        selectedPosition() = -2;
        document->editState->currentItem = 3;
        ASSERT_TRUE(editToolModeCommand(window, document, mode));
        EXPECT_EQ(document->editState->mode, mode);
        const int item = document->editState->currentItem;
        ASSERT_GE(item, 0);
        EXPECT_EQ(document->editState->selectedImageCount(), 1);
        EXPECT_EQ(selectedPosition(), item);
    }
    ASSERT_TRUE(editHorizonCommand(window, document));
    EXPECT_EQ(document->editState->mode, norv::EditModeHorizon);
    document->editState->enterMode(norv::EditModeNone, 0);

    // The control-point editor: a changed round aligns again and opens on the pair asked for;
    // a round without changes ends the loop. The alignment after it warns about nothing.
    {
        std::vector<std::pair<int, int>> pairs;
        runKeypointEditor = [&](QWidget*, norv::PanoDocument*, int a, int b) {
            pairs.emplace_back(a, b);
            KeypointEditorRound round;
            if (pairs.size() == 1) round = {true, true, true, 2, 3};
            return round;
        };
        const qsizetype shown = boxes.texts.size();
        ASSERT_TRUE(editKeyPointsCommand(window, document, 1, -1));
        EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{1, -1}, {2, 3}}));
        EXPECT_GE(document->projectState.stage, 10);
        EXPECT_EQ(boxes.texts.size(), shown) << boxes.texts.join(" | ").toStdString();
        EXPECT_EQ(static_cast<norv::PanoramaMultiRow&>(pano).placedImages.size(), pano.images.size());
        // The view's request for the editor on a pair reaches the same loop.
        pairs.clear();
        norv::KeypointEditorEvent request(4, 5);
        ASSERT_TRUE(currentDocumentWindow());
        QCoreApplication::sendEvent(currentDocumentWindow(), &request);
        EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{4, 5}, {2, 3}}));
    }

    // Masks on a rendered multi-row panorama: the result goes, the mask reaches the image's
    // alpha on OK, and the panorama is aligned again.
    ASSERT_TRUE(renderPanoramaCommand(window, document));
    {
        openMaskDialog = [](QWidget*, norv::PanoDocument* d, int) {
            norv::ImageEntry& entry = *d->panorama->images[1];
            const norv::PanoImage& image = *entry.workingImage;
            auto mask = std::make_unique<norv::BitMask>(image.width(), image.height());
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width() / 4; ++x) mask->setBit(x, y);
            entry.mask.setBitMask(std::move(mask));
            return true;
        };
        ASSERT_TRUE(inputImageMaskCommand(window, document));
        const norv::PanoImage& image = *pano.images[1]->workingImage;
        ASSERT_EQ(image.pixelType(), 4);
        const int y = image.height() / 2;
        // Eight-bit alpha counts up to empty: masked pixels are 255, the rest as opaque as before.
        EXPECT_EQ(image.rowPointer(y)[3], 255);
        EXPECT_EQ(image.rowPointer(y)[4 * (image.width() - 1) + 3], 0);
        EXPECT_FALSE(pano.resultImage);
        EXPECT_GE(document->projectState.stage, 10);
    }

    // Replace: one selected image gets the singular title; a file of another size or one that is
    // no image is refused with its box.
    {
        QString title;
        QStringList files;
        askReplacementImages = [&](QWidget*, const QString&, const QString& t) {
            title = t;
            return files;
        };
        const std::string notImage = home.file("notes.jpg");
        QFile text(QString::fromStdString(notImage));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("no picture here");
        text.close();
        const QImage small = QImage(QStringList(rig.views).value(0)).scaled(40, 30);
        const QString smallFile = QString::fromStdString(home.file("small.png"));
        ASSERT_TRUE(small.save(smallFile));
        struct Row
        {
            QString file;
            int rc;
            QString box;
        };
        QStringList views = rig.views;
        views.sort();
        const std::vector<Row> rows = {
            {smallFile, -1, "Mindestens ein zu ersetzendes Bild hat eine vom neuen Bild abweichende Größe."},
            {QString::fromStdString(notImage), -2, "Mindestens eine Datei konnte nicht als Bild geladen werden."},
            {views[0], 1, ""},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.file.toStdString());
            document->editState->selectOnlyImage(0);
            files = QStringList{row.file};
            const qsizetype shown = boxes.texts.size();
            EXPECT_EQ(replaceImagesCommand(window, document), row.rc);
            EXPECT_EQ(title, "1 Bild ersetzen...");
            if (row.box.isEmpty()) {
                EXPECT_EQ(boxes.texts.size(), shown);
            } else {
                // The loader may have said first which file it could not read.
                ASSERT_GE(boxes.texts.size(), shown + 1);
                EXPECT_EQ(boxes.texts.last(), row.box);
            }
            EXPECT_EQ(pano.images.size(), 6u);
        }
        pano.images[0]->selected = true;
        pano.images[1]->selected = true;
        files.clear();
        EXPECT_EQ(replaceImagesCommand(window, document), 0);
        EXPECT_EQ(title, "2 Bilder ersetzen...");
    }
}

TEST_F(MainRoad, ImportedPanoramaGoesToTheRenderWithItsXmpAndToTheImportWindowWithout)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    // A panorama the program saved, with its own data.
    norv::PanoDocument* document = newProjectWithRig(rig);
    ASSERT_TRUE(document);
    align(document);
    ASSERT_TRUE(renderPanoramaCommand(window, document));
    const QString saved = QString::fromStdString(home.file("finished.jpg"));
    askSaveImage = [&](QWidget*, const QString&, const QString&) {
        SaveImageChoice choice;
        choice.accepted = true;
        choice.ldrPath = saved;
        return choice;
    };
    ASSERT_TRUE(saveAsImageCommand(window, document));

    // A cancelled file dialog turns the task back to multi-row.
    window.onNewProject();
    askPanoramaImageToOpen = [](QWidget*, const QString&) { return QString(); };
    EXPECT_FALSE(importPanoramaCommand(window, false));
    ASSERT_TRUE(window.currentDocument());
    EXPECT_EQ(window.currentDocument()->panorama->projectKind, 2);

    // One view, without the program's data: the default extent, the focal-length mode and the
    // import window.
    int importWindows = 0;
    openPanoramaImportDialog = [&](QWidget*, norv::PanoDocument*) { ++importWindows; };
    askPanoramaImageToOpen = [&](QWidget*, const QString&) { return rig.views.value(0); };
    const qsizetype shown = boxes.texts.size();
    ASSERT_TRUE(importPanoramaCommand(window, false));
    // A finished panorama is one image by its nature: no question about it.
    EXPECT_EQ(boxes.texts.size(), shown) << boxes.texts.mid(shown).join(" | ").toStdString();
    norv::PanoDocument* plain = window.currentDocument();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->panorama->projectKind, 0);
    ASSERT_EQ(plain->panorama->images.size(), 1u);
    EXPECT_TRUE(plain->panorama->isImportedPanorama());
    EXPECT_EQ(plain->editState->mode, norv::EditModeFocal);
    EXPECT_EQ(importWindows, 1);
    EXPECT_FALSE(plain->settings.exposureMatching);
    // A document with an image takes no second one.
    EXPECT_FALSE(importPanoramaCommand(window, false));
    EXPECT_EQ(plain->panorama->images.size(), 1u);

    // The saved panorama: its own data say the extent; straight on to the render mode.
    window.onNewProject();
    // The new window comes to the front as a click on it would bring it.
    window.mdiArea->setActiveSubWindow(window.mdiArea->subWindowList(QMdiArea::CreationOrder).last());
    askPanoramaImageToOpen = [&](QWidget*, const QString&) { return saved; };
    ASSERT_TRUE(importPanoramaCommand(window, false));
    EXPECT_EQ(boxes.texts.size(), shown) << boxes.texts.mid(shown).join(" | ").toStdString();
    norv::PanoDocument* imported = window.currentDocument();
    ASSERT_TRUE(imported);
    EXPECT_NE(imported, plain);
    EXPECT_EQ(imported->panorama->images.size(), 1u);
    EXPECT_EQ(imported->editState->mode, norv::EditModeRender);
    EXPECT_EQ(importWindows, 1);
    EXPECT_GE(imported->projectState.stage, 10);
}

// The mask command on a stitched single-row project asks before the stitch goes; after No nothing
// changes, after Yes the stitch runs again when the mask window closes, even when cancelled.
TEST_F(MainRoad, MasksOnAStitchedSingleRowProjectAskAndStitchAgain)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "row", {"1", "4", "480", "360", "40", "7", "1", "0", "0"});
    ASSERT_EQ(rig.views.size(), 4);
    window.onNewProject();
    window.modeIndexChanged(1);
    norv::PanoDocument* document = window.currentDocument();
    ASSERT_TRUE(document);
    ASSERT_EQ(document->panorama->projectKind, 0);
    askImagesToOpen = [&](QWidget*, const QString&) { return rig.views; };
    window.on_actionImportImages_triggered();
    ASSERT_EQ(document->panorama->images.size(), 4u);
    document->settings.focalLength = QString::number(rig.focal35, 'f', 4).toDouble();
    boxes.answers = {{"Keine Vorgaben", QMessageBox::tr("&No").remove('&')}};
    window.on_actionStitchPartial_triggered();
    const int stitched = document->projectState.stage;
    ASSERT_GE(stitched, 5) << boxes.texts.join(" | ").toStdString();

    int opened = 0;
    openMaskDialog = [&](QWidget*, norv::PanoDocument*, int) {
        ++opened;
        // The matching was let go before the window opened.
        EXPECT_LE(document->projectState.stage, 2);
        return false;
    };
    boxes.answers = {{"Das bereits erstellte Panoramabild", QMessageBox::tr("&No").remove('&')}};
    const qsizetype shown = boxes.texts.size();
    const DocumentLook before(*document);
    EXPECT_FALSE(inputImageMaskCommand(window, document));
    EXPECT_EQ(boxes.texts.size(), shown + 1);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(DocumentLook(*document), before);

    boxes.answers.clear();
    EXPECT_TRUE(inputImageMaskCommand(window, document));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(document->projectState.stage, stitched);
}

// Before a window's first stitch, a temporary folder without room for the stitch's data is
// reported; Yes opens the preferences on the folder's page, and the stitch goes on afterwards.
TEST_F(MainRoad, FirstStitchWarnsOfATemporaryFolderWithoutRoom)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "row", {"1", "3", "480", "360", "40", "7", "1", "0", "0"});
    window.onNewProject();
    window.modeIndexChanged(1); // a single row
    norv::PanoDocument* document = window.currentDocument();
    ASSERT_TRUE(document);
    askImagesToOpen = [&](QWidget*, const QString&) { return rig.views; };
    window.on_actionImportImages_triggered();
    ASSERT_EQ(document->panorama->images.size(), 3u);
    document->settings.focalLength = QString::number(rig.focal35, 'f', 4).toDouble();
    // A file system that never has free room stands for a full disk.
    norv::HostCallbacks* real = norv::hostCallbacks;
    norv::HostCallbacks full = *real;
    full.tempFolder = [] { return u"/proc/"; };
    norv::hostCallbacks = &full;
    int page = -1;
    ModalDialog<PrefsDialog> preferences([&](PrefsDialog& d) {
        page = d.catList->currentRow();
        norv::hostCallbacks = real; // the user chose a folder with room
        d.reject();
    });
    boxes.answers = {{"Keine Vorgaben", QMessageBox::tr("&No").remove('&')},
                     {"Auf Laufwerk", QMessageBox::tr("&Yes").remove('&')}};
    window.on_actionStitchPartial_triggered();
    norv::hostCallbacks = real;
    const QStringList warnings = boxes.texts.filter(QStringLiteral("Auf Laufwerk /proc/: ist möglicherweise"));
    EXPECT_EQ(warnings.size(), 1) << boxes.texts.join(" | ").toStdString();
    EXPECT_EQ(preferences.count, 1);
    EXPECT_EQ(page, 0);
    EXPECT_GE(document->projectState.stage, 5) << boxes.texts.join(" | ").toStdString();
}

// A project whose file names an image that is not there opens without that entry, and the
// window says what it left out, as the batch mode does.
TEST_F(MainRoad, OpenedProjectSaysWhatItLeftOut)
{
    ScratchFolder home;
    norv::PanoDocument* document = alignedRigProject(home, 5);
    ASSERT_TRUE(document) << boxes.texts.join(" | ").toStdString();
    const std::size_t images = document->panorama->images.size();
    const std::string saved = home.file("rig/p.qzp"); // beside the images it names
    std::string error;
    ASSERT_TRUE(norv::saveProject(saved, *document->panorama, &error)) << error;
    norv::ProjectFileModel model;
    ASSERT_EQ(norv::readProjectFile(saved, model), norv::ProjectOpenResult::Ok);
    ASSERT_GE(model.placedImages.size(), 2u);
    model.placedImages[1] = 99;
    std::string bytes;
    ASSERT_TRUE(norv::serializeProjectFile(model, bytes, &error)) << error;
    writeBytes(saved, bytes);

    const qsizetype shown = boxes.texts.size();
    window.loadProject(QString::fromStdString(saved), false);
    const QStringList said = boxes.texts.mid(shown);
    ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
    EXPECT_TRUE(said[0].startsWith("Beim Laden des Projekts wurden fehlerhafte Einträge übergangen:")) << said[0].toStdString();
    EXPECT_TRUE(said[0].contains("99")) << said[0].toStdString();
    EXPECT_EQ(window.currentDocument()->panorama->images.size(), images);
}

// The three layer exports ask under the window's titles and filters and write every image of
// the rendered project: one Photoshop file, a numbered TIFF per image, one TIFF with a page each.
TEST_F(MainRoad, LayerExportsWriteEveryImage)
{
    ScratchFolder home;
    norv::PanoDocument* document = alignedRigProject(home, 10);
    ASSERT_TRUE(document) << boxes.texts.join(" | ").toStdString();
    window.on_actionRender_triggered();
    ASSERT_TRUE(renderPanoramaCommand(window, document));
    const std::size_t count = document->panorama->images.size();
    const struct
    {
        int kind;
        const char* file;
        const char* title;
        const char* filter;
    } cases[] = {
        {0, "layers.psd", "Bilder in Ebenen speichern...", "Adobe Photoshop (*.psd)|*.psd"},
        {1, "series.tif", "Bilder in nummerierter Folge von TIFFs speichern...",
         "Multiple TIFFs (*.tif;*.tiff)|*.tif;*.tiff"},
        {2, "pages.tif", "Bilder in einem Multipage-TIFF speichern...", "Multipage-TIFF (*.tif;*.tiff)|*.tif;*.tiff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QString title, filter;
        const QString path = QString::fromStdString(home.file(c.file));
        askExportPath = [&](QWidget*, const QString& t, const QString& f, const QString&) {
            title = t;
            filter = f;
            return path;
        };
        EXPECT_TRUE(exportLayersCommand(window, document, c.kind)) << boxes.texts.join(" | ").toStdString();
        EXPECT_EQ(progressWindow, nullptr) << "the progress window closes with the export";
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(filter, c.filter);
    }
    QFile psd(QString::fromStdString(home.file("layers.psd")));
    ASSERT_TRUE(psd.open(QIODevice::ReadOnly));
    EXPECT_EQ(psd.read(4), QByteArray("8BPS"));
    for (std::size_t i = 1; i <= count; ++i)
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(norv::tiffSeriesFileName(home.file("series.tif"), int(i)))))
            << i;
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(norv::tiffSeriesFileName(home.file("series.tif"), int(count) + 1))));
    std::vector<cv::Mat> pages;
    EXPECT_TRUE(cv::imreadmulti(home.file("pages.tif"), pages, cv::IMREAD_UNCHANGED));
    EXPECT_EQ(pages.size(), count);
}

// Answers the modal windows that come up while `run` works: `answer` is called with each new
// top-level modal widget and says whether the road is done. Message boxes are left to BoxAnswers.
void answeringModals(const std::function<bool(QWidget*)>& answer, const std::function<void()>& run)
{
    QTimer timer;
    QWidget* last = nullptr;
    bool done = false;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (done || !modal || modal == last || qobject_cast<QMessageBox*>(modal)) return;
        last = modal;
        done = answer(modal);
    });
    timer.start(2);
    run();
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every command that writes a file the user names refuses the project's own photographs, by the
// file itself whatever its spelling: shot as pano01.tif ... pano06.tif, a numbered TIFF series
// named pano.tif would write all six. The series asks before it replaces other numbered files.
TEST_F(MainRoad, NoCommandWritesOverASourcePhotograph)
{
    ScratchFolder home;
    const Rig cut = cutRig(home, forest, "cut");
    Rig rig = cut;
    rig.views.clear();
    const QString shoot = QString::fromStdString(home.file("shoot"));
    ASSERT_TRUE(QDir().mkpath(shoot));
    for (qsizetype i = 0; i < cut.views.size(); ++i) {
        const QString name = shoot + QStringLiteral("/pano%1.tif").arg(i + 1, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(cv::imwrite(name.toStdString(), cv::imread(cut.views[i].toStdString())));
        rig.views << name;
    }
    norv::PanoDocument* document = newProjectWithRig(rig);
    ASSERT_TRUE(document);
    align(document);
    ASSERT_GE(document->projectState.stage, 10) << boxes.texts.join(" | ").toStdString();
    window.on_actionRender_triggered();
    ASSERT_TRUE(renderPanoramaCommand(window, document));
    std::vector<QByteArray> photographs;
    for (const QString& view : rig.views) photographs.push_back(bytesOf(view));

    const QString second = rig.views[1];
    // The same photograph under another spelling.
    const QString spelled = shoot + QStringLiteral("/../shoot/./pano02.tif");
    askSaveImage = [&](QWidget*, const QString&, const QString&) {
        SaveImageChoice choice;
        choice.accepted = true;
        choice.ldrPath = spelled;
        return choice;
    };
    askProjectSavePath = [&](QWidget*, const QString&) { return second; };
    QString exportName;
    askExportPath = [&](QWidget*, const QString&, const QString&, const QString&) { return exportName; };
    // A mask named through a link that leads to a photograph.
    const QString maskLink = shoot + QStringLiteral("/mask.png");
    ASSERT_TRUE(QFile::link(rig.views[2], maskLink));
    MaskFileCommands::setFileChooser(
        [&](QWidget*, const QString&, const QString&, const QString&, bool) { return maskLink; });
    norv::tbaseImageData masked(6, 4, norv::PixelType::Rgba8);
    MaskOperations::clear(masked);
    masked.rowAs<norv::PixelRgba8>(1)[1].a = 255;

    // The poster window printing into a source.
    const auto printIntoSource = [&](QWidget* modal) {
        auto* poster = qobject_cast<PrintPosterDialog*>(modal);
        if (!poster) return false;
        poster->printer().setOutputFileName(second);
        poster->findChild<QAction*>(QStringLiteral("printAction"))->trigger();
        poster->close();
        return true;
    };
    // The view dialog's render, then its save dialog named after a source, or its poster window.
    const auto viewDialog = [&](bool print) {
        answeringModals(
            [&, print](QWidget* modal) {
                if (auto* view = qobject_cast<RectilinearDialog*>(modal)) {
                    view->widthEdit->setValue(160);
                    view->heightEdit->setValue(100);
                    view->editTimerTimer();
                    view->renderButton->click();
                    QTimer::singleShot(0, view, [view, print] {
                        (print ? view->printButton : view->saveButton)->click();
                        view->close();
                    });
                    return false;
                }
                if (auto* save = qobject_cast<SaveAsImageDialog*>(modal)) {
                    save->ldrFileTypeBox->setCurrentIndex(save->ldrFileTypeBox->findData(registry.tiffIndex));
                    save->ldrImgFileName->setText(second);
                    save->buttonBox->button(QDialogButtonBox::Save)->click();
                    return true;
                }
                return printIntoSource(modal);
            },
            [&] { window.on_actionPerspectiveProjection_triggered(); });
    };
    const auto layerExport = [&](int kind, const QString& name) {
        exportName = name;
        exportLayersCommand(window, document, kind);
    };
    const struct
    {
        const char* writer;
        std::function<void()> write;
    } writers[] = {
        {"save as image", [&] { saveAsImageCommand(window, document); }},
        {"save project as", [&] { saveProjectAsCommand(window, document); }},
        {"layered Photoshop file", [&] { layerExport(0, second); }},
        {"numbered TIFFs", [&] { layerExport(1, shoot + QStringLiteral("/pano.tif")); }},
        {"multi-page TIFF", [&] { layerExport(2, second); }},
        {"poster print", [&] { answeringModals(printIntoSource, [&] { window.on_actionPrintPanorama_triggered(); }); }},
        {"view dialog save", [&] { viewDialog(false); }},
        {"view dialog print", [&] { viewDialog(true); }},
        {"mask save",
         [&] {
             MaskFileCommands::save(&window, &window, masked, document->panorama.get());
         }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.writer);
        const qsizetype shown = boxes.texts.size();
        w.write();
        const QStringList said = boxes.texts.mid(shown);
        EXPECT_EQ(said.filter(QStringLiteral("ist ein Quellbild dieses Projekts")).size(), 1)
            << said.join(" | ").toStdString();
        for (std::size_t i = 0; i < photographs.size(); ++i)
            EXPECT_TRUE(bytesOf(rig.views[qsizetype(i)]) == photographs[i])
                << rig.views[qsizetype(i)].toStdString() << " was replaced";
        EXPECT_TRUE(QFileInfo(maskLink).isSymLink());
    }
    MaskFileCommands::setFileChooser(nullptr);

    // Numbered files that are not sources: the series asks first, and "No" keeps them.
    const QString mine = shoot + QStringLiteral("/other02.tif");
    {
        QFile file(mine);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    exportName = shoot + QStringLiteral("/other.tif");
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "kept");
        boxes.answers = {{"other02.tif ist bereits vorhanden",
                          replace ? QMessageBox::tr("&Yes").remove('&') : QMessageBox::tr("&No").remove('&')}};
        const qsizetype shown = boxes.texts.size();
        EXPECT_EQ(exportLayersCommand(window, document, 1), replace);
        EXPECT_EQ(boxes.texts.mid(shown).filter(QStringLiteral("other02.tif ist bereits vorhanden")).size(), 1)
            << boxes.texts.mid(shown).join(" | ").toStdString();
        EXPECT_EQ(bytesOf(mine) == "mine", !replace);
        EXPECT_EQ(QFileInfo::exists(shoot + QStringLiteral("/other01.tif")), replace);
    }
}

} // namespace
