#pragma once

// The tour window: a tour read from another viewer's file or the program's own, its scenes and their hotspots shown
// for editing (titles, texts, places, a link's target scene, removal) and written again in the formats
// ticked, beside the tour it was read from. Owns its copy of the tour; GUI thread only.

#include "plugins/tourgen/formats/TourGraph.h"
#include "ui_TourEditDlg.h"

#include <QDialog>
#include <QString>

#include <array>

class QCheckBox;
class QListWidgetItem;
class QTableWidgetItem;

namespace tourgen {
struct TourFormat;
}

class TourEditDlg : public QDialog, public Ui::TourEditDlg
{
    Q_OBJECT

public:
    // `graph` names its files relative to `folder` (ending with '/'), where the export writes;
    // `stem` is the name proposed for it and `opened` the format ticked at first (null: none, for
    // the program's own tour).
    TourEditDlg(QWidget* parent, tourgen::TourGraph graph, const QString& folder, const QString& stem,
                const tourgen::TourFormat* opened);

    const tourgen::TourGraph& graph() const { return graph_; }

public Q_SLOTS:
    void on_sceneList_currentRowChanged(int row);
    void on_sceneList_itemChanged(QListWidgetItem* item);
    void on_hotspotTable_itemChanged(QTableWidgetItem* item);
    void on_exportButton_clicked();
    void on_removeButton_clicked();

private:
    std::array<QCheckBox*, 4> formatBoxes() const;
    tourgen::TourScene* shownScene();
    void showHotspots();
    void retarget(int spot, const QString& target);

    tourgen::TourGraph graph_;
    QString folder_;
    bool filling_ = false;
};

namespace tourgen {

// Opens the tour file `path` (a configuration, a data.js or an XML file of the formats of
// tourFormats(), or a scene's page of a tour this program wrote, "rundgang.html") in the tour
// window over `parent`, after naming in a box whatever of it the program cannot carry. False, the
// user told why, when the file is no tour of those formats.
bool editTourFile(const QString& path, QWidget* parent);

} // namespace tourgen
