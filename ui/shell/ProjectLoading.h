#pragma once

#include <QString>

#include <memory>
#include <vector>

class QWidget;

namespace norv {
class PanoDocument;
}

// The documents the main window holds: one per opened or new project, in the order they came.
// GUI thread.
class DocumentList
{
public:
    DocumentList();
    ~DocumentList();
    DocumentList(const DocumentList&) = delete;
    DocumentList& operator=(const DocumentList&) = delete;

    std::vector<std::unique_ptr<norv::PanoDocument>> items;
};

// Loads the project file at `path` into a new document named "Neues Panorama <number>" of the kind
// its header names (multi-row, else single-row), after closing the other documents without
// images. A missing image asks for the folder the images moved to (askForMovedImageFolder) and
// tries again with it. Failures are reported in a box (the file is not found, is no project, is
// damaged, an image changed its size; nothing for a declined folder question or images that did
// not load, which report themselves); a new, empty document is then added in its place, for a
// caller that needs one. A load the user cancelled keeps what was loaded. True when the project
// was loaded; `warnings` then receives what the opening left out of the project (in English).
bool loadProjectDocument(DocumentList& documents, const QString& path, int number,
                         QStringList* warnings = nullptr);

// The message a failed load shows for an opening result (ProjectOpenResult): the file not found
// (naming `path`), no project, a damaged project, an image of another size; empty for the others
// (a declined folder question, a cancelled load, images that report their own failure).
QString projectLoadMessage(int result, const QString& path);

// Asks whether the images of a project should be looked for elsewhere, naming the missing one,
// and on Yes lets the user pick the folder; empty when declined or cancelled.
QString askForMovedImageFolder(QWidget* parent, const QString& missingImage);
