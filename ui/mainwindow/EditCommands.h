#pragma once

// The main window's editing commands on one input image: the free rotation and the shortcuts into
// the alignment and exposure editors of one image. GUI thread.

class MDIChildWin;
class QuillmereQT;

namespace norv {
class PanoDocument;
}

// Points the document windows' requests (save, re-optimise, the image editors) at these commands.
void connectDocumentCommands(QuillmereQT& main);

// Turns the current image by the angle the rotate dialog gives (cropped to the inner rectangle
// when asked); the turn goes into the image's edits, so a reload repeats it. False when nothing
// was turned.
bool rotateImageByAngleCommand(QuillmereQT& main, norv::PanoDocument* document);

// The alignment editor on image `index` (-1: the current item): from stage 9 on, with at least one
// placed image (multi-row) or two images (other kinds); asks first when a rendered result would
// be dropped. The tool window's panel gets the image's place in the placed images (multi-row; -1
// when it is not placed). False when the editor was not entered.
bool editImageAlignmentCommand(QuillmereQT& main, norv::PanoDocument* document, int index, int fieldCode = 0);
// The exposure editor of a multi-row project on image `index`.
bool editImageExposureCommand(QuillmereQT& main, norv::PanoDocument* document, int index, int fieldCode = 0);

// The tool modes entered for one image: Details (10; not for flat documents), Blend (11) and
// Exposure (4, from stage 9 on, with the tool window finished first). The open tool is cancelled,
// a rendered result is dropped after asking, the mode entered on the image (the image manager's
// current one, else the one in view) and the tool window pointed at it. False when no mode was
// entered.
bool editToolModeCommand(QuillmereQT& main, norv::PanoDocument* document, int mode);
// The horizon of a multi-row or imported panorama (mode 7, from stage 9 on). An imported
// panorama's image is turned to face the middle of its pan range first.
bool editHorizonCommand(QuillmereQT& main, norv::PanoDocument* document);
// The control-point editor of a multi-row panorama (at least two images, stage 9 on) on the pair
// (first, second): after each round the panorama is aligned again (from the matches when control
// points changed), and the editor opens again on the next pair while the user asks for one. False
// when the editor did not open.
bool editKeyPointsCommand(QuillmereQT& main, norv::PanoDocument* document, int first, int second);

// Ends the crop of one input image (the mode "Bild beschneiden"): with `crop`, the image is cut to
// the crop quadrilateral, the cut goes into its edits and is one step of the history; either way
// the document returns to the image selection on the same image. False when nothing was cut.
bool finishImageCropCommand(MDIChildWin* window, bool crop);
