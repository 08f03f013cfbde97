// The dark and light design, DPI scaling helpers, the icon engine and the icon lookup.

#include "ui/style/Base64SvgIconEngine.h"
#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"
#include "ui/style/Icons.h"
#include "ui/style/WinDarkModeProxyStyle.h"
#include "ui/widgets/AccordionButton.h"

#include "tests/ScratchFolder.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPixmapCache>
#include <QProcess>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QToolBar>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Runs in a process of its own at 96 DPI (started by the test below): scaling changes no size but
// still reaches every child.
TEST(DpiScalingAt96, DISABLED_NothingGrows)
{
    ASSERT_EQ(QWidget().logicalDpiX(), 96);
    QDialog dialog;
    dialog.resize(400, 300);
    auto* child = new QPushButton("x", &dialog);
    child->setGeometry(10, 20, 80, 24);
    child->setIconSize(QSize(16, 16));
    scaleWidgetForDpi(&dialog, false);
    EXPECT_EQ(dialog.size(), QSize(400, 300));
    EXPECT_EQ(child->geometry(), QRect(10, 20, 80, 24));
    EXPECT_EQ(child->iconSize(), QSize(16, 16));
    EXPECT_DOUBLE_EQ(dpiScaled(10), 10.0);
    EXPECT_DOUBLE_EQ(dpiScaleFactor(&dialog), 1.0);
}

// Action icons gain a scaled picture: one size is scaled by the factor, a 16 + 32 pair is
// rebuilt around the 16-pixel one; others are left alone.
TEST(DpiScaling, ActionIcons)
{
    QAction single;
    single.setIcon(QIcon(QPixmap::fromImage(filled(QSize(24, 24), Qt::red))));
    scaleActionIconForDpi(&single, 1.5);
    EXPECT_TRUE(single.icon().availableSizes().contains(QSize(36, 36)));

    QIcon pair;
    pair.addPixmap(QPixmap::fromImage(filled(QSize(16, 16), Qt::red)));
    pair.addPixmap(QPixmap::fromImage(filled(QSize(32, 32), Qt::blue)));
    QAction twin;
    twin.setIcon(pair);
    scaleActionIconForDpi(&twin, 3);
    const QList<QSize> sizes = twin.icon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(24, 24)));
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));

    QIcon three = pair;
    three.addPixmap(QPixmap::fromImage(filled(QSize(48, 48), Qt::green)));
    QAction other;
    other.setIcon(three);
    scaleActionIconForDpi(&other, 2);
    EXPECT_EQ(other.icon().availableSizes().size(), 3);
}

// The "@2x" file beside a picture joins above factor 1, and only then.
TEST(DpiScaling, ButtonIconWithDoubleSize)
{
    const QString path = ":/taskTypes/BMPS/png/multirow32.png"; // its double-size file is built in
    QPushButton button;
    setButtonIconWith2x(&button, path, 1, 32);
    EXPECT_EQ(button.icon().availableSizes().size(), 1);
    EXPECT_EQ(button.iconSize(), QSize(32, 32)); // the size asked for
    setButtonIconWith2x(&button, path, 2, 32);
    EXPECT_TRUE(button.icon().availableSizes().contains(QSize(128, 64)));
    // Without a dot the marker goes at the end; a missing file adds nothing.
    setButtonIconWith2x(&button, ":/no-such-picture", 2, 32);
    EXPECT_TRUE(button.icon().availableSizes().isEmpty());
}

// Inverting keeps alpha and flips the colour channels at every size.
TEST(DpiScaling, InvertedIcons)
{
    QImage image = filled(QSize(8, 8), QColor(10, 20, 30, 255));
    image.setPixelColor(0, 0, QColor(0, 0, 0, 0));
    QAction action;
    action.setIcon(QIcon(QPixmap::fromImage(image)));
    invertActionIcon(&action);
    const QImage result = action.icon().pixmap(8).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(result.pixelColor(4, 4), QColor(245, 235, 225, 255));
    EXPECT_EQ(result.pixelColor(0, 0).alpha(), 0);
    invertActionIcon(&action);
    EXPECT_EQ(action.icon().pixmap(8).toImage().convertToFormat(QImage::Format_ARGB32).pixelColor(4, 4),
              QColor(10, 20, 30, 255));
}

// Labels and actions of a tool bar take its family and size; deeper tool bars too.
TEST(DpiScaling, ToolBarFonts)
{
    QMainWindow window;
    auto* bar = window.addToolBar("t");
    QFont font = bar->font();
    font.setPointSize(9);
    bar->setFont(font);
    auto* label = new QLabel("Ansicht:");
    QFont big = label->font();
    big.setPointSize(14);
    big.setBold(true);
    label->setFont(big);
    bar->addWidget(label);
    QAction* action = bar->addAction("a");
    action->setFont(big);
    applyToolBarFonts(&window);
    EXPECT_EQ(label->font().pointSize(), 9);
    EXPECT_TRUE(label->font().bold()); // the rest of the font stays
    EXPECT_EQ(action->font().pointSize(), 9);
}

// The dark palette's roles, and the mix of two colours.
TEST(DarkMode, PaletteAndMergedColours)
{
    const QPalette p = darkPalette();
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Window), QColor(53, 53, 53));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::WindowText), QColor(104, 104, 104));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Base), QColor(42, 42, 42));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::ToolTipText), QColor(Qt::white));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::ToolTipBase), QColor(Qt::white));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Highlight), QColor(80, 80, 80));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::BrightText), QColor(Qt::red));
    EXPECT_EQ(mergedColors(QColor(200, 100, 0), QColor(0, 100, 200)), QColor(170, 100, 30));
}

// Switching to dark twice installs once; light gives back the platform's style and palette.
TEST(DarkMode, SwitchInstallsOnceAndRestores)
{
    const QString platformStyle = QApplication::style()->objectName();
    const QColor platformWindow = QApplication::palette().color(QPalette::Window);
    QMainWindow window;
    bool dark = true;
    applyDarkMode(&window, &dark);
    QStyle* installed = QApplication::style();
    EXPECT_NE(qobject_cast<WinDarkModeProxyStyle*>(installed), nullptr);
    applyDarkMode(&window, &dark);
    EXPECT_EQ(QApplication::style(), installed);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(53, 53, 53));
    dark = false;
    applyDarkMode(&window, &dark);
    EXPECT_EQ(QApplication::style()->objectName(), platformStyle);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), platformWindow);
    EXPECT_FALSE(darkThemeApplied);
}

// The dark style draws its own check mark and radio dot, and no etched disabled text.
TEST(DarkMode, ProxyStyleIndicators)
{
    bool dark = true;
    WinDarkModeProxyStyle style(&dark);
    EXPECT_EQ(style.styleHint(QStyle::SH_EtchDisabledText), 0);
    const auto draw = [&](QStyle::PrimitiveElement element, QStyle::State state) {
        QImage image = filled(QSize(20, 20), Qt::transparent);
        QStyleOptionButton option;
        option.rect = QRect(2, 2, 16, 16);
        option.palette = darkPalette();
        option.state = QStyle::State_Enabled | state;
        QPainter painter(&image);
        style.drawPrimitive(element, &option, &painter);
        return image;
    };
    const QImage off = draw(QStyle::PE_IndicatorCheckBox, QStyle::State_Off);
    const QImage on = draw(QStyle::PE_IndicatorCheckBox, QStyle::State_On);
    const QImage partial = draw(QStyle::PE_IndicatorCheckBox, QStyle::State_NoChange);
    EXPECT_NE(off, on);
    EXPECT_NE(off, partial);
    EXPECT_NE(on, partial);
    // The mark is light on the dark box: the centre brightens when checked.
    EXPECT_GT(qGray(on.pixel(10, 12)) + qGray(on.pixel(9, 13)) + qGray(on.pixel(8, 12)),
              qGray(off.pixel(10, 12)) + qGray(off.pixel(9, 13)) + qGray(off.pixel(8, 12)));
    EXPECT_NE(draw(QStyle::PE_IndicatorRadioButton, QStyle::State_Off),
              draw(QStyle::PE_IndicatorRadioButton, QStyle::State_On));
    dark = false;
    EXPECT_EQ(style.styleHint(QStyle::SH_EtchDisabledText),
              style.baseStyle()->styleHint(QStyle::SH_EtchDisabledText));
}

// The SVG icon engine paints in the palette's text colour, caches by size and colour, and
// draws nothing for an empty or broken document.
TEST(Base64SvgIcons, ColourCacheAndBadInput)
{
    const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                           R"(<rect width="10" height="10" fill="black"/></svg>)";
    QPalette palette = QApplication::palette();
    const QPalette before = palette;
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    palette.setColor(QPalette::HighlightedText, QColor(0, 0, 255));
    QApplication::setPalette(palette);
    Base64SvgIconEngine engine(QString::fromLatin1(svg.toBase64()));
    QPixmapCache::clear();
    const QImage normal = engine.pixmap(QSize(10, 10), QIcon::Normal, QIcon::Off).toImage();
    EXPECT_EQ(normal.pixelColor(5, 5), QColor(255, 0, 0));
    const QImage selected = engine.pixmap(QSize(10, 10), QIcon::Selected, QIcon::Off).toImage();
    EXPECT_EQ(selected.pixelColor(5, 5), QColor(0, 0, 255));
    QPixmap cached;
    EXPECT_TRUE(QPixmapCache::find(engine.cacheKeyFor(QSize(10, 10), QColor(255, 0, 0)), &cached));
    // The same size and colour again comes from the cache, not from the document.
    QPixmap marked(10, 10);
    marked.fill(Qt::green);
    QPixmapCache::insert(engine.cacheKeyFor(QSize(10, 10), QColor(255, 0, 0)), marked);
    EXPECT_EQ(engine.pixmap(QSize(10, 10), QIcon::Normal, QIcon::Off).toImage().pixelColor(5, 5),
              QColor(Qt::green));

    for (const QString& bad :
         {QString(), QStringLiteral("!!!not base64"), QString::fromLatin1(QByteArray("<svg").toBase64())}) {
        Base64SvgIconEngine broken(bad);
        const QImage image = broken.pixmap(QSize(8, 8), QIcon::Normal, QIcon::Off).toImage();
        EXPECT_EQ(image.pixelColor(4, 4).alpha(), 0);
    }
    QIcon icon(engine.clone());
    EXPECT_FALSE(icon.pixmap(12).isNull());
    QApplication::setPalette(before);
}

// Form icons: a theme icon under the form's name or its freedesktop name wins; otherwise the
// program's own file.
TEST(Icons, ThemeFirstThenOwnFiles)
{
    const QStringList paths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    ScratchFolder folder;
    const std::string dir = folder.file("testtheme/32x32/actions/");
    std::filesystem::create_directories(dir);
    writeBytes(folder.file("testtheme/index.theme"),
               "[Icon Theme]\nName=testtheme\nDirectories=32x32/actions\n\n[32x32/actions]\nSize=32\n");
    filled(QSize(32, 32), Qt::magenta).save(QString::fromStdString(dir + "document-new.png"));
    filled(QSize(32, 32), Qt::cyan).save(QString::fromStdString(dir + "lens.png"));
    QIcon::setThemeSearchPaths({QString::fromStdString(folder.path)});
    QIcon::setThemeName("testtheme");

    EXPECT_EQ(freedesktopIconName("document_plain"), QString("document-new"));
    EXPECT_EQ(freedesktopIconName("stitch"), QString());
    EXPECT_EQ(formIcon("document_plain").pixmap(32).toImage().pixelColor(16, 16), QColor(Qt::magenta));
    EXPECT_EQ(formIcon("lens").pixmap(32).toImage().pixelColor(16, 16), QColor(Qt::cyan));
    const QIcon own = formIcon("stitch");
    EXPECT_TRUE(own.name().isEmpty());
    EXPECT_TRUE(own.availableSizes().contains(QSize(32, 32)));
    EXPECT_EQ(iconResourcePath("stitch"), QString(":/icons/icons/QuilloIcons/png/stitch.png"));

    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(theme);
}

} // namespace

namespace {

TEST(DarkMode, DropShadow)
{
    QLabel label("x");
    addDropShadow(&label);
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(label.graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->blurRadius(), 3);
    EXPECT_EQ(shadow->offset(), QPointF(1, 1));
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0));
}

TEST(DarkMode, DarkPaletteIsSeen)
{
    const QPalette before = QApplication::palette();
    QApplication::setPalette(darkPalette());
    EXPECT_TRUE(isDarkPalette());
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    QApplication::setPalette(light);
    EXPECT_FALSE(isDarkPalette());
    QApplication::setPalette(before);
}

} // namespace

namespace {

// Runs in a process of its own at 144 DPI (started by the test below): a dialog of 400 x 300
// grows to 600 x 450, keeps an unlimited maximum, scales its limits and its children's places.
TEST(DpiScalingAt144, DISABLED_Grows)
{
    ASSERT_EQ(QWidget().logicalDpiX(), 144);
    QDialog dialog;
    dialog.resize(400, 300);
    dialog.setMinimumSize(100, 0);
    auto* button = new QPushButton("x", &dialog);
    button->setGeometry(10, 20, 80, 24);
    button->setIconSize(QSize(16, 16));
    auto* bar = new QToolBar(&dialog);
    bar->setIconSize(QSize(20, 20));
    QAction* action = bar->addAction(QIcon(QPixmap::fromImage(filled(QSize(24, 24), Qt::red))), "a");
    scaleWidgetForDpi(&dialog, false);
    EXPECT_EQ(dialog.size(), QSize(600, 450));
    EXPECT_EQ(dialog.maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_EQ(dialog.minimumWidth(), 150);
    EXPECT_EQ(dialog.minimumHeight(), 0);
    EXPECT_EQ(button->geometry(), QRect(15, 30, 120, 36));
    EXPECT_EQ(button->iconSize(), QSize(24, 24));
    EXPECT_EQ(bar->iconSize(), QSize(30, 30));
    EXPECT_TRUE(action->icon().availableSizes().contains(QSize(36, 36)));
    EXPECT_DOUBLE_EQ(dpiScaled(2), 3.0);
}

// The DPI is fixed when the application starts: each setting runs this program once more.
TEST(DpiScaling, At96DpiNothingGrowsAndAt144WindowsGrowByHalf)
{
    for (const char* dpi : {"96", "144"}) {
        SCOPED_TRACE(dpi);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_FONT_DPI", dpi);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=DpiScalingAt%1.*").arg(dpi)});
        ASSERT_TRUE(child.waitForFinished(-1));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
    }
}

} // namespace
