/*
 * Drives AccordionButton, a section header that opens and closes a content widget by animating its
 * height limits, and checks it through public state: limits, icon kind, open flag, enabled state
 * and style sheet. The tests attach content with setContentWidget(), which records the open limits
 * and puts the content into the header's check state. Clicks, setChecked(), expand(), collapse()
 * or a show of the page then move it between the two states. Where a change is animated, the end
 * state is checked only after a wait for the animation to stop.
 */
#include "ui/widgets/AccordionButton.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QTest>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A parent that reports a logical DPI of its own, as a high-DPI screen would.
class DpiWidget : public QWidget
{
public:
    explicit DpiWidget(int dpi) : dpi(dpi) {}

protected:
    // QWidget's logicalDpiX() and logicalDpiY() are answered through this virtual, so overriding
    // it is enough to fake the DPI; other metrics such as width and depth keep their real values.
    int metric(PaintDeviceMetric m) const override
    {
        if (m == PdmDpiX || m == PdmDpiY)
            return dpi;
        return QWidget::metric(m);
    }

private:
    int dpi;
};

// Both headers have to be waited for, because opening one also starts the closing animation of its
// sibling.
bool animationsIdle(AccordionButton& a, AccordionButton& b)
{
    return a.animations().state() == QAbstractAnimation::Stopped &&
           b.animations().state() == QAbstractAnimation::Stopped;
}

} // namespace

TEST(AccordionButton, HeaderWithoutContentIsABoldStaticTitle)
{
    QWidget parent;
    AccordionButton header(&parent);
    EXPECT_FALSE(header.isEnabled());
    EXPECT_FALSE(header.isCheckable());
    EXPECT_EQ(header.shownIconKind(), 4);
    EXPECT_EQ(header.font().weight(), 75);
    // The title font is relative to the parent's, so a 10 point parent gives 11.7 points; the
    // tolerance absorbs rounding of the stored size.
    EXPECT_NEAR(header.font().pointSizeF(), parent.font().pointSizeF() * 1.17, 0.01);
    header.setStatic(0);
    EXPECT_EQ(header.shownIconKind(), 0);
    EXPECT_EQ(header.styleSheet(), "AccordionButton{ background:none; color:#000000;} "
                                   "AccordionButton:disabled{ color:#000000;}");
    // The title gets a leading space, so code that compares header texts has to include it.
    setSectionTitle(&header, "Ausrichtung");
    EXPECT_EQ(header.text(), " Ausrichtung");

    // Once it has content, a static header swallows hover events (no highlight).
    QWidget content;
    header.setContentWidget(&content, false);
    QHoverEvent hover(QEvent::HoverEnter, QPointF(1, 1), QPointF(0, 0));
    // sendEvent() returns what the receiver's event handling returned, so true means the header
    // consumed the hover.
    EXPECT_TRUE(QApplication::sendEvent(&header, &hover));
}

TEST(AccordionButton, ContentHeightsFollowTheDpiAndUnlimitedHeightsGetNoMaximumAnimation)
{
    DpiWidget parent(144);
    AccordionButton header(&parent);
    QWidget limited;
    limited.setMinimumHeight(40);
    limited.setMaximumHeight(100);
    header.setContentWidget(&limited, true);
    // 144 DPI against the base of 96 is a factor of 1.5: the maximum of 100 becomes 150 and the
    // minimum of 40 becomes 60.
    EXPECT_EQ(header.expandedMaximumHeight(), 150);
    EXPECT_EQ(header.expandedMinimumHeight(), 60);
    EXPECT_EQ(header.animations().animationCount(), 3);
    // Unchecked at attachment: the content starts shut.
    EXPECT_EQ(limited.maximumHeight(), 0);
    EXPECT_EQ(limited.minimumHeight(), 0);

    AccordionButton open(&parent);
    QWidget unlimited;
    unlimited.setMinimumHeight(30);
    open.setContentWidget(&unlimited, true);
    EXPECT_EQ(open.animations().animationCount(), 2);
    // 16777215 is QWIDGETSIZE_MAX, Qt's value for "no maximum". It is not multiplied by the DPI
    // factor, and the content keeps it even while the header is unchecked.
    EXPECT_EQ(open.expandedMaximumHeight(), 16777215);
    EXPECT_EQ(unlimited.maximumHeight(), QWIDGETSIZE_MAX);
}

TEST(AccordionButton, ALaidOutSectionOpensToWhatItsLayoutNeedsNow)
{
    DpiWidget parent(144);
    QWidget section; // outlives the header, whose opening animation still runs at the end
    AccordionButton header(&parent);
    header.setCheckable(true);
    auto* rows = new QVBoxLayout(&section);
    rows->addWidget(new QLabel(QStringLiteral("Kontrast:")));
    // A fixed height makes minimum and maximum equal, here to what one row needs. It is out of
    // date as soon as the second row is added below.
    section.setFixedHeight(section.sizeHint().height());
    header.setContentWidget(&section, true);
    // Heights from a layout are the font's already: no DPI factor on top.
    EXPECT_EQ(header.expandedMaximumHeight(), section.sizeHint().height());
    header.collapse(true);
    rows->addWidget(new QLabel(QStringLiteral("Farbtemperatur:")));
    // The limits are compared right after this call with no wait, so expand(true) has to measure
    // the layout again and apply the result before it returns.
    header.expand(true);
    EXPECT_EQ(header.expandedMaximumHeight(), section.sizeHint().height());
    EXPECT_EQ(section.maximumHeight(), section.sizeHint().height());
    EXPECT_EQ(section.minimumHeight(), section.sizeHint().height());
}

TEST(AccordionButton, OpeningOneSectionClosesItsOpenSiblingWithTheAnimation)
{
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* first = new AccordionButton(&page);
    auto* firstContent = new QWidget(&page);
    firstContent->setMinimumHeight(50);
    firstContent->setMaximumHeight(80);
    auto* second = new AccordionButton(&page);
    auto* secondContent = new QWidget(&page);
    secondContent->setMinimumHeight(40);
    secondContent->setMaximumHeight(60);
    // The casts give the braced list a single element type, without which the loop's initializer
    // list could not be deduced.
    for (QWidget* w : {static_cast<QWidget*>(first), firstContent, static_cast<QWidget*>(second), secondContent})
        layout->addWidget(w);
    std::vector<int> seen;
    first->setContentWidget(firstContent, true);
    second->setContentWidget(secondContent, true, 0, [&](int h) { seen.push_back(h); });
    // The link works in one direction per header, so each has to name the other for either one to
    // close its sibling.
    first->siblings = {second};
    second->siblings = {first};
    first->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return animationsIdle(*first, *second); }, 5000));
    page.show();
    // The show snaps each section to its check state without animation.
    EXPECT_FALSE(first->isCollapsed());
    EXPECT_TRUE(second->isCollapsed());
    EXPECT_EQ(first->shownIconKind(), 3);
    EXPECT_EQ(second->shownIconKind(), 2);
    EXPECT_FALSE(secondContent->isEnabled());

    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_TRUE(second->isChecked());
    EXPECT_FALSE(first->isChecked());
    // Closing plays the same animation group in reverse, so the direction tells a closing section
    // from an opening one.
    EXPECT_EQ(first->animations().direction(), QAbstractAnimation::Backward);
    EXPECT_EQ(second->animations().direction(), QAbstractAnimation::Forward);
    ASSERT_TRUE(QTest::qWaitFor([&] { return animationsIdle(*first, *second); }, 5000));

    EXPECT_TRUE(first->isCollapsed());
    EXPECT_FALSE(second->isCollapsed());
    // The open limits are the content's, grown by the window's DPI.
    const auto atDpi = [&](int height) { return int(height * (page.logicalDpiX() / 96.0)); };
    EXPECT_EQ(firstContent->maximumHeight(), 0);
    EXPECT_EQ(secondContent->maximumHeight(), atDpi(60));
    EXPECT_EQ(secondContent->minimumHeight(), atDpi(40));
    EXPECT_TRUE(secondContent->isEnabled());
    EXPECT_FALSE(firstContent->isEnabled());
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(secondContent->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
    // The callback saw the minimum height grow step by step up to the open value.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), atDpi(40));
    EXPECT_LT(seen.front(), atDpi(40));
}

TEST(AccordionButton, DotKindsAndImmediateOpenAndClose)
{
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* header = new AccordionButton(&page);
    auto* content = new QWidget(&page);
    content->setMaximumHeight(70);
    layout->addWidget(header);
    layout->addWidget(content);
    header->setContentWidget(content, true);
    header->expandedIconKind = 6;
    header->collapsedIconKind = 7;
    page.show();
    EXPECT_TRUE(header->isCollapsed());

    header->setChecked(true);
    EXPECT_EQ(header->shownIconKind(), 6);
    // Stopping here leaves the section partly open, so collapse(true) has to reach the closed
    // state from in between, and without an animation to wait for.
    header->animations().stop();
    header->collapse(true);
    EXPECT_TRUE(header->isCollapsed());
    EXPECT_FALSE(header->isChecked());
    EXPECT_EQ(header->shownIconKind(), 7);
    EXPECT_EQ(content->maximumHeight(), 0);
    EXPECT_FALSE(content->isEnabled());
}

TEST(AccordionButton, OpenFlagFollowsTheSectionAndAShowCanKeepItClosed)
{
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* header = new AccordionButton(&page);
    auto* content = new QWidget(&page);
    content->setMinimumHeight(30);
    content->setMaximumHeight(50);
    layout->addWidget(header);
    layout->addWidget(content);
    header->setContentWidget(content, true);
    page.show();
    EXPECT_FALSE(header->isOpen()) << "an unchecked section shows closed";

    // Opening counts as open at once, while the content stays disabled until the animation ends.
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_TRUE(header->isOpen());
    EXPECT_EQ(header->animations().state(), QAbstractAnimation::Running);
    EXPECT_FALSE(content->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return header->animations().state() == QAbstractAnimation::Stopped; }, 5000));
    EXPECT_TRUE(content->isEnabled());

    // Closing stops counting at once; the content stays usable until the end.
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_FALSE(header->isOpen());
    EXPECT_TRUE(content->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return header->animations().state() == QAbstractAnimation::Stopped; }, 5000));
    EXPECT_FALSE(content->isEnabled());
    // Closing a closed section changes nothing.
    header->collapse(false);
    EXPECT_EQ(header->animations().state(), QAbstractAnimation::Stopped);

    // A checked section opens at the next show unless it is kept closed.
    header->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return header->animations().state() == QAbstractAnimation::Stopped; }, 5000));
    header->keepClosedAtShow = true;
    // Only a new show applies the flag, so the page is hidden first. Staying closed also clears
    // the check mark, which keeps the check state and the section in agreement.
    page.hide();
    page.show();
    EXPECT_TRUE(header->isCollapsed());
    EXPECT_FALSE(header->isOpen());
    EXPECT_FALSE(header->isChecked());
}

TEST(AccordionButton, PaletteSwitchChangesTheTitleColourAndRebuildsTheIcons)
{
    // The application palette is shared by the whole test process, so it is kept here and put back
    // before the last checks.
    const QPalette saved = QApplication::palette();
    QWidget parent;
    AccordionButton header(&parent);
    EXPECT_FALSE(header.iconsBuiltDark());
    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    // A running application sends every widget this event; the test has no event loop running.
    QEvent paletteChange(QEvent::ApplicationPaletteChange);
    QApplication::setPalette(dark);
    // sendEvent() delivers synchronously and does not take ownership, so one event on the stack
    // can serve both switches.
    QApplication::sendEvent(&header, &paletteChange);
    EXPECT_TRUE(isDarkPalette());
    EXPECT_TRUE(header.styleSheet().contains("color:#ffffff;"));
    EXPECT_TRUE(header.iconsBuiltDark());
    QApplication::setPalette(saved);
    QApplication::sendEvent(&header, &paletteChange);
    EXPECT_TRUE(header.styleSheet().contains("color:#000000;"));
    EXPECT_FALSE(header.iconsBuiltDark());
}

TEST(AccordionButton, IconsDrawInTheTextColourExceptTheDots)
{
    QWidget parent;
    AccordionButton header(&parent);
    header.setIconKind(3);
    const QImage chevron = header.icon().pixmap(QSize(36, 24)).toImage();
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    // Inside the chevron (below its notch at 20, 12) the icon has the text colour.
    EXPECT_EQ(QColor(chevron.pixel(20, 16)).rgb(), text.rgb());
    header.setIconKind(6);
    const QImage dot = header.icon().pixmap(QSize(36, 24)).toImage();
    EXPECT_EQ(QColor(dot.pixel(20, 12)).name(), "#4ce000");
    header.setIconKind(9); // unknown kinds leave the icon alone
    EXPECT_EQ(header.shownIconKind(), 6);
}
