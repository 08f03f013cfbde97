#include "ui/shell/SplashDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

SplashDialog* splashWindow = nullptr;

namespace {

// The maker's sites; the product ships with its maker's addresses in place of these.
const char* const germanSite = "https://www.corvane.example/de/";
const char* const internationalSite = "https://www.corvane.example/en/";
const char* const frenchSite = "https://www.corvane.example/fr/";

QLabel* label(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* l = new QLabel(QStringLiteral("_"), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(x, y, w, h);
    return l;
}

} // namespace

SplashDialog::SplashDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SplashDialog"));
    setWindowTitle(QStringLiteral("Dialog"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(400, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    layout->addWidget(widget);

    // Created bottom to top: the labels lie over the logo.
    bgLabel = label(widget, "bgLabel", 0, 0, 400, 420);
    bgLabel->setText(QString());
    Button1 = new QPushButton(QStringLiteral("Ok"), widget);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(164, 388, 73, 27);
    Button3 = new QPushButton(QStringLiteral("Ok"), widget);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setGeometry(36, 388, 129, 27);
    Button3->hide();
    Label1 = label(widget, "Label1", 16, 242, 149, 16);
    Label2 = label(widget, "Label2", 168, 242, 209, 16);
    Label7 = label(widget, "Label7", 144, 364, 121, 16);
    Static1 = label(widget, "Static1", 16, 264, 369, 85);
    Static1->setWordWrap(true);
    Static1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label4 = label(widget, "Label4", 21, 17, 369, 16);
    Label5 = label(widget, "Label5", 16, 348, 365, 16);
    Label8 = label(widget, "Label8", 15, 3, 365, 16);
    Label6 = label(widget, "Label6", 14, 2, 365, 16);
    Label3 = label(widget, "Label3", 20, 16, 369, 16);

    const double f = logicalDpiX() / 96.0;
    QFont font = this->font();
    font.setPixelSize(int(11 * f + 0.5));
    setFont(font);
    QFont bold = font;
    bold.setBold(true);
    Label1->setFont(bold);
    Static1->setFont(bold);
    for (QLabel* heading : {Label3, Label4, Label5, Label6, Label8}) {
        QFont h = bold;
        h.setPixelSize(int(13 * f + 0.5));
        heading->setFont(h);
    }
    QFont link = font;
    link.setUnderline(true);
    Label7->setFont(link);
    Label7->setAlignment(Qt::AlignCenter);
    Label7->setText(QStringLiteral("<a href=\"site\" style=\"color:#0000ff\">www.corvane.example</a>"));
    connect(Label7, &QLabel::linkActivated, this, &SplashDialog::Label7Click);
    connect(Button3, &QPushButton::clicked, this, &SplashDialog::Button3Click);
    connect(Button1, &QPushButton::clicked, this, &SplashDialog::on_Button1_clicked);

    for (QWidget* watched : std::initializer_list<QWidget*>{bgLabel, Static1, Label5, Label1, Label2}) {
        watched->setMouseTracking(true);
        watched->installEventFilter(this);
    }
    installEventFilter(this);
}

SplashDialog::~SplashDialog() = default;

void SplashDialog::fillTexts()
{
    Label3->setText(QStringLiteral("Quillmere 4.0.2"));
    Label4->clear();
    Label6->clear();
    Label8->clear();
    Label1->setText(QCoreApplication::translate("SplashDialog", "Version:"));
    Label2->setText(QStringLiteral("4.0.2"));
    Static1->clear();
    Label5->clear();
}

void SplashDialog::showEvent(QShowEvent* event)
{
    // Each close clears the texts, so every showing fills them again.
    fillTexts();
    QDialog::showEvent(event);
}

bool SplashDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        close();
    return QDialog::eventFilter(watched, event);
}

void SplashDialog::closeEvent(QCloseEvent* event)
{
    for (QLabel* text : {Label1, Label2, Label3, Label4, Label5, Label6, Label8, Static1}) text->clear();
    QDialog::closeEvent(event);
}

void SplashDialog::on_Button1_clicked()
{
    close();
}

void SplashDialog::Button3Click()
{
    close();
}

void SplashDialog::Label7Click()
{
    const QString cancel = QCoreApplication::translate("QuillmereQT", "Abbrechen");
    const char* site = cancel == QStringLiteral("Abbrechen") ? germanSite
                       : cancel == QStringLiteral("Annuler") ? frenchSite
                                                             : internationalSite;
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(site)));
}
