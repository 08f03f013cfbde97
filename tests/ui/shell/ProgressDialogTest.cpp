/*
 * Drives the progress window through its free functions, from progressBegin over value, status,
 * cancel and error to progressEnd, and checks the widgets and global flags they leave behind.
 * Those globals outlive a test, so the fixture puts them back after each one, and table-driven
 * tests end the previous run before beginning the next to get a fresh window. No event loop runs
 * here: a posted event arrives only when the tested functions process events or a test sends it
 * itself, which is how the counting tests see that processing took place.
 */
#include "ui/shell/ProgressDialog.h"

#include "tests/ui/ModalAnswer.h"
#include "ui/QuillmereQT.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Counts the events posted to it that have been delivered.
class EventCounter : public QObject
{
public:
    bool event(QEvent* e) override
    {
        // Events of other types keep QObject's handling and stay out of the count.
        if (e->type() != QEvent::User)
            return QObject::event(e);
        ++delivered;
        return true;
    }
    // The event must come from the heap, since Qt's queue takes ownership and deletes it after
    // delivery. Posting only queues it; the count moves once something processes this thread's
    // events.
    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
    int delivered = 0;
};

class ProgressDialogTest : public testing::Test
{
protected:
    ProgressDialogTest()
    {
        window.show();
        mainWindow = &window;
    }
    ~ProgressDialogTest() override
    {
        // The run ends while its parent window still exists: members are destroyed only after this
        // body, and a child dialog would go with its parent. The main window pointer is cleared
        // for the same reason, so that it never points at a destroyed window.
        progressEnd();
        progressCancelMode = 0;
        progressCancelled = false;
        mainWindow = nullptr;
    }
    // Looks the bar up anew at each call because every end and begin replaces the window; a run
    // must be open, or the pointer is null.
    QProgressBar* bar() const { return progressWindow->progressBar(); }
    QuillmereQT window;
};

TEST_F(ProgressDialogTest, FormIsAFixedApplicationModalWindow)
{
    progressBegin(1);
    ASSERT_NE(progressWindow, nullptr);
    EXPECT_TRUE(progressWindow->isVisible());
    EXPECT_EQ(progressWindow->parentWidget(), &window);
    EXPECT_EQ(progressWindow->windowTitle(), QString("Fortschritt..."));
    EXPECT_EQ(progressWindow->windowModality(), Qt::ApplicationModal);
    // Fixed, at least as wide as drawn, as tall as its texts need at the desktop's font.
    EXPECT_EQ(progressWindow->minimumSize(), progressWindow->maximumSize());
    EXPECT_GE(progressWindow->minimumWidth(), 472);
    EXPECT_FALSE(progressWindow->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(progressWindow->cancelButton()->text(), QString("Abbrechen"));
    EXPECT_TRUE(progressWindow->cancelButton()->isEnabled());
    EXPECT_TRUE(progressWindow->statusLabel()->font().bold());
    EXPECT_FALSE(bar()->isTextVisible());
    EXPECT_TRUE(progressShown);
}

TEST_F(ProgressDialogTest, SetValueScalesLargeMaxima)
{
    struct Case
    {
        int value, maximum;
        int barMaximum, barValue;
    };
    // Maxima above 32767 are scaled down to it: 50000 of 100000 gives 50000 * 32767 / 100000 =
    // 16383.5, cut to 16383. A maximum of exactly 32767 is left as it is.
    const Case cases[] = {
        {300, 1000, 1000, 300},
        {5, 0, 1, 0},               // maximum 1; a value outside the range is not shown
        {50000, 100000, 32767, 16383},
        {32767, 32767, 32767, 32767},
        {-1, -1, 100, 0},           // no value: the bar keeps what the form gave it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " of " + std::to_string(c.maximum));
        // A fresh window for each row, so the last one sees the form's own 100 and 0 and not what
        // the row before set. In the first row no run is open, and ending must do nothing.
        progressEnd();
        progressBegin(1);
        progressSetValue(c.value, c.maximum);
        EXPECT_EQ(bar()->maximum(), c.barMaximum);
        EXPECT_EQ(bar()->value(), c.barValue);
    }
    // An unchanged value and maximum leave the bar alone.
    progressSetValue(300, 1000);
    // The 7 is set behind the function's back: if the repeated call wrote to the bar, it would be
    // 300 again.
    bar()->setValue(7);
    progressSetValue(300, 1000);
    EXPECT_EQ(bar()->value(), 7);
    progressSetValue(301, 1000);
    EXPECT_EQ(bar()->value(), 301);
}

TEST_F(ProgressDialogTest, ProcessesEventsOnEveryThirdVisibleUpdate)
{
    EventCounter counter;
    progressBegin(1);
    // Posted after the begin, so that events processed while the window opens cannot deliver it
    // early.
    counter.post();
    progressSetValue(1, 10);
    progressSetValue(-1, -1); // counts, though it sets nothing
    EXPECT_EQ(counter.delivered, 0);
    // The third call since the begin, and the first to process events.
    progressSetValue(3, 10);
    EXPECT_EQ(counter.delivered, 1);

    // Hidden: neither the bar nor the events move.
    progressWindow->hide();
    counter.post();
    // Six calls would be two full rounds of three, so an event would surely arrive if hidden
    // updates counted.
    for (int i = 0; i < 6; ++i)
        progressSetValue(4 + i, 10);
    EXPECT_EQ(counter.delivered, 1);
    EXPECT_EQ(bar()->value(), 3);
    QCoreApplication::sendPostedEvents(&counter);
}

TEST_F(ProgressDialogTest, IgnoresCallsFromOtherThreads)
{
    EventCounter counter;
    progressBegin(1);
    progressSetValue(1, 10);
    counter.post();
    // With the one call above, six more would pass the third update if they counted. The join
    // comes before the checks, so nothing runs beside them.
    std::thread([] {
        for (int i = 0; i < 6; ++i)
            progressSetValue(5, 10);
    }).join();
    EXPECT_EQ(bar()->value(), 1);
    EXPECT_EQ(counter.delivered, 0);
    QCoreApplication::sendPostedEvents(&counter);

    progressEnd();
    progressSetValue(2, 10); // no window: nothing
    progressSetStatus(QStringLiteral("x"));
    EXPECT_EQ(progressWindow, nullptr);
}

TEST_F(ProgressDialogTest, NestedRunsShareOneWindowAndTheFirstEndClosesIt)
{
    progressBegin(1);
    ProgressDialog* first = progressWindow;
    progressSetValue(300, 1000);
    // The flag and the 7 are marks for the nested begin: it must clear the first and make the bar
    // accept the same 300 of 1000 again.
    progressCancelled = true;
    bar()->setValue(7);

    progressBegin(0); // a task inside the task
    EXPECT_EQ(progressWindow, first);
    EXPECT_TRUE(progressWindow->cancelButton()->isEnabled()); // the outer run's button stays
    EXPECT_FALSE(progressCancelled);
    progressSetValue(300, 1000); // value and maximum were reset: the bar is set again
    EXPECT_EQ(bar()->value(), 300);

    // Set so that the reset to 0 shows. Two begins are closed by this one end, so runs are not
    // counted.
    progressCancelMode = 2;
    progressEnd();
    EXPECT_EQ(progressWindow, nullptr);
    EXPECT_FALSE(progressShown);
    EXPECT_EQ(progressCancelMode, 0);
}

TEST_F(ProgressDialogTest, EndDuringBeginIsCarriedOutAfterIt)
{
    progressBegin(1);
    progressOpening = true; // as when an event processed while opening ends the run
    progressEnd();
    EXPECT_NE(progressWindow, nullptr);
    EXPECT_TRUE(progressEndDeferred);
    progressOpening = false;

    // The deferred end is taken up by this begin, which therefore returns with the window gone.
    progressBegin(1);
    EXPECT_EQ(progressWindow, nullptr);
    EXPECT_FALSE(progressEndDeferred);
}

TEST_F(ProgressDialogTest, ParentIsTheMainWindowUnlessAVisibleOneIsGiven)
{
    QWidget hidden;
    progressBegin(1, &hidden);
    EXPECT_EQ(progressWindow->parentWidget(), &window);
    progressEnd();

    QWidget visible;
    visible.show();
    progressBegin(1, &visible);
    EXPECT_EQ(progressWindow->parentWidget(), &visible);
    // Ends before the local parent leaves scope, which would delete the window as its child.
    progressEnd();
}

TEST_F(ProgressDialogTest, EscapeNeverClosesTheWindow)
{
    progressBegin(0);
    EXPECT_FALSE(progressWindow->cancelButton()->isEnabled());
    QTest::keyClick(progressWindow, Qt::Key_Escape);
    EXPECT_TRUE(progressWindow->isVisible());
    EXPECT_FALSE(progressCancelled);

    progressEnd();
    // Set after the end, which resets the mode to 0. Mode 1 cancels without a question, so no
    // modal box holds up the key press.
    progressCancelMode = 1;
    progressBegin(1);
    QTest::keyClick(progressWindow, Qt::Key_Escape); // presses the enabled cancel button
    EXPECT_TRUE(progressWindow->isVisible());
    EXPECT_TRUE(progressCancelled);
    EXPECT_EQ(progressWindow->statusLabel()->text(), QString("Status: Vorgang wird abgebrochen"));
    EXPECT_FALSE(progressWindow->cancelButton()->isEnabled());
}

TEST_F(ProgressDialogTest, CancelAsksByCancelMode)
{
    const QString discardQuestion = "Bei Abbruch werden die Einzelbilder wiederhergestellt.\n"
                                    "Alle Berechnungen am Panorama gehen verloren !\nWirklich abbrechen?";
    struct Case
    {
        const char* name;
        int mode;
        QMessageBox::StandardButton answer;
        QString question; // empty: none asked
        bool cancelled;
    };
    const Case cases[] = {
        {"mode 1 cancels at once", 1, QMessageBox::NoButton, {}, true},
        {"mode 2, Yes", 2, QMessageBox::Yes, "Berechnung wirklich abbrechen?", true},
        {"mode 2, No", 2, QMessageBox::No, "Berechnung wirklich abbrechen?", false},
        {"mode 0, Yes", 0, QMessageBox::Yes, discardQuestion, true},
        {"mode 0, No", 0, QMessageBox::No, discardQuestion, false},
        {"other modes ask like 0", 5, QMessageBox::No, discardQuestion, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progressEnd();
        progressCancelMode = c.mode;
        progressBegin(1);
        // Must be ready before the click: a modal box would keep click() from returning until it
        // is answered.
        ModalAnswer answer = ModalAnswer::clicking(c.answer);
        progressWindow->cancelButton()->click();
        EXPECT_EQ(answer.count, c.question.isEmpty() ? 0 : 1);
        if (answer.count) {
            EXPECT_EQ(answer.text, c.question);
            EXPECT_EQ(answer.title, QString("Hinweis"));
            EXPECT_EQ(answer.icon, QMessageBox::Warning);
            EXPECT_EQ(answer.defaultButton, QMessageBox::Yes);
            EXPECT_EQ(answer.parent, progressWindow);
        }
        EXPECT_EQ(progressCancelled.load(), c.cancelled);
        EXPECT_EQ(progressWindow->cancelButton()->isEnabled(), !c.cancelled);
        // After a No the line is still empty, as on a fresh window; Qt compares a null string
        // equal to an empty one.
        EXPECT_EQ(progressWindow->statusLabel()->text(),
                  c.cancelled ? QString("Status: Vorgang wird abgebrochen") : QString());
    }
}

TEST_F(ProgressDialogTest, StatusLineAndErrorBox)
{
    // One answerer serves both error calls, so its count shows that only the second opened a box.
    ModalAnswer none = ModalAnswer::clicking(QMessageBox::Ok);
    progressShowError(QStringLiteral("ignored"), QStringLiteral("Fehler")); // no window: no box
    EXPECT_EQ(none.count, 0);

    progressBegin(1);
    progressSetStatus(QStringLiteral("Bilder laden"));
    EXPECT_EQ(progressWindow->statusLabel()->text(), QString("Status: Bilder laden"));
    // An empty text does not clear the line; the last status stays.
    progressSetStatus(QString());
    EXPECT_EQ(progressWindow->statusLabel()->text(), QString("Status: Bilder laden"));

    progressShowError(QStringLiteral("Bild defekt"), QStringLiteral("Fehler"));
    EXPECT_EQ(none.count, 1);
    EXPECT_EQ(none.icon, QMessageBox::Critical);
    EXPECT_EQ(none.parent, progressWindow);
    EXPECT_EQ(none.text, QString("Bild defekt"));
    EXPECT_EQ(none.title, QString("Fehler"));
}

} // namespace
