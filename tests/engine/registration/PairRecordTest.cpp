/*
 * Tests the binary record of an image pair and the RANSAC filter that works on the same pair type.
 * samplePair fills a pair, bytesOf writes it, and the tests read the bytes back whole, cut down to
 * older layouts or with a single field spoiled. Byte offsets are written out by hand, so a change
 * of the layout must be followed here. The last test puts synthetic matches into a pair and
 * compares filtering with and without its lens copies.
 */
#include "engine/matching/ImagePair.h"
#include "tests/engine/registration/SyntheticPanorama.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

namespace norv {
namespace {

// Fields that the record does not store, such as matches, rmsResidual and areaMatched, get values
// other than their defaults, so that the round trip shows they are left out. The two images have
// swapped sizes and different lenses, which exposes a mix-up of A and B.
std::unique_ptr<ImagePair> samplePair(bool lenses)
{
    auto p = std::make_unique<ImagePair>();
    p->pairFlag = true;
    p->imageA = 2;
    p->imageB = 5;
    p->sizeA[0] = 600;
    p->sizeA[1] = 400;
    p->sizeB[0] = 400;
    p->sizeB[1] = 600;
    p->overlapCount = 17;
    for (int i = 0; i < 3; ++i) {
        ControlPoint c;
        c.xA = 10.5 + i;
        c.yA = 20.25;
        c.xB = 30.0;
        c.yB = 40.0 - i;
        c.angleA = 0.5;
        c.angleB = -0.25;
        c.residual = 0.125 * i;
        c.flags = std::uint8_t(i == 1 ? 3 : 0);
        c.onHull = 1; // scratch: must not reach the file
        c.padding[2] = 0x5A;
        c.weight = 1.5 + i;
        p->points.push_back(c);
    }
    p->matchedPointCount = 9;
    p->rmsResidual = 3.0;
    p->areaMatched = true;
    p->matches.resize(4);
    if (lenses) {
        p->lensA = std::make_unique<QMRegistration::ImageDistortion>();
        p->lensA->a = 0.01;
        p->lensA->shiftLandscape[0] = 0.002;
        p->lensA->lensMode = 2;
        p->lensB = std::make_unique<QMRegistration::ImageDistortion>();
        p->lensB->d = -0.03;
        p->lensB->lensMode = 4;
        p->focalA = 512.0;
        p->focalB = 498.5;
    }
    return p;
}

// Takes a pair by const reference and expects the write to succeed, so callers can compare the
// returned bytes directly.
std::string bytesOf(const ImagePair& p)
{
    std::ostringstream out;
    EXPECT_TRUE(p.write(out));
    return out.str();
}

// Writes a pair, reads it into an empty one and compares the fields. The record is 36 + 216 + 4 +
// 1 + 152 = 409 bytes long.
TEST(PairRecord, CurrentVersionRoundTripsEveryStoredField)
{
    const auto p = samplePair(true);
    const std::string bytes = bytesOf(*p);
    // 9 ints, 3 points, matched count, flag, 2 x (8 doubles + int + focal).
    ASSERT_EQ(bytes.size(), 36u + 3 * 72 + 4 + 1 + 2 * (64 + 4 + 8));
    // Padding and spare bytes are zeros whatever memory held.
    for (int i = 0; i < 3; ++i)
        for (int b = 57; b < 64; ++b)
            EXPECT_EQ(bytes[std::size_t(36 + 72 * i + b)], 0) << i << " " << b;
    std::istringstream in(bytes);
    ImagePair q;
    // The final 6 is the number of images, so the stored index 5 is the highest that passes.
    ASSERT_TRUE(q.read(in, false, true, true, 6));
    EXPECT_TRUE(q.pairFlag);
    EXPECT_EQ(q.imageA, 2);
    EXPECT_EQ(q.imageB, 5);
    EXPECT_EQ(q.sizeB[1], 600);
    EXPECT_EQ(q.overlapCount, 17);
    EXPECT_EQ(q.matchedPointCount, 9);
    ASSERT_EQ(q.pointCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const ControlPoint &a = p->points[std::size_t(i)], &b = q.points[std::size_t(i)];
        EXPECT_EQ(a.xA, b.xA);
        EXPECT_EQ(a.yB, b.yB);
        EXPECT_EQ(a.angleB, b.angleB);
        EXPECT_EQ(a.residual, b.residual);
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(a.weight, b.weight);
        // The writer put a zero in place of the 1 that the sample held.
        EXPECT_EQ(b.onHull, 0);
    }
    // These three are not in the record, so the reader leaves them at their defaults although the
    // sample had set them.
    EXPECT_TRUE(q.matches.empty());
    EXPECT_EQ(q.rmsResidual, 0.0);
    EXPECT_FALSE(q.areaMatched);
    ASSERT_TRUE(q.lensA && q.lensB);
    EXPECT_EQ(q.lensA->a, 0.01);
    EXPECT_EQ(q.lensA->shiftLandscape[0], 0.002);
    EXPECT_EQ(q.lensA->lensMode, 2);
    EXPECT_TRUE(q.lensA->radiusTable); // prepared for the stored size
    EXPECT_EQ(q.lensB->lensMode, 4);
    EXPECT_EQ(q.focalA, 512.0);
    EXPECT_EQ(q.focalB, 498.5);
    // Writing the copy again also covers the stored fields not compared one by one above, such as
    // sizeA and angleA.
    EXPECT_EQ(bytesOf(q), bytes);
}

// Older records are cut from a current one, so the three flags of read are tested against data
// whose values are known. The flags must match the layout, because the reader takes its field
// sizes from them.
TEST(PairRecord, OlderVersionsReadTheirLayouts)
{
    const auto p = samplePair(false);
    std::string full = bytesOf(*p);
    // Without lens copies the focal lengths are not stored and read back as 1.
    {
        std::istringstream in(full);
        ImagePair q;
        ASSERT_TRUE(q.read(in, false, true, true));
        EXPECT_EQ(q.focalA, 1.0);
        EXPECT_FALSE(q.lensA);
    }
    // Version 15: 64-byte points with weight 1, the matched count, no lens flag.
    std::string v15 = full.substr(0, 36);
    // Keeps the first 64 bytes of each 72-byte point, which drops the weight stored at byte 64.
    for (int i = 0; i < 3; ++i)
        v15 += full.substr(std::size_t(36 + 72 * i), 64);
    // The matched count follows the last point, at 36 + 216 = 252 in the current layout.
    v15 += full.substr(36 + 3 * 72, 4);
    {
        std::istringstream in(v15);
        ImagePair q;
        ASSERT_TRUE(q.read(in, false, false, false));
        ASSERT_EQ(q.pointCount(), 3);
        // The sample weight of this point was 3.5, so 1 shows that the reader filled in the
        // default.
        EXPECT_EQ(q.points[2].weight, 1.0);
        EXPECT_EQ(q.points[2].xA, 12.5);
        EXPECT_EQ(q.matchedPointCount, 9);
        // Reaching the end proves that the reader took exactly the 36 + 192 + 4 = 232 bytes of
        // this layout.
        EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    }
    // Before version 14: no matched count; it is the point count.
    std::string v13 = v15.substr(0, v15.size() - 4);
    {
        std::istringstream in(v13);
        ImagePair q;
        ASSERT_TRUE(q.read(in, true, false, false));
        // The sample stored 9, so 3 can only come from the number of points.
        EXPECT_EQ(q.matchedPointCount, 3);
    }
}

// Each case spoils one thing in a record that is otherwise valid, so a failure can be traced to
// that field. A rejected record must also set the stream's fail state and leave no lens behind.
TEST(PairRecord, HostileRecordsFailWithTheStreamMarked)
{
    const std::string good = bytesOf(*samplePair(true));
    // Overwrites four bytes of a fresh copy, so the cases do not affect each other.
    auto withInt = [&](std::size_t offset, std::int32_t v) {
        std::string s = good;
        std::memcpy(s.data() + offset, &v, 4);
        return s;
    };
    auto withDouble = [&](std::size_t offset, double v) {
        std::string s = good;
        std::memcpy(s.data() + offset, &v, 8);
        return s;
    };
    // The flag sits at 36 + 216 + 4 = 256 and lens A starts at 257. Its eight doubles take 64
    // bytes, which puts the lens mode at lensA + 64 and the focal length at lensA + 68.
    const std::size_t lensFlag = 36 + 3 * 72 + 4, lensA = lensFlag + 1;
    std::string badFlag = good;
    badFlag[lensFlag] = 2;
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"negative point count", withInt(32, -1)},
        {"absurd point count", withInt(32, 0x7FFFFFFF)},
        {"count beyond the bytes", withInt(32, 1000)},
        {"negative image index", withInt(4, -3)},
        {"image index beyond the list", withInt(8, 6)},
        {"zero width", withInt(12, 0)},
        {"negative height", withInt(24, -400)},
        {"NaN position", withDouble(36 + 72 + 8, std::nan(""))},
        {"infinite weight", withDouble(36 + 64, INFINITY)},
        {"lens flag 2", badFlag},
        {"lens mode 7", withInt(lensA + 64, 7)},
        {"NaN coefficient", withDouble(lensA + 16, std::nan(""))},
        {"infinite focal", withDouble(lensA + 68, -INFINITY)},
        {"cut short", good.substr(0, good.size() - 3)},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.bytes);
        ImagePair q;
        EXPECT_FALSE(q.read(in, false, true, true, 6)) << c.what;
        EXPECT_TRUE(in.fail()) << c.what;
        // Holds even for a spoiled focal length or a cut at the very end, where lens data has
        // already been passed in the stream.
        EXPECT_FALSE(q.lensA || q.lensB) << c.what;
    }
}

} // namespace
} // namespace norv

namespace norv::QMRegistration {
namespace {

// Views of a strongly distorting lens related by a pure rotation: in raw pixels no homography
// fits the outer points, in ideal coordinates one fits them all. RANSAC works through the pair's
// lens copies.
TEST(PairRansac, UsesTheLensCopiesOfThePair)
{
    synthetic::Lens strong;
    strong.mode = 2;
    strong.k[1] = 0.04;
    strong.k[3] = -0.2;
    auto p = synthetic::makePanorama(2, 80.0, strong, 0.2, 120, 23);
    ASSERT_EQ(p->set.pairCount(), 1);
    ImagePair& pair = *p->set.pairs[0];
    ASSERT_GE(pair.pointCount(), 100);
    // The filter reads its candidates from matches and leaves the survivors in points, so the
    // synthetic points move over and points starts empty.
    pair.matches = pair.points;
    pair.points.clear();
    pair.focalA = pair.focalB = p->focal();
    // Runs the filter on the same matches with or without lenses and returns the number of
    // survivors. The lens must carry the coefficients the panorama was made with and be prepared
    // for the image size before lens B is copied from it.
    auto ransacWith = [&](bool lenses) {
        if (lenses) {
            pair.lensA = std::make_unique<ImageDistortion>();
            pair.lensA->b = strong.k[1];
            pair.lensA->d = strong.k[3];
            pair.lensA->lensMode = 2;
            pair.lensA->prepare(p->width, p->height);
            pair.lensB = std::make_unique<ImageDistortion>(*pair.lensA);
        } else {
            pair.lensA.reset();
            pair.lensB.reset();
        }
        pair.ransacFilter(false, false, AlignmentPresets{});
        return pair.pointCount();
    };
    // The declarations run from left to right, so the raw run comes first and the lenses are set
    // only for the second.
    const int raw = ransacWith(false), ideal = ransacWith(true);
    // With the right lenses at most two matches may be lost.
    EXPECT_GE(ideal, int(pair.matches.size()) - 2);
    EXPECT_LT(raw, ideal);
}

} // namespace
} // namespace norv::QMRegistration
