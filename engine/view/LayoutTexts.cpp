/*
 * Turns alignment figures and image counts into the German-source, translatable texts and the
 * traffic-light colour of the overview. A deviation becomes a grade through QualityVerdict, the
 * grade a word, and the word goes into the quality sentence. Sentences with placeholders pass a
 * check that their translation kept the source's conversions before values are filled in; fixed
 * phrases go straight through the translator. The functions keep no state between calls.
 */
#include "engine/view/LayoutTexts.h"

#include "engine/project/multirow/QualityReport.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>
#include <vector>

namespace norv {

namespace {

// The context string is part of the lookup key, as is the German text itself; a change to either
// makes the lookup miss and return the source text.
QString tr(const char* text)
{
    return QCoreApplication::translate("LayoutOverview", text);
}

// The conversion letters of a printf-style text ("%%" skipped), to compare a translation with
// its source.
QString conversionsOf(const QString& text)
{
    // Letters are collected in order, without flags, precision or length modifiers: "%.2f %% %ls"
    // gives "fs".
    QString out;
    for (int i = 0; i + 1 < text.size(); ++i)
        if (text[i] == QLatin1Char('%')) {
            int j = i + 1;
            if (text[j] == QLatin1Char('%')) {
                // Stepping onto the second percent sign keeps it from opening a conversion of its
                // own.
                i = j;
                continue;
            }
            while (j < text.size() && !text[j].isLetter())
                ++j;
            while (j < text.size() && (text[j] == QLatin1Char('l') || text[j] == QLatin1Char('h')))
                ++j;
            if (j < text.size())
                out += text[j];
            i = j;
        }
    return out;
}

// Values are filled in by position or by placeholder, so a translation that drops, adds or
// reorders conversion letters is discarded for the source text.
QString trusted(const char* source, const QString& translated)
{
    const QString src = QString::fromUtf8(source);
    return conversionsOf(translated) == conversionsOf(src) ? translated : src;
}

} // namespace

std::uint32_t layoutQualityColour(double v)
{
    if (v < 0.4)
        return 0x00FF00;
    if (v > 2.0)
        return 0xFF0000;
    // v - 0.4 comes out a hair low in binary (1.2 - 0.4 < 0.8), which would round the exact
    // halves of the ramp down; the guard keeps 1.2 at (128, 128, 0).
    const double d = (v - 0.4) * 159.375;
    const auto red = std::uint32_t(int(d + 0.5 + 1e-9));
    const auto green = std::uint32_t(int(255.0 - d + 0.5 + 1e-9));
    return (red << 16) | (green << 8);
}

QString layoutQualityWord(double v)
{
    return layoutGradeWord(int(QualityVerdict::ofDeviation(v)));
}

QString layoutGradeWord(int grade)
{
    switch (QualityVerdict::Grade(grade)) {
    case QualityVerdict::Grade::veryGood: return tr("Sehr gut");
    case QualityVerdict::Grade::good: return tr("Gut");
    case QualityVerdict::Grade::fairlyGood: return tr("Relativ gut");
    case QualityVerdict::Grade::notGood: return tr("Nicht gut");
    // Shares the final return with any number outside the enumeration.
    case QualityVerdict::Grade::bad: break;
    }
    return tr("Schlecht");
}

QString layoutQualityText(bool hasComponent, double v, const QLocale& locale)
{
    return layoutQualityText(hasComponent, v, int(QualityVerdict::ofDeviation(v)), locale);
}

QString layoutQualityText(bool hasComponent, double v, int grade, const QLocale& locale)
{
    static const char source[] = "Mittlere Abweichung %.2f %% / Qualität der Übereinstimmung: %ls";
    const QString format = trusted(source, tr(source));
    // Without a component, v and grade are ignored and the text shows zero and a dash.
    const double value = hasComponent ? v : 0.0;
    const QString word = hasComponent ? layoutGradeWord(grade) : QStringLiteral("-");
    QString out = format;
    out.replace(QLatin1String("%.2f"), locale.toString(value, 'f', 2));
    out.replace(QLatin1String("%ls"), word);
    // Collapsed last, so the single percent sign it leaves cannot be taken for the start of a
    // placeholder.
    out.replace(QLatin1String("%%"), QLatin1String("%"));
    return out;
}

QString layoutLinkLabel(double v, const QLocale& locale)
{
    return locale.toString(v, 'f', 2) + QLatin1Char('%');
}

QString formatCountText(const char* sourceText, const QString& translated, std::initializer_list<int> values)
{
    const QString format = trusted(sourceText, translated);
    const std::vector<int> list(values);
    QString out;
    std::size_t next = 0;
    for (int i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size()) {
            if (format[i + 1] == QLatin1Char('d')) {
                out += next < list.size() ? QString::number(list[next]) : QString();
                // Advances even when the list is exhausted: surplus placeholders become empty and
                // surplus values are ignored.
                ++next;
                ++i;
                continue;
            }
            if (format[i + 1] == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

QString layoutGridHeading(int g, int rows, int columns, int bracket)
{
    auto text = [](const char* source, std::initializer_list<int> values) {
        return formatCountText(source, tr(source), values);
    };
    if (g == 1)
        return tr("1 Bild in 1 Reihe und 1 Spalte");
    if (bracket > 1) {
        // Whole series only: 12 images with a bracket of 3 give 4, and 13 also give 4 while the
        // text still reports 13 images.
        const int series = g / bracket;
        if (rows == 1)
            return text("%d Belichtungsreihen (%d Bilder) in 1 Reihe und %d Spalten", {series, g, columns});
        if (columns == 1)
            return text("%d Belichtungsreihen (%d Bilder) in %d Reihen und 1 Spalte", {series, g, rows});
        return text("%d Belichtungsreihen (%d Bilder) in %d Reihen und %d Spalten", {series, g, rows, columns});
    }
    if (rows == 1)
        return text("%d Bilder in 1 Reihe und %d Spalten", {g, columns});
    if (columns == 1)
        return text("%d Bilder in %d Reihen und 1 Spalte", {g, rows});
    return text("%d Bilder in %d Reihen und %d Spalten", {g, rows, columns});
}

QString layoutFurtherImagesHeading(int count)
{
    // Only one takes the singular; zero uses the plural form.
    if (count == 1)
        return tr("1 weiteres Einzelbild");
    static const char source[] = "%d weitere Einzelbilder";
    return formatCountText(source, tr(source), {count});
}

} // namespace norv
