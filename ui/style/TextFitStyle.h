#pragma once

#include <QProxyStyle>

// The program's style over the platform's (or, in the dark design, over "Fusion"): as its base,
// except that texts get the room of their advance. Some styles and the choice box size a text from
// its ink box, which at some pixel sizes is a few pixels narrower than the advance the text is
// drawn with; the text is then clipped and its last letter cut. This style widens a group box's
// title rectangle and a choice box's size hint to the advance. The application owns it once set.
class TextFitStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Takes ownership of `base`; the name is the base's, so the design switch finds it again.
    explicit TextFitStyle(QStyle* base);

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;
};

// Makes the application's style a TextFitStyle over the current one unless it is one already.
void installTextFitStyle();
