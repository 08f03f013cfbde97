#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace norv {
class PanoramaBase;
class tbaseImageData;
}

// The load and save buttons of the mask dialog's panes: file dialogs starting in the remembered
// mask folder, the messages, and the pane's working image's transparency as the mask.
namespace MaskFileCommands {

// Picks a file: (parent, caption, folder, filter, forSaving) to the chosen path, empty when
// cancelled. The default shows the toolkit's file dialogs; tests put their own.
using FileChooser = std::function<QString(QWidget*, const QString&, const QString&, const QString&, bool)>;
void setFileChooser(FileChooser chooser);

// Asks for a file and writes its mask into the image's transparency (cleared first, also when
// the file could not be read). True when a file was chosen: the image then counts as modified.
bool load(QWidget* dialog, norv::tbaseImageData& image);
// Asks for a file name and saves the image's mask there; only a notice when the image has none.
// A name that is one of `project`'s source files is refused.
void save(QWidget* dialog, QWidget* mainWindow, const norv::tbaseImageData& image,
          const norv::PanoramaBase* project = nullptr);

} // namespace MaskFileCommands
