/*
 * Exercises a label whose link opens a popup slider for a buddy spin box. The slider counts in
 * thousandths: opening turns the spin box's value into whole slider steps, which then reach the
 * read-out, the valueChanged signal and the spin box again. The tests call labelLinkActivated
 * directly, after a mouse press where the time of the last closing matters. The default locale and
 * the canvas lookup are global, so a test that sets one puts it back.
 */
#include "ui/widgets/PopupMenu.h"
#include "ui/widgets/SliderPopupLabel.h"
#include "ui/widgets/SliderPopupLabelInt.h"

#include <QDoubleSpinBox>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The locale the read-outs format with, set for one test.
class DefaultLocale
{
public:
    // The old default is copied before the body replaces it, and the destructor restores it, so
    // later tests do not see the German format.
    explicit DefaultLocale(const QLocale& locale) : saved(QLocale()) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(saved); }

private:
    QLocale saved;
};

// A canvas that counts the mouse moves its own handler receives.
class CountingCanvas : public QScrollArea
{
public:
    int moves = 0;
    QPoint last;

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        ++moves;
        last = event->pos();
    }
};

// The window is declared first because the spin box and the label take it as parent. It also
// deletes them, so the raw pointers need no delete.
struct LabelForm
{
    QWidget window;
    QDoubleSpinBox* spin = new QDoubleSpinBox(&window);
    SliderPopupLabel* label;

    explicit LabelForm(bool library = false) : label(new SliderPopupLabel(&window, library))
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(label);
        layout->addWidget(spin);
        spin->setRange(0, 100);
        spin->setDecimals(4);
        label->setText("<a href=\"fps\">Bildrate:</a>");
    }
};

} // namespace

TEST(SliderPopupLabel, ShowsItsLinkWhileEnabledAndThePlainCaptionWhileDisabled)
{
    LabelForm form;
    form.label->init(form.spin, "Bildrate:", 1, 60, 24, " fps");
    EXPECT_EQ(form.label->text(), "<a href=\"fps\">Bildrate:</a>");
    form.label->setEnabled(false);
    EXPECT_EQ(form.label->text(), "Bildrate:");
    form.label->setEnabled(true);
    EXPECT_EQ(form.label->text(), "<a href=\"fps\">Bildrate:</a>");
}

TEST(SliderPopupLabel, ReadOutUsesTheLocaleAndTheSpecialValueText)
{
    DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    LabelForm form;
    form.label->init(form.spin, "Bildrate:", 1, 60, 24, " fps");
    // German writes a decimal comma and groups thousands with a dot: this is 999.999, shown right
    // after init instead of the 24 passed in, and the whole-number label's 19.999 below is 19999.
    EXPECT_EQ(form.label->readOut()->text(), QString::fromUtf8("999,999 fps"));
    EXPECT_EQ(form.label->popupSlider()->minimum(), 1000);
    EXPECT_EQ(form.label->popupSlider()->maximum(), 60000);
    form.label->sValueChanged(24000);
    EXPECT_EQ(form.label->readOut()->text(), QString::fromUtf8("24,000 fps"));

    QWidget window;
    auto* spin = new QSpinBox(&window);
    spin->setRange(0, 256);
    SliderPopupLabelInt repeat(&window);
    repeat.setText("<a href=\"r\">Wiederholungen:</a>");
    repeat.init(spin, "Wiederholungen:", 256, 3, "");
    EXPECT_EQ(repeat.readOut()->text(), QString::fromUtf8("19.999"));
    repeat.specialValueText = QString::fromUtf8("∞");
    repeat.setValue(5);
    EXPECT_EQ(repeat.readOut()->text(), "5");
    repeat.setValue(0);
    EXPECT_EQ(repeat.readOut()->text(), QString::fromUtf8("∞"));
    EXPECT_EQ(spin->value(), 0);
}

TEST(SliderPopupLabel, OpeningTakesTheBuddysValueInThousandths)
{
    LabelForm form;
    form.label->init(form.spin, "Yaw:", 0, 360, 0, QString::fromUtf8("°"));
    form.spin->setValue(12.3456);
    QSignalSpy values(form.label, &SliderPopupLabel::valueChanged);
    form.label->labelLinkActivated("yaw");
    // 12.3456 is 12345.6 thousandths. The fraction is dropped, not rounded up to 12346, and the
    // spin box takes the cut value back.
    EXPECT_EQ(form.label->popupSlider()->value(), 12345);
    // Once through the slider's own signal, once directly.
    ASSERT_EQ(values.count(), 2);
    EXPECT_DOUBLE_EQ(values.at(1).at(0).toDouble(), 12345 * 0.001);
    EXPECT_DOUBLE_EQ(form.spin->value(), 12.345);

    values.clear();
    form.label->labelLinkActivated("yaw"); // the slider does not move: one reaction
    EXPECT_EQ(values.count(), 1);
    form.label->popupMenu()->hide();
}

TEST(SliderPopupLabel, AClickThatClosedThePopupDoesNotReopenIt)
{
    LabelForm form;
    form.label->init(form.spin, "Yaw:", 0, 360, 0, "");
    form.window.show();
    QTest::mousePress(form.label, Qt::LeftButton);
    form.label->labelLinkActivated("yaw");
    EXPECT_TRUE(form.label->popupMenu()->isVisible());
    form.label->popupMenu()->hide(); // closing it records the time
    // This press follows the hide at once, so it counts as the click that closed the popup and the
    // link is ignored. The next test waits 150 ms before pressing.
    QTest::mousePress(form.label, Qt::LeftButton);
    form.label->labelLinkActivated("yaw");
    EXPECT_FALSE(form.label->popupMenu()->isVisible());
}

TEST(SliderPopupLabel, PopupForwardsMovesOverTheActiveCanvasOnly)
{
    LabelForm form;
    form.label->init(form.spin, "Yaw:", 0, 360, 0, "");
    form.window.show();
    QTest::mousePress(form.label, Qt::LeftButton);
    form.label->labelLinkActivated("yaw");
    PopupMenu* popup = form.label->popupMenu();
    EXPECT_EQ(popup->forwardViewport, nullptr); // no document window
    EXPECT_EQ(popup->forwardTarget, nullptr);
    popup->hide();

    CountingCanvas canvas;
    canvas.setGeometry(500, 350, 200, 200);
    canvas.show();
    // The lookup is static and the lambda refers to a local canvas, so it must be cleared before
    // the test ends and the canvas goes. The popup is opened again below to pick up the new
    // lookup.
    PopupMenu::setActiveCanvasLookup([&canvas]() -> QAbstractScrollArea* { return &canvas; });
    QTest::qWait(150); // past the closing click
    QTest::mousePress(form.label, Qt::LeftButton);
    form.label->labelLinkActivated("yaw");
    EXPECT_EQ(popup->forwardViewport, canvas.viewport());
    EXPECT_EQ(popup->forwardTarget, &canvas);

    const QPoint overCanvas = canvas.viewport()->mapToGlobal(QPoint(50, 40));
    // An open popup receives moves made outside it, so the event goes to the popup in the popup's
    // coordinates while its global position lies over the canvas.
    QMouseEvent move(QEvent::MouseMove, popup->mapFromGlobal(overCanvas), overCanvas, Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(popup, &move);
    EXPECT_EQ(canvas.moves, 1);
    // The position arrives in the canvas's own coordinates, not those of its viewport, which a
    // frame can shift.
    EXPECT_EQ(canvas.last, canvas.mapFromGlobal(overCanvas));
    popup->hide();

    SliderPopupLabel library(nullptr, true);
    library.setText("x");
    QDoubleSpinBox spin;
    spin.setRange(0, 100);
    library.init(&spin, "x", 0, 10, 0, "");
    EXPECT_EQ(library.shownDecimals(), 1);
    // The library form shows one decimal, but its slider still counts in thousandths: 2500 is 2.5.
    library.sValueChanged(2500);
    EXPECT_EQ(library.readOut()->text(), QLocale().toString(2.5, 'f', 1));
    PopupMenu::setActiveCanvasLookup({});
}
