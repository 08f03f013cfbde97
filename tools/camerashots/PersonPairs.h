#pragma once

// Pairs of hand-held shots with a person who stands in one of them only: the two shots of a
// rig (tools/camerashots/CameraShots.h), then an opaque, textured figure pasted into the shots a
// variant asks for, at a random place inside both shots' view (their overlap), and the script
// of the shots' true geometry, so the pair is rendered as it was taken without an alignment in
// between. The same pair shot three ways (nobody, the person in one shot, the person in both)
// lets any blender's output be judged against its own renders of the other two: a seam that
// keeps the person whole shows either what "both" shows or what "nobody" shows over the
// person's place, never a part of each.

#include "tools/camerashots/CameraShots.h"

#include <QImage>

#include <string>
#include <vector>

namespace norv::camerashots {

struct PersonPair
{
    RigPlan plan;            // two shots side by side, nobody walking
    int shownIn = 0;         // the shot the person stands in (0 or 1)
    double darker = 1.0;     // light of the second shot against the first (0.5: a stop darker)
    unsigned placeSeed = 1;  // where in the overlap the person stands, and their clothes
};

// `count` pairs at `width` pixels a shot: the person in the first shot or the second by turns,
// every third pair's second shot a stop darker, every fourth pair's shots overlapping by a third
// instead of 45 %, the places and the scenes drawn from `seed`.
std::vector<PersonPair> personPairs(int count, int width, unsigned seed,
                                    const std::string& wallpapers = "/usr/share/wallpapers");

// The folders (each must exist) a pair is shot into three ways: nobody in either shot, the
// person in the pair's chosen shot, the person in both. An empty name leaves that way out.
struct PairFolders
{
    std::string nobody, person, both;
};

struct PairShots
{
    Take take;
    double lon = 0, lat = 0, figureWidth = 0, figureHeight = 0; // where the person stands, degrees
    int box[2][4] = {};  // the person's pixels in each shot: x0, y0, x1, y1 (exclusive)
    std::string error;   // empty when everything was written
};

// Shoots the pair once and writes each way into its folder: the two JPEG files with their EXIF,
// rig.txt and pair.pto (the shots' true geometry, lens, vignetting and exposures).
PairShots shootPersonPair(const PersonPair& pair, const PairFolders& folders);

// How one output shows the person, against the same blender's outputs of the pair with the
// person in both shots (`both`) and in none (`nobody`). The person's place is where those two
// differ clearly (luminance by more than 0.12 of full scale, eroded by 2 pixels so resampling at
// its outline does not count, nor pixels any of the three shows at white); each output is first brought to `nobody`'s levels by a gain and an
// offset per channel fitted in a ring 6 to 24 pixels around that place (batch renders set their
// own levels, and two shots' exposures never match to the level). A pixel
// of the place agrees with one of them when it lies within 0.4 of their difference of it (at
// least 10 levels), so a half-transparent ghost agrees with neither.
// The person is whole when at least 95 % of the place agrees with `both` (shown) or with `nobody`
// (left out); anything else is cut, doubled or ghosted.
struct PersonVerdict
{
    bool comparable = false; // same sizes and a place of at least 50 pixels
    int place = 0;           // pixels of the person's place
    double shown = 0;        // share of the place that agrees with `both`
    double absent = 0;       // share that agrees with `nobody`
    bool whole() const { return comparable && (shown >= 0.95 || absent >= 0.95); }
};
PersonVerdict judgePerson(const QImage& output, const QImage& both, const QImage& nobody);

// Objects that moved between the two shots of a pair, as anyone walking through a scene does:
// each stands in the first shot at one place and in the second at another, so a seam can show
// it twice. The pair is shot three ways: nobody, the objects as they moved ("moved"), and every
// copy in both shots ("twice", the reference that shows each copy as it looks).
struct Mover
{
    enum Kind
    {
        person,
        car
    } kind = person;
    enum Path
    {
        walked,     // both places inside the overlap, apart
        fromEdge,   // one place straddles the other shot's edge, so only its own shot shows it whole
        across,     // from near one end of the overlap to near the other
        oneShot,    // in one shot only (`shownIn`), absent from the other
        threeShots, // two rows of two: in each of the first three shots at a place of its own
        alongRow,   // a row of three: in each shot at a place of its own inside the overlap of that
                    // shot and a neighbour (the middle shot's by turns), which the neighbour shows
                    // empty: each copy lies in another pair's overlap
    } path = walked;
    double scale = 1.0; // of the figure's size
    int shownIn = 0;    // oneShot: the shot it stands in; fromEdge: the shot whose copy straddles
};

struct MovedPair
{
    std::string name;
    RigPlan plan;
    double darker = 1.0; // light of the second shot against the first
    unsigned placeSeed = 1;
    std::vector<Mover> movers;
};

// The table of moved pairs at `width` pixels a shot: persons and cars that walked, from an edge,
// across the overlap, in one shot only, crowds of two and three, small and large, persons in
// three shots of two rows of two, and persons and cars walking along a row of three; every third pair's second shot a stop darker; the scenes and
// places drawn from `seed`.
std::vector<MovedPair> movedPairs(int width, unsigned seed,
                                  const std::string& wallpapers = "/usr/share/wallpapers");

// One copy of a mover as a shot shows it.
struct MoverCopy
{
    int mover = 0, shot = 0;
    double lon = 0, lat = 0, width = 0, height = 0; // degrees, latitude down
};

struct MovedShots
{
    Take take;
    std::vector<MoverCopy> copies;
    int canvasWidth = 0, canvasHeight = 0; // of the script's equirectangular panorama
    double canvasSpan = 0;                 // its horizontal field, degrees, centred on yaw 0
    std::string error;
    bool noRoom = false; // the error is that the shots leave no room for a mover apart from the others
};

struct MovedFolders
{
    std::string nobody, moved, twice;
};

// Shoots the pair into the three folders (each must exist), as shootPersonPair does; the folder
// with nobody also gets a script of each shot alone on the pair's canvas (aloneScript).
MovedShots shootMovedPair(const MovedPair& pair, const MovedFolders& folders);

// The name of the script of shot `shot` alone: "alone-<shot>.pto".
std::string aloneScript(int shot);

// The copies an output shows: each copy's place in the panorama (where `twice` and `nobody`
// differ, inside the copy's own outline) is judged as judgePerson judges a person's place, with
// one addition: a pixel is absent where it agrees with `nobody` or with any of `alone` (the same
// blender's renders of each shot with nobody by itself, aloneScript's; transparent where the shot
// does not reach), each brought to `nobody`'s levels in the ring as an output is. A seam need not
// take a place from the shot the render with nobody takes it from, and two shots' fine, sharp
// detail differs there by more than the tolerance; a copy left out shows one of them. A copy is
// shown or absent when 95 % of its place agrees; a mover is once-or-none when each of its copies
// is whole and at most one is shown.
struct CopyCount
{
    bool comparable = false; // same sizes, and every copy has a place of at least 30 pixels
    int movers = 0;
    int onceOrNone = 0;                // movers shown once or not at all, each copy whole
    int doubled = 0;                   // movers shown twice
    int broken = 0;                    // movers with a copy cut or half transparent
    std::vector<double> shown, absent; // a copy's shares
    std::vector<int> place;            // a copy's pixels
};
// The copies and the canvas as a text file, and back (the benches count outputs apart from the
// shooting).
bool writeCopies(const MovedShots& shots, const std::string& path);
bool readCopies(const std::string& path, MovedShots& shots);

CopyCount countCopies(const QImage& output, const QImage& twice, const QImage& nobody,
                      const std::vector<QImage>& alone, const MovedShots& shots);

// The pair as the program's own alignment placed it (`fitted`: the script `-a -o` wrote for the
// moved shots): its images' lines, with the lens, exposures and response it fitted, and its canvas
// and crop, written as fittedScript() into each of the three folders and, each shot alone, as
// fittedAloneScript() into nobody's, so the three ways render on the grid the run's own output
// had. The fit's frame is its own, a fraction of a degree off the truth and cropped, and its
// photometry its own: the copies are moved by the frame's mean turn off the truth and onto the
// crop (`shots` takes the crop's canvas), so each is judged where the fitted render puts it.
// `shots` needs its copies and canvas only (readCopies gives them). Empty when written, else
// what failed.
std::string writeFittedScripts(const std::string& fitted, const MovedFolders& folders, MovedShots& shots);
std::string fittedScript();
std::string fittedAloneScript(int shot);

} // namespace norv::camerashots
