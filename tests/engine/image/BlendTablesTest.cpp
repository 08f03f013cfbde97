#include "engine/image/BlendTables.h"

#include <gtest/gtest.h>

namespace {

using namespace norv;

TEST(BlendTables, EveryEntryFollowsItsDefinition)
{
    // Filled by engine start-up; a second fill must give the same tables.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j) ASSERT_EQ(blendProductTable[i][j], i * j) << i << " " << j;
        for (int k = 0; k < 65536; ++k) ASSERT_EQ(blendDivideTable[k], ((k + 127) / 255) % 256) << k;
        initBlendTables();
    }
    EXPECT_EQ(blendDivideTable[65025], 255);
    EXPECT_EQ(blendDivideTable[127], 0);
    EXPECT_EQ(blendDivideTable[128], 1);
}

TEST(BlendTables, MixTwoColoursWithRoundedWeights)
{
    // The rounded quotient of a weighted sum by 255, computed independently in floating point.
    for (int t = 0; t < 256; ++t)
        for (int c1 = 0; c1 < 256; ++c1)
            for (int c2 = 0; c2 < 256; ++c2) {
                const int mixed = blendDivideTable[blendProductTable[c1][255 - t] + blendProductTable[c2][t]];
                const double exact = (c1 * (255.0 - t) + c2 * double(t)) / 255.0;
                if (mixed != int(exact + 0.5))
                    FAIL() << "c1 " << c1 << " c2 " << c2 << " t " << t << ": " << mixed;
            }
}

} // namespace
