#pragma once

#include <QDialog>

#include <functional>

class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace norv {
class PanoDocument;
class PanoramaMultiRow;
}

// "Eigenschaften Panorama": the properties of the current document's panorama as a table of
// label and value (state, size, focal length, fields of view, lens, images, depth, projection,
// aspect ratio, colour profile, the source files, the alignment's quality), built each time it is shown, and a button
// that copies the table as text. GUI thread.
class PanoInfoDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PanoInfoDialog(QWidget* parent = nullptr);
    ~PanoInfoDialog() override;

    // The document shown; read when the dialog is shown (the current document window's by
    // default). No document: the dialog closes itself.
    std::function<norv::PanoDocument*()> currentDocument;
    // The output size of the document's panorama (its own computation by default).
    std::function<void(norv::PanoDocument*, int* width, int* height)> outputSize;

    // The table as the clipboard gets it, CR LF line ends.
    QString clipboardText() const;

    QStandardItemModel* model = nullptr;
    int headerRow = -1;
    norv::PanoDocument* document = nullptr;

    QTreeView* treeView;
    QPushButton *ClipboardButton, *OkButton;

public Q_SLOTS:
    void on_OkButton_clicked();
    void on_ClipboardButton_clicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildTable();
    // Grows the window from its least size until the table shows every row and value whole, as
    // far as the screen allows.
    void fitToTable();
    // "Ausrichtungsqualität": each linked or overlapping pair's fit and likeness, each seam's cost
    // and ghost share (the batch's --report figures), after the rows `add` made; returns the
    // header's row, -1 when there is nothing to show.
    int addQualityRows(norv::PanoramaMultiRow& panorama, const std::function<int(const QString&, const QString&)>& add);
};

// "Eigenschaften Panorama" for `document`, modal; nothing without a document or before its
// pipeline stage 9.
void runPropertiesDialog(QWidget* parent, norv::PanoDocument* document);
