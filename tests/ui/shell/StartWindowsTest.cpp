// The pictures of the start windows: the splash window's logo and the task chooser's choices and
// header band.

#include "ui/shell/ProjectTypeDialog.h"
#include "ui/shell/SplashDialog.h"

#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSet>

#include <gtest/gtest.h>

namespace {

int colours(const QImage& image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) seen.insert(image.pixel(x, y));
    return seen.size();
}

// The logo at 100 % is the picture itself; from 125 % on it is the double-size picture scaled to
// the screen (at 200 % exactly that picture), below that the picture scaled.
TEST(SplashWindow, LogoFollowsTheScreensScale)
{
    const QPixmap plain = splashLogo(1.0);
    ASSERT_EQ(plain.size(), QSize(400, 420));
    EXPECT_GT(colours(plain.toImage()), 50) << "a drawn picture, not an empty field";
    EXPECT_EQ(splashLogo(1.1).size(), QSize(440, 462));
    EXPECT_EQ(splashLogo(1.5).size(), QSize(600, 630));
    const QPixmap large(QStringLiteral(":/QuillmereQT/Splash/splash2x.png"));
    ASSERT_EQ(large.size(), QSize(800, 840));
    EXPECT_EQ(splashLogo(2.0).toImage(), large.toImage());
    EXPECT_NE(splashLogo(1.2).toImage().scaled(800, 840), large.toImage());
}

// The window is the logo's size at the screen's scale (the platform's own font DPI, whatever it
// is here) and shows it under its texts.
TEST(SplashWindow, ShowsTheLogoAtItsSize)
{
    QWidget parent;
    SplashDialog splash(&parent);
    splash.show();
    ASSERT_FALSE(splash.bgLabel->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(splash.size(), splashLogo(splash.logicalDpiX() / 96.0).size());
    const QImage shown = splash.grab().toImage();
    EXPECT_GT(colours(shown), 50);
    splash.close();
}

// The splash stands in the middle of the screen, wherever the main window behind it stands (at
// the start it may still be where a larger screen had it, reaching beyond this one's corner).
TEST(SplashWindow, StandsInTheMiddleOfTheScreen)
{
    QWidget parent;
    const QRect area = parent.screen()->availableGeometry();
    parent.setGeometry(area.center().x(), area.center().y(), area.width(), area.height());
    parent.show();
    SplashDialog splash(&parent);
    splash.show();
    const QPoint offset = splash.frameGeometry().center() - area.center();
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << ", " << offset.y();
    splash.close();
}

// Every choice shows its picture, the header band its drawing, and the two header texts stand
// out from it by a shadow.
TEST(TaskChooser, ChoicesHavePicturesAndTheHeaderItsBand)
{
    QWidget parent;
    ProjectTypeDialog dialog(&parent, nullptr);
    for (QPushButton* button : {dialog.panoramaButton, dialog.importPanoImageButton, dialog.projectButton,
                                dialog.singleRowButton, dialog.documentButton}) {
        SCOPED_TRACE(button->text().toStdString());
        const QPixmap picture = button->icon().pixmap(button->iconSize());
        ASSERT_FALSE(picture.isNull());
        EXPECT_GT(colours(picture.toImage()), 4);
    }
    EXPECT_GT(dialog.panoramaButton->iconSize().width(), dialog.singleRowButton->iconSize().width())
        << "the three large choices have the larger pictures";
    auto* band = dialog.findChild<QLabel*>(QStringLiteral("label"));
    ASSERT_TRUE(band);
    ASSERT_FALSE(band->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_GT(colours(band->pixmap(Qt::ReturnByValue).toImage()), 10);
    for (QLabel* text : {dialog.headLabel2, dialog.Desc})
        EXPECT_TRUE(qobject_cast<QGraphicsDropShadowEffect*>(text->graphicsEffect())) << text->objectName().toStdString();
}

} // namespace
