/*
 * Shows the file, format, size and colour data of one source image in a modal table, followed by
 * its EXIF tags. runImageInfoDialog() checks the index, hands over plain pointers to the image
 * entry and its panorama, and runs the dialog. showEvent() does the actual work: it empties the
 * one model that lives as long as the dialog and refills it from the entry. Both pointers have to
 * be set before the dialog is shown and must stay valid while it is open; without an entry it
 * closes at once, and without a panorama it leaves out the colour profile.
 */
#include "ui/dialogs/settings/PicInfoDialog.h"

#include "engine/image/ColourContext.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/PixelTypes.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "ui/dialogs/output/ImageOpenDialog.h"
#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

PicInfoDialog::PicInfoDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PicInfoDialog"));
    setWindowTitle(tr("Bildinformation"));
    setWindowModality(Qt::ApplicationModal);
    resize(535, 300);
    setMinimumSize(341, 277);
    setContextMenuPolicy(Qt::PreventContextMenu);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setContentsMargins(4, 4, 4, 4);
    auto* inner = new QVBoxLayout;
    inner->setObjectName(QStringLiteral("verticalLayout"));
    inner->setSpacing(2);
    outer->addLayout(inner);
    treeView = new QTreeView;
    treeView->setObjectName(QStringLiteral("treeView"));
    treeView->setAutoScroll(true);
    treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeView->setAlternatingRowColors(false);
    treeView->setSelectionMode(QAbstractItemView::SingleSelection);
    treeView->setTextElideMode(Qt::ElideLeft);
    treeView->setIndentation(0);
    treeView->setRootIsDecorated(false);
    treeView->setItemsExpandable(false);
    treeView->setHeaderHidden(true);
    inner->addWidget(treeView);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("widget"));
    auto* buttons = new QHBoxLayout(row);
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->setSpacing(1);
    buttons->setContentsMargins(4, 4, 4, 4);
    OkButton = new QPushButton(tr("Ok"));
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(OkButton);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    inner->addWidget(row);
    // Connects on_OkButton_clicked() through the object name given to the button above. The button
    // row must already be part of the dialog's layout, because the search covers the dialog's
    // children.
    QMetaObject::connectSlotsByName(this);
    scaleWidgetForDpi(this, false);
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // Created once and refilled by each showing. The dialog is its parent, yet the destructor
    // deletes it explicitly after detaching the view.
    model = new QStandardItemModel(4, 2, this);
}

PicInfoDialog::~PicInfoDialog()
{
    treeView->setModel(nullptr);
    delete model;
}

// Four fixed rows come first, then a profile row if the panorama has a colour context, then a
// heading and one row per EXIF tag. Since the optional parts shift what follows, `next` carries
// the first free row from one part to the next.
void PicInfoDialog::showEvent(QShowEvent* event)
{
    activateWindow();
    if (!entry) {
        close();
        return;
    }
    treeView->setModel(model);
    // Each showing builds the table afresh.
    model->setRowCount(0);
    // Going down to zero rows before this also discards the heading's font and background and the
    // EXIF rows of an earlier image.
    model->setRowCount(4);
    // Writes into a row that must already exist: for a row outside the model, index() is invalid
    // and setData() changes nothing. This is why the optional rows below call insertRow() first.
    const auto set = [this](int row, const QString& label, const QString& value) {
        model->setData(model->index(row, 0), label, Qt::EditRole);
        model->setData(model->index(row, 1), value, Qt::EditRole);
    };
    // File name and file type come from the working image. Size and depth prefer the loaded image
    // and fall back to the working one, so the two can describe different image objects of the
    // same entry.
    const norv::PanoImage* working = entry->workingImage.get();
    const norv::PanoImage* image = entry->loadedImage ? entry->loadedImage.get() : working;
    set(0, tr("Dateiname"), working ? QString::fromStdU16String(working->files.source.path) : QString());
    // Without a working image the format is -1, and the row shows "n\a" just as it does when no
    // format registry exists.
    const int format = working ? working->files.source.loadResult.formatIndex : -1;
    set(1, tr("Dateityp"),
        format >= 0 && norv::imageIoRegistry
            ? shownFormatName(norv::imageIoRegistry->formatName(format))
            : tr("n\\a"));
    const int pixelType = image ? image->pixelType() : 0;
    set(2, tr("Bildgröße"),
        QString::asprintf(tr("%dx%d Pixel").toUtf8().constData(), image ? image->width() : 0,
                          image ? image->height() : 0));
    // Bytes of a whole pixel times 8, divided by the channels: 12 bytes in 3 channels give 32 bits
    // per channel. The lower bound of 1 prevents a division by zero.
    int bytes = 0, channels = 1;
    norv::pixelTypeLayout(pixelType, &bytes, &channels);
    set(3, tr("Farbtiefe"),
        QString::asprintf(tr("%d Bit/Kanal (%s)").toUtf8().constData(), bytes * 8 / std::max(channels, 1),
                          norv::isFloatPixelType(pixelType) ? "float" : "integer"));
    int next = 4;
    if (panorama && panorama->colourContext) {
        // Four rows exist at this point, so inserting at 4 appends. The EXIF heading then moves to
        // row 5; without a profile it takes row 4.
        model->insertRow(4);
        set(4, tr("Farbprofil"),
            norv::isFloatPixelType(pixelType) ? tr("Internes HDR-Profil")
                                              : QString::fromStdU16String(norv::iccProfileDescription(
                                                    panorama->colourContext->documentProfiles.profile)));
        next = 5;
    }
    // Row 0 has just been written, so its item exists and supplies the view's ordinary font as the
    // base for the bold one.
    QFont bold = model->item(0, 0)->font();
    bold.setWeight(75);
    const norv::ExifInfo* exif = entry->metadata.exif.get();
    if (exif && !exif->tagList().empty()) {
        model->insertRow(next);
        set(next, tr("EXIF Daten"), tr(""));
        const QBrush background(darkModeEnabled ? Qt::darkGray : Qt::lightGray, Qt::SolidPattern);
        for (int column = 0; column < 2; ++column) {
            QStandardItem* item = model->item(next, column);
            item->setBackground(background);
            item->setFont(bold);
        }
        int row = next + 1;
        for (const norv::ExifTag& tag : exif->tagList()) {
            // Rows are added one at a time, as the model holds no spare ones. Name and text are
            // passed with their lengths, so they need no terminating zero, and Latin-1 turns each
            // byte into exactly one character.
            model->insertRow(row);
            set(row++, QString::fromLatin1(tag.name.data(), int(tag.name.size())),
                QString::fromLatin1(tag.text.data(), int(tag.text.size())));
        }
    }
    // Done last, because the longest label may be an EXIF tag name.
    treeView->resizeColumnToContents(0);
    QDialog::showEvent(event);
}

void PicInfoDialog::on_OkButton_clicked()
{
    close();
}

void runImageInfoDialog(QWidget* parent, norv::PanoramaBase* panorama, int index)
{
    // Rejects a missing panorama and an index outside the image list before the unsigned cast
    // below, where a negative index would turn into a huge one.
    if (!panorama || index < 0 || index >= int(panorama->images.size())) return;
    PicInfoDialog dialog(parent);
    dialog.entry = panorama->images[std::size_t(index)];
    dialog.panorama = panorama;
    dialog.exec();
}
