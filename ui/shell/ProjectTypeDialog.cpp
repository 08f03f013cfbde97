#include "ui/shell/ProjectTypeDialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

ProjectTypeDialog* openProjectTypeDialog = nullptr;

namespace {

QWidget* divider(QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setFixedHeight(9);
    w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return w;
}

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

ProjectTypeDialog::ProjectTypeDialog(QWidget* parent, QObject* receiver) : QDialog(parent), receiver(receiver)
{
    setObjectName(QStringLiteral("ProjectTypeDialog"));
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    setMinimumWidth(398);
    setMaximumWidth(398);
    resize(398, 528);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("widget"));
    header->setFixedSize(398, 72);
    header->setAutoFillBackground(true);
    QPalette band = header->palette();
    band.setColor(QPalette::Window, QColor(60, 72, 96));
    header->setPalette(band);
    Desc = new QLabel(header);
    Desc->setObjectName(QStringLiteral("Desc"));
    Desc->setGeometry(10, 24, 365, 41);
    Desc->setWordWrap(true);
    Desc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Desc->setPalette(whiteText(Desc->palette()));
    headLabel2 = new QLabel(tr("Neues Projekt - Aufgabe auswählen"), header);
    headLabel2->setObjectName(QStringLiteral("headLabel2"));
    headLabel2->setGeometry(8, 6, 355, 16);
    headLabel2->setPalette(whiteText(headLabel2->palette()));
    QFont headFont(QStringLiteral("Tahoma"), 10);
    headFont.setBold(true);
    headLabel2->setFont(headFont);
    layout->addWidget(header);

    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("containerWidget"));
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setSpacing(4);
    containerLayout->setContentsMargins(4, 4, 4, 4);
    auto* box = new QGroupBox(container);
    box->setObjectName(QStringLiteral("selectionBox"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setSpacing(0);
    containerLayout->addWidget(box);
    layout->addWidget(container);

    auto button = [&](const char* name, const char* text, const char* shortcut, int height, bool large) {
        auto* b = new QPushButton(tr(text), box);
        b->setObjectName(QString::fromLatin1(name));
        b->setEnabled(false);
        b->setMinimumHeight(height);
        if (large) {
            b->setMaximumHeight(height);
            b->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        }
        b->setStyleSheet(QStringLiteral("text-align:left;"));
        b->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
        b->installEventFilter(this);
        return b;
    };
    panoramaButton = button("panoramaButton", "Panorama erstellen", "1", 71, true);
    panoramaButton->setMinimumWidth(366);
    panoramaButton->setDefault(true);
    importPanoImageButton = button("importPanoImageButton", "Panoramabild importieren", "2", 71, true);
    projectButton = button("projectButton", "Projekt laden", "3", 71, true);
    otherLabel = new QLabel(tr("mehr:"), box);
    otherLabel->setObjectName(QStringLiteral("otherLabel"));
    singleRowButton = button("singleRowButton", "Klassisches, einreihiges Panorama erstellen", "4", 35, false);
    documentButton = button("documentButton", "Dokument zusammenfügen", "5", 35, false);
    boxLayout->addWidget(panoramaButton);
    boxLayout->addWidget(divider(box));
    boxLayout->addWidget(importPanoImageButton);
    boxLayout->addWidget(divider(box));
    boxLayout->addWidget(projectButton);
    boxLayout->addWidget(divider(box));
    boxLayout->addWidget(otherLabel);
    boxLayout->addWidget(singleRowButton);
    boxLayout->addWidget(divider(box));
    boxLayout->addWidget(documentButton);
    boxLayout->addWidget(divider(box));

    // The small choices in normal weight, the large ones bold, all a tenth larger.
    QFont normal = panoramaButton->font();
    normal.setPointSizeF(normal.pointSizeF() * 1.1);
    QFont strong = normal;
    normal.setWeight(QFont::Normal);
    strong.setBold(true);
    for (QWidget* w : std::initializer_list<QWidget*>{singleRowButton, documentButton, otherLabel}) w->setFont(normal);
    for (QWidget* w : std::initializer_list<QWidget*>{panoramaButton, importPanoImageButton, projectButton})
        w->setFont(strong);
    setTabOrder(panoramaButton, importPanoImageButton);
    setTabOrder(importPanoImageButton, projectButton);
    setWindowTitle(QStringLiteral("Quillmere 4.0.2"));

    connect(singleRowButton, &QPushButton::clicked, this, &ProjectTypeDialog::on_singleRowButton_clicked);
    connect(panoramaButton, &QPushButton::clicked, this, &ProjectTypeDialog::on_panoramaButton_clicked);
    connect(documentButton, &QPushButton::clicked, this, &ProjectTypeDialog::on_documentButton_clicked);
    connect(importPanoImageButton, &QPushButton::clicked, this, &ProjectTypeDialog::on_importPanoImageButton_clicked);
    connect(projectButton, &QPushButton::clicked, this, &ProjectTypeDialog::on_projectButton_clicked);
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
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
    ready = true;
    for (QPushButton* b : {panoramaButton, documentButton, singleRowButton, projectButton, importPanoImageButton})
        b->setEnabled(true);
}

void ProjectTypeDialog::choose(int eventType)
{
    if (!ready) return;
    if (receiver) QCoreApplication::postEvent(receiver, new QEvent(QEvent::Type(eventType)));
    choiceMade = true;
    close();
}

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
