#pragma once

#include <string>
#include <vector>

// The scenes of a tour as its export makes them: the one place the tour's list of scenes (the
// gallery file the viewer offers them from and opens an address's scene by, and any other format
// of that list) takes its scenes from. GUI thread.
namespace tourgen {

// The parameter files of the tour's scenes, in order, the exported one (`paramFileName`) first.
// `tourPages` (the record's) names every page of a tour of several scenes: the list holds exactly
// their parameter files (the same stem, `extension`), so a scene a run no longer makes is not
// listed though its files stay in the folder. Null: a page of its own, listed with every viewer
// parameter file found in `dataFolder`.
std::vector<std::u16string> tourSceneFiles(const std::u16string& dataFolder, const std::u16string& paramFileName,
                                           const char16_t* const* tourPages, std::u16string_view extension);

} // namespace tourgen
