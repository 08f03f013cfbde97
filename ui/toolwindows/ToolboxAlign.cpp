/*
 * Shows and edits how two neighbouring images of the active document overlap. The pair is the
 * current item and the one after it, and both values are stored in the placement of the second
 * image. updateFromDocument carries them from the image into the fields, and write carries a typed
 * value back and refreshes the window. The updating_ flag separates the two directions: while the
 * fields are being filled, their change signals must not write to the document.
 */
#include "ui/toolwindows/ToolboxAlign.h"

#include "engine/host/AppSettings.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/MDIChildWin.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/widgets/AccordionButton.h"
#include "ui/toolwindows/PanelSupport.h"

#include "ui_ToolboxAlign.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

#include <algorithm>

namespace {

QString trAlign(const char* text) { return QCoreApplication::translate("alignWidget", text); }

// The working image of the entry at `index`, or null.
norv::PanoImage* workingImage(norv::PanoramaBase& panorama, int index)
{
    if (index < 0 || index >= int(panorama.images.size()))
        return nullptr;
    norv::ImageEntry* entry = panorama.images[std::size_t(index)];
    return entry ? entry->workingImage.get() : nullptr;
}

} // namespace

ToolboxAlign::ToolboxAlign(ToolboxDialog* owner) : ToolboxBase(owner), content_(createContentWidget())
{
    Ui::alignWidget form;
    // The form object only hands out pointers and may go out of scope; the widgets belong to
    // content_.
    form.setupUi(content_);
    alignAccordion = form.alignAccordion;
    alignContentWidget = form.alignContentWidget;
    ovStatus = form.ovStatus;
    ovXEdit = form.ovXEdit;
    ovYEdit = form.ovYEdit;
    setSectionTitle(alignAccordion, trAlign("Bildausrichtung bearbeiten"));
    fitSectionHeight(alignContentWidget);

    alignAccordion->setContentWidget(alignContentWidget, true, 0, sectionResizer(content_));
    // Connected after the form is set up, so its initial values do not reach write.
    connect(ovXEdit, qOverload<int>(&QSpinBox::valueChanged), this, &ToolboxAlign::ovXEditValueChanged);
    connect(ovYEdit, qOverload<int>(&QSpinBox::valueChanged), this, &ToolboxAlign::ovYEditValueChanged);
}

// Limits in percent become pixels of the smaller image. With two images of 4000 x 3000 and limits
// of 5, 50 and 10 percent, x runs from min(200, 16) + 1 = 17 to 2000 and y from -300 to 300.
ToolboxAlign::Ranges ToolboxAlign::rangesFor(int w1, int h1, int w2, int h2, int minOverlap, int maxOverlap,
                                             int maxVertOffset)
{
    const int w = std::min(w1, w2);
    Ranges r{};
    r.xMin = std::min(w * minOverlap / 100, 16) + 1;
    // Never below xMin, so the range cannot be inverted when the maximum overlap is small.
    r.xMax = std::max(w * maxOverlap / 100, r.xMin);
    const int o = std::min(h1, h2) * maxVertOffset / 100;
    // Unequal heights shift one bound: h1 = 3000, h2 = 2000 and 10 percent give o = 200 and a
    // range of -200..1200.
    r.yMin = std::min(-o, h1 - h2 + o);
    r.yMax = std::max(-o, h1 - h2 + o);
    return r;
}

void ToolboxAlign::updateFromDocument(norv::PanoDocument*)
{
    MDIChildWin* win = owner() && owner()->activeWindow ? owner()->activeWindow() : nullptr;
    if (!win || !win->document || !win->document->panorama || !win->document->editState)
        return;
    norv::PanoramaBase& panorama = *win->document->panorama;
    const int i = win->document->editState->currentItem;
    updating_ = true;
    norv::PanoImage* first = workingImage(panorama, i);
    norv::PanoImage* second = workingImage(panorama, i + 1);
    // With nothing current, or with the last image current, there is no pair, and the fields keep
    // what they showed.
    if (first && second)
    {
        ovStatus->setText(trAlign("Bild %1 und %2:").arg(i + 1).arg(i + 2));
        const Ranges r = rangesFor(first->width(), first->height(), second->width(), second->height(),
                                   norv::appSettings.minOverlap, norv::appSettings.maxOverlap,
                                   norv::appSettings.maxVertOffset);
        // A spin box clamps to its present range, so the values are set again after the new range
        // is in place. With an old range up to 500 an overlap of 800 first shows as 500, and the
        // second call restores it once the range reaches 2000.
        ovXEdit->setValue(second->placement.overlap);
        ovYEdit->setValue(second->placement.verticalShift);
        ovXEdit->setRange(r.xMin, r.xMax);
        ovYEdit->setRange(r.yMin, r.yMax);
        ovXEdit->setValue(second->placement.overlap);
        ovYEdit->setValue(second->placement.verticalShift);
    }
    updating_ = false;
}

void ToolboxAlign::write(bool horizontal, int value)
{
    if (updating_)
        return;
    MDIChildWin* win = owner() && owner()->activeWindow ? owner()->activeWindow() : nullptr;
    if (!win || !win->document || !win->document->panorama || !win->document->editState)
        return;
    norv::PanoImage* second = workingImage(*win->document->panorama, win->document->editState->currentItem + 1);
    // The test of the current item is needed as well: at -1 the second index is 0, which is a
    // valid image without a partner before it.
    if (!second || win->document->editState->currentItem < 0)
        return;
    (horizontal ? second->placement.overlap : second->placement.verticalShift) = value;
    win->updateScrollRanges();
    win->updateWindowTitle();
    win->invalidateView(6);
}

void ToolboxAlign::ovXEditValueChanged(int value) { write(true, value); }
void ToolboxAlign::ovYEditValueChanged(int value) { write(false, value); }
