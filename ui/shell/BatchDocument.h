#pragma once

#include "engine/project/GeoLocation.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"

#include <memory>
#include <string>
#include <vector>

// What one command-line run works on: a document's records and its panorama, which points to
// them. Owned by the run. (The engine's headers need QT_NO_KEYWORDS where they are included.)
struct BatchDocument
{
    norv::ProjectState state;
    norv::PanoramaSettings settings;
    norv::GeoLocation geoLocation;
    std::unique_ptr<norv::PanoramaBase> panorama;
    // A run that only writes a tour may have the result as rows made while its tiles are cut
    // (PanoramaBase::createResultRows) in place of the panorama's result image.
    std::unique_ptr<norv::RowBandImage> resultRows;
    // Set before the project opens when the run only writes a tour: a flat document's picture
    // then stays in its file and is decoded band by band as the tiles are cut.
    bool pictureStaysInFile = false;
    // A template whose file kept the extent of its rendered result: its render keeps that extent.
    // A template saved without a result keeps none, and its render crops as aligning does.
    bool templateKeepsExtent = false;
    std::u16string projectPath; // the project file opened; empty for an image list
    // The page names of every scene of the tour this document is a scene of; empty for a page of
    // its own. The tour's list of scenes is what the run makes.
    std::vector<std::u16string> tourPages;
    // The scene's title in such a tour: the folder or project it was made from.
    std::u16string sceneTitle;
    std::string saveError;      // why the last image write failed, in the writer's words; may be empty
};
