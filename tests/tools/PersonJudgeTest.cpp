// The judge of the moving-person table (tools/camerashots/PersonPairs.h) on outputs made by hand:
// it must pass a person shown or left out whole, also at other levels, and fail one cut at a
// seam or blended half and half, or the table would pass whatever the seams do.

#include "tools/camerashots/PersonPairs.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace {

using norv::camerashots::judgePerson;
using norv::camerashots::PersonVerdict;

// A textured scene 200 x 120; with `person`, a figure 30 x 60 at (90, 30).
QImage scene(bool person)
{
    QImage image(200, 120, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int v = 60 + int((std::uint32_t(x * 73856093u ^ y * 19349663u) >> 7) % 40);
            const bool figure = person && x >= 90 && x < 120 && y >= 30 && y < 90;
            image.setPixel(x, y, figure ? (((x / 5 + y / 5) % 2) ? qRgb(250, 200, 60) : qRgb(200, 120, 40))
                                        : qRgb(v / 2, v, v / 3));
        }
    return image;
}

QImage combine(const QImage& a, const QImage& b, const std::function<double(int, int)>& shareOfA)
{
    QImage out(a.size(), QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const double s = shareOfA(x, y);
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            out.setPixel(x, y, qRgb(int(s * qRed(p) + (1 - s) * qRed(q) + 0.5), int(s * qGreen(p) + (1 - s) * qGreen(q) + 0.5),
                                    int(s * qBlue(p) + (1 - s) * qBlue(q) + 0.5)));
        }
    return out;
}

TEST(PersonJudge, PassesAWholePersonAndFailsACutOrAGhost)
{
    const QImage both = scene(true), nobody = scene(false);
    // Another render's levels: a little darker and lifted.
    QImage relevelled = combine(both, QImage(both.size(), QImage::Format_RGB32), [](int, int) { return 0.9; });
    relevelled = combine(relevelled, scene(false), [](int, int) { return 1.0; });
    const struct
    {
        const char* name;
        QImage output;
        bool whole;
    } cases[] = {
        {"shown", both, true},
        {"left out", nobody, true},
        {"shown at other levels", relevelled, true},
        {"cut at a seam through the body", combine(both, nobody, [](int x, int) { return x < 105 ? 1.0 : 0.0; }), false},
        {"cut above the legs", combine(both, nobody, [](int, int y) { return y < 70 ? 1.0 : 0.0; }), false},
        {"blended half and half", combine(both, nobody, [](int, int) { return 0.5; }), false},
        {"a seam that goes around it", combine(both, nobody, [](int x, int) { return x < 140 ? 1.0 : 0.0; }), true},
    };
    for (const auto& c : cases) {
        const PersonVerdict v = judgePerson(c.output, both, nobody);
        EXPECT_TRUE(v.comparable) << c.name;
        EXPECT_EQ(v.whole(), c.whole) << c.name << ": shown " << v.shown << " absent " << v.absent;
    }
    // Images of other sizes are not compared.
    EXPECT_FALSE(judgePerson(both.copy(0, 0, 100, 100), both, nobody).comparable);
}

} // namespace
