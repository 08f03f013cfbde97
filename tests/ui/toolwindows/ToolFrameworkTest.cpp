#include "ui/toolwindows/HsConfigWidget.h"
#include "ui/toolwindows/ToolboxBase.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/toolwindows/ToolboxGridAlign.h"

#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

TEST(ColorSwatchIcon, FillsTheColourInsideADarkOnePixelFrame)
{
    QToolButton button;
    button.setIconSize({16, 16});
    colorSwatchIcon(&button, QColor(200, 10, 30));
    const QImage image = button.icon().pixmap(16, 16).toImage();
    ASSERT_EQ(image.size(), QSize(16, 16));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const bool edge = x == 0 || y == 0 || x == 15 || y == 15;
            EXPECT_EQ(QColor(image.pixel(x, y)), edge ? QColor(48, 48, 48) : QColor(200, 10, 30)) << x << "," << y;
        }
}

// A panel that records which operations reached it.
class RecordingPanel : public ToolboxBase
{
public:
    explicit RecordingPanel(ToolboxDialog* owner) : ToolboxBase(owner), content_(createContentWidget()) {}
    QWidget* widget() override { return content_; }
    void onHide() override { calls << "hide"; }
    void okButtonClicked(MDIChildWin*) override { calls << "ok"; }
    void cancelButtonClicked(MDIChildWin*) override { calls << "cancel"; }
    QStringList calls;

private:
    QWidget* content_;
};

TEST(ToolboxDialog, BaseOperationsAreEmptyAndTheGridPanelIsAnEmptyWidget)
{
    ToolboxDialog dialog(nullptr);
    dialog.activeWindow = [] { return nullptr; };
    ToolboxBase base(&dialog);
    EXPECT_EQ(base.widget(), nullptr);
    base.updateHost(); // no document window: nothing to refresh, and no crash
    ASSERT_NE(dialog.gridAlign, nullptr);
    QWidget* grid = dialog.gridAlign->widget();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->window(), &dialog);
    EXPECT_TRUE(grid->children().isEmpty());
    // Only the active panel's content is shown.
    dialog.setActivePanel(dialog.gridAlign);
    EXPECT_FALSE(grid->isHidden());
    dialog.setActivePanel(nullptr);
    EXPECT_TRUE(grid->isHidden());
}

TEST(ToolboxDialog, WidthsAndButtonsFollowTheActivePanel)
{
    ToolboxDialog dialog(nullptr);
    dialog.activeWindow = [] { return nullptr; };
    const double dpi = dialog.logicalDpiX();
    const auto s = [dpi](int v) { return int(dpi * (v / 96.0)); };
    auto* stepping = new RecordingPanel(&dialog);
    dialog.align = stepping; // deleted by the dialog

    struct Case
    {
        ToolboxBase* panel;
        bool wide, ok;
    } cases[] = {{dialog.gridAlign, true, true}, {stepping, false, false}, {nullptr, false, true}};
    for (const Case& c : cases)
    {
        dialog.setActivePanel(c.panel);
        dialog.updateButtonLayout();
        // The panel's width is the least; texts may widen the window, never cut.
        EXPECT_EQ(dialog.minimumWidth(), s(c.wide ? 384 : 306));
        EXPECT_GE(dialog.width(), dialog.minimumWidth());
        EXPECT_EQ(!dialog.OkButton->isHidden(), c.ok);
        EXPECT_EQ(!dialog.CancelButton->isHidden(), c.ok);
        EXPECT_EQ(!dialog.ReadyButton->isHidden(), !c.ok);
        EXPECT_EQ(!dialog.prevButton->isHidden(), !c.ok);
        EXPECT_EQ(!dialog.nextButton->isHidden(), !c.ok);
        // Neither has presets; the grid panel (an OK panel other than render/HDR/post) has no Reset.
        EXPECT_TRUE(dialog.LoadButton->isHidden());
        EXPECT_TRUE(dialog.SaveButton->isHidden());
        if (c.panel)
        {
            EXPECT_EQ(!dialog.ResetButton->isHidden(), !c.ok);
        }
        // One row; the closing button at the right, Cancel and Reset before it, each whole.
        dialog.layout()->activate();
        dialog.bottomWidget->layout()->activate();
        const QPushButton* closing = c.ok ? dialog.OkButton : dialog.ReadyButton;
        EXPECT_GE(dialog.bottomWidget->height(), closing->y() + closing->height());
        if (c.ok)
        {
            EXPECT_LT(dialog.CancelButton->geometry().right(), dialog.OkButton->x());
        }
        else
        {
            EXPECT_LT(dialog.ResetButton->geometry().right(), dialog.ReadyButton->x());
            EXPECT_LT(dialog.nextButton->geometry().right(), dialog.ResetButton->x());
        }
        for (const QPushButton* b : {dialog.ResetButton, dialog.CancelButton, dialog.OkButton, dialog.ReadyButton}) {
            if (!b->isHidden()) {
                EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
            }
        }
    }
}

TEST(ToolboxDialog, OkAndCancelHideTheWindowWithoutADocument)
{
    ToolboxDialog dialog(nullptr);
    dialog.activeWindow = [] { return nullptr; };
    for (QPushButton* button : {dialog.OkButton, dialog.CancelButton})
    {
        dialog.show();
        ASSERT_TRUE(dialog.isVisible());
        button->click();
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(ToolboxDialog, HidingTellsTheActivePanelOnce)
{
    ToolboxDialog dialog(nullptr);
    dialog.activeWindow = [] { return nullptr; };
    auto* panel = new RecordingPanel(&dialog);
    dialog.exposure = panel;
    dialog.setActivePanel(panel);
    dialog.show();
    dialog.hide();
    dialog.hide();
    EXPECT_EQ(panel->calls, QStringList{"hide"});
}

// Whether `widget` sits in `layout` or in a layout nested in it.
bool holds(QLayout* layout, QWidget* widget)
{
    for (int i = 0; i < layout->count(); ++i)
    {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget || (item->layout() && holds(item->layout(), widget)))
            return true;
    }
    return false;
}

// A widget placed by coordinates keeps its pixels when the font grows, so its text is cut at a
// larger DPI and its neighbours do not move aside: every named widget of the panels sits in its
// parent's layout (the toolkit's own parts, "qt_...", lay themselves out).
TEST(ToolPanels, PlaceEveryWidgetThroughALayout)
{
    ToolboxDialog dialog(nullptr);
    dialog.activeWindow = [] { return nullptr; };
    HsConfigWidget popup(nullptr);
    for (QWidget* form : {dialog.align->widget(), dialog.render->widget(), dialog.hotspots->widget(),
                          dialog.postProcessing->widget(), static_cast<QWidget*>(&popup)})
    {
        SCOPED_TRACE(form->objectName().toStdString());
        for (QWidget* w : form->findChildren<QWidget*>())
        {
            // A menu's widgets and the popups the panel opens are checked as forms of their own.
            if (w->window() != form->window() || w->objectName().isEmpty() ||
                w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            QLayout* layout = w->parentWidget()->layout();
            EXPECT_TRUE(layout && holds(layout, w)) << w->objectName().toStdString();
        }
    }
}

} // namespace
