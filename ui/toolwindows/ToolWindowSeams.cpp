#include "ui/toolwindows/ToolWindowSeams.h"

#include "engine/project/PanoramaBase.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/toolwindows/ToolboxDialog.h"

void showToolWindowImage(norv::PanoDocument* document, int image)
{
    if (!document || !document->editState || !document->panorama)
        return;
    // A multi-row image is current in the image list's count whichever way it was chosen: by a
    // click in the view, the image manager or the tool window.
    if (document->panorama->projectKind == 2)
        document->editState->currentItem = image;
    auto* dialog = dynamic_cast<ToolboxDialog*>(documentToolWindow);
    MDIChildWin* win = dialog && dialog->activeWindow ? dialog->activeWindow() : nullptr;
    if (win && win->document.get() == document)
        dialog->refreshState();
}
