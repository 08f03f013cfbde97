#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The options of one command-line run. Only the paths and the pipeline's values (-a, -f, -s) are
// ever changed by an option; the other fields keep their defaults until the alignment options
// exist.
struct BatchParameters
{
    bool applyParameters = false; // align the images (or a project not yet aligned)
    bool render = false;          // render once aligned
    double focalLength = 0.0;     // mm; 0: from EXIF
    int lensType = 0;
    int alignmentQuality = 1;
    int option = 1;
    bool optionFlag = false;
    double outputScale = 1.0;
    bool outputScaleGiven = false; // -s was given (a template's own scale holds otherwise)
    bool full360 = false;
    bool options[2] = {};
    std::u16string outputImagePath;       // -o
    std::u16string interactiveOutputPath; // -oi
    std::u16string interactiveTitle;      // -t: the interactive panorama's page title
    bool keepTourScripts = false;         // -js: -oi keeps the project's own script actions
    std::u16string templatePath;          // --template: an aligned project that places the images
    bool templateRefine = false;          // --template-refine: matched and optimised from there
    std::u16string reportPath;            // --report: the quality report (JSON) of what the run made
    std::u16string reportMapPath;         // --report-map: the report's findings marked on a preview (JPEG, PNG)
    std::u16string lensProfilePath;       // --lens-profile: the fitted lens as a lensfun database entry (XML)
    bool lensProfileIntoLensfun = false;  // --lens-profile-into-lensfun: into the user's own lensfun folder
    bool removePassersBy = false;         // --remove-passers-by: repeated frames leave out what a minority shows
    bool leaveOutUnplaced = false;        // --leave-out-unplaced: views that match nothing placed are left out, said
    // --grid ROWSxCOLS: the views were shot as a grid of that many rows and columns (row by row
    // from the top left); views that match nothing are placed from their grid neighbours. 0: no grid.
    int gridRows = 0;
    int gridColumns = 0;
    bool refineOverlaps = false; // --refine-overlaps: the render refines the overlaps locally
    // --tour-format (repeatable): the tour file formats of other viewers written beside -oi's pages.
    std::vector<std::string> tourFormats;
    // --tour-plan: the picture of the tour's floor plan; --tour-plan-spot (repeatable): a scene's
    // place on it, "SCENE:X,Y[,HEADING]" as given.
    std::u16string tourPlanImage;
    std::vector<std::u16string> tourPlanSpots;
};

// How a run that ends on its own reports its progress on stderr.
enum class BatchProgressFormat
{
    Text, // German lines for a person
    Json, // one JSON object a line, for scripts and schedulers
};

// Which task mode an image list starts in.
enum class BatchTaskMode
{
    SingleRow, // -ms (the default)
    Document,  // -md
    Unchanged, // the pipeline's mode (-a): the kind a new project gets
};

// A parsed command line.
struct CommandLine
{
    QString programPath;
    bool help = false;        // print the usage and quit
    bool version = false;     // --version: print the program's version and quit
    bool dryRun = false;      // --dry-run: print the plan, the inputs and the bounds, do nothing
    bool projectMode = false; // projectPath names a project file
    QString projectPath;
    // Further project files after the first: with -oi they are scenes of one tour, each written
    // beside the first as "<project name>.html" with its tiles in a folder of its own.
    QStringList sceneProjectPaths;
    QStringList imagePaths; // image-list mode, in the order given
    QString initialFolder;  // -i: relative image paths are taken from here
    BatchTaskMode taskMode = BatchTaskMode::SingleRow;
    bool taskModeGiven = false; // -ms or -md was given (the window asks otherwise)
    bool quit = false; // -x
    bool debugLines = false; // -v: the engine's debug lines on stderr
    // The bounds of the run (GNU-style long options beside the short ones).
    int threads = 0;              // --threads: 0 = the processors of the affinity mask
    std::int64_t memoryBytes = 0; // --memory: 0 = the machine's or the control group's memory
    QString memoryText;           // --memory as given, for the message when it is too small
    QString tempFolder;           // --temp: empty = TMPDIR
    BatchProgressFormat progress = BatchProgressFormat::Text; // --progress
    BatchParameters parameters;
    // One panorama rendered by several tasks (ui/shell/BatchBands.h): --plan writes the aligned
    // project the tasks share and renders nothing; --band K/N renders band K of N of it beside
    // the -o output; --assemble N joins the N bands into the output.
    QString planPath;
    int band = 0;
    int bands = 0;
    int assembleBands = 0;
    // Lines for stderr: options that were ignored, unreadable parameter files.
    QStringList warnings;
    // Set when the command line cannot be run (a parameter file naming itself, a bad -f or -s
    // value); the run then ends with the usage error code.
    QString error;
};

// Tells whether a file is a project file (by its first bytes).
using ProjectFileTest = std::function<bool(const QString& path)>;

// Parses the arguments of QCoreApplication::arguments (program path first). Project mode when
// the first or else the last argument is a project file; else every argument that does not begin
// with '-', or names an existing file without being an option, is an image. Options begin with
// '-' and are matched exactly; an option's value is the next argument (or, for a long option,
// follows its '='), and an option without its value is ignored. An option the program does not
// know is an error, so that a run never takes it for an image. "-P <file>" (image lists only)
// replaces the remaining arguments by the file's and parses again; a file already read is refused.
CommandLine parseCommandLine(const QStringList& arguments, const ProjectFileTest& isProjectFile);

// Splits the text of a parameter file into arguments appended to `list`: only blanks outside
// double quotes separate, a piece is trimmed and loses its enclosing quotes, and empty pieces are
// dropped.
void splitParameterFileText(const QString& text, QStringList& list);

// Reads a size such as "1500M", "4G" or "512k" (powers of 1024; a bare number counts MiB, as a
// scheduler's memory request does); false when the text is no such size or is not above zero.
bool readMemorySize(const QString& text, std::int64_t& bytes);

// Whether this run only answers on the console and ends (the usage, a command line that cannot
// be run, or "-x" where the parser finds it), so that it needs no display. Usable before the application object exists.
bool isQuittingRun(const QStringList& arguments, const ProjectFileTest& isProjectFile);

// Whether -o can write a file of this name: its ending is jpg, jpeg, tif, tiff or png (any case).
bool isOutputImageName(const QString& path);

// The usage text, line by line, for stdout.
// The first of the arguments (argv from 1 on) that is not UTF-8, with its number; -1 when all are.
// File names are UTF-8 here: one in another encoding (Latin-1 from an old camera card) would be
// read with its bytes replaced, and name a file or folder that is not the one meant.
int firstNonUtf8Argument(int argc, const char* const* argv);

QStringList usageLines(const QString& programPath);

// The size a result image is written at: the longer side at most 65500 pixels, the other scaled
// with it (rounded).
void batchOutputSize(int& width, int& height);

// Largest number of rows or columns --grid accepts.
inline constexpr int maxGridSide = 10000;

// The focal lengths -f accepts besides 0 (mm).
inline constexpr double minFocalLength = 1.0;
inline constexpr double maxFocalLength = 5000.0;

// The least --memory a run can start with. --threads takes any count from 1: a node of 192 cores
// hands its jobs counts beyond what the engine's pools use, which then work with as many as they
// have.
inline constexpr std::int64_t minMemoryOption = std::int64_t(256) << 20;
// The least memory ceiling a run takes inside a memory group, whatever the group leaves beside
// its headroom.
inline constexpr std::int64_t minGroupCeiling = std::int64_t(128) << 20;

// Most bands one panorama's render is split into.
inline constexpr int maxBands = 4096;

// Largest parameter file read (bytes).
inline constexpr qint64 maxParameterFileBytes = 1 << 20;
