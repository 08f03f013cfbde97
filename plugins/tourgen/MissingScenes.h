#pragma once

#include <QString>
#include <QStringList>

// The scenes of a tour of several that its run could not make, taken out of the pages it made:
// the scenes made stay as they are (their pages, their tiles, hours of stitching), only what
// leads to a scene not made goes. GUI thread, like the whole export.
namespace tourgen {

// Takes every door to a page of `missingStems` ("keller" for "keller.html") out of the parameter
// files of the pages of `madeStems` in `folder` (ending with '/'), and the missing scenes out of
// the folder's list of scenes: a hotspot whose link leads to one of them, and a list entry naming
// its parameter file. Each file that changes is written whole under a temporary name and renamed
// over the old one; a file that names none of them stays byte for byte, and the tiles are not
// touched. The folder is held as an export holds it. False with `error` when another export
// writes into the folder now or a file cannot be written (the files rewritten before it stay so).
bool leaveOutScenes(const QString& folder, const QStringList& madeStems, const QStringList& missingStems,
                    QString& error);

} // namespace tourgen
