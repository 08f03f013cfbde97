/*
 * Checks that a slider and a spin box joined in one row stay in step, whichever half is changed,
 * and that valueChanged reports such a change once while the row's own setValue reports none. A
 * right press or the context key on the slider takes the row back to the default given to
 * configure. The last test covers the label, slider and spin box classes by themselves.
 */
#include "ui/widgets/ClickableLabel.h"
#include "ui/widgets/DeltaDoubleSpinBox.h"
#include "ui/widgets/DoubleClickSlider.h"
#include "ui/widgets/DoubleSliderSpinBox.h"

#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

TEST(DoubleSliderSpinBox, OneUserChangeEmitsOnceAndCodeChangesEmitNothing)
{
    DoubleSliderSpinBox row;
    row.configure(-100, 0, 20);
    EXPECT_EQ(row.spinBoxWidget()->text(), "0");
    EXPECT_EQ(row.sliderWidget()->minimum(), -100);
    EXPECT_EQ(row.sliderWidget()->pageStep(), 10);
    EXPECT_EQ(row.sliderWidget()->singleStep(), 1);
    // The spy starts after configure, so only the changes made below are counted.
    QSignalSpy spy(&row, &DoubleSliderSpinBox::valueChanged);

    row.sliderWidget()->setValue(25);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(spy.at(0).at(0).toDouble(), 25.0);
    EXPECT_EQ(row.spinBoxWidget()->text(), "+25");

    spy.clear();
    // A child widget's setValue plays the user's change: the other half must follow without
    // causing a second signal.
    row.spinBoxWidget()->setValue(-30);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(spy.at(0).at(0).toDouble(), -30.0);
    EXPECT_EQ(row.sliderWidget()->value(), -30);

    spy.clear();
    row.setValue(150);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_DOUBLE_EQ(row.value(), 100.0);
    EXPECT_EQ(row.spinBoxWidget()->text(), "+100");

    // Typing beyond the range is limited by the spin box.
    row.spinBoxWidget()->selectAll();
    // The typed 120 replaces the selected text. The check is only an upper bound, so it holds
    // whether the last digit is refused or the result is cut to 100.
    QTest::keyClicks(row.spinBoxWidget(), "120");
    EXPECT_LE(row.spinBoxWidget()->value(), 100.0);
}

TEST(DoubleSliderSpinBox, ConfigureLimitsTheDefaultToTheRange)
{
    DoubleSliderSpinBox sigma;
    sigma.configure(0, 58, 10);
    EXPECT_DOUBLE_EQ(sigma.value(), 58.0);
    EXPECT_EQ(sigma.sliderWidget()->value(), 58);
    DoubleSliderSpinBox high;
    high.configure(0, 140, 10);
    EXPECT_DOUBLE_EQ(high.value(), 100.0);
}

TEST(DoubleSliderSpinBox, RightClickAndContextKeyRestoreTheDefault)
{
    DoubleSliderSpinBox row;
    row.configure(-100, 0, 20);
    row.setValue(40);
    QSignalSpy spy(&row, &DoubleSliderSpinBox::valueChanged);
    QTest::mousePress(row.sliderWidget(), Qt::RightButton);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(spy.at(0).at(0).toDouble(), 0.0);
    EXPECT_EQ(row.spinBoxWidget()->text(), "0");

    QTest::mousePress(row.sliderWidget(), Qt::RightButton); // already at the default
    EXPECT_EQ(spy.count(), 1);

    // Set from code, so the count stays at 1 and the reset by the context key brings it to 2.
    row.setValue(-20);
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(2, 2));
    QApplication::sendEvent(row.sliderWidget(), &key); // the spin box would open its own menu
    EXPECT_EQ(spy.count(), 2);
    EXPECT_DOUBLE_EQ(row.value(), 0.0);
}

TEST(SmallInputs, ClicksAndDoubleClicks)
{
    ClickableLabel label("Temp");
    QSignalSpy clicks(&label, &ClickableLabel::clicked);
    QTest::mousePress(&label, Qt::LeftButton);
    QTest::mousePress(&label, Qt::RightButton);
    EXPECT_EQ(clicks.count(), 2);

    DoubleClickSlider slider(Qt::Horizontal);
    QSignalSpy doubles(&slider, &DoubleClickSlider::doubleClicked);
    QTest::mouseDClick(&slider, Qt::MiddleButton);
    EXPECT_EQ(doubles.count(), 0);
    QTest::mouseDClick(&slider, Qt::LeftButton);
    EXPECT_EQ(doubles.count(), 1);

    DeltaDoubleSpinBox spin;
    spin.setRange(-10, 10);
    spin.setDecimals(1);
    const QString zero = spin.textFromValue(0);
    // The expected text goes through QLocale so that the decimal sign matches on any system.
    EXPECT_EQ(spin.textFromValue(2.5), "+" + QLocale().toString(2.5, 'f', 1));
    EXPECT_FALSE(zero.startsWith('+'));
    EXPECT_FALSE(spin.textFromValue(-1).startsWith('+'));
}
