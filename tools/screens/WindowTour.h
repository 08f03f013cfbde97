#pragma once

#include <QString>

#include <functional>

class QWidget;

// Called once for every window of the tour while it is shown, with the window's name (the file
// name of its picture without the extension; "dark-" in front for the dark theme). Returns false
// when it could not handle the window.
using WindowVisit = std::function<bool(QWidget* window, const QString& name)>;

// Sets the process up for the tour, after the application object and the engine start: nobody
// answers questions, the console host and the document windows' host slots, the temporary folder.
void prepareWindowTour();

// Opens every window of the user interface in the light and the dark theme, on a new project and
// on a rig of real pixels that the sample-rig program beside this one cuts, and hands each window
// to `visit`. Returns how many windows did not open or were not handled.
int tourWindows(const WindowVisit& visit);
