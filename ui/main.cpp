/*
 * Hands the command line to runQuillmere and returns its result.
 */
#include "ui/shell/QuillmereMain.h"

int main(int argc, char** argv) { return runQuillmere(argc, argv); }
