#pragma once

// The control-point editor's operations on all links of a multi-row project: removing bad
// control points, redistributing every link's points, and searching links between overlapping
// images that have none. The editor writes its working copy back before each and takes a fresh
// one after; these work on the panorama's match graph.

#include <functional>
#include <vector>

namespace norv {

struct ImagePair;
class PanoramaMultiRow;

// Whether the alignment is good enough to predict matches from: the largest component has a
// link and an RMS error below 1.5.
bool alignmentIsGood(PanoramaMultiRow& panorama);

// "Schlechte Kontrollpunkte entfernen": aligns, deletes the control points of the largest
// component whose residual is far above the rest, and optimises again from the orientations it
// had. Returns the number of points removed.
int removeBadControlPoints(PanoramaMultiRow& panorama);

// "Alle Kontrollpunkte neu verteilen": new control points for every link, predicted from the
// alignment when it is good (guided matching in parallel), else (and for every link that
// prediction fails on) matched over the two whole images. progress receives the overall
// fraction.
void redistributeControlPoints(PanoramaMultiRow& panorama, const std::vector<ImagePair*>& links,
                               const std::function<void(double)>& progress);

// "Weitere Bild-Verknüpfungen suchen": links between images that overlap under the current
// alignment but have none, added to the match graph and to `found`. Returns how many.
int findFurtherLinks(PanoramaMultiRow& panorama, std::vector<ImagePair*>& found,
                     const std::function<void(double)>& progress);

} // namespace norv
