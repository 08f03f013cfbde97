/*
 * Builds the widget tree of the settings panel in code: a category list on the left, a stack of 14
 * pages beside it and a presets bar below. setupUi creates the widgets page by page, then sets the
 * tab order, turns coordinate placement into grids, has retranslateUi fill in the texts, and
 * connects slots by name last. List and combo entries are created empty and receive their text by
 * index, so their number and order have to agree between the two methods. The small helpers above
 * them name each object and build layouts, spacers and fonts.
 */
#include "plugins/tourgen/ui/InteractiveSettingsForm.h"

#include "plugins/tourgen/ui/SliderPopupLabel.h"
#include "ui/widgets/PlacedGrid.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QStyle>
#include <QIcon>
#include <QMetaObject>

namespace Ui {

namespace {

// Creates a T owned by `parent`, so nothing here deletes it. The object name is more than a label:
// connectSlotsByName at the end of setupUi finds widgets by it, so it has to stay equal to the
// name that slots are written for. A null parent is allowed and leaves ownership open until a
// container takes the widget.
template <class T> T* make(QWidget* parent, const char* name)
{
    T* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Constructing a layout with a widget as parent installs it as that widget's layout. A widget can
// have just one, so this may be called once per widget. The four margins are passed on as given;
// makeLayoutDefaults is the variant for sides that keep the style's value.
template <class T>
T* makeLayout(QWidget* parent, const char* name, int spacing, int left, int top, int right, int bottom)
{
    T* layout = new T(parent);
    layout->setObjectName(QString::fromLatin1(name));
    // Zero is a real spacing, with the items touching, so only a negative value means that the
    // style's spacing stays.
    if (spacing >= 0) layout->setSpacing(spacing);
    layout->setContentsMargins(left, top, right, bottom);
    return layout;
}

// The style's default margin where the form leaves one side at its default.
constexpr int dflt = -1;

// Like makeLayout, but a side given as dflt keeps the margin the new layout already has from the
// style. With dflt, 2, dflt, 4, as on the first page, left and right stay as the style wants them
// while the top becomes 2 and the bottom 4.
template <class T>
T* makeLayoutDefaults(QWidget* parent, const char* name, int spacing, int left, int top, int right,
                      int bottom)
{
    T* layout = new T(parent);
    layout->setObjectName(QString::fromLatin1(name));
    if (spacing >= 0) layout->setSpacing(spacing);
    int l, t, r, b;
    // Has to run before setContentsMargins, which replaces all four sides at once: the untouched
    // sides are written back from the values read here.
    layout->getContentsMargins(&l, &t, &r, &b);
    layout->setContentsMargins(left == dflt ? l : left, top == dflt ? t : top, right == dflt ? r : right,
                               bottom == dflt ? b : bottom);
    return layout;
}

// An item that takes up spare height, so what stands above it in a page keeps to the top. `height`
// is the preferred size and not a minimum, so the item gives way when the page gets short. The
// layout that receives it through addItem becomes its owner.
QSpacerItem* verticalSpacer(int height = 40)
{
    return new QSpacerItem(20, height, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

// The sideways counterpart: one behind a widget pushes it to the left, one on each side centres
// it.
QSpacerItem* horizontalSpacer()
{
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// In Qt AlignTrailing and AlignLeading are second names for AlignRight and AlignLeft, so each of
// these constants carries one horizontal and one vertical flag. As AlignAbsolute is not among
// them, left and right swap in a right-to-left interface.
constexpr Qt::Alignment alignRight = Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter;
constexpr Qt::Alignment alignLeft = Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment alignTopLeft = Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop;

// The theme's icon, else the program's own icon of that name (tourgen runs in its process), else
// the style's picture of the same meaning: an icon button never shows blank.
QIcon themeOrProgramIcon(const char* name, QStyle::StandardPixmap own)
{
    const QString theme = QString::fromLatin1(name);
    // hasThemeIcon is asked first because fromTheme returns an empty icon for a name the theme
    // lacks.
    if (QIcon::hasThemeIcon(theme)) return QIcon::fromTheme(theme);
    const QString file = QStringLiteral(":/icons/icons/QuilloIcons/png/%1.png").arg(theme);
    // addFile does not report a missing file, so the resource is checked beforehand; without this
    // test the button could end up with an icon that paints nothing.
    if (!QFile::exists(file)) return QApplication::style()->standardIcon(own);
    QIcon icon;
    icon.addFile(file, QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

// Changes only the attributes asked for. A null family, a size of 0 and bold false leave their
// attribute unset, and Qt lets a widget inherit unset font attributes from its parent.
// fontOf(nullptr, 0, true), for example, makes text bold in whatever family and size surrounds it.
QFont fontOf(const char* family, int pointSize, bool bold)
{
    QFont f;
    if (family) f.setFamily(QString::fromLatin1(family));
    if (pointSize > 0) f.setPointSize(pointSize);
    // Not written as setBold(bold): an explicit false would count as set and would override a bold
    // font inherited from the parent.
    if (bold) {
        // 75 is the bold weight on Qt's 0 to 99 font scale, and 50, used in plainFont, is the
        // normal one.
        f.setBold(true);
        f.setWeight(75);
    }
    return f;
}

// The opposite of fontOf: it sets normal weight explicitly, so a widget stays unbold inside a bold
// parent. `setUnderline` decides whether the underline attribute is touched at all, and
// `underline` is the value it then gets; with setUnderline false the second argument has no
// effect.
QFont plainFont(bool setUnderline, bool underline)
{
    QFont f;
    f.setBold(false);
    f.setWeight(50);
    if (setUnderline) f.setUnderline(underline);
    return f;
}

// Looks a text up under the context name that translation files have to use for this form. The
// source texts are German and are returned as they are when no installed translator knows them.
// They are read as UTF-8, so this source has to keep that encoding for the umlauts to come out
// right.
QString tr(const char* text)
{
    return QCoreApplication::translate("interactivesettingswidget", text);
}

} // namespace

// The position in this array is the entry's index in orientationBox, and the `designs` texts in
// retranslateUi follow the same order: index 3 is compact32.png with the compact compass, index 7
// is radar60.png with the medium radar. An entry added or moved here has to be added or moved
// there, and the array's size is fixed at 12 in both places.
const char* const interactivesettingswidget::compassIcons[12] = {
    "compass60.png",     "compass96.png",     "compass48.png",      "compact32.png",
    "compassDial60.png", "compassDial96.png", "compassDial48.png",  "radar60.png",
    "radar96.png",       "radar48.png",       "compassToolbar.png", "radarToolbar.png"};

// Fills an empty `root`, which owns everything created here, directly or through containers. It is
// meant to run once per widget, as root cannot take a second layout. The members are plain
// pointers into this tree and become invalid when root is destroyed.
void interactivesettingswidget::setupUi(QWidget* root)
{
    // A name the caller has already given stays, so style rules or lookups that use it go on
    // working.
    if (root->objectName().isEmpty()) root->setObjectName(QStringLiteral("interactivesettingswidget"));
    root->resize(800, 524);

    // Three sizes of one bold face: 11 points for page headings, 10 for the category list and 9
    // for headings inside a page.
    const QFont headerFont = fontOf("Segoe UI", 11, true);
    const QFont listFont = fontOf("Segoe UI", 10, true);
    const QFont smallHeaderFont = fontOf("Segoe UI", 9, true);
    QFont buttonListFont;
    buttonListFont.setFamily(QStringLiteral("MS Shell Dlg 2"));
    buttonListFont.setPointSize(8);
    const QFont boldFont = fontOf(nullptr, 0, true);
    // These three share normal weight and differ in the underline: `plain` leaves it to
    // inheritance, `underlined` switches it on, and plainNoUnderline switches it off for widgets
    // whose parent is underlined.
    const QFont plain = plainFont(false, false);
    const QFont underlined = plainFont(true, true);
    const QFont plainNoUnderline = plainFont(true, false);
    // Sets nothing but the underline, so family, size and weight are still inherited.
    QFont underlinedTitle;
    underlinedTitle.setUnderline(true);

    // The outermost column. mainWidget becomes its first row and the presets bar its second, both
    // added further down once they are filled.
    verticalLayout = makeLayout<QVBoxLayout>(root, "verticalLayout", 0, 3, 0, 3, 0);
    mainWidget = make<QWidget>(root, "mainWidget");
    horizontalLayout = makeLayout<QHBoxLayout>(mainWidget, "horizontalLayout", 0, 0, 0, 0, 6);
    // The left column: a heading with the category list below it.
    widget_3 = make<QWidget>(mainWidget, "widget_3");
    verticalLayout_3 = makeLayout<QVBoxLayout>(widget_3, "verticalLayout_3", 6, 0, 4, 0, 0);
    headerLabel = make<QLabel>(widget_3, "headerLabel");
    headerLabel->setFont(headerFont);
    headerLabel->setIndent(7);
    verticalLayout_3->addWidget(headerLabel);
    catList = make<QListWidget>(widget_3, "catList");
    // An item constructed with the list as parent appends itself and is owned by the list, so the
    // pointer can be dropped. Row i stands for page i of tabWidget, which makes 14 rows for pages
    // 0 to 13; the captions follow in retranslateUi.
    for (int i = 0; i < 14; ++i) new QListWidgetItem(catList);
    catList->setFont(listFont);
    catList->setProperty("showDropIndicator", QVariant(false));
    catList->setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalLayout_3->addWidget(catList);
    horizontalLayout->addWidget(widget_3);

    widget_4 = make<QWidget>(mainWidget, "widget_4");
    // 16777215 is Qt's largest widget size, which means no upper limit.
    widget_4->setMaximumSize(QSize(16777215, 16777215));
    verticalLayout_4 = makeLayout<QVBoxLayout>(widget_4, "verticalLayout_4", 4, 8, 0, 0, 0);
    groupBox = make<QGroupBox>(widget_4, "groupBox");
    verticalLayout_5 = makeLayoutDefaults<QVBoxLayout>(groupBox, "verticalLayout_5", 0, 0, 1, 0, dflt);
    // Shows one page at a time. A page's index is the order of the addWidget calls below, so
    // inserting or removing a page shifts those behind it, and the rows of catList and the `pages`
    // texts have to move along.
    tabWidget = make<QStackedWidget>(groupBox, "tabWidget");
    tabWidget->setFrameShape(QFrame::NoFrame);
    tabWidget->setFrameShadow(QFrame::Plain);

    // Page 0: general.
    commonPage = make<QWidget>(nullptr, "commonPage");
    // A page starts without a parent and belongs to tabWidget from the addWidget call at the end
    // of its block. Leaving that call out would leave the page unowned and out of reach of
    // connectSlotsByName, which searches the children of root.
    verticalLayout_13 = makeLayoutDefaults<QVBoxLayout>(commonPage, "verticalLayout_13", 4, dflt, 2, dflt, 4);
    headerLabelCommon = make<QLabel>(commonPage, "headerLabelCommon");
    headerLabelCommon->setFont(headerFont);
    verticalLayout_13->addWidget(headerLabelCommon);
    groupBox_8 = make<QGroupBox>(commonPage, "groupBox_8");
    // Made without the helpers because spacing and all four margins stay as the style sets them.
    horizontalLayout_5 = new QHBoxLayout(groupBox_8);
    horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
    titleEdit = make<QLineEdit>(groupBox_8, "titleEdit");
    titleEdit->setMinimumSize(QSize(0, 20));
    horizontalLayout_5->addWidget(titleEdit);
    verticalLayout_13->addWidget(groupBox_8);
    // This box gets no layout here. Its children are placed by coordinates, which
    // gridFromPlacement later turns into a grid, so the numbers decide about rows and columns. By
    // y there are three rows: text colour at 18 and 22, shadow colour at 46 and 50, background at
    // 74 and 78. The order of creation differs from that: the background button comes first.
    titleColorBox = make<QGroupBox>(commonPage, "titleColorBox");
    bgClrButton = make<QPushButton>(titleColorBox, "bgClrButton");
    bgClrButton->setGeometry(QRect(156, 74, 33, 23));
    bgClrButton->setFont(plain);
    // A 21 by 15 icon in a 33 by 23 button leaves 6 pixels at the sides and 4 above and below. No
    // icon is set here, for this button or for the two other colour buttons.
    bgClrButton->setIconSize(QSize(21, 15));
    txtClrButton = make<QPushButton>(titleColorBox, "txtClrButton");
    txtClrButton->setGeometry(QRect(156, 18, 33, 23));
    txtClrButton->setFont(plain);
    txtClrButton->setIconSize(QSize(21, 15));
    label_13 = make<QLabel>(titleColorBox, "label_13");
    label_13->setGeometry(QRect(44, 22, 105, 16));
    label_13->setAlignment(alignRight);
    label_14 = make<QLabel>(titleColorBox, "label_14");
    label_14->setGeometry(QRect(40, 50, 109, 16));
    label_14->setAlignment(alignRight);
    bgColorLabel = make<QLabel>(titleColorBox, "bgColorLabel");
    bgColorLabel->setGeometry(QRect(40, 78, 109, 16));
    bgColorLabel->setAlignment(alignRight);
    shadowClrButton = make<QPushButton>(titleColorBox, "shadowClrButton");
    shadowClrButton->setGeometry(QRect(156, 46, 33, 23));
    shadowClrButton->setFont(plain);
    shadowClrButton->setIconSize(QSize(21, 15));
    verticalLayout_13->addWidget(titleColorBox);
    logoBox = make<QGroupBox>(commonPage, "logoBox");
    logoImage = make<QLineEdit>(logoBox, "logoImage");
    // The captions end at the same x although their widths differ: label_12 at 10 + 111 = 121 and
    // label_15 at 50 + 71 = 121. The fields start at 130. When a caption's width changes, its x
    // has to change with it to keep that edge.
    logoImage->setGeometry(QRect(130, 24, 411, 20));
    logoImage->setReadOnly(false);
    logoUrlEdit = make<QLineEdit>(logoBox, "logoUrlEdit");
    logoUrlEdit->setGeometry(QRect(130, 56, 411, 20));
    label_15 = make<QLabel>(logoBox, "label_15");
    label_15->setGeometry(QRect(50, 58, 71, 16));
    label_15->setAlignment(alignRight);
    label_12 = make<QLabel>(logoBox, "label_12");
    label_12->setGeometry(QRect(10, 26, 111, 16));
    label_12->setAlignment(alignRight);
    logoImageButton = make<QPushButton>(logoBox, "logoImageButton");
    logoImageButton->setGeometry(QRect(550, 20, 32, 30));
    logoImageButton->setFont(plain);
    logoImageButton->setIcon(themeOrProgramIcon("open", QStyle::SP_DialogOpenButton));
    logoImageButton->setIconSize(QSize(16, 16));
    verticalLayout_13->addWidget(logoBox);
    groupBox_4 = make<QGroupBox>(commonPage, "groupBox_4");
    horizontalLayout_7 = new QHBoxLayout(groupBox_4);
    horizontalLayout_7->setObjectName(QStringLiteral("horizontalLayout_7"));
    descriptionEdit = make<QLineEdit>(groupBox_4, "descriptionEdit");
    descriptionEdit->setMinimumSize(QSize(0, 20));
    horizontalLayout_7->addWidget(descriptionEdit);
    verticalLayout_13->addWidget(groupBox_4);
    advancedBox = make<QGroupBox>(commonPage, "advancedBox");
    {
        // A newly made policy has no height-for-width flag, so the box's own flag is copied over
        // before the policy replaces the old one. The fixed vertical policy keeps the box at its
        // preferred height; spare height goes to the spacer at the page's end.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(advancedBox->sizePolicy().hasHeightForWidth());
        advancedBox->setSizePolicy(policy);
    }
    // The font is meant for the title, but child widgets inherit it. That is why the children of
    // this box are each given plainNoUnderline; a new child without it would appear underlined.
    advancedBox->setFont(underlined);
    advancedBox->setAlignment(alignTopLeft);
    advancedBox->setFlat(false);
    // A checkable group box starts checked, and while it is unchecked Qt disables its children.
    // The same holds for the other checkable boxes of this form that have no setChecked call.
    advancedBox->setCheckable(true);
    showWebGLWarning = make<QCheckBox>(advancedBox, "showWebGLWarning");
    showWebGLWarning->setGeometry(QRect(12, 50, 211, 17));
    showWebGLWarning->setFont(plainNoUnderline);
    extensionBox = make<QComboBox>(advancedBox, "extensionBox");
    // Empty entries reserve the indexes: 0 is for *.js and 1 for *.json. retranslateUi uses
    // setItemText, which ignores an index that does not exist, so an entry missing here would
    // simply have no text and no row.
    extensionBox->addItem(QString());
    extensionBox->addItem(QString());
    extensionBox->setGeometry(QRect(224, 18, 81, 22));
    extensionBox->setFont(plainNoUnderline);
    label_17 = make<QLabel>(advancedBox, "label_17");
    label_17->setGeometry(QRect(14, 20, 201, 20));
    label_17->setFont(plainNoUnderline);
    label_17->setAlignment(alignRight);
    hotspotsBox = make<QCheckBox>(advancedBox, "hotspotsBox");
    hotspotsBox->setGeometry(QRect(12, 72, 579, 17));
    hotspotsBox->setFont(plainNoUnderline);
    verticalLayout_13->addWidget(advancedBox);
    verticalLayout_13->addItem(verticalSpacer());
    tabWidget->addWidget(commonPage);

    // Page 1: size and quality.
    sizeQualityPage = make<QWidget>(nullptr, "sizeQualityPage");
    verticalLayout_10 =
        makeLayoutDefaults<QVBoxLayout>(sizeQualityPage, "verticalLayout_10", 6, dflt, 6, dflt, 4);
    headerLabelSize = make<QLabel>(sizeQualityPage, "headerLabelSize");
    headerLabelSize->setFont(headerFont);
    verticalLayout_10->addWidget(headerLabelSize);
    displaySizeBox = make<QGroupBox>(sizeQualityPage, "displaySizeBox");
    pageSizeBox = make<QCheckBox>(displaySizeBox, "pageSizeBox");
    pageSizeBox->setGeometry(QRect(12, 24, 351, 17));
    pageWidthEdit = make<QSpinBox>(displaySizeBox, "pageWidthEdit");
    pageWidthEdit->setGeometry(QRect(18, 72, 71, 21));
    // A spin box starts at 0, and setRange pulls the value into the new range, so the field shows
    // 50 until something sets it. Later values outside 50 to 4096 are likewise moved to the nearer
    // limit.
    pageWidthEdit->setRange(50, 4096);
    pageHeightEdit = make<QSpinBox>(displaySizeBox, "pageHeightEdit");
    pageHeightEdit->setGeometry(QRect(106, 72, 71, 21));
    pageHeightEdit->setRange(50, 4096);
    widthLabel = make<QLabel>(displaySizeBox, "widthLabel");
    widthLabel->setGeometry(QRect(18, 50, 69, 16));
    heightLabel = make<QLabel>(displaySizeBox, "heightLabel");
    heightLabel->setGeometry(QRect(110, 50, 89, 16));
    pageSizeUnit = make<QComboBox>(displaySizeBox, "pageSizeUnit");
    // Index 0 is pixels and index 1 percent. One unit box serves both the width and the height
    // field.
    pageSizeUnit->addItem(QString());
    pageSizeUnit->addItem(QString());
    pageSizeUnit->setGeometry(QRect(188, 72, 91, 22));
    verticalLayout_10->addWidget(displaySizeBox);
    outputSizeBox = make<QGroupBox>(sizeQualityPage, "outputSizeBox");
    pixelSizeLabel = make<QLabel>(outputSizeBox, "pixelSizeLabel");
    pixelSizeLabel->setGeometry(QRect(100, 46, 381, 16));
    scaleBox = make<QComboBox>(outputSizeBox, "scaleBox");
    // One entry for each step of 5 from 100% down to 10%: (100 - 10) / 5 + 1 = 19.
    for (int i = 0; i < 19; ++i) scaleBox->addItem(QString());
    scaleBox->setGeometry(QRect(16, 42, 77, 22));
    jpgQualityBox = make<QComboBox>(outputSizeBox, "jpgQualityBox");
    // Low, normal and high quality in this order. A combo box selects its first entry when that is
    // added, so low quality is current until other code picks one.
    for (int i = 0; i < 3; ++i) jpgQualityBox->addItem(QString());
    jpgQualityBox->setGeometry(QRect(16, 104, 245, 22));
    label = make<QLabel>(outputSizeBox, "label");
    label->setGeometry(QRect(16, 82, 221, 16));
    label_3 = make<QLabel>(outputSizeBox, "label_3");
    label_3->setGeometry(QRect(20, 20, 221, 16));
    verticalLayout_10->addWidget(outputSizeBox);
    verticalLayout_10->addItem(verticalSpacer());
    tabWidget->addWidget(sizeQualityPage);

    // Page 2: field of view.
    fovPage = make<QWidget>(nullptr, "fovPage");
    verticalLayout_14 = makeLayoutDefaults<QVBoxLayout>(fovPage, "verticalLayout_14", 6, dflt, 6, dflt, 0);
    headerLabelFov = make<QLabel>(fovPage, "headerLabelFov");
    headerLabelFov->setFont(headerFont);
    verticalLayout_14->addWidget(headerLabelFov);
    groupBox_6 = make<QGroupBox>(fovPage, "groupBox_6");
    // The button stands below the three rows of fields, whose y values are 32, 60 and 88.
    previewButton = make<QPushButton>(groupBox_6, "previewButton");
    previewButton->setGeometry(QRect(132, 120, 197, 25));
    previewButton->setFont(boldFont);
    // Makes one field of a 3 by 3 table: the columns lie at x 124, 200 and 276 for minimum, start
    // and maximum, the rows at y 32, 60 and 88 for pan, tilt and field of view. Columns are 76
    // apart with fields 65 wide, which leaves 11 between them. With `display` set the field only
    // shows a value: it is disabled and read-only.
    auto fovBox = [&](const char* name, int x, int y, double lo, double hi, bool display) {
        auto* box = make<QDoubleSpinBox>(groupBox_6, name);
        box->setGeometry(QRect(x, y, 65, 21));
        if (display) {
            box->setEnabled(false);
            box->setReadOnly(true);
        }
        // The range also holds for values set by code, even in the display-only fields: a pan of
        // 400 would end up as 360.
        box->setRange(lo, hi);
        return box;
    };
    // The pan limits are for display, and just the starting direction between them can be edited.
    // The tilt row works the same way.
    panMin = fovBox("panMin", 124, 32, 0, 360, true);
    pan = fovBox("pan", 200, 32, 0, 360, false);
    panMax = fovBox("panMax", 276, 32, 0, 360, true);
    tiltMin = fovBox("tiltMin", 124, 60, -90, 90, true);
    tiltMin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    tilt = fovBox("tilt", 200, 60, -90, 90, false);
    tiltMax = fovBox("tiltMax", 276, 60, -90, 90, true);
    // Unlike the pan and tilt limits, the smallest and largest field of view can be edited. The
    // range begins at 0.1, so a field of view of zero degrees cannot be entered, and the fields
    // start at 0.1 rather than 0.
    hfovMin = fovBox("hfovMin", 124, 88, 0.1, 165, false);
    hfov = fovBox("hfov", 200, 88, 0.1, 165, false);
    hfovMax = fovBox("hfovMax", 276, 88, 0.1, 165, false);
    label_27 = make<QLabel>(groupBox_6, "label_27");
    label_27->setGeometry(QRect(28, 36, 85, 16));
    label_27->setAlignment(alignRight);
    label_28 = make<QLabel>(groupBox_6, "label_28");
    label_28->setGeometry(QRect(28, 64, 85, 16));
    label_28->setAlignment(alignRight);
    label_29 = make<QLabel>(groupBox_6, "label_29");
    label_29->setGeometry(QRect(28, 92, 85, 16));
    label_29->setAlignment(alignRight);
    label_30 = make<QLabel>(groupBox_6, "label_30");
    // Headings for the outer columns: x 136 and 288 are each 12 to the right of their fields at
    // 124 and 276. The middle column has no heading.
    label_30->setGeometry(QRect(136, 14, 45, 16));
    label_31 = make<QLabel>(groupBox_6, "label_31");
    label_31->setGeometry(QRect(288, 14, 45, 16));
    verticalLayout_14->addWidget(groupBox_6);
    verticalLayout_14->addItem(verticalSpacer());
    // Added behind the spacer, so it sits at the bottom edge of the page. Word wrap lets its
    // height follow the page's width.
    fovInfoLabel = make<QLabel>(fovPage, "fovInfoLabel");
    fovInfoLabel->setFrameShape(QFrame::NoFrame);
    fovInfoLabel->setFrameShadow(QFrame::Plain);
    fovInfoLabel->setAlignment(alignTopLeft);
    fovInfoLabel->setWordWrap(true);
    verticalLayout_14->addWidget(fovInfoLabel);
    tabWidget->addWidget(fovPage);

    // Page 3: the viewer's controls.
    toolbarPage = make<QWidget>(nullptr, "toolbarPage");
    // The spacing of -1 keeps the style's distance between the boxes, and the top margin of 6
    // matches the pages after it.
    verticalLayout_19 =
        makeLayoutDefaults<QVBoxLayout>(toolbarPage, "verticalLayout_19", -1, dflt, 6, dflt, 0);
    headerLabelControls = make<QLabel>(toolbarPage, "headerLabelControls");
    headerLabelControls->setFont(headerFont);
    verticalLayout_19->addWidget(headerLabelControls);
    addTBBox = make<QGroupBox>(toolbarPage, "addTBBox");
    addTBBox->setCheckable(true);
    verticalLayout_25 = makeLayout<QVBoxLayout>(addTBBox, "verticalLayout_25", 4, 12, 8, 4, 4);
    hideToolbarBox = make<QCheckBox>(addTBBox, "hideToolbarBox");
    verticalLayout_25->addWidget(hideToolbarBox);
    // Two nested widgets: widget_9 has a layout that keeps the design selector to the left, while
    // widget_8 holds the selector and its heading by coordinates until gridFromPlacement gives it
    // a grid.
    widget_9 = make<QWidget>(addTBBox, "widget_9");
    horizontalLayout_9 = makeLayoutDefaults<QHBoxLayout>(widget_9, "horizontalLayout_9", -1, 12, 4, dflt, 0);
    widget_8 = make<QWidget>(widget_9, "widget_8");
    designBox = make<QComboBox>(widget_8, "designBox");
    // File names count from 1 and combo entries from 0: controls1_s.png becomes index 0 with the
    // text \"Typ 1\", controls8_s.png index 7 with \"Typ 8\".
    for (int i = 1; i <= 8; ++i) {
        QIcon icon;
        icon.addFile(QStringLiteral(":/toolbar/BMPS/tbdesigns/controls%1_s.png").arg(i), QSize(),
                     QIcon::Normal, QIcon::Off);
        designBox->addItem(icon, QString());
    }
    designBox->setGeometry(QRect(0, 24, 391, 38));
    // The pictures are wide strips. Without this size the combo box would scale them down to the
    // style's small icon size.
    designBox->setIconSize(QSize(300, 33));
    designLabel = make<QLabel>(widget_8, "designLabel");
    designLabel->setGeometry(QRect(2, 0, 381, 20));
    designLabel->setFont(smallHeaderFont);
    designLabel->setAlignment(alignLeft);
    horizontalLayout_9->addWidget(widget_8);
    horizontalLayout_9->addItem(horizontalSpacer());
    verticalLayout_25->addWidget(widget_9);
    widget_2 = make<QWidget>(addTBBox, "widget_2");
    horizontalLayout_8 = makeLayoutDefaults<QHBoxLayout>(widget_2, "horizontalLayout_8", 8, 12, 0, dflt, 0);
    positionLabel = make<QLabel>(widget_2, "positionLabel");
    positionLabel->setMinimumSize(QSize(71, 16));
    positionLabel->setAlignment(alignRight);
    horizontalLayout_8->addWidget(positionLabel);
    positionBox = make<QComboBox>(widget_2, "positionBox");
    // Centred, full width, left and right, in this order; the texts are set by these indexes.
    for (int i = 0; i < 4; ++i) positionBox->addItem(QString());
    horizontalLayout_8->addWidget(positionBox);
    horizontalLayout_8->addItem(horizontalSpacer());
    verticalLayout_25->addWidget(widget_2);
    tbButtonsBox = make<QWidget>(addTBBox, "tbButtonsBox");
    verticalLayout_23 =
        makeLayoutDefaults<QVBoxLayout>(tbButtonsBox, "verticalLayout_23", 6, dflt, 8, dflt, 11);
    buttonsLabel = make<QLabel>(tbButtonsBox, "buttonsLabel");
    buttonsLabel->setFont(smallHeaderFont);
    verticalLayout_23->addWidget(buttonsLabel);
    tbButtonsList = make<QListWidget>(tbButtonsBox, "tbButtonsList");
    // One row for each text in the `buttons` array of retranslateUi. The items carry no data of
    // their own, so the row number is what tells them apart.
    for (int i = 0; i < 8; ++i) {
        auto* item = new QListWidgetItem(tbButtonsList);
        // Giving an item a check state is what makes its check box appear.
        item->setCheckState(Qt::Unchecked);
        // Enabled is the only flag, so a row can neither be selected nor edited, and a click does
        // not change its check mark either, as that needs Qt::ItemIsUserCheckable. The mark
        // changes when code calls setCheckState.
        item->setFlags(Qt::ItemIsEnabled);
    }
    tbButtonsList->setFont(buttonListFont);
    tbButtonsList->setAcceptDrops(false);
    tbButtonsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tbButtonsList->setAlternatingRowColors(false);
    tbButtonsList->setSelectionBehavior(QAbstractItemView::SelectRows);
    tbButtonsList->setLayoutMode(QListView::SinglePass);
    tbButtonsList->setSpacing(2);
    tbButtonsList->setViewMode(QListView::ListMode);
    tbButtonsList->setUniformItemSizes(false);
    tbButtonsList->setWordWrap(false);
    tbButtonsList->setSelectionRectVisible(false);
    verticalLayout_23->addWidget(tbButtonsList);
    verticalLayout_25->addWidget(tbButtonsBox);
    verticalLayout_19->addWidget(addTBBox);
    panoCloseButton = make<QGroupBox>(toolbarPage, "panoCloseButton");
    panoCloseButton->setCheckable(true);
    panoCloseButton->setChecked(true);
    label_16 = make<QLabel>(panoCloseButton, "label_16");
    label_16->setGeometry(QRect(12, 28, 75, 20));
    label_16->setAlignment(alignRight);
    closeButtonActionBox = make<QComboBox>(panoCloseButton, "closeButtonActionBox");
    // The three actions go with three widgets that share one place, x 280 and width 311:
    // historyCloseLabel explains index 0, closeUrlEdit takes the address for index 1 and
    // closeJavaScriptEdit the script for index 2. setupUi hides none of them, so showing the one
    // that fits the chosen action is left to the code that uses the form.
    for (int i = 0; i < 3; ++i) closeButtonActionBox->addItem(QString());
    closeButtonActionBox->setGeometry(QRect(95, 28, 177, 22));
    closeUrlEdit = make<QLineEdit>(panoCloseButton, "closeUrlEdit");
    closeUrlEdit->setGeometry(QRect(280, 28, 311, 20));
    closeJavaScriptEdit = make<QPlainTextEdit>(panoCloseButton, "closeJavaScriptEdit");
    closeJavaScriptEdit->setGeometry(QRect(280, 28, 311, 42));
    historyCloseLabel = make<QLabel>(panoCloseButton, "historyCloseLabel");
    historyCloseLabel->setGeometry(QRect(280, 20, 311, 56));
    historyCloseLabel->setAlignment(alignLeft);
    historyCloseLabel->setWordWrap(true);
    // No spacer follows on this page, as the button list expands by its own size policy and takes
    // the spare height.
    verticalLayout_19->addWidget(panoCloseButton);
    tabWidget->addWidget(toolbarPage);

    // Page 4: audio.
    audioPage = make<QWidget>(nullptr, "audioPage");
    // The three check boxes below are created in the reverse of their order on screen. Their y
    // values count: automatic play at 62, loop at 86 and use for the whole tour at 110.
    verticalLayout_15 = makeLayoutDefaults<QVBoxLayout>(audioPage, "verticalLayout_15", -1, dflt, 6, dflt, 4);
    headerLabelAudio = make<QLabel>(audioPage, "headerLabelAudio");
    headerLabelAudio->setFont(headerFont);
    verticalLayout_15->addWidget(headerLabelAudio);
    groupBox_5 = make<QGroupBox>(audioPage, "groupBox_5");
    audioGlobalBox = make<QCheckBox>(groupBox_5, "audioGlobalBox");
    audioGlobalBox->setGeometry(QRect(12, 110, 361, 17));
    label_4 = make<QLabel>(groupBox_5, "label_4");
    label_4->setGeometry(QRect(26, 26, 51, 20));
    label_4->setAlignment(alignRight);
    soundFile = make<QLineEdit>(groupBox_5, "soundFile");
    soundFile->setGeometry(QRect(90, 26, 289, 20));
    soundFile->setReadOnly(false);
    audioLoop = make<QCheckBox>(groupBox_5, "audioLoop");
    audioLoop->setGeometry(QRect(12, 86, 211, 17));
    audioAutoPlay = make<QCheckBox>(groupBox_5, "audioAutoPlay");
    audioAutoPlay->setGeometry(QRect(12, 62, 211, 17));
    soundFileButton = make<QPushButton>(groupBox_5, "soundFileButton");
    soundFileButton->setGeometry(QRect(382, 22, 32, 30));
    soundFileButton->setFont(plain);
    // The same icon and button size as for the logo file, so both file choosers look alike.
    soundFileButton->setIcon(themeOrProgramIcon("open", QStyle::SP_DialogOpenButton));
    soundFileButton->setIconSize(QSize(16, 16));
    verticalLayout_15->addWidget(groupBox_5);
    verticalLayout_15->addItem(verticalSpacer());
    tabWidget->addWidget(audioPage);

    // Page 5: information box.
    infoBoxPage = make<QWidget>(nullptr, "infoBoxPage");
    verticalLayout_18 =
        makeLayoutDefaults<QVBoxLayout>(infoBoxPage, "verticalLayout_18", -1, dflt, 6, dflt, 0);
    headerLabelInfoBox = make<QLabel>(infoBoxPage, "headerLabelInfoBox");
    headerLabelInfoBox->setFont(headerFont);
    verticalLayout_18->addWidget(headerLabelInfoBox);
    groupBox_7 = make<QGroupBox>(infoBoxPage, "groupBox_7");
    verticalLayout_16 = new QVBoxLayout(groupBox_7);
    verticalLayout_16->setObjectName(QStringLiteral("verticalLayout_16"));
    // A plain text editor, so HTML is entered and read back as source text and is not rendered
    // while typing.
    infoTextEdit = make<QPlainTextEdit>(groupBox_7, "infoTextEdit");
    // Only the height has a minimum; 0 for the width sets no limit there.
    infoTextEdit->setMinimumSize(QSize(0, 187));
    verticalLayout_16->addWidget(infoTextEdit);
    infoGlobalBox = make<QCheckBox>(groupBox_7, "infoGlobalBox");
    verticalLayout_16->addWidget(infoGlobalBox);
    verticalLayout_18->addWidget(groupBox_7);
    verticalLayout_18->addItem(verticalSpacer());
    infoBoxInfoLabel = make<QLabel>(infoBoxPage, "infoBoxInfoLabel");
    infoBoxInfoLabel->setFrameShape(QFrame::NoFrame);
    infoBoxInfoLabel->setFrameShadow(QFrame::Plain);
    infoBoxInfoLabel->setAlignment(alignTopLeft);
    infoBoxInfoLabel->setWordWrap(true);
    verticalLayout_18->addWidget(infoBoxInfoLabel);
    tabWidget->addWidget(infoBoxPage);

    // Page 6: auto-play.
    autoPlayPage = make<QWidget>(nullptr, "autoPlayPage");
    verticalLayout_20 =
        makeLayoutDefaults<QVBoxLayout>(autoPlayPage, "verticalLayout_20", -1, dflt, 6, dflt, 4);
    headerLabelAutoPlay = make<QLabel>(autoPlayPage, "headerLabelAutoPlay");
    headerLabelAutoPlay->setFont(headerFont);
    verticalLayout_20->addWidget(headerLabelAutoPlay);
    autoPlayBox = make<QGroupBox>(autoPlayPage, "autoPlayBox");
    autoPlayBox->setCheckable(true);
    // The box has a real layout whose rows are widget_10, widget_11 and groupBox_2. Of these
    // widget_10 has a layout as well, while the other two place their children by coordinates and
    // get grids later.
    verticalLayout_26 =
        makeLayoutDefaults<QVBoxLayout>(autoPlayBox, "verticalLayout_26", 6, dflt, 0, dflt, 0);
    widget_10 = make<QWidget>(autoPlayBox, "widget_10");
    horizontalLayout_10 =
        makeLayoutDefaults<QHBoxLayout>(widget_10, "horizontalLayout_10", 7, dflt, 0, dflt, 0);
    label_6 = make<QLabel>(widget_10, "label_6");
    label_6->setAlignment(alignRight);
    horizontalLayout_10->addWidget(label_6);
    restartEditD = make<QDoubleSpinBox>(widget_10, "restartEditD");
    // Limits the width alone, so the field does not spread over the row; the height stays
    // unlimited.
    restartEditD->setMaximumSize(QSize(74, 16777215));
    restartEditD->setDecimals(2);
    // From 0 to 600 seconds, so at most ten minutes. The value comes after the range, because a
    // value is checked against the range in force at that moment: the default upper limit of a
    // double spin box is 99.99.
    restartEditD->setRange(0, 600);
    restartEditD->setValue(5);
    horizontalLayout_10->addWidget(restartEditD);
    label_5 = make<QLabel>(widget_10, "label_5");
    horizontalLayout_10->addWidget(label_5);
    verticalLayout_26->addWidget(widget_10);
    // Holds a single check box. A widget with no layout reports no useful size to the column
    // around it, which is why even this one is in the list for gridFromPlacement.
    widget_11 = make<QWidget>(autoPlayBox, "widget_11");
    hideOnInactivityBox = make<QCheckBox>(widget_11, "hideOnInactivityBox");
    hideOnInactivityBox->setGeometry(QRect(30, 4, 531, 20));
    verticalLayout_26->addWidget(widget_11);
    // The rows by y are the reference at 26, pan rate at 62, tilt rate at 90, zoom rate at 118 and
    // the return to level at 154. The zoom caption is created before the tilt field, so the source
    // order is no guide to the rows.
    groupBox_2 = make<QGroupBox>(autoPlayBox, "groupBox_2");
    groupBox_2->setFlat(true);
    label_10 = make<QLabel>(groupBox_2, "label_10");
    label_10->setGeometry(QRect(12, 28, 191, 20));
    label_10->setAlignment(alignRight);
    autoPanLabel = make<QLabel>(groupBox_2, "autoPanLabel");
    autoPanLabel->setGeometry(QRect(12, 64, 191, 20));
    autoPanLabel->setAlignment(alignRight);
    autoPanEdit = make<QDoubleSpinBox>(groupBox_2, "autoPanEdit");
    autoPanEdit->setGeometry(QRect(210, 62, 65, 22));
    // A rate in degrees per second with its sign giving the direction, hence a range symmetrical
    // around 0, which means no movement.
    autoPanEdit->setRange(-90, 90);
    autoPanEdit->setValue(0);
    autoZoomLabel = make<QLabel>(groupBox_2, "autoZoomLabel");
    autoZoomLabel->setGeometry(QRect(12, 120, 191, 20));
    autoZoomLabel->setAlignment(alignRight);
    autoTiltEdit = make<QDoubleSpinBox>(groupBox_2, "autoTiltEdit");
    autoTiltEdit->setGeometry(QRect(210, 90, 65, 22));
    autoTiltEdit->setRange(-90, 90);
    autoZoomEdit = make<QDoubleSpinBox>(groupBox_2, "autoZoomEdit");
    autoZoomEdit->setGeometry(QRect(210, 118, 65, 22));
    // Zero and negative rates are excluded. The range alone would leave the field at 0.1, the
    // nearest value to its initial 0, so the starting value of 1 is set explicitly.
    autoZoomEdit->setRange(0.1, 2);
    autoZoomEdit->setSingleStep(0.1);
    autoZoomEdit->setValue(1);
    autoTiltLabel = make<QLabel>(groupBox_2, "autoTiltLabel");
    autoTiltLabel->setGeometry(QRect(12, 92, 191, 20));
    autoTiltLabel->setAlignment(alignRight);
    autoReferenceBox = make<QComboBox>(groupBox_2, "autoReferenceBox");
    autoReferenceBox->addItem(QString());
    autoReferenceBox->addItem(QString());
    autoReferenceBox->setGeometry(QRect(210, 26, 131, 22));
    returnToLevelBox = make<QCheckBox>(groupBox_2, "returnToLevelBox");
    returnToLevelBox->setGeometry(QRect(210, 154, 361, 17));
    verticalLayout_26->addWidget(groupBox_2);
    verticalLayout_20->addWidget(autoPlayBox);
    // Stands outside autoPlayBox, so its check box stays usable when auto-play is unchecked.
    widget = make<QWidget>(autoPlayPage, "widget");
    littlePlanetIntroBox = make<QCheckBox>(widget, "littlePlanetIntroBox");
    littlePlanetIntroBox->setGeometry(QRect(32, 8, 361, 17));
    verticalLayout_20->addWidget(widget);
    verticalLayout_20->addItem(verticalSpacer());
    tabWidget->addWidget(autoPlayPage);

    // Page 7: mouse, touch and gyroscope control.
    controlPage = make<QWidget>(nullptr, "controlPage");
    // On this page the combo boxes are created from the bottom row up: by y the mouse mode is at
    // 26, the touch mode at 58 and the zoom target at 90.
    verticalLayout_21 =
        makeLayoutDefaults<QVBoxLayout>(controlPage, "verticalLayout_21", -1, dflt, 6, dflt, 4);
    headerLabelControl = make<QLabel>(controlPage, "headerLabelControl");
    headerLabelControl->setFont(headerFont);
    verticalLayout_21->addWidget(headerLabelControl);
    groupBox_10 = make<QGroupBox>(controlPage, "groupBox_10");
    label_18 = make<QLabel>(groupBox_10, "label_18");
    label_18->setGeometry(QRect(10, 30, 141, 16));
    label_18->setAlignment(alignRight);
    label_19 = make<QLabel>(groupBox_10, "label_19");
    label_19->setGeometry(QRect(10, 62, 141, 16));
    label_19->setAlignment(alignRight);
    label_22 = make<QLabel>(groupBox_10, "label_22");
    label_22->setGeometry(QRect(10, 94, 141, 16));
    label_22->setAlignment(alignRight);
    addGyro = make<QCheckBox>(groupBox_10, "addGyro");
    addGyro->setGeometry(QRect(12, 136, 305, 17));
    zoomToBox = make<QComboBox>(groupBox_10, "zoomToBox");
    // For the zoom target index 0 is the cursor position and index 1 the image centre. The mouse
    // and touch boxes share a different pair: 0 moves the camera, 1 drags the image.
    zoomToBox->addItem(QString());
    zoomToBox->addItem(QString());
    zoomToBox->setGeometry(QRect(162, 90, 217, 22));
    touchModeBox = make<QComboBox>(groupBox_10, "touchModeBox");
    touchModeBox->addItem(QString());
    touchModeBox->addItem(QString());
    touchModeBox->setGeometry(QRect(162, 58, 217, 22));
    mouseModeBox = make<QComboBox>(groupBox_10, "mouseModeBox");
    mouseModeBox->addItem(QString());
    mouseModeBox->addItem(QString());
    mouseModeBox->setGeometry(QRect(162, 26, 217, 22));
    // A setting separate from addGyro: that one offers the control, this one has it active from
    // the start. Nothing here links the two check boxes.
    gyroEnabled = make<QCheckBox>(groupBox_10, "gyroEnabled");
    gyroEnabled->setGeometry(QRect(12, 160, 305, 17));
    verticalLayout_21->addWidget(groupBox_10);
    verticalLayout_21->addItem(verticalSpacer());
    tabWidget->addWidget(controlPage);

    // Page 8: context menu.
    contextMenuPage = make<QWidget>(nullptr, "contextMenuPage");
    verticalLayout_22 =
        makeLayoutDefaults<QVBoxLayout>(contextMenuPage, "verticalLayout_22", -1, dflt, 6, dflt, 4);
    headerLabelMenu = make<QLabel>(contextMenuPage, "headerLabelMenu");
    headerLabelMenu->setFont(headerFont);
    verticalLayout_22->addWidget(headerLabelMenu);
    contextMenuBox = make<QGroupBox>(contextMenuPage, "contextMenuBox");
    contextMenuBox->setEnabled(true);
    contextMenuBox->setCheckable(true);
    // Has to come after setCheckable, as a group box that is not checkable ignores the state.
    // Starting unchecked means that the menu entries inside are disabled at first.
    contextMenuBox->setChecked(false);
    // The only child of contextMenuBox, placed by coordinates like the children of other boxes.
    // From here inwards real layouts take over.
    contextMenuEntriesBox = make<QGroupBox>(contextMenuBox, "contextMenuEntriesBox");
    contextMenuEntriesBox->setGeometry(QRect(8, 30, 581, 364));
    contextMenuEntriesBox->setAutoFillBackground(false);
    // An alpha of 0 makes the background fully transparent. A style rule without a selector
    // applies to the child widgets too, so the scroll area and its contents are covered by it as
    // well.
    contextMenuEntriesBox->setStyleSheet(QStringLiteral("background-color: rgba(240, 240, 240,0);"));
    contextMenuEntriesBox->setFlat(true);
    verticalLayout_6 = makeLayout<QVBoxLayout>(contextMenuEntriesBox, "verticalLayout_6", 4, 8, 2, 6, 0);
    scrollArea = make<QScrollArea>(contextMenuEntriesBox, "scrollArea");
    scrollArea->setFrameShape(QFrame::NoFrame);
    // Lets the contents follow the width of the visible area; scrolling starts when their minimum
    // height no longer fits. Without it the contents would keep a size of their own.
    scrollArea->setWidgetResizable(true);
    scrollAreaWidgetContents = make<QWidget>(nullptr, "scrollAreaWidgetContents");
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 180, 260));
    verticalLayout_7 = makeLayout<QVBoxLayout>(scrollAreaWidgetContents, "verticalLayout_7", 0, 0, 0, 0, 0);
    // Sets a preferred width and the given vertical policy, keeping the widget's height-for-width
    // flag, which a new policy would lose. The first two blocks of the menu get Minimum, which
    // lets them grow but does not ask for space, and the last gets MinimumExpanding, so it takes
    // what is left.
    auto policyOf = [](QWidget* w, QSizePolicy::Policy vertical) {
        QSizePolicy policy(QSizePolicy::Preferred, vertical);
        policy.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
        w->setSizePolicy(policy);
    };
    // The three check boxes stand in the order of their y values, full screen at 10, view at 36
    // and gyroscope at 60, although they are created from the bottom up.
    topItemBox = make<QWidget>(scrollAreaWidgetContents, "topItemBox");
    policyOf(topItemBox, QSizePolicy::Minimum);
    miGyroControl = make<QCheckBox>(topItemBox, "miGyroControl");
    miGyroControl->setGeometry(QRect(0, 60, 305, 17));
    miViewItems = make<QCheckBox>(topItemBox, "miViewItems");
    miViewItems->setGeometry(QRect(0, 36, 305, 17));
    miFullScreen = make<QCheckBox>(topItemBox, "miFullScreen");
    miFullScreen->setGeometry(QRect(0, 10, 305, 17));
    verticalLayout_7->addWidget(topItemBox);
    miCustomItemBox = make<QGroupBox>(scrollAreaWidgetContents, "miCustomItemBox");
    // Disabled in its own right. Enabling a parent does not enable children that were disabled
    // explicitly, so checking contextMenuBox leaves this box disabled until some code calls
    // setEnabled(true) on it.
    miCustomItemBox->setEnabled(false);
    policyOf(miCustomItemBox, QSizePolicy::Minimum);
    miCustomItemBox->setFont(underlinedTitle);
    miCustomItemBox->setFlat(true);
    miCustomItemBox->setCheckable(true);
    miCustomItemBox->setChecked(false);
    miActionLabel = make<QLabel>(miCustomItemBox, "miActionLabel");
    miActionLabel->setGeometry(QRect(10, 56, 121, 16));
    miActionLabel->setAlignment(alignRight);
    miCaptionLabel = make<QLabel>(miCustomItemBox, "miCaptionLabel");
    miCaptionLabel->setGeometry(QRect(10, 28, 121, 16));
    miCaptionLabel->setAlignment(alignRight);
    miActionEdit = make<QPlainTextEdit>(miCustomItemBox, "miActionEdit");
    // Disabled explicitly on top of the unchecked box around it. A group box that gets checked
    // enables just those children that were not disabled this way, so this field and miCaptionEdit
    // each need a setEnabled(true) of their own.
    miActionEdit->setEnabled(false);
    miActionEdit->setGeometry(QRect(138, 54, 311, 51));
    miActionEdit->setAutoFillBackground(false);
    miActionEdit->setStyleSheet(QStringLiteral("background-color: rgb();"));
    miCaptionEdit = make<QLineEdit>(miCustomItemBox, "miCaptionEdit");
    miCaptionEdit->setEnabled(false);
    miCaptionEdit->setGeometry(QRect(138, 24, 311, 20));
    miCaptionEdit->setAutoFillBackground(false);
    miCaptionEdit->setStyleSheet(QStringLiteral("background-color: rgb();"));
    miCaptionEdit->setReadOnly(false);
    verticalLayout_7->addWidget(miCustomItemBox);
    bottomItemBox = make<QWidget>(scrollAreaWidgetContents, "bottomItemBox");
    policyOf(bottomItemBox, QSizePolicy::MinimumExpanding);
    miAbout = make<QCheckBox>(bottomItemBox, "miAbout");
    miAbout->setGeometry(QRect(0, 10, 305, 17));
    verticalLayout_7->addWidget(bottomItemBox);
    // Passes ownership of the contents to the scroll area. The contents need their layout before
    // this call, because a layout added afterwards would leave them without a proper size.
    scrollArea->setWidget(scrollAreaWidgetContents);
    verticalLayout_6->addWidget(scrollArea);
    verticalLayout_22->addWidget(contextMenuBox);
    verticalLayout_22->addItem(verticalSpacer());
    tabWidget->addWidget(contextMenuPage);

    // Page 9: tour gallery.
    galleryPage = make<QWidget>(nullptr, "galleryPage");
    verticalLayout_17 =
        makeLayoutDefaults<QVBoxLayout>(galleryPage, "verticalLayout_17", 6, dflt, 6, dflt, 0);
    headerLabelGallery = make<QLabel>(galleryPage, "headerLabelGallery");
    headerLabelGallery->setFont(headerFont);
    verticalLayout_17->addWidget(headerLabelGallery);
    addGalleryBox = make<QGroupBox>(galleryPage, "addGalleryBox");
    addGalleryBox->setEnabled(true);
    addGalleryBox->setFont(plain);
    addGalleryBox->setCheckable(true);
    addGalleryBox->setChecked(true);
    verticalLayout_24 =
        makeLayoutDefaults<QVBoxLayout>(addGalleryBox, "verticalLayout_24", 11, dflt, 11, dflt, dflt);
    galleryNavGroup = make<QGroupBox>(addGalleryBox, "galleryNavGroup");
    galleryNavGroup->setEnabled(true);
    galleryNavGroup->setFlat(true);
    galleryNavGroup->setCheckable(false);
    galleryNavBox = make<QComboBox>(galleryNavGroup, "galleryNavBox");
    // Navigation at the image edges, within the controls, or none, in this order.
    for (int i = 0; i < 3; ++i) galleryNavBox->addItem(QString());
    galleryNavBox->setGeometry(QRect(136, 26, 231, 22));
    label_11 = make<QLabel>(galleryNavGroup, "label_11");
    label_11->setGeometry(QRect(10, 28, 117, 20));
    label_11->setAlignment(alignRight);
    verticalLayout_24->addWidget(galleryNavGroup);
    thumbnailGroup = make<QGroupBox>(addGalleryBox, "thumbnailGroup");
    thumbnailGroup->setEnabled(true);
    thumbnailGroup->setFlat(true);
    // Created before the position box but placed below it, at y 60 against 26.
    galleryThumbsVisible = make<QCheckBox>(thumbnailGroup, "galleryThumbsVisible");
    galleryThumbsVisible->setGeometry(QRect(136, 60, 321, 17));
    thumbnailPositionBox = make<QComboBox>(thumbnailGroup, "thumbnailPositionBox");
    thumbnailPositionBox->addItem(QString());
    thumbnailPositionBox->addItem(QString());
    thumbnailPositionBox->setGeometry(QRect(136, 26, 231, 22));
    label_2 = make<QLabel>(thumbnailGroup, "label_2");
    label_2->setGeometry(QRect(10, 28, 117, 20));
    label_2->setAlignment(alignRight);
    verticalLayout_24->addWidget(thumbnailGroup);
    slideshowBox = make<QGroupBox>(addGalleryBox, "slideshowBox");
    slideshowBox->setEnabled(true);
    slideshowBox->setFlat(true);
    slideshowBox->setCheckable(true);
    // Unchecked at the start, so the duration field inside cannot be edited until the slide show
    // is switched on.
    slideshowBox->setChecked(false);
    slideDurationEdit = make<QDoubleSpinBox>(slideshowBox, "slideDurationEdit");
    slideDurationEdit->setGeometry(QRect(136, 26, 141, 21));
    slideDurationEdit->setAlignment(alignRight);
    // Set ahead of the range and the step, since a double spin box rounds to its number of
    // decimals. One decimal is just enough for steps of 0.1.
    slideDurationEdit->setDecimals(1);
    slideDurationEdit->setRange(1, 120);
    slideDurationEdit->setSingleStep(0.1);
    // A SliderPopupLabel where the other captions are plain labels; its text in retranslateUi is a
    // link.
    slideDurationLabel = make<SliderPopupLabel>(slideshowBox, "slideDurationLabel");
    slideDurationLabel->setGeometry(QRect(10, 28, 117, 16));
    slideDurationLabel->setAlignment(alignRight);
    verticalLayout_24->addWidget(slideshowBox);
    verticalLayout_17->addWidget(addGalleryBox);
    // A preferred height of 2 instead of the usual 40 keeps the page's wanted height low, as the
    // information label still follows. The spacer expands all the same when there is room.
    verticalLayout_17->addItem(verticalSpacer(2));
    galleryInfoLabel = make<QLabel>(galleryPage, "galleryInfoLabel");
    galleryInfoLabel->setFrameShape(QFrame::NoFrame);
    galleryInfoLabel->setFrameShadow(QFrame::Plain);
    galleryInfoLabel->setMidLineWidth(0);
    galleryInfoLabel->setScaledContents(false);
    galleryInfoLabel->setAlignment(alignTopLeft);
    galleryInfoLabel->setWordWrap(true);
    galleryInfoLabel->setMargin(4);
    verticalLayout_17->addWidget(galleryInfoLabel);
    tabWidget->addWidget(galleryPage);

    // Page 10: compass and radar.
    compassPage = make<QWidget>(nullptr, "compassPage");
    verticalLayout_11 =
        makeLayoutDefaults<QVBoxLayout>(compassPage, "verticalLayout_11", -1, dflt, 6, dflt, 4);
    headerLabelCompass = make<QLabel>(compassPage, "headerLabelCompass");
    headerLabelCompass->setFont(headerFont);
    verticalLayout_11->addWidget(headerLabelCompass);
    widget_6 = make<QWidget>(compassPage, "widget_6");
    horizontalLayout_3 = new QHBoxLayout(widget_6);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    // This spacer and the one behind the button share the spare width equally, which centres the
    // button. The map page does the same.
    horizontalLayout_3->addItem(horizontalSpacer());
    editLocationButton = make<QPushButton>(widget_6, "editLocationButton");
    horizontalLayout_3->addWidget(editLocationButton);
    horizontalLayout_3->addItem(horizontalSpacer());
    verticalLayout_11->addWidget(widget_6);
    addOrientationBox = make<QGroupBox>(compassPage, "addOrientationBox");
    addOrientationBox->setEnabled(true);
    addOrientationBox->setFont(plain);
    addOrientationBox->setCheckable(true);
    addOrientationBox->setChecked(true);
    orientationBox = make<QComboBox>(addOrientationBox, "orientationBox");
    // Walks compassIcons in order, so entry i shows picture i and no separate count has to be kept
    // in step here.
    for (const char* file : compassIcons) {
        QIcon icon;
        // For index 4, for example, the path is :/compass/BMPS/compassDesigns/compassDial60.png.
        icon.addFile(QStringLiteral(":/compass/BMPS/compassDesigns/%1").arg(QLatin1String(file)), QSize(),
                     QIcon::Normal, QIcon::Off);
        orientationBox->addItem(icon, QString());
    }
    orientationBox->setGeometry(QRect(100, 30, 297, 60));
    // More than the 12 entries, so the opened list needs no scroll bar as long as the screen has
    // the height.
    orientationBox->setMaxVisibleItems(16);
    // The closed box is 60 high, which leaves 5 pixels above and below icons of 50.
    orientationBox->setIconSize(QSize(50, 50));
    orientationBox->setFrame(true);
    orientationPositionLabel = make<QLabel>(addOrientationBox, "orientationPositionLabel");
    orientationPositionLabel->setGeometry(QRect(10, 98, 81, 20));
    orientationPositionLabel->setAlignment(alignRight);
    orientationPositionBox = make<QComboBox>(addOrientationBox, "orientationPositionBox");
    for (int i = 0; i < 3; ++i) orientationPositionBox->addItem(QString());
    orientationPositionBox->setGeometry(QRect(100, 96, 297, 22));
    positionNorthBox = make<QCheckBox>(addOrientationBox, "positionNorthBox");
    positionNorthBox->setGeometry(QRect(12, 132, 311, 20));
    positionNorthBox->setChecked(true);
    orientationBoxLabel = make<QLabel>(addOrientationBox, "orientationBoxLabel");
    orientationBoxLabel->setGeometry(QRect(10, 32, 81, 20));
    orientationBoxLabel->setAlignment(alignRight);
    verticalLayout_11->addWidget(addOrientationBox);
    verticalLayout_11->addItem(verticalSpacer());
    tabWidget->addWidget(compassPage);

    // Page 11: map.
    mapPage = make<QWidget>(nullptr, "mapPage");
    // The map rows as placed: four captioned fields 32 apart, at y 24, 56, 88 and 120, then five
    // check boxes 26 apart, from 152 to 256. Some are created out of this order, mapHideBox for
    // one, which belongs at 178 between the visible and the radar box.
    verticalLayout_9 = makeLayoutDefaults<QVBoxLayout>(mapPage, "verticalLayout_9", 2, dflt, 6, dflt, 0);
    headerLabelMap = make<QLabel>(mapPage, "headerLabelMap");
    headerLabelMap->setFont(headerFont);
    verticalLayout_9->addWidget(headerLabelMap);
    widget_5 = make<QWidget>(mapPage, "widget_5");
    horizontalLayout_2 =
        makeLayoutDefaults<QHBoxLayout>(widget_5, "horizontalLayout_2", -1, dflt, 0, dflt, 9);
    horizontalLayout_2->addItem(horizontalSpacer());
    editLocationButton_2 = make<QPushButton>(widget_5, "editLocationButton_2");
    horizontalLayout_2->addWidget(editLocationButton_2);
    horizontalLayout_2->addItem(horizontalSpacer());
    verticalLayout_9->addWidget(widget_5);
    addMapBox = make<QGroupBox>(mapPage, "addMapBox");
    addMapBox->setEnabled(true);
    addMapBox->setFont(plain);
    addMapBox->setCheckable(true);
    addMapBox->setChecked(true);
    gmApiKeyLabel = make<QLabel>(addMapBox, "gmApiKeyLabel");
    gmApiKeyLabel->setGeometry(QRect(20, 90, 181, 16));
    gmApiKeyLabel->setAlignment(alignRight);
    mapPositionLabel = make<QLabel>(addMapBox, "mapPositionLabel");
    mapPositionLabel->setGeometry(QRect(20, 26, 181, 16));
    mapPositionLabel->setAlignment(alignRight);
    mapTypeLabel = make<QLabel>(addMapBox, "mapTypeLabel");
    mapTypeLabel->setGeometry(QRect(20, 58, 181, 16));
    mapTypeLabel->setAlignment(alignRight);
    mapZoomLabel = make<QLabel>(addMapBox, "mapZoomLabel");
    mapZoomLabel->setGeometry(QRect(20, 122, 181, 16));
    mapZoomLabel->setAlignment(alignRight);
    mapTypeBox = make<QComboBox>(addMapBox, "mapTypeBox");
    // Indexes 0 to 2 are Google Maps types and index 3 is OpenStreetMap, which makes the index
    // decide about the map service too.
    for (int i = 0; i < 4; ++i) mapTypeBox->addItem(QString());
    mapTypeBox->setGeometry(QRect(210, 56, 311, 22));
    // Starts at x 494, 3 pixels behind the key field, which ends at 210 + 281 = 491, so both read
    // as one row.
    gmApiKeyInfoButton = make<QPushButton>(addMapBox, "gmApiKeyInfoButton");
    gmApiKeyInfoButton->setGeometry(QRect(494, 86, 27, 25));
    gmApiKeyInfoButton->setFont(plain);
    gmApiKeyInfoButton->setIcon(themeOrProgramIcon("help2", QStyle::SP_MessageBoxQuestion));
    gmApiKeyInfoButton->setIconSize(QSize(16, 16));
    mapPositionBox = make<QComboBox>(addMapBox, "mapPositionBox");
    mapPositionBox->addItem(QString());
    mapPositionBox->addItem(QString());
    mapPositionBox->setGeometry(QRect(210, 24, 231, 22));
    mapVisibleBox = make<QCheckBox>(addMapBox, "mapVisibleBox");
    mapVisibleBox->setGeometry(QRect(12, 152, 371, 17));
    mapRadarBox = make<QCheckBox>(addMapBox, "mapRadarBox");
    mapRadarBox->setGeometry(QRect(12, 204, 461, 17));
    mapZoomControlBox = make<QCheckBox>(addMapBox, "mapZoomControlBox");
    mapZoomControlBox->setGeometry(QRect(12, 230, 371, 17));
    mapTypeControlBox = make<QCheckBox>(addMapBox, "mapTypeControlBox");
    mapTypeControlBox->setGeometry(QRect(12, 256, 371, 17));
    gmApiKeyBox = make<QComboBox>(addMapBox, "gmApiKeyBox");
    gmApiKeyBox->setGeometry(QRect(210, 88, 281, 22));
    // Editable so that a key can be typed in; the list starts with no entries.
    gmApiKeyBox->setEditable(true);
    mapHideBox = make<QCheckBox>(addMapBox, "mapHideBox");
    mapHideBox->setGeometry(QRect(12, 178, 371, 17));
    gmZoomBox = make<QSpinBox>(addMapBox, "gmZoomBox");
    gmZoomBox->setGeometry(QRect(210, 120, 42, 22));
    // The caption in retranslateUi names this range as 0-20, so a change here has to be made in
    // that text and its translations as well.
    gmZoomBox->setRange(0, 20);
    gmZoomBox->setValue(18);
    verticalLayout_9->addWidget(addMapBox);
    verticalLayout_9->addItem(verticalSpacer());
    mapInfoLabel = make<QLabel>(mapPage, "mapInfoLabel");
    mapInfoLabel->setFrameShape(QFrame::NoFrame);
    mapInfoLabel->setScaledContents(false);
    mapInfoLabel->setAlignment(alignTopLeft);
    mapInfoLabel->setWordWrap(true);
    mapInfoLabel->setMargin(4);
    // A negative indent lets the label work out its own indent.
    mapInfoLabel->setIndent(-1);
    verticalLayout_9->addWidget(mapInfoLabel);
    tabWidget->addWidget(mapPage);

    // Page 12: floor plan (never shown).
    floorplanPage = make<QWidget>(nullptr, "floorplanPage");
    // The page holds a heading and an empty box, but it takes index 12. Removing it would move
    // vrPage from 13 to 12, away from its row in catList.
    verticalLayout_2 =
        makeLayoutDefaults<QVBoxLayout>(floorplanPage, "verticalLayout_2", -1, dflt, 6, dflt, 4);
    headerLabelFloorplan = make<QLabel>(floorplanPage, "headerLabelFloorplan");
    headerLabelFloorplan->setFont(headerFont);
    verticalLayout_2->addWidget(headerLabelFloorplan);
    floorplanBox = make<QGroupBox>(floorplanPage, "floorplanBox");
    verticalLayout_2->addWidget(floorplanBox);
    verticalLayout_2->addItem(verticalSpacer());
    tabWidget->addWidget(floorplanPage);

    // Page 13: VR mode.
    vrPage = make<QWidget>(nullptr, "vrPage");
    // The last page, index 13, matching the last row of catList.
    verticalLayout_8 = makeLayoutDefaults<QVBoxLayout>(vrPage, "verticalLayout_8", -1, dflt, 6, dflt, 0);
    headerLabelVR = make<QLabel>(vrPage, "headerLabelVR");
    headerLabelVR->setFont(headerFont);
    verticalLayout_8->addWidget(headerLabelVR);
    vrModeBox = make<QGroupBox>(vrPage, "vrModeBox");
    vrModeBox->setCheckable(true);
    vrModeBox->setChecked(true);
    vrGamepadBox = make<QCheckBox>(vrModeBox, "vrGamepadBox");
    vrGamepadBox->setGeometry(QRect(12, 30, 451, 17));
    vrModeLabel = make<QLabel>(vrModeBox, "vrModeLabel");
    vrModeLabel->setGeometry(QRect(20, 62, 121, 16));
    vrModeLabel->setAlignment(alignRight);
    vrDisplayType = make<QComboBox>(vrModeBox, "vrDisplayType");
    // Index 0 chooses between WebXR and split screen automatically, index 1 is split screen only.
    vrDisplayType->addItem(QString());
    vrDisplayType->addItem(QString());
    vrDisplayType->setGeometry(QRect(152, 60, 251, 22));
    verticalLayout_8->addWidget(vrModeBox);
    verticalLayout_8->addItem(verticalSpacer());
    vrInfoLabel = make<QLabel>(vrPage, "vrInfoLabel");
    vrInfoLabel->setFrameShape(QFrame::NoFrame);
    vrInfoLabel->setScaledContents(false);
    vrInfoLabel->setAlignment(alignTopLeft);
    vrInfoLabel->setWordWrap(true);
    vrInfoLabel->setMargin(4);
    vrInfoLabel->setIndent(-1);
    verticalLayout_8->addWidget(vrInfoLabel);
    tabWidget->addWidget(vrPage);

    // Puts the finished parts together from the inside out. widget_3 is already in
    // horizontalLayout, so adding widget_4 now places the pages to the right of the category list.
    verticalLayout_5->addWidget(tabWidget);
    verticalLayout_4->addWidget(groupBox);
    horizontalLayout->addWidget(widget_4);
    verticalLayout->addWidget(mainWidget);

    // The presets bar.
    settingsBox__ = make<QWidget>(root, "settingsBox__");
    // The second row of the panel. It lies outside tabWidget, so it stays visible whichever page
    // is shown.
    horizontalLayout_6 =
        makeLayoutDefaults<QHBoxLayout>(settingsBox__, "horizontalLayout_6", 6, 7, 2, dflt, 4);
    presetsLabel = make<QLabel>(settingsBox__, "presetsLabel");
    presetsLabel->setFont(headerFont);
    horizontalLayout_6->addWidget(presetsLabel);
    settingsBox = make<QComboBox>(settingsBox__, "settingsBox");
    settingsBox->setMinimumSize(QSize(256, 21));
    // Focus comes by Tab or by a click, but not by turning the mouse wheel over the box.
    settingsBox->setFocusPolicy(Qt::StrongFocus);
    settingsBox->setEditable(false);
    horizontalLayout_6->addWidget(settingsBox);
    saveSettingButton = make<QPushButton>(settingsBox__, "saveSettingButton");
    saveSettingButton->setFont(boldFont);
    horizontalLayout_6->addWidget(saveSettingButton);
    deleteSettingButton = make<QPushButton>(settingsBox__, "deleteSettingButton");
    deleteSettingButton->setFont(boldFont);
    horizontalLayout_6->addWidget(deleteSettingButton);
    // Keeps the caption, the box and the two buttons together at the left.
    horizontalLayout_6->addItem(horizontalSpacer());
    verticalLayout->addWidget(settingsBox__);

    // The order in which Tab visits the fields, given explicitly because creation order differs
    // from it: txtClrButton comes before bgClrButton here, though it is created after it. The
    // fields of the size page follow those of the VR page, near the end. A widget missing from
    // this list keeps a place in the focus order that follows from its creation, so new fields
    // should be entered here.
    QWidget* const chain[] = {catList,
                              titleEdit,
                              txtClrButton,
                              shadowClrButton,
                              bgClrButton,
                              logoImage,
                              logoImageButton,
                              logoUrlEdit,
                              descriptionEdit,
                              advancedBox,
                              extensionBox,
                              showWebGLWarning,
                              hotspotsBox,
                              panMin,
                              pan,
                              panMax,
                              tiltMin,
                              tilt,
                              tiltMax,
                              hfovMin,
                              hfov,
                              hfovMax,
                              previewButton,
                              addTBBox,
                              hideToolbarBox,
                              designBox,
                              positionBox,
                              soundFile,
                              soundFileButton,
                              audioAutoPlay,
                              audioLoop,
                              audioGlobalBox,
                              infoTextEdit,
                              infoGlobalBox,
                              autoPanEdit,
                              autoTiltEdit,
                              autoZoomEdit,
                              littlePlanetIntroBox,
                              mouseModeBox,
                              touchModeBox,
                              zoomToBox,
                              addGyro,
                              gyroEnabled,
                              contextMenuBox,
                              scrollArea,
                              miFullScreen,
                              miViewItems,
                              miGyroControl,
                              miCustomItemBox,
                              miCaptionEdit,
                              miActionEdit,
                              miAbout,
                              addGalleryBox,
                              galleryNavBox,
                              thumbnailPositionBox,
                              galleryThumbsVisible,
                              editLocationButton,
                              addOrientationBox,
                              orientationBox,
                              orientationPositionBox,
                              positionNorthBox,
                              editLocationButton_2,
                              addMapBox,
                              mapPositionBox,
                              mapTypeBox,
                              gmApiKeyBox,
                              gmApiKeyInfoButton,
                              gmZoomBox,
                              mapVisibleBox,
                              mapHideBox,
                              mapRadarBox,
                              mapZoomControlBox,
                              mapTypeControlBox,
                              vrModeBox,
                              vrGamepadBox,
                              vrDisplayType,
                              pageSizeBox,
                              pageWidthEdit,
                              pageHeightEdit,
                              scaleBox,
                              jpgQualityBox,
                              settingsBox,
                              saveSettingButton,
                              deleteSettingButton};
    // Links neighbours from front to back: first catList to titleEdit, then titleEdit to
    // txtClrButton. setTabOrder moves its second widget behind the first, so running in another
    // order would break links already made. Both widgets have to be in the same window, which is
    // why this waits until the pages are in tabWidget and that is under root.
    for (std::size_t i = 1; i < std::size(chain); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);

    // The boxes whose rows the form places by coordinates get a grid in that order, so the font
    // sizes them and no text is cut.
    for (QWidget* box : std::initializer_list<QWidget*>{
             titleColorBox, logoBox, advancedBox, displaySizeBox, outputSizeBox, groupBox_6, widget_8,
             panoCloseButton, groupBox_5, widget_11, groupBox_2, widget, groupBox_10, contextMenuBox, topItemBox,
             miCustomItemBox, bottomItemBox, galleryNavGroup, thumbnailGroup, slideshowBox, addOrientationBox,
             addMapBox, vrModeBox})
        gridFromPlacement(box);

    // Comes after all items exist, as the texts are set by row and index; catList->item(i) would
    // be null for a row not yet created.
    retranslateUi(root);

    // These three selections are made before the slots are connected by name, so they do not
    // trigger those slots.
    tabWidget->setCurrentIndex(0);
    closeButtonActionBox->setCurrentIndex(0);
    orientationBox->setCurrentIndex(0);

    // Connects the slots of root named on_OBJECT_SIGNAL to the child with that object name. It has
    // to be last, because it finds just the children that exist by now, and renaming a widget in a
    // make call cuts its slot off without a compile error.
    QMetaObject::connectSlotsByName(root);
}

// Sets the texts again in the current language and can be called repeatedly. It does not leave all
// state alone, though: the parameter file extension and the toolbar position return to their first
// entry, the closing script is emptied, the information labels are cleared and the two titles
// about missing data come back. A caller that runs it later has to restore these.
void interactivesettingswidget::retranslateUi(QWidget* root)
{
    Q_UNUSED(root);
    headerLabel->setText(tr("Einstellungen"));
    // With sorting on, a new text could move its row at once, and the next item(i) would then hit
    // the wrong one. Sorting is therefore off during the loop and gets its former state back
    // afterwards.
    const bool catSorting = catList->isSortingEnabled();
    catList->setSortingEnabled(false);
    // In the order of the pages in tabWidget: pages[3], for example, names toolbarPage and
    // pages[12] floorplanPage.
    const char* const pages[14] = {"Allgemein",   "Größe und Qualität", "Sichtfeld",     "Bedienelemente",
                                   "Audio",       "Info-Box",           "Auto-Play",     "Steuerung",
                                   "Kontextmenü", "Tour-Galerie",       "Kompass/Radar", "Karte",
                                   "Grundriss",   "VR-Modus (beta)"};
    // The array holds plain source texts, and the translation is looked up here on each call, so a
    // language change takes effect.
    for (int i = 0; i < 14; ++i) catList->item(i)->setText(tr(pages[i]));
    catList->setSortingEnabled(catSorting);

    headerLabelCommon->setText(tr("Allgemein"));
    groupBox_8->setTitle(tr("Titel"));
    titleColorBox->setTitle(tr("Farben"));
    label_13->setToolTip(tr("Farbe des Textes"));
    label_13->setText(tr("Textfarbe:"));
    label_14->setToolTip(tr("Schattenfarbe unter Text"));
    label_14->setText(tr("Schattenfarbe:"));
    bgColorLabel->setToolTip(tr("Hintergrundfarbe außerhalb des sichtbaren Panoramas"));
    bgColorLabel->setText(tr("Hintergrundfarbe:"));
    logoBox->setTitle(tr("Eigenes Logo mit Link"));
    label_15->setText(tr("URL:"));
    label_12->setText(tr("Bild:"));
    groupBox_4->setTitle(tr("Kurzbeschreibung für Galerie"));
    advancedBox->setTitle(tr("Erweitert"));
    showWebGLWarning->setToolTip(tr("WebGL-Warnung zeigen, wenn der Browser WebGL für lokale Panoramen "
                                    "blockiert oder nicht unterstützt"));
    showWebGLWarning->setText(tr("WebGL-Warnung zeigen"));
    extensionBox->setItemText(0, tr("*.js"));
    extensionBox->setItemText(1, tr("*.json"));
    // Selects by text and therefore has to follow the setItemText calls and use the same
    // translated string; a text that matches no entry would leave the selection unchanged.
    extensionBox->setCurrentText(tr("*.js"));
    // Kept in a variable because the field and its caption show the same tip.
    const QString extensionTip =
        tr("Sollte der Webserver *.json-Dateien nicht akzeptieren, kann die Dateiendung der "
           "Parameterdateien auf *.js geändert werden.");
    extensionBox->setToolTip(extensionTip);
    label_17->setToolTip(extensionTip);
    label_17->setText(tr("Endung Parameterdateien:"));
    hotspotsBox->setText(tr("Hotspots sichtbar"));

    headerLabelSize->setText(tr("Größe und Qualität"));
    displaySizeBox->setTitle(tr("Darstellung im Browser"));
    pageSizeBox->setToolTip(tr("Dynamische Größe. Füllt das Browserfenster vollständig aus."));
    pageSizeBox->setText(tr("An Seitengröße angepasst"));
    // The fields show bare numbers, as the unit is chosen in pageSizeUnit beside them.
    pageWidthEdit->setSuffix(QString());
    widthLabel->setText(tr("Breite:"));
    heightLabel->setText(tr("Höhe:"));
    pageSizeUnit->setItemText(0, tr("Pixel"));
    pageSizeUnit->setItemText(1, tr("%"));
    outputSizeBox->setTitle(tr(" Panorama"));
    pixelSizeLabel->setText(tr("Aktuelle Größe"));
    // Entry i stands for 100 - 5 * i percent: index 0 is 100%, index 10 is 50% and index 18 is
    // 10%.
    const char* const scales[19] = {"100%", "95%", "90%", "85%", "80%", "75%", "70%", "65%", "60%", "55%",
                                    "50%",  "45%", "40%", "35%", "30%", "25%", "20%", "15%", "10%"};
    for (int i = 0; i < 19; ++i) scaleBox->setItemText(i, tr(scales[i]));
    // The index gives the quality level and the text is just its caption, so the order has to stay
    // when texts are changed.
    jpgQualityBox->setItemText(0, tr("geringe Qualität / kleine Dateien"));
    jpgQualityBox->setItemText(1, tr("normale Qualität (empfohlen)"));
    jpgQualityBox->setItemText(2, tr("hohe Qualität / große Dateien"));
    label->setText(tr("Bildqualität/Dateigröße (JPEG):"));
    label_3->setText(tr("Ausgabegröße:"));

    headerLabelFov->setText(tr("Sichtfeld"));
    groupBox_6->setTitle(tr("Sichtfeld und initiale Blickrichtung"));
    previewButton->setText(tr("In Vorschau einstellen"));
    pan->setToolTip(tr("Horizontale Blickrichtung"));
    tilt->setToolTip(tr("Vertikale Blickrichtung"));
    hfovMin->setToolTip(tr("Minimales Sichtfeld"));
    hfov->setToolTip(tr("Sichtfeld zu Beginn"));
    hfovMax->setToolTip(tr("Maximales Sichtfeld"));
    label_27->setToolTip(tr("Horizontaler Schwenk"));
    label_27->setText(tr("Pan (°)"));
    label_28->setToolTip(tr("Neigung"));
    label_28->setText(tr("Tilt (°)"));
    label_29->setToolTip(tr("Horizontales Sichtfeld"));
    label_29->setText(tr("HFov (°)"));
    label_30->setText(tr("Min."));
    label_31->setText(tr("Max."));
    // Cleared rather than given a text, so what the label is to say has to be set after this call.
    // The same goes for the information labels of the info box, gallery, map and VR pages.
    fovInfoLabel->setText(QString());

    headerLabelControls->setText(tr("Bedienelemente"));
    addTBBox->setTitle(tr("Bedienelemente integrieren"));
    hideToolbarBox->setText(tr("Beim Start ausgeblendet"));
    const char* const designTypes[8] = {"Typ 1", "Typ 2", "Typ 3", "Typ 4",
                                        "Typ 5", "Typ 6", "Typ 7", "Typ 8"};
    for (int i = 0; i < 8; ++i) designBox->setItemText(i, tr(designTypes[i]));
    designLabel->setText(tr("Design:"));
    positionLabel->setText(tr("Position:"));
    positionBox->setItemText(0, tr("zentriert"));
    positionBox->setItemText(1, tr("gesamte Breite"));
    positionBox->setItemText(2, tr("links"));
    positionBox->setItemText(3, tr("rechts"));
    // Back to index 0 by its text, in the same way as for extensionBox.
    positionBox->setCurrentText(tr("zentriert"));
    buttonsLabel->setText(tr("Schaltflächen"));
    // The same precaution as for catList: row numbers have to stay put while the texts change.
    const bool buttonSorting = tbButtonsList->isSortingEnabled();
    tbButtonsList->setSortingEnabled(false);
    // The position is the row's identity in tbButtonsList, so new texts belong at the end,
    // together with a higher count in both methods. Row 2 is about showing the information at the
    // start, while the others are about controls.
    const char* const buttons[8] = {"'Play'-Schaltfläche anzeigen",
                                    "Vollbild-Schaltfläche anzeigen",
                                    "'Information' beim Start einblenden",
                                    "Richtungspfeile anzeigen",
                                    "Vergrößern/Verkleinern anzeigen",
                                    "'Audio an/aus'-Schaltfläche anzeigen",
                                    "'Gyroskop an/aus'-Schaltfläche anzeigen",
                                    "'Hotspots an/aus'-Schaltfläche anzeigen"};
    for (int i = 0; i < 8; ++i) tbButtonsList->item(i)->setText(tr(buttons[i]));
    tbButtonsList->setSortingEnabled(buttonSorting);
    panoCloseButton->setToolTip(
        tr("Schließen-Schaltfläche hinzufügen und eine Aktion zum Verlassen des Panoramas festlegen."));
    panoCloseButton->setTitle(tr("'Schließen'-Schaltfläche"));
    label_16->setText(tr("Bei Klick:"));
    // The order ties each action to its widget in the shared place: the history label, the address
    // field and the script editor.
    closeButtonActionBox->setItemText(0, tr("Zurück zur letzten Seite"));
    closeButtonActionBox->setItemText(1, tr("Url aufrufen"));
    closeButtonActionBox->setItemText(2, tr("Eigenes JavaScript"));
    // Empties the editor, so a script entered before a repeated call is lost unless the caller
    // saves it.
    closeJavaScriptEdit->setPlainText(QString());
    historyCloseLabel->setText(
        tr("Der Button ist sichtbar, wenn ein Zurück im Browser möglich ist. Bei einem neuen "
           "Tab wird kein Button angezeigt."));

    headerLabelAudio->setText(tr("Audio"));
    groupBox_5->setTitle(tr("Hintergrund-Musik/-Geräusche hinzufügen"));
    audioGlobalBox->setToolTip(
        tr("Ist das Panorama Teil einer virtuellen Tour, dann dieses Audio-Element in allen "
           "Panoramen der Tour abspielen."));
    audioGlobalBox->setText(tr("Für alle Panoramen einer virtuellen Tour verwenden"));
    label_4->setText(tr("Datei:"));
    audioLoop->setText(tr("In Endlosschleife abspielen"));
    audioAutoPlay->setText(tr("Automatisch abspielen"));

    headerLabelInfoBox->setText(tr("Informations-Box"));
    groupBox_7->setTitle(tr("</> HTML"));
    infoTextEdit->setToolTip(tr("<html><head/><body><p>Eine Info-Box kann neben reinem Text auch beliebigen "
                                "HTML-formatierten Inhalt inkl. Bildern enthalten.</p></body></html>"));
    infoGlobalBox->setToolTip(
        tr("Ist das Panorama Teil einer virtuellen Tour, dann diese Information in allen "
           "Panoramen der Tour einblenden."));
    infoGlobalBox->setText(tr("Für alle Panoramen einer virtuellen Tour verwenden"));
    infoBoxInfoLabel->setText(QString());

    headerLabelAutoPlay->setText(tr("Auto-Play"));
    autoPlayBox->setTitle(tr("Auto-Play aktivieren"));
    label_6->setText(tr("Neustart nach Nutzeraktion:"));
    label_5->setText(tr("sek"));
    hideOnInactivityBox->setToolTip(
        tr("Bei Inaktivität die Bedienelemente bis zur nächsten Nutzerinteraktion ausblenden."));
    hideOnInactivityBox->setText(tr("Bedienelemente während Auto-Play automatisch ausblenden"));
    groupBox_2->setTitle(tr("Geschwindigkeit"));
    label_10->setText(tr("Referenz:"));
    autoPanLabel->setToolTip(tr("Horizontales Schwenken"));
    autoPanLabel->setText(tr("Pan-Rate (°/sek):"));
    autoZoomLabel->setToolTip(tr("Ein-/Auszoomen"));
    autoZoomLabel->setText(tr("Zoom-Rate (/sek):"));
    autoTiltLabel->setToolTip(tr("Vertikales Schwenken"));
    autoTiltLabel->setText(tr("Tilt-Rate (°/sek):"));
    // Index 0 relates the speed to the panorama and index 1 to the screen.
    autoReferenceBox->setItemText(0, tr("Panorama"));
    autoReferenceBox->setItemText(1, tr("Bildschirm"));
    returnToLevelBox->setToolTip(
        tr("Neigt die Kamera bei einem horizontalen Schwenk zurück auf das ursprüngliche "
           "Niveau, wenn sie zuvor nach oben oder unten geschwenkt wurde."));
    returnToLevelBox->setText(tr("Zurück auf initiale Neigung schwenken"));
    littlePlanetIntroBox->setText(tr("LittlePlanet-Intro"));

    headerLabelControl->setText(tr("Steuerung"));
    groupBox_10->setTitle(QString());
    label_18->setText(tr("Maus-Steuerung:"));
    label_19->setText(tr("Touch-Steuerung:"));
    label_22->setText(tr("Zoomen per Mausrad:"));
    addGyro->setToolTip(
        tr("<html><head/><body><p>Auf Geräten mit Bewegungssensor und kompatiblen Browsern die "
           "Steuerung der Ansicht durch Bewegen des Gerätes anbieten.</p></body></html>"));
    addGyro->setText(tr("Gyroskop-Steuerung hinzufügen"));
    zoomToBox->setItemText(0, tr("Auf Cursor-Position zoomen"));
    zoomToBox->setItemText(1, tr("Auf Bildmitte zoomen"));
    touchModeBox->setItemText(0, tr("Kamera bewegen"));
    touchModeBox->setItemText(1, tr("Bild ziehen"));
    mouseModeBox->setItemText(0, tr("Kamera bewegen"));
    mouseModeBox->setItemText(1, tr("Bild ziehen"));
    gyroEnabled->setText(tr("Gyroskop-Steuerung beim Start aktiv"));

    headerLabelMenu->setText(tr("Kontextmenü"));
    contextMenuBox->setTitle(tr("Kontextmenü hinzufügen"));
    contextMenuEntriesBox->setTitle(tr("Einträge"));
    miGyroControl->setText(tr("'Gyroskop-Steuerung' an/aus"));
    miViewItems->setToolTip(tr("Für 360x180°-Panoramen. Ist WebGL verfügbar, dann kann ein Panorama in "
                               "'LittlePlanet'-Ansicht dargestellt werden."));
    miViewItems->setText(tr("'Normale Ansicht' / 'LittlePlanet-Ansicht'"));
    miFullScreen->setText(tr("'Vollbild'"));
    miCustomItemBox->setTitle(tr("Benutzerdefinierter Eintrag"));
    miActionLabel->setText(tr("Aktion (JavaScript):"));
    miCaptionLabel->setText(tr("Beschriftung:"));
    miAbout->setText(tr("'Über den Quillmere Viewer'"));

    headerLabelGallery->setText(tr("Tour-Galerie"));
    addGalleryBox->setTitle(tr("Galerie hinzufügen"));
    galleryNavGroup->setTitle(tr("Schaltflächen für Navigation"));
    galleryNavBox->setItemText(0, tr("Am linken und rechten Bildrand"));
    galleryNavBox->setItemText(1, tr("In Bedienelemente integriert"));
    galleryNavBox->setItemText(2, tr("Keine"));
    label_11->setText(tr("Darstellung:"));
    thumbnailGroup->setTitle(tr("Miniaturansichten"));
    galleryThumbsVisible->setText(tr("Beim Start eingeblendet"));
    thumbnailPositionBox->setItemText(0, tr("Oberhalb der Bedienelemente"));
    thumbnailPositionBox->setItemText(1, tr("Unterhalb der Bedienelemente"));
    label_2->setText(tr("Position:"));
    slideshowBox->setTitle(tr("Als Diashow abspielen"));
    // The leading space is part of the suffix and separates the number from the unit; a
    // translation has to keep it.
    slideDurationEdit->setSuffix(tr(" sek"));
    // The markup turns the caption into a link with the target #vpyaw. A translation has to keep
    // the tag and its href and may change just the words between them.
    slideDurationLabel->setText(tr("<a style=\"color: #303030;\" href=\"#vpyaw\">Anzeige-Dauer:</a>"));
    galleryInfoLabel->setText(QString());

    headerLabelCompass->setText(tr("Kompass/Radar"));
    editLocationButton->setText(tr("Standort und Orientierung bearbeiten..."));
    // A title for the case without data. A repeated call puts it back over any title set in the
    // meantime; addMapBox behaves the same way.
    addOrientationBox->setTitle(tr("Orientierung ausgeben (keine Daten vorhanden)"));
    // Parallel to compassIcons, entry for entry. Indexes 0 to 3 are compasses, 4 to 6 those with a
    // turning dial, 7 to 9 radars, and the last two are the variants built into the controls.
    const char* const designs[12] = {"Kompass, mittel",
                                     "Kompass, groß",
                                     "Kompass, klein",
                                     "Kompass, kompakt",
                                     "Kompass (drehende Scheibe), mittel",
                                     "Kompass (drehende Scheibe), groß",
                                     "Kompass (drehende Scheibe), klein",
                                     "Radar, mittel",
                                     "Radar, groß",
                                     "Radar, klein",
                                     "Kompass in Bedienelemente integriert",
                                     "Radar in Bedienelemente integriert"};
    for (int i = 0; i < 12; ++i) orientationBox->setItemText(i, tr(designs[i]));
    orientationPositionLabel->setText(tr("Position:"));
    orientationPositionBox->setItemText(0, tr("In Ecke rechts-unten"));
    orientationPositionBox->setItemText(1, tr("Am linken Bildrand"));
    orientationPositionBox->setItemText(2, tr("Am rechten Bildrand"));
    positionNorthBox->setText(tr("Bei Klick nach Norden ausrichten"));
    orientationBoxLabel->setText(tr("Darstellung:"));

    headerLabelMap->setText(tr("Karte"));
    editLocationButton_2->setText(tr("Standort und Orientierung bearbeiten..."));
    addMapBox->setTitle(tr("Standort in Karte anzeigen (keine Daten vorhanden)"));
    gmApiKeyLabel->setText(tr("Google Maps API-Key:"));
    mapPositionLabel->setText(tr("Position:"));
    mapTypeLabel->setText(tr("Karten-Typ:"));
    // Repeats the limits of gmZoomBox in words.
    mapZoomLabel->setText(tr("Zoom beim Start (0-20):"));
    mapTypeBox->setItemText(0, tr("Hybrid (Satellit+Straßenkarte) | Google Maps"));
    mapTypeBox->setItemText(1, tr("Satellit | Google Maps"));
    mapTypeBox->setItemText(2, tr("Straßenkarte | Google Maps"));
    mapTypeBox->setItemText(3, tr("Karte | OpenStreetMap"));
    mapPositionBox->setItemText(0, tr("Oberhalb der Bedienelemente"));
    mapPositionBox->setItemText(1, tr("Unterhalb der Bedienelemente"));
    mapVisibleBox->setText(tr("Beim Start eingeblendet"));
    mapRadarBox->setText(tr("Zeige Radar zum aktuellen Panorama, falls Orientierung vorhanden"));
    mapZoomControlBox->setText(tr("Zeige \"Zoom\"-Bedienelemente"));
    mapTypeControlBox->setText(tr("Zeige \"Karten-Typ\"-Bedienelemente"));
    mapHideBox->setText(tr("Karte bei Klick auf ein Ziel ausblenden"));
    mapInfoLabel->setText(QString());

    headerLabelFloorplan->setText(tr("Grundriss"));
    floorplanBox->setTitle(QString());

    headerLabelVR->setText(tr("VR-Modus (beta)"));
    vrModeBox->setTitle(tr("VR-Modus hinzufügen"));
    vrGamepadBox->setText(tr("Gamepad/Controller nutzen, falls vorhanden"));
    vrModeLabel->setText(tr("VR-Darstellung:"));
    // As on the other pages, the index carries the choice, so the two texts must not be swapped.
    vrDisplayType->setItemText(0, tr("Automatisch | WebXR oder Split-Screen"));
    vrDisplayType->setItemText(1, tr("Nur Split-Screen | WebXR nicht verwenden"));
    vrInfoLabel->setText(QString());

    presetsLabel->setText(tr("Vorgaben"));
    saveSettingButton->setToolTip(tr("Einstellungen als Vorgabe speichern"));
    saveSettingButton->setText(tr("+"));
    deleteSettingButton->setToolTip(tr("Vorgabe löschen"));
    deleteSettingButton->setText(tr("-"));
}

} // namespace Ui
