#pragma once

#include <QPoint>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

class IMTreeWidget;
class QPixmap;
class QTextDocument;

// What the delegate keeps per cell between paints: where the text was drawn, the link under the
// mouse and the laid-out document used for painting and hit-testing (made at the first paint).
struct CellRenderCache
{
    QPoint textTopLeft{-1, -1};
    QString hoverAnchor;
    std::unique_ptr<QTextDocument> document;
    // The size of the cell's HTML as last measured, so that a layout asking again for the same
    // text does not parse it again.
    QString measuredHtml;
    QSizeF measuredSize;
    qreal measuredIdealWidth = 0;
};

// One row of the image manager's tree: a group row (kind 0) or an image row (kind 1) whose user
// pointer is the image's entry. Owns its children, its cell documents and its tool-tip picture.
// While it is in a model (`view` set) insertions and removals notify that model.
class IMTreeItem
{
public:
    static constexpr int columnCount = 6;
    static constexpr int userRole = 256;

    IMTreeItem(int kind, void* userPointer, int groupIndex);
    IMTreeItem(const IMTreeItem&) = delete;
    IMTreeItem& operator=(const IMTreeItem&) = delete;
    ~IMTreeItem();

    QString text(int column) const;
    int checkState(int column) const;
    void setCheckState(int column, int state);
    // Grows the column list as needed; replaces the role's value unless it is equal.
    void setData(int column, int role, const QVariant& value);
    // The tool tip (role 3) gets the thumbnail put in for its placeholders when there is one.
    QVariant data(int column, int role) const;
    bool hasData(int column, int role) const;
    void removeData(int column, int role);
    int columnsStored() const { return int(columnData.size()); }

    IMTreeItem* child(int row) const;
    int childCount() const { return int(children.size()); }
    // Refused for a bad row, a null item or one already in a tree.
    void insertChild(int row, IMTreeItem* item);
    // The removed item now belongs to the caller; null for a bad row.
    IMTreeItem* takeChild(int row);
    void* userPointer() const;
    void setSelected(bool selected);
    // Takes ownership of the picture shown in the tool tip.
    void setThumbnail(std::unique_ptr<QPixmap> picture);
    const QPixmap* thumbnailPicture() const { return thumbnail.get(); }

    unsigned char kind = 0;
    int groupIndex = 0;
    bool vignHover = false;
    bool lensHover = false;
    CellRenderCache renderCache[columnCount];
    std::vector<IMTreeItem*> children;
    IMTreeItem* parent = nullptr;
    IMTreeWidget* view = nullptr;
    int cacheCount = columnCount;
    std::vector<std::vector<std::pair<int, QVariant>>> columnData;
    mutable int cachedRow = -1;
    bool selected = false;

private:
    void setViewRecursive(IMTreeWidget* newView, int columns);
    std::unique_ptr<QPixmap> thumbnail;
};
