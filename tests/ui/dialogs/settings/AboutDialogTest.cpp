#include "ui/dialogs/settings/AboutDialog.h"

#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

TEST(LicensesDialog, OneSectionUnfoldsAtATime)
{
    LicensesDialog d;
    const QString folded = d.licenseBrowser->toPlainText();
    EXPECT_TRUE(folded.contains(QStringLiteral("libtiff")));
    EXPECT_FALSE(folded.contains(QStringLiteral("Sam Leffler")));

    d.on_licenseBrowser_anchorClicked(QUrl(QStringLiteral("libtiff")));
    QString text = d.licenseBrowser->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Sam Leffler")));
    // The text sits under its own heading, before the next one.
    EXPECT_LT(text.indexOf(QStringLiteral("libtiff")), text.indexOf(QStringLiteral("Sam Leffler")));
    EXPECT_LT(text.indexOf(QStringLiteral("Sam Leffler")), text.indexOf(QStringLiteral("libdeflate")));

    d.on_licenseBrowser_anchorClicked(QUrl(QStringLiteral("lcms")));
    text = d.licenseBrowser->toPlainText();
    EXPECT_FALSE(text.contains(QStringLiteral("Sam Leffler")));
    EXPECT_TRUE(text.contains(QStringLiteral("Marti Maria")));

    d.on_licenseBrowser_anchorClicked(QUrl(QStringLiteral("lcms")));
    EXPECT_EQ(d.licenseBrowser->toPlainText(), folded);
    EXPECT_EQ(d.expandedSection, LicensesDialog::keys().size());

    d.on_licenseBrowser_anchorClicked(QUrl(QStringLiteral("https://elsewhere.example/")));
    EXPECT_EQ(d.licenseBrowser->toPlainText(), folded);
}

TEST(LicensesDialog, EveryListedLibraryHasItsText)
{
    LicensesDialog d;
    const QString folded = d.licenseBrowser->toPlainText();
    for (const QString& key : LicensesDialog::keys()) {
        d.expandedSection = LicensesDialog::keys().size();
        d.on_licenseBrowser_anchorClicked(QUrl(key));
        EXPECT_GT(d.licenseBrowser->toPlainText().size(), folded.size() + 20) << key.toStdString();
    }
}
