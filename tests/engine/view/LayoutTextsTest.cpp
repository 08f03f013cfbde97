/*
 * Checks the German texts and colours that describe an image layout: the quality rating for a
 * deviation, link labels, grid headings and count texts with translations. The functions are
 * called directly with plain values, and those that print decimals take the locale as an argument,
 * so the results do not depend on the machine's settings.
 */
#include "engine/view/LayoutTexts.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(LayoutTexts, QualityColourAndWordByDeviation)
{
    struct Case
    {
        double v;
        std::uint32_t colour;
        const char* word;
    };
    // Word and colour do not switch together: at 0.4 the word is already "Gut" while the colour is
    // still pure green. From there to 2.0 the colours fit a linear blend to red; 1.9 is 0.9375 of
    // the way, giving red 239 (0xEF) and green 16 (0x10).
    const Case cases[] = {
        {0.39, 0x00FF00, "Sehr gut"}, {0.4, 0x00FF00, "Gut"},          {1.2, 0x808000, "Relativ gut"},
        {1.9, 0xEF1000, "Nicht gut"}, {2.0, 0xFF0000, "Schlecht"},     {2.5, 0xFF0000, "Schlecht"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(layoutQualityColour(c.v), c.colour);
        EXPECT_EQ(layoutQualityWord(c.v), QString::fromUtf8(c.word));
    }
}

TEST(LayoutTexts, QualityTextFollowsTheGivenLocaleAndShowsADashWithoutComponent)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(layoutQualityText(true, 0.0345, german),
              QString::fromUtf8("Mittlere Abweichung 0,03 % / Qualität der Übereinstimmung: Sehr gut"));
    EXPECT_EQ(layoutQualityText(true, 0.394, QLocale::c()),
              QString::fromUtf8("Mittlere Abweichung 0.39 % / Qualität der Übereinstimmung: Sehr gut"));
    // Without a component the deviation passed in is ignored: 3.0 is shown as 0,00 and the rating
    // as a dash.
    EXPECT_EQ(layoutQualityText(false, 3.0, german),
              QString::fromUtf8("Mittlere Abweichung 0,00 % / Qualität der Übereinstimmung: -"));
}

TEST(LayoutTexts, LinkLabelFollowsTheGivenLocale)
{
    EXPECT_EQ(layoutLinkLabel(1.2, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("1,20%"));
    EXPECT_EQ(layoutLinkLabel(1.2, QLocale::c()), QStringLiteral("1.20%"));
}

TEST(LayoutTexts, GridHeadingsByTable)
{
    struct Case
    {
        int g, rows, columns, bracket;
        const char* text;
    };
    // With a bracket above 1 the heading leads with the number of series, g / bracket: 12 images
    // in brackets of 3 make 4. A bracket of 1 counts images only. Images, rows and columns each
    // take their singular form at 1.
    const Case cases[] = {
        {12, 3, 4, 1, "12 Bilder in 3 Reihen und 4 Spalten"},
        {1, 1, 1, 1, "1 Bild in 1 Reihe und 1 Spalte"},
        {12, 3, 4, 3, "4 Belichtungsreihen (12 Bilder) in 3 Reihen und 4 Spalten"},
        {6, 1, 6, 2, "3 Belichtungsreihen (6 Bilder) in 1 Reihe und 6 Spalten"},
        {6, 6, 1, 3, "2 Belichtungsreihen (6 Bilder) in 6 Reihen und 1 Spalte"},
        {5, 1, 5, 1, "5 Bilder in 1 Reihe und 5 Spalten"},
        {5, 5, 1, 1, "5 Bilder in 5 Reihen und 1 Spalte"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layoutGridHeading(c.g, c.rows, c.columns, c.bracket), QString::fromUtf8(c.text));
    EXPECT_EQ(layoutFurtherImagesHeading(1), QStringLiteral("1 weiteres Einzelbild"));
    EXPECT_EQ(layoutFurtherImagesHeading(3), QStringLiteral("3 weitere Einzelbilder"));
}

// A translation is outside input: one whose conversions differ from the source text's would
// read values that were never passed.
TEST(LayoutTexts, AMismatchedTranslationFallsBackToTheSource)
{
    // One extra conversion, or one of another type, rejects the translation. Where the conversion
    // stands in the sentence is free, as the last case shows.
    EXPECT_EQ(formatCountText("%d Bilder", QStringLiteral("%d images %d"), {4}), QStringLiteral("4 Bilder"));
    EXPECT_EQ(formatCountText("%d Bilder", QStringLiteral("%s images"), {4}), QStringLiteral("4 Bilder"));
    EXPECT_EQ(formatCountText("%d Bilder", QStringLiteral("images: %d"), {4}), QStringLiteral("images: 4"));
}

} // namespace
} // namespace norv
