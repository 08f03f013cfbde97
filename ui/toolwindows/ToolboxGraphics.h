#pragma once

#include "ui/toolwindows/ToolboxBase.h"

#include <QString>

#include <string>

class AccordionButton;
class QAction;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QMenu;
class QToolButton;

// The graphics panel: inserts picture files (logos and the like) into the panorama and edits the
// current one's placement, planar (position and size in percent, rotation) or spatial (pan,
// tilt, roll and field of view), puts it at the nadir or zenith and removes it. The graphics live
// in the panorama's graphics list; the current graphic is the document's current item.
class ToolboxGraphics : public ToolboxBase
{
    Q_OBJECT
public:
    explicit ToolboxGraphics(ToolboxDialog* owner);
    ~ToolboxGraphics() override;

    QWidget* widget() override { return content_; }
    void updateFromDocument(norv::PanoDocument* document) override;

    // Loads a picture file and adds it as the current graphic; an empty path asks for the file.
    // Returns the new graphic's index, or -1.
    int insertGraphic(const QString& path);
    void placeAtPole(bool zenith);

    // The program-wide last-used list after inserting `path` (index >= 0) or failing to (-1).
    static void updateLastUsed(std::u16string list[4], const std::u16string& path, bool inserted);
    // The largest planar size (fraction of the panorama width) of a w x h picture.
    static double planarSizeLimit(int w, int h, bool multiRow);
    // The largest size the size field offers in percent.
    static double planarSizeFieldMaximum(int w, int h, bool multiRow, bool full360);
    // The horizontal field of view (degrees) of a w x h picture whose vertical extent stays
    // within 0.1..165 degrees; `fov` when it already does.
    static double limitedFieldOfView(double fov, int w, int h);

    AccordionButton* insertGraphicsAccordion = nullptr;
    QWidget* insertGraphicsContentWidget = nullptr;
    QGroupBox* graphicsBox = nullptr;
    QToolButton* addLayerButton = nullptr;
    QToolButton* delLayerButton = nullptr;
    QLabel* grapicsNameLabel = nullptr;
    QLabel* positionLabel = nullptr;
    QLabel* mrYawLabel = nullptr;
    QDoubleSpinBox* mrYawEdit = nullptr;
    QLabel* mrPitchLabel = nullptr;
    QDoubleSpinBox* mrPitchEdit = nullptr;
    QToolButton* zenithButton = nullptr;
    QToolButton* nadirButton = nullptr;
    QLabel* mrRollLabel = nullptr;
    QDoubleSpinBox* mrRollEdit = nullptr;
    QLabel* mrSizeLabel = nullptr;
    QDoubleSpinBox* mrSizeEdit = nullptr;
    QLabel* projectionLabel = nullptr;
    QComboBox* typeBox = nullptr;
    QGroupBox* graphicsPrBox = nullptr;
    QComboBox* graphicsProjBox = nullptr;
    QMenu* lastUsedMenu = nullptr;
    QAction* actionLastUsed = nullptr;
    QAction* actionLastUsed1 = nullptr;
    QAction* actionLastUsed2 = nullptr;
    QAction* actionLastUsed3 = nullptr;
    QAction* actionLastUsed4 = nullptr;

public Q_SLOTS:
    void nadirButtonClicked();
    void zenithButtonClicked();
    void addLayerButtonClicked();
    void delLayerButtonClicked();
    void graphicsProjBoxIndexChanged(int index);
    void graphicsTypeBoxIndexChanged(int index);
    void graphicsYawEditValueChanged(double value);
    void graphicsPitchEditValueChanged(double value);
    void graphicsRollEditValueChanged(double value);
    void graphicsSizeEditValueChanged(double value);
    void lastUsedMenu_aboutToShow();
    void lastUsedClicked();

private:
    void buildForm();
    void setEditGroupEnabled(bool enabled);
    // Changes one value of the current graphic (0 yaw, 1 pitch, 2 roll, 3 size).
    void editValue(int which, double value);

    QWidget* content_ = nullptr;
    bool updating_ = false;
};
