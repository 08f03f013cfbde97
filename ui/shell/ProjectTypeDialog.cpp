/*
 * Offers five ways to start work and reports the chosen one as a plain event posted to the
 * receiver. The constructor styles the form that setupUi builds, and showEvent starts the timer
 * whose timeout lets onTimer set ready and enable the buttons. Until then choose ignores clicks;
 * afterwards it posts the event, sets choiceMade and closes the dialog. Meanwhile the event filter
 * on the buttons fills and clears the description text.
 */
#include "ui/shell/ProjectTypeDialog.h"

#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"
#include "ui/style/Icons.h"
#include "ui_ProjectTypeDialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

ProjectTypeDialog* openProjectTypeDialog = nullptr;

namespace {

// White is set for the active and inactive groups only. Disabled window text gets a muted grey,
// and all other roles keep the colours of the base palette.
QPalette whiteText(const QPalette& base)
{
    QPalette p = base;
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::WindowText, Qt::white);
        p.setColor(g, QPalette::Text, Qt::white);
        p.setColor(g, QPalette::ButtonText, Qt::white);
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
    return p;
}

} // namespace

ProjectTypeDialog::ProjectTypeDialog(QWidget* parent, QObject* receiver)
    : QDialog(parent), receiver(receiver), ui(std::make_unique<Ui::ProjectTypeDialog>())
{
    ui->setupUi(this);
    // This replaces the whole set of window flags, so it is done before the dialog is shown; Qt
    // hides a visible window when its flags change.
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // Borrowed pointers: the widgets belong to the dialog's object tree and must not be deleted
    // through these members.
    Desc = ui->Desc;
    headLabel2 = ui->headLabel2;
    otherLabel = ui->otherLabel;
    panoramaButton = ui->panoramaButton;
    importPanoImageButton = ui->importPanoImageButton;
    projectButton = ui->projectButton;
    singleRowButton = ui->singleRowButton;
    documentButton = ui->documentButton;

    // The header band's picture under the white texts (its colour shows until it is drawn).
    initStyleResources();
    QPalette band = ui->widget->palette();
    band.setColor(QPalette::Window, QColor(31, 53, 80));
    ui->widget->setPalette(band);
    QPixmap banner(QStringLiteral(":/background/BMPS/png/VERLAUF6.png"));
    // Scale 1 stands for 96 dpi. At 144 dpi it is 1.5: the double-size banner is used, and icons
    // of 48 and 24 pixels become 72 and 36.
    const double scale = logicalDpiX() / 96.0;
    if (scale > 1) {
        const QPixmap large(QStringLiteral(":/background/BMPS/png/VERLAUF6@2x.png"));
        // If the large picture cannot be loaded, the normal one stays.
        if (!large.isNull()) banner = large;
    }
    ui->label->setPixmap(banner);
    Desc->setPalette(whiteText(Desc->palette()));
    headLabel2->setPalette(whiteText(headLabel2->palette()));
    addDropShadow(headLabel2);
    addDropShadow(Desc);

    // Each choice with its picture, at the screen's scale, from the double-size picture there.
    struct Choice
    {
        QPushButton* button;
        const char* picture;
        int size;
    };
    for (const Choice& c : {Choice{panoramaButton, "multirow_small", 48}, Choice{importPanoImageButton, "import_pano_small", 48},
                            Choice{projectButton, "importproject_small", 48}, Choice{singleRowButton, "singlerow_mini", 24},
                            Choice{documentButton, "dokument_mini", 24}}) {
        setButtonIconWith2x(c.button, QStringLiteral(":/projectWizard/inkscape/%1.png").arg(QLatin1String(c.picture)), scale,
                            c.size);
        c.button->setIconSize(QSize(c.size, c.size) * scale);
    }

    // The small choices in normal weight, the large ones bold, all a tenth larger.
    QFont normal = panoramaButton->font();
    normal.setPointSizeF(normal.pointSizeF() * 1.1);
    // Copied after the enlargement and before the weight changes, so both fonts share the size: 10
    // points become 11.
    QFont strong = normal;
    normal.setWeight(QFont::Normal);
    strong.setBold(true);
    for (QWidget* w : std::initializer_list<QWidget*>{singleRowButton, documentButton, otherLabel}) w->setFont(normal);
    for (QWidget* w : std::initializer_list<QWidget*>{panoramaButton, importPanoImageButton, projectButton})
        w->setFont(strong);
    // Enter and Leave go to the button under the pointer, not to the dialog, so the dialog has to
    // watch each button.
    for (QPushButton* b : {panoramaButton, importPanoImageButton, projectButton, singleRowButton, documentButton})
        b->installEventFilter(this);
    // The longest description takes three lines; the band keeps that room, so hovering never
    // moves the buttons.
    Desc->setMinimumHeight(3 * Desc->fontMetrics().lineSpacing());
    setWindowTitle(QStringLiteral("Quillmere 4.0.2"));
    // The buttons reach their slots by name (setupUi connects them).
}

ProjectTypeDialog::~ProjectTypeDialog() = default;

void ProjectTypeDialog::showEvent(QShowEvent* event)
{
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &ProjectTypeDialog::onTimer);
    timer->start(300);
    activateWindow();
    QDialog::showEvent(event);
}

void ProjectTypeDialog::onTimer()
{
    if (choiceMade) return;
    if (timer) {
        // A QTimer repeats until it is stopped, and one timeout is enough to arm the dialog.
        // deleteLater is needed because this slot runs inside the timer's own signal, where the
        // sender must stay alive.
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
    // choose tests this flag, so a click before the timeout has no effect even if a button is
    // already enabled.
    ready = true;
    for (QPushButton* b : {panoramaButton, documentButton, singleRowButton, projectButton, importPanoImageButton})
        b->setEnabled(true);
}

void ProjectTypeDialog::choose(int eventType)
{
    if (!ready) return;
    // Posted, so the receiver acts only when control is back in an event loop and not inside this
    // click. The queue owns the event. Without a receiver the dialog just closes.
    if (receiver) QCoreApplication::postEvent(receiver, new QEvent(QEvent::Type(eventType)));
    // Set before close(), so that hover events caused by the closing no longer change the
    // description.
    choiceMade = true;
    close();
}

// Connected by its name alone: renaming this slot or the button in the form breaks the link
// without a compile error. The same holds for the four slots below.
void ProjectTypeDialog::on_singleRowButton_clicked()
{
    choose(TaskEvents::singleRow);
}

void ProjectTypeDialog::on_panoramaButton_clicked()
{
    choose(TaskEvents::multiRow);
}

void ProjectTypeDialog::on_documentButton_clicked()
{
    choose(TaskEvents::document);
}

void ProjectTypeDialog::on_importPanoImageButton_clicked()
{
    choose(TaskEvents::importPanoImage);
}

void ProjectTypeDialog::on_projectButton_clicked()
{
    choose(TaskEvents::openProject);
}

// Hover events are observed but not consumed: returning false lets the button receive them too,
// which it needs for its own hover drawing.
bool ProjectTypeDialog::eventFilter(QObject* watched, QEvent* event)
{
    const bool enter = event->type() == QEvent::Enter, leave = event->type() == QEvent::Leave;
    if (!enter && !leave) return QDialog::eventFilter(watched, event);
    if (choiceMade) return false;
    if (leave) {
        Desc->clear();
        return false;
    }
    if (watched == singleRowButton)
        Desc->setText(tr("Bilder zu einem klassischen, einreihigen Panorama zusammenfügen."));
    else if (watched == documentButton)
        Desc->setText(tr("Eine Reihe von Teilbildern eines Dokuments zusammenfügen. Hilfreich um etwa gescannte "
                         "Kartenteile zusammenzufügen."));
    else if (watched == panoramaButton)
        Desc->setText(tr("Bilder zu einem Panorama zusammenfügen. Bilder können in beliebiger Anordnung und "
                         "Reihenfolge vorliegen. Ermöglicht komplette Kugel-Panoramen."));
    else if (watched == importPanoImageButton)
        Desc->setText(tr("Ein bestehendes Panoramabild importieren - zur weiteren Bearbeitung oder zur Ausgabe etwa "
                         "als interaktives Panorama."));
    else if (watched == projectButton)
        Desc->setText(tr("Ein bestehendes Quillmere-Projekt zur weiteren Bearbeitung öffnen."));
    return false;
}
