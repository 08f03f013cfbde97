/*
 * Shows the properties of one panorama in a modal two-column table and can copy that table as
 * text. showEvent() drives it: it fetches the document through the currentDocument callback,
 * closes at once when there is no panorama, and otherwise lets buildTable() create a new model and
 * fitToTable() size the window to it. Rows are appended through one local function that returns
 * the row number, which addQualityRows() also receives so that its rows follow on. The model,
 * headerRow and document members keep the state of the last showing, and clipboardText() reads
 * from them. runPropertiesDialog() is the entry point that binds the dialog to a given document.
 */
#include "ui/dialogs/settings/PanoInfoDialog.h"

#include "engine/image/ColourContext.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ExifInfo.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/multirow/QualityReport.h"
#include "engine/view/LayoutTexts.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/shell/Translations.h"
#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace {

// The layout call yields the bytes of a whole pixel, so the depth per channel is the bits divided
// by the channels: 6 bytes in 3 channels give 6 * 8 / 3 = 16. The divisor is held at 1 or more to
// keep a channel count of zero from dividing. The translated text serves as the printf format, so
// a translation has to keep %d and %s in this order.
QString depthText(int pixelType)
{
    int bytes = 0, channels = 1;
    norv::pixelTypeLayout(pixelType, &bytes, &channels);
    return QString::asprintf(PanoInfoDialog::tr("%d Bit/Kanal (%s)").toUtf8().constData(),
                             bytes * 8 / std::max(channels, 1),
                             norv::isFloatPixelType(pixelType) ? "float" : "integer");
}

// A value of the table: the translated format filled in, with the user's decimal separator.
template <class... Values> QString formatted(const char* format, Values... values)
{
    // The translation itself is the printf format. It must carry the same conversions in the same
    // order as the German source text, or the arguments are read with the wrong types. The
    // separator is localised last, on the finished text, so fixed parts of a format pass through
    // that step too.
    return localDecimals(QString::asprintf(PanoInfoDialog::tr(format).toUtf8().constData(), values...));
}

} // namespace

PanoInfoDialog::PanoInfoDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PanoInfoDialog"));
    setWindowTitle(tr("Eigenschaften Panorama"));
    setWindowModality(Qt::ApplicationModal);
    resize(580, 301);
    setMinimumSize(580, 301);
    setContextMenuPolicy(Qt::PreventContextMenu);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setSpacing(2);
    outer->setContentsMargins(4, 4, 4, 4);
    auto* inner = new QVBoxLayout;
    inner->setObjectName(QStringLiteral("verticalLayout"));
    inner->setSpacing(2);
    outer->addLayout(inner);
    treeView = new QTreeView;
    treeView->setObjectName(QStringLiteral("treeView"));
    treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeView->setTextElideMode(Qt::ElideLeft);
    treeView->setIndentation(0);
    treeView->setRootIsDecorated(false);
    treeView->setItemsExpandable(false);
    treeView->setHeaderHidden(true);
    inner->addWidget(treeView);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("widget"));
    row->setMinimumHeight(32);
    auto* buttons = new QHBoxLayout(row);
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->setSpacing(1);
    buttons->setContentsMargins(4, 4, 4, 4);
    ClipboardButton = new QPushButton(tr("In Zwischenablage kopieren"));
    ClipboardButton->setObjectName(QStringLiteral("ClipboardButton"));
    // Qt makes push buttons in a dialog auto-default. Without this, the button would take over the
    // Enter key from Ok as soon as it had the focus.
    ClipboardButton->setAutoDefault(false);
    OkButton = new QPushButton(tr("Ok"));
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    buttons->addItem(new QSpacerItem(24, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    buttons->addWidget(ClipboardButton);
    buttons->addItem(new QSpacerItem(30, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(OkButton);
    buttons->addItem(new QSpacerItem(24, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    inner->addWidget(row);
    // Wires on_OkButton_clicked() and on_ClipboardButton_clicked() by matching slot names against
    // object names. It has to run after the buttons are named and after their row has joined the
    // dialog's layout, since it searches the dialog's children. Renaming a button or a slot breaks
    // the link without a compile error.
    QMetaObject::connectSlotsByName(this);
    scaleWidgetForDpi(this, false);
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    // The default source is the current document window, with null when no host callback or no
    // window exists. runPropertiesDialog() replaces it with a fixed document.
    currentDocument = []() -> norv::PanoDocument* {
        MDIChildWin* window = documentWindowHost.currentWindow ? documentWindowHost.currentWindow() : nullptr;
        return window ? window->document.get() : nullptr;
    };
    // Dereferences the panorama without a check. That holds because showEvent() calls
    // buildTable(), the user of this callback, after it has made sure that document and panorama
    // exist.
    outputSize = [](norv::PanoDocument* d, int* width, int* height) {
        d->panorama->outputSize(width, height);
    };
}

PanoInfoDialog::~PanoInfoDialog()
{
    // The view lets go of the model before the model is deleted. If the dialog was never filled,
    // model is still null and the delete does nothing.
    treeView->setModel(nullptr);
    delete model;
}

// The order matters: buildTable() creates the model, the label column is then sized to its
// contents, and fitToTable() reads that column width to work out the window's width. When there is
// no panorama, the dialog closes before any of this and keeps the model it had.
void PanoInfoDialog::showEvent(QShowEvent* event)
{
    activateWindow();
    document = currentDocument ? currentDocument() : nullptr;
    if (!document || !document->panorama) {
        close();
        return;
    }
    buildTable();
    treeView->resizeColumnToContents(0);
    fitToTable();
    QDialog::showEvent(event);
}

// Adds up the row height hints and takes the widest hint in the value column, then adds what
// surrounds the table. Room for the vertical scroll bar is reserved even if none appears, so a bar
// does not cover the values. With a frame width of 1 and 20 rows of 18 pixels, the table needs 2 +
// 360 = 362 pixels in height.
void PanoInfoDialog::fitToTable()
{
    if (!model) return;
    const int frame = 2 * treeView->frameWidth();
    int rows = frame, values = 0;
    for (int row = 0; row < model->rowCount(); ++row) {
        rows += treeView->sizeHintForRow(row);
        values = std::max(values, treeView->sizeHintForIndex(model->index(row, 1)).width());
    }
    const int columns = frame + treeView->columnWidth(0) + values + treeView->verticalScrollBar()->sizeHint().width();
    // What the window holds besides the table: the margins and the row of buttons.
    const QSize around = layout()->sizeHint() - treeView->sizeHint();
    QSize wanted = (around + QSize(columns, rows)).expandedTo(minimumSize());
    // Nine tenths of the usable screen is the upper limit: 1920 x 1040 allows 1728 x 936. The
    // minimum size is applied once more afterwards, so on a very small screen the minimum wins
    // over this limit.
    if (const QScreen* shown = screen()) wanted = wanted.boundedTo(shown->availableGeometry().size() * 9 / 10);
    resize(wanted.expandedTo(minimumSize()));
}

// Rows are written through `add`, which returns the row it filled. Writing a cell makes
// QStandardItemModel create its item, which is why model->item(row, 1) can be coloured straight
// afterwards without a null check. The returned header row lets buildTable() style this heading
// like that of the file list; -1 means that no row was added.
int PanoInfoDialog::addQualityRows(norv::PanoramaMultiRow& panorama,
                                   const std::function<int(const QString&, const QString&)>& add)
{
    // Nothing to say before the images are linked or rendered. The overlaps and seams are those
    // the last render measured: opening the dialog renders nothing.
    if (!panorama.renderQuality && panorama.matchGraph.pairs.empty()) return -1;
    const norv::QualityReport q = norv::measureQuality(panorama, false);
    if (q.pairs.empty() && q.overlaps.empty() && q.seams.empty()) return -1;
    const auto f = [](const char* format, auto... values) { return formatted(format, values...); };
    const int header = add(tr("Ausrichtungsqualität"), tr(""));
    // A field of view the images could not measure is the alignment's weakest fact: said first.
    if (!panorama.guessedFieldNote.empty()) {
        // The reason is what the photographs carry: no EXIF at all, no focal length in it, or a
        // focal length without the sensor's size.
        const norv::ImageEntry* first = panorama.images.empty() ? nullptr : panorama.images.front();
        norv::ExifInfo* exif = first ? first->metadata.exif.get() : nullptr;
        // Stays zero unless focalLength() fills it. A failed read and a value of zero or less are
        // treated alike as a missing focal length, and the tag list is tested first so that
        // focalLength() is not asked when there are no tags.
        double focal = 0.0;
        const char* reason = !exif || exif->tagList().empty() ? "%.1f° (nicht messbar: keine EXIF-Daten)"
                             : !exif->focalLength(focal) || focal <= 0.0
                                 ? "%.1f° (nicht messbar: EXIF-Daten ohne Brennweite)"
                                 : "%.1f° (nicht messbar: EXIF-Daten mit Brennweite, aber ohne Sensorgröße)";
        const int row = add(tr("  Blickfeld geschätzt"), f(reason, panorama.guessedFieldDeg));
        model->item(row, 1)->setForeground(QBrush(Qt::red));
    }
    // The verdict the layout's banner words and the batch's report gives, from the same pairs
    // marked weak below.
    const norv::QualityVerdict verdict = norv::qualityVerdict(panorama, q);
    if (verdict.hasComponent) {
        const int row = add(tr("  Qualität der Übereinstimmung"), norv::layoutGradeWord(int(verdict.grade)));
        // Relies on the order of the enumerators: fairlyGood and whatever ranks after it turn red,
        // and the grades before it keep the normal colour.
        if (verdict.grade >= norv::QualityVerdict::Grade::fairlyGood)
            model->item(row, 1)->setForeground(QBrush(Qt::red));
    }
    // One row a pair: its points' fit, then how alike its overlap looks; a weak pair in red.
    std::map<std::pair<int, int>, QStringList> pairs;
    // std::minmax puts the lower image index first, so (5, 2) and (2, 5) share the key (2, 5) and
    // end up in one row. Point figures are collected before the overlap figures, which fixes their
    // order within the text. A pair known from one list alone still gets a row with just that
    // part, and the map sorts the rows by image index.
    for (const norv::PairQuality& p : q.pairs)
        pairs[std::minmax(p.imageA, p.imageB)] << f("%d Kontrollpunkte, RMS %.2f px, max. %.2f px", p.points, p.rms, p.largest);
    for (const norv::OverlapQuality& o : q.overlaps)
        pairs[std::minmax(o.imageA, o.imageB)] << f("SSIM %.3f, PSNR %.1f dB", o.ssim, o.psnr);
    // The weak pairs go through the same min/max ordering as the map keys; otherwise a pair stored
    // the other way round would not be found and would stay unmarked.
    std::set<std::pair<int, int>> weak;
    for (const norv::QualityReport::WeakPair& w : q.weakPairs()) weak.insert(std::minmax(w.imageA, w.imageB));
    for (const auto& [images, parts] : pairs) {
        const bool isWeak = weak.count(images) > 0;
        // Image indices start at 0 in the engine and at 1 on screen, so the pair (0, 1) reads
        // "Bild 1 - Bild 2".
        const int row = add(f("  Bild %d - Bild %d", images.first + 1, images.second + 1),
                            parts.join(QStringLiteral("; ")) + (isWeak ? tr(" (schwach)") : QString()));
        if (isWeak) model->item(row, 1)->setForeground(QBrush(Qt::red));
    }
    // The ghost share is a fraction shown in percent: 0.125 becomes 12.5 %. A cost that is
    // infinite or not a number is left out of the text, and the row then gives the ghost share
    // alone.
    for (const norv::SeamQuality& seam : q.seams) {
        QStringList images;
        for (int i : seam.images) images << QString::number(i + 1);
        add(tr("  Naht %1 (Bild %2)").arg(seam.seam).arg(images.join(QStringLiteral(", "))),
            std::isfinite(seam.cost) ? f("Kosten %.3f, Geisterbildanteil %.1f %%", seam.cost, seam.ghostShare * 100.0)
                                     : f("Geisterbildanteil %.1f %%", seam.ghostShare * 100.0));
    }
    return header;
}

// Fills a new model from the document's panorama. Project kind 2 is handled as multi-row and 1 as
// flat, and a stage of 12 or more counts as finished. These flags decide which rows exist and
// which show a dash instead of a value. The caller must have set document to one that has a
// panorama, and the panorama's settings are dereferenced without a check.
void PanoInfoDialog::buildTable()
{
    norv::PanoramaBase& p = *document->panorama;
    const int kind = p.projectKind;
    const bool multi = kind == 2, flat = kind == 1;
    const bool finished = p.state && p.state->stage >= 12;
    const bool imported = p.isImportedPanorama();
    const norv::PanoramaSettings& s = *p.settings;
    // The static_cast is valid only because kind 2 goes with the class PanoramaMultiRow. For other
    // kinds the pointer stays null, and the code below uses it for multi-row panoramas alone.
    auto* multiRow = multi ? static_cast<norv::PanoramaMultiRow*>(&p) : nullptr;
    const norv::PanoExtent& e = multiRow ? multiRow->extent : p.extent;
    const int imageCount = int(p.images.size());

    // A dialog shown again still has the model of the last showing. The view is detached first so
    // that it does not hold a model that is being deleted.
    if (model) {
        treeView->setModel(nullptr);
        delete model;
    }
    // The row count is a first estimate. `add` enlarges the model when more rows come, and rows
    // left over stay empty, which is why clipboardText() skips empty ones.
    model = new QStandardItemModel(16 + imageCount + (finished ? 1 : 0) + (p.colourContext ? 1 : 0), 2, this);
    treeView->setModel(model);
    int row = 0;
    // Captures the running row by reference, so callers, including addQualityRows(), append in
    // call order and get back the number of the row just written.
    const auto add = [&](const QString& label, const QString& value) {
        if (row >= model->rowCount()) model->setRowCount(row + 1);
        model->setData(model->index(row, 0), label, Qt::EditRole);
        model->setData(model->index(row, 1), value, Qt::EditRole);
        return row++;
    };
    const auto f = [](const char* format, auto... values) { return formatted(format, values...); };
    const QString dash = QStringLiteral("-");

    int width = 0, height = 0;
    if (outputSize) outputSize(document, &width, &height);
    // An unfinished multi-row panorama shows dashes for its pixel size, pixel count and file size;
    // other kinds show what outputSize() reports.
    const bool sizeKnown = !(multi && !finished);

    add(tr("Panorama fertiggestellt"), finished ? tr("ja") : tr("nein"));
    add(tr("Größe (Pixel)"), sizeKnown ? f("%dx%d", width, height) : dash);
    // Widened before multiplying: 50000 x 50000 is 2,500,000,000, more than a 32-bit int can hold.
    // It is shown as 2500.00 Mio.
    const long long pixels = static_cast<long long>(width) * height;
    add(tr("Anzahl Pixel"), !sizeKnown         ? dash
                            : pixels < 1000000 ? f("%lld", pixels)
                                               : f("%.2f Mio", double(pixels) * 0.000001));
    // Three bytes per pixel are assumed until a result image exists. Pixels of 4 and 8 bytes are
    // counted as 3 and 6, and other sizes are taken as they are. At 3 bytes, 10000 x 5000 pixels
    // make 150,000,000 bytes, shown as 143.05 MB. Exactly 1048576 bytes still appear as 1024.00
    // kB, because the comparison below is strict.
    int bytes = 3;
    if (p.resultImage) {
        bytes = p.resultImage->bytesPerPixel();
        bytes = bytes == 4 ? 3 : bytes == 8 ? 6 : bytes;
    }
    const double size = double(width) * double(height) * bytes;
    add(tr("Dateigröße unkomprimiert"), !sizeKnown       ? dash
                                        : size > 1048576 ? f("%.2f MB", size / 1048576)
                                                         : f("%.2f kB", size / 1024));
    add(tr("Brennweite"), multi || !(flat || imported) ? f("%.2f mm", s.focalLength) : dash);
    if (!multi || finished) {
        const bool none = !multi && flat;
        add(tr("Horizontaler Bildwinkel (HFOV)"), none ? dash : f("%.2f°", e.panMax - e.panMin));
        add(tr("Vertikaler Bildwinkel (VFOV)"), none ? dash : f("%.2f°", e.tiltMax - e.tiltMin));
        add(tr("Bereich vertikales Sichtfeld"), none ? dash : f("%.2f bis %.2f°", e.tiltMin, e.tiltMax));
    }
    if (multi || !flat) {
        const norv::ImageEntry* first = p.images.empty() ? nullptr : p.images.front();
        const auto* m = first ? first->params.distortion.get() : nullptr;
        if (m) {
            // The orientation of the first image picks between the two stored shifts. A square
            // image, or no image at all, counts as portrait.
            const norv::PanoImage* image =
                first->loadedImage ? first->loadedImage.get() : first->workingImage.get();
            const bool landscape = image && image->width() > image->height();
            const double* shift = landscape ? m->shiftLandscape : m->shiftPortrait;
            add(tr("Objektiv-Parameter [a,b,c,d,x,y]"),
                f("[%.4f, %.4f, %.4f, %.4f, %.4f, %.4f]", m->a, m->b, m->c, m->d, shift[0], shift[1]));
        } else {
            add(tr("Objektiv-Parameter [a,b,c,d,x,y]"), QStringLiteral("[-,-,-,-,-,-]"));
        }
        const auto* cc = first ? first->params.colourCorrection.get() : nullptr;
        if (cc && cc->vignettingEnabled)
            add(tr("Vignettierungsparameter [v1,v2,v3]"),
                f("[%.4f, %.4f, %.4f]", double(cc->vignetting[0]), double(cc->vignetting[1]),
                  double(cc->vignetting[2])));
        else
            add(tr("Vignettierungsparameter [v1,v2,v3]"), QStringLiteral("[-,-,-]"));
    }
    // Multi-row panoramas show placed against present images, such as 18/20. Otherwise an imported
    // panorama counts as one image, and a full circle counts one less than its entries: 13 entries
    // are shown as 12.
    if (multi)
        add(tr("Verwendete Bilder"), f("%d/%d", int(multiRow->placedImages.size()), imageCount));
    else
        add(tr("Verwendete Bilder"), f("%d", imported ? 1 : s.fullCircle ? imageCount - 1 : imageCount));
    const norv::PanoImage* firstLoaded = p.images.empty() ? nullptr : p.images.front()->loadedImage.get();
    if (multi && finished) add(tr("Input-Farbtiefe"), depthText(firstLoaded ? firstLoaded->pixelType() : 4));
    if (!multi || finished) {
        QString projection;
        if (multi)
            projection = s.multiRowCylindrical == 0 ? tr("Sphärisch") : tr("Zylindrisch");
        else
            projection = flat ? dash : s.spherical ? tr("Sphärisch") : tr("Zylindrisch");
        add(tr("Projektion"), projection);
        QString aspect;
        // Equality is tested first, which also keeps a size of 0 x 0 away from the divisions. 4000
        // x 2000 gives 2.00:1.0 and 1000 x 1500 gives 1.0:1.50, so the shorter side is the one
        // written as 1.0.
        if (width == height)
            aspect = QStringLiteral("1:1");
        else if (width < height)
            aspect = f("1.0:%.2f", double(height) / width);
        else
            aspect = f("%.2f:1.0", double(width) / height);
        add(tr("Seitenverhältnis"), aspect);
    }
    if (p.colourContext) {
        const norv::ImageEntry* first = p.images.empty() ? nullptr : p.images.front();
        // Imported panoramas are judged by their working image, others by the loaded one. If that
        // image is absent, its pixel type is unknown and the document profile's description is
        // shown.
        const norv::PanoImage* image =
            first ? (imported ? first->workingImage.get() : first->loadedImage.get()) : nullptr;
        if (image && norv::isFloatPixelType(image->pixelType()))
            add(tr("Input-Farbprofil"), tr("konvertiert in internes HDR-Profil"));
        else
        {
            // The colour library names its own profiles in English ("sRGB built-in"); shown, a
            // built-in profile says so in the program's language.
            QString description = QString::fromStdU16String(
                norv::iccProfileDescription(p.colourContext->documentProfiles.profile));
            // The suffix " built-in" is nine characters long with its leading space, hence the
            // nine chopped off: "sRGB built-in" becomes "sRGB (eingebaut)".
            if (description.endsWith(QLatin1String(" built-in")))
                description = tr("%1 (eingebaut)").arg(description.chopped(9));
            add(tr("Input-Farbprofil"), description);
        }
    }
    headerRow = add(tr("Dateinamen Einzelbilder"), tr(""));
    for (int i = 0; i < imageCount; ++i) {
        const norv::ImageEntry* entry = p.images[std::size_t(i)];
        // The working image has priority here, the reverse of the lens rows above. An entry with
        // neither image keeps its numbered row with an empty value.
        const norv::PanoImage* image =
            entry->workingImage ? entry->workingImage.get() : entry->loadedImage.get();
        add(f("  Bild %d", i + 1), image ? QString::fromStdU16String(image->files.source.path) : QString());
    }
    const int qualityRow = multiRow ? addQualityRows(*multiRow, add) : -1;

    QFont bold = model->item(0, 0) ? model->item(0, 0)->font() : font();
    bold.setWeight(75);
    const QBrush background(darkModeEnabled ? Qt::darkGray : Qt::lightGray, Qt::SolidPattern);
    // Both section headings get the same look. An index of -1 means that the section does not
    // exist and is passed over. The weight 75 set above is QFont::Bold on the scale from 0 to 99.
    for (int header : {headerRow, qualityRow}) {
        if (header < 0) continue;
        for (int column = 0; column < 2; ++column) {
            QStandardItem* item = model->item(header, column);
            item->setBackground(background);
            item->setFont(bold);
        }
    }
}

// Reads the model back row by row, so the text matches what the table shows. A project name, if
// there is one, comes first, followed by a blank line. Rows with neither label nor value are spare
// rows and are dropped, while headings stay as a label with an empty value. Before the first
// showing the result is empty, since document and model are both null.
QString PanoInfoDialog::clipboardText() const
{
    QString text;
    if (document && document->panorama && !document->panorama->projectName.empty())
        text = tr("Name: ") + QString::fromStdU16String(document->panorama->projectName) +
               QStringLiteral("\r\n\r\n");
    if (!model) return text;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString label = model->index(row, 0).data().toString();
        const QString value = model->index(row, 1).data().toString();
        if (!label.isEmpty() || !value.isEmpty())
            text += label + QStringLiteral(": ") + value + QStringLiteral("\r\n");
    }
    return text;
}

void PanoInfoDialog::on_OkButton_clicked()
{
    close();
}

void PanoInfoDialog::on_ClipboardButton_clicked()
{
    QGuiApplication::clipboard()->setText(clipboardText(), QClipboard::Clipboard);
}

void runPropertiesDialog(QWidget* parent, norv::PanoDocument* document)
{
    if (!document || !document->panorama || document->projectState.stage < 9) return;
    PanoInfoDialog dialog(parent);
    // Has to be set before exec(), because showEvent() asks for the document while the dialog
    // opens. The document is captured as a plain pointer and must live until exec() returns.
    dialog.currentDocument = [document] { return document; };
    dialog.exec();
}
