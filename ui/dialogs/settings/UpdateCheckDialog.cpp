/*
 * Asks a web server for the current version, compares it with the built-in one and shows the list
 * of changes when something newer exists. checkForUpdates drives the run: it looks at the day of
 * the last check, fetches and parses the version answer, does the same for the change list and
 * then opens the dialog. fetch leaves its text in the member body, which the second download
 * overwrites, so the version answer has to be parsed in between. The downloads wait in a nested
 * event loop, so other events are still handled meanwhile.
 */
#include "ui/dialogs/settings/UpdateCheckDialog.h"

#include "ui/shell/MessageBoxes.h"
#include "ui_UpdateCheckDialog.h"

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QEventLoop>
#include <QLabel>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

QString UpdateCheckDialog::throttleFile;

namespace {

// Limit for one answer: 1,048,576 bytes pass, one more is refused.
constexpr qint64 maxBodyBytes = 1 << 20;

QString version()
{
    return QStringLiteral("%1.%2.%3")
        .arg(UpdateCheckDialog::versionMajor)
        .arg(UpdateCheckDialog::versionMinor)
        .arg(UpdateCheckDialog::versionRevision);
}

// The day of the last check goes to the INI file named by throttleFile if one is set, otherwise to
// the platform's usual settings store. QSettings cannot be copied, hence the pointer.
std::unique_ptr<QSettings> throttleSettings()
{
    if (UpdateCheckDialog::throttleFile.isEmpty())
        return std::make_unique<QSettings>(QStringLiteral("Quillmere"), QStringLiteral("Update"));
    return std::make_unique<QSettings>(UpdateCheckDialog::throttleFile, QSettings::IniFormat);
}

// The user interface's language as the translation of one word tells it.
QString uiLanguage()
{
    // A missing translation returns the German source text, so an untranslated interface counts as
    // German; a word other than the two tested counts as English.
    const QString cancel = UpdateCheckDialog::tr("Abbrechen");
    if (cancel == QLatin1String("Abbrechen")) return QStringLiteral("de");
    if (cancel == QLatin1String("Annuler")) return QStringLiteral("fr");
    return QStringLiteral("en");
}

// Leading decimal digits as atoi reads them, 0 when there are none or too many.
int leadingInt(QStringView text)
{
    int i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    int start = i;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) ++i;
    while (i < text.size() && text[i].isDigit()) ++i;
    bool ok = false;
    // "7b2" gives 7. A lone sign or a number beyond the int range fails in toInt and gives 0.
    const int v = text.mid(start, i - start).toString().toInt(&ok);
    return ok ? v : 0;
}

} // namespace

// Replaces the browser's own lookup, which would read local files, so an address in the change
// list gets no data through this hook.
QVariant ChangeListBrowser::loadResource(int, const QUrl&)
{
    return {};
}

// Days since 30 December 1899, so 1 January 1900 is 2. Stored and compared as a plain number.
int UpdateCheckDialog::dayNumber(const QDate& date)
{
    return int(QDate(1899, 12, 30).daysTo(date));
}

UpdateCheckDialog::UpdateCheckDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::UpdateCheckDlg>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool);
    VersionLabel = ui->VersionLabel;
    updateInfoLabel = ui->updateInfoLabel;
    continueLabel = ui->continueLabel;
    downloadLabel = ui->downloadLabel;
    updateText = ui->updateText;
    // The links are drawn blue whatever the theme; the form holds their plain texts.
    for (QLabel* link : {updateInfoLabel, continueLabel, downloadLabel})
        link->setText(QStringLiteral("<a href=\"#\"><font color=\"#0000ff\">%1</font></a>").arg(link->text().toHtmlEscaped()));
    // Web links go to the system's browser; a link with another scheme is not passed on.
    connect(updateText, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(url);
    });
    // The links reach their slots by name (setupUi connects them).
    network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

UpdateCheckDialog::~UpdateCheckDialog() = default;

// Waits until the reply finishes, the time runs out or the size limit is passed. Succeeds for a
// 2xx status with more than 16 characters of text, which is then in body; otherwise body is empty,
// and answerTooLarge tells an oversized answer from other failures.
bool UpdateCheckDialog::fetch(const QUrl& address, int timeoutSeconds)
{
    body.clear();
    answerTooLarge = false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QNetworkReply* reply = network_.get(QNetworkRequest(address));
    // Without a bound the network thread keeps reading an endless answer into memory long before
    // the size check below sees it: the bounded buffer stops reading from the socket at the cap.
    reply->setReadBufferSize(maxBodyBytes + 1);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The answer is taken out of the reply as it comes, so the bounded buffer never fills and
    // stalls the socket: an answer without a length that runs past the cap is seen at once,
    // not when the time-out ends the wait.
    QByteArray bytes;
    const auto tooLarge = [this, reply, &loop] {
        // Set before abort(), which emits finished at once and can run handlers that test the
        // flag.
        answerTooLarge = true;
        reply->abort();
        loop.quit();
    };
    const auto take = [reply, &bytes, &tooLarge, this] {
        if (answerTooLarge) return;
        // Asks for at most one byte beyond the limit, enough to notice an overrun: with 1,048,000
        // bytes held it reads up to 577 more.
        bytes += reply->read(maxBodyBytes + 1 - bytes.size());
        if (bytes.size() > maxBodyBytes) tooLarge();
    };
    // A declared length above the limit ends the download early. An unknown length is reported as
    // -1 and is left to the count in take.
    connect(reply, &QNetworkReply::downloadProgress, reply, [&tooLarge, this](qint64, qint64 total) {
        if (!answerTooLarge && total > maxBodyBytes) tooLarge();
    });
    connect(reply, &QNetworkReply::readyRead, reply, take);
    timer.start(timeoutSeconds * 1000);
    loop.exec();
    // Has to be read before stop(): a single-shot timer is inactive once it has fired, and stop()
    // would make it look the same.
    const bool inTime = timer.isActive();
    timer.stop();
    bool ok = false;
    if (inTime && reply->isFinished() && !answerTooLarge && reply->error() == QNetworkReply::NoError) {
        // Collects what arrived after the last readyRead. This can still pass the limit, which is
        // why answerTooLarge is tested again below.
        take();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status < 300 && !answerTooLarge) {
            body = QString::fromUtf8(bytes);
            ok = body.size() > 16;
        }
    }
    // The handlers above hold this call's locals.
    reply->disconnect();
    // Comes after the disconnect, so the finished signal from abort() no longer reaches the
    // handlers above.
    if (!reply->isFinished()) reply->abort();
    reply->deleteLater();
    if (!ok) body.clear();
    return ok;
}

bool UpdateCheckDialog::parseVersionInfo(const QString& body, bool& newMajor, bool& update,
                                         QString& versionText, QString& changeListAddress)
{
    newMajor = update = false;
    QXmlStreamReader xml(body);
    while (!xml.atEnd() && !xml.isStartElement()) xml.readNext();
    // An answer that is no version file (plain text, an error page) is a failed check, never a
    // report that nothing newer exists.
    if (!xml.isStartElement() || xml.name() != QLatin1String("quillmereVersion")) return false;
    const QXmlStreamAttributes a = xml.attributes();
    const int major = leadingInt(a.value(QLatin1String("major")));
    const int minor = leadingInt(a.value(QLatin1String("minor")));
    const int revision = leadingInt(a.value(QLatin1String("revision")));
    changeListAddress = a.value(QLatin1String("url")).toString();
    versionText = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(revision);
    newMajor = major > versionMajor;
    update = major == versionMajor &&
             (minor > versionMinor || (minor == versionMinor && revision > versionRevision));
    return true;
}

// Copies the content of the elements named after the language into html, without the enclosing
// element itself. Several such elements are joined in document order.
bool UpdateCheckDialog::parseChangeList(const QString& body, const QString& language, QString& html)
{
    html.clear();
    QXmlStreamReader xml(body);
    while (!xml.atEnd() && !xml.isStartElement()) xml.readNext();
    if (xml.isStartElement() && xml.name() != QLatin1String("quillmereChanges")) return false;
    QString out;
    QXmlStreamWriter writer(&out);
    writer.setCodec("UTF-8");
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != language) continue;
        // Counts open elements inside the section, so only its own end tag stops the copy. For a
        // paragraph in an "en" section, depth goes to 1 and back to 0, and the next end tag is
        // that of "en".
        int depth = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && depth == 0) break;
            if (xml.isStartElement()) ++depth;
            if (xml.isEndElement()) --depth;
            writer.writeCurrentToken(xml);
        }
    }
    html = out;
    // A language that is absent or has next to no text counts as a failure.
    return html.size() > 10;
}

void UpdateCheckDialog::checkForUpdates(QWidget* parent, bool reportUpToDate, int timeoutSeconds, int minDays,
                                        bool reportErrors, const QString& baseAddress)
{
    // Errors are shown only when the caller asked for them, so a check without reportErrors fails
    // silently.
    const auto fail = [&](const QString& text) {
        if (reportErrors)
            askQuestion(parent, QMessageBox::Critical, tr("Fehler"), text, QMessageBox::Ok, QMessageBox::Ok);
    };
    if (baseAddress.isEmpty()) {
        // No server configured: the automatic check stays quiet and counts nothing; the menu's
        // check says why nothing was asked rather than blaming a website it never tried.
        fail(tr("Prüfung auf eine neue Version nicht möglich: Es ist keine Adresse für die Prüfung "
                "eingestellt."));
        return;
    }
    const int today = dayNumber(QDate::currentDate());
    int daysSince = 0;
    {
        // The block ends the life of the QSettings object, which writes its changes out, before
        // the long network wait begins.
        std::unique_ptr<QSettings> settings = throttleSettings();
        if (minDays >= 1) {
            // Without a record the last check counts as day 0, so a first check is not held off.
            // With minDays 7, a check 3 days ago returns here and one 7 days ago goes on.
            daysSince = today - settings->value(QStringLiteral("lastCheck"), 0).toString().toInt();
            // A last check in the future (a clock set back) does not hold checks off.
            if (daysSince >= 0 && daysSince < minDays) return;
            if (daysSince < 0) daysSince = 0;
        }
        // Recorded before the server is asked, so a failed attempt counts as a check too.
        settings->setValue(QStringLiteral("lastCheck"), QString::number(today));
    }

    // fetch keeps handling events while it waits, so the parent is disabled to block input. There
    // must be no return between here and the end, where the parent is enabled and the dialog
    // deleted.
    if (parent) parent->setEnabled(false);
    auto* dialog = new UpdateCheckDialog(parent);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Override cursors are stacked, so the flag makes sure that this function removes just its
    // own, although restoreCursor runs again at the end.
    bool cursorSet = true;
    const auto restoreCursor = [&] {
        if (cursorSet) QApplication::restoreOverrideCursor();
        cursorSet = false;
    };

    // Trailing slashes are cut because the path added below starts with one.
    QString address = baseAddress;
    while (address.endsWith(QLatin1Char('/'))) address.chop(1);
    address += uiLanguage() == QLatin1String("fr") ? QStringLiteral("/fr/quillo_update.xml?version=")
                                                   : QStringLiteral("/quillo_update.xml?version=");
    address += version();
    // Sent only when an earlier day was looked up, so a check with minDays below 1 leaves it out.
    if (daysSince > 0) address += QStringLiteral("&lc=%1").arg(daysSince);

    bool newMajor = false, update = false;
    QString serverVersion, changeListAddress, changes;
    if (!dialog->fetch(QUrl(address), timeoutSeconds)) {
        fail(dialog->answerTooLarge
                 ? tr("Prüfung auf eine neue Version fehlgeschlagen! Die Antwort der Webseite ist zu groß.")
                 : tr("Prüfung auf eine neue Version fehlgeschlagen! Webseite konnte nicht erreicht werden."));
    } else if (!parseVersionInfo(dialog->body, newMajor, update, serverVersion, changeListAddress)) {
        fail(tr("Prüfung auf eine neue Version fehlgeschlagen!"));
    } else if (newMajor || update) {
        // This address comes from the server's answer; one without an http or https scheme ends in
        // the failure message below.
        const QUrl changeList(changeListAddress);
        const bool web =
            changeList.scheme() == QLatin1String("http") || changeList.scheme() == QLatin1String("https");
        // A French interface gets the English section of the change list.
        const QString language =
            uiLanguage() == QLatin1String("de") ? QStringLiteral("de") : QStringLiteral("en");
        if (web && dialog->fetch(changeList, timeoutSeconds) &&
            parseChangeList(dialog->body, language, changes)) {
            // The wait cursor has to go before the dialog waits for the user.
            restoreCursor();
            dialog->VersionLabel->setText(
                newMajor ? tr("Eine neue Version Quillmere %1 ist verfügbar").arg(serverVersion)
                         : tr("Ein kostenfreies Update auf Quillmere %1 ist verfügbar").arg(serverVersion));
            // The information link stays for a new major version and is hidden for an update
            // within the same one.
            if (update) dialog->updateInfoLabel->hide();
            dialog->setWindowTitle(
                tr("Neue Version %1 verfügbar (installiert ist %2)").arg(serverVersion, version()));
            // The changes go in as markup, not escaped; pre-wrap keeps their spaces and line
            // breaks.
            dialog->updateText->setHtml(
                QStringLiteral(
                    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
                    "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n<html><head><meta name=\"qrichtext\" "
                    "content=\"1\" /><style type=\"text/css\">\np, li { white-space: pre-wrap; }\n</style>"
                    "</head><body style=\" font-family:'Verdana'; font-size:8.25pt; font-weight:400; "
                    "font-style:normal;\">\n<p style=\"-qt-paragraph-type:empty; margin-top:0px; "
                    "margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
                    "text-indent:0px;\"><span>%1</span></p></body></html>")
                    .arg(changes));
            dialog->exec();
        } else {
            fail(tr("Prüfung auf eine neue Version fehlgeschlagen!"));
        }
    } else if (reportUpToDate) {
        restoreCursor();
        askQuestion(parent, QMessageBox::Information, tr("Hinweis"),
                    tr("Ihre Version von Quillmere ist auf dem neuesten Stand!"), QMessageBox::Ok,
                    QMessageBox::Ok);
    }
    restoreCursor();
    // The parent would otherwise keep the dialog until its own end, adding one more with each
    // check.
    delete dialog;
    if (parent) parent->setEnabled(true);
}

// The link's own target is just a placeholder, so the page is chosen by interface language here.
// The site macros must be string literals, since they are joined to the path at compile time.
void UpdateCheckDialog::on_updateInfoLabel_linkActivated(const QString&)
{
    const QString language = uiLanguage();
    QDesktopServices::openUrl(
        QUrl(language == QLatin1String("de")   ? QString::fromUtf8(NORV_WEBSITE_DE "/de/update_de")
             : language == QLatin1String("fr") ? QString::fromUtf8(NORV_WEBSITE_INTL "/fr/update_fr")
                                               : QString::fromUtf8(NORV_WEBSITE_INTL "/en/update_en")));
}

void UpdateCheckDialog::on_downloadLabel_linkActivated(const QString&)
{
    const QString language = uiLanguage();
    QDesktopServices::openUrl(
        QUrl(language == QLatin1String("de")   ? QString::fromUtf8(NORV_WEBSITE_DE "/de/download_de")
             : language == QLatin1String("fr") ? QString::fromUtf8(NORV_WEBSITE_INTL "/fr/download_fr")
                                               : QString::fromUtf8(NORV_WEBSITE_INTL "/en/download_en")));
}

void UpdateCheckDialog::on_continueLabel_linkActivated(const QString&)
{
    // Ends the exec() in checkForUpdates, which then cleans up.
    close();
}
