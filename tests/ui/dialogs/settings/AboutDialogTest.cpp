/*
 * Checks the licence browser and the about window. The licence tests call the link handler
 * directly with a section's key as the URL and compare the browser's plain text with the folded
 * state taken at the start. The about test has to show its window first, because label positions
 * and sizes are settled only by the layout.
 */
#include "ui/dialogs/settings/AboutDialog.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

TEST(LicensesDialog, OneSectionUnfoldsAtATime)
{
    LicensesDialog d;
    // The folded text lists the library headings without their licence texts, and serves as the
    // baseline for the later comparisons.
    const QString folded = d.licenseBrowser->toPlainText();
    EXPECT_TRUE(folded.contains(QStringLiteral("libtiff")));
    EXPECT_FALSE(folded.contains(QStringLiteral("Sam Leffler")));

    d.on_licenseBrowser_anchorClicked(QUrl(QStringLiteral("libtiff")));
    QString text = d.licenseBrowser->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Sam Leffler")));
    // The text sits under its own heading, before the next one.
    EXPECT_LT(text.indexOf(QStringLiteral("libtiff")), text.indexOf(QStringLiteral("Sam Leffler")));
    EXPECT_LT(text.indexOf(QStringLiteral("Sam Leffler")), text.indexOf(QStringLiteral("libdeflate")));

    // Unfolding another section must fold the one that was open, so the libtiff text disappears.
    d.on_licenseBrowser_anchorClicked(QUrl(QStringLiteral("lcms")));
    text = d.licenseBrowser->toPlainText();
    EXPECT_FALSE(text.contains(QStringLiteral("Sam Leffler")));
    EXPECT_TRUE(text.contains(QStringLiteral("Marti Maria")));

    d.on_licenseBrowser_anchorClicked(QUrl(QStringLiteral("lcms")));
    EXPECT_EQ(d.licenseBrowser->toPlainText(), folded);
    // An index one past the last key stands for no unfolded section.
    EXPECT_EQ(d.expandedSection, LicensesDialog::keys().size());

    // A URL that matches no key must leave the text as it was.
    d.on_licenseBrowser_anchorClicked(QUrl(QStringLiteral("https://elsewhere.example/")));
    EXPECT_EQ(d.licenseBrowser->toPlainText(), folded);
}

TEST(LicensesDialog, EveryListedLibraryHasItsText)
{
    LicensesDialog d;
    const QString folded = d.licenseBrowser->toPlainText();
    for (const QString& key : LicensesDialog::keys()) {
        // Folding everything first makes each click unfold its section, independent of the key
        // before it.
        d.expandedSection = LicensesDialog::keys().size();
        d.on_licenseBrowser_anchorClicked(QUrl(key));
        // The margin of 20 characters keeps a mere line break or an empty text from passing.
        EXPECT_GT(d.licenseBrowser->toPlainText().size(), folded.size() + 20) << key.toStdString();
    }
}

// The logo stands at the left of the version and web lines and above the copyright line, and
// the window is as large as its texts need.
TEST(AboutDialog, ShowsTheLogoBesideAndAboveTheTexts)
{
    AboutDialog d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const QImage logo = d.imgLabel->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_FALSE(logo.isNull());
    // The logo is 109 pixels wide at 96 dpi and grows with the screen's resolution: 144 dpi gives
    // 163.5, cut to 163.
    EXPECT_EQ(logo.width(), int(109 * d.logicalDpiX() / 96.0));
    int drawn = 0;
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x) drawn += qAlpha(logo.pixel(x, y)) > 0;
    // More than a quarter of the pixels must not be fully transparent, which a pixmap of the right
    // size with nothing drawn on it would fail.
    EXPECT_GT(drawn, logo.width() * logo.height() / 4);
    const QRect picture = d.imgLabel->geometry();
    EXPECT_EQ(d.imgLabel->size(), logo.size());
    for (QLabel* beside : {d.versionLabel, d.linkLabel}) EXPECT_GT(beside->x(), picture.right());
    for (QLabel* below : {d.copyright, d.comments}) EXPECT_GT(below->y(), picture.bottom());
    for (QLabel* text : {d.titleLabel, d.versionLabel, d.copyright})
        EXPECT_GE(text->width(), text->fontMetrics().horizontalAdvance(text->text())) << text->objectName().toStdString();
    EXPECT_TRUE(d.comments->parentWidget()->rect().contains(d.comments->geometry()));
}
