// Reads project files and writes each back as the current version: the C++ side of the reference
// codec test (qzp_reference_test.py). Takes pairs of paths and prints one open result code per pair
// (0 when the file was written, 70 when the write failed).
#include "engine/project/ProjectFile.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s in.qzp out.qzp [in out]...\n", argv[0]);
        return 64;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        norv::ProjectFileModel model;
        std::string error;
        int code = int(norv::readProjectFile(argv[i], model, &error));
        if (code == 0 && !norv::saveProjectFile(argv[i + 1], model, &error)) code = 70;
        if (code != 0) std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
        std::printf("%d\n", code);
    }
    return 0;
}
