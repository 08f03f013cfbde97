#pragma once

// A tour is built beside the one it replaces, in a hidden sibling folder of the page, and swapped
// in only when every file of it is written: a failed or killed export leaves the old tour exactly
// as it was and nothing of the new one.

#include "plugins/abi/AppletExportAbi.h"

#include <string>
#include <vector>

namespace tourgen {

class StagedTour
{
public:
    StagedTour() = default;
    // Removes the staging folder with whatever is in it (the new tour when it was not swapped in,
    // the old tiles when it was).
    ~StagedTour();
    StagedTour(const StagedTour&) = delete;
    StagedTour& operator=(const StagedTour&) = delete;

    enum class Start
    {
        Ready,
        Busy,   // another export writes into the page's folder now
        Failed, // the staging folder cannot be made
    };
    // Takes the page folder for this export (one export at a time writes into a folder: two would
    // mix their tiles), removes the staging folders of the page that a killed export left (known
    // by the token an export writes inside, never by their name or owner alone), and makes the
    // staging folder in it. `pageFolder` ends with '/'; `tileBase` is the tiles' name stem.
    // `hooks` (null: this module's own) remove the staging folder when a signal ends the process.
    Start begin(const std::u16string& pageFolder, const std::u16string& stem, const std::u16string& tileBase,
                const AppletTerminationHooks* hooks);
    // The staging folder as its descriptor's path, with a trailing '/': whatever is written
    // through it lands in the folder this export made, even when another user of a shared page
    // folder has renamed it or put a link in its place.
    const std::u16string& folder() const { return stage_; }

    enum class Swap
    {
        Done,
        ForeignTileName, // the old tile folder holds a folder or a link under a tile's name
        PrivateEntries,  // the old tile folder holds what the export did not make, and the new one
                         // would show it to users the old one kept it from
        Failed,          // a rename failed, or the staged tile folder is no longer this run's own
    };
    // Moves the staged tile folder `tilesName` into the page folder in place of the old one (one
    // atomic exchange; entries of the old folder that are not this tour's tiles move along), then
    // each of `files` that was staged, in order (the page last). A signal waits until the swap is
    // done. Unless Done nothing was swapped; a file that cannot be moved after the folder was
    // exchanged puts the old folder back.
    Swap swapIn(const std::u16string& tilesName, const std::vector<std::u16string>& files);

private:
    std::u16string pageFolder_, stage_;
    std::string stageName_; // its name in the page folder
    std::string tileBase_;
    bool holdsOldTiles_ = false; // the stage holds a tile folder not of this run's making
    const AppletTerminationHooks* hooks_ = nullptr;
    int lock_ = -1;  // the page folder, locked for this export
    int stageFd_ = -1; // the staging folder, held from its making
};

} // namespace tourgen
