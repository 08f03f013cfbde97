// The moving-person pairs for the benches and by hand:
//
//   norv_person_pairs <count> <width> <seed> <folder>
//   norv_person_pairs --judge <output> <both> <nobody>
//   norv_person_pairs --moved <width> <seed> <folder>
//   norv_person_pairs --count <output> <twice> <nobody> <copies.txt> [<alone>...]
//   norv_person_pairs --fitted <set folder>
//
// The first shoots every pair three times into <folder>/<NN>/{nobody,person,both}/ (the shots and
// pair.pto of tools/camerashots/PersonPairs.h) and prints one line a pair: "<NN> <shot> <darker>".
// --judge prints how an output shows the person against the same blender's outputs of the pair
// with the person in both shots and in none: "whole <0|1> shown <share> absent <share> place <px>",
// exit code 1 when the images cannot be compared.
// --moved shoots the table of moved pairs into <folder>/<name>/{nobody,moved,twice}/ with the
// copies' places in <folder>/<name>/copies.txt and the scripts of each shot alone in nobody/
// (alone-<shot>.pto), one line a pair: "<name>" (a set whose rig leaves its movers no room is
// left out, with a note). --count counts the copies an output of the moved
// way shows, against the same tool's renders of twice/, nobody/ and each shot of nobody/ alone:
// "once <0|1> movers <n> doubled <n> broken <n>", then each copy's "[shown <share> absent <share>
// of <place px>]".
// --fitted takes <set folder>/moved/fitted-run.pto (what `-a -o` wrote for the moved shots) and
// writes the three ways' fitted.pto, nobody's fitted-alone-<shot>.pto and, the copies moved into
// the fitted frame, <set folder>/fitted-copies.txt for --count.

#include "tools/camerashots/PersonPairs.h"

#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace norv::camerashots;
    if (argc == 5 && std::string(argv[1]) == "--judge") {
        const PersonVerdict v = judgePerson(QImage(QString::fromLocal8Bit(argv[2])), QImage(QString::fromLocal8Bit(argv[3])),
                                            QImage(QString::fromLocal8Bit(argv[4])));
        std::printf("whole %d shown %.4f absent %.4f place %d\n", int(v.whole()), v.shown, v.absent, v.place);
        return v.comparable ? 0 : 1;
    }
    if (argc == 5 && std::string(argv[1]) == "--moved") {
        for (const MovedPair& pair : movedPairs(std::atoi(argv[2]), unsigned(std::atol(argv[3])))) {
            const std::string base = std::string(argv[4]) + "/" + pair.name;
            const MovedFolders folders{base + "/nobody", base + "/moved", base + "/twice"};
            for (const std::string* f : {&folders.nobody, &folders.moved, &folders.twice})
                std::filesystem::create_directories(*f);
            const MovedShots shots = shootMovedPair(pair, folders);
            // Another size or seed may leave a rig no room for a set's movers: that set is left out
            // of the list, the others still shot.
            if (shots.noRoom) {
                std::fprintf(stderr, "norv_person_pairs: %s left out: %s\n", base.c_str(), shots.error.c_str());
                std::filesystem::remove_all(base);
                continue;
            }
            if (!shots.error.empty()) {
                std::fprintf(stderr, "norv_person_pairs: %s: %s\n", base.c_str(), shots.error.c_str());
                return 1;
            }
            if (!writeCopies(shots, base + "/copies.txt")) {
                std::fprintf(stderr, "norv_person_pairs: cannot write %s/copies.txt\n", base.c_str());
                return 1;
            }
            std::printf("%s\n", pair.name.c_str());
        }
        return 0;
    }
    if (argc >= 6 && std::string(argv[1]) == "--count") {
        MovedShots shots;
        if (!readCopies(argv[5], shots)) {
            std::fprintf(stderr, "norv_person_pairs: cannot read %s\n", argv[5]);
            return 2;
        }
        std::vector<QImage> alone;
        for (int i = 6; i < argc; ++i) alone.emplace_back(QString::fromLocal8Bit(argv[i]));
        const CopyCount c =
            countCopies(QImage(QString::fromLocal8Bit(argv[2])), QImage(QString::fromLocal8Bit(argv[3])),
                        QImage(QString::fromLocal8Bit(argv[4])), alone, shots);
        std::printf("once %d movers %d doubled %d broken %d", int(c.comparable && c.onceOrNone == c.movers),
                    c.movers, c.doubled, c.broken);
        for (std::size_t k = 0; k < c.shown.size(); ++k)
            std::printf(" [shown %.2f absent %.2f of %d]", c.shown[k], c.absent[k], c.place[k]);
        std::printf("\n");
        return c.comparable ? 0 : 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--fitted") {
        const std::string base = argv[2];
        MovedShots shots;
        if (!readCopies(base + "/copies.txt", shots)) {
            std::fprintf(stderr, "norv_person_pairs: cannot read %s/copies.txt\n", base.c_str());
            return 2;
        }
        const MovedFolders folders{base + "/nobody", base + "/moved", base + "/twice"};
        std::string error = writeFittedScripts(base + "/moved/fitted-run.pto", folders, shots);
        if (error.empty() && !writeCopies(shots, base + "/fitted-copies.txt"))
            error = "cannot write fitted-copies.txt";
        if (!error.empty()) {
            std::fprintf(stderr, "norv_person_pairs: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: norv_person_pairs <count> <width> <seed> <folder> | --judge <output> <both> <nobody>\n");
        return 2;
    }
    const std::vector<PersonPair> pairs = personPairs(std::atoi(argv[1]), std::atoi(argv[2]), unsigned(std::atol(argv[3])));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%02zu", i);
        const std::string base = std::string(argv[4]) + "/" + name;
        const PairFolders folders{base + "/nobody", base + "/person", base + "/both"};
        for (const std::string* f : {&folders.nobody, &folders.person, &folders.both})
            std::filesystem::create_directories(*f);
        const PairShots shots = shootPersonPair(pairs[i], folders);
        if (!shots.error.empty()) {
            std::fprintf(stderr, "norv_person_pairs: %s: %s\n", base.c_str(), shots.error.c_str());
            return 1;
        }
        std::printf("%s %d %g\n", name, pairs[i].shownIn, pairs[i].darker);
    }
    return 0;
}
