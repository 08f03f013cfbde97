#pragma once

#include "ui/toolwindows/ToolboxBase.h"

#include <QJsonArray>
#include <QList>

#include <functional>
#include <memory>

class AccordionButton;
class HsConfigWidget;
class PopupMenu;
class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QToolButton;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QStyle;
class QTimer;
class TooltipMenu;

namespace norv {
class HotspotList;
class HotspotsMouseHandler;
struct Hotspot;
} // namespace norv

// The hotspots panel: arms the placement of new hotspots and lens flares (the document's mouse
// handler places them on the next click), changes the selected one's picture or flare variant,
// deletes it and edits its link or info-box texts, colours, effect and floating or embedded
// display. Hotspots are edited in place in the document's list; Cancel puts back a copy taken
// when the panel was shown.
class ToolboxHotspots : public ToolboxBase
{
    Q_OBJECT
public:
    explicit ToolboxHotspots(ToolboxDialog* owner);
    ~ToolboxHotspots() override;

    QWidget* widget() override { return content_; }
    void styleChanged(QEvent* event) override;
    void updateFromDocument(norv::PanoDocument* document) override;
    void onShow() override;
    void onHide() override;
    void cancelButtonClicked(MDIChildWin* window) override;

    // The handler of every shape choice of the menus (new hotspot or change of the selected one).
    void applyMenuChoice(QAction* action);
    // Gives a recent-file action the text, tool tip and icon of an entry [path, anchor x, y].
    void fillRecentAction(QAction* action, const QJsonArray& entry);

    // Hotspots a list may hold at most.
    static constexpr int maxHotspots = 250;
    // The effect code of an effect box index and back.
    static int effectCodeOfIndex(int index);
    static int effectIndexOfCode(int code);

    // The form.
    AccordionButton* hotspotsAccordion = nullptr;
    QWidget* hotspotsContentWidget = nullptr;
    QGroupBox* hotspotsBox = nullptr;
    QPushButton* newHSButton = nullptr;
    QPushButton* newLFButton = nullptr;
    QPushButton* delHSButton = nullptr;
    QPushButton* hsFormButton = nullptr;
    QPushButton* hsConfigButton = nullptr;
    QPushButton* lfFormButton = nullptr;
    QGroupBox* hotspotPropBox = nullptr;
    QRadioButton* hsTypeLink = nullptr;
    QRadioButton* hsTypeInfo = nullptr;
    QStackedWidget* stackedHsTypes = nullptr;
    QLabel* hsUrlLabel = nullptr;
    QLineEdit* hsUrlEdit = nullptr;
    QLabel* hsTargetLabel = nullptr;
    QComboBox* hsTargetEdit = nullptr;
    QLabel* hsEffectLabel = nullptr;
    QComboBox* hsEffectBox = nullptr;
    QLabel* hsInfoBoxLabel = nullptr;
    QPlainTextEdit* hsInfoBoxEdit = nullptr;
    QLineEdit* hsInfoPictureEdit = nullptr;
    QToolButton* hsInfoPictureButton = nullptr;
    QLineEdit* hsInfoVideoEdit = nullptr;
    QToolButton* hsInfoVideoButton = nullptr;
    QLabel* hsTooltipLabel = nullptr;
    QPlainTextEdit* hsTooltipEdit = nullptr;
    QLabel* hsColorLabel = nullptr;
    QPushButton* hsColorButton = nullptr;
    QLabel* hsBorderLabel = nullptr;
    QPushButton* hsBorderButton = nullptr;
    QLabel* hsProjectionLabel = nullptr;
    QComboBox* hsProjectionBox = nullptr;

    // The menus and their actions.
    TooltipMenu* hotspotsPopupMenu = nullptr;
    TooltipMenu* staticIconsMenu = nullptr;
    TooltipMenu* animatedIconsMenu = nullptr;
    TooltipMenu* lastUsedMenu = nullptr;
    QAction* actionHotspotFromFile = nullptr;
    QAction* actionLastUsed1 = nullptr;
    QAction* actionLastUsed2 = nullptr;
    QAction* actionLastUsed3 = nullptr;
    QAction* actionLastUsed4 = nullptr;
    QList<QAction*> staticIconActions;
    QList<QAction*> animationActions;
    QList<QAction*> lensFlareActions;
    QMenu* newLfPopup = nullptr;
    QMenu* editLfPopup = nullptr;
    PopupMenu* configPopup = nullptr;
    HsConfigWidget* configWidget = nullptr;
    QTimer* animationTimer = nullptr;

public Q_SLOTS:
    void hsEffectBoxIndexChanged(int index);
    void newLFButtonClicked();
    void newLfPopup_aboutToShow();
    void editLfPopup_aboutToShow();
    void newGraphicHotspotClicked();
    void lastUsedClicked();
    void defaultIconClicked();
    void lensFlareItemClicked();
    void hotspotsPopupMenu_aboutToShow();
    void delHSButtonClicked();
    void hsUrlEditChanged(const QString& text);
    void hsTargetEditChanged(const QString& text);
    void hsTooltipEditChanged();
    void hsInfoBoxEditChanged();
    void hsInfoPictureEditChanged(const QString& text);
    void hsInfoVideoEditChanged(const QString& text);
    void hsInfoPictureButtonClicked();
    void hsInfoVideoButtonClicked();
    void hsTypeLink_toggled(bool checked);
    void hsTypeInfo_toggled(bool checked);
    void hsColorButtonClicked();
    void hsProjectionTypeChanged(int index);
    void lfFormButtonClicked();
    void hsFormButtonClicked();
    void hsConfigButtonClicked();
    void animationTimerTimer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    void buildMenus();
    MDIChildWin* window() const;
    norv::HotspotList* list() const;
    norv::Hotspot* selected() const;
    norv::HotspotsMouseHandler* handler() const;
    // Points the handler at the program's picture loading, defaults and recent-file list.
    void wireHandler(norv::HotspotsMouseHandler& handler) const;
    void focusOut();
    void redraw();
    void armNewPlacement();
    void setInfo(bool info);
    // Closes the properties popup when it edits `hotspot` (or any hotspot, for null), which is
    // about to go.
    void releasePopup(const norv::Hotspot* hotspot);
    // The colour dialog; overridable for the tests (empty: the standard dialog).
    void storeColour(bool border, int rgb);

    // Lets the info box's picture or video be chosen in a file dialog, into `edit`.
    void chooseInfoMedia(QLineEdit* edit, const QString& title, const QString& filter);

    QWidget* content_ = nullptr;
    // Set while the controls show the selected hotspot: what they report then is no edit.
    bool showing_ = false;
    std::unique_ptr<norv::HotspotList> cancelCopy_;
    int savedEffect_ = 3;
    int savedFill_ = 0xFFA040;
    int savedBorder_ = 0xFFFF00;
    // The tool window's description while an armed placement shows its hint instead.
    QString savedDescription_;
    bool hintShown_ = false;
    QStyle* iconStyle_ = nullptr;
    bool iconStyleDark_ = false;

public:
    // Asks for a colour; returns false on Cancel. The standard colour dialog unless set.
    std::function<bool(QWidget* parent, int initial, int& chosen)> pickColour;
};
