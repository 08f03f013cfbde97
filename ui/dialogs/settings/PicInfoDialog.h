#pragma once

#include <QDialog>

class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace norv {
class ImageEntry;
class PanoramaBase;
} // namespace norv

// "Bildinformation": file, type, size, depth and colour profile of one source image, then all
// its EXIF tags, as a table of label and value filled each time it is shown. GUI thread.
class PicInfoDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PicInfoDialog(QWidget* parent = nullptr);
    ~PicInfoDialog() override;

    norv::ImageEntry* entry = nullptr;
    norv::PanoramaBase* panorama = nullptr;
    QStandardItemModel* model;

    QTreeView* treeView;
    QPushButton* OkButton;

public Q_SLOTS:
    void on_OkButton_clicked();

protected:
    void showEvent(QShowEvent* event) override;
};

// "Bildinformation" for image `index` of `panorama`, modal; nothing for an index out of range.
void runImageInfoDialog(QWidget* parent, norv::PanoramaBase* panorama, int index);
