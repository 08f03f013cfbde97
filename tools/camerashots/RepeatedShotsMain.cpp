// Shoots a stack of repeated frames of one view into a folder, for the benches and by hand:
//
//   norv_repeated_shots <folder> <frames> <passer-by frames> [width] [gains] [clean]
//
// <passer-by frames>: 0-based frame numbers, comma-separated ("-" for nobody); [gains]: each
// frame's linear exposure, comma-separated; "clean" writes the same frames without the passer-by.
// Writes the JPEG files and stack.pto (tools/camerashots/RepeatedShots.h) and prints the files' names.

#include "tools/camerashots/RepeatedShots.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

std::vector<double> numbers(const std::string& text)
{
    std::vector<double> values;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty() && item != "-") values.push_back(std::atof(item.c_str()));
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace norv::camerashots;
    if (argc < 4 || argc > 8) {
        std::fprintf(stderr, "usage: norv_repeated_shots <folder> <frames> <passer-by frames> [width] [gains] [clean] "
                             "[spacing in degrees]\n");
        return 2;
    }
    StackPlan plan;
    plan.photograph = "/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg";
    plan.frames = std::atoi(argv[2]);
    for (double f : numbers(argv[3])) plan.passerByIn.push_back(int(f));
    if (argc > 4) {
        plan.width = std::atoi(argv[4]);
        plan.height = plan.width * 3 / 4;
    }
    if (argc > 5) plan.gains = numbers(argv[5]);
    plan.passerBy = !(argc > 6 && std::string(argv[6]) == "clean");
    if (argc > 7) plan.passerBySpacing = std::atof(argv[7]);
    plan.seed = unsigned(plan.frames * 7 + 1);
    if (plan.frames < 1 || plan.width < 16) {
        std::fprintf(stderr, "norv_repeated_shots: a stack needs frames and a width of 16 pixels or more\n");
        return 2;
    }
    const StackTake take = shootStack(plan, argv[1]);
    if (!take.error.empty()) {
        std::fprintf(stderr, "norv_repeated_shots: %s\n", take.error.c_str());
        return 1;
    }
    for (const std::string& f : take.files) std::printf("%s\n", f.c_str());
    return 0;
}
