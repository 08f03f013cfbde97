#pragma once

#include <QApplication>

// A file-open request of the system: closes a visible splash window, clears the main window's start-up and posts it the request's
// path as an OpenProjectEvent (nothing without a main window). False, doing nothing, for every
// other event.
bool handleFileOpenRequest(QEvent* event);

// The application object: a file-open request of the system (a project handed to the running
// program) becomes a project-open event of the main window; everything else is the toolkit's.
class PanoApplication : public QApplication
{
public:
    PanoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

protected:
    bool event(QEvent* event) override;
};
