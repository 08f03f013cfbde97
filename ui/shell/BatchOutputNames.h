#pragma once

#include "ui/shell/CommandLine.h"

#include <QString>

#include <string>
#include <vector>

// Why the outputs of a run cannot be written under the names given, said before anything is done:
// an output that names the template or another output, an image or a report that names a file of
// a tour page in `pages` (the page, its parameter and skin files, the viewer's own script and
// gallery), or an existing name that is not a regular file. The report alone may name a FIFO, the
// null device or the run's own output, which it is written into as it is. Empty when every output
// is the run's own to write.
QString batchOutputNamesProblem(const BatchParameters& p, const std::vector<std::u16string>& pages);

// Whether the report is written into what has its name instead of replacing it.
bool batchReportWrittenThrough(const BatchParameters& p);
