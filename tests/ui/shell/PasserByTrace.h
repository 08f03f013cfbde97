#pragma once

// Whether a render of repeated frames leaves a trace of the passer-by who stood in a minority of
// them, measured against renders of the same frames shot without anybody in them
// (tools/camerashots/RepeatedShots.h). The batch's and the window's renders are judged alike.

#include "tests/ScratchFolder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace norv::testsupport {

// Pixels of the passer-by's red coat (linear 0.6, 0.04, 0.05) as shot by the stacks.
inline int coatPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += std::abs(qRed(p) - 203) + std::abs(qGreen(p) - 56) + std::abs(qBlue(p) - 63) < 60;
        }
    return n;
}

// Settings for the program run with `home` (tests/ui/shell/ProgramRun.h) that blend without
// seams: the static multi-band blend by opacity, each image weighing most at its centre.
inline void blendWithoutSeams(const ScratchFolder& home)
{
    const QString folder = QString::fromStdString(home.file("config/Corvane/Quillmere3"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile ini(folder + "/Quillmere.INI");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Stitch]\nAdaptive=0\n");
}

// The first panorama of a `--report` file (empty when it cannot be read).
inline QJsonObject reportPanorama(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("panoramas").toArray()[0].toObject();
}

// Mean differences, in levels of 255, of the 6 x 6 blocks of two images (row by row; -1 where a
// pixel of the block is missing in either). A passer-by, or a ghost of one, is a cluster of such
// blocks; the noise of single pixels averages out in them.
inline std::vector<double> blockDifferences(const QImage& a, const QImage& b)
{
    constexpr int block = 6;
    std::vector<double> means;
    for (int by = 0; by + block <= a.height(); by += block)
        for (int bx = 0; bx + block <= a.width(); bx += block) {
            double sum = 0;
            bool whole = true;
            for (int y = by; y < by + block && whole; ++y)
                for (int x = bx; x < bx + block; ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    if (qAlpha(p) < 255 || qAlpha(q) < 255) {
                        whole = false;
                        break;
                    }
                    sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                           std::abs(qBlue(p) - qBlue(q));
                }
            means.push_back(whole ? sum / (3.0 * block * block) : -1.0);
        }
    return means;
}

// No block where the passer-by stood (where `ghost`, a render that shows them, departs from its
// clean scene `ghostClean`) is further from the clean scene than the noise and the frames' own
// differences leave elsewhere.
inline void expectNoTrace(const QImage& ghost, const QImage& ghostClean, const QImage& removed, const QImage& clean,
                   const std::string& label)
{
    ASSERT_FALSE(ghost.isNull() || ghostClean.isNull() || clean.isNull() || removed.isNull());
    ASSERT_EQ(clean.size(), removed.size());
    ASSERT_EQ(clean.size(), ghost.size());
    ASSERT_EQ(clean.size(), ghostClean.size());
    const std::vector<double> shown = blockDifferences(ghost, ghostClean), left = blockDifferences(removed, clean);
    double trace = 0, noise = 0;
    int personBlocks = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] < 0 || left[i] < 0) continue;
        if (shown[i] > 8.0) {
            ++personBlocks;
            trace = std::max(trace, left[i]);
        } else {
            noise = std::max(noise, left[i]);
        }
    }
    std::printf("%s: %d blocks of the passer-by, left %.2f levels off the clean scene at most; elsewhere up to %.2f\n",
                label.c_str(), personBlocks, trace, noise);
    EXPECT_GT(personBlocks, 20) << "the passer-by does not show without the option: the fixture is too weak";
    EXPECT_LE(trace, noise + 1.0) << "a trace of the passer-by is left above the noise";
}

} // namespace norv::testsupport
