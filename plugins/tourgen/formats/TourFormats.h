#pragma once

#include "plugins/tourgen/formats/TourGraph.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

// The tour file formats of other web viewers, one source file each (writer and reader side by
// side), all written from and read into a TourGraph. GUI thread, like the whole export.
namespace tourgen {

struct TourFormat
{
    const char* name; // as the command line and the dialog name it
    // Writes the tour into `folder` (the tour's own, ending with '/'), under names made from
    // `stem`; the scenes' tiles are taken from the paths the graph names, relative to `folder`.
    // Whatever the format keeps of its own (a page, its tiles) is staged and put in place whole,
    // so a failed write leaves the previous one. False with `error` set.
    bool (*write)(const TourGraph& graph, const QString& folder, const QString& stem, QString& error);
    // Reads a tour of the format from the file `path` (its tiles' paths made relative to the
    // file's folder). What the graph cannot hold is listed in graph.notCarried. False with
    // `error` set when the file is not a tour of the format.
    bool (*read)(const QString& path, TourGraph& graph, QString& error);
    // The file `write` makes for `stem`, relative to the tour folder (the one `read` opens).
    QString (*mainFile)(const QString& stem);
    // The format has a place for the tour's floor plan (TourGraph::plan).
    bool carriesPlan;
    // The files and folders `write` puts in place for `stem`, relative to the tour folder, a
    // folder's name ending with '/': each is replaced whole when it is there.
    QStringList (*writes)(const QString& stem);
};

// What of `format`'s files for `stem` is in `folder` already (absolute paths): a tour read from
// there, an earlier export. An export replaces none of them unless the user said so.
QStringList tourFilesPresent(const TourFormat& format, const QString& folder, const QString& stem);

// Why `format` would refuse to write the tour `stem` into `folder`: a folder of its own there that
// this program did not write (or a file or link under that name), which it leaves as it is. Empty
// when it would write.
QString tourFormatRefusal(const TourFormat& format, const QString& folder, const QString& stem);

// Every name writeTourFormats puts in place for `formats` and `stem`, with the floor plan's when
// `withPlan`: relative to the tour folder, a folder's name ending with '/' (everything in it is
// the export's). Names the writers take from the same functions, so that a check of the names
// made from this list knows each one the export writes. Unknown format names add nothing.
QStringList tourFilesWritten(const std::vector<std::string>& formats, const QString& stem, bool withPlan);

// The floor plan a tour is written with: the picture's file and the scenes' places, one a line as
// parsePlanSpot reads them. No picture, no plan.
struct TourPlanRequest
{
    QString image;
    QStringList spots;
};

// Every format, in the order the command line lists them.
const std::vector<TourFormat>& tourFormats();
// The format of that name, or null.
const TourFormat* tourFormatNamed(const QString& name);

// Reads the tour whose scenes' pages are `folder` + each of `sceneStems` + ".html" (the start
// first), puts `plan` into it for the program's viewer when it names a picture, and writes it in
// each format of `formats` under names made from `stem`. Files of the formats already there are
// replaced only when `mayReplace` (asked once with all of them) says so; without it the export is
// refused before anything is written. Every format is tried. True when all were written,
// `message` then listing what they could not carry (one line each, empty when nothing); false with
// the first failure in `message`.
bool writeTourFormats(const QString& folder, const QStringList& sceneStems, const std::vector<std::string>& formats,
                      const QString& stem, QString& message, const TourPlanRequest& plan = {},
                      const std::function<bool(const QStringList& present)>& mayReplace = {});

// The scenes of the tour in `folder` whose own page is `stem` + ".html": that one first, then
// every other scene the folder's list of scenes (`galleryFile`) names, in its order.
QStringList tourSceneStems(const QString& folder, const QString& galleryFile, const QString& stem);

// The format whose main file has the name `path` has ("nodes.json"), else the first whose main
// file ends as `path` does (".json", ".js", ".xml"), or null.
const TourFormat* tourFormatOfFile(const QString& path);
// The folder, ending with '/', a tour of `format` was written into when its main file is `path`:
// the file's own folder, left once more for each folder `mainFile` puts the file in (a format's
// folder of its own), so that a tour read from there is written again beside it.
QString tourFolderOfFile(const TourFormat& format, const QString& path);
// Puts `prefix` (a folder path ending with '/', or empty) before every file the graph names: its
// tiles (but those of a level with a folder of its own), pictures and videos, for a graph read
// relative to a folder `prefix` below another. An absolute name is left as it is (tourGraphProblem
// refuses it).
void prefixTourFiles(TourGraph& graph, const QString& prefix);

// Defined by the formats' own files.
const TourFormat& pannellumFormat();
const TourFormat& marzipanoFormat();
const TourFormat& krpanoFormat();
const TourFormat& psvFormat();

} // namespace tourgen
