/*
 * Shows the image open dialog with a pane describing the current file, and fits the toolkit's file
 * dialogs to the font in use. A change of the current file runs updateInfoPane, which takes its
 * texts from readInfo and the image registry. The fitting helpers look up the toolkit's inner
 * widgets by object name and leave the dialog as it is when these are missing. runImageOpenDialog
 * puts the choice into an OpenDialogState, from which collectChosenFiles makes a path list and its
 * folder.
 */
#include "ui/dialogs/output/ImageOpenDialog.h"

#include "engine/image/PixelTypes.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "platform/cformat.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QTreeView>
#include <QLocale>
#include <QHeaderView>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

// Empty until an opener is assigned; the RAW button's click tests for that, because calling an
// empty std::function throws.
std::function<bool(QWidget*, const QString&)> ImageOpenDialog::rawSettingsOpener;

namespace {

// The line breaks give the label at least the height of infoText's three lines, so the pane does
// not grow when a file is first described.
const QString placeholder = QStringLiteral(" -\n \n \n");

} // namespace

void fitFileDialogSidebar(QFileDialog* dialog)
{
    auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"));
    auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
    // The sizes below are addressed by position: the sidebar must be pane 0 and the file list pane
    // 1.
    if (!splitter || !sidebar || splitter->indexOf(sidebar) != 0 || splitter->count() < 2)
        return;
    // The scroll bar's width is counted even while none is shown, so entries stay readable when
    // one appears.
    const int needed = sidebar->sizeHintForColumn(0) + 2 * sidebar->spacing() + 2 * sidebar->frameWidth() +
                       sidebar->verticalScrollBar()->sizeHint().width();
    QList<int> sizes = splitter->sizes();
    // Only ever widens; a sidebar the user has drawn wider is kept.
    if (sizes.size() < 2 || sizes[0] >= needed)
        return;
    // The file list pays for the gain: with 180 needed, 120 and 500 become 180 and 440, and the
    // total stays 620.
    sizes[1] = std::max(0, sizes[1] - (needed - sizes[0]));
    sizes[0] = needed;
    splitter->setSizes(sizes);
}

namespace {

void fitColumnsNow(QFileDialog* dialog)
{
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    // In the dialog's other view mode the detailed list is hidden and has no columns to fit.
    if (!tree || tree->header()->count() < 1 || !tree->isVisible())
        return;
    QHeaderView* header = tree->header();
    const QFontMetrics metrics(tree->font());
    const int margin = 2 * tree->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + metrics.averageCharWidth();
    // The longest a column's entry usually gets: a camera's file name after an edit, a size, a
    // type, a date in the user's own format.
    const QString samples[] = {QStringLiteral("IMG_0042_bearbeitet.JPG"), QStringLiteral("999,99 MiB"),
                               QStringLiteral("JPEG-Datei"),
                               QLocale().toString(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat)};
    // Starts with what the list needs beside its columns; the loop adds the width of each visible
    // column.
    int needed = tree->verticalScrollBar()->sizeHint().width() + 2 * tree->frameWidth();
    std::vector<int> widths(std::size_t(header->count()), 0);
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        // A column is as wide as its heading or its sample, whichever is wider. There are four
        // samples, so a further column goes by its heading alone and the array is not read past
        // its end.
        int width = std::max(header->sectionSizeHint(i), i < 4 ? metrics.horizontalAdvance(samples[i]) + margin : 0);
        // Entries of the first column also carry an icon and the tree's indentation, which the
        // sample text does not cover.
        if (i == 0)
            width += tree->iconSize().width() + tree->indentation();
        widths[std::size_t(i)] = width;
        needed += width;
    }
    // The name column keeps a width of its own where there is room for it.
    const int spare = std::max(0, tree->width() - needed);
    // The name column gets back its former extra width as far as there is room. With 100 spare, a
    // computed 200 and a present 260 it becomes 260; with 30 spare it becomes 230.
    widths[0] += std::min(spare, std::max(0, header->sectionSize(0) - widths[0]));
    for (int i = 0; i < header->count(); ++i)
        if (!header->isSectionHidden(i))
            header->resizeSection(i, widths[std::size_t(i)]);
    // The name column's extra is not in needed, and need not be: it comes out of spare, which is 0
    // whenever something is missing.
    const int missing = needed - tree->width();
    const QScreen* screen = dialog->screen();
    if (missing > 0 && screen)
        dialog->resize(std::min(dialog->width() + missing, screen->availableGeometry().width() * 9 / 10),
                       dialog->height());
}

// Fits the columns once the dialog is laid out for showing, before it is drawn.
class ColumnFitter : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The cast relies on fitFileDialogColumns, which creates the fitter with the dialog as its
        // parent. Each Show event fits again, so a dialog shown a second time follows a changed
        // font.
        if (event->type() == QEvent::Show && watched == parent())
            fitColumnsNow(static_cast<QFileDialog*>(parent()));
        // The event is only observed; returning true would keep it from the dialog.
        return false;
    }
};

} // namespace

void fitFileDialogColumns(QFileDialog* dialog)
{
    // A visible dialog has had its Show event already, so waiting for one would fit nothing now.
    if (dialog->isVisible()) {
        fitColumnsNow(dialog);
        return;
    }
    const QString name = QStringLiteral("columnFitter");
    // The named child marks a dialog that has its fitter; a second call must not install another.
    // The dialog owns the fitter as its parent.
    if (dialog->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* fitter = new ColumnFitter(dialog);
    fitter->setObjectName(name);
    dialog->installEventFilter(fitter);
}

QString shownFormatName(const std::string& registryName)
{
    // The left texts are compared whole with the registry's names, so a changed letter there loses
    // the shown name. QT_TRANSLATE_NOOP only marks the right texts for translation; they are
    // translated at each call. "JPEG Image" gives "JPEG-Bild", and a name not in the table is
    // returned as it is.
    static const char* const names[][2] = {
        {"Tagged Image File Format (TIFF)", QT_TRANSLATE_NOOP("ImageOpenDialog", "TIFF-Bild")},
        {"BigTIFF", QT_TRANSLATE_NOOP("ImageOpenDialog", "BigTIFF-Bild")},
        {"Portable Network Graphics (PNG)", QT_TRANSLATE_NOOP("ImageOpenDialog", "PNG-Bild")},
        {"Adobe Photoshop", QT_TRANSLATE_NOOP("ImageOpenDialog", "Photoshop-Dokument (PSD)")},
        {"Photoshop Large Document", QT_TRANSLATE_NOOP("ImageOpenDialog", "Großes Photoshop-Dokument (PSB)")},
        {"JPEG Image", QT_TRANSLATE_NOOP("ImageOpenDialog", "JPEG-Bild")},
        {"Windows Bitmap", QT_TRANSLATE_NOOP("ImageOpenDialog", "Windows-Bitmap (BMP)")},
        {"RAW Camera File", QT_TRANSLATE_NOOP("ImageOpenDialog", "RAW-Kameradatei")},
    };
    for (const auto& name : names)
        if (registryName == name[0])
            return QCoreApplication::translate("ImageOpenDialog", name[1]);
    return QString::fromStdString(registryName);
}

void fitFileTypeBox(QFileDialog* dialog)
{
    // The toolkit sizes the box for a few letters; it draws its entry clipped to that.
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    if (!types)
        return;
    int widest = 0;
    for (int i = 0; i < types->count(); ++i)
        widest = std::max(widest, types->fontMetrics().horizontalAdvance(types->itemText(i)) + 2);
    QStyleOptionComboBox option;
    option.initFrom(types);
    // The style adds the frame and the arrow to the width of the text, which differ from style to
    // style.
    const QSize needed = types->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                          QSize(widest, types->fontMetrics().height()), types);
    // A list of every image format's endings may be longer than any screen: such an entry stays
    // cut, at half the screen.
    const QScreen* screen = dialog->screen();
    const int cap = screen ? screen->availableGeometry().width() / 2 : needed.width();
    // A minimum and not a fixed width: the layout may still give the box more.
    types->setMinimumWidth(std::min(needed.width(), cap));
}

QStringList OpenDialogState::nameFilters() const
{
    if (filterText.isEmpty())
        return {};
    const QStringList parts = filterText.split(QLatin1Char('|'));
    // With an odd number of parts a name would lack its patterns, and each later use of the pairs
    // would be in doubt, so no filter is returned at all.
    if (parts.size() % 2 != 0)
        return {};
    QStringList filters;
    // Each pair gives one filter in the same order; the export dialog counts on this when it turns
    // a filter's position into a type number.
    for (int i = 0; i < parts.size(); i += 2) {
        // The dialog reads blank-separated patterns from the name's last parentheses: the name
        // keeps its words and shows this pair's patterns there.
        QString name = parts[i];
        if (name.endsWith(QLatin1Char(')')) && name.contains(QStringLiteral(" (")))
            name.truncate(name.lastIndexOf(QStringLiteral(" (")));
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // "Panorama Projekt (*.qzp;*.pto)" with "*.qzp;*.pto" becomes "Panorama Projekt (*.qzp
        // *.pto)"; a name without parentheses just gets them added.
        filters << name + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

ImageOpenDialog::ImageOpenDialog(QWidget* parent, const OpenDialogState& state) : QFileDialog(parent)
{
    setObjectName(QStringLiteral("ImageOpenDialog"));
    // Must come before the layout and the inner widgets are used below; a native dialog would
    // offer no place for the pane.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(state.multipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!state.title.isEmpty())
        setWindowTitle(state.title);
    if (!state.folder.isEmpty() && QFileInfo(state.folder).isDir())
        setDirectory(state.folder);
    const QStringList filters = state.nameFilters();
    if (!filters.isEmpty())
        setNameFilters(filters);
    if (!state.defaultExtension.isEmpty())
        setDefaultSuffix(state.defaultExtension);

    auto* group = new QGroupBox(tr("Bildinformation:"), this);
    group->setObjectName(QStringLiteral("imageInfoGroup"));
    info = new QLabel(placeholder, group);
    info->setObjectName(QStringLiteral("imageInfoText"));
    format = new QLabel(placeholder, group);
    format->setObjectName(QStringLiteral("imageFormatText"));
    raw = new QPushButton(tr("RAW-Parameter"), group);
    raw->setObjectName(QStringLiteral("rawButton"));
    raw->setAutoDefault(false);
    // Stays hidden until updateInfoPane meets a camera RAW file.
    raw->setVisible(false);
    raw->setEnabled(false);
    auto* paneLayout = new QVBoxLayout(group);
    paneLayout->addWidget(info);
    paneLayout->addWidget(format);
    paneLayout->addWidget(raw);
    paneLayout->addStretch();
    // A new column at the right edge, as high as all the rows the toolkit's grid has.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(group, 0, grid->columnCount(), grid->rowCount(), 1);
    fitFileDialogSidebar(this);
    // Needs the name filters set above, since it measures the entries in the box.
    fitFileTypeBox(this);
    fitFileDialogColumns(this);

    connect(this, &QFileDialog::currentChanged, this, &ImageOpenDialog::updateInfoPane);
    connect(raw, &QPushButton::clicked, this, [this] {
        // With several files selected the button works on the first of them.
        const QStringList selected = selectedFiles();
        const QString path = selected.isEmpty() ? QString() : selected.first();
        if (!path.isEmpty() && rawSettingsOpener)
            rawSettingsOpener(this, path);
        updateInfoPane(path); // the header again, under the settings now in force
    });
}

QString ImageOpenDialog::infoText(int width, int height, int pixelType)
{
    QString depth = QStringLiteral("?");
    // Type 0 carries no layout to ask for, so the depth stays "?".
    if (pixelType != 0) {
        int bytes = 0, channels = 1;
        norv::pixelTypeLayout(pixelType, &bytes, &channels);
        // Bytes are for all channels together: 6 bytes in 3 channels are 48 / 3 = 16 bits each.
        // The lower bound of 1 keeps a channel count of 0 from dividing by zero.
        depth = QString::fromStdString(platform::formatC("%d Bit/Kanal (%s)", bytes * 8 / std::max(1, channels),
                                                         norv::isFloatPixelType(pixelType) ? "float" : "integer"));
    }
    // Always with a decimal point, whatever the locale.
    const QString megapixels = QString::fromStdString(platform::formatC("%.2f", width * double(height) * 0.000001));
    // 6000 x 4000 reads as 24.00 megapixels. The product above is taken in double because 60000 x
    // 40000 would not fit an int.
    return QStringLiteral(" %1 x %2 Pixel\n \u2248%3 Megapixel\n (%4)").arg(width).arg(height).arg(megapixels, depth);
}

ImageOpenDialog::Info ImageOpenDialog::readInfo(const QString& path)
{
    // What each early return hands back: the placeholder, no format name and no RAW button.
    Info result{placeholder, QString(), false};
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile() || !norv::imageIoRegistry)
        return result;
    // Override cursors stack, so this one is taken off again before the result is looked at and
    // either return can happen.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    norv::ImageLoadResult load;
    const bool ok = norv::imageIoRegistry->loadImage(path.toStdU16String(), nullptr, nullptr, nullptr, load, nullptr,
                                                     nullptr, nullptr, true, 0, nullptr, false);
    QApplication::restoreOverrideCursor();
    // The format index is used for the name below, so a load without one counts as failed.
    if (!ok || load.formatIndex < 0)
        return result;
    result.text = infoText(load.width, load.height, load.pixelType);
    result.format = QStringLiteral(" ") + shownFormatName(norv::imageIoRegistry->formatName(load.formatIndex));
    result.raw = load.formatIndex == norv::imageIoRegistry->rawIndex;
    return result;
}

void ImageOpenDialog::updateInfoPane(const QString& path)
{
    // The file is read here and now, on each change of the current file; an empty path or a folder
    // resets the pane.
    const Info result = readInfo(path);
    info->setText(result.text);
    format->setText(result.format);
    raw->setVisible(result.raw);
    raw->setEnabled(result.raw);
}

bool runImageOpenDialog(QWidget* parent, OpenDialogState& state)
{
    // Both results are emptied before the dialog runs, so after a cancel the state holds no files
    // of an earlier run.
    state.chosenFile.clear();
    state.chosenFiles.clear();
    ++openDialogCount;
    struct Count
    {
        // Lowers the count on cancel as well as on success, after the dialog is destroyed.
        ~Count() { --openDialogCount; }
    } count;
    ImageOpenDialog dialog(parent, state);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList files = dialog.selectedFiles();
    if (state.multipleSelection) {
        // Empty names are dropped, and a choice of nothing else counts as no choice.
        for (const QString& file : files)
            if (!file.isEmpty())
                state.chosenFiles << file;
        return !state.chosenFiles.isEmpty();
    }
    state.chosenFile = files.isEmpty() ? QString() : files.first();
    return !state.chosenFile.isEmpty();
}

void collectChosenFiles(const OpenDialogState& state, QString& folder, QStringList& paths)
{
    if (state.multipleSelection) {
        // Sorts a copy: the state keeps the order the dialog gave.
        QStringList sorted = state.chosenFiles;
        // Code-unit order, no locale: "A" < "a" < "b".
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
        // The paths are appended, not replaced. The folder below is that of the list's first path,
        // which may be one the caller had in it before.
        paths << sorted;
    } else if (!state.chosenFile.isEmpty()) {
        paths << state.chosenFile;
    }
    folder = paths.isEmpty() ? QString()
                             : QString::fromStdU16String(norv::directoryOfPath(paths.first().toStdU16String()));
}
