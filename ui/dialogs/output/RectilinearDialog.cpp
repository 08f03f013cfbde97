/*
 * Turns part of a panorama into a flat picture, perspective or little planet, and lets the user
 * view, save or print it. Slots and mouse handlers change the shared currentView, then call
 * applyView, which constrains it and refreshes the controls, and after that renderPreview, which
 * draws it at window size. The order matters, because applyView sets the projection to the target
 * size and renderPreview sets it back to the preview size. The render button computes the
 * full-size picture with a projection of its own. The free functions at the end open the dialog
 * for a project or as a field-of-view chooser.
 */
#include "ui/dialogs/output/RectilinearDialog.h"

#include "ui/dialogs/settings/LastUsedView.h"

#include "engine/geometry/ProjectionWrap360.h"
#include "engine/geometry/RectilinearView.h"
#include "engine/host/AppSettings.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/webexport/WebExportHost.h"
#include "plugins/abi/AppletExportAbi.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/PathUtilities.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSaving.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/PanoDocument.h"
#include "ui/dialogs/output/PrintPosterDialog.h"
#include "ui/dialogs/output/SaveAsImageDialog.h"
#include "ui/document/DocumentHooks.h"
#include "ui/document/PaintCanvas.h"
#include "ui/document/ScrollCanvasWidget.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/style/DpiScaling.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

using norv::QMRenderer::ProjectionWrap360;
using norv::QMRenderer::StreamImage;

// One view shared by all instances of the dialog. The constructor and setPanorama overwrite it for
// a new run, and runFieldOfViewDialog reads the answer from it after exec. Angles are in degrees.
norv::ViewPreset RectilinearDialog::currentView;

namespace {

// Set while the dialog writes values into its own controls.
bool updating = false;

// Scope guard for the flag above. The destructor clears the flag outright instead of restoring its
// former value, so guards must not nest: the end of an inner one would switch off the outer one as
// well. Close the scope before calling anything that opens a guard, such as applyView.
struct UpdateGuard
{
    UpdateGuard() { updating = true; }
    ~UpdateGuard() { updating = false; }
};

// currentView and the controls hold degrees, while radiansExtent and constrainRectilinearView work
// in radians.
constexpr double degToRad = 3.14159265358979323846 / 180.0;
// These kinds go unchanged to setOutputKind and are also kept in ViewPreset::projection, so a view
// stored with a project or in the last-used list depends on the numbers staying as they are.
constexpr int kindPlanar = 1;
constexpr int kindKeystone = 256;
constexpr int kindPlanet = 8;

// Position in this table is the row in interpolationBox, the value is the kind handed to the
// renderer. Row 4, "Lanczos3", gives kind 6. The box lists eleven names, so the last two kinds
// have no row there. Table and names must be changed together.
const int interpolationKinds[] = {0, 1, 3, 4, 6, 7, 8, 9, 10, 11, 12, 101, 102};

// Fields that tell two views apart (the valid flag and the area option do not).
bool sameView(const norv::ViewPreset& a, const norv::ViewPreset& b)
{
    return LastUsedView::of(a).equals(LastUsedView::of(b));
}

// Hands out the list inside the program settings itself, not a copy, so writing through the
// pointer changes the settings. Callers use places 0 to 3.
norv::ViewPreset* lastUsed()
{
    return norv::programSettings.form.projectionLastUsed;
}

// The object name is what connectSlotsByName later matches against the on_..._valueChanged slots.
// With two decimals the box rounds what it is given: a pan of 33.337 is shown, and read back, as
// 33.34.
QDoubleSpinBox* angleBox(QWidget* parent, const char* name, double minimum, double maximum)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(minimum, maximum);
    box->setDecimals(2);
    box->setSingleStep(1.0);
    box->setSuffix(QStringLiteral("°"));
    return box;
}

QToolButton* toolButton(QWidget* parent, const char* name, const QString& tip, const char* theme)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    // The desktop's icon theme comes first; the built-in PNG of the same name is used where the
    // theme lacks the icon.
    button->setIcon(QIcon::fromTheme(QString::fromLatin1(theme),
                                     QIcon(QStringLiteral(":/icons/icons/QuilloIcons/png/") +
                                           QString::fromLatin1(theme) + QStringLiteral(".png"))));
    return button;
}

// The 8-bit colour of a pixel of a rendered picture.
QRgb pictureColour(const std::uint8_t* pixel, int type, const norv::PostProcessor* post)
{
    // Colours are stored blue, green, red, so index 2 is red in each layout here.
    switch (type) {
    case norv::PixelType::Rgba8: return qRgb(pixel[2], pixel[1], pixel[0]);
    case norv::PixelType::Rgba16:
    case norv::PixelType::Rgba16Signed: {
        const auto* p = reinterpret_cast<const std::uint16_t*>(pixel);
        // Keeps the high byte of each 16-bit channel: 65535 becomes 255 and 256 becomes 1. Signed
        // pixels are read as unsigned as well.
        return qRgb(p[2] >> 8, p[1] >> 8, p[0] >> 8);
    }
    case norv::PixelType::RgbaHalf:
    case norv::PixelType::RgbaFloat: {
        norv::PixelRgba8 out{};
        // With a post-processor the conversion to 8 bits is left to it; the plain scaling further
        // down is for callers that have none.
        if (post) {
            if (type == norv::PixelType::RgbaHalf)
                post->halfToRgba8(*reinterpret_cast<const norv::PixelRgbaHalf*>(pixel), out);
            else
                post->floatToRgba8(*reinterpret_cast<const norv::PixelRgbaFloat*>(pixel), out);
            return qRgb(out.r, out.g, out.b);
        }
        float c[4];
        if (type == norv::PixelType::RgbaHalf) {
            norv::PixelRgbaFloat f;
            norv::rgbaHalfToFloat(*reinterpret_cast<const norv::PixelRgbaHalf*>(pixel), f);
            c[0] = f.b, c[1] = f.g, c[2] = f.r;
        } else {
            // Copies the four floats out in stored order, blue first, just as the half branch
            // fills c[0] to c[2]. Going through memcpy asks no alignment of the row data.
            std::memcpy(c, pixel, sizeof c);
        }
        // Clamps to 0..1 and rounds to the nearest step: 0.5 gives 127.5 + 0.5, so 128, and 1.7
        // gives 255. Brighter values are cut off, not compressed.
        const auto byte = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
        return qRgb(byte(c[2]), byte(c[1]), byte(c[0]));
    }
    default: return qRgb(255, 255, 255);
    }
}

// Whether a rendered pixel is one the panorama does not cover: transparency 255 (8-bit) or from
// 65280 (16-bit); opacity 0 for half and float pixels.
bool isEmptyPixel(const std::uint8_t* pixel, int type)
{
    switch (type) {
    case norv::PixelType::Rgba8: return pixel[3] == 255;
    case norv::PixelType::Rgba16:
    // 65280 is 255 * 256, so this accepts exactly the values whose high byte is 255, which matches
    // the 8-bit test above.
    case norv::PixelType::Rgba16Signed: return reinterpret_cast<const std::uint16_t*>(pixel)[3] >= 65280;
    // Masking off the sign bit makes a negative zero count as zero opacity too.
    case norv::PixelType::RgbaHalf: return (reinterpret_cast<const std::uint16_t*>(pixel)[3] & 0x7fff) == 0;
    case norv::PixelType::RgbaFloat: {
        float a;
        // The fourth float starts at byte 12, after three channels of four bytes.
        std::memcpy(&a, pixel + 12, sizeof a);
        // Written as a negated comparison so that a NaN opacity, for which every comparison is
        // false, also counts as not covered.
        return !(a > 0.0f);
    }
    default: return false;
    }
}

// The workspace background of the chosen scheme: white, dark grey or black.
QRgb workspaceBackground()
{
    // Scheme 1 and any unknown number share the dark grey of the default branch.
    switch (norv::programSettings.form.workSpaceProfile) {
    case 0: return qRgb(255, 255, 255);
    case 2: return qRgb(0, 0, 0);
    default: return qRgb(0x44, 0x44, 0x44);
    }
}

} // namespace

// Returns a reference to a function-local static: the save code assigns the folder of the file it
// writes, and the next save dialog starts there. It lasts as long as the process and begins at the
// user's documents folder.
QString& viewSaveFolder()
{
    static QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/');
    return folder;
}

// An index outside the table, including the -1 of a combo box with no selection, falls back to
// kind 1, the normal bicubic filter.
int RectilinearDialog::indexToInterpolationKind(int index)
{
    return index >= 0 && index < 13 ? interpolationKinds[index] : 1;
}

// Inverse of indexToInterpolationKind. A kind that is not in the table, such as 2 or 5, gives row
// 1, which is kind 1 again, so both directions share one fallback.
int RectilinearDialog::interpolationKindToIndex(int kind)
{
    for (int i = 0; i < 13; ++i)
        if (interpolationKinds[i] == kind) return i;
    return 1;
}

// Builds all controls first and connects the slots by object name near the end. Until then,
// filling the controls starts no slot, so no render can run on a half-built dialog.
RectilinearDialog::RectilinearDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("RectilinearDialog"));
    setWindowTitle(tr("Projektion erstellen"));
    setWindowModality(Qt::ApplicationModal);
    setContextMenuPolicy(Qt::NoContextMenu);
    setSizeGripEnabled(true);
    setMinimumSize(800, 640);
    resize(800, 640);

    auto* layout = new QVBoxLayout(this);
    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    layout->addWidget(tabWidget, 1);

    // ---- "Auswahl" ----
    previewSheet = new QWidget;
    previewSheet->setObjectName(QStringLiteral("previewSheet"));
    auto* sheet = new QHBoxLayout(previewSheet);
    auto* previewGroup = new QGroupBox(tr("Vorschau"), previewSheet);
    previewGroup->setObjectName(QStringLiteral("previewGroup"));
    auto* previewLayout = new QVBoxLayout(previewGroup);
    preview = new PaintCanvas(previewGroup);
    preview->setObjectName(QStringLiteral("preview"));
    // Without tracking, Qt sends moves only while a button is held, and previewMouseMove needs the
    // others to switch the cursor at the edge of the view.
    preview->setMouseTracking(true);
    preview->setMinimumSize(200, 150);
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    previewLayout->addWidget(preview, 1);
    qualityLabel = new QLabel(previewGroup);
    qualityLabel->setObjectName(QStringLiteral("qualityLabel"));
    qualityLabel->setWordWrap(true);
    previewLayout->addWidget(qualityLabel);
    auto* hint = new QLabel(tr("Hinweis: Wählen Sie bei gedrückter Maustaste den gewünschten Bildausschnitt. Mit dem "
                               "Mausrad kann in das Bild gezoomt werden (HFOV)."),
                            previewGroup);
    hint->setObjectName(QStringLiteral("label_2"));
    hint->setWordWrap(true);
    previewLayout->addWidget(hint);
    sheet->addWidget(previewGroup, 1);

    auto* side = new QVBoxLayout;
    renderButton = new QPushButton(tr("Bild erstellen"), previewSheet);
    renderButton->setObjectName(QStringLiteral("renderButton"));
    QFont bold = renderButton->font();
    bold.setBold(true);
    renderButton->setFont(bold);
    renderButton->setToolTip(tr("Diese Ansicht in der eingestellten Zielgröße berechnen"));
    renderButton->setStatusTip(renderButton->toolTip());
    side->addWidget(renderButton);

    projectionWidget = new QTabWidget(previewSheet);
    projectionWidget->setObjectName(QStringLiteral("projectionWidget"));
    planarTab = new QWidget;
    planarTab->setObjectName(QStringLiteral("planarTab"));
    {
        auto* grid = new QGridLayout(planarTab);
        panoramaLabel = new QLabel(planarTab);
        panoramaLabel->setObjectName(QStringLiteral("panoramaLabel"));
        grid->addWidget(panoramaLabel, 0, 0, 1, 2);
        grid->addWidget(new QLabel(tr("Horizontale Ausrichtung:"), planarTab), 1, 0);
        panEdit = angleBox(planarTab, "panEdit", 0, 360);
        grid->addWidget(panEdit, 1, 1);
        grid->addWidget(new QLabel(tr("Vertikale Ausrichtung:"), planarTab), 2, 0);
        tiltEdit = angleBox(planarTab, "tiltEdit", -90, 90);
        grid->addWidget(tiltEdit, 2, 1);
        grid->addWidget(new QLabel(tr("Horz. Bildwinkel (HFoV):"), planarTab), 3, 0);
        // The same 1 to 160 degrees that the mouse wheel is clamped to in previewMouseWheel.
        hfovEdit = angleBox(planarTab, "hfovEdit", 1, 160);
        grid->addWidget(hfovEdit, 3, 1);
        vertFOVLabel = new QLabel(planarTab);
        vertFOVLabel->setObjectName(QStringLiteral("vertFOVLabel"));
        grid->addWidget(vertFOVLabel, 4, 0, 1, 2);
        keystoningBox = new QCheckBox(tr("Stürzende Linien vermeiden"), planarTab);
        keystoningBox->setObjectName(QStringLiteral("keystoningBox"));
        grid->addWidget(keystoningBox, 5, 0, 1, 2);
        planarValidBox = new QCheckBox(tr("Nur innerhalb gültigem Bereich"), planarTab);
        planarValidBox->setObjectName(QStringLiteral("planarValidBox"));
        grid->addWidget(planarValidBox, 6, 0, 1, 2);
    }
    projectionWidget->addTab(planarTab, tr("Planar/Perspektivisch"));
    littlePlanetTab = new QWidget;
    littlePlanetTab->setObjectName(QStringLiteral("littlePlanetTab"));
    {
        auto* grid = new QGridLayout(littlePlanetTab);
        panoramaLabel_2 = new QLabel(littlePlanetTab);
        panoramaLabel_2->setObjectName(QStringLiteral("panoramaLabel_2"));
        grid->addWidget(panoramaLabel_2, 0, 0, 1, 2);
        grid->addWidget(new QLabel(tr("Horizontale Ausrichtung:"), littlePlanetTab), 1, 0);
        panEdit_2 = angleBox(littlePlanetTab, "panEdit_2", 0, 360);
        grid->addWidget(panEdit_2, 1, 1);
        grid->addWidget(new QLabel(tr("Vertikale Ausrichtung:"), littlePlanetTab), 2, 0);
        tiltEdit_2 = angleBox(littlePlanetTab, "tiltEdit_2", -90, 90);
        grid->addWidget(tiltEdit_2, 2, 1);
        grid->addWidget(new QLabel(tr("Zoom:"), littlePlanetTab), 3, 0);
        // Slider and number box below edit the same planetValue. The slider holds whole numbers,
        // the box two decimals, and updateControls keeps both in step.
        planetZoom = new QSlider(Qt::Horizontal, littlePlanetTab);
        planetZoom->setObjectName(QStringLiteral("planetZoom"));
        planetZoom->setRange(1, 100);
        planetZoom->setPageStep(10);
        planetZoom->setTickPosition(QSlider::TicksAbove);
        grid->addWidget(planetZoom, 3, 1);
        lpZoomEdit = new QDoubleSpinBox(littlePlanetTab);
        lpZoomEdit->setObjectName(QStringLiteral("lpZoomEdit"));
        lpZoomEdit->setRange(1, 100);
        lpZoomEdit->setDecimals(2);
        lpZoomEdit->setSingleStep(0.1);
        grid->addWidget(lpZoomEdit, 4, 1);
    }
    projectionWidget->addTab(littlePlanetTab, tr("Little Planet"));
    side->addWidget(projectionWidget);

    destBox = new QGroupBox(tr("Zielgröße"), previewSheet);
    destBox->setObjectName(QStringLiteral("destBox"));
    {
        auto* grid = new QGridLayout(destBox);
        grid->addWidget(new QLabel(tr("Max. Breite:"), destBox), 0, 0);
        widthEdit = new QSpinBox(destBox);
        widthEdit->setObjectName(QStringLiteral("widthEdit"));
        // The lower limit of 10 keeps sizes entered here away from zero, which matters because
        // width and height are divided by each other for the aspect ratio.
        widthEdit->setRange(10, 32000);
        grid->addWidget(widthEdit, 0, 1);
        grid->addWidget(new QLabel(tr("Pixel"), destBox), 0, 2);
        grid->addWidget(new QLabel(tr("Max. Höhe:"), destBox), 1, 0);
        heightEdit = new QSpinBox(destBox);
        heightEdit->setObjectName(QStringLiteral("heightEdit"));
        heightEdit->setRange(10, 32000);
        grid->addWidget(heightEdit, 1, 1);
        grid->addWidget(new QLabel(tr("Pixel"), destBox), 1, 2);
        presetsButton = new QPushButton(tr("Vorgaben..."), destBox);
        presetsButton->setObjectName(QStringLiteral("presetsButton"));
        grid->addWidget(presetsButton, 2, 1);
        destLabel = new QLabel(destBox);
        destLabel->setObjectName(QStringLiteral("destLabel"));
        grid->addWidget(destLabel, 3, 0, 1, 3);
    }
    side->addWidget(destBox);
    auto* interpolationRow = new QHBoxLayout;
    interpolationLabel = new QLabel(tr("Interpolation:"), previewSheet);
    interpolationLabel->setObjectName(QStringLiteral("interpolationLabel"));
    interpolationRow->addWidget(interpolationLabel);
    interpolationBox = new QComboBox(previewSheet);
    interpolationBox->setObjectName(QStringLiteral("interpolationBox"));
    interpolationBox->setToolTip(tr("Bikubische Interpolation bietet eine höhere Detailschärfe im Bild"));
    interpolationBox->setStatusTip(interpolationBox->toolTip());
    interpolationRow->addWidget(interpolationBox, 1);
    side->addLayout(interpolationRow);
    lastUsedGroup = new QGroupBox(tr("Zuletzt verwendet"), previewSheet);
    lastUsedGroup->setObjectName(QStringLiteral("lastUsedGroup"));
    {
        auto* box = new QVBoxLayout(lastUsedGroup);
        lastUsedBox = new QComboBox(lastUsedGroup);
        lastUsedBox->setObjectName(QStringLiteral("lastUsedBox"));
        box->addWidget(lastUsedBox);
    }
    side->addWidget(lastUsedGroup);
    side->addStretch(1);
    sheet->addLayout(side);
    tabWidget->addTab(previewSheet, tr("Auswahl"));

    // ---- "Ergebnis" ----
    resultSheet = new QWidget;
    resultSheet->setObjectName(QStringLiteral("resultSheet"));
    {
        auto* box = new QVBoxLayout(resultSheet);
        auto* tools = new QHBoxLayout;
        rSizeButton = toolButton(resultSheet, "rSizeButton", tr("Originalgröße"), "zoom11");
        zoomOutButton = toolButton(resultSheet, "zoomOutButton", tr("Ansicht verkleinern"), "zoomout");
        zoomInButton = toolButton(resultSheet, "zoomInButton", tr("Ansicht vergrößern"), "zoomin");
        zoomLabel = new QLabel(tr("Ansicht: 1:1"), resultSheet);
        zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
        saveButton = new QPushButton(tr("Speichern unter..."), resultSheet);
        saveButton->setObjectName(QStringLiteral("saveButton"));
        saveButton->setIcon(QIcon::fromTheme(QStringLiteral("save_img"),
                                             QIcon(QStringLiteral(":/icons/icons/QuilloIcons/png/save_img.png"))));
        printButton = new QPushButton(tr("Drucken..."), resultSheet);
        printButton->setObjectName(QStringLiteral("printButton"));
        printButton->setIcon(QIcon::fromTheme(QStringLiteral("printer2"),
                                              QIcon(QStringLiteral(":/icons/icons/QuilloIcons/png/printer2.png"))));
        for (QWidget* w : std::initializer_list<QWidget*>{rSizeButton, zoomOutButton, zoomInButton, zoomLabel})
            tools->addWidget(w);
        tools->addStretch(1);
        tools->addWidget(saveButton);
        tools->addWidget(printButton);
        box->addLayout(tools);
        previewArea = new ScrollCanvasWidget(resultSheet);
        previewArea->setObjectName(QStringLiteral("previewArea"));
        previewArea->setFrameShape(QFrame::NoFrame);
        box->addWidget(previewArea, 1);
    }
    tabWidget->addTab(resultSheet, tr("Ergebnis"));

    closeBox = new QDialogButtonBox(QDialogButtonBox::Close, this);
    closeBox->setObjectName(QStringLiteral("closeBox"));
    connect(closeBox, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(closeBox);
    okCancelBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okCancelBox->setObjectName(QStringLiteral("okCancelBox"));
    okCancelBox->setCenterButtons(true);
    connect(okCancelBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(okCancelBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(okCancelBox);

    setTabOrder(tabWidget, renderButton);
    QWidget* order[] = {renderButton, projectionWidget, panEdit,      tiltEdit,      hfovEdit,     keystoningBox,
                        planarValidBox, widthEdit,      heightEdit,   presetsButton, interpolationBox, panEdit_2,
                        tiltEdit_2,   planetZoom,       lpZoomEdit,   rSizeButton,   zoomOutButton, zoomInButton,
                        saveButton,   printButton};
    // setTabOrder links two widgets at a time, so the array is walked as a chain of neighbouring
    // pairs.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    // Both are for the field-of-view mode, where enterFieldOfViewMode shows them and hides
    // closeBox instead.
    okCancelBox->hide();
    vertFOVLabel->hide();

    // The third number must equal the entry's position in the list, since sizeAction1Clicked uses
    // it as the index. An entry put in the middle means renumbering those after it.
    sizePresets = {{2400, 1500, 0}, {4000, 2400, 1},  {1600, 900, 2},   {3200, 1800, 3},
                   {2400, 2400, 4}, {1024, 768, 5},   {1280, 720, 6},   {1600, 1200, 7},
                   {1920, 1080, 8}, {2560, 1600, 9},  {3840, 2160, 10}, {7680, 4320, 11}};
    presetMenu = new QMenu(this);
    for (const SizePreset& p : sizePresets) {
        const QString text = tr("%1x%2 Pixel").arg(p.width).arg(p.height);
        QAction* action = presetMenu->addAction(text);
        action->setToolTip(text);
        action->setData(p.index);
        connect(action, &QAction::triggered, this, &RectilinearDialog::sizeAction1Clicked);
    }
    {
        const UpdateGuard guard;
        const char* names[] = {"Bilinear",          "Bikubisch (normal)", "Bikubisch (schärfer)",
                               "Bikubisch (weicher)", "Lanczos3 (Sinc36)", "Lanczos4 (Sinc64)",
                               "Lanczos8 (Sinc256)", "Spline16",          "Spline36",
                               "Spline64",          "Keine (NN)"};
        // The rows must keep the order of interpolationKinds, since the row number is all that
        // links a name to its kind.
        for (const char* name : names) interpolationBox->addItem(tr(name));
        QFont boldItem = interpolationBox->font();
        boldItem.setBold(true);
        // Bold marks row 1, the kind that both conversion functions fall back to.
        interpolationBox->setItemData(1, boldItem, Qt::FontRole);
    }
    // Typing restarts this timer, so a view is computed half a second after the last change and
    // not for each digit. It is not single-shot; editTimerTimer stops it.
    editTimer.setInterval(500);
    editTimer.setSingleShot(false);
    connect(&editTimer, &QTimer::timeout, this, &RectilinearDialog::editTimerTimer);
    // About 30 ticks a second while the user drags in the preview. previewMouseDown starts it and
    // refreshTimerTimer stops it.
    refreshTimer.setInterval(33);
    connect(&refreshTimer, &QTimer::timeout, this, &RectilinearDialog::refreshTimerTimer);
    // Both canvases send their mouse events through eventFilter, so they need no subclass for it.
    preview->installEventFilter(this);
    previewArea->viewport()->installEventFilter(this);

    // Starting values for the shared view. For a project without a stored view, setPanorama
    // replaces the angles, while the planet zoom of 10 and the size of 2400 x 1500 remain.
    norv::ViewPreset& v = currentView;
    v.pan = 25;
    v.tilt = 0;
    v.fov = 120;
    v.planetTilt = 90;
    v.planetValue = 10;
    v.interpolation = norv::appSettings.projectionInterpolation;
    v.width = 2400;
    v.height = 1500;
    frameColour = previewSheet->palette().color(QPalette::Shadow).rgb();
    // The result tab appears with the first render. removeTab does not delete the page, so its
    // controls stay usable; on_renderButton_clicked puts it back as the second tab.
    tabWidget->removeTab(tabWidget->indexOf(resultSheet));
    // The canvas keeps a bare pointer to this dialog, which the destructor has to clear.
    previewArea->host = this;

    // Finds the on_<name>_<signal> slots through the object names set above. A control made after
    // this line, or renamed without its slot, would stay unconnected without a compile error.
    QMetaObject::connectSlotsByName(this);
    scaleWidgetForDpi(this, false);
    growToLayout(this);
}

RectilinearDialog::~RectilinearDialog()
{
    editTimer.stop();
    refreshTimer.stop();
    // The scroll area is a child and is destroyed after this body has run, so it must not be left
    // with a pointer to a dialog that is already gone.
    if (previewArea) previewArea->host = nullptr;
    // The result sheet is not in the tab widget before the first render.
    if (tabWidget->indexOf(resultSheet) < 0) delete resultSheet;
}

// ---- Binding ----

std::unique_ptr<ProjectionWrap360> RectilinearDialog::makeProjection() const
{
    // A new projection over the current source, used for the preview, for the figures in
    // updateControls and for the full-size render. setPanorama must have filled in source, mode
    // and extent. Callers set fullCircle, kind, constraint and size themselves.
    return std::make_unique<ProjectionWrap360>(source, sourceMode, nullptr, radiansExtent,
                                               spherical ? int(norv::ProjectionKind::Spherical)
                                                         : int(norv::ProjectionKind::Cylindrical));
}

// Binds the dialog to an image and picks the first view: the one stored with the project if it is
// valid, otherwise one centred on the panorama. Without an image the projection stays null, and
// the view methods then return early or skip it. Call it before showing the dialog, since
// showEvent reads the source size and the valid flag.
void RectilinearDialog::setPanorama(norv::tbaseImageProperties* image, double range, double minimumTilt, double maximumTilt,
                                    bool isSpherical, bool isFull360, norv::ColourContext* colour,
                                    norv::PanoramaBase* pano, norv::PanoDocument* doc, const norv::PostProcessor* post)
{
    // The old projection was built on the previous source, so it goes before source changes.
    projection.reset();
    source = image;
    // Mode 1 tells the projection that the source is a StreamImage, 0 that it is another image
    // class.
    sourceMode = dynamic_cast<StreamImage*>(image) ? 1 : 0;
    panRange = range;
    tiltMin = minimumTilt;
    tiltMax = maximumTilt;
    spherical = isSpherical;
    full360 = isFull360;
    colourContext = colour;
    panorama = pano;
    document = doc;
    // The caller's post-processor wins, then the project's. With neither it stays null, and
    // pictureColour falls back to plain scaling.
    postProcessor = post ? post : (pano ? &pano->postProcessor : nullptr);
    // Pan counts from the left edge of the image, whatever angle the project gives that edge. A
    // 180 degree panorama spans 0 to about 3.1416 here.
    radiansExtent[0] = 0.0;
    radiansExtent[1] = range * degToRad;
    radiansExtent[2] = minimumTilt * degToRad;
    radiansExtent[3] = maximumTilt * degToRad;

    norv::ViewPreset& v = currentView;
    const bool stored = pano && pano->settings && pano->settings->view.valid;
    if (stored) {
        v = pano->settings->view;
    } else {
        v.tilt = 0;
        v.planetTilt = 90;
        v.pan = range / 2;
        // Opens at 90 degrees at most; a panorama only 60 degrees wide opens at 60.
        v.fov = std::min(range, 90.0);
        v.valid = false;
    }
    // The interpolation comes from the program settings even when the rest of the view was stored
    // with the project.
    v.interpolation = norv::appSettings.projectionInterpolation;
    if (!source) return;
    projection = makeProjection();
    projection->fullCircle = full360;
    if (fovMode) {
        projection->setOutputKind(kindPlanar);
        projection->constrainView = true;
    } else if (stored) {
        // The kind goes in before the check boxes below, because their slots already run
        // applyView, which looks at outputKind to decide between planar and planet tilt.
        projection->setOutputKind(v.projection);
        interpolationBox->setCurrentIndex(interpolationKindToIndex(v.interpolation));
        planarValidBox->setChecked(v.option);
        keystoningBox->setChecked(v.projection == kindKeystone);
    } else {
        v.projection = kindPlanar;
        projection->setOutputKind(kindPlanar);
    }
    projection->constrainView = planarValidBox->isChecked() || fovMode;
    applyView();
    renderPreview();
}

// Turns the dialog into a chooser for a viewer's start view: the planar tab alone, OK and Cancel,
// and the viewer's size as the aspect ratio. It needs the projection that setPanorama creates;
// without one it changes the controls and stops there.
void RectilinearDialog::enterFieldOfViewMode(int viewerWidth, int viewerHeight, double pan, double tilt, double hfov,
                                             double minHfov, double maxHfov)
{
    setWindowTitle(tr("Sichtfeld einstellen..."));
    hideLittlePlanetTab();
    fovMode = true;
    currentView.width = viewerWidth;
    currentView.height = viewerHeight;
    okCancelBox->show();
    vertFOVLabel->show();
    for (QWidget* w : std::initializer_list<QWidget*>{qualityLabel, destBox, interpolationLabel, interpolationBox,
                                                      closeBox, renderButton, planarValidBox, keystoningBox,
                                                      lastUsedGroup})
        w->hide();
    if (!projection) return;
    projection->setOutputKind(kindPlanar);
    projection->constrainView = true;
    applyView();
    renderPreview();
    // The requested view is applied and drawn before the limits are set below, so this first pass
    // runs with the limits the camera had before.
    projection->setView(pan, tilt, 0.0, hfov);
    currentView.pan = pan;
    currentView.tilt = tilt;
    currentView.fov = hfov;
    applyView();
    renderPreview();
    // With the new limits in place the view is set once more, and what the camera then holds, not
    // what the caller asked for, goes into currentView.
    projection->camera.fovMin = minHfov;
    projection->camera.fovMax = maxHfov;
    projection->setView(projection->camera.yaw, -projection->camera.pitch, 0.0, projection->camera.fov);
    currentView.pan = projection->camera.yaw;
    // The camera's pitch has the opposite sign of the tilt used here, so it is negated when passed
    // to setView and again when read back.
    currentView.tilt = -projection->camera.pitch;
    currentView.fov = projection->camera.fov;
    applyView();
    renderPreview();
}

// ---- The view ----

bool RectilinearDialog::planarCurrent() const
{
    // Asks for "not the planet tab", so it stays true after hideLittlePlanetTab has taken that tab
    // away.
    return projectionWidget->currentWidget() != littlePlanetTab;
}

// Brings currentView within the limits of the projection and passes it to the projection and the
// controls. The limits come from projection->outputKind, not from the visible tab, so set the kind
// before calling this. It draws nothing; renderPreview has to follow.
void RectilinearDialog::applyView()
{
    if (!projection) return;
    norv::ViewPreset& v = currentView;
    projection->setOutputSize(v.width, v.height);
    const bool planet = projection->outputKind == kindPlanet;
    double yaw = v.pan * degToRad, pitch = (planet ? v.planetTilt : v.tilt) * degToRad, fov = v.fov * degToRad;
    // Changes the three angles in place. The second call starts from the angles the first one has
    // left.
    norv::QMRenderer::constrainRectilinearView(yaw, pitch, fov, *projection);
    norv::QMRenderer::constrainRectilinearView(yaw, pitch, fov, *projection);
    // Writing the result back means the fields show the constrained view, and an angle outside the
    // limits does not survive in currentView.
    v.pan = yaw / degToRad;
    (planet ? v.planetTilt : v.tilt) = pitch / degToRad;
    v.fov = fov / degToRad;
    // For a little planet this is only provisional: renderPreview replaces it with setPlanetView
    // and the planet's own tilt and zoom.
    projection->setView(v.pan, v.tilt, 0.0, v.fov);
    updateControls();
}

void RectilinearDialog::updateControls()
{
    norv::ViewPreset& v = currentView;
    {
        // Without the guard each setValue would come back through its slot as a user edit and
        // start the timer or another render.
        const UpdateGuard guard;
        hfovEdit->setValue(v.fov);
        panEdit->setValue(v.pan);
        panEdit_2->setValue(v.pan);
        tiltEdit->setValue(v.tilt);
        tiltEdit_2->setValue(v.planetTilt);
        widthEdit->setValue(v.width);
        heightEdit->setValue(v.height);
        lpZoomEdit->setValue(v.planetValue);
        // The slider gets the nearest whole number, 12 for 12.4 and 13 for 12.5, while planetValue
        // keeps its fraction.
        planetZoom->setValue(int(v.planetValue + 0.5));
    }
    // The tab switch runs its own slot, which does not look at the guard.
    QWidget* tab = v.projection == kindPlanet ? littlePlanetTab : planarTab;
    // Switching the tab makes its slot call applyView and so this method again. That inner call
    // finds the right tab in front, which ends the recursion. The indexOf test covers the
    // field-of-view mode, where the planet tab has been removed.
    if (projectionWidget->indexOf(tab) >= 0 && projectionWidget->currentWidget() != tab)
        projectionWidget->setCurrentWidget(tab);
    // A second guard, opened after the tab switch so the two do not overlap. It covers the change
    // of lastUsedBox at the end.
    const UpdateGuard guard;
    updateVerticalFovLabel();
    if (!source) return;

    // The figures below are for the target size, but the preview's projection is switched to the
    // preview size for drawing. A temporary one gives the numbers without disturbing it.
    std::unique_ptr<ProjectionWrap360> temporary = makeProjection();
    temporary->fullCircle = full360;
    temporary->setOutputSize(v.width, v.height);
    const bool planar = planarCurrent();
    if (planar) {
        temporary->setOutputKind(keystoningBox->isChecked() ? kindKeystone : kindPlanar);
        temporary->constrainView = planarValidBox->isChecked() || fovMode;
        temporary->setView(v.pan, v.tilt, 0.0, v.fov);
    } else {
        temporary->setOutputKind(kindPlanet);
        temporary->constrainView = planarValidBox->isChecked();
        temporary->setPlanetView(v.pan, v.planetTilt, v.planetValue);
    }
    int first = 0, last = 0, rows = 0;
    temporary->visibleRowRange(first, last, rows);
    // Shows the number of rows the projection reports as visible, not the height that was asked
    // for.
    destLabel->setText(tr("Ergebnis: %1 x %2 Pixel").arg(v.width).arg(rows));

    double yaw = v.pan * degToRad, pitch = (planar ? v.tilt : v.planetTilt) * degToRad, fov = v.fov * degToRad;
    norv::QMRenderer::constrainRectilinearView(yaw, pitch, fov, *temporary);
    const int w = v.width, r = std::max(rows, 1);
    // Two pairs of neighbouring output pixels, one in the middle and one in the top left corner.
    // For 2400 x 1500 the first pair is (1200, 750) and (1201, 750).
    double points[4][2] = {{double(w / 2), double(r / 2)}, {double(w / 2 + 1), double(r / 2)}, {0, 0}, {1, 0}};
    for (auto& p : points) norv::QMRenderer::rectilinearViewToPanorama(*temporary, p, yaw, pitch, fov, w, v.height);
    // Horizontal distance in the panorama between the two neighbours, o in the middle and p in the
    // corner. A value of 1 or more means the panorama has at least one pixel for each output pixel
    // there; less means enlarging.
    const double o = std::abs(points[1][0] - points[0][0]);
    const double p = std::abs(points[3][0] - points[2][0]);
    QString rating;
    // The middle decides between the upper and the lower two ratings. With o = 1.2 and p = 0.9 the
    // result is "Gut"; with o = 0.8 the corner decides, p = 0.7 giving "Ausreichend" and p = 0.5
    // "Schlecht".
    if (o >= 1 && p >= 1) rating = tr("Sehr gut");
    else if (o >= 1) rating = tr("Gut");
    else if (p > 0.6) rating = tr("Ausreichend (leicht interpoliert)");
    else rating = tr("Schlecht (stark interpoliert bzw. vergrößert)");
    qualityLabel->setText(tr("Qualität der Bildauflösung für\ndiese Ausschnittsgröße: %1").arg(rating));

    const int index = lastUsedBox->currentIndex();
    // Once the view differs from the chosen last-used entry, the box drops its selection, so the
    // same entry can be picked again and will raise a change signal.
    if (index >= 0 && index < 4 && !sameView(lastUsed()[index], v)) lastUsedBox->setCurrentIndex(-1);
}

void RectilinearDialog::updateVerticalFovLabel()
{
    // The label is shown in field-of-view mode only, so the other mode skips the work.
    if (vertFOVLabel->isHidden()) return;
    const norv::ViewPreset& v = currentView;
    // Half the picture height over the focal length, in a flat projection. For 90 degrees across
    // 1600 x 900: tan 45 = 1, times 900 / 1600 = 0.5625, and twice its arctangent is about 58.72
    // degrees.
    const double vfov = 2.0 * std::atan(std::tan(v.fov * degToRad / 2.0) * v.height / v.width) / degToRad;
    vertFOVLabel->setText(tr("Vert. Bildwinkel (VFOV): %1").arg(vfov, 0, 'f', 2));
}

// ---- Edits ----

void RectilinearDialog::restartEditTimer()
{
    // Values the dialog writes itself are not edits and must not start the timer.
    if (updating) return;
    editTimer.stop();
    editTimer.start();
}

// These slots ignore the value they get. editTimerTimer reads the fields when the timer fires, so
// several quick edits end in one render.
void RectilinearDialog::on_panEdit_valueChanged(double) { restartEditTimer(); }
void RectilinearDialog::on_tiltEdit_valueChanged(double) { restartEditTimer(); }
void RectilinearDialog::on_hfovEdit_valueChanged(double) { restartEditTimer(); }
void RectilinearDialog::on_panEdit_2_valueChanged(double) { restartEditTimer(); }
void RectilinearDialog::on_tiltEdit_2_valueChanged(double) { restartEditTimer(); }
void RectilinearDialog::on_widthEdit_valueChanged(int) { restartEditTimer(); }
void RectilinearDialog::on_heightEdit_valueChanged(int) { restartEditTimer(); }

// Takes the edited fields into currentView, on the timer or directly when the tab changes. It
// renders only if a value really differs.
void RectilinearDialog::editTimerTimer()
{
    bool changed = false;
    {
        const UpdateGuard guard;
        editTimer.stop();
        norv::ViewPreset& v = currentView;
        // Compares exactly, so a view angle with more than two decimals counts as changed here and
        // takes the rounded value of its field.
        const auto take = [&changed](double& field, double value) {
            if (field != value) {
                field = value;
                changed = true;
            }
        };
        // Pan has a field on both tabs and only the one in front can have been edited, so the
        // other must not be read: its older value would undo the edit.
        if (planarCurrent()) {
            take(v.pan, panEdit->value());
            take(v.tilt, tiltEdit->value());
        } else {
            take(v.pan, panEdit_2->value());
            take(v.planetTilt, tiltEdit_2->value());
            take(v.planetValue, lpZoomEdit->value());
        }
        take(v.fov, hfovEdit->value());
        updateVerticalFovLabel();
        if (v.width != widthEdit->value() || v.height != heightEdit->value()) {
            v.width = widthEdit->value();
            v.height = heightEdit->value();
            changed = true;
        }
    }
    // Outside the guard's scope on purpose, as applyView opens guards of its own.
    if (changed) {
        applyView();
        renderPreview();
    }
}

// Renders at once, without the timer. applyView then writes the number box under the guard, so
// slider and box do not set each other off.
void RectilinearDialog::on_planetZoom_valueChanged(int value)
{
    if (updating || value == currentView.planetValue) return;
    currentView.planetValue = value;
    applyView();
    renderPreview();
}

// A fraction stays here: 12.4 moves the slider to 12 under the guard, and planetValue remains
// 12.4.
void RectilinearDialog::on_lpZoomEdit_valueChanged(double value)
{
    if (updating || value == currentView.planetValue) return;
    currentView.planetValue = value;
    applyView();
    renderPreview();
}

void RectilinearDialog::on_interpolationBox_currentIndexChanged(int index)
{
    if (updating) return;
    const int kind = indexToInterpolationKind(index);
    // Choosing the row whose kind is already in use costs no render. This is also the case when
    // code sets the box to the current kind.
    if (kind == currentView.interpolation) return;
    currentView.interpolation = kind;
    applyView();
    renderPreview();
}

// Does not look at the updating flag, so a setChecked from setPanorama or showEvent that changes
// the state also renders. On the planet tab the option is not stored.
void RectilinearDialog::on_planarValidBox_stateChanged(int)
{
    if (planarCurrent()) {
        if (projection) projection->constrainView = planarValidBox->isChecked() || fovMode;
        currentView.option = planarValidBox->isChecked();
    }
    applyView();
    renderPreview();
}

void RectilinearDialog::on_keystoningBox_stateChanged(int)
{
    // The valid-range option is offered only for the plain perspective view, so it disappears
    // while keystoning is on and in field-of-view mode.
    planarValidBox->setVisible(!keystoningBox->isChecked() && !fovMode);
    if (planarCurrent()) {
        // Keystoning is stored as a projection kind and not as a flag, which is how setPanorama
        // can restore the check box from the view.
        currentView.projection = keystoningBox->isChecked() ? kindKeystone : kindPlanar;
        if (projection) projection->setOutputKind(currentView.projection);
    }
    applyView();
    renderPreview();
}

// Switches the projection kind with the tab. Runs for clicks and also when updateControls brings a
// tab to the front, and it does not look at the updating flag.
void RectilinearDialog::on_projectionWidget_currentChanged(int)
{
    norv::ViewPreset& v = currentView;
    if (planarCurrent()) {
        v.projection = keystoningBox->isChecked() ? kindKeystone : kindPlanar;
        {
            // Puts the view's angles into the fields of this tab before editTimerTimer reads them
            // further down; stale numbers there would be taken for edits.
            const UpdateGuard guard;
            panEdit->setValue(v.pan);
            tiltEdit->setValue(v.tilt);
        }
        // Runs applyView once as a plain, constrained perspective, so that a pan or field of view
        // left over from the planet tab is brought into the planar limits. The real kind and the
        // former constraint are put back afterwards.
        if (projection) {
            const bool constrained = projection->constrainView;
            projection->setOutputKind(kindPlanar);
            projection->constrainView = true;
            applyView();
            projection->setOutputKind(v.projection);
            projection->constrainView = constrained;
        }
        qualityLabel->setVisible(!fovMode);
    } else {
        v.projection = kindPlanet;
        {
            const UpdateGuard guard;
            panEdit_2->setValue(v.pan);
            tiltEdit_2->setValue(v.planetTilt);
        }
        // Must come before applyView, which otherwise would constrain and write the planar tilt
        // instead of planetTilt.
        if (projection) projection->setOutputKind(kindPlanet);
        qualityLabel->hide();
    }
    // Picks up whatever the fields hold and stops a pending timer. It may already render, but does
    // nothing when no value differs, hence the two calls that follow.
    editTimerTimer();
    applyView();
    renderPreview();
}

// ---- Last-used views and size presets ----

void RectilinearDialog::compactLastUsedViews()
{
    norv::ViewPreset* list = lastUsed();
    // Closes gaps while keeping the order. With A, empty, C, D the second place takes C and the
    // third takes D, leaving A, C, D, empty. fillLastUsedList stops at the first empty place, so a
    // gap would hide the views behind it.
    for (int i = 0; i < 3; ++i) {
        if (list[i].valid) continue;
        for (int j = i + 1; j < 4; ++j)
            if (list[j].valid) {
                list[i] = list[j];
                list[j].valid = false;
                break;
            }
    }
}

void RectilinearDialog::fillLastUsedList()
{
    const UpdateGuard guard;
    lastUsedBox->clear();
    const norv::ViewPreset* list = lastUsed();
    // Stopping at the first invalid place makes the row number equal to the list index, which
    // on_lastUsedBox_currentIndexChanged relies on.
    for (int i = 0; i < 4 && list[i].valid; ++i) {
        const norv::ViewPreset& r = list[i];
        QString text, tip;
        if (r.projection == kindPlanet) {
            // Angles are rounded to whole degrees for display, so two different views can carry
            // the same text. The tooltip adds the size.
            text = QString::asprintf("%s, %.0f°/%.0f°, Zoom: %.0f", "LittlePlanet", r.pan, r.planetTilt, r.planetValue);
            tip = QString::asprintf("%s, %.0f°/%.0f°, Zoom: %.0f, %dx%d Pixel", "LittlePlanet", r.pan, r.planetTilt,
                                    r.planetValue, r.width, r.height);
        } else {
            text = QString::asprintf("%s, %.0f°/%.0f°, FoV: %.0f°", "Planar", r.pan, r.tilt, r.fov);
            tip = QString::asprintf("%s, %.0f°/%.0f°, FoV: %.0f°, %dx%d Pixel", "Planar", r.pan, r.tilt, r.fov,
                                    r.width, r.height);
        }
        lastUsedBox->addItem(text);
        lastUsedBox->setItemData(i, tip, Qt::ToolTipRole);
    }
    // Adding the first item to an empty combo box selects it, so the selection is cleared again.
    // The guard keeps both changes from loading a view.
    lastUsedBox->setCurrentIndex(-1);
}

// Puts the current view at the front of the list of four. A view that is already listed keeps its
// place and is not moved forward.
void RectilinearDialog::pushLastUsedView()
{
    norv::ViewPreset* list = lastUsed();
    // Only a view the list holds keeps the new one out; an empty place holds none.
    for (int i = 0; i < 4; ++i)
        if (list[i].valid && sameView(list[i], currentView)) return;
    // Copies from the back so that nothing is overwritten before it has moved: A, B, C, D becomes
    // X, A, B, C, and D drops out.
    for (int i = 3; i > 0; --i) list[i] = list[i - 1];
    list[0] = currentView;
    // currentView itself may still be marked invalid when the project had no stored view, and an
    // invalid entry would be treated as an empty place.
    list[0].valid = true;
    compactLastUsedViews();
    fillLastUsedList();
}

// Loads the whole entry, target size and interpolation included, not just the angles.
void RectilinearDialog::on_lastUsedBox_currentIndexChanged(int index)
{
    if (updating || index < 0 || index > 3 || !lastUsed()[index].valid) return;
    currentView = lastUsed()[index];
    // Without this, applyView would still see the old kind and constrain the planar tilt instead
    // of the planet's.
    if (projection && currentView.projection == kindPlanet) projection->setOutputKind(kindPlanet);
    applyView();
    renderPreview();
}

void RectilinearDialog::on_presetsButton_clicked()
{
    presetMenu->popup(presetsButton->mapToGlobal(presetsButton->rect().bottomLeft()));
}

void RectilinearDialog::sizeAction1Clicked()
{
    // sender() is the menu action when the call comes through its signal; in a direct call it is
    // null and nothing happens.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action) return;
    const int index = action->data().toInt();
    if (index < 0 || index >= int(sizePresets.size())) return;
    currentView.width = sizePresets[std::size_t(index)].width;
    currentView.height = sizePresets[std::size_t(index)].height;
    applyView();
    renderPreview();
}

// The page is taken out but not deleted, so updateControls can go on writing to panEdit_2 and its
// neighbours. A second call finds no tab and does nothing.
void RectilinearDialog::hideLittlePlanetTab()
{
    const int index = projectionWidget->indexOf(littlePlanetTab);
    if (index >= 0) projectionWidget->removeTab(index);
}

// ---- Show and hide ----

void RectilinearDialog::showEvent(QShowEvent* event)
{
    // Without a stored view the options come from the program settings. The slots are connected by
    // now, so a box that changes here also updates currentView and the preview.
    if (!currentView.valid) {
        interpolationBox->setCurrentIndex(interpolationKindToIndex(norv::appSettings.projectionInterpolation));
        planarValidBox->setChecked(norv::appSettings.checkConstraints != 0);
        if (!fovMode) keystoningBox->setChecked(norv::appSettings.convergingVerticals != 0);
    }
    // The list may come from the settings with gaps, so it is closed up before filling the box.
    compactLastUsedViews();
    fillLastUsedList();
    const QString size = source ? tr("Ausgangsgröße: %1 x %2 Pixel").arg(source->width()).arg(source->height())
                                : QString();
    panoramaLabel->setText(size);
    panoramaLabel_2->setText(size);
    QDialog::showEvent(event);
}

// Keeps the view and options whenever the dialog is hidden, be it by Close, OK or Cancel.
void RectilinearDialog::hideEvent(QHideEvent* event)
{
    if (panorama && panorama->settings) {
        panorama->settings->view = currentView;
        // Marks the view as usable, so the next setPanorama for this project restores it instead
        // of centring a new one.
        panorama->settings->view.valid = true;
    }
    norv::appSettings.projectionInterpolation = indexToInterpolationKind(interpolationBox->currentIndex());
    norv::appSettings.checkConstraints = planarValidBox->isChecked() ? 1 : 0;
    // The check box is hidden in field-of-view mode, so its state there is no choice of the user
    // and must not reach the settings.
    if (!fovMode) norv::appSettings.convergingVerticals = keystoningBox->isChecked() ? 1 : 0;
    QDialog::hideEvent(event);
}

// ---- Preview ----

void RectilinearDialog::renderPreview()
{
    if (!projection) return;
    const norv::ViewPreset& v = currentView;
    if (planarCurrent()) {
        // The kind and the view are set anew on each draw, so a preview does not depend on what
        // applyView left in the projection.
        projection->setOutputKind(keystoningBox->isChecked() && !fovMode ? kindKeystone : kindPlanar);
        projection->setView(v.pan, v.tilt, 0.0, v.fov);
    } else {
        projection->setOutputKind(kindPlanet);
        projection->setPlanetView(v.pan, v.planetTilt, v.planetValue);
    }
    // Has to come before the reference below is used, since it fits the back buffer to the widget.
    preview->ensureImageSize();
    QImage& canvas = preview->backBuffer;
    const int w = preview->width(), h = preview->height();
    drawnRect = QRect();
    // A frame of one pixel on each side needs a canvas larger than 2 x 2.
    if (w <= 2 || h <= 2) return;
    // Fits the target's aspect ratio into the canvas less its frame. For a 602 x 402 canvas and
    // 2400 x 1500, 600 / 400 = 1.5 is below 1.6, so the width stays 600 and the height becomes
    // 375.
    const double aspect = double(v.width) / v.height;
    int viewW = w - 2, viewH = h - 2;
    if (double(w - 2) / (h - 2) > aspect) viewW = int((h - 2) * aspect + 0.5);
    else viewH = int((w - 2) / aspect + 0.5);
    viewW = std::max(viewW, 2);
    viewH = std::max(viewH, 2);
    // From here until the next applyView the projection has the preview size, which isInsideView
    // reads back through outputSize.
    projection->setOutputSize(viewW, viewH);
    int first = 0, last = 0, rows = 0;
    projection->visibleRowRange(first, last, rows);
    const int m = std::min(h - 2, rows);
    // Centres the drawn rows. In the 602 x 402 example with all 375 rows visible, x0 is 0 + 1 = 1
    // and y0 is 26 / 2 + 1 = 14.
    const int x0 = (w - viewW - 1) / 2 + 1, y0 = (h - m - 1) / 2 + 1;

    canvas.fill(qRgb(255, 255, 255));
    // The frame lies one pixel outside the picture, so each coordinate is checked against the
    // canvas before setPixel.
    for (int y = y0 - 1; y <= y0 + m; ++y)
        if (y >= 0 && y < canvas.height()) {
            if (x0 - 1 >= 0) canvas.setPixel(x0 - 1, y, frameColour);
            if (x0 + viewW < canvas.width()) canvas.setPixel(x0 + viewW, y, frameColour);
        }
    for (int x = x0; x < x0 + viewW && x < canvas.width(); ++x) {
        if (y0 - 1 >= 0) canvas.setPixel(x, y0 - 1, frameColour);
        if (y0 + m < canvas.height()) canvas.setPixel(x, y0 + m, frameColour);
    }
    drawnRect = QRect(x0, y0, viewW, m);

    // The covered rows in the panorama's own pixel type, turned into screen colours the way the
    // saved result looks (the post-processor for half and float pixels); pixels the panorama does
    // not cover show the workspace background.
    const int kind = fastPreview ? 12 : v.interpolation;
    std::unique_ptr<StreamImage> rendered;
    if (m > 0) {
        try {
            rendered.reset(projection->renderToStream(kind));
        } catch (const std::bad_alloc&) {
            // Running out of memory leaves an empty frame; the dialog stays usable and a later
            // draw tries again.
            rendered.reset();
        }
    }
    if (rendered) {
        StreamImage* drawn = rendered.get();
        const int type = drawn->pixelType();
        const int bytes = norv::bytesPerPixel(type);
        // The rendered image may be smaller than planned, so the loop is held to the smaller of
        // both sizes.
        const int columns = std::min(viewW, drawn->width());
        const int drawnRows = std::min(m, drawn->height());
        const QRgb background = workspaceBackground();
        const norv::PostProcessor* post = postProcessor;
        // Works in parallel by rows. Each task writes its own scan line of the canvas, so the
        // tasks need no lock among themselves.
        norv::ThreadPool::parallelFor(
            norv::poolMain, 0, drawnRows,
            [&](int row) {
                const std::uint8_t* src = norv::QMRenderer::lockRowCallback(drawn, row, true);
                // A row that cannot be locked stays white, and no unlock is due for it.
                if (!src) return;
                auto* out = reinterpret_cast<QRgb*>(canvas.scanLine(y0 + row)) + x0;
                for (int x = 0; x < columns; ++x) {
                    const std::uint8_t* pixel = src + std::size_t(x) * bytes;
                    out[x] = isEmptyPixel(pixel, type) ? background : pictureColour(pixel, type, post);
                }
                norv::QMRenderer::unlockRowCallback(drawn, row);
            },
            norv::LoopSchedule::Indices);
    }
    // Runs after the rows have been drawn and covers the whole canvas, so frame and background go
    // through the display profile as well.
    if (colourContext && norv::programSettings.colorManagement.displayCMSEnabled)
        colourContext->applyDisplayTransform(canvas, 0, 0, canvas.width(), canvas.height(), true);
    preview->update();
}

// Tells whether a widget position lies in the view. It relies on the size set by renderPreview,
// and it counts the full view height, including bands where no rows are drawn.
bool RectilinearDialog::isInsideView(int x, int y) const
{
    if (!projection) return false;
    const int w = preview->width(), h = preview->height();
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    int viewW = 0, viewH = 0;
    projection->outputSize(viewW, viewH);
    int ox = (w - viewW) / 2, oy = (h - viewH) / 2;
    // The view cannot start at 0, because the frame takes the first pixel.
    if (ox == 0) ox = 1;
    if (oy == 0) oy = 1;
    return x >= ox && x < ox + viewW && y > oy && y < oy + viewH;
}

void RectilinearDialog::setPreviewCursor(Qt::CursorShape shape)
{
    preview->setCursor(shape);
}

// Picks a direction cursor from the offset to the press point. A direction counts as straight when
// the other component is at most about a quarter of it.
void RectilinearDialog::setPanCursor(int dx, int dy)
{
    if (dx == 0 && dy == 0) {
        setPreviewCursor(Qt::SizeAllCursor);
        return;
    }
    // The main window's direction cursors: 1 left, 2 right, 3 up, 4 down, 5 left-up, 6 right-up,
    // 7 left-down, 8 right-down.
    const int ady = std::abs(dy);
    int which;
    // Screen y grows downwards. Offset (100, 20) gives right, since 100 > 80. With (50, 20) that
    // fails, but 200 > 20 gives right-down. With (3, 20) neither side passes, 12 being less than
    // 20, so it is down.
    if (dx > 4 * ady) which = 2;
    else if (-dx > 4 * ady) which = 1;
    else if (dy >= 0) which = 4 * dx > dy ? 8 : -4 * dx > dy ? 7 : 4;
    else which = 4 * dx > ady ? 6 : -4 * dx > ady ? 5 : 3;
    // Without a cursor from the main window the ordinary move cursor is used.
    if (const QCursor* cursor = mainWindowDirectionCursor(which)) preview->setCursor(*cursor);
    else setPreviewCursor(Qt::SizeAllCursor);
}

// Begins panning. The movement itself comes from refreshTimer and not from mouse events, so the
// view keeps turning while the mouse is held still away from the press point.
void RectilinearDialog::previewMouseDown(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isInsideView(event->x(), event->y())) return;
    dragging = true;
    fastPreview = true;
    refreshTimer.start();
    pressPoint = event->pos();
    // The first step measures its time from the press, not from an earlier drag.
    lastStep = std::chrono::steady_clock::now();
}

// Only ends the drag state. The timer is left running: its next tick sees dragging false, stops
// itself and draws once more with the chosen filter.
void RectilinearDialog::previewMouseUp(QMouseEvent* event)
{
    dragging = false;
    fastPreview = false;
    pressPoint = QPoint(INT_MAX, INT_MAX);
    if (!isInsideView(event->x(), event->y())) setPreviewCursor(Qt::ArrowCursor);
    else if (event->button() != Qt::LeftButton) setPreviewCursor(Qt::SizeAllCursor);
}

void RectilinearDialog::previewMouseMove(QMouseEvent* event)
{
    // During a drag the cursor belongs to setPanCursor.
    if (event->buttons() & Qt::LeftButton) return;
    setPreviewCursor(isInsideView(event->x(), event->y()) ? Qt::SizeAllCursor : Qt::ArrowCursor);
}

void RectilinearDialog::previewMouseWheel(QWheelEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (!isInsideView(at.x(), at.y())) return;
    // Fine wheels and touchpads send less than the usual 120 per notch, so the parts are added up:
    // four events of 30 make one step. A step resets the sum to zero, so 150 counts as one step
    // with nothing carried over.
    if (!event->angleDelta().isNull()) wheelAccumulator += event->angleDelta().y();
    norv::ViewPreset& v = currentView;
    if (planarCurrent()) {
        if (wheelAccumulator <= -120) {
            wheelAccumulator = 0;
            // Scrolling towards the user widens the angle by 2 degrees and so zooms out; the
            // planet branch lowers its zoom value for the same effect.
            v.fov += 2;
        } else if (wheelAccumulator >= 120) {
            wheelAccumulator = 0;
            v.fov -= 2;
        }
        v.fov = std::clamp(v.fov, 1.0, 160.0);
    } else {
        if (wheelAccumulator <= -120) {
            wheelAccumulator = 0;
            v.planetValue -= 2;
        } else if (wheelAccumulator >= 120) {
            wheelAccumulator = 0;
            v.planetValue += 2;
        }
        v.planetValue = std::clamp(v.planetValue, 1.0, 100.0);
    }
    applyView();
    renderPreview();
}

void RectilinearDialog::refreshTimerTimer()
{
    // Asks for the real button state as well, so the drag also ends if the release event did not
    // reach the preview.
    if (!(QApplication::mouseButtons() & Qt::LeftButton) || !dragging) {
        refreshTimer.stop();
        fastPreview = false;
        // fastPreview is off by now, so this last draw uses the chosen interpolation.
        applyView();
        renderPreview();
        const QPoint at = preview->mapFromGlobal(QCursor::pos());
        setPreviewCursor(isInsideView(at.x(), at.y()) ? Qt::SizeAllCursor : Qt::ArrowCursor);
        return;
    }
    previewPanAction();
}

// One step of panning. The speed grows with the distance from the press point, like a joystick,
// and not with the movement of the mouse.
void RectilinearDialog::previewPanAction()
{
    const QPoint at = preview->mapFromGlobal(QCursor::pos());
    if (!dragging) {
        setPreviewCursor(isInsideView(at.x(), at.y()) ? Qt::SizeAllCursor : Qt::ArrowCursor);
        return;
    }
    // Limits the offset, and with it the speed, to 200 pixels in each direction.
    const int dx = std::clamp(at.x() - pressPoint.x(), -200, 200);
    const int dy = std::clamp(at.y() - pressPoint.y(), -200, 200);
    setPanCursor(dx, dy);
    const auto now = std::chrono::steady_clock::now();
    // The step is scaled by the time really passed, so a slow render makes the motion coarser but
    // not slower.
    const double t = double(std::chrono::duration_cast<std::chrono::milliseconds>(now - lastStep).count());
    lastStep = now;
    norv::ViewPreset& v = currentView;
    // With 33 ms, a 90 degree view and 100 pixels the step is 33 * 45 * 100 * 0.00001, about 1.49
    // degrees. Using the field of view makes a zoomed-in picture turn more slowly.
    v.pan += t * (v.fov * 0.5) * dx * 0.00001;
    while (v.pan >= 360.0) v.pan -= 360.0;
    while (v.pan < 0.0) v.pan += 360.0;
    // The planet has its own tilt, so panning there leaves the planar tilt alone.
    double& vertical = projection && projection->outputKind == kindPlanet ? v.planetTilt : v.tilt;
    vertical = std::clamp(vertical + t * (v.fov * 0.5) * dy * 0.00001, -90.0, 90.0);
    applyView();
    renderPreview();
}

bool RectilinearDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The preview's events are handled and then still go on to the base class, so the widget gets
    // them as well.
    if (watched == preview) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: previewMouseDown(static_cast<QMouseEvent*>(event)); break;
        case QEvent::MouseButtonRelease: previewMouseUp(static_cast<QMouseEvent*>(event)); break;
        case QEvent::MouseMove: previewMouseMove(static_cast<QMouseEvent*>(event)); break;
        case QEvent::Wheel: previewMouseWheel(static_cast<QWheelEvent*>(event)); break;
        // The view has to be fitted into the new canvas size.
        case QEvent::Resize:
            applyView();
            renderPreview();
            break;
        default: break;
        }
    } else if (previewArea && watched == previewArea->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: previewAreaMouseDown(static_cast<QMouseEvent*>(event)); break;
        case QEvent::MouseButtonRelease: previewAreaMouseUp(static_cast<QMouseEvent*>(event)); break;
        case QEvent::MouseMove: previewAreaMouseMove(static_cast<QMouseEvent*>(event)); break;
        // Consumes the event; otherwise the scroll area would also scroll on the wheel that zooms.
        case QEvent::Wheel: previewAreaMouseWheel(static_cast<QWheelEvent*>(event)); return true;
        default: break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- Full-size render and the result ----

void RectilinearDialog::on_renderButton_clicked()
{
    if (!source) return;
    const norv::ViewPreset& v = currentView;
    // A separate projection at the target size, so the one behind the preview keeps its state.
    std::unique_ptr<ProjectionWrap360> view = makeProjection();
    view->fullCircle = full360;
    if (planarCurrent()) {
        view->setOutputKind(keystoningBox->isChecked() ? kindKeystone : kindPlanar);
        view->constrainView = planarValidBox->isChecked();
        view->setView(v.pan, v.tilt, 0.0, v.fov);
    } else {
        view->setOutputKind(kindPlanet);
        // The valid-range option belongs to the planar tab and is not applied to a little planet.
        view->constrainView = false;
        view->setPlanetView(v.pan, v.planetTilt, v.planetValue);
    }
    view->setOutputSize(v.width, v.height);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Releases the previous result before the new one is computed, so that two full-size pictures
    // are not held at once. After a failure there is therefore no result to save or print.
    picture.reset();
    try {
        picture.reset(view->renderToStream(v.interpolation));
    } catch (const std::bad_alloc&) {
        picture.reset();
    }
    QApplication::restoreOverrideCursor();
    // A null picture from the renderer is reported the same way as a failed allocation.
    if (!picture) {
        askQuestion(this, QMessageBox::Critical, tr("Fehler!"), tr("Nicht ausreichend Speicher im System verfügbar!"), QMessageBox::Ok,
                    QMessageBox::Ok);
        return;
    }
    // Recorded only after a successful render, so the list holds views that really produced a
    // picture.
    pushLastUsedView();
    compactLastUsedViews();
    fillLastUsedList();
    // On later renders the tab is already in second place and stays there.
    if (tabWidget->indexOf(resultSheet) != 1) tabWidget->insertTab(1, resultSheet, tr("Ergebnis"));
    // Without an installed printer the poster window prints to a PDF file.
    printButton->setEnabled(true);
    saveButton->setEnabled(true);
    tabWidget->setCurrentWidget(resultSheet);
    zoomLevel = 0;
    updateScrollBars();
    updateZoomLabel();
}

// Matches the scroll ranges to the zoomed picture. zoomLevel 0 is 1:1, -n enlarges n + 1 times and
// n shrinks to 1 in n + 1: a width of 2400 becomes 4800 at -1 and 800 at 2. Call it after each
// change of picture or zoom.
void RectilinearDialog::updateScrollBars()
{
    int w = 1, h = 1;
    if (picture) {
        w = picture->width();
        h = picture->height();
        if (zoomLevel < 0) {
            w *= 1 - zoomLevel;
            h *= 1 - zoomLevel;
        } else if (zoomLevel > 0) {
            w /= zoomLevel + 1;
            h /= zoomLevel + 1;
        }
    }
    const QSize viewport = previewArea->viewport()->size();
    // A picture smaller than the viewport gets the range 0..0, so it cannot be scrolled.
    previewArea->horizontalScrollBar()->setRange(0, std::max(0, w - viewport.width()));
    previewArea->horizontalScrollBar()->setPageStep(viewport.width());
    previewArea->verticalScrollBar()->setRange(0, std::max(0, h - viewport.height()));
    previewArea->verticalScrollBar()->setPageStep(viewport.height());
    previewArea->viewport()->update();
}

// Paints the visible part of the result for the canvas. It fills the whole target and does not use
// the rectangle; with no picture it paints white.
void RectilinearDialog::render(QImage* target, QRect*)
{
    if (!target) return;
    if (!picture) {
        target->fill(qRgb(255, 255, 255));
        return;
    }
    // Source pixels per screen pixel, in units of 1/4096: 4096 at 1:1, 2048 at twice the size,
    // 8192 at half the size. Enlarging three times gives 1365, as the division drops the fraction.
    const long long step = zoomLevel == 0 ? 4096 : zoomLevel < 0 ? 4096 / (1 - zoomLevel) : 4096LL * (zoomLevel + 1);
    // The scroll position is in screen pixels, so the same step turns it into a source position.
    // At half size with a scroll of 100, screen column 10 reads (819200 + 81920) / 4096 = column
    // 220.
    const long long sx0 = previewArea->horizontalScrollBar()->value() * step;
    const long long sy0 = previewArea->verticalScrollBar()->value() * step;
    const int type = picture->pixelType();
    const int bytes = norv::bytesPerPixel(type);
    const int pw = picture->width(), ph = picture->height();
    const norv::PostProcessor* post = postProcessor;
    StreamImage* shown = picture.get();
    norv::ThreadPool::parallelFor(
        norv::poolMain, 0, target->height(),
        [&](int y) {
            auto* out = reinterpret_cast<QRgb*>(target->scanLine(y));
            const long long sy = (sy0 + y * step) / 4096;
            const std::uint8_t* row = nullptr;
            // Rows below the picture are not locked; their pointer stays null and the line comes
            // out white, as do columns beyond the right edge.
            if (sy >= 0 && sy < ph) row = norv::QMRenderer::lockRowCallback(shown, int(sy), true);
            for (int x = 0; x < target->width(); ++x) {
                const long long sx = (sx0 + x * step) / 4096;
                out[x] = row && sx < pw ? pictureColour(row + sx * bytes, type, post) : qRgb(255, 255, 255);
            }
            if (row) norv::QMRenderer::unlockRowCallback(shown, int(sy));
        },
        norv::LoopSchedule::Indices);
    if (colourContext && norv::programSettings.colorManagement.displayCMSEnabled)
        colourContext->applyDisplayTransform(*target, 0, 0, target->width(), target->height(), true);
}

void RectilinearDialog::updateZoomLabel()
{
    // Level 2 reads "1:3", level -2 reads "3:1", and 0 takes the second form as "1:1".
    zoomLabel->setText(zoomLevel > 0 ? tr("Ansicht: 1:%1").arg(zoomLevel + 1) : tr("Ansicht: %1:1").arg(1 - zoomLevel));
}

void RectilinearDialog::zoomResultIn()
{
    // Going down means enlarging. The last step is from -5 to -6, which is 7:1.
    if (zoomLevel >= -5) --zoomLevel;
    updateScrollBars();
    updateZoomLabel();
    previewArea->viewport()->update();
}

void RectilinearDialog::zoomResultOut()
{
    // Ends at level 9, which is 1:10.
    if (zoomLevel < 9) ++zoomLevel;
    updateScrollBars();
    updateZoomLabel();
    previewArea->viewport()->update();
}

void RectilinearDialog::on_zoomInButton_clicked() { zoomResultIn(); }
void RectilinearDialog::on_zoomOutButton_clicked() { zoomResultOut(); }

void RectilinearDialog::on_rSizeButton_clicked()
{
    zoomLevel = 0;
    updateScrollBars();
    updateZoomLabel();
    previewArea->viewport()->update();
}

void RectilinearDialog::previewAreaMouseDown(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) dragPoint = event->pos();
}

void RectilinearDialog::previewAreaMouseUp(QMouseEvent*)
{
    // INT_MAX stands for "no drag under way" and is checked in previewAreaMouseMove.
    dragPoint = QPoint(INT_MAX, INT_MAX);
}

void RectilinearDialog::previewAreaMouseMove(QMouseEvent* event)
{
    previewArea->viewport()->setCursor(Qt::PointingHandCursor);
    // A press that began elsewhere has set no drag point, and scrolling from INT_MAX would make
    // the picture jump.
    if (!(event->buttons() & Qt::LeftButton) || dragPoint.x() == INT_MAX) return;
    QScrollBar* h = previewArea->horizontalScrollBar();
    QScrollBar* v = previewArea->verticalScrollBar();
    // The picture follows the mouse: moving from 200 to 190 raises a scroll value of 50 to 60. The
    // scroll bar itself keeps the value within its range.
    h->setValue(dragPoint.x() + h->value() - event->x());
    v->setValue(dragPoint.y() + v->value() - event->y());
    previewArea->viewport()->update();
    // The next move is measured from here, so each event adds just its own distance.
    dragPoint = event->pos();
}

void RectilinearDialog::previewAreaMouseWheel(QWheelEvent* event)
{
    // The zoom is left alone while the picture is being dragged.
    if ((event->buttons() & Qt::LeftButton) || event->angleDelta().isNull()) return;
    wheelAccumulator += event->angleDelta().y();
    if (wheelAccumulator >= 120) {
        wheelAccumulator = 0;
        zoomResultIn();
    } else if (wheelAccumulator <= -120) {
        wheelAccumulator = 0;
        zoomResultOut();
    }
}

// ---- Saving and printing ----

void RectilinearDialog::on_saveButton_clicked()
{
    if (!picture || !panorama || !document) return;
    const QString name = tr("unbenannt");
    const auto& settings = norv::programSettings;
    const QString folder = settings.enabled.useImportAsExportDir
                               ? QString::fromStdU16String(settings.recentFiles.importDir)
                               : viewSaveFolder();
    // The save dialog is a shared instance that keeps its state between uses, so names, formats,
    // colour spaces and the overwrite flags are all set again before it opens.
    SaveAsImageDialog& dialog = SaveAsImageDialog::shared(documentMainWindow() ? documentMainWindow() : this);
    dialog.setFileNames(name, folder);
    norv::ImageEntry* first = panorama->images.empty() ? nullptr : panorama->images.front();
    dialog.prepareForImage(picture->width(), picture->height(), picture->pixelType(),
                           first ? &first->metadata : nullptr);
    // For an imported panorama the loaded image is preferred when there is one, otherwise the
    // working image of the first entry. Either may be missing, in which case 8-bit is assumed
    // below.
    const norv::PanoImage* firstImage =
        first ? (panorama->isImportedPanorama() && first->loadedImage ? first->loadedImage.get()
                                                                       : first->workingImage.get())
              : nullptr;
    dialog.sourcePixelType = firstImage ? firstImage->pixelType() : norv::PixelType::Rgba8;
    int ldrFormat = -1, hdrFormat = -1;
    panorama->defaultFormatIndices(picture->pixelType(), &ldrFormat, &hdrFormat);
    dialog.selectFormats(ldrFormat, hdrFormat);
    dialog.selectColourSpaces(settings.exportFormats.ldrOutputColorspace, settings.exportFormats.hdrOutputColorspace);
    dialog.ldrOverwriteConfirmed = false;
    dialog.hdrOverwriteConfirmed = false;
    if (dialog.exec() != QDialog::Accepted) return;
    const SaveAsImageSettings s = dialog.readSettings();
    // Checked before anything is written, so that a source image of the project is not replaced by
    // its own result.
    if (refusedAsSourceFile(this, *panorama, QStringList{s.hdrPath, s.ldrPath})) return;

    norv::ExifInfo* exif = first ? first->metadata.exif.get() : nullptr;
    if (first && exif) {
        norv::programSettings.exportFormats.keepExif = s.keepExif;
        if (s.keepExif && panorama->geoLocation) panorama->geoLocation->writeExifGps(*exif);
    }
    const double savedResolution = first ? first->metadata.resolution : 0.0;
    // The chosen resolution stands in the first image's metadata just while the files are written
    // and is put back at the end. Do not add a return in between.
    if (first) first->metadata.resolution = s.resolution;
    const auto save = [&](const QString& path, int format, int pixelType, int code) {
        viewSaveFolder() = QString::fromStdU16String(norv::directoryOfPath(path.toStdU16String()));
        // A null holder leaves the Exif data out of the file when the user has not asked for it.
        norv::ExifInfo* holder = s.keepExif ? exif : nullptr;
        // Colour space 11 is replaced by documentProfileCode; other codes go to the writer as they
        // are.
        const int target = code == 11 ? norv::documentProfileCode : code;
        const bool saved = norv::saveImageWithPlugin(*picture, holder ? &holder : nullptr, s.resolution,
                                                     path.toStdU16String(), format, nullptr, pixelType, target,
                                                     colourContext, &panorama->postProcessor);
        if (!saved)
            askQuestion(this, QMessageBox::Critical, tr("Fehler!"),
                        tr("Fehler beim Speichern! Datenträger voll oder schreibgeschützt?"), QMessageBox::Ok,
                        QMessageBox::Ok);
        return saved;
    };
    // An empty path means that this kind of file was not asked for. HDR and LDR are independent,
    // so one call can write both, and a failure of the first does not hold up the second.
    if (!s.hdrPath.isEmpty()) {
        norv::programSettings.exportFormats.hdrOutputColorspace = s.hdrColourSpace;
        // The colour space is remembered in any case, the format only if the file was written.
        if (save(s.hdrPath, s.hdrFormat, s.hdrPixelType, s.hdrColourSpace))
            document->projectState.hdrSaveFormatIndex = s.hdrFormat;
    }
    if (!s.ldrPath.isEmpty()) {
        norv::programSettings.exportFormats.ldrOutputColorspace = s.ldrColourSpace;
        if (save(s.ldrPath, s.ldrFormat, s.ldrPixelType, s.ldrColourSpace))
            document->projectState.saveFormatIndex = s.ldrFormat;
    }
    if (first) first->metadata.resolution = savedResolution;
}

void RectilinearDialog::on_printButton_clicked()
{
    if (!picture) return;
    const norv::IccProfileBuffer* icc = colourContext ? &colourContext->documentProfiles.profileBytes : nullptr;
    {
        // A missing or empty profile is passed as a null pointer. The profile bytes and the
        // picture belong to this dialog's side and outlive the modal print dialog.
        PrintPosterDialog dialog(this, *picture, postProcessor, 1, icc && !icc->empty() ? icc->data() : nullptr,
                                 icc ? std::size_t(std::max(icc->size(), 0)) : 0);
        dialog.setSourceProject(panorama);
        dialog.exec();
    }
    update();
}

// Opens the dialog over the main window, with its place, size and maximized state. Does nothing
// without a finished result image.
void runRectilinearDialog(QWidget* main, norv::PanoDocument* document, double panWidth, double tiltMin,
                          double tiltMax, bool spherical, bool fullCircle)
{
    if (!document || !document->panorama || !document->panorama->resultImage) return;
    norv::PanoramaBase& pano = *document->panorama;
    RectilinearDialog dialog(main);
    if (main) {
        dialog.move(main->pos());
        dialog.resize(main->size());
        if (main->isMaximized()) dialog.setWindowState(dialog.windowState() | Qt::WindowMaximized);
    }
    // The null post-processor makes setPanorama use the project's own.
    dialog.setPanorama(pano.resultImage.get(), panWidth, tiltMin, tiltMax, spherical, fullCircle,
                       pano.colourContext.get(), &pano, document, nullptr);
    dialog.exec();
}

void runRectilinearDialog(QWidget* main, norv::PanoDocument* document)
{
    if (!document || !document->panorama || !document->panorama->resultImage) return;
    norv::PanoramaBase& pano = *document->panorama;
    norv::PanoExtent extent = pano.extent;
    bool full360 = pano.settings && pano.settings->fullCircle;
    // A multi-row project has its own extent for the result, and the full circle is worked out
    // from that instead of the stored flag. The 359.99 allows for rounding: 359.995 counts as
    // closed, 359.9 does not.
    if (auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(&pano)) {
        extent = multi->resultExtent;
        full360 = extent.panMax - extent.panMin >= 359.99;
    }
    runRectilinearDialog(main, document, extent.panMax - extent.panMin, extent.tiltMin, extent.tiltMax,
                         pano.projectionCode() == int(norv::ProjectionKind::Spherical), full360);
}

// Asks for a viewer's start view. Returns 1 and writes pan, tilt and hfov after OK; for Cancel or
// a missing argument it returns 0 and leaves them as they were.
int runFieldOfViewDialog(AppletExportRecord* record, double* pan, double* tilt, double* hfov, int viewWidth,
                         int viewHeight, double minHfov, double maxHfov, void* colourContext, void* postProcessor)
{
    if (!record || !record->image || !pan || !tilt || !hfov) return 0;
    // A void pointer has to be cast back to the class it was made from before going to the base,
    // as a direct cast to the base could give a wrong address. mode tells which class it is.
    auto* image = record->mode == 1 ? static_cast<norv::tbaseImageProperties*>(static_cast<StreamImage*>(record->image))
                                    : static_cast<norv::tbaseImageProperties*>(
                                          static_cast<norv::tbaseImageData*>(record->image));
    RectilinearDialog dialog(documentMainWindow());
    // No project and no document are passed, so hideEvent stores the view nowhere but in
    // currentView.
    dialog.setPanorama(image, record->panMax - record->panMin, record->tiltMin, record->tiltMax,
                       record->isSpherical != 0, record->isFull360 != 0,
                       static_cast<norv::ColourContext*>(colourContext), nullptr, nullptr,
                       static_cast<const norv::PostProcessor*>(postProcessor));
    // Has to follow setPanorama, which creates the projection and resets the view that this call
    // then overwrites.
    dialog.enterFieldOfViewMode(viewWidth, viewHeight, *pan, *tilt, *hfov, minHfov, maxHfov);
    if (dialog.exec() != QDialog::Accepted) return 0;
    *pan = RectilinearDialog::currentView.pan;
    *tilt = RectilinearDialog::currentView.tilt;
    *hfov = RectilinearDialog::currentView.fov;
    return 1;
}

namespace {
// The web export asks for its view through this dialog.
const bool fieldOfViewHookSet = (norv::webExportUiHooks.fieldOfViewDialog = runFieldOfViewDialog, true);
} // namespace
