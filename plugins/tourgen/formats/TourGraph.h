#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A tour's scenes, their views, tiles and hotspots, in one form that every tour file format is
// written from and read into. Plain values; any thread.
//
// Angles are degrees in the program's own convention: pan 0 faces the centre of the cube's front
// face (the panorama's left edge) and grows to the right, tilt 0 is the horizon and grows
// downwards, and a field of view is horizontal.
namespace tourgen {

struct TourView
{
    double panDeg = 0.0;
    double tiltDeg = 0.0;
    double hfovDeg = 90.0;
};

enum class TourSpotKind
{
    Link, // leads to another scene of the tour
    Info, // a panel with a title, plain text and optionally a picture and a video
};

struct TourHotspot
{
    TourSpotKind kind = TourSpotKind::Info;
    double panDeg = 0.0;
    double tiltDeg = 0.0;
    QString title;                     // plain text, never markup
    QString text;                      // plain text, never markup
    QString picture;                   // info: file of the tour folder (relative path), or empty
    QString video;                     // info: file of the tour folder (relative path), or empty
    QString target;                    // link: the id of the scene it leads to
    std::optional<TourView> arrival;   // link: the view the target scene opens with, else its own
};

// The cube faces in the order their tile patterns are kept, by the letters every format of a tour
// names them with.
inline constexpr std::array<char, 6> tourFaceLetters{'f', 'r', 'b', 'l', 'u', 'd'};

// One level of a scene's cube tiles: square faces of faceSize pixels cut into tiles of tileSize
// (the last row and column may be narrower).
struct TourLevel
{
    int faceSize = 0;
    int tileSize = 0;
    // Per face (tourFaceLetters' order): the tile file, relative to the tour folder, with "%y" and
    // "%x" for the row and column, each '0' between '%' and the letter one more digit of padding.
    std::array<QString, 6> facePattern;
    int firstIndex = 0; // the number of the first row and column in the file names
    // Where the tile files lie when not in the tour folder (absolute, ending with '/'): the faces a
    // reader cut into the graph's work folder. The writers take them from there.
    QString folder;
    int tilesPerSide() const { return tileSize > 0 ? (faceSize + tileSize - 1) / tileSize : 0; }
};

// How far a scene's view may turn: the panorama's extent, so that a partial panorama never shows
// what it does not hold. Pan from panMin to panMax (panMax - panMin below 360; panMin may be
// anywhere on the circle), tilt from tiltMin (up) to tiltMax (down).
struct TourLimits
{
    double panMin = 0.0;
    double panMax = 360.0;
    double tiltMin = -90.0;
    double tiltMax = 90.0;
    bool limitsPan() const { return panMax - panMin < 359.99; }
    bool limitsTilt() const { return tiltMin > -89.99 || tiltMax < 89.99; }
    bool limitsAny() const { return limitsPan() || limitsTilt(); }
};

struct TourScene
{
    QString id; // unique within the tour; letters, digits, '-' and '_' travel through every format
    QString title; // the scene's own name, not the tour's
    TourView view;
    // None when the panorama is a whole sphere (or the file read named no bounds).
    std::optional<TourLimits> limits;
    std::vector<TourLevel> levels; // largest first
    std::vector<TourHotspot> hotspots;
};

// A scene's place on the tour's floor plan: pixels of the plan's picture from its top left, and the
// direction on the plan its pan 0 faces, in degrees clockwise from the picture's up.
struct TourPlanSpot
{
    QString scene;
    double x = 0.0;
    double y = 0.0;
    double headingDeg = 0.0;
};

// A drawing or photo of the building with the scenes' places on it.
struct TourPlan
{
    QString image; // file of the tour folder (relative path)
    int width = 0;
    int height = 0;
    std::vector<TourPlanSpot> spots;
};

// A private folder of this run (mode 0700, made fresh under the system's temporary folder) for
// the files a reader makes, such as the cube faces cut from a panorama picture, so that nothing is
// written beside the file read. Removed with everything in it when the last graph holding it goes.
class TourWorkFolder
{
public:
    // A new folder, or null with `error` set.
    static std::shared_ptr<const TourWorkFolder> make(QString& error);
    ~TourWorkFolder();
    TourWorkFolder(const TourWorkFolder&) = delete;
    TourWorkFolder& operator=(const TourWorkFolder&) = delete;
    const QString& path() const { return path_; } // ends with '/'

private:
    explicit TourWorkFolder(QString path) : path_(std::move(path)) {}
    QString path_;
};

struct TourGraph
{
    QString title;
    QString firstScene;
    std::vector<TourScene> scenes;
    std::optional<TourPlan> plan;
    // What a reader met and could not carry (a sound, a spot's style, a flat image), one line each
    // in English, so that nothing is dropped without the user being told.
    QStringList notCarried;
    // Holds the files the levels' `folder` names, as long as a copy of the graph lives.
    std::shared_ptr<const TourWorkFolder> workFolder;

    const TourScene* scene(const QString& id) const;
};

// The bounds a tour read from a file must keep before anything is done with it: a viewer shows no
// more, and an export stats, links or cuts each tile, so a few bytes declaring 6 x (2^24)^2 tiles
// must not reach it.
inline constexpr int maxTourLevels = 20;
inline constexpr int maxTourFaceSize = 65536;
inline constexpr int minTourTileSize = 16, maxTourTileSize = 8192;
inline constexpr int maxTourTilesPerSide = 256;
inline constexpr qint64 maxTourTilesPerScene = 600000;

// Why a tour read from a file in `tourFolder` cannot be used as it is, its names already relative
// to that folder (prefixTourFiles): a tile pattern, picture, video or floor plan that is absolute or
// whose ".." leaves the folder, or levels beyond the bounds above. Empty when it can.
QString tourGraphProblem(const TourGraph& graph);

// The tile file of a level, face, row and column (all counted from 0), relative to the tour folder.
QString tourTilePath(const TourLevel& level, int face, int row, int column);
// The same tile's file on disk, for a tour in `tourFolder` (ending with '/'): in the level's own
// folder where it has one.
QString tourTileFile(const TourLevel& level, const QString& tourFolder, int face, int row, int column);

// Angles between the program's convention and the ones the formats use: yaw in (-180, 180] with the
// same origin and direction as pan, and pitch growing upwards.
double yawFromPan(double panDeg);
double panFromYaw(double yawDeg);
// The yaw of `panDeg` in `scene` (null: none) for a viewer that holds its yaw between two bounds
// without turning it round the circle: where the scene's pan is bounded, in the one run of yaws from
// its lower bound's (a range across the back, pan 100 to 260, is yaw 100 to 260), else yawFromPan.
double yawInScene(const TourScene* scene, double panDeg);
// Limits read from a file: none when they bound nothing; the pan range kept below 360 degrees
// and the tilt within the sphere.
std::optional<TourLimits> tourLimits(double panMin, double panMax, double tiltMin, double tiltMax);
// The same from a viewer's yaw bounds in degrees (the run of yaws from minYaw to maxYaw, which may
// pass 180; a run of 360 or more bounds no pan), the tilt in the program's convention.
std::optional<TourLimits> tourLimitsOfYaws(double minYaw, double maxYaw, double tiltMin, double tiltMax);

// Reads the scenes of a tour written by this program: its viewer parameter files (`paramFiles`,
// paths relative to `folder`, in the tour's order, the first the tour's start). Link hotspots that
// name a page of another of the scenes ("kueche.html#pan=90&tilt=0&fov=70") lead to that scene
// with that arrival view. False with `error` set when a file cannot be read as a scene.
bool readOwnTour(const QString& folder, const QStringList& paramFiles, TourGraph& graph, QString& error);

// The parameter files of the scenes whose pages are `stems` + ".html" in `folder`: the script
// variant's "<stem>.js" where it exists, else the data variant's "<stem>.json".
QStringList sceneParamFiles(const QString& folder, const QStringList& stems);

} // namespace tourgen
