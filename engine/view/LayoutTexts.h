#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>

class QLocale;

namespace norv {

// The texts and colours of the layout overview's statistics, kept apart from its drawing so
// that the mouse handler and the tool windows can show the same words. GUI thread (translation).

// Colour (0xRRGGBB) of a mean deviation v in percent: green below 0.4, red above 2.0, a ramp
// between.
std::uint32_t layoutQualityColour(double v);

// The translated quality word of a mean deviation: "Sehr gut" below 0.4, "Gut" below 0.8,
// "Relativ gut" below 1.5, "Nicht gut" below 2, else "Schlecht".
QString layoutQualityWord(double v);

// The translated word of a verdict's grade (QualityVerdict::Grade, 0 "Sehr gut" .. 4 "Schlecht").
QString layoutGradeWord(int grade);

// "Mittlere Abweichung 0,39 % / Qualität der Übereinstimmung: Sehr gut"; without a component
// (hasComponent false) the value 0 and the word "-". The number is written in the given (the
// user's) locale, as the links' labels beside it.
QString layoutQualityText(bool hasComponent, double v, const QLocale& locale);
// The same with the word of a verdict's grade in place of the deviation's own.
QString layoutQualityText(bool hasComponent, double v, int grade, const QLocale& locale);

// The label of a link: its deviation with two decimals in the given (the user's) locale and a
// percent sign. The process locale is never switched for it.
QString layoutLinkLabel(double v, const QLocale& locale);

// The heading of a grid of g images in R rows and Q columns with exposure brackets of b images.
QString layoutGridHeading(int g, int rows, int columns, int bracket);

// The heading of the images outside the grid ("1 weiteres Einzelbild", "%d weitere Einzelbilder").
QString layoutFurtherImagesHeading(int count);

// Replaces the %d conversions of a translated printf-style text by the values, in order. A
// translation whose conversions do not match the source text (other conversions or another
// count) is not trusted: the source text is used instead. "%%" becomes "%".
QString formatCountText(const char* sourceText, const QString& translated, std::initializer_list<int> values);

} // namespace norv
