#include "ui/shell/SplashDialog.h"

#include "ui/style/Icons.h"
#include "ui_SplashDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

SplashDialog* splashWindow = nullptr;

namespace {

// The maker's sites; the product ships with its maker's addresses in place of these.
const char* const germanSite = "https://www.corvane.example/de/";
const char* const internationalSite = "https://www.corvane.example/en/";
const char* const frenchSite = "https://www.corvane.example/fr/";

} // namespace

QPixmap splashLogo(double scale)
{
    initStyleResources();
    QPixmap logo(QStringLiteral(":/QuillmereQT/Splash/splash.png"));
    if (scale == 1.0 || logo.isNull()) return logo;
    const int width = int(logo.width() * scale);
    if (scale >= 1.25) logo = QPixmap(QStringLiteral(":/QuillmereQT/Splash/splash2x.png"));
    return logo.width() == width ? logo : logo.scaledToWidth(width, Qt::SmoothTransformation);
}

SplashDialog::SplashDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::SplashDialog>())
{
    ui->setupUi(this);
    bgLabel = ui->bgLabel;
    Button1 = ui->Button1;
    Button3 = ui->Button3;
    Label1 = ui->Label1;
    Label2 = ui->Label2;
    Label3 = ui->Label3;
    Label4 = ui->Label4;
    Label5 = ui->Label5;
    Label6 = ui->Label6;
    Label7 = ui->Label7;
    Label8 = ui->Label8;
    Static1 = ui->Static1;
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    Button3->hide();
    // Drawn over the logo in this order, bottom to top.
    for (QWidget* layer : std::initializer_list<QWidget*>{bgLabel, Button1, Button3, Label1, Label2, Label7, Static1,
                                                          Label4, Label5, Label8, Label6, Label3})
        layer->raise();

    const double f = logicalDpiX() / 96.0;
    QFont font = this->font();
    font.setPixelSize(int(11 * f + 0.5));
    setFont(font);
    for (QLabel* heading : {Label3, Label4, Label5, Label6, Label8}) {
        QFont h = heading->font();
        h.setPixelSize(int(13 * f + 0.5));
        heading->setFont(h);
    }
    // The logo at the screen's scale, from its double-size picture from 125 % on. The window is
    // at least the logo's size; the texts are laid out over it from their fonts, and a larger font
    // makes the window larger rather than cutting them. The free text keeps room for six lines.
    const QPixmap logo = splashLogo(f);
    bgLabel->setPixmap(logo);
    // The texts stand on the pale logo in either design; beyond it the window keeps its colour.
    QPalette onLogo = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        onLogo.setColor(group, QPalette::WindowText, QColor(0x33, 0x47, 0x5b));
        onLogo.setColor(group, QPalette::Window, QColor(0xd9, 0xe3, 0xed));
    }
    setPalette(onLogo);
    Static1->setMinimumHeight(6 * Static1->fontMetrics().lineSpacing());
    setMinimumSize(logo.size());
    resize(minimumSize().expandedTo(sizeHint()));
    Label7->setText(QStringLiteral("<a href=\"site\" style=\"color:#0000ff\">www.corvane.example</a>"));
    connect(Label7, &QLabel::linkActivated, this, &SplashDialog::Label7Click);
    connect(Button3, &QPushButton::clicked, this, &SplashDialog::Button3Click);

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
    // In the middle of the screen, not of the main window: at the start that window may still
    // stand where its saved place or a small screen put it, and the splash would follow it into
    // a corner.
    if (QScreen* shown = parentWidget() ? parentWidget()->screen() : screen()) {
        QRect placed = frameGeometry();
        placed.moveCenter(shown->availableGeometry().center());
        move(placed.topLeft());
    }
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
