/*
 * Checks the table of callbacks through which the engine reaches the Qt interface, and two
 * helpers, for cursors and scroll bars, that need no main window. The fixture shows a real main
 * window and publishes it through a global, then the tests call the table's slots and look at the
 * widgets for the effect. Modal dialogs block their caller, so whatever answers one is set up
 * before the slot is called. The main window, progress window, cancel flag, image registry and
 * installed table are globals shared between tests, so state left in them reaches later ones.
 */
#include "ui/shell/QtHostCallbacks.h"

#include "engine/host/AppSettings.h"
#include "engine/host/ConsoleHost.h"
#include "engine/host/Folders.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/QuillmereQT.h"
#include "ui/shell/ProgressDialog.h"

#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A reference, not a copy: slots filled in by a later install are seen through it too.
const norv::HostCallbacks& host = qtHostCallbacks;

// Gives each test its own shown main window, and clears the globals that the slots work on
// afterwards.
class QtHostTest : public testing::Test
{
protected:
    QtHostTest()
    {
        window.show();
        mainWindow = &window;
    }
    ~QtHostTest() override
    {
        // Runs while the main window still exists, since the progress window is its child; members
        // are destroyed only after this body.
        progressEnd();
        progressCancelled = false;
        mainWindow = nullptr;
    }
    QuillmereQT window;
};

TEST_F(QtHostTest, InstallsAFullTable)
{
    installQtHostCallbacks();
    EXPECT_EQ(norv::hostCallbacks, &qtHostCallbacks);
    norv::installConsoleHost();
    EXPECT_EQ(qtHostCallbacks.settings, &norv::appSettings);
    // Views the table as a plain array of pointers, so a failure names the slot by index. This
    // holds only while the first 45 members are pointer-sized and unpadded; a slot added beyond
    // them is not checked until the count grows.
    const void* const* slotPointers = reinterpret_cast<const void* const*>(&qtHostCallbacks);
    for (int i = 0; i < 45; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(slotPointers[i], nullptr);
    }
}

// The RAW and JPEG slots answer the program's formats, so RAW originals are cached as pixels.
TEST(QtHostFormats, RawOriginalsAreCachedAsPixels)
{
    norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    norv::ImageIoRegistry* previous = norv::imageIoRegistry;
    norv::imageIoRegistry = &registry;
    norv::HostCallbacks* before = norv::hostCallbacks;
    installQtHostCallbacks();
    ASSERT_GE(registry.jpegIndex, 0);
    EXPECT_EQ(host.jpegFormatIndex(), registry.jpegIndex);
    EXPECT_EQ(host.rawFormatIndex(), registry.rawIndex);
    // A negative index means that no RAW format is registered, and then there is nothing to
    // compare.
    if (registry.rawIndex >= 0) {
        norv::PanoImage raw(4, 4, 4), jpeg(4, 4, 4);
        raw.files.source.loadResult.formatIndex = registry.rawIndex;
        jpeg.files.source.loadResult.formatIndex = registry.jpegIndex;
        EXPECT_TRUE(norv::PanoramaBase::cachesPixelsOf(raw));
        EXPECT_FALSE(norv::PanoramaBase::cachesPixelsOf(jpeg));
    }
    // Without a registry the slot must answer -1 rather than reach through the null pointer.
    norv::imageIoRegistry = nullptr;
    EXPECT_EQ(host.rawFormatIndex(), -1);
    norv::imageIoRegistry = previous;
    norv::hostCallbacks = before;
}

TEST_F(QtHostTest, MessageBoxesStandOverTheMainWindow)
{
    struct Case
    {
        const char* name;
        std::function<int()> call;
        QMessageBox::StandardButton answer;
        QMessageBox::Icon icon;
        QString title;
        QMessageBox::StandardButton defaultButton;
        int result;
    };
    // Yes stays the default button even where No is clicked, so the default is checked apart from
    // the answer. A null title must come out as an empty one.
    const Case cases[] = {
        {"critical", [] { return host.showCritical(u"Nicht ausreichend Speicher", u"Fehler"); }, QMessageBox::Ok,
         QMessageBox::Critical, "Fehler", QMessageBox::Ok, norv::hostButtonOk},
        {"question, Yes", [] { return host.askYesNo(u"Bilder suchen?", u"Hinweis"); }, QMessageBox::Yes,
         QMessageBox::Question, "Hinweis", QMessageBox::Yes, norv::hostButtonYes},
        {"question with a null title, No", [] { return host.askYesNo(u"Bilder suchen?", nullptr); },
         QMessageBox::No, QMessageBox::Question, "", QMessageBox::Yes, norv::hostButtonNo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the call because the box blocks until it is answered, and anew for each case
        // so that the count of 1 belongs to that case alone.
        ModalAnswer answer = ModalAnswer::clicking(c.answer);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.parent, &window);
        EXPECT_EQ(answer.icon, c.icon);
        EXPECT_EQ(answer.title, c.title);
        EXPECT_EQ(answer.defaultButton, c.defaultButton);
    }
    ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
    EXPECT_EQ(host.showCritical(nullptr, nullptr), norv::hostButtonOk);
    EXPECT_EQ(answer.text, QString());
}

TEST_F(QtHostTest, ProgressSlotsDriveTheProgressWindow)
{
    EXPECT_FALSE(host.isProgressWindowVisible());
    host.progressReset(); // without a window: nothing
    host.progressBegin(1);
    ASSERT_NE(progressWindow, nullptr);
    EXPECT_EQ(progressWindow->parentWidget(), &window);
    EXPECT_TRUE(host.isProgressWindowVisible());

    // The bar counts in thousandths: 0.25 becomes 250 of 1000.
    host.progressFraction(0.25);
    EXPECT_EQ(progressWindow->progressBar()->maximum(), 1000);
    EXPECT_EQ(progressWindow->progressBar()->value(), 250);
    // 0.9996 is 999.6 thousandths and must round to 1000; cutting off the fraction would give 999.
    host.progressFraction(0.9996);
    EXPECT_EQ(progressWindow->progressBar()->value(), 1000);
    host.progressFraction(-0.5); // only lets events through
    EXPECT_EQ(progressWindow->progressBar()->value(), 1000);

    host.progressStatus(u"Bilder ausrichten");
    EXPECT_EQ(progressWindow->statusLabel()->text(), QString("Status: Bilder ausrichten"));
    // A null status keeps the previous text, whereas the reset below empties the label, prefix
    // included.
    host.progressStatus(nullptr);
    EXPECT_EQ(progressWindow->statusLabel()->text(), QString("Status: Bilder ausrichten"));
    host.progressReset();
    EXPECT_EQ(progressWindow->progressBar()->value(), 0);
    EXPECT_EQ(progressWindow->statusLabel()->text(), QString());

    host.showProgressWindow(0);
    EXPECT_FALSE(host.isProgressWindowVisible());
    host.showProgressWindow(1);
    EXPECT_TRUE(host.isProgressWindowVisible());

    // Sets the shared flag directly, with no click on the dialog, to show that the slots read and
    // clear this same variable.
    progressCancelled = true;
    EXPECT_TRUE(host.isCancelled());
    host.clearCancel();
    EXPECT_FALSE(host.isCancelled());

    // While the progress window is up, an error box belongs to it and not to the main window.
    ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
    EXPECT_EQ(host.progressError(u"Datei defekt", u"Fehler"), 0);
    EXPECT_EQ(answer.parent, progressWindow);
    EXPECT_EQ(answer.text, QString("Datei defekt"));

    progressEnd();
    EXPECT_FALSE(host.isProgressWindowVisible());
}

TEST_F(QtHostTest, WindowSlotsReachTheMainWindow)
{
    host.showStatus(u"Bild 3 von 7");
    EXPECT_EQ(window.statusBar()->currentMessage(), QString("Bild 3 von 7"));

    // The overview redraw is sent, not posted: it has happened when the slot returns.
    struct Spy : QObject
    {
        int seen = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            seen += e->type() == overviewRedrawEventType;
            // Lets the event go on to the window, so that counting it does not suppress the
            // redraw.
            return false;
        }
    } spy;
    window.installEventFilter(&spy);
    host.refreshOverview();
    EXPECT_EQ(spy.seen, 1);
    window.removeEventFilter(&spy);

    host.updateMainWindow();
    host.updateActions();
    EXPECT_EQ(std::u16string(host.tempFolder()), norv::tempFolder());

    // Without a document window, tool window or registry.
    EXPECT_EQ(host.refreshView(), 0);
    EXPECT_EQ(host.scrollBar(nullptr, 1, 1, 0), 0);
    host.setCursor(nullptr, 3);
    EXPECT_FALSE(host.isToolWindowVisible());
    EXPECT_EQ(host.rawFormatIndex(), -1);
    // The bitmap picker opens its file dialog over the main window; cancelled, the path stays.
    QWidget* pickerParent = nullptr;
    // The picker runs its own event loop until closed, so only a timer started beforehand can
    // cancel it. It repeats because an early tick may find no dialog yet.
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            cancel.stop();
            pickerParent = dialog->parentWidget();
            dialog->reject();
        }
    });
    cancel.start(1);
    // A value that is neither empty nor a real choice shows whether cancelling overwrites the
    // path.
    std::u16string path = u"stale";
    EXPECT_EQ(host.pickBitmap(&path), 0);
    EXPECT_EQ(path, u"stale");
    EXPECT_EQ(pickerParent, &window);
}

TEST(CursorForCode, FollowsTheCursorTable)
{
    struct Case
    {
        int code;
        // Empty where the code has no cursor of its own to give.
        std::optional<Qt::CursorShape> shape;
    };
    // Codes 8 to 16 give nothing here because no cursors of the caller's are passed; 22 and -1 lie
    // outside the table.
    const Case cases[] = {
        {0, Qt::PointingHandCursor}, {1, Qt::ArrowCursor},      {2, Qt::ArrowCursor},
        {3, Qt::SizeAllCursor},      {4, Qt::SizeHorCursor},    {5, Qt::SizeVerCursor},
        {6, Qt::SizeFDiagCursor},    {7, Qt::SizeBDiagCursor},  {8, std::nullopt},
        {16, std::nullopt},          {17, Qt::CrossCursor},     {18, Qt::WhatsThisCursor},
        {19, Qt::OpenHandCursor},    {20, Qt::ForbiddenCursor}, {21, Qt::ClosedHandCursor},
        {22, std::nullopt},          {-1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::optional<QCursor> cursor = cursorForCode(c.code);
        ASSERT_EQ(cursor.has_value(), c.shape.has_value());
        if (cursor) {
            EXPECT_EQ(cursor->shape(), *c.shape);
        }
    }
    // One cursor for each code from 8 to 16, found at code minus 8: code 9 takes index 1, code 16
    // index 8. The shapes all differ, so a shift by one would show.
    const QCursor own[9] = {QCursor(Qt::IBeamCursor), QCursor(Qt::BusyCursor), QCursor(Qt::UpArrowCursor),
                            QCursor(Qt::BlankCursor), QCursor(Qt::WaitCursor), QCursor(Qt::SplitHCursor),
                            QCursor(Qt::SplitVCursor), QCursor(Qt::DragCopyCursor), QCursor(Qt::DragLinkCursor)};
    EXPECT_EQ(cursorForCode(9, own)->shape(), Qt::BusyCursor);
    EXPECT_EQ(cursorForCode(16, own)->shape(), Qt::DragLinkCursor);
}

// Operation 2 sets the content size and with it the range, 3 reads the size back, 0 moves the bar
// and 1 reads its position. The view length of 100 serves as the page step.
TEST(ApplyScrollBarOperation, SetsRangesValuesAndContentSize)
{
    QScrollBar bar(Qt::Horizontal);
    int content = 0;
    int repaints = 0;
    const auto repaint = [&] { ++repaints; };

    // The range ends at content minus view but not below zero: 50 - 100 gives 0, and 500 - 100
    // further down gives 400.
    EXPECT_EQ(applyScrollBarOperation(bar, 100, content, 2, 50, repaint), 0); // smaller than the view
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 0);
    EXPECT_EQ(bar.pageStep(), 100);
    EXPECT_EQ(content, 50);
    EXPECT_EQ(applyScrollBarOperation(bar, 100, content, 3, 0, repaint), 50);

    applyScrollBarOperation(bar, 100, content, 2, 500, repaint);
    EXPECT_EQ(bar.maximum(), 400);
    EXPECT_EQ(applyScrollBarOperation(bar, 100, content, 0, 120, repaint), 0);
    EXPECT_EQ(bar.value(), 120);
    EXPECT_EQ(repaints, 2);
    EXPECT_EQ(applyScrollBarOperation(bar, 100, content, 1, 0, repaint), 120);
    // An operation outside 0 to 3 returns 0 and leaves both position and content size alone; the
    // 77 goes nowhere.
    EXPECT_EQ(applyScrollBarOperation(bar, 100, content, 4, 77, repaint), 0);
    EXPECT_EQ(bar.value(), 120);
    EXPECT_EQ(content, 500);
}

} // namespace
