/*
 * Tests the update check from the parsing of server answers to the dialogs and message boxes the
 * user sees. The parsers are called directly with strings, while the fixture runs whole checks
 * against a small web server on the loopback interface. That server shares the test's thread, so
 * it can answer only while the check runs an event loop. The checks block in modal windows, so a
 * helper that closes them must exist before a check starts. The last test instead uses a server
 * with its own thread, to measure how much of an endless answer is read.
 */
#include "ui/dialogs/settings/UpdateCheckDialog.h"

#include "tests/ui/ModalAnswer.h"

#include <QDate>
#include <QLabel>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// A loopback web server with canned answers by path; a path without an answer gets no reply at
// all (the time-out path). Records the request lines.
class CannedServer
{
public:
    std::map<QByteArray, QByteArray> answers; // path without query → whole HTTP response
    QList<QByteArray> requests;

    CannedServer()
    {
        // Without a port argument the system picks a free one, which base() reports.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                // The socket is also the context object of the connection, so the lambda goes away
                // together with the socket it captures.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    // The second word of the request line is the target: "GET /changes.xml
                    // HTTP/1.1" gives "/changes.xml". The query is cut off only for the lookup
                    // below, so the tests can check it in the recorded requests.
                    const QByteArray target = request.split(' ').value(1);
                    requests << target;
                    const auto found = answers.find(target.split('?').value(0));
                    if (found != answers.end()) {
                        socket->write(found->second);
                        // Closes only after the written bytes have gone out. A path without an
                        // answer skips this, so the connection stays open and silent until the
                        // client gives up.
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }

    // Wraps a body into a complete response. The length counts bytes, not characters, so it also
    // holds for UTF-8 text.
    static QByteArray ok(const QByteArray& body, const QByteArray& status = "200 OK")
    {
        return "HTTP/1.1 " + status +
               "\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }
    // Needs three parts separated by dots: "4.0.3" gives major 4, minor 0, revision 3. The url
    // leads back to this server, so a newer version makes the check ask for /changes.xml here.
    QByteArray version(const char* v)
    {
        const QList<QByteArray> parts = QByteArray(v).split('.');
        return ok("<?xml version=\"1.0\"?><quillmereVersion major=\"" + parts[0] + "\" minor=\"" + parts[1] +
                  "\" revision=\"" + parts[2] + "\" url=\"" + base().toUtf8() + "/changes.xml\"/>");
    }

private:
    QTcpServer server;
};

// The two languages have different texts, so a test can tell which of them the dialog took.
const QByteArray changes =
    CannedServer::ok("<quillmereChanges><de><b>Neu</b> in dieser Version</de><en><b>New</b> in this one</en>"
                     "</quillmereChanges>");

// Closes the update dialog once it shows, and records what it showed.
struct DialogWatcher
{
    QString title, versionText, changes;
    bool infoVisible = false;
    int shown = 0;
    QTimer timer;
    DialogWatcher()
    {
        // The timer fires inside the dialog's own modal loop, the only place where code can run
        // while the check blocks. Another modal window, such as a message box, fails the cast and
        // is left alone.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* d = qobject_cast<UpdateCheckDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            ++shown;
            title = d->windowTitle();
            versionText = d->VersionLabel->text();
            changes = d->updateText->toPlainText();
            // isHidden() tells whether the label itself was hidden, whereas isVisible() would also
            // depend on its parents being shown.
            infoVisible = !d->updateInfoLabel->isHidden();
            // Uses the handler of the dialog's own link to close it, which lets the blocked check
            // return.
            d->on_continueLabel_linkActivated({});
        });
        timer.start(1);
    }
};

// Gives each test its own server, parent window and throttle file. The file name is a static
// member of the dialog class, so it is set before and cleared after every test; otherwise it would
// still point into a temporary directory that has been deleted.
class UpdateCheck : public testing::Test
{
protected:
    QTemporaryDir dir;
    QWidget parent;
    CannedServer server;
    void SetUp() override { UpdateCheckDialog::throttleFile = dir.filePath(QStringLiteral("update.ini")); }
    void TearDown() override { UpdateCheckDialog::throttleFile.clear(); }
    int today() const { return UpdateCheckDialog::dayNumber(QDate::currentDate()); }
    // Opens the file anew on each call, so it sees what the check has stored. A missing entry
    // gives an empty string.
    QString lastCheck() const
    {
        return QSettings(UpdateCheckDialog::throttleFile, QSettings::IniFormat)
            .value(QStringLiteral("lastCheck"))
            .toString();
    }
    // A check the user asked for: it ignores lastCheck and reports failures and an unchanged
    // version in a message box.
    void menuCheck() { UpdateCheckDialog::checkForUpdates(&parent, true, 2, 0, true, server.base()); }
    // A check the program starts by itself: it is held back by lastCheck and says nothing on a
    // failure or an unchanged version.
    void automaticCheck() { UpdateCheckDialog::checkForUpdates(&parent, false, 1, 3, false, server.base()); }
};

} // namespace

TEST(UpdateCheckParse, ComparesTheServerVersionWithOurs)
{
    // Our version is 4.0.2. The major number decides first: 5.0.0 sets only newMajor, and 3.9.9
    // sets nothing although its minor and revision are higher. Missing, overflowing or non-numeric
    // attributes still parse but never count as newer. Another root element fails, and its name is
    // case-sensitive.
    struct Case
    {
        QString body;
        bool ok, newMajor, update;
    } cases[] = {
        {QStringLiteral("<quillmereVersion major=\"4\" minor=\"0\" revision=\"2\"/>"), true, false, false},
        {QStringLiteral("<quillmereVersion major=\"4\" minor=\"0\" revision=\"1\"/>"), true, false, false},
        {QStringLiteral("<quillmereVersion major=\"4\" minor=\"0\" revision=\"3\"/>"), true, false, true},
        {QStringLiteral("<quillmereVersion major=\"4\" minor=\"1\" revision=\"0\"/>"), true, false, true},
        {QStringLiteral("<quillmereVersion major=\"5\" minor=\"0\" revision=\"0\"/>"), true, true, false},
        {QStringLiteral("<quillmereVersion major=\"3\" minor=\"9\" revision=\"9\"/>"), true, false, false},
        {QStringLiteral("<quillmereVersion/>"), true, false, false},
        {QStringLiteral("<quillmereVersion major=\"99999999999\" minor=\"x\"/>"), true, false, false},
        {QStringLiteral("just some text without any element"), false, false, false},
        {QStringLiteral("<html><body>Internal Server Error</body></html>"), false, false, false},
        {QStringLiteral("<QuillmereVersion major=\"9\"/>"), false, false, false},
    };
    for (const Case& c : cases) {
        // Both start as true, so the parser has to clear them itself, also when it returns false.
        bool newMajor = true, update = true;
        QString version, url;
        EXPECT_EQ(UpdateCheckDialog::parseVersionInfo(c.body, newMajor, update, version, url), c.ok)
            << c.body.toStdString();
        EXPECT_EQ(newMajor, c.newMajor) << c.body.toStdString();
        EXPECT_EQ(update, c.update) << c.body.toStdString();
    }
}

TEST(UpdateCheckParse, TakesTheChangesOfOneLanguage)
{
    QString html;
    EXPECT_TRUE(
        UpdateCheckDialog::parseChangeList(QStringLiteral("<quillmereChanges><de><p>Eins</p></de><en><p>One</"
                                                          "p></en><de><p>Zwei</p></de></quillmereChanges>"),
                                           QStringLiteral("de"), html));
    // Both German parts are joined in document order with their markup kept, and the English part
    // between them is left out.
    EXPECT_EQ(html, QStringLiteral("<p>Eins</p><p>Zwei</p>"));
    // The text is long enough and in the right language, so the root element alone causes the
    // refusal.
    EXPECT_FALSE(UpdateCheckDialog::parseChangeList(
        QStringLiteral("<other><de>long enough text</de></other>"), QStringLiteral("de"), html));
    // Here the root and the language are right, but the text is too short to be accepted.
    EXPECT_FALSE(UpdateCheckDialog::parseChangeList(
        QStringLiteral("<quillmereChanges><de>kurz</de></quillmereChanges>"), QStringLiteral("de"), html));
}

TEST_F(UpdateCheck, NewerVersionIsShownWithItsChanges)
{
    const struct
    {
        const char* version;
        bool newMajor;
    } cases[] = {{"4.0.3", false}, {"5.1.0", true}};
    for (const auto& c : cases) {
        server.answers["/quillo_update.xml"] = server.version(c.version);
        server.answers["/changes.xml"] = changes;
        // Declared inside the loop, so each case starts with a fresh count and fresh texts.
        DialogWatcher watcher;
        menuCheck();
        ASSERT_EQ(watcher.shown, 1) << c.version;
        EXPECT_EQ(watcher.title, QStringLiteral("Neue Version %1 verfügbar (installiert ist 4.0.2)")
                                     .arg(QLatin1String(c.version)));
        EXPECT_TRUE(watcher.versionText.contains(QLatin1String(c.version)));
        // A new major version has its own wording and shows the extra info label; 4.0.3 must do
        // neither.
        EXPECT_EQ(watcher.versionText.startsWith(QStringLiteral("Eine neue Version")), c.newMajor);
        EXPECT_EQ(watcher.infoVisible, c.newMajor);
        EXPECT_EQ(watcher.changes, QStringLiteral("Neu in dieser Version"));
        // The check must hand the parent window back enabled, or the program could no longer be
        // used afterwards.
        EXPECT_TRUE(parent.isEnabled());
    }
    // The menu check never throttles and never sends the days since the last check.
    for (const QByteArray& r : server.requests) EXPECT_FALSE(r.contains("lc=")) << r.toStdString();
    EXPECT_TRUE(server.requests.first().endsWith("/quillo_update.xml?version=4.0.2"));
}

TEST_F(UpdateCheck, SameVersionIsReportedOnlyWhenAsked)
{
    server.answers["/quillo_update.xml"] = server.version("4.0.2");
    {
        ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
        menuCheck();
        EXPECT_EQ(answer.text, QStringLiteral("Ihre Version von Quillmere ist auf dem neuesten Stand!"));
    }
    // Expects no box, but would click one away if it came, so a failure shows up as a count of 1
    // and not as a test that hangs.
    ModalAnswer none = ModalAnswer::clicking(QMessageBox::Ok);
    automaticCheck();
    EXPECT_EQ(none.count, 0);
}

TEST_F(UpdateCheck, AutomaticCheckRunsAtMostEveryThreeDays)
{
    server.answers["/quillo_update.xml"] = server.version("4.0.2");
    automaticCheck(); // no lastCheck yet: runs and sends today's day number
    ASSERT_EQ(server.requests.size(), 1);
    // The lc value is the number of days since the last check. Without a stored day it counts from
    // day 0, which gives today's own day number.
    EXPECT_TRUE(server.requests[0].endsWith("&lc=" + QByteArray::number(today())));
    EXPECT_EQ(lastCheck(), QString::number(today()));

    // The temporary QSettings writes its file when it is destroyed at the end of the statement, so
    // the check that follows reads the new day.
    QSettings(UpdateCheckDialog::throttleFile, QSettings::IniFormat)
        .setValue(QStringLiteral("lastCheck"), QString::number(today() - 2));
    automaticCheck();
    // Two days are less than three: no request goes out, and the stored day must stay as it is, or
    // the pause would start again at every attempt.
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(lastCheck(), QString::number(today() - 2));

    QSettings(UpdateCheckDialog::throttleFile, QSettings::IniFormat)
        .setValue(QStringLiteral("lastCheck"), QString::number(today() - 3));
    automaticCheck();
    ASSERT_EQ(server.requests.size(), 2);
    // Exactly three days are enough, and today minus the stored day gives 3.
    EXPECT_TRUE(server.requests[1].endsWith("&lc=3"));
}

TEST_F(UpdateCheck, FailedOrHostileAnswersEndQuietly)
{
    // Starts with a complete, valid version 9.0.0, so only the size can be the reason for refusing
    // it. The padding adds 10 * 1048576 = 10485760 spaces.
    QByteArray huge = "<quillmereVersion major=\"9\" minor=\"0\" revision=\"0\" url=\"x\"/>";
    huge += QByteArray(10 << 20, ' ');
    // Each answer is expected to be silent in the automatic check and to give its own text in the
    // menu check. A 404 counts as unreachable even though it has a body. The large answer comes
    // with and without a Content-Length, so its size must be noticed in both forms. The last case
    // is a newer version, 4.1.0, whose url is no web address; it ends in the general message and
    // not in the dialog.
    const struct
    {
        const char* name;
        QByteArray answer; // empty: the server never answers
        const char* menuText;
    } cases[] = {
        {"timeout",
         {},
         "Prüfung auf eine neue Version fehlgeschlagen! Webseite konnte nicht erreicht werden."},
        {"404", CannedServer::ok("<html><body>Not found, sorry</body></html>", "404 Not Found"),
         "Prüfung auf eine neue Version fehlgeschlagen! Webseite konnte nicht erreicht werden."},
        {"10 MB", CannedServer::ok(huge),
         "Prüfung auf eine neue Version fehlgeschlagen! Die Antwort der Webseite ist zu groß."},
        {"10 MB without a length", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n" + huge,
         "Prüfung auf eine neue Version fehlgeschlagen! Die Antwort der Webseite ist zu groß."},
        {"malformed", CannedServer::ok("<html><body>Internal Server Error</body></html>"),
         "Prüfung auf eine neue Version fehlgeschlagen!"},
        {"plain text", CannedServer::ok("Welcome! This server has no version file for you."),
         "Prüfung auf eine neue Version fehlgeschlagen!"},
        {"no change list",
         CannedServer::ok(
             "<quillmereVersion major=\"4\" minor=\"1\" revision=\"0\" url=\"file:///etc/passwd\"/>"),
         "Prüfung auf eine neue Version fehlgeschlagen!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the answer of the previous case; without it the server stays silent, which the
        // time-out case needs.
        server.answers.erase("/quillo_update.xml");
        if (!c.answer.isEmpty()) server.answers["/quillo_update.xml"] = c.answer;
        {
            // Both helpers watch the automatic check: neither the update dialog nor a message box
            // may appear.
            DialogWatcher watcher;
            ModalAnswer none = ModalAnswer::clicking(QMessageBox::Ok);
            // Makes the check due in each case. A day left over from the case before would hold it
            // back, and the silence would prove nothing.
            QSettings(UpdateCheckDialog::throttleFile, QSettings::IniFormat)
                .remove(QStringLiteral("lastCheck"));
            automaticCheck();
            EXPECT_EQ(none.count, 0);
            EXPECT_EQ(watcher.shown, 0);
            EXPECT_TRUE(parent.isEnabled());
        }
        // Created after the block above has ended, so the helper for the automatic check is
        // already gone.
        ModalAnswer error = ModalAnswer::clicking(QMessageBox::Ok);
        menuCheck();
        EXPECT_EQ(error.text, QString::fromUtf8(c.menuText));
        EXPECT_EQ(error.title, QStringLiteral("Fehler"));
    }
}

TEST_F(UpdateCheck, NoServerConfiguredCountsNoCheckAndTheMenuSaysSo)
{
    {
        ModalAnswer none = ModalAnswer::clicking(QMessageBox::Ok);
        UpdateCheckDialog::checkForUpdates(&parent, false, 1, 3, false, QString());
        EXPECT_EQ(none.count, 0);
    }
    ModalAnswer box = ModalAnswer::clicking(QMessageBox::Ok);
    UpdateCheckDialog::checkForUpdates(&parent, true, 1, 0, true, QString());
    EXPECT_EQ(box.count, 1);
    EXPECT_EQ(box.text, QStringLiteral("Prüfung auf eine neue Version nicht möglich: Es ist keine Adresse für "
                                       "die Prüfung eingestellt."));
    // A check that did not take place must not leave a day behind, or it would hold back the next
    // automatic one.
    EXPECT_EQ(lastCheck(), QString());
    EXPECT_TRUE(parent.isEnabled());
}

// An answer that never ends, sent from a thread of its own so that the client's reading alone
// decides how much crosses the socket. At most `limit` bytes; stops when the client goes.
class EndlessServer
{
public:
    // 256 MiB, an upper end for the case that the client never stops reading.
    static constexpr std::int64_t limit = std::int64_t(256) << 20;

    explicit EndlessServer(std::atomic<std::int64_t>& sent) : sent(sent)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the system chooses a free one; getsockname reads it back below.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        socklen_t length = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        // Started last, because the thread uses the listener set up above.
        worker = std::thread([this] { serve(); });
    }
    // Shutting the listener down wakes a worker still waiting in accept, so the join cannot hang
    // when no client came. The descriptor is closed only after the join, while nobody uses it any
    // more.
    ~EndlessServer()
    {
        ::shutdown(listener, SHUT_RDWR);
        worker.join();
        ::close(listener);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

private:
    void serve()
    {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) return;
        const timeval wait{10, 0}; // a client that stops reading ends the answer in time
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        char request[4096];
        (void)::recv(client, request, sizeof request, 0);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n"
                                 "<quillmereVersion major=\"9\" minor=\"0\" revision=\"0\" url=\"x\"/>";
        std::string chunk(64 << 10, ' ');
        // The header and a valid version element overwrite the start of the first 64 KiB block.
        // The blocks after it are only spaces, so the answer looks valid from the start and simply
        // never ends.
        std::copy(head.begin(), head.end(), chunk.begin());
        while (sent < limit) {
            const ssize_t n = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            // Covers both the send time-out and a client that has closed. MSG_NOSIGNAL turns the
            // latter into an error return, where a SIGPIPE would end the test program.
            if (n <= 0) break;
            sent += n;
            chunk.assign(chunk.size(), ' ');
        }
        ::close(client);
    }
    // Belongs to the caller, so the total can still be read after this server is gone. It is
    // atomic because the worker thread adds to it.
    std::atomic<std::int64_t>& sent;
    int listener = -1;
    int port = 0;
    std::thread worker;
};

TEST(UpdateCheckFetch, AnEndlessAnswerIsCutOffAtTheCap)
{
    std::atomic<std::int64_t> sent{0};
    {
        // The dialog is destroyed before the server, as it is declared later. The server's
        // destructor then joins the worker, so the count is final when it is read after the block.
        EndlessServer server(sent);
        UpdateCheckDialog dialog;
        EXPECT_FALSE(dialog.fetch(QUrl(server.base() + QStringLiteral("/quillo_update.xml")), 20));
        // What had been read up to the cap is thrown away, so a caller cannot parse a cut-off
        // answer.
        EXPECT_TRUE(dialog.body.isEmpty());
        EXPECT_TRUE(dialog.answerTooLarge); // said as such, not as a site that cannot be reached
    }
    // The cap plus what the loopback socket's own buffers hold; far below an unbounded read.
    EXPECT_GT(sent.load(), std::int64_t(1) << 20);
    // 32 MiB is an eighth of what the server would send to a client that kept reading, so a
    // missing cap is clearly noticed.
    EXPECT_LT(sent.load(), std::int64_t(32) << 20);
}
