#pragma once

#include "ui/style/TextFitStyle.h"

// The dark design's style: "Fusion" with its own check-box and radio-button indicators, and no
// etched disabled text while the dark design is wanted; texts get their room as in TextFitStyle.
// The application owns it once set.
class WinDarkModeProxyStyle : public TextFitStyle
{
    Q_OBJECT

public:
    // `darkMode` is read at every call (the program-wide design flag).
    explicit WinDarkModeProxyStyle(const bool* darkMode);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    const bool* darkMode;
};
