/*
 * Checks a label that opens a slider popup for a spin box, its buddy. A shared fixture builds both
 * under one parent and replaces the static clock with a fixed time. The tests drive the slider,
 * the link handler and the hide and press times directly, then read back the text, the buddy and
 * the menu.
 */
#include "plugins/tourgen/ui/SliderPopupLabel.h"
#include "plugins/tourgen/ui/PopupMenu.h"

#include <QDoubleSpinBox>
#include <QLocale>
#include <QSignalSpy>
#include <QSlider>

#include <gtest/gtest.h>

namespace {

struct Label
{
    // Declared first because the widgets below take its address; as their Qt parent it also
    // deletes them.
    QWidget parent;
    QDoubleSpinBox* buddy = new QDoubleSpinBox(&parent);
    SliderPopupLabel* label = new SliderPopupLabel(&parent);
    double now = 1000;

    Label()
    {
        SliderPopupLabel::nowMs = [this] { return now; };
        // Wider than the label's 1 to 120, so the buddy can hold 500 until the popup opens.
        buddy->setRange(0, 1000);
        label->setText("<a href=\"#vpyaw\">Anzeige-Dauer:</a>");
        label->init(buddy, "Anzeige-Dauer:", 1, 120, 1, " sek");
    }
    ~Label()
    {
        // The static clock outlives this object, so the lambda holding this must go.
        SliderPopupLabel::nowMs = [] { return 0.0; };
    }
};

TEST(SliderPopupLabel, ValueTextFollowsTheLocaleWithOneDecimal)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Label l;
    // Rounding to one decimal carries 999.999 to 1000.0, which adds the German group separator.
    EXPECT_EQ(l.label->valueText(999.999), QString::fromUtf8("1.000,0 sek"));
    EXPECT_EQ(l.label->valueText(2.5), QString::fromUtf8("2,5 sek"));
    EXPECT_EQ(l.label->valueLabel->minimumWidth(), l.label->valueLabel->sizeHint().width());
    QLocale::setDefault(before);
}

TEST(SliderPopupLabel, SliderWritesTheBuddyAndOpeningClampsIt)
{
    Label l;
    QSignalSpy changed(l.label, &SliderPopupLabel::valueChanged);
    // The slider counts thousandths: 45300 is 45.3.
    l.label->slider->setValue(45300);
    EXPECT_DOUBLE_EQ(l.buddy->value(), 45.3);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_DOUBLE_EQ(changed[0][0].toDouble(), 45.3);

    l.buddy->setValue(500); // beyond the slider's 120
    l.label->labelLinkActivated("#vpyaw");
    EXPECT_EQ(l.label->slider->value(), 120000);
    EXPECT_EQ(l.buddy->value(), 120);
    EXPECT_DOUBLE_EQ(changed.last()[0].toDouble(), 120);
    l.label->menu->hide();
}

TEST(SliderPopupLabel, PopupDoesNotReopenWithin100Ms)
{
    struct Case
    {
        double pressAfterHide;
        bool opens;
    } cases[] = {{-99, false}, {0, false}, {99, false}, {100, true}, {-100, true}};
    // The distance counts in either direction: 99 ms before or after the hide blocks opening, 100
    // ms allows it.
    for (const Case& c : cases) {
        Label l;
        l.label->hideTime = 5000;
        l.label->pressTime = 5000 + c.pressAfterHide;
        l.label->labelLinkActivated("#");
        EXPECT_EQ(l.label->menu->isVisible(), c.opens) << c.pressAfterHide;
        l.label->menu->hide();
        // Hiding an opened menu stamps the fixture's 1000; one never opened leaves 5000.
        EXPECT_EQ(l.label->hideTime, c.opens ? l.now : 5000);
    }
}

TEST(SliderPopupLabel, DisabledLabelShowsPlainText)
{
    Label l;
    l.label->setEnabled(false);
    EXPECT_EQ(l.label->text(), "Anzeige-Dauer:");
    l.label->setEnabled(true);
    EXPECT_EQ(l.label->text(), "<a href=\"#vpyaw\">Anzeige-Dauer:</a>");
    EXPECT_STREQ(l.label->metaObject()->className(), "SliderPopupLabel");
    EXPECT_STREQ(l.label->menu->metaObject()->className(), "PopupMenu");
}

} // namespace
