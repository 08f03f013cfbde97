// Shoots one of the hand-held rigs into a folder, for the benches and by hand:
//
//   norv_camera_shots --list
//   norv_camera_shots <rig name> <folder> [WIDTHxHEIGHT] [--seed N]
//   norv_camera_shots --check <folder> <script.pto>
//
// Writes the rig's JPEG files and rig.txt (tools/camerashots/CameraShots.h) and prints the
// files' names (at WIDTHxHEIGHT pixels when given: the same scene, lens and hand; with --seed, another
// hand and path of the same rig kind, to sweep a kind for the seeds that fail); --check prints how far a script fitted to a rig's shots is from the truth:
// "images <n> field <%> turn <degrees> span <degrees> horizon <degrees> corners <px> size <w>x<h>"
// (turn: the worst overlapping pair's relative rotation off the truth; span: any two shots').

#include "tools/camerashots/CameraShots.h"
#include "tools/camerashots/ScriptTruth.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    using namespace norv::camerashots;
    const std::vector<RigPlan> rigs = handheldRigs();
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const RigPlan& r : rigs) std::printf("%s\n", r.name.c_str());
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--check") {
        const Take take = readTake(argv[2]);
        const Script script = readScript(argv[3]);
        if (!take.error.empty() || !script.read) {
            std::fprintf(stderr, "norv_camera_shots: %s\n", take.error.empty() ? "no script" : take.error.c_str());
            return 1;
        }
        const Accuracy a = accuracyOf(script, take);
        std::printf("images %d field %.3f turn %.4f span %.4f horizon %.3f corners %.3f size %gx%g\n", a.images,
                    a.fieldError * 100, a.worstTurn, a.worstSpan, a.horizonTilt, a.cornerDistortion, a.width, a.height);
        return 0;
    }
    unsigned seed = 0;
    if (argc >= 5 && std::string(argv[argc - 2]) == "--seed") {
        if (std::sscanf(argv[argc - 1], "%u", &seed) != 1 || seed == 0) {
            std::fprintf(stderr, "norv_camera_shots: the seed is a whole number from 1, not %s\n", argv[argc - 1]);
            return 2;
        }
        argc -= 2;
    }
    int width = 0, height = 0;
    if (argc == 4 && (std::sscanf(argv[3], "%dx%d", &width, &height) != 2 || width < 64 || height < 64 ||
                      width > 20000 || height > 20000)) {
        std::fprintf(stderr, "norv_camera_shots: the size is WIDTHxHEIGHT, each 64 to 20000, not %s\n", argv[3]);
        return 2;
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: norv_camera_shots --list | <rig name> <folder> [WIDTHxHEIGHT] [--seed N] | --check "
                             "<folder> <script.pto>\n");
        return 2;
    }
    for (RigPlan r : rigs) {
        if (r.name != argv[1]) continue;
        if (width > 0) {
            r.width = width;
            r.height = height;
        }
        if (seed > 0) r.seed = seed;
        const Take take = shoot(r, argv[2]);
        if (!take.error.empty()) {
            std::fprintf(stderr, "norv_camera_shots: %s\n", take.error.c_str());
            return 1;
        }
        for (const Shot& s : take.shots) std::printf("%s\n", s.file.c_str());
        return 0;
    }
    std::fprintf(stderr, "norv_camera_shots: no rig named %s\n", argv[1]);
    return 2;
}
