#pragma once

#include "ui/toolwindows/ToolboxBase.h"

class AccordionButton;
class QCheckBox;
class QGroupBox;
class QPushButton;

namespace norv {
class PanoramaBase;
}

// The horizon panel: turns the panorama by 90, 180 or 270 degrees about the viewing axis, levels
// a multi-row panorama automatically or an imported one from its Photo Sphere pose, and limits
// dragging in the view to horizontal moves.
class ToolboxHorizon : public ToolboxBase
{
    Q_OBJECT
public:
    explicit ToolboxHorizon(ToolboxDialog* owner);

    QWidget* widget() override { return content_; }
    void updateFromDocument(norv::PanoDocument* document) override;
    void onShow() override;

    // Turns the panorama clockwise by 90, 180 or 270 degrees: a multi-row panorama's images
    // all about the viewing axis, otherwise the first image's roll (kept below 360).
    static void rotatePanorama(norv::PanoramaBase& panorama, int degrees);
    // The imported panorama's Photo Sphere pose from its first image's metadata.
    static bool metadataPose(norv::PanoramaBase& panorama, double& pitch, double& roll);

    AccordionButton* horizonAccordion = nullptr;
    QGroupBox* horizonContentWidget = nullptr;
    QWidget* horizonBox = nullptr;
    QPushButton* horRot90Item = nullptr;
    QPushButton* horRot180Item = nullptr;
    QPushButton* horRot270Item = nullptr;
    QPushButton* horRotAutoItem = nullptr;
    QPushButton* horMetadataItem = nullptr;
    QCheckBox* horMoveHorizontallyBox = nullptr;

private Q_SLOTS:
    void horMoveHorizontallyBoxClicked();
    void horRot90ItemClicked();
    void horRot180ItemClicked();
    void horRot270ItemClicked();
    void horRotAutoItemClicked();
    void horMetadataItemClicked();

private:
    void rotate(int degrees);
    // Repaints the view and the overview after the images turned.
    void refreshView();
    // Sets the program-wide "horizontal only" flag and hands it to the active window's view.
    void setHorizontalOnly(bool on);

    QWidget* content_ = nullptr;
};
