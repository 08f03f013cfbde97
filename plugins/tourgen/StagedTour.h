#pragma once

// A tour is built beside the one it replaces, in a hidden sibling folder of the page, and swapped
// in only when every file of it is written: a failed or killed export leaves the old tour exactly
// as it was and nothing of the new one. Its tiles go to a version folder of their own inside the
// page's tile folder (<page>_tiles/<version>/), which its page names: a browser still showing the
// page before finds that page's tiles, never a mix of two exports'.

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
    // staging folder in it with the tile folder <tileBase>_tiles/<version>/ the tiles are written
    // into. `pageFolder` ends with '/'; `tileBase` is the tiles' name stem.
    // `hooks` (null: this module's own) remove the staging folder when a signal ends the process.
    Start begin(const std::u16string& pageFolder, const std::u16string& stem, const std::u16string& tileBase,
                const AppletTerminationHooks* hooks);
    // The staging folder as its descriptor's path, with a trailing '/': whatever is written
    // through it lands in the folder this export made, even when another user of a shared page
    // folder has renamed it or put a link in its place.
    const std::u16string& folder() const { return stage_; }
    // The name of this export's version folder (letters, digits and '-'), new to the page's tile
    // folder and to every browser's cache; empty before begin() is Ready.
    const std::u16string& version() const { return version_; }

    enum class Swap
    {
        Done,
        ForeignTileName, // the page's tile folder holds a folder or a link under the thumbnail's name
        PrivateEntries,  // the page's tile folder holds what the export did not make, and shows its
                         // contents to fewer users than the page would need (a private folder of
                         // the user's that someone renamed to the tiles' name)
        Failed,          // a rename failed, or the staged tile folder is no longer this run's own
    };
    // Moves the staged version folder into the page's tile folder `tilesName` (the whole staged
    // tile folder where the page has none), the thumbnail, which every page of the folder names by
    // the tile folder, to its place there, then each of `files` that was staged, in order (the page
    // last); then removes the versions of earlier exports but the one before this, which the page
    // a browser may still show names. A signal waits until the swap is done. Unless Done nothing
    // was swapped: a file that cannot be moved takes the version and the thumbnail out again.
    Swap swapIn(const std::u16string& tilesName, const std::vector<std::u16string>& files);

private:
    // Makes <tileBase>_tiles/<version>/ in the staging folder, with the version's token.
    bool makeVersionFolder();

    std::u16string pageFolder_, stage_, version_;
    std::string stageName_; // its name in the page folder
    std::string tileBase_;
    bool holdsOldTiles_ = false; // the stage holds tiles not of this run's making
    const AppletTerminationHooks* hooks_ = nullptr;
    int lock_ = -1;  // the page folder, locked for this export
    int stageFd_ = -1; // the staging folder, held from its making
};

} // namespace tourgen
