/*
 * Checks the generated Qt forms as they come out of setupUi, without the panel or dialog code that
 * later changes them. Start values are read through Qt properties by object name, while the other
 * tests walk the focus chain, the layouts and the grid cells with small helpers. The tests need no
 * shown window, only widgets that exist. Many expectations are literal texts, counts and row
 * numbers, so an edit in the form has to be followed here.
 */
#include "plugins/tourgen/ui/SliderPopupLabel.h"
#include "ui_InteractiveSettingsWidget.h"
#include "ui_MainDlg.h"

#include <QDialog>
#include <QFont>
#include <QGridLayout>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

// The bare form, before the panel's own set-up changes anything.
struct Form
{
    // Owns all widgets of the form as their parent. The pointers in ui are valid only as long as
    // root lives.
    QWidget root;
    Ui::interactivesettingswidget ui;
    Form() { ui.setupUi(&root); }
};

TEST(SettingsForm, ControlsStartAsTheFormDefinesThem)
{
    Form f;
    struct Row
    {
        const char* object;
        const char* property;
        // QVariant lets one table hold numbers, flags, texts and sizes, and the comparison is made
        // on the value. A misspelt property name yields an invalid variant and fails as well.
        QVariant expected;
    };
    const Row rows[] = {
        {"tabWidget", "currentIndex", 0},
        {"advancedBox", "checked", true},
        {"pageWidthEdit", "value", 50},
        {"pageHeightEdit", "minimum", 50},
        {"pageHeightEdit", "maximum", 4096},
        {"restartEditD", "value", 5.0},
        {"autoZoomEdit", "value", 1.0},
        {"autoZoomEdit", "singleStep", 0.1},
        {"autoPanEdit", "value", 0.0},
        {"hfov", "value", 0.1},
        {"tiltMin", "minimum", -90.0},
        {"panMin", "readOnly", true},
        {"panMin", "enabled", false},
        {"gmZoomBox", "value", 18},
        {"gmZoomBox", "maximum", 20},
        {"slideDurationEdit", "value", 1.0},
        {"slideDurationEdit", "decimals", 1},
        {"slideDurationEdit", "suffix", " sek"},
        {"slideshowBox", "checked", false},
        {"contextMenuBox", "checked", false},
        {"miCustomItemBox", "enabled", false},
        {"miCaptionEdit", "enabled", false},
        {"positionNorthBox", "checked", true},
        {"panoCloseButton", "checked", true},
        {"addMapBox", "checked", true},
        {"vrModeBox", "checked", true},
        {"gmApiKeyBox", "editable", true},
        {"gmApiKeyBox", "count", 0},
        {"settingsBox", "count", 0},
        {"scaleBox", "count", 19},
        {"orientationBox", "count", 12},
        {"orientationBox", "currentIndex", 0},
        {"closeButtonActionBox", "currentIndex", 0},
        {"extensionBox", "currentText", "*.js"},
        {"positionBox", "currentText", "zentriert"},
        {"designBox", "iconSize", QSize(300, 33)},
        {"mapTypeControlBox", "text", "Zeige \"Karten-Typ\"-Bedienelemente"},
        {"outputSizeBox", "title", " Panorama"},
        {"slideDurationLabel", "text", "<a style=\"color: #303030;\" href=\"#vpyaw\">Anzeige-Dauer:</a>"},
    };
    for (const Row& r : rows) {
        // findChild searches only below the root, so the root's own name needs a separate branch.
        QObject* o = QString(r.object) == "interactivesettingswidget" ? static_cast<QObject*>(&f.root)
                                                                      : f.root.findChild<QObject*>(r.object);
        // Ends the test at a renamed or removed control, before the null pointer is used in the
        // next line.
        ASSERT_NE(o, nullptr) << r.object;
        EXPECT_EQ(o->property(r.property), r.expected) << r.object << "." << r.property;
    }
    EXPECT_EQ(f.ui.scaleBox->itemText(18), "10%");
    EXPECT_EQ(f.ui.mapTypeBox->itemText(3), "Karte | OpenStreetMap");
    EXPECT_EQ(f.ui.catList->item(13)->text(), "VR-Modus (beta)");
    EXPECT_EQ(f.ui.tabWidget->widget(11), f.ui.mapPage);
    for (int i = 0; i < 8; ++i) {
        const QListWidgetItem* item = f.ui.tbButtonsList->item(i);
        EXPECT_EQ(item->checkState(), Qt::Unchecked);
        // The flags are compared as a whole: enabled and nothing else, so a user can neither
        // select these rows nor tick them.
        EXPECT_EQ(item->flags(), Qt::ItemIsEnabled);
    }
    // Close-action fields lie on top of each other, all shown until the panel picks one.
    EXPECT_FALSE(f.ui.closeUrlEdit->isHidden() || f.ui.closeJavaScriptEdit->isHidden() ||
                 f.ui.historyCloseLabel->isHidden());
    // The class name comes from the object's own meta-object, so a plain QLabel in this place
    // would be noticed.
    EXPECT_STREQ(f.ui.slideDurationLabel->metaObject()->className(), "SliderPopupLabel");
}

// The next widget Tab reaches: the focus chain without a widget's own parts (a list's scroll bars,
// a spin box's line edit) and without widgets that take no focus.
QWidget* nextByTab(QWidget* w)
{
    // The focus chain is a ring. The walk ends after one full turn and returns w itself if nothing
    // else qualifies. Disabled or hidden widgets are not skipped, so the result is the order set
    // in the form and not what a user can reach at the moment.
    QWidget* n = w->nextInFocusChain();
    while (n != w && (n->focusPolicy() == Qt::NoFocus || w->isAncestorOf(n))) n = n->nextInFocusChain();
    return n;
}

TEST(SettingsForm, FontsAndTabOrder)
{
    Form f;
    for (QLabel* header : {f.ui.headerLabel, f.ui.headerLabelMap, f.ui.presetsLabel}) {
        EXPECT_EQ(header->font().family(), "Segoe UI");
        EXPECT_EQ(header->font().pointSize(), 11);
        // On the QFont scale used here 75 is bold and 50 is normal.
        EXPECT_EQ(header->font().weight(), 75);
    }
    EXPECT_EQ(f.ui.catList->font().pointSize(), 10);
    EXPECT_EQ(f.ui.tbButtonsList->font().family(), "MS Shell Dlg 2");
    EXPECT_TRUE(f.ui.advancedBox->font().underline());
    EXPECT_FALSE(f.ui.hotspotsBox->font().underline());
    EXPECT_EQ(f.ui.addMapBox->font().weight(), 50);
    // The chain runs from the page list through every page to the presets bar.
    const std::pair<QWidget*, QWidget*> steps[] = {{f.ui.catList, f.ui.titleEdit},
                                                   {f.ui.hfovMax, f.ui.previewButton},
                                                   {f.ui.mapTypeControlBox, f.ui.vrModeBox},
                                                   {f.ui.jpgQualityBox, f.ui.settingsBox},
                                                   {f.ui.settingsBox, f.ui.saveSettingButton}};
    for (const auto& [from, to] : steps) EXPECT_EQ(nextByTab(from), to) << from->objectName().toStdString();
}

// Searches a layout and the layouts nested in it. It does not enter the layouts of child widgets,
// so it has to be given the layout of the widget's direct parent. Spacers have neither widget nor
// layout and fall through.
bool inLayout(const QLayout* layout, const QWidget* w)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == w || (item->layout() && inLayout(item->layout(), w))) return true;
    }
    return false;
}

// Both forms place every widget through a layout, so the font sizes them (no text cut at any DPI)
// and a field moves by its place in a grid, not by pixels.
TEST(SettingsForm, EveryWidgetOfTheFormsSitsInALayout)
{
    Form settings;
    QDialog dialog;
    Ui::MainDlg dialogForm;
    dialogForm.setupUi(&dialog);
    int checked = 0;
    for (QWidget* root : {&settings.root, static_cast<QWidget*>(&dialog)}) {
        for (QWidget* w : root->findChildren<QWidget*>()) {
            // The inner parts of lists, spin boxes and button boxes are theirs to place.
            if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
            QWidget* parent = w->parentWidget();
            // The stack places its pages, the scroll area its content.
            if (qobject_cast<QStackedWidget*>(parent) ||
                parent->objectName() == QLatin1String("qt_scrollarea_viewport"))
                continue;
            SCOPED_TRACE(w->objectName().toStdString());
            // The test for a layout comes first, because inLayout uses its pointer without
            // checking it.
            EXPECT_TRUE(parent->layout() && inLayout(parent->layout(), w)) << "outside its box's layout";
            ++checked;
        }
    }
    // Guards the filters above: if they skipped nearly everything, the loop would pass without
    // having tested anything.
    EXPECT_GT(checked, 200);
}

// Row and column of a widget in its box's grid; (-1, -1) outside a grid.
std::pair<int, int> cellOf(QWidget* w)
{
    // The widget must have a parent. A parent without a layout, or with one that is not a grid,
    // gives a null grid. A widget nested in a further layout inside the grid is not found by
    // indexOf, and both cases end at (-1, -1).
    const auto* grid = qobject_cast<QGridLayout*>(w->parentWidget()->layout());
    const int index = grid ? grid->indexOf(w) : -1;
    if (index < 0) return {-1, -1};
    int row, column, rows, columns;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    return {row, column};
}

TEST(SettingsForm, LabelsSitBesideTheirFields)
{
    Form f;
    const std::pair<QWidget*, QWidget*> pairs[] = {{f.ui.label_13, f.ui.txtClrButton},
                                                   {f.ui.bgColorLabel, f.ui.bgClrButton},
                                                   {f.ui.label_12, f.ui.logoImage},
                                                   {f.ui.label_17, f.ui.extensionBox},
                                                   {f.ui.label_29, f.ui.hfovMin},
                                                   {f.ui.autoTiltLabel, f.ui.autoTiltEdit},
                                                   {f.ui.slideDurationLabel, f.ui.slideDurationEdit},
                                                   {f.ui.mapZoomLabel, f.ui.gmZoomBox},
                                                   {f.ui.vrModeLabel, f.ui.vrDisplayType}};
    for (const auto& [label, field] : pairs) {
        SCOPED_TRACE(label->objectName().toStdString());
        const auto [labelRow, labelColumn] = cellOf(label);
        const auto [fieldRow, fieldColumn] = cellOf(field);
        // Two widgets outside any grid would both report row -1 and pass the comparison of rows,
        // so a real row is required first.
        EXPECT_GE(labelRow, 0);
        EXPECT_EQ(labelRow, fieldRow);
        EXPECT_LT(labelColumn, fieldColumn);
    }
}

TEST(SettingsForm, TranslationKeepsRowsWhereTheyAre)
{
    Form f;
    // Sorting is switched on before the texts are set again. With sorting active a new text can
    // move its item, and the next text, assigned by row number, would land on the wrong one. The
    // translation therefore has to suspend sorting and restore it, which the checks below test
    // together with the first and the last row.
    f.ui.catList->setSortingEnabled(true);
    f.ui.tbButtonsList->setSortingEnabled(true);
    f.ui.retranslateUi(&f.root);
    EXPECT_TRUE(f.ui.catList->isSortingEnabled());
    EXPECT_TRUE(f.ui.tbButtonsList->isSortingEnabled());
    EXPECT_EQ(f.ui.catList->item(0)->text(), "Allgemein");
    EXPECT_EQ(f.ui.tbButtonsList->item(7)->text(), "'Hotspots an/aus'-Schaltfläche anzeigen");
}

} // namespace
