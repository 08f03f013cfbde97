#pragma once

#include "ui/toolwindows/ToolboxBase.h"

class AccordionButton;
class QGroupBox;
class QLabel;
class QSpinBox;

// The alignment panel of single-row and flat projects: the horizontal overlap and the vertical
// offset of the current overlap's second image, typed within the limits of the program options.
class ToolboxAlign : public ToolboxBase
{
    Q_OBJECT
public:
    explicit ToolboxAlign(ToolboxDialog* owner);

    QWidget* widget() override { return content_; }
    void updateFromDocument(norv::PanoDocument* document) override;

    // The ranges of the two fields for images of width w1/w2 and height h1/h2, by the program
    // options: {xMin, xMax, yMin, yMax}.
    struct Ranges
    {
        int xMin, xMax, yMin, yMax;
    };
    static Ranges rangesFor(int w1, int h1, int w2, int h2, int minOverlap, int maxOverlap, int maxVertOffset);

    AccordionButton* alignAccordion = nullptr;
    QGroupBox* alignContentWidget = nullptr;
    QLabel* ovStatus = nullptr;
    QSpinBox* ovXEdit = nullptr;
    QSpinBox* ovYEdit = nullptr;

private Q_SLOTS:
    void ovXEditValueChanged(int value);
    void ovYEditValueChanged(int value);

private:
    void write(bool horizontal, int value);

    QWidget* content_ = nullptr;
    bool updating_ = false;
};
