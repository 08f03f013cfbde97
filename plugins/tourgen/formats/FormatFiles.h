#pragma once

#include "plugins/abi/AppletExportAbi.h"
#include "plugins/tourgen/formats/TourGraph.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// What the tour formats share: staging a folder of their own, laying the scenes' tiles out under
// other names without cutting them again, copying media files and bounded reading.
namespace tourgen::formats {

// While it lives, the staging folders of the tour forms register with `hooks` (the host's clean-up
// on a signal) to be removed when a signal ends the process; null hooks register nothing (a stage
// a killed export left is then removed by the next export of its form). One at a time, GUI thread.
class StageTerminationScope
{
public:
    explicit StageTerminationScope(const AppletTerminationHooks* hooks);
    ~StageTerminationScope();
    StageTerminationScope(const StageTerminationScope&) = delete;
    StageTerminationScope& operator=(const StageTerminationScope&) = delete;

private:
    const AppletTerminationHooks* previous_;
};

// Why StagedFolder::commit would not replace what stands at `finalPath` (a file or a link, or a
// folder this program did not write); empty when nothing is there or the folder is one of ours.
QString folderReplaceRefusal(const QString& finalPath);

// A folder of a format's files (a page, its tiles), built beside its final place under a hidden
// name and swapped in whole by commit(); removed on destruction when not committed.
class StagedFolder
{
public:
    // `finalPath` is the folder's place (no trailing '/'); false when the stage cannot be made.
    bool begin(const QString& finalPath, QString& error);
    ~StagedFolder();
    const QString& path() const { return stage_; } // with a trailing '/'
    // Puts the staged folder in place of the old one (the old is removed after the swap).
    bool commit(QString& error);

private:
    QString final_, stage_;
    bool committed_ = false;
    const AppletTerminationHooks* hooks_ = nullptr; // the stage is registered with them
};

// Every tile of every level of `scene` under the name `targetOf(levelIndex, face, row, column)`
// gives (relative to `targetFolder`), each a hard link to the tile file where the file system
// allows, else a copy; a tile a partial panorama lacks becomes a black one of its size (the
// viewers ask for every tile of a face). Levels are indexed as the scene keeps them (largest
// first). False with `error` naming the first tile that could not be placed.
bool shareTiles(const TourScene& scene, const QString& tourFolder, const QString& targetFolder,
                const std::function<QString(int level, int face, int row, int column)>& targetOf,
                QString& error);

// A level laid out again where a format needs other sizes: the face, put together from the level's
// tiles (black where it has none), scaled to `tiles` x `tileSize` pixels and cut into tiles of that
// size under `targetOf(face, row, column)`. One face is held at a time. False with `error` when a
// tile cannot be read or written.
bool recutLevel(const TourLevel& level, const QString& tourFolder, const QString& targetFolder, int tiles,
                int tileSize, const std::function<QString(int face, int row, int column)>& targetOf, QString& error);

// Copies `relative` (a file of the tour folder) to `targetFolder` + `relative`; empty names pass.
bool copyMedia(const QString& relative, const QString& tourFolder, const QString& targetFolder, QString& error);

// Writes `bytes` to `path` (through a temporary name in its folder).
bool writeFile(const QString& path, const QByteArray& bytes, QString& error);
// Reads a tour file of at most `limit` bytes.
bool readFile(const QString& path, QByteArray& bytes, QString& error, qint64 limit = 16 * 1024 * 1024);

// The id the scene `id` of `graph` is written under in every format, made from its place in the
// tour ("scene1" for the first): ids end up in the viewers' code (an action, a script's object,
// a tile's address), names read from elsewhere never do; the user's names go into titles only.
// Empty for a scene the tour does not have (a door to it is not written).
QString writtenSceneId(const TourGraph& graph, const QString& id);

// What a reader could not carry, each kind once with the number of times it was met, in the order
// first met: a file of two million unknown elements gives one line, not two million.
class NotCarriedTally
{
public:
    void note(const QString& line);
    // Appends each kind to `notCarried`: the line, and " (N times)" where it was met more than once.
    void appendTo(QStringList& notCarried) const;

private:
    QHash<QString, qint64> counts_;
    QStringList order_;
};

// The same lines folded in place: each kind once, with its count.
void foldNotCarried(QStringList& notCarried);

// Names in `notCarried` every member of `o` that is not in `known`, as "<where>: "<member>"".
void noteUnknownMembers(const QJsonObject& o, const QSet<QString>& known, const QString& where, QStringList& notCarried);
// Names in graph.notCarried every link to a scene the tour does not have, and makes the first
// scene one it has.
void noteDanglingLinks(TourGraph& graph);

// The info panel of the formats' own pages: its style and the script function
// showDetail({title, text, picture, video}), which fills it as text, never as markup.
extern const char* const infoPanelStyle;
extern const char* const infoPanelScript;

// Radians of degrees and back, exact to the double's precision for the angles a tour uses.
double radians(double degrees);
double degrees(double radians);

// The text a visitor reads of `html`: no element left in it (nor what a style or script block
// holds), line breaks kept, entities decoded, and each link to a web or mail address as its words
// with the address after them in brackets ("Museum (https://example.org/)"); a link to anything
// else keeps its words only. `markup` (when given) is set when there was any element.
QString plainTextOfMarkup(const QString& html, bool* markup = nullptr);

// `text` escaped for an HTML page (element content or a quoted attribute).
QString htmlEscaped(const QString& text);
// The way back: the entities htmlEscaped writes, and numeric ones, decoded; nothing else changes.
QString htmlUnescaped(const QString& text);

} // namespace tourgen::formats
