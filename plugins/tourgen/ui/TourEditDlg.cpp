#include "plugins/tourgen/ui/TourEditDlg.h"

#include "plugins/tourgen/formats/FormatFiles.h"
#include "plugins/tourgen/formats/TourFormats.h"
#include "plugins/tourgen/ui/DialogHooks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

enum Column
{
    KindColumn,
    PanColumn,
    TiltColumn,
    TitleColumn,
    TextColumn,
    TargetColumn,
};

QString tr(const char* text)
{
    return QCoreApplication::translate("TourEditDlg", text);
}

// Degrees as the table shows and reads them: the "C" notation, as the tour files write them, so a
// value typed back is the one shown.
QString degreesText(double degrees)
{
    return QString::number(degrees, 'f', 2);
}

QTableWidgetItem* fixedItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

TourEditDlg::TourEditDlg(QWidget* parent, tourgen::TourGraph graph, const QString& folder,
                         const QString& stem, const tourgen::TourFormat* opened)
    : QDialog(parent), graph_(std::move(graph)), folder_(folder)
{
    setupUi(this);
    // Every column as wide as it needs, at any font; the table scrolls where they do not fit.
    hotspotTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    hotspotTable->horizontalHeader()->setStretchLastSection(false);
    hotspotTable->verticalHeader()->hide();
    nameEdit->setText(stem);
    // The name is read whole at any font: a name as long as a tour's usual ones fits, more scrolls.
    nameEdit->setMinimumWidth(nameEdit->fontMetrics().horizontalAdvance(QStringLiteral("rundgang-umbau")) + 16);
    // The format the tour was read in is offered ticked, unless writing it would be refused (its
    // folder is another program's): then the reason is said beside it.
    const auto boxes = formatBoxes();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const tourgen::TourFormat& format = tourgen::tourFormats()[i];
        if (!opened || QLatin1String(format.name) != QLatin1String(opened->name)) continue;
        const QString refusal = tourgen::tourFormatRefusal(format, folder_, stem);
        boxes[i]->setChecked(refusal.isEmpty());
        boxes[i]->setToolTip(refusal);
        statusLabel->setText(refusal);
    }
    filling_ = true;
    for (const tourgen::TourScene& s : graph_.scenes) {
        auto* item = new QListWidgetItem(s.title.isEmpty() ? s.id : s.title, sceneList);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setToolTip(s.id);
    }
    filling_ = false;
    sceneList->setCurrentRow(0);
}

std::array<QCheckBox*, 4> TourEditDlg::formatBoxes() const
{
    return {pannellumBox, marzipanoBox, krpanoBox, psvBox};
}

tourgen::TourScene* TourEditDlg::shownScene()
{
    const int row = sceneList->currentRow();
    return row >= 0 && row < int(graph_.scenes.size()) ? &graph_.scenes[std::size_t(row)] : nullptr;
}

void TourEditDlg::on_sceneList_currentRowChanged(int)
{
    showHotspots();
}

void TourEditDlg::on_sceneList_itemChanged(QListWidgetItem* item)
{
    const int row = sceneList->row(item);
    if (filling_ || row < 0 || row >= int(graph_.scenes.size())) return;
    graph_.scenes[std::size_t(row)].title = item->text();
}

void TourEditDlg::showHotspots()
{
    filling_ = true;
    hotspotTable->setRowCount(0);
    const tourgen::TourScene* scene = shownScene();
    const int count = scene ? int(scene->hotspots.size()) : 0;
    hotspotTable->setRowCount(count);
    for (int i = 0; i < count; ++i) {
        const tourgen::TourHotspot& h = scene->hotspots[std::size_t(i)];
        const bool link = h.kind == tourgen::TourSpotKind::Link;
        hotspotTable->setItem(i, KindColumn, fixedItem(link ? tr("Verknüpfung") : tr("Info")));
        hotspotTable->setItem(i, PanColumn, new QTableWidgetItem(degreesText(h.panDeg)));
        hotspotTable->setItem(i, TiltColumn, new QTableWidgetItem(degreesText(h.tiltDeg)));
        hotspotTable->setItem(i, TitleColumn, new QTableWidgetItem(h.title));
        hotspotTable->setItem(i, TextColumn, link ? fixedItem(QString()) : new QTableWidgetItem(h.text));
        if (!link) {
            hotspotTable->setItem(i, TargetColumn, fixedItem(QString()));
            continue;
        }
        auto* target = new QComboBox(hotspotTable);
        target->setObjectName(QStringLiteral("targetBox"));
        for (const tourgen::TourScene& s : graph_.scenes)
            target->addItem(s.title.isEmpty() ? s.id : s.title, s.id);
        // A target the tour does not have stays what it is, and is shown as it is.
        if (target->findData(h.target) < 0) target->addItem(h.target, h.target);
        target->setCurrentIndex(target->findData(h.target));
        connect(target, qOverload<int>(&QComboBox::currentIndexChanged), this,
                [this, target, i](int index) { retarget(i, target->itemData(index).toString()); });
        hotspotTable->setCellWidget(i, TargetColumn, target);
    }
    filling_ = false;
}

void TourEditDlg::retarget(int spot, const QString& target)
{
    tourgen::TourScene* scene = shownScene();
    if (filling_ || !scene || spot < 0 || spot >= int(scene->hotspots.size())) return;
    scene->hotspots[std::size_t(spot)].target = target;
}

void TourEditDlg::on_hotspotTable_itemChanged(QTableWidgetItem* item)
{
    tourgen::TourScene* scene = shownScene();
    if (filling_ || !scene || item->row() >= int(scene->hotspots.size())) return;
    tourgen::TourHotspot& h = scene->hotspots[std::size_t(item->row())];
    switch (item->column()) {
    case PanColumn:
    case TiltColumn: {
        bool ok = false;
        const double value = item->text().trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        const bool pan = item->column() == PanColumn;
        if (ok && std::isfinite(value) && (pan || std::abs(value) <= 90.0))
            (pan ? h.panDeg : h.tiltDeg) = value;
        // What cannot be an angle there goes back to the angle the hotspot has.
        const QSignalBlocker block(hotspotTable);
        item->setText(degreesText(pan ? h.panDeg : h.tiltDeg));
        break;
    }
    case TitleColumn:
        h.title = item->text();
        break;
    case TextColumn:
        h.text = item->text();
        break;
    default:
        break;
    }
}

void TourEditDlg::on_removeButton_clicked()
{
    tourgen::TourScene* scene = shownScene();
    const int row = hotspotTable->currentRow();
    if (!scene || row < 0 || row >= int(scene->hotspots.size())) return;
    scene->hotspots.erase(scene->hotspots.begin() + row);
    showHotspots();
    hotspotTable->setCurrentCell(std::min(row, hotspotTable->rowCount() - 1), 0);
}

void TourEditDlg::on_exportButton_clicked()
{
    const QString stem = nameEdit->text().trimmed();
    // The name becomes file and folder names beside the tour: nothing that leads elsewhere.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]*$"));
    if (!plainName.match(stem).hasMatch()) {
        tourgen::dialogHooks().message(QMessageBox::Critical, this, tr("Fehler"),
                                       tr("Der Name darf nur Buchstaben, Ziffern, '-' und '_' enthalten."),
                                       QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    QStringList written;
    const auto boxes = formatBoxes();
    // The file the tour was read from, an earlier export: nothing there is replaced unasked.
    QStringList present;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i]->isChecked()) present << tourgen::tourFilesPresent(tourgen::tourFormats()[i], folder_, stem);
    for (QString& path : present) path = QDir::toNativeSeparators(path);
    if (!present.isEmpty() &&
        tourgen::dialogHooks().message(QMessageBox::Question, this, tr("Ersetzen?"),
                                       tr("Diese Dateien gibt es schon; sollen sie ersetzt werden?") +
                                           QLatin1Char('\n') + present.join(QLatin1Char('\n')),
                                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        statusLabel->setText(tr("Nichts geschrieben."));
        return;
    }
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (!boxes[i]->isChecked()) continue;
        const tourgen::TourFormat& format = tourgen::tourFormats()[i];
        QString error;
        if (!format.write(graph_, folder_, stem, error)) {
            tourgen::dialogHooks().message(QMessageBox::Critical, this, tr("Fehler"),
                                           tr("Der Rundgang konnte nicht geschrieben werden:") +
                                               QLatin1Char('\n') + error,
                                           QMessageBox::Ok, QMessageBox::Ok);
            statusLabel->clear();
            return;
        }
        written << QDir::toNativeSeparators(folder_ + format.mainFile(stem));
    }
    statusLabel->setText(written.isEmpty()
                             ? tr("Kein Format gewählt.")
                             : tr("Geschrieben:") + QLatin1Char(' ') + written.join(QStringLiteral(", ")));
}

namespace tourgen {

namespace {

bool isOwnTourPage(const QString& path)
{
    return path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive);
}

// The tour whose scene's page is `path`: that scene first, then the others its folder's list of
// scenes names, read from their parameter files beside the pages.
bool readOwnTourOfPage(const QString& path, TourGraph& graph, QString& error)
{
    const QFileInfo page(path);
    const QString folder = page.absolutePath() + QLatin1Char('/');
    // The list is the script or the data variant, as the tour was written.
    QString list = QStringLiteral("quilloViewerGallery.js");
    if (!QFileInfo(folder + list).isFile()) list = QStringLiteral("quilloViewerGallery.json");
    return readOwnTour(folder, sceneParamFiles(folder, tourSceneStems(folder, list, page.completeBaseName())),
                       graph, error);
}

} // namespace

bool editTourFile(const QString& path, QWidget* parent)
{
    const bool own = isOwnTourPage(path);
    const TourFormat* format = own ? nullptr : tourFormatOfFile(path);
    TourGraph graph;
    QString error;
    bool read = own ? readOwnTourOfPage(path, graph, error) : format && format->read(path, graph, error);
    // Names are checked against the folder the export writes into: the file's own below it.
    if (read && !own)
        prefixTourFiles(
            graph,
            (QFileInfo(path).absolutePath() + QLatin1Char('/')).mid(tourFolderOfFile(*format, path).size()));
    if (read && !(error = tourGraphProblem(graph)).isEmpty()) read = false;
    if (!read || graph.scenes.empty()) {
        if ((own || format) && error.isEmpty()) error = QStringLiteral("%1 holds no scene").arg(path);
        dialogHooks().message(QMessageBox::Critical, parent, tr("Fehler"),
                              tr("Die Datei %1 ist kein Rundgang, den das Programm lesen kann.")
                                      .arg(QDir::toNativeSeparators(path)) +
                                  (error.isEmpty() ? QString() : QLatin1Char('\n') + error),
                              QMessageBox::Ok, QMessageBox::Ok);
        return false;
    }
    if (!graph.notCarried.isEmpty()) {
        // Each kind once, with its count, and no more lines than a box can show.
        formats::foldNotCarried(graph.notCarried);
        constexpr int shownKinds = 40;
        QStringList shown = graph.notCarried.mid(0, shownKinds);
        if (graph.notCarried.size() > shownKinds)
            shown << QStringLiteral("… (%1 more kinds)").arg(graph.notCarried.size() - shownKinds);
        dialogHooks().message(
            QMessageBox::Warning, parent, tr("Hinweis"),
            tr("Diese Angaben des Rundgangs kann das Programm nicht übernehmen; ein neuer Export "
               "enthält sie nicht:") +
                QLatin1Char('\n') + shown.join(QLatin1Char('\n')),
            QMessageBox::Ok, QMessageBox::Ok);
    }
    if (own) {
        // The program's own tour is edited for the other viewers' forms, written beside its pages;
        // its tiles are named relative to that folder already.
        TourEditDlg dialog(parent, std::move(graph), QFileInfo(path).absolutePath() + QLatin1Char('/'),
                           QFileInfo(path).completeBaseName(), nullptr);
        dialogHooks().runModal(dialog);
        return true;
    }
    // The export writes beside the tour that was read: the files it names are made relative to
    // that folder.
    const QString folder = tourFolderOfFile(*format, path);
    // The name the tour was written under, when the file's place gives it; else the file's own.
    QString stem = QFileInfo(path).completeBaseName();
    const QString relative = QFileInfo(path).absoluteFilePath().mid(folder.size());
    const QString template_ = format->mainFile(QStringLiteral("\x01"));
    const int at = template_.indexOf(QLatin1Char('\x01'));
    const QString before = template_.left(at), after = template_.mid(at + 1);
    if (relative.startsWith(before) && relative.endsWith(after) &&
        relative.size() > before.size() + after.size())
        stem = relative.mid(before.size(), relative.size() - before.size() - after.size());
    TourEditDlg dialog(parent, std::move(graph), folder, stem, format);
    dialogHooks().runModal(dialog);
    return true;
}

} // namespace tourgen
