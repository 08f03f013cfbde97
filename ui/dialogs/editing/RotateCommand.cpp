/*
 * Runs the rotate dialog modally on the current image and, once accepted, applies the chosen angle
 * and crop to the entry's working image in place, then refreshes the window.
 */
#include "ui/dialogs/editing/RotateCommand.h"

#include "ui/dialogs/editing/RotateDialog.h"
#include "ui/document/MDIChildWin.h"

#include "engine/image/ColourContext.h"
#include "engine/imageops/RotateMirror.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"

#include <QApplication>
#include <QCursor>

void freeRotateCommand(QWidget* mainWindow, MDIChildWin* window)
{
    if (!window) return;
    norv::PanoramaBase* pano = window->panorama();
    norv::EditState* edit = window->editState();
    if (!pano || !edit) return;
    const int index = edit->currentItem;
    if (index < 0 || index >= int(pano->images.size())) return;
    norv::ImageEntry* entry = pano->images[std::size_t(index)];
    if (!entry || !entry->workingImage) return;

    RotateDialog dialog(mainWindow);
    // The dialog gets bare pointers to live data. It stops its preview when it hides, so the
    // worker is off these pixels before they are turned below.
    dialog.setImage(entry->workingImage.get(), pano->colourContext.get());
    if (dialog.exec() != QDialog::Accepted) return;
    const bool crop = dialog.cropRequested();
    // Degrees to radians: 90 becomes about 1.5708.
    const double radians = dialog.angle() * 0.017453292519943295;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    norv::rotateImageFree(*entry->workingImage, crop, radians, {});
    QApplication::restoreOverrideCursor();
    window->updateScrollRanges();
    window->invalidateView(6);
}
