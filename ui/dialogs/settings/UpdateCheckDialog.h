#pragma once

#include <QDialog>
#include <QNetworkAccessManager>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

#include <memory>

class QDate;
class QLabel;
class QNetworkReply;
namespace Ui {
class UpdateCheckDlg;
}

// Asks the update server whether a newer version exists and, when one does, shows it with its
// change list. The server is untrusted: only a 2xx answer of at most 1 MiB counts, the change list
// is fetched only over http or https, and what it shows loads nothing from outside. GUI thread.
class UpdateCheckDialog : public QDialog
{
    Q_OBJECT

public:
    // The version this program reports, "major.minor.revision".
    static constexpr int versionMajor = 4, versionMinor = 0, versionRevision = 2;

    // The whole check: throttled to one per `minDays` days (none below 1), requests answered
    // within `timeoutSeconds`, messages only when `reportErrors` / `reportUpToDate`. An empty
    // `baseAddress` means no server is configured. The parent is disabled while it runs.
    static void checkForUpdates(QWidget* parent, bool reportUpToDate, int timeoutSeconds, int minDays,
                                bool reportErrors, const QString& baseAddress);

    // Where "lastCheck" is kept: empty for the toolkit's per-user settings ("Quillmere"/"Update"),
    // else an INI file (tests).
    static QString throttleFile;
    // Days since 30 December 1899, as "lastCheck" counts them.
    static int dayNumber(const QDate& date);

    // Parses the version file. False when its first element is not quillmereVersion or it has
    // no element at all.
    static bool parseVersionInfo(const QString& body, bool& newMajor, bool& update, QString& version,
                                 QString& changeListAddress);
    // The change-list fragment for `language` ("de" or "en"); false when it is not a change list or
    // holds too little.
    static bool parseChangeList(const QString& body, const QString& language, QString& html);

    explicit UpdateCheckDialog(QWidget* parent = nullptr);
    ~UpdateCheckDialog() override;

    // One GET request; true when a 2xx answer of more than 16 characters and at most 1 MiB came
    // within the time-out. The answer's text goes into `body`.
    bool fetch(const QUrl& address, int timeoutSeconds);
    QString body;
    // Set by a fetch whose answer ran past 1 MiB (it was cut off there).
    bool answerTooLarge = false;

    QLabel *VersionLabel, *updateInfoLabel, *continueLabel, *downloadLabel;
    QTextBrowser* updateText;

public Q_SLOTS:
    void on_updateInfoLabel_linkActivated(const QString& link);
    void on_downloadLabel_linkActivated(const QString& link);
    void on_continueLabel_linkActivated(const QString& link);

private:
    std::unique_ptr<Ui::UpdateCheckDlg> ui;
    QNetworkAccessManager network_;
};

// The change list's view: follows no link by itself and loads nothing from outside.
class ChangeListBrowser : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl& name) override;
};
