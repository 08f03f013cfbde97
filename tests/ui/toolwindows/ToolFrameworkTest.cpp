#include "ui/toolwindows/ToolboxBase.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/toolwindows/ToolboxGridAlign.h"

#include <QImage>
#include <QLabel>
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
    EXPECT_EQ(grid->parentWidget(), &dialog);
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
        EXPECT_EQ(dialog.maximumWidth(), s(c.wide ? 384 : 306));
        EXPECT_EQ(dialog.Desc->maximumWidth(), s(c.wide ? 375 : 297));
        EXPECT_EQ(dialog.OkButton->x(), s(c.wide ? 290 : 212));
        EXPECT_EQ(dialog.CancelButton->x(), s(c.wide ? 196 : 118));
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
        const QPushButton* reference = c.ok ? dialog.OkButton : dialog.ReadyButton;
        EXPECT_EQ(reference->y(), int(dpi * 7 / 96));
        EXPECT_EQ(dialog.bottomWidget->height(), int(reference->height() + reference->y() + dpi * 7 / 96));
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

} // namespace
