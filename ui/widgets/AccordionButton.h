#pragma once

// isDarkPalette, which the sections' icons and style follow.
#include "ui/style/DarkMode.h"

#include <QIcon>
#include <QParallelAnimationGroup>
#include <QToolButton>

#include <functional>
#include <vector>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

// The header of a collapsible section: a bold tool button whose click opens or closes a content
// widget below it, animating the content's height and opacity together for 300 ms. Opening one
// header closes the checked headers in `siblings`. Without content (or after setStatic) it is a
// static title that still paints in full colour. Owners connect to the inherited toggled(bool).
class AccordionButton : public QToolButton
{
    Q_OBJECT
public:
    explicit AccordionButton(QWidget* parent = nullptr);
    ~AccordionButton() override;

    // Attaches the content (not owned) and builds its animations. The int is not used; the
    // callback, when set, receives every value of the minimum-height animation.
    void setContentWidget(QWidget* content, bool collapsible, int unused = 0,
                          std::function<void(int)> callback = {});
    void setCollapsible(bool collapsible);
    void expand(bool immediately);
    void collapse(bool immediately);
    // Variant 0 keeps the header's own flat look; other values use the platform look.
    void setStatic(int styleVariant);
    // Open heights in device pixels; the maximum counts only below 10,000 (else unlimited).
    void setContentHeights(int minimum, int maximum);
    // 0 spacer, 2 right, 3 down, 4 double right, 5 double left, 6 green dot, 7 red dot; any other
    // kind leaves the icon as it is.
    void setIconKind(int kind);
    void updateStyleSheet();
    void buildIcons(bool dark);

    bool isCollapsed() const { return collapsed; }
    // The section counts as open: set when it opens, cleared as soon as it starts to close.
    bool isOpen() const { return open; }
    bool areHeightsPending() const { return heightsPending; }
    int shownIconKind() const { return iconKind; }
    bool iconsBuiltDark() const { return iconsDark; }
    QWidget* contentWidget() const { return content; }
    int expandedMaximumHeight() const { return expandedMaxHeight; }
    int expandedMinimumHeight() const { return expandedMinHeight; }
    QParallelAnimationGroup& animations() { return animationGroup; }

    // The other headers of the same group, filled by the owner; not owned.
    std::vector<AccordionButton*> siblings;
    // The owner may change these; they show from the next toggle or show event.
    int staticIconKind = 4;
    int expandedIconKind = 3;
    int collapsedIconKind = 2;
    // Every show closes the section at once.
    bool keepClosedAtShow = false;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void toggleReaction(bool checked);
    void stateReaction(QAbstractAnimation::State newState, QAbstractAnimation::State oldState);
    void followLayout();
    void openNow();
    void closeNow();
    void runForward();
    void runBackward();

    int appliedStyle = -1;
    int expandedMaxHeight = 16777215;
    int expandedMinHeight = 0;
    std::function<void(int)> heightCallback;
    bool collapsed = false;
    bool open = true;
    bool heightsPending = false;
    unsigned char styleVariant = 0;
    QIcon spacerIcon;
    QPropertyAnimation* maxHeightAnimation = nullptr;
    QPropertyAnimation* minHeightAnimation = nullptr;
    QGraphicsOpacityEffect* opacityEffect = nullptr;
    QWidget* dpiSource = nullptr;
    QWidget* content = nullptr;
    QParallelAnimationGroup animationGroup;
    QIcon icons[6]; // kinds 2 to 7
    bool iconsDark = false;
    bool iconsBuilt = false;
    int iconKind = -1;
};

// Sets the header text: one blank, then the title.
void setSectionTitle(QToolButton* button, const QString& title);
