/*
 * Shows the program's name, version and web link, and opens a second window that lists the linked
 * libraries with their licence notes. The list is generated as HTML from one constant table, and a
 * library's index in that table identifies it throughout. A click on a heading changes
 * expandedSection, after which the whole document is built again with at most one note inserted.
 * The table's keys serve as link target, insertion mark and scroll anchor, so they have to be
 * unique and need no HTML escaping.
 */
#include "ui/dialogs/settings/AboutDialog.h"

#include "ui/dialogs/settings/UpdateCheckDialog.h"
#include "ui_AboutDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QSysInfo>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// One row of the list. The key goes into the HTML unescaped, as does the heading, while the text
// is escaped when it is shown.
struct Library
{
    const char* heading;
    const char* key;
    const char* text; // plain text with line feeds
};

// The libraries the program and its plug-ins link, with the licence each is used under. The full
// texts are installed with the libraries (Debian: /usr/share/doc/<package>/copyright).
const Library libraries[] = {
    {"Qt 5", "qt",
     "The Qt Toolkit is Copyright (C) The Qt Company Ltd. and other contributors.\n"
     "This program uses Qt 5 under the terms of the GNU Lesser General Public License version 3\n"
     "(LGPL-3.0), linked dynamically; the Qt libraries can be replaced by the user."},
    {"libjpeg-turbo", "libjpeg-turbo",
     "This software is based in part on the work of the Independent JPEG Group.\n"
     "libjpeg-turbo is distributed under the IJG License, the Modified (3-clause) BSD License\n"
     "and the zlib License."},
    {"libpng", "libpng", "PNG support uses libpng, under the PNG Reference Library License version 2."},
    {"libtiff", "libtiff",
     "TIFF support uses libtiff. Copyright (c) 1988-1997 Sam Leffler, Copyright (c) 1991-1997 Silicon "
     "Graphics, Inc.\n"
     "Used under the libtiff license, a permissive BSD-style license."},
    {"libdeflate", "libdeflate", "libdeflate is used under the MIT License."},
    {"Exiv2", "exiv2",
     "Metadata are read and written with Exiv2, under the GNU General Public License version 2 or later."},
    {"LibRaw", "libraw",
     "RAW images are decoded by LibRaw, used under the GNU Lesser General Public License version 2.1\n"
     "(LibRaw is dual-licensed under LGPL-2.1 and CDDL-1.0)."},
    {"Little CMS", "lcms",
     "Colour management uses Little CMS 2, Copyright (c) Marti Maria Saguer, under the MIT License."},
    {"Eigen", "eigen", "Linear algebra uses Eigen, under the Mozilla Public License 2.0."},
};
// Also serves as the value of expandedSection that means no note is unfolded, since it is one past
// the last index.
constexpr int libraryCount = int(std::size(libraries));

const char* styleSheet =
    ".header{ font-weight:bold; font-size:10pt; }\n"
    ".section{ font-weight:bold; font-size:10pt; text-decoration: underline; color:#000000; "
    "background-color:#cccccc; }\n"
    ".text{ color:#222222; background-color:#eeeeee; font-size:8.25pt; font-weight:400; font-style:normal; }";

// The list with every section folded; each library's text goes in place of its insert anchor.
QString licenceDocument()
{
    // The three texts are passed in a single arg call, so a per cent sign followed by a digit in
    // one of them would not be taken for a placeholder.
    QString html =
        QStringLiteral("<html><head><style type=\"text/css\">%1</style></head><body class=\"text\">"
                       "<p align=\"center\" class=\"header\">%2<br>%3</p><table width=\"100%\">")
            .arg(QString::fromLatin1(styleSheet), LicensesDialog::tr("Drittanbieter-Lizenzinformation"),
                 LicensesDialog::tr("Verwendete Bibliotheken"));
    // The key "qt" gives a heading with the link "qt" and the anchor "qt_a", followed by an empty
    // anchor "qt". showDocument searches for that empty anchor character by character, so its
    // spelling has to be the same in both places.
    for (const Library& l : libraries)
        html +=
            QStringLiteral(
                "<tr><td bgcolor=\"#cccccc\"><a class=\"section\" href=\"%1\" name=\"%1_a\">%2</a></td></tr>"
                "<a name=\"%1\"></a>")
                .arg(QLatin1String(l.key), QLatin1String(l.heading));
    return html + QStringLiteral("</table></body></html>");
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    Ui::AboutDialog form;
    form.setupUi(this); // also connects the on_<name>_<signal> slots
    // No close button in the title bar: OK or Escape closes the window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    titleLabel = form.titleLabel;
    imgLabel = form.imgLabel;
    versionLabel = form.versionLabel;
    linkLabel = form.linkLabel;
    copyright = form.copyright;
    comments = form.comments;
    // Only the Window colour of the frame is changed, to the application's Base colour; its other
    // colours stay as they were.
    QPalette pal = form.frame->palette();
    pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::Base));
    form.frame->setPalette(pal);
    titleLabel->setText(QStringLiteral("Quillmere %1").arg(UpdateCheckDialog::versionMajor));
    // The text in brackets is the processor architecture Qt was built for, which can differ from
    // that of the machine it runs on.
    versionLabel->setText(tr("Version %1.%2.%3 (%4)")
                              .arg(UpdateCheckDialog::versionMajor)
                              .arg(UpdateCheckDialog::versionMinor)
                              .arg(UpdateCheckDialog::versionRevision)
                              .arg(QSysInfo::buildCpuArchitecture()));
    linkLabel->setText(QStringLiteral("<a href=\"%1\"><font color=\"#0000ff\">%1</font></a>")
                           .arg(QString::fromUtf8(NORV_WEBSITE_INTL)));
    // Needs imgLabel, so it comes after the pointers have been taken from the form.
    placeLogo();
}

void AboutDialog::placeLogo()
{
    // The logo at the screen's scale (the double-size picture from 125 % on, scaled smoothly);
    // the frame's layout sets the texts beside and below it.
    const double f = logicalDpiX() / 96.0;
    QPixmap logo(QStringLiteral(":/QuillmereQT/About/logo.png"));
    // The width is taken from the single-size picture before a possible swap, so both pictures end
    // up equally wide. With a logo 200 pixels wide and 144 dpi, f is 1.5 and the result is 300
    // pixels, whichever file it came from.
    const int logoWidth = logo.width();
    if (f != 1.0) {
        if (f >= 1.25) logo = QPixmap(QStringLiteral(":/QuillmereQT/About/logo2x.png"));
        logo = logo.scaledToWidth(int(logoWidth * f), Qt::SmoothTransformation);
    }
    imgLabel->setFixedSize(logo.size());
    imgLabel->setPixmap(logo);
}

void AboutDialog::on_linkLabel_linkActivated(const QString& link)
{
    // Only web links are passed to the desktop; a link with another scheme does nothing.
    const QUrl url(link);
    if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        QDesktopServices::openUrl(url);
}

void AboutDialog::on_comments_linkActivated(const QString&)
{
    // The link's target is ignored, as there is just one window to open. exec returns when it is
    // closed, so the dialog can live on the stack.
    LicensesDialog dialog(this);
    dialog.exec();
}

QStringList LicensesDialog::keys()
{
    // Built in table order, so a position in this list is also an index into the table.
    QStringList k;
    for (const Library& l : libraries) k << QLatin1String(l.key);
    return k;
}

// Starts with all sections folded. The controls are created here without a form, so the slots are
// connected by hand in spite of their on_ names.
LicensesDialog::LicensesDialog(QWidget* parent) : QDialog(parent), expandedSection(libraryCount)
{
    setObjectName(QStringLiteral("LicensesDialog"));
    setWindowTitle(tr("Drittanbieter-Lizenzinformation"));
    setWindowModality(Qt::ApplicationModal);
    resize(640, 451);
    setMinimumSize(640, 350);
    setSizeGripEnabled(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    auto* layout = new QVBoxLayout(this);
    licenseBrowser = new QTextBrowser;
    licenseBrowser->setObjectName(QStringLiteral("licenseBrowser"));
    // The links are keys, not documents. Without this the browser would try to load them itself;
    // anchorClicked is still emitted.
    licenseBrowser->setOpenLinks(false);
    licenseBrowser->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    layout->addWidget(licenseBrowser);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(licenseBrowser, &QTextBrowser::anchorClicked, this,
            &LicensesDialog::on_licenseBrowser_anchorClicked);
    showDocument();
}

void LicensesDialog::showDocument()
{
    QString html = licenceDocument();
    // With nothing unfolded expandedSection equals libraryCount and must not be used as an index.
    if (expandedSection < libraryCount) {
        const Library& l = libraries[expandedSection];
        // Escaping has to come before the line feeds are replaced, or the inserted break tags
        // would be escaped too and appear as text.
        QString text = QString::fromUtf8(l.text).toHtmlEscaped();
        text.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        // The mark sits between two table rows, so the note is inserted as a row of its own below
        // its heading.
        html.replace(QStringLiteral("<a name=\"%1\"></a>").arg(QLatin1String(l.key)),
                     QStringLiteral("<tr><td bgcolor=\"#eeeeee\"><p style=\"margin:4px;\">%1</p></td></tr>")
                         .arg(text));
    }
    licenseBrowser->setHtml(html);
}

void LicensesDialog::on_licenseBrowser_anchorClicked(const QUrl& url)
{
    const QString key = url.toString();
    const int index = keys().indexOf(key);
    // A link that is no key of the table leaves the view as it is.
    if (index < 0) return;
    // A click on the unfolded heading folds it; a click on another moves the unfolding there,
    // which folds the previous one.
    expandedSection = expandedSection == index ? libraryCount : index;
    showDocument();
    // Setting new HTML loses the scroll position, so the clicked heading is brought back into view
    // afterwards.
    licenseBrowser->scrollToAnchor(key + QStringLiteral("_a"));
}
