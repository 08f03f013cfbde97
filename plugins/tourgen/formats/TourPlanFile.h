#pragma once

#include "plugins/tourgen/formats/TourGraph.h"

#include <QString>
#include <QStringList>

// The tour's floor plan as the program's viewer reads it: the plan's picture copied into the tour
// folder, a file of its own beside the scenes' parameter files holding the picture's size and the
// scenes' places on it, and the tour's list of scenes naming that file. GUI thread.
namespace tourgen {

inline constexpr const char* planFileName = "quilloViewerPlan.js";

// The name the plan's picture is copied under for a tour named `stem`, by the picture's type
// ("png", "jpeg", "jpg", "webp").
QString tourPlanPictureName(const QString& stem, const QString& type);
// What writeTourPlan may put in place for `stem`, relative to the tour folder: the plan file and
// the picture under each name its type may give it (the tour's list of scenes, which it changes,
// is the page's own).
QStringList tourPlanFilesWritten(const QString& stem);

// One scene's place as the command line gives it: "SCENE:X,Y" or "SCENE:X,Y,HEADING" (pixels of
// the plan's picture from its top left; the direction on the plan the scene's pan 0 faces, in
// degrees clockwise from the picture's up, 0 when left out). False when `text` is not of that form.
bool parsePlanSpot(const QString& text, TourPlanSpot& spot);

// Puts the plan into the tour of `graph` in `folder` (ending with '/'): the picture `imagePath`
// (PNG, JPEG or WebP) as `stem` + "_plan." + its type's extension, the plan file, and its name in
// the tour's list. `spots` one a line as parsePlanSpot reads them, each naming a scene of the tour
// once and lying on the picture. Sets graph.plan. False with `error` set, nothing changed then.
bool writeTourPlan(const QString& folder, const QString& stem, const QString& imagePath, const QStringList& spots,
                   TourGraph& graph, QString& error);

} // namespace tourgen
