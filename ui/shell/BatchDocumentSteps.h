#pragma once

#include "ui/shell/BatchDocument.h"
#include "ui/shell/BatchRun.h"

// Fills the steps that work on a document's panorama: a new panorama of the task mode's kind,
// alignment with the command line's parameters, crop and render, and JPEG output.
void addDocumentSteps(BatchSteps& steps);
