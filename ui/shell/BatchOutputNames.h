#pragma once

#include "ui/shell/CommandLine.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// A file a run reads or writes, by the option that names it.
struct RunFile
{
    QString option; // "-o", "--tour-plan", "--tour-format krpano", ...
    QString path;
    bool written = false;
    bool folder = false; // a folder the run fills (a tour form's own): every name in it is the run's
};

// Every file the run of `line` reads or writes by name, for the tour pages `pages` (the -oi page
// and each other scene's): the outputs, the template and the floor plan it reads, the files of
// the pages and of the tour forms (--tour-format, --tour-plan), the plan of a render spread over
// tasks with its seams and band parts. The one list the check below and the writers' names agree
// on: the pages' files (their tile folders with the previews in them, the viewer's files) and the
// tour forms' and the floor plan's are tourgen's writers' own (tourPageFiles, tourFormatFiles), the
// plan's seams and the band parts are named by planSeamsPath and bandPartPath, which their writers
// call, and the other outputs are written under the names given. The run's input images are not in
// it (the output check compares them).
std::vector<RunFile> runFiles(const CommandLine& line, const std::vector<std::u16string>& pages);

// Why the outputs of a run cannot be written under the names given, said before anything is done:
// a file the run writes that is another file of runFiles (one it reads, such as the template or
// the floor plan, or one it writes under another option), an image or a report named as the tour
// viewer's own file, an existing name that is not a regular file (among a page's names, a folder,
// and in its tile folder a link, which its export would not replace), or a file or folder a tour
// form writes that is there already (the batch replaces none). The report alone may name a FIFO,
// the null device or the run's own output, which it is written into as it is. Empty when every
// output is the run's own to write.
QString batchOutputNamesProblem(const CommandLine& line, const std::vector<std::u16string>& pages);

// The folders the export of the tour page `page` fills beside it (its tile folder), as tourgen's
// writer names them.
QStringList tourPageFolders(const QString& page);

// Whether the report is written into what has its name instead of replacing it.
bool batchReportWrittenThrough(const BatchParameters& p);
