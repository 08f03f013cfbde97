#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QTextBrowser;

// The program's information window ("Über"): name, version, copyright, the web site and a link
// to the licences of the libraries the program uses. GUI thread.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);

    QLabel *titleLabel, *imgLabel, *versionLabel, *linkLabel, *copyright, *comments;

public Q_SLOTS:
    void on_linkLabel_linkActivated(const QString& link);
    void on_comments_linkActivated(const QString& link);

private:
    void placeLogo();
};

// The libraries the program links, each heading unfolding its licence note (one at a time).
class LicensesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LicensesDialog(QWidget* parent = nullptr);

    // The keys of the libraries, in the order of the list.
    static QStringList keys();

    int expandedSection; // index into keys(); keys().size() when none is unfolded
    QTextBrowser* licenseBrowser;

public Q_SLOTS:
    void on_licenseBrowser_anchorClicked(const QUrl& url);

private:
    void showDocument();
};
