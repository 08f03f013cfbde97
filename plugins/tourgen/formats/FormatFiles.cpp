/*
 * Fills an export folder with a tour's files and swaps it into place when it is complete.
 * StagedFolder works under a hidden name beside the target and marks it with a token; commit()
 * renames it into place, the destructor drops an uncommitted stage, and the next begin() for the
 * same target sweeps stages of dead processes. The tile and media functions check that target
 * names stay below the folder and open sources without following links. Text helpers decode
 * markup, and a tally folds repeated notes about what an export could not carry. File operations
 * report failure by returning false with a message in error.
 */
#include "plugins/tourgen/formats/FormatFiles.h"

#include "platform/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tourgen::formats {

namespace fs = std::filesystem;

namespace {

// toStdString gives UTF-8, which a POSIX path takes as raw bytes.
fs::path pathOf(const QString& text) { return fs::path(text.toStdString()); }

// Written into each stage and carried along by the rename, so a finished tour folder holds it too.
// folderReplaceRefusal relies on its presence, removeStaleStages on its contents.
constexpr const char* folderToken = ".quillmere-tour";

// A name made from a tour's fields (a scene id of a tour read from elsewhere, a media file) stays in
// the folder it is written into: nothing absolute, no "..".
bool staysInside(const QString& relative)
{
    // Cleaning resolves inner steps first: "a/../b" becomes "b" and passes, "a/../../b" becomes
    // "../b" and is refused. The test looks at the text alone; links on the disk are the concern
    // of openTourFile.
    const QString clean = QDir::cleanPath(relative);
    return !QDir::isAbsolutePath(relative) && clean != QLatin1String("..") &&
           !clean.startsWith(QLatin1String("../"));
}

// A file a tour names, opened below the folder it lies in without following a link anywhere below
// it: a tile or picture that is a link (or lies in a linked folder) would publish what it points
// at. -1 with errno set when it is missing (ENOENT) or is a link or no regular file.
int openTourFile(const QString& folder, const QString& relative)
{
    return platform::openRegularFileBelow(folder.toStdString(), QDir::cleanPath(relative).toStdString());
}

// Closes a descriptor at the end of a scope.
struct Closer
{
    int fd;
    ~Closer() { ::close(fd); }
};

// Why a file a tour names was not taken, for the error a write returns.
QString refusedFile(const QString& name)
{
    return errno == ENOENT ? QCoreApplication::translate("tourgen", "die Datei %1 gibt es nicht").arg(name)
                           : QCoreApplication::translate(
                                 "tourgen", "die Datei %1 ist eine Verknüpfung oder keine gewöhnliche Datei; "
                                            "veröffentlicht werden nur die Dateien der Tour")
                                 .arg(name);
}

// Puts the open file `fd` at `target`: with `mayLink` a hard link to it where the file system allows
// (through the descriptor, so the name it was opened by can no longer be swapped), else a copy of
// its bytes.
void placeOpenFile(int fd, const fs::path& target, bool mayLink, std::error_code& ec)
{
    ec.clear();
    // The entry under /proc is itself a symbolic link, hence AT_SYMLINK_FOLLOW: it makes linkat
    // link the open file rather than that entry. When linking fails, for instance across file
    // systems, the bytes are copied below.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (mayLink && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    char buffer[1 << 16];
    ssize_t got = 0;
    off_t at = 0;
    // pread takes its own offset, so the copy starts at byte 0 wherever the descriptor stands and
    // leaves its position alone. Short reads are fine, since the offset advances by what arrived.
    while (out && (got = ::pread(fd, buffer, sizeof buffer, at)) > 0) {
        out.write(buffer, got);
        at += got;
    }
    // Closing flushes the last buffered bytes; testing the stream only afterwards also catches a
    // disk that fills up at that point.
    out.close();
    if (got < 0 || !out) ec = std::make_error_code(std::errc::io_error);
}

// Names are compared with their case, as Auml (196) and auml (228) are different letters.
// htmlUnescaped narrows the code to one UTF-16 unit, so entries must stay below 0x10000.
struct NamedCharacter
{
    const char* name;
    char32_t code;
};
// The named characters of HTML 4 in the Latin-1 range (umlauts, accents, the no-break space),
// which texts written in a page's markup use beside the five of the markup itself.
constexpr NamedCharacter latin1Names[] = {
    {"nbsp", 160},
    {"iexcl", 161},
    {"cent", 162},
    {"pound", 163},
    {"curren", 164},
    {"yen", 165},
    {"brvbar", 166},
    {"sect", 167},
    {"uml", 168},
    {"copy", 169},
    {"ordf", 170},
    {"laquo", 171},
    {"not", 172},
    {"shy", 173},
    {"reg", 174},
    {"macr", 175},
    {"deg", 176},
    {"plusmn", 177},
    {"sup2", 178},
    {"sup3", 179},
    {"acute", 180},
    {"micro", 181},
    {"para", 182},
    {"middot", 183},
    {"cedil", 184},
    {"sup1", 185},
    {"ordm", 186},
    {"raquo", 187},
    {"frac14", 188},
    {"frac12", 189},
    {"frac34", 190},
    {"iquest", 191},
    {"Agrave", 192},
    {"Aacute", 193},
    {"Acirc", 194},
    {"Atilde", 195},
    {"Auml", 196},
    {"Aring", 197},
    {"AElig", 198},
    {"Ccedil", 199},
    {"Egrave", 200},
    {"Eacute", 201},
    {"Ecirc", 202},
    {"Euml", 203},
    {"Igrave", 204},
    {"Iacute", 205},
    {"Icirc", 206},
    {"Iuml", 207},
    {"ETH", 208},
    {"Ntilde", 209},
    {"Ograve", 210},
    {"Oacute", 211},
    {"Ocirc", 212},
    {"Otilde", 213},
    {"Ouml", 214},
    {"times", 215},
    {"Oslash", 216},
    {"Ugrave", 217},
    {"Uacute", 218},
    {"Ucirc", 219},
    {"Uuml", 220},
    {"Yacute", 221},
    {"THORN", 222},
    {"szlig", 223},
    {"agrave", 224},
    {"aacute", 225},
    {"acirc", 226},
    {"atilde", 227},
    {"auml", 228},
    {"aring", 229},
    {"aelig", 230},
    {"ccedil", 231},
    {"egrave", 232},
    {"eacute", 233},
    {"ecirc", 234},
    {"euml", 235},
    {"igrave", 236},
    {"iacute", 237},
    {"icirc", 238},
    {"iuml", 239},
    {"eth", 240},
    {"ntilde", 241},
    {"ograve", 242},
    {"oacute", 243},
    {"ocirc", 244},
    {"otilde", 245},
    {"ouml", 246},
    {"divide", 247},
    {"oslash", 248},
    {"ugrave", 249},
    {"uacute", 250},
    {"ucirc", 251},
    {"uuml", 252},
    {"yacute", 253},
    {"thorn", 254},
    {"yuml", 255}};

} // namespace

namespace {

// The token's second line: the process that staged the folder, on which machine.
QByteArray stagerLine()
{
    // The zeroed buffer and the length one short of it keep the name terminated even if it is cut.
    // removeStaleStages reads the host the same way, so both sides compare equal.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // removeStaleStages takes this line apart by blanks and counts the words; a change of wording
    // here must be made there as well.
    return QByteArray("staged by process ") + QByteArray::number(qint64(::getpid())) + QByteArray(" on ") +
           QByteArray(host) + QByteArray("\n");
}

// Removes the stages of `name` in `folder` that an export killed by a signal left: this user's own
// folders (no link) whose token names a process of this machine that no longer runs. A stage
// without the token, another user's, another machine's or one whose export still runs stays.
void removeStaleStages(const QString& folder, const QString& name)
{
    // Must match the name begin() builds: for a target "tour" the entries start with ".tour.new-".
    const QString prefix = QLatin1Char('.') + name + QStringLiteral(".new-");
    QByteArray host(256, '\0');
    ::gethostname(host.data(), host.size() - 1);
    host.truncate(int(std::strlen(host.constData())));
    for (const QString& entry : QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!entry.startsWith(prefix)) continue;
        const std::string stage = (folder + QLatin1Char('/') + entry).toStdString();
        struct stat st;
        // lstat looks at the entry itself, so a link to a folder is passed over instead of having
        // its target emptied.
        if (::lstat(stage.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        std::string token;
        if (platform::readWholeFile(stage + "/" + folderToken, 4096, token) != platform::ReadResult::Ok) continue;
        const QList<QByteArray> lines = QByteArray::fromStdString(token).split('\n');
        const QList<QByteArray> words = lines.value(1).split(' ');
        bool number = false;
        const qint64 pid = words.value(3).toLongLong(&number);
        // In "staged by process 4711 on studio" word 3 is the process and word 5 the machine, six
        // words in all. A host name with a blank yields more words, and the stage stays. Numbers
        // of 0 or less are excluded because kill() takes them for process groups.
        if (lines.value(0) != "Quillmere tour" || words.size() != 6 || !number || pid <= 0 || words.value(5) != host)
            continue;
        // Signal 0 sends nothing and only asks whether the process exists. EPERM means it runs
        // under another user, so only ESRCH proves it gone. A number since reused by another
        // program merely keeps the stage longer.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ec;
        fs::remove_all(fs::path(stage), ec);
    }
}

// Set by StageTerminationScope and read by begin(). It is a plain pointer without a lock, so
// scopes and the stages begun inside them belong on one thread.
const AppletTerminationHooks* stageHooks = nullptr;

// The stage's name without its trailing '/', as the clean-up knows it.
std::string stageKey(const QString& stage)
{
    return QDir::cleanPath(stage).toStdString();
}

} // namespace

// Remembers the hooks in force before, so nested scopes restore each other in reverse order. The
// hooks must outlive the scope and each stage begun in it, because the stage keeps its own
// pointer.
StageTerminationScope::StageTerminationScope(const AppletTerminationHooks* hooks) : previous_(stageHooks)
{
    stageHooks = hooks;
}

StageTerminationScope::~StageTerminationScope()
{
    stageHooks = previous_;
}

bool StagedFolder::begin(const QString& finalPath, QString& error)
{
    // Cleaning drops a trailing '/', without which fileName() below would be empty.
    final_ = QDir::cleanPath(finalPath);
    const QFileInfo info(final_);
    removeStaleStages(info.path(), info.fileName());
    // The stage shares the target's parent folder, which keeps both on one file system in the
    // usual case, as rename() needs. Twelve hex digits of a random UUID keep parallel exports of
    // one tour apart.
    stage_ = info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".new-") +
             QUuid::createUuid().toString(QUuid::Id128).left(12) + QLatin1Char('/');
    std::error_code ec;
    // Made and registered in one bracket: a signal between the two cannot leave it behind.
    hooks_ = stageHooks;
    const bool allowed = !hooks_ || hooks_->beginCreation();
    // A fresh name of our own: create_directory fails rather than reuse what is there.
    const bool made = allowed && fs::create_directory(pathOf(stage_), ec) && !ec;
    if (made && hooks_) hooks_->removeFolder(stageKey(stage_).c_str());
    if (hooks_) hooks_->endCreation();
    if (!made) {
        error =
            QCoreApplication::translate("tourgen", "der Ordner %1 kann nicht angelegt werden").arg(stage_);
        // An empty name tells the destructor that there is nothing of ours to remove; otherwise it
        // would delete whatever already stood under that name.
        stage_.clear();
        return false;
    }
    // The token that tells a later export this folder is one it may replace.
    return writeFile(stage_ + QLatin1String(folderToken), QByteArrayLiteral("Quillmere tour\n") + stagerLine(), error);
}

// Returns an empty text when the target is absent or may be replaced, otherwise the message to
// show. Links are not followed, neither at the folder nor at the token inside it.
QString folderReplaceRefusal(const QString& finalPath)
{
    std::error_code ec;
    const fs::path target = pathOf(finalPath);
    const fs::file_status old = fs::symlink_status(target, ec);
    if (!fs::exists(old)) return {};
    // Only a folder of ours is replaced: a file or a link under its name is someone else's.
    if (!fs::is_directory(old))
        return QCoreApplication::translate("tourgen", "%1 ist kein Ordner dieser Tour").arg(finalPath);
    // A folder of that name without the token is someone else's, whatever its name says.
    if (!fs::is_regular_file(fs::symlink_status(target / folderToken, ec)))
        return QCoreApplication::translate(
                   "tourgen",
                   "%1 ist kein Ordner, den dieses Programm geschrieben hat; er bleibt, wie er ist")
            .arg(finalPath);
    return {};
}

// Without a successful commit() the stage is deleted with all it holds; after one, stage_ names a
// folder that has moved, and the flag stops the removal. The hook is told last, with the key that
// begin() registered.
StagedFolder::~StagedFolder()
{
    std::error_code ec;
    if (!committed_ && !stage_.isEmpty()) fs::remove_all(pathOf(stage_), ec);
    if (hooks_ && !stage_.isEmpty()) hooks_->keep(stageKey(stage_).c_str());
}

bool StagedFolder::commit(QString& error)
{
    std::error_code ec;
    const fs::path target = pathOf(final_);
    // Cleaned of its trailing '/', so that adding ".old" below names a sibling such as
    // ".tour.new-1a2b.old" and not an entry inside the stage.
    const fs::path staged = pathOf(QDir::cleanPath(stage_));
    const fs::file_status old = fs::symlink_status(target, ec);
    // Checked again here because the target may have appeared or changed while the stage was being
    // filled.
    error = folderReplaceRefusal(final_);
    if (!error.isEmpty()) return false;
    fs::path aside;
    if (fs::exists(old)) {
        aside = staged;
        aside += ".old";
        // rename() cannot replace a folder that has contents, so the old tour steps aside first.
        // It is deleted only once the new one stands in its place.
        fs::rename(target, aside, ec);
        if (ec) {
            error = QCoreApplication::translate("tourgen", "%1 kann nicht ersetzt werden: %2")
                        .arg(final_, QString::fromStdString(ec.message()));
            return false;
        }
    }
    fs::rename(staged, target, ec);
    if (ec) {
        std::error_code back;
        // Puts the old tour back, so that a failed swap leaves the target as it was; the error
        // reported is that of the swap, not of this step.
        if (!aside.empty()) fs::rename(aside, target, back);
        error = QCoreApplication::translate("tourgen", "%1 kann nicht an seinen Platz gebracht werden: %2")
                    .arg(final_, QString::fromStdString(ec.message()));
        return false;
    }
    committed_ = true;
    // A failure to delete the old copy is ignored, since the new tour is already in place.
    if (!aside.empty()) fs::remove_all(aside, ec);
    return true;
}

// Gives another viewer the tour's tiles unchanged under the names targetOf builds from level
// index, face, row and column. Tiles are hard-linked where possible, so they take no extra space.
// It stops at the first failure and leaves what was already placed, which suits a target that is a
// stage to be thrown away.
bool shareTiles(const TourScene& scene, const QString& tourFolder, const QString& targetFolder,
                const std::function<QString(int, int, int, int)>& targetOf, QString& error)
{
    // The first black tile of each size written, which the others of that size link to.
    std::map<std::pair<int, int>, fs::path> blanks;
    for (int l = 0; l < int(scene.levels.size()); ++l) {
        const TourLevel& level = scene.levels[std::size_t(l)];
        const int n = level.tilesPerSide();
        for (int face = 0; face < 6; ++face) {
            if (level.facePattern[std::size_t(face)].isEmpty()) continue;
            for (int row = 0; row < n; ++row)
                for (int column = 0; column < n; ++column) {
                    const QString relative = tourTilePath(level, face, row, column);
                    const int fd = openTourFile(level.folder.isEmpty() ? tourFolder : level.folder, relative);
                    // A partial panorama has no tiles where it shows nothing; any other failure
                    // (a link, a name outside the tour) refuses the export.
                    if (fd < 0 && errno != ENOENT) {
                        error = refusedFile(tourTileFile(level, tourFolder, face, row, column));
                        return false;
                    }
                    const Closer closer{fd};
                    std::error_code ec;
                    const QString name = targetOf(l, face, row, column);
                    if (!staysInside(name)) {
                        error = QStringLiteral("the tile %1 would lie outside the tour").arg(name);
                        return false;
                    }
                    const fs::path target = pathOf(targetFolder + name);
                    fs::create_directories(target.parent_path(), ec);
                    // An error in making the folder is dropped here, because placing the tile then
                    // fails and reports it.
                    ec.clear();
                    if (fd < 0) {
                        // The other viewers ask for every tile of a face: where the panorama has
                        // nothing they get a black one (no failed request, the pages' own black).
                        const std::pair<int, int> size{std::min(level.tileSize, level.faceSize - column * level.tileSize),
                                                       std::min(level.tileSize, level.faceSize - row * level.tileSize)};
                        if (!blanks.count(size)) {
                            QImage blank(size.first, size.second, QImage::Format_RGB32);
                            blank.fill(Qt::black);
                            if (!blank.save(targetFolder + name, "JPG", 90)) {
                                error = QStringLiteral("the tile %1 cannot be written").arg(targetFolder + name);
                                return false;
                            }
                            blanks[size] = target;
                            continue;
                        }
                        // Linking can fail where the file system has no hard links or limits their
                        // number per file; the black tile is then copied.
                        fs::create_hard_link(blanks[size], target, ec);
                        if (ec) {
                            ec.clear();
                            fs::copy_file(blanks[size], target, fs::copy_options::overwrite_existing, ec);
                        }
                    } else {
                        placeOpenFile(fd, target, true, ec);
                    }
                    if (ec) {
                        error = QStringLiteral("the tile %1 cannot be placed: %2")
                                    .arg(QString::fromStdString(target.string()), QString::fromStdString(ec.message()));
                        return false;
                    }
                }
        }
    }
    return true;
}

// Cuts a level into a different grid: each face is put together in memory, scaled to tiles *
// tileSize and cut again. A face of 4096 takes 64 MB at four bytes a pixel, plus the scaled image
// if the size changes. Unlike shareTiles it encodes the pictures anew.
bool recutLevel(const TourLevel& level, const QString& tourFolder, const QString& targetFolder, int tiles,
                int tileSize, const std::function<QString(int, int, int)>& targetOf, QString& error)
{
    const int n = level.tilesPerSide();
    for (int face = 0; face < 6; ++face) {
        if (level.facePattern[std::size_t(face)].isEmpty()) continue;
        QImage whole(level.faceSize, level.faceSize, QImage::Format_RGB32);
        whole.fill(Qt::black);
        {
            // The inner block ends the painter before the image is scaled or cut, as an image
            // should not be copied while it is being painted on.
            QPainter painter(&whole);
            for (int row = 0; row < n; ++row)
                for (int column = 0; column < n; ++column) {
                    const QString file = tourTileFile(level, tourFolder, face, row, column);
                    const int fd = openTourFile(level.folder.isEmpty() ? tourFolder : level.folder,
                                                tourTilePath(level, face, row, column));
                    // A partial panorama has no tiles where it shows nothing.
                    if (fd < 0 && errno == ENOENT) continue;
                    if (fd < 0) {
                        error = refusedFile(file);
                        return false;
                    }
                    QFile opened;
                    // QFile takes over the descriptor and closes it, so no Closer may be added
                    // here. With no file name to go by, the reader tells the picture format from
                    // the content.
                    opened.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
                    const QImage tile = QImageReader(&opened).read();
                    if (tile.isNull()) {
                        error = QStringLiteral("the tile %1 cannot be read").arg(file);
                        return false;
                    }
                    painter.drawImage(column * level.tileSize, row * level.tileSize, tile);
                }
        }
        // A face the panorama does not reach is black, as the tiles it lacks are.
        const int side = tiles * tileSize;
        // With 4 tiles of 512 the side is 2048; a face of that size is used directly and skips the
        // resampling.
        const QImage scaled =
            side == level.faceSize ? whole : whole.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (int row = 0; row < tiles; ++row)
            for (int column = 0; column < tiles; ++column) {
                const QString name = targetOf(face, row, column);
                if (!staysInside(name)) {
                    error = QStringLiteral("the tile %1 would lie outside the tour").arg(name);
                    return false;
                }
                const QString target = targetFolder + name;
                QDir().mkpath(QFileInfo(target).path());
                if (!scaled.copy(column * tileSize, row * tileSize, tileSize, tileSize).save(target, "JPG", 90)) {
                    error = QStringLiteral("the tile %1 cannot be written").arg(target);
                    return false;
                }
            }
    }
    return true;
}

// An empty name means the tour has no such file and counts as success. The file keeps its relative
// path below the target, so references to it stay valid. It is copied, not linked, so a later
// change in place to either file does not reach the other.
bool copyMedia(const QString& relative, const QString& tourFolder, const QString& targetFolder, QString& error)
{
    if (relative.isEmpty()) return true;
    if (!staysInside(relative)) {
        error = QStringLiteral("the file %1 lies outside the tour").arg(relative);
        return false;
    }
    const int fd = openTourFile(tourFolder, relative);
    if (fd < 0) {
        error = refusedFile(relative);
        return false;
    }
    const Closer closer{fd};
    std::error_code ec;
    const fs::path target = pathOf(targetFolder + relative);
    fs::create_directories(target.parent_path(), ec);
    placeOpenFile(fd, target, false, ec);
    if (ec) {
        error = QStringLiteral("the file %1 cannot be copied: %2").arg(relative, QString::fromStdString(ec.message()));
        return false;
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes, QString& error)
{
    if (!platform::writeFileAtomically(path.toStdString(), std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                       0644)) {
        error = QStringLiteral("%1 cannot be written").arg(path);
        return false;
    }
    return true;
}

bool readFile(const QString& path, QByteArray& bytes, QString& error, qint64 limit)
{
    // Only a regular file: a FIFO at the name would hold the window or the run for ever.
    const int fd = platform::openRegularFileForReading(path.toStdString());
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // QFile owns the descriptor only after a successful open, so on failure it must be closed
        // here.
        if (fd >= 0) ::close(fd);
        error = QStringLiteral("%1 cannot be read").arg(path);
        return false;
    }
    // Reading one byte beyond the limit tells a file that fits exactly from one that is too long:
    // with a limit of 100, 101 bytes arriving means refusal. After that refusal bytes holds the
    // cut start and must not be used.
    bytes = file.read(limit + 1);
    if (bytes.size() > limit) {
        error = QStringLiteral("%1 is too large for a tour file").arg(path);
        return false;
    }
    return true;
}

// Names scenes by position, counted from 1, so ids from elsewhere never reach a file name: the
// third scene is "scene3". The order of graph.scenes must therefore not change during an export.
// An unknown id gives an empty text, and of equal ids the first counts.
QString writtenSceneId(const TourGraph& graph, const QString& id)
{
    for (std::size_t i = 0; i < graph.scenes.size(); ++i)
        if (graph.scenes[i].id == id) return QStringLiteral("scene%1").arg(i + 1);
    return {};
}

void NotCarriedTally::note(const QString& line)
{
    // A new line starts at 0, and only that first sighting enters order_, so the report keeps the
    // order of first appearance.
    qint64& count = counts_[line];
    if (count++ == 0) order_ << line;
}

void NotCarriedTally::appendTo(QStringList& notCarried) const
{
    for (const QString& line : order_) {
        const qint64 count = counts_.value(line);
        notCarried << (count > 1 ? QStringLiteral("%1 (%2 times)").arg(line).arg(count) : line);
    }
}

// Turns the notes a, b, a into "a (2 times)", b. The list is read completely before it is cleared,
// since the tally holds its own copies.
void foldNotCarried(QStringList& notCarried)
{
    NotCarriedTally tally;
    for (const QString& line : notCarried) tally.note(line);
    notCarried.clear();
    tally.appendTo(notCarried);
}

// Looks at the members of this object only; nested objects need a call of their own with their own
// set of known names.
void noteUnknownMembers(const QJsonObject& o, const QSet<QString>& known, const QString& where, QStringList& notCarried)
{
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!known.contains(it.key())) notCarried << QStringLiteral("%1: \"%2\"").arg(where, it.key());
}

// The links are only reported and stay in the graph, so a writer must still cope with a target
// that does not exist. A first scene that is missing is replaced by the first in the list; a graph
// without scenes is left alone.
void noteDanglingLinks(TourGraph& graph)
{
    for (const TourScene& s : graph.scenes)
        for (const TourHotspot& h : s.hotspots)
            if (h.kind == TourSpotKind::Link && !graph.scene(h.target))
                graph.notCarried
                    << QStringLiteral("scene %1: a link to \"%2\", which is no scene of the tour").arg(s.id, h.target);
    if (!graph.scene(graph.firstScene) && !graph.scenes.empty()) graph.firstScene = graph.scenes.front().id;
}

const char* const infoPanelStyle = R"(#detail { position: absolute; left: 50%; top: 50%; transform: translate(-50%, -50%);
  max-width: 80%; max-height: 80%; overflow: auto; background: #fff; color: #111; padding: 1em; z-index: 10;
  font-family: sans-serif; }
#detail img, #detail video { max-width: 100%; display: block; margin-top: 0.5em; }
)";

// Expects an object with optional title, text, picture and video. The old panel is removed first,
// so the id that infoPanelStyle addresses stays unique. Title and text go in through textContent,
// so markup in them is shown as characters. The page's body must exist when it is called.
const char* const infoPanelScript = R"(function showDetail(d) {
  var old = document.getElementById('detail');
  if (old) old.remove();
  var box = document.createElement('section');
  box.id = 'detail';
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-label', d.title || '');
  var h = document.createElement('h2'); h.textContent = d.title || ''; box.appendChild(h);
  var p = document.createElement('p'); p.textContent = d.text || ''; box.appendChild(p);
  if (d.picture) { var img = document.createElement('img'); img.src = d.picture; img.alt = d.title || ''; box.appendChild(img); }
  if (d.video) { var v = document.createElement('video'); v.src = d.video; v.controls = true; box.appendChild(v); }
  var close = document.createElement('button'); close.type = 'button'; close.textContent = 'Schließen';
  close.onclick = function () { box.remove(); }; box.appendChild(close);
  document.body.appendChild(box);
}
)";

double radians(double degrees) { return degrees * (std::numbers::pi / 180.0); }
double degrees(double radians) { return radians * (180.0 / std::numbers::pi); }

// Qt escapes the angle brackets, the ampersand and the double quote but not the single quote, so
// in an attribute the result belongs between double quotes.
QString htmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

// The order of steps carries the result: style and script blocks go first so their contents do not
// turn into text, links are read while their tags still exist, breaks become newlines before the
// other tags are dropped, and entities are decoded last so that an escaped angle bracket is not
// taken for a tag. markup may be null; it reports whether the input held a tag.
QString plainTextOfMarkup(const QString& html, bool* markup)
{
    static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>|</p>|</div>\\s*<div[^>]*>"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression element(QStringLiteral("<[^>]*>"));
    static const QRegularExpression block(QStringLiteral("<(style|script)\\b[^>]*>.*?</\\1\\s*>"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression link(QStringLiteral("<a\\b[^>]*?\\bhref\\s*=\\s*(\"([^\"]*)\"|'([^']*)')[^>]*>(.*?)</a\\s*>"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
    QString text = html;
    if (markup) *markup = element.match(text).hasMatch();
    text.remove(block);
    QString withLinks;
    int from = 0;
    for (auto m = link.globalMatch(text); m.hasNext();) {
        const QRegularExpressionMatch one = m.next();
        withLinks += text.mid(from, one.capturedStart() - from);
        // Only one of the two quote styles can have matched and the other capture is empty, so
        // joining them yields the address.
        const QString address = htmlUnescaped(one.captured(2) + one.captured(3)).trimmed();
        const QString words = one.captured(4);
        withLinks += words;
        const QString lower = address.toLower();
        const bool web = lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")) ||
                         lower.startsWith(QLatin1String("mailto:"));
        // A mail address is written as one writes it, without its scheme.
        const QString shown = lower.startsWith(QLatin1String("mailto:")) ? address.mid(7) : address;
        // The address is added in brackets only if the visible words do not already say it. It is
        // escaped because the whole text is decoded once more at the end. Relative and script
        // addresses lose theirs and keep the words.
        if (web && htmlUnescaped(QString(words).remove(element)).trimmed() != shown)
            withLinks += QStringLiteral(" (") + shown.toHtmlEscaped() + QLatin1Char(')');
        from = int(one.capturedEnd());
    }
    withLinks += text.mid(from);
    withLinks.replace(lineBreak, QStringLiteral("\n")).remove(element);
    return htmlUnescaped(withLinks).trimmed();
}

// Decodes in a single pass and jumps behind each entity, so an escaped ampersand followed by "lt;"
// gives the text of an entity and is not decoded twice. What it does not recognise stays as
// written.
QString htmlUnescaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const int semicolon = text[i] == QLatin1Char('&') ? text.indexOf(QLatin1Char(';'), i) : -1;
        // A semicolon more than ten characters on belongs to ordinary text. The longest numeric
        // forms still fit: "#x10FFFF" has eight characters and puts the semicolon at distance
        // nine.
        if (semicolon < 0 || semicolon - i > 10) {
            out += text[i];
            continue;
        }
        const QString name = text.mid(i + 1, semicolon - i - 1);
        QString decoded;
        if (name == QLatin1String("lt")) decoded = QStringLiteral("<");
        else if (name == QLatin1String("gt")) decoded = QStringLiteral(">");
        else if (name == QLatin1String("amp")) decoded = QStringLiteral("&");
        else if (name == QLatin1String("quot")) decoded = QStringLiteral("\"");
        else if (name == QLatin1String("apos")) decoded = QStringLiteral("'");
        else if (!name.startsWith(QLatin1Char('#'))) {
            for (const NamedCharacter& c : latin1Names)
                if (name == QLatin1String(c.name)) decoded = QChar(char16_t(c.code));
        } else {
            bool ok = false;
            // Only a small x marks hexadecimal; with a capital one the decimal parse fails and the
            // text stays. Zero and values above 0x10FFFF are refused, and fromUcs4 makes a
            // surrogate pair where one unit is too small.
            const uint code = name.startsWith(QLatin1String("#x")) ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok);
            if (ok && code > 0 && code <= 0x10FFFF) decoded = QString::fromUcs4(&code, 1);
        }
        if (decoded.isEmpty()) {
            // Emits just the ampersand and goes on with the next character, so an entity starting
            // before the same semicolon is still found.
            out += text[i];
            continue;
        }
        out += decoded;
        i = semicolon;
    }
    return out;
}

} // namespace tourgen::formats
