#pragma once

class MDIChildWin;
class QWidget;

// The arbitrary rotation of the window's current image: asks for the angle in the rotate dialog
// and, when accepted, turns the image's working pixels, cropping the empty corners when the crop
// box was checked and allowed. Nothing without a panorama or a current image.
void freeRotateCommand(QWidget* mainWindow, MDIChildWin* window);
