/*
 * Turns the program's arguments into a CommandLine and supplies the small text readers and the
 * usage text that go with it. parseCommandLine answers help and version first, then looks for a
 * project file in the first or last place, because project mode changes what the option pass does
 * with bare names and parameter files. Parser then walks the arguments once and fills the same
 * CommandLine. Checks that involve several options run last, since options may stand in any order.
 * Errors do not stop the parsing: the first one is kept in CommandLine::error for the caller to
 * act on, while lesser problems are added to its warnings.
 */
#include "ui/shell/CommandLine.h"

#include "engine/interchange/LensfunProfile.h"
#include "platform/memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QTextCodec>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Whether a file can be made in a folder: its permissions say yes for root, and for folders such as
// /proc or one mounted read-only, where every write fails only once the work has begun. The probe
// goes at once.
bool canCreateFileIn(const QString& folder)
{
    // QTemporaryFile replaces the XXXXXX with characters that make the name unique, so a file
    // already in the folder is not touched, and it removes the probe when it goes out of scope at
    // the return.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".quillmere-probe-XXXXXX")));
    return probe.open();
}

// Reads the value of --grid, "ROWSxCOLS" (either side 1 to maxGridSide); false for anything else.
bool readGrid(const QString& text, int& rows, int& columns)
{
    // Lower case first, so "3X4" reads like "3x4": two sides, 3 rows and 4 columns. "3x4x5" gives
    // three pieces and "3" gives one, and both are refused by the count.
    const QStringList sides = text.toLower().split(QLatin1Char('x'));
    if (sides.size() != 2) return false;
    bool rowsOk = false, columnsOk = false;
    const int r = sides[0].toInt(&rowsOk), c = sides[1].toInt(&columnsOk);
    if (!rowsOk || !columnsOk || r < 1 || c < 1 || r > maxGridSide || c > maxGridSide) return false;
    // Written only after both sides have passed, so a refused value leaves the caller's rows and
    // columns as they were.
    rows = r;
    columns = c;
    return true;
}

// Reads the value of --band, "K/N" (1 <= K <= N <= maxBands); false for anything else.
bool readBand(const QString& text, int& band, int& bands)
{
    // "2/8" gives band 2 of 8, counted from 1. "0/8", "9/8" and "2" are refused, and band and
    // bands then keep their former values.
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2) return false;
    bool kOk = false, nOk = false;
    const int k = parts[0].toInt(&kOk), n = parts[1].toInt(&nOk);
    if (!kOk || !nOk || n < 1 || n > maxBands || k < 1 || k > n) return false;
    band = k;
    bands = n;
    return true;
}

// The combinations a banded render allows: a plan is made from images and renders nothing; a
// band or the assembly reads a plan and writes beside, or to, one image output.
QString bandOptionsError(const CommandLine& c)
{
    // Returns the text of the first rule broken, or an empty string when the combination is
    // allowed or no band option was given. It reads projectMode and sceneProjectPaths, so
    // parseCommandLine calls it once both are settled.
    const BatchParameters& p = c.parameters;
    // A plan is checked completely in this branch, which returns in every case; the lines after it
    // deal with --band and --assemble alone.
    if (!c.planPath.isEmpty()) {
        if (c.projectMode) return QStringLiteral("--plan is made from input images, not from a project file");
        if (!p.applyParameters) return QStringLiteral("--plan needs -a: the plan holds the alignment");
        // Both kinds of output are refused, the image and the interactive page, since making a
        // plan stops before rendering.
        if (!p.outputImagePath.empty() || !p.interactiveOutputPath.empty())
            return QStringLiteral("--plan renders nothing; render the plan with --band or -o afterwards");
        if (!c.planPath.endsWith(QLatin1String(".qzp"), Qt::CaseInsensitive))
            return QStringLiteral("--plan needs a file name ending in .qzp, not \"%1\"").arg(c.planPath);
        // A count above 0 stands for "the option was given": readBand and the --assemble case
        // accept nothing below 1, so a valid option cannot leave the count at 0.
        if (c.bands > 0 || c.assembleBands > 0) return QStringLiteral("--plan cannot be given with --band or --assemble");
        if (!p.reportPath.empty()) return QStringLiteral("--plan renders nothing to report on; give --report to -o");
        return {};
    }
    if (c.bands == 0 && c.assembleBands == 0) return {};
    // The two tasks share the rules that follow, so the messages take the option's name from here.
    const QString option = c.bands > 0 ? QStringLiteral("--band") : QStringLiteral("--assemble");
    if (c.bands > 0 && c.assembleBands > 0) return QStringLiteral("--band and --assemble are separate tasks; give one");
    // Exactly one project file is meant: a second one on the line has been put in
    // sceneProjectPaths as a further scene of a tour, and a band belongs to one canvas.
    if (!c.projectMode || !c.sceneProjectPaths.isEmpty()) return QStringLiteral("%1 needs one plan (a project file)").arg(option);
    if (p.applyParameters) return QStringLiteral("%1 renders the plan as it is aligned; leave out -a").arg(option);
    const QString output = QString::fromStdU16String(p.outputImagePath);
    // The name has to carry an image ending here, although -o by itself also accepts .pto, .qzp
    // and folders, because bands are pieces of one image.
    if (output.isEmpty() || !isOutputImageName(output) || !p.interactiveOutputPath.empty())
        return QStringLiteral("%1 needs -o naming one image (.tif, .tiff, .png, .jpg or .jpeg) and no -oi").arg(option);
    if (!p.reportPath.empty()) return QStringLiteral("%1 makes part of a render; --report belongs to a whole run").arg(option);
    return {};
}

// Reads a number value of -f or -s; false when the text is no finite number.
bool readNumber(const QString& text, double& value)
{
    bool ok = false;
    const double v = text.toDouble(&ok); // QString::toDouble reads the "C" form whatever the locale
    if (!ok || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// Ties a row of the table in longOption to its case in applyLong. The switch there has no default,
// so a compiler that warns about unhandled enumerators points out an option added here without a
// case. --help and --version have no entry because parseCommandLine answers them before Parser
// runs.
enum class LongOption
{
    Threads,
    Memory,
    Temp,
    Progress,
    Template,
    TemplateRefine,
    DryRun,
    RemovePassersBy,
    LeaveOutUnplaced,
    TourFormat,
    TourPlan,
    TourPlanSpot,
    Grid,
    Report,
    ReportMap,
    LensProfile,
    LensProfileIntoLensfun,
    RefineOverlaps,
    Plan,
    Band,
    Assemble,
};

// One pass over the arguments, writing straight into the CommandLine it is given by reference,
// which must outlive it. Besides that it remembers what it needs to refuse repetitions: the file
// options seen and the parameter files read. Use one instance for one command line, as that memory
// is not reset between runs.
class Parser
{
public:
    Parser(CommandLine& line, bool projectMode) : c(line), projectMode(projectMode) {}

    // Takes the list by value because -P replaces it while the loop is running. A problem is
    // recorded and the loop goes on, so options after an error, such as -x or --progress json,
    // still take effect.
    void run(QStringList args)
    {
        // i already points past the current argument while that argument is handled. A branch that
        // uses the value adds one more, and a branch that does not leaves the next argument to be
        // parsed by itself.
        int i = 0;
        while (i < args.size()) {
            const QString a = args[i];
            const bool hasValue = i + 1 < args.size();
            const QString value = hasValue ? args[i + 1] : QString();
            ++i;
            if (a.isEmpty()) continue;
            // An existing file whose name begins with two dashes is not treated as a long option;
            // it falls through to the image test below.
            if (a.startsWith(QLatin1String("--")) && !namesFile(a)) {
                if (longOption(a, hasValue, value)) ++i; // the value is not parsed itself
                continue;
            }
            // Options are matched exactly, and a name that is not one but names an existing file
            // (a "-old.jpg" in a "*.jpg" list) is an image: it can never turn the next image into
            // the output.
            if (!a.startsWith(QLatin1Char('-')) || (!isOption(a) && namesFile(a))) {
                // In project mode bare names are dropped here. Further project files among them
                // are gathered afterwards by parseCommandLine, which goes over the arguments
                // again.
                if (!projectMode) c.imagePaths << a;
                continue;
            }
            if (a == QLatin1String("-ms")) {
                // -ms, -md and -a write the same field, so the last of them on the line decides
                // taskMode: "-ms -a" ends as Unchanged, "-a -ms" as SingleRow. taskModeGiven stays
                // true in both cases, which tells that a mode was named.
                c.taskMode = BatchTaskMode::SingleRow;
                c.taskModeGiven = true;
                continue;
            }
            if (a == QLatin1String("-md")) {
                c.taskMode = BatchTaskMode::Document;
                c.taskModeGiven = true;
                continue;
            }
            if (a == QLatin1String("-x")) {
                c.quit = true;
                continue;
            }
            if (a == QLatin1String("-js")) {
                c.parameters.keepTourScripts = true;
                continue;
            }
            if (a == QLatin1String("-v")) {
                c.debugLines = true;
                continue;
            }
            if (a == QLatin1String("-a")) {
                // Two separate flags: applyParameters is what the later checks for --plan, --band
                // and --lens-profile look at, and render asks for the panorama itself.
                c.parameters.applyParameters = true;
                c.parameters.render = true;
                c.taskMode = BatchTaskMode::Unchanged;
                continue;
            }
            // A long option written with one dash would be skipped below (or read as an image),
            // and its value taken for an image: named instead.
            if (isLongOptionName(QStringLiteral("-") + a.section(QLatin1Char('='), 0, 0))) {
                // For "-threads=4" the part before the equals sign is looked up with one more
                // dash, as "--threads", and the message suggests that spelling. This test has to
                // come before the "-p" rule below, which would otherwise swallow "-plan" or
                // "-progress" without a word.
                fail(QStringLiteral("unknown option %1; did you mean -%1?").arg(a.section(QLatin1Char('='), 0, 0)));
                continue;
            }
            // Skipped whole, like the toolkit's own "-platform", "-plugin".
            if (a.size() > 2 && a.startsWith(QLatin1String("-p"))) continue;
            // The short options whose next argument belongs to them. -P is one of them only with
            // input images; in project mode the branch below warns and moves on, and its file
            // name, a bare word, is then dropped like other bare names there.
            const bool takesValue = a == QLatin1String("-oi") || a == QLatin1String("-o") ||
                                    a == QLatin1String("-t") || a == QLatin1String("-i") ||
                                    a == QLatin1String("-f") || a == QLatin1String("-s") ||
                                    (a == QLatin1String("-P") && !projectMode);
            if (a == QLatin1String("-P") && projectMode) {
                c.warnings << QStringLiteral("Ignoring -P: parameter files are read only with input images");
                continue;
            }
            if (!takesValue) {
                unknown(a);
                continue;
            }
            if (!hasValue) {
                // A short option at the very end without its value is a warning and the run goes
                // on without it, whereas a long option in the same position is an error.
                c.warnings << QStringLiteral("Ignoring %1: its value is missing").arg(a);
                continue;
            }
            ++i; // the value is not parsed itself
            // The value has been stepped over already, so a refused second output name is not read
            // as an image.
            if ((a == QLatin1String("-oi") || a == QLatin1String("-o")) && !givenOnce(a, value)) continue;
            // After an error the run will not go ahead, but the rest still says whether it quits.
            if (a == QLatin1String("-oi"))
                c.parameters.interactiveOutputPath = value.toStdU16String();
            else if (a == QLatin1String("-t"))
                c.parameters.interactiveTitle = value.toStdU16String();
            else if (a == QLatin1String("-o")) {
                // The path is stored before its ending is checked. That does no harm to the
                // outcome, because a bad ending sets the error, but the field may then hold a name
                // that was refused.
                c.parameters.outputImagePath = value.toStdU16String();
                // The ending decides the format: a name the writers cannot honour is refused
                // before any work, never written in another format under that name. A folder
                // is refused later, in words of its own.
                const bool folder = value.endsWith(QLatin1Char('/')) || QFileInfo(value).isDir();
                // These two endings ask for the aligned project instead of a picture, so
                // isOutputImageName would reject them although -o accepts them.
                const bool script = value.endsWith(QLatin1String(".pto"), Qt::CaseInsensitive) ||
                                    value.endsWith(QLatin1String(".qzp"), Qt::CaseInsensitive);
                if (!folder && !script && !isOutputImageName(value))
                    fail(QStringLiteral("-o needs a file name ending in .jpg, .jpeg, .tif, .tiff, .png, "
                                        ".pto or .qzp, not \"%1\"")
                             .arg(value));
            } else if (a == QLatin1String("-i"))
                c.initialFolder = value;
            else if (a == QLatin1String("-f")) {
                // 0 takes the focal length from the images; anything else must be a lens that
                // exists, or the alignment renders nonsense and reports success.
                double& f = c.parameters.focalLength;
                // f refers to the parameter itself, so a number outside the range is stored and
                // the error is what stops it from being used. Text that is no number leaves the
                // former focal length in place.
                if (!readNumber(value, f) || (f != 0.0 && (f < minFocalLength || f > maxFocalLength)))
                    fail(QStringLiteral("-f needs 0 or a focal length from %1 to %2 mm, not \"%3\"")
                             .arg(minFocalLength)
                             .arg(maxFocalLength)
                             .arg(value));
            } else if (a == QLatin1String("-s")) {
                // Read into a local first, so that outputScale and outputScaleGiven change
                // together and only for a value that passed: 0.5 and 1 are taken, 0 and 1.5 are
                // not.
                double scale = 0;
                if (!readNumber(value, scale) || scale <= 0 || scale > 1)
                    fail(QStringLiteral("-s needs a scale above 0 and at most 1, not \"%1\"").arg(value));
                else {
                    c.parameters.outputScale = scale;
                    c.parameters.outputScaleGiven = true;
                }
            } else if (a == QLatin1String("-P")) {
                QStringList fileArgs;
                if (!readParameterFile(value, fileArgs)) {
                    // The value is then parsed as the next argument, as if "-P" had no value.
                    --i;
                    continue;
                }
                // The file's arguments replace the whole list, so whatever followed -P on the
                // command line is not parsed. Settings made before -P stay, and so does the memory
                // of file options: "-o a.jpg -P set.txt" fails when the file holds "-o b.jpg".
                args = fileArgs;
                i = 0;
            }
        }
    }

private:
    // The GNU-style long options, all here: "--name value" or "--name=value". Returns whether the
    // next argument was taken as the value.
    static bool isLongOptionName(const QString& name)
    {
        // Used only to recognise a long option typed with a single dash. It repeats the names of
        // the table in longOption and adds --help and --version, so a new option has to be entered
        // in both places or its misspelling loses the hint.
        for (const char* o : {"--threads", "--memory", "--temp", "--progress", "--template", "--template-refine",
                              "--grid", "--help", "--version", "--dry-run", "--report", "--report-map", "--lens-profile",
                              "--lens-profile-into-lensfun", "--refine-overlaps",
                              "--remove-passers-by", "--leave-out-unplaced", "--tour-format", "--tour-plan",
                              "--tour-plan-spot",
                              "--plan", "--band", "--assemble"})
            if (name == QLatin1String(o)) return true;
        return false;
    }

    bool longOption(const QString& a, bool hasNext, const QString& next)
    {
        // Splits at the first equals sign, so a value may contain more of them: "--temp=/a=b"
        // gives the name "--temp" and the value "/a=b".
        const int equals = a.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? a : a.left(equals);
        const bool inlineValue = equals >= 0;
        // The names, their kinds and whether a value belongs to them. An entry that takes a value
        // must also be in the list of valued options in parseCommandLine, or a project file given
        // as its value would be counted as a scene.
        static const struct
        {
            const char* name;
            LongOption kind;
            bool takesValue;
        } options[] = {{"--threads", LongOption::Threads, true},
                       {"--memory", LongOption::Memory, true},
                       {"--temp", LongOption::Temp, true},
                       {"--progress", LongOption::Progress, true},
                       {"--template", LongOption::Template, true},
                       {"--template-refine", LongOption::TemplateRefine, false},
                       {"--dry-run", LongOption::DryRun, false},
                       {"--grid", LongOption::Grid, true},
                       {"--report", LongOption::Report, true},
                       {"--report-map", LongOption::ReportMap, true},
                       {"--lens-profile", LongOption::LensProfile, true},
                       {"--lens-profile-into-lensfun", LongOption::LensProfileIntoLensfun, false},
                       {"--refine-overlaps", LongOption::RefineOverlaps, false},
                       {"--remove-passers-by", LongOption::RemovePassersBy, false},
                       {"--leave-out-unplaced", LongOption::LeaveOutUnplaced, false},
                       {"--tour-format", LongOption::TourFormat, true},
                       {"--tour-plan", LongOption::TourPlan, true},
                       {"--tour-plan-spot", LongOption::TourPlanSpot, true},
                       {"--plan", LongOption::Plan, true},
                       {"--band", LongOption::Band, true},
                       {"--assemble", LongOption::Assemble, true}};
        // Names are compared whole, so the order of the rows does not matter and "--tour-plan"
        // cannot be mistaken for "--tour-plan-spot". Abbreviations are not accepted.
        for (const auto& o : options) {
            if (name != QLatin1String(o.name)) continue;
            if (!o.takesValue) {
                if (inlineValue) fail(QStringLiteral("%1 takes no value").arg(name));
                // Reached after the error as well. The setting is then made, but the recorded
                // error already decides the outcome.
                applyLong(o.kind, name, {});
                return false;
            }
            if (!inlineValue && !hasNext) {
                fail(QStringLiteral("%1 needs a value; see -h").arg(name));
                return false;
            }
            // The next argument is taken as the value whatever it looks like, even with a leading
            // dash. The return value tells run whether to step over it: true for "--threads 4",
            // false for "--threads=4".
            applyLong(o.kind, name, inlineValue ? a.mid(equals + 1) : next);
            return !inlineValue;
        }
        unknown(name);
        return false;
    }

    // Checks one value and stores it, or records an error and leaves the setting alone in most
    // cases. Rules that need a second option, such as --report-map with --report, cannot be
    // decided here because the other option may come later; parseCommandLine checks them at the
    // end.
    void applyLong(LongOption kind, const QString& name, const QString& value)
    {
        switch (kind) {
        case LongOption::Threads: {
            bool ok = false;
            const int n = value.toInt(&ok);
            if (!ok || n < 1)
                fail(QStringLiteral("%1 needs a whole number from 1 on, not \"%2\"").arg(name, value));
            else
                c.threads = n;
            break;
        }
        // The tests go from the text to the machine: a size that can be read, then the lower
        // limit, then the physical memory. The shift by 20 turns bytes into MiB for the messages.
        // A physical size of 0 switches the last test off, so that an unknown size does not refuse
        // every run.
        case LongOption::Memory: {
            std::int64_t bytes = 0;
            if (!readMemorySize(value, bytes))
                fail(QStringLiteral("%1 needs a size such as 1500M or 4G, not \"%2\"").arg(name, value));
            else if (bytes < minMemoryOption)
                fail(QStringLiteral("%1 %2 is too small: a run needs at least %3M")
                         .arg(name, value)
                         .arg(minMemoryOption >> 20));
            else if (const std::uint64_t machine = platform::physicalMemoryBytes();
                     machine > 0 && std::uint64_t(bytes) > machine)
                fail(QStringLiteral("%1 %2 is more than the %3 MiB this machine has")
                         .arg(name, value)
                         .arg(machine >> 20));
            else {
                // The number is for the run and the text keeps the user's own spelling, such as
                // "4G".
                c.memoryBytes = bytes;
                c.memoryText = value;
            }
            break;
        }
        // The order decides which message the user gets: a path that exists but is a file is told
        // apart from one that is missing, and only a folder that passes both is probed. The probe
        // comes last because it writes to the disk.
        case LongOption::Temp:
            if (value.isEmpty())
                fail(QStringLiteral("%1 needs a folder").arg(name));
            else if (QFileInfo(value).exists() && !QFileInfo(value).isDir())
                fail(QStringLiteral("%1: %2 is not a folder").arg(name, value));
            else if (!QFileInfo(value).isDir())
                fail(QStringLiteral("%1: the folder %2 does not exist").arg(name, value));
            else if (!QFileInfo(value).isWritable() || !canCreateFileIn(value))
                fail(QStringLiteral("%1: cannot write in the folder %2").arg(name, value));
            else
                c.tempFolder = value;
            break;
        case LongOption::Progress:
            if (value == QLatin1String("json"))
                c.progress = BatchProgressFormat::Json;
            else if (value == QLatin1String("text"))
                c.progress = BatchProgressFormat::Text;
            else
                fail(QStringLiteral("%1 needs json or text, not \"%2\"").arg(name, value));
            break;
        case LongOption::Template:
            if (!givenOnce(name, value)) break;
            c.parameters.templatePath = value.toStdU16String();
            break;
        // A filled lensProfilePath is the sign that a destination was chosen, whichever of the two
        // lens options chose it. That is why both test the same field instead of using givenOnce,
        // and why repeating the same file is refused here too.
        case LongOption::LensProfile:
            if (!c.parameters.lensProfilePath.empty())
                fail(QStringLiteral("a lens profile is written to one place; %1 was given twice or beside "
                                    "--lens-profile-into-lensfun").arg(name));
            else if (value.isEmpty())
                fail(QStringLiteral("%1 needs a file").arg(name));
            else
                c.parameters.lensProfilePath = value.toStdU16String();
            break;
        case LongOption::LensProfileIntoLensfun:
            if (!c.parameters.lensProfilePath.empty()) {
                fail(QStringLiteral("a lens profile is written to one place; %1 was given twice or beside "
                                    "--lens-profile").arg(name));
                break;
            }
            c.parameters.lensProfileIntoLensfun = true;
            // The destination goes into the same field as --lens-profile uses, so later code has
            // one path to look at. An empty path means that no user folder could be worked out,
            // and the run is refused instead of going on without a destination.
            c.parameters.lensProfilePath = QString::fromStdString(norv::userLensfunProfilePath()).toStdU16String();
            if (c.parameters.lensProfilePath.empty()) fail(QStringLiteral("%1 needs a home folder").arg(name));
            break;
        case LongOption::Report:
            if (!givenOnce(name, value)) break;
            if (value.isEmpty())
                fail(QStringLiteral("%1 needs a file").arg(name));
            else
                c.parameters.reportPath = value.toStdU16String();
            break;
        case LongOption::ReportMap: {
            // The suffix is what follows the last dot, in lower case, so "map.PNG" passes and a
            // name without a dot is refused with the message about the picture format.
            const QString suffix = QFileInfo(value).suffix().toLower();
            if (!givenOnce(name, value)) break;
            if (value.isEmpty())
                fail(QStringLiteral("%1 needs a file").arg(name));
            else if (suffix != QLatin1String("jpg") && suffix != QLatin1String("jpeg") && suffix != QLatin1String("png"))
                fail(QStringLiteral("%1 writes a JPEG or PNG picture: name a file ending in .jpg or .png, not \"%2\"")
                         .arg(name, value));
            else
                c.parameters.reportMapPath = value.toStdU16String();
            break;
        }
        case LongOption::DryRun:
            // Nothing is done, so nothing waits for a window either.
            c.dryRun = true;
            c.quit = true;
            break;
        case LongOption::TemplateRefine:
            c.parameters.templateRefine = true;
            break;
        case LongOption::RefineOverlaps:
            c.parameters.refineOverlaps = true;
            break;
        case LongOption::RemovePassersBy:
            c.parameters.removePassersBy = true;
            break;
        case LongOption::LeaveOutUnplaced:
            c.parameters.leaveOutUnplaced = true;
            break;
        case LongOption::TourFormat: {
            // Named before any work: a format the export cannot write would otherwise fail only
            // after every scene was stitched.
            static const QStringList formats{"pannellum", "marzipano", "krpano", "psv"};
            // Stored in lower case and once only, in the order first named: "--tour-format Krpano
            // --tour-format krpano" leaves a single krpano. The format may be repeated with other
            // names, so givenOnce is not used.
            const QString format = value.toLower();
            if (!formats.contains(format))
                fail(QStringLiteral("%1 needs pannellum, marzipano, krpano or psv, not \"%2\"").arg(name, value));
            else if (std::find(c.parameters.tourFormats.begin(), c.parameters.tourFormats.end(), format.toStdString()) ==
                     c.parameters.tourFormats.end())
                c.parameters.tourFormats.push_back(format.toStdString());
            break;
        }
        case LongOption::TourPlan:
            if (!givenOnce(name, value)) break;
            if (value.isEmpty()) fail(QStringLiteral("%1 needs a picture").arg(name));
            else c.parameters.tourPlanImage = value.toStdU16String();
            break;
        // Accepts forms such as "hall:120,80.5" and "hall:120,80.5,90". The scene name may not
        // contain a colon or a slash, so the first colon ends it. The text is kept as given, one
        // entry for each use of the option, since a tour has several scenes to place.
        case LongOption::TourPlanSpot: {
            // Read here, before any work; the export checks the scene names and the picture.
            static const QRegularExpression form(
                QStringLiteral("^[^:/\\\\]+:[-+]?[0-9.]+(e[-+]?[0-9]+)?,[-+]?[0-9.]+(e[-+]?[0-9]+)?"
                               "(,[-+]?[0-9.]+(e[-+]?[0-9]+)?)?$"),
                QRegularExpression::CaseInsensitiveOption);
            if (!form.match(value).hasMatch())
                fail(QStringLiteral("%1 needs SCENE:X,Y or SCENE:X,Y,HEADING, not \"%2\"").arg(name, value));
            else
                c.parameters.tourPlanSpots.push_back(value.toStdU16String());
            break;
        }
        case LongOption::Plan:
            if (!givenOnce(name, value)) break;
            if (value.isEmpty())
                fail(QStringLiteral("%1 needs a file").arg(name));
            else
                c.planPath = value;
            break;
        // band and bands are set together by readBand or not at all. A later valid --band replaces
        // an earlier one, as givenOnce guards only options that name files.
        case LongOption::Band:
            if (!readBand(value, c.band, c.bands))
                fail(QStringLiteral("%1 needs the band and the number of bands as K/N (1 <= K <= N <= %2), not \"%3\"")
                         .arg(name)
                         .arg(maxBands)
                         .arg(value));
            break;
        case LongOption::Assemble: {
            bool ok = false;
            const int n = value.toInt(&ok);
            if (!ok || n < 1 || n > maxBands)
                fail(QStringLiteral("%1 needs the number of bands, 1 to %2, not \"%3\"").arg(name).arg(maxBands).arg(value));
            else
                c.assembleBands = n;
            break;
        }
        case LongOption::Grid:
            if (!readGrid(value, c.parameters.gridRows, c.parameters.gridColumns))
                fail(QStringLiteral("%1 needs rows and columns as ROWSxCOLS (each 1 to %2), not \"%3\"")
                         .arg(name)
                         .arg(maxGridSide)
                         .arg(value));
            break;
        }
    }

    // Ends up as an error, not a warning, so a mistyped option stops the run instead of quietly
    // changing what it makes.
    void unknown(const QString& option) { fail(QStringLiteral("unknown option %1; see -h").arg(option)); }

    static bool isOption(const QString& a)
    {
        // Names for which a file of the same name does not win: with a file called "-o" in the
        // folder, "-o" is still the option. The comparison is exact and depends on case, so
        // "-old.jpg" is not taken for "-o".
        static const QStringList options{"-ms", "-md", "-x", "-a", "-oi", "-o",
                                         "-t",  "-i",  "-f", "-s", "-P",  "-js"};
        return options.contains(a);
    }

    // Relative names are looked for where the images will be: the -i folder, else here.
    bool namesFile(const QString& a) const
    {
        // initialFolder holds what has been parsed so far, so -i helps to find a dash-named image
        // only when it stands before that image.
        return QFileInfo(a).isFile() ||
               (!c.initialFolder.isEmpty() && QFileInfo(QDir(c.initialFolder), a).isFile());
    }

    // The first error is the one reported.
    void fail(const QString& error)
    {
        // Later errors are dropped because they are often consequences of the first. A non-empty
        // error is also what the checks in parseCommandLine test before they add one of their own.
        if (c.error.isEmpty()) c.error = error;
    }

    // An option that names one file the run reads or writes, given a second time with another
    // name, is refused: the second would silently replace the first, which the user asked for too.
    bool givenOnce(const QString& option, const QString& value)
    {
        // Names are compared as typed: the same text twice is accepted, while "a.jpg" and
        // "./a.jpg" count as two names. The memory is kept by option, so -o and --report may name
        // what they like independently of each other.
        const auto first = fileOptions.constFind(option);
        if (first == fileOptions.constEnd() || *first == value) {
            fileOptions.insert(option, value);
            return true;
        }
        fail(
            QStringLiteral("%1 names one file; it was given twice (\"%2\" and \"%3\"): give one, or run once "
                           "for each")
                .arg(option, *first, value));
        return false;
    }

    // Appends the file's arguments to out and returns true. A file that cannot be opened is only a
    // warning and its name is then parsed as an ordinary argument; a repeated or oversized file is
    // an error. Nothing is added to out on false.
    bool readParameterFile(const QString& path, QStringList& out)
    {
        QFile file(path);
        const QFileInfo info(path);
        if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
            c.warnings << QStringLiteral("Cannot read parameter file %1").arg(path);
            return false;
        }
        // A file that names itself, directly or through another, would restart the parsing forever.
        const QString key = info.canonicalFilePath();
        // The canonical path resolves links and "..", so another spelling of the same file is
        // recognised. Since -P discards the rest of the old list, a later -P can only come from
        // the text of a file just read; meeting a known file again therefore means a circle.
        if (readFiles.contains(key)) {
            fail(QStringLiteral("Parameter file %1 includes itself").arg(path));
            return false;
        }
        // Checked before reading, so that a huge file named by mistake is not loaded into memory.
        if (file.size() > maxParameterFileBytes) {
            fail(QStringLiteral("Parameter file %1 is larger than %2 bytes")
                     .arg(path)
                     .arg(maxParameterFileBytes));
            return false;
        }
        readFiles.insert(key);
        splitParameterFileText(QString::fromUtf8(file.readAll()), out);
        return true;
    }

    // The result being filled; it belongs to parseCommandLine.
    CommandLine& c;
    bool projectMode;
    // The first value given to an option that names one file, by option name; used by givenOnce.
    QHash<QString, QString> fileOptions;
    // Canonical paths of the parameter files taken in so far; used by readParameterFile to stop a
    // circle.
    QSet<QString> readFiles;
};

} // namespace

// Splits at spaces outside double quotes and appends the pieces to list. For the text -t "My hall"
// -x, the space at index 2 ends "-t", the one at index 6 lies inside the quotes and is passed
// over, and the one at index 12 ends the title; the result is -t, My hall and -x.
void splitParameterFileText(const QString& text, QStringList& list)
{
    // Entries the caller already had in the list lie below this index and are left alone by the
    // clean-up.
    const int first = list.size();
    bool quoted = false;
    int start = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch == QLatin1Char('"'))
            quoted = !quoted;
        else if (ch == QLatin1Char(' ') && !quoted && i > start) {
            // The quotes are still part of the piece here; they are taken off in the second loop.
            list << text.mid(start, i - start);
            start = i + 1;
        } else if (ch == QLatin1Char(' ') && !quoted)
            start = i + 1; // a blank at the start of a piece separates nothing
    }
    // The last piece has no space after it to end it. It may be empty, for instance after a
    // trailing space or with an empty text, and is then removed below.
    list << text.mid(start);
    // Runs backwards so that removing an entry does not shift the ones still to be visited.
    // Trimming takes off line ends at the edges of a piece. A pair of quotes with nothing between
    // them becomes empty and is dropped, so a parameter file cannot pass an empty value.
    for (int k = list.size() - 1; k >= first; --k) {
        QString piece = list[k].trimmed();
        if (piece.startsWith(QLatin1Char('"'))) piece = piece.mid(1, piece.size() - 2);
        if (piece.isEmpty())
            list.removeAt(k);
        else
            list[k] = piece;
    }
}

// Does not throw away a line with errors: the returned CommandLine carries everything understood
// together with the first error, and the caller has to test error before running it. With no
// arguments besides the program's name the result has its default settings.
CommandLine parseCommandLine(const QStringList& arguments, const ProjectFileTest& isProjectFile)
{
    CommandLine c;
    QStringList args = arguments;
    if (!args.isEmpty()) c.programPath = args.takeFirst();
    if (args.isEmpty()) return c;
    // Only in the first place, and by prefix, so "-help" works as well. "--help" begins with two
    // dashes and is dealt with separately below.
    if (args.first().size() >= 2 && args.first().startsWith(QLatin1String("-h"))) {
        c.help = true;
        return c;
    }
    // The GNU habit, wherever they stand.
    if (args.contains(QStringLiteral("--help"))) {
        // Found before the options are parsed, so neither a bad option elsewhere on the line nor
        // --version keeps the help from being shown.
        c.help = true;
        return c;
    }
    if (args.contains(QStringLiteral("--version"))) {
        c.version = true;
        return c;
    }
    // Only a file that exists can be a project file, whatever the test looks at.
    const auto project = [&](const QString& a) {
        // The cheap tests come first, so isProjectFile is called only for an existing file. When
        // no test was supplied, nothing counts as a project and the line is read as a list of
        // images.
        return !a.startsWith(QLatin1Char('-')) && QFileInfo(a).isFile() && isProjectFile && isProjectFile(a);
    };
    // The first place wins. When both ends are project files, the last one is picked up further
    // down as another scene.
    if (project(args.first()))
        c.projectPath = args.first();
    else if (project(args.last()))
        c.projectPath = args.last();
    c.projectMode = !c.projectPath.isEmpty();
    // Project mode has to be known by now: it decides whether bare names are images and whether -P
    // is read.
    Parser(c, c.projectMode).run(args);
    // A lens profile is measured by this program's own fit of the images.
    if (c.error.isEmpty() && (!c.parameters.lensProfilePath.empty() || c.parameters.lensProfileIntoLensfun) &&
        !c.parameters.applyParameters)
        c.error = QStringLiteral("--lens-profile writes the lens the alignment fits; give -a too");
    // The map marks what the report finds: without a report there is nothing to mark, and where
    // the report is refused the map is too.
    if (c.error.isEmpty() && !c.parameters.reportMapPath.empty() && c.parameters.reportPath.empty())
        c.error = QStringLiteral("--report-map marks the findings of --report; give --report too");
    // From here on each check is skipped once an error exists, so the user hears about the
    // earliest problem. They stand after the parsing because "--template-refine --template a.qzp"
    // is as good as the other order.
    if (c.error.isEmpty() && c.parameters.templateRefine && c.parameters.templatePath.empty())
        c.error = QStringLiteral("--template-refine needs --template");
    if (c.error.isEmpty() && c.projectMode && !c.parameters.templatePath.empty())
        c.error = QStringLiteral("--template places input images, not a project file");
    // A project among the images would be read as a picture and fail as an unknown format after
    // the others loaded; where it has to stand is what the user needs to hear.
    if (c.error.isEmpty() && !c.projectMode)
        for (const QString& path : std::as_const(c.imagePaths))
            if (project(path)) {
                // Reached for a project in the middle of the list, since one at either end would
                // have switched project mode on. The first one found is named.
                c.error = QStringLiteral("a project file is opened only as the first or the last argument, "
                                         "not among the images: \"%1\"")
                              .arg(path);
                break;
            }
    // Every other project file named (not as an option's value) is a further scene of the tour.
    if (c.projectMode) {
        // Must agree with the options that take a value in Parser, or a value would be taken for a
        // scene. The form "--name=value" needs no entry, because the value is inside the same
        // argument and that begins with a dash.
        static const QStringList valued{"-oi",        "-o",         "-t",        "-i",       "-f",
                                        "-s",         "-P",         "--threads", "--memory", "--temp",
                                        "--template", "--progress", "--grid", "--report", "--report-map", "--lens-profile", "--tour-format",
                                        "--tour-plan", "--tour-plan-spot",
                                        "--plan",     "--band",     "--assemble"};
        // Marks that the project being opened has been passed once. For "a.qzp -o b.pto c.qzp",
        // a.qzp is passed as the opened project, b.pto is stepped over as the value of -o, and
        // c.qzp becomes a scene. Naming a.qzp a second time would add it as a scene as well.
        bool skipped = false;
        for (int i = 0; i < args.size(); ++i) {
            if (valued.contains(args[i])) {
                ++i;
                continue;
            }
            if (!project(args[i])) continue;
            if (!skipped && args[i] == c.projectPath) {
                skipped = true;
                continue;
            }
            c.sceneProjectPaths << args[i];
        }
    }
    // Has to follow the loop above, because --band and --assemble are refused when further scenes
    // were found.
    if (c.error.isEmpty()) c.error = bandOptionsError(c);
    if (c.error.isEmpty() && !c.parameters.tourPlanSpots.empty() && c.parameters.tourPlanImage.empty())
        c.error = QStringLiteral("--tour-plan-spot places a scene on the plan --tour-plan gives");
    if (c.error.isEmpty() && !c.parameters.tourPlanImage.empty() && c.parameters.interactiveOutputPath.empty())
        c.error = QStringLiteral("--tour-plan needs -oi: the plan belongs to the tour's pages");
    return c;
}

// Reads a number with an optional unit letter in either case, in steps of 1024: "1500M" is
// 1572864000 bytes, "1.5G" is 1610612736 and a bare "512" is 536870912. "4GB" is refused, because
// its last letter is not one of the units. The lower limit for a run is the caller's matter.
bool readMemorySize(const QString& text, std::int64_t& bytes)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    int shift = 20; // a bare number: MiB
    QString number = t;
    const QChar unit = t.back().toUpper();
    if (unit.isLetter()) {
        number.chop(1);
        if (unit == QLatin1Char('K'))
            shift = 10;
        else if (unit == QLatin1Char('M'))
            shift = 20;
        else if (unit == QLatin1Char('G'))
            shift = 30;
        else if (unit == QLatin1Char('T'))
            shift = 40;
        else
            return false;
    }
    double value = 0;
    // The product is tested as a double before the conversion: 9.0e18 lies below the largest
    // 64-bit signed value, about 9.22e18, so the cast that follows cannot overflow.
    if (!readNumber(number, value) || value <= 0 || value * double(std::int64_t(1) << shift) >= 9.0e18)
        return false;
    bytes = std::int64_t(value * double(std::int64_t(1) << shift));
    // A tiny fraction can be cut to nothing, as "0.0001K" is 0.1024 bytes and becomes 0; that
    // counts as unreadable.
    return bytes > 0;
}

// Tells whether the run ends by itself. An error counts, because such a line is reported and not
// carried out. It parses the whole line for this, including reading -P files and probing the
// --temp folder, so the answer follows the same rules as the real parse.
bool isQuittingRun(const QStringList& arguments, const ProjectFileTest& isProjectFile)
{
    const CommandLine c = parseCommandLine(arguments, isProjectFile);
    return c.help || c.version || c.quit || !c.error.isEmpty();
}

// Looks at the ending alone, in either case: "hall.JPG" passes, "hall" and "hall.pto" do not. The
// file need not exist.
bool isOutputImageName(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const char* ending : {"jpg", "jpeg", "tif", "tiff", "png"})
        if (suffix == QLatin1String(ending)) return true;
    return false;
}

// The options grouped by the task they serve, each group with one example a user can adapt; the
// manual page is made from this text, so every option it names is in the manual too.
QStringList usageLines(const QString& programPath)
{
    // The examples show the bare file name to stay short. A path without a file name part, such as
    // an empty one, is used as it is.
    const QString program =
        QFileInfo(programPath).fileName().isEmpty() ? programPath : QFileInfo(programPath).fileName();
    const auto example = [&program](const char* arguments) {
        // Both strings go into one arg call, which replaces them together; with two calls a "%2"
        // inside the program's name would be filled in as well.
        return QStringLiteral("  example: %1 %2\n\n").arg(program, QLatin1String(arguments));
    };
    // Pieces of text with their own line ends, to be printed one after the other without
    // separators. Numbers quoted here, such as the exit codes and the defaults, are plain text and
    // have to be changed by hand along with the code.
    return {
        QStringLiteral("\nQuillmere command-line options:\n"),
        QStringLiteral("------------------------------------\n"),
        QStringLiteral("Usage: %1 [option] ... [file(s)] ...\n\n").arg(programPath),
        QStringLiteral("options:\n"),
        QStringLiteral("-ms           Start in single-row mode\n"),
        QStringLiteral("-md           Start in document mode\n"),
        QStringLiteral("-i <path>     Initial path for input files\n"),
        QStringLiteral("-oi <file>    Save rendered panorama as interactive HTML5 panorama\n"),
        QStringLiteral("-o <file>     Save rendered panorama as JPG image\n"),
        QStringLiteral("              (a name ending in .tif or .png saves TIFF or PNG, .pto or .qzp the\n"
                       "              aligned project)\n"),
        QStringLiteral("-t <title>    Title of the interactive panorama (with -oi)\n"),
        QStringLiteral("-js           Keep the project's own JavaScript actions (close button, context\n"
                       "              menu) in the -oi tour; without it they are left out and named\n"),
        QStringLiteral("-x            Quit automatically\n\n"),
        QStringLiteral("-P <file>     Provide all parameters via text file\n\n"),
        QStringLiteral("\nfile(s): one project file or a list of input images; configuration options are "
                       "applied on input images only.\n"),
        QStringLiteral("  A folder stands for the pictures in it; a project file opens in the window\n"
                       "  unless -x is given.\n"),
        QStringLiteral("-h            Print this text (also --help)\n"),
        QStringLiteral("--version     Print the version and those of the libraries\n"),
        example("hall.qzp -o hall.jpg -x"),
        QStringLiteral("stitch (pictures or a camera's folder into one panorama, without the window):\n"),
        QStringLiteral("-a            Align, render and save the input images or an aligned project "
                       "(with -o, -oi)\n"),
        QStringLiteral(
            "-f <mm>       Focal length for -a in mm, 35 mm equivalent by the diagonal: a lens whose\n"
            "              view across the image diagonal equals that of <mm> on a 36 x 24 mm frame\n"
            "              (0 = from EXIF, the default)\n"),
        QStringLiteral("-s <scale>    Output scale for -a, above 0 and at most 1 (default 1)\n"),
        QStringLiteral("-v            Print the engine's debug lines too\n"),
        QStringLiteral(
            "--dry-run            Print the plan, the inputs' sizes and the memory and temporary\n"
            "                     folder the run would have, check the outputs' folders, do nothing\n"),
        QStringLiteral(
            "--template <file>    With -a: place the images as this aligned project places its images\n"
            "                     (same count, same order), with its lens and render, without matching\n"),
        QStringLiteral(
            "--template-refine    With --template: match and optimise, starting from the template\n"),
        QStringLiteral(
            "--remove-passers-by  Where three or more frames show the same place, leave out what only\n"
            "                     a minority of them shows (people walking through repeated shots)\n"),
        QStringLiteral(
            "--leave-out-unplaced With -a: images that overlap none of the others are left out (named\n"
            "                     in the log and the report) instead of failing the whole run\n"),
        QStringLiteral(
            "--grid <ROWSxCOLS>   With -a: the images were shot as a grid of ROWS x COLS, row by row\n"
            "                     from the top left; images that match nothing are placed from their\n"
            "                     neighbours in the grid instead of failing\n"),
        QStringLiteral(
            "--refine-overlaps    With -a: where the camera moved between shots, move each image a\n"
            "                     little inside its overlaps towards its matches (off by default)\n"),
        example("-a -x -o hall.jpg ~/Pictures/hall/"),
        QStringLiteral("output (what a run says and writes besides the panorama):\n"),
        QStringLiteral(
            "--progress json      Progress as one JSON object a line on stderr, ending with a done or\n"
            "                     failed object (--progress text: the default lines)\n"),
        QStringLiteral(
            "--report <file>      Write the panorama's quality as JSON: each linked pair's control-point\n"
            "                     residuals, each overlap's similarity and PSNR, each seam's cost and\n"
            "                     ghost share; weak pairs are named as warnings too, and each finding\n"
            "                     (a doubled or cut object, a step in a line, a brightness seam) with\n"
            "                     its place in the panorama and what to do\n"),
        QStringLiteral(
            "--report-map <file>  With --report: a preview of the panorama (.jpg or .png) with each\n"
            "                     finding of the report framed\n"),
        example("-a -x -o hall.tif --report hall.json --report-map hall-map.jpg IMG_00*.JPG"),
        QStringLiteral("limits (a share of one machine, or a scheduler's job):\n"),
        QStringLiteral(
            "--threads <n>        Work on at most n threads beside the main one (default: every\n"
            "                     processor the run may use)\n"),
        QStringLiteral(
            "--memory <size>      Hold at most this much memory, such as 1500M or 4G; images beyond it\n"
            "                     go to the temporary folder (default: the machine's memory; inside a\n"
            "                     control group its limit less what the program and the kernel keep)\n"),
        QStringLiteral(
            "--temp <folder>      Folder for swap and cache files (default: TMPDIR); nothing else is\n"
            "                     written outside the outputs\n"),
        QStringLiteral(
            "--plan <file.qzp>    With -a: align the images, decide the canvas and write the plan a\n"
            "                     render in bands shares; renders nothing\n"),
        QStringLiteral(
            "--band <K/N>         With a plan and -o: render band K of N (rows, top to bottom) into a\n"
            "                     part file beside the output\n"),
        QStringLiteral(
            "--assemble <N>       With a plan and -o: join the N bands' part files into the output and\n"
            "                     remove them; the bytes are those of the plan rendered with -o alone\n"),
        example("-a -x --threads 2 --memory 3G --temp /scratch --progress json -o out/set1.jpg sets/set1/"),
        QStringLiteral("tours (web panoramas of one scene or of several, with -oi):\n"),
        QStringLiteral("  Several project files, or with -a several folders of images (a panorama\n"
                       "  each), and -oi make one tour of several scenes\n"),
        QStringLiteral(
            "--tour-format <name> With -oi: also write the tour for another web viewer: pannellum (one\n"
            "                     JSON configuration), marzipano (data.js) or krpano (XML), beside the\n"
            "                     pages and sharing their tiles; may be given several times\n"),
        QStringLiteral(
            "--tour-plan <picture> With -oi: a floor plan of the tour (PNG, JPEG or WebP) shown in the\n"
            "                     viewer with the scenes on it, and written to the krpano form\n"
            "--tour-plan-spot <scene>:<x>,<y>[,<heading>]  A scene's place on the plan in the picture's\n"
            "                     pixels from its top left, and the direction on the plan its view's\n"
            "                     pan 0 faces (degrees clockwise from up, default 0); once per scene\n"),
        example("-a -x -oi tour.html -t \"House\" --tour-format pannellum hall/ kitchen/ garden/"),
        QStringLiteral("interchange (Hugin projects and lensfun's lens database):\n"),
        QStringLiteral("  A Hugin project (.pto) is opened and rendered as a project file; -o name.pto\n"
                       "  writes the aligned project as one\n"),
        QStringLiteral(
            "--lens-profile <file>\n"
            "                     With -a: write the fitted lens (distortion, vignetting) as a lensfun\n"
            "                     database entry, added to what the file holds; a set that cannot\n"
            "                     calibrate a lens (a single row, empty corners, a zoom that moved)\n"
            "                     is refused with exit 3 and what to shoot instead\n"),
        QStringLiteral(
            "--lens-profile-into-lensfun\n"
            "                     With -a: the same, into the user's own lensfun folder\n"
            "                     (~/.local/share/lensfun), where lensfun and its programs find it\n"),
        example("-a -x -o set.pto --lens-profile-into-lensfun IMG_00*.JPG"),
        QStringLiteral(
            "exit codes: 0 every output was written; 1 the command line cannot be run; 2 the project\n"
            "or the images could not be loaded; 3 aligning or rendering failed; 4 an output could not\n"
            "be written; 5 the run did not fit within its memory (--memory) or its temporary folder\n")};
}

// Shrinks a size in place until neither side exceeds 65500, keeping the proportions to the nearest
// pixel. Smaller sizes are left unchanged; it does not enlarge.
void batchOutputSize(int& width, int& height)
{
    if (width > 65500) {
        const double f = 65500.0 / width;
        width = int(width * f + 0.5);
        height = int(height * f + 0.5);
    }
    // Tests the height after the first step has changed it, so both steps may apply: 70000 x
    // 140000 becomes 65500 x 131000 and then 32750 x 65500. The width can only shrink here, so it
    // needs no second test.
    if (height > 65500) {
        const double f = 65500.0 / height;
        height = int(height * f + 0.5);
        width = int(width * f + 0.5);
    }
}

// Returns the index in argv of the first argument that is not valid UTF-8, or -1 when there is
// none. It needs the raw bytes: once decoded, an invalid byte has become a replacement character
// and the text no longer names the file the user meant. The program's own path at index 0 is not
// examined.
int firstNonUtf8Argument(int argc, const char* const* argv)
{
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    for (int i = 1; i < argc && utf8; ++i) {
        // A new state for each argument, so that neither the count of invalid characters nor an
        // unfinished sequence carries over from the one before.
        QTextCodec::ConverterState state;
        utf8->toUnicode(argv[i], int(std::strlen(argv[i])), &state);
        if (state.invalidChars > 0) return i;
    }
    return -1;
}
