#pragma once

// The main window's editing commands on one input image: the free rotation and the shortcuts into
// the alignment and exposure editors of one image. GUI thread.

class QuillmereQT;

namespace norv {
class PanoDocument;
}

// Turns the current image by the angle the rotate dialog gives (cropped to the inner rectangle
// when asked); the turn goes into the image's edits, so a reload repeats it. False when nothing
// was turned.
bool rotateImageByAngleCommand(QuillmereQT& main, norv::PanoDocument* document);

// The alignment editor on image `index` (-1: the current item): from stage 9 on, with at least one
// placed image (multi-row) or two images (other kinds); asks first when a rendered result would
// be dropped. The tool window's panel gets the image's place in the placed images (multi-row; -1
// when it is not placed). False when the editor was not entered.
bool editImageAlignmentCommand(QuillmereQT& main, norv::PanoDocument* document, int index);
// The exposure editor of a multi-row project on image `index`.
bool editImageExposureCommand(QuillmereQT& main, norv::PanoDocument* document, int index);
