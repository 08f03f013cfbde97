/*
 * Checks the pixel filters at two levels. The first tests call filterRow and validParameters
 * directly: filterRow gets the rows above, at and below the current one, a format code for the
 * pixel type, and the row's index with the image size. The last test loads the built module
 * instead, finds its exported entry points by name and talks to them only with commands. Settings
 * changed by a command stay in the module between calls, so that test puts the original ones back.
 */
#include "plugins/abi/EffectFilterAbi.h"
#include "plugins/filters/EffectFilters.h"

#include "lib/2D/HalfFloat.h"
#include "platform/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using norv::fx::FilterId;
using norv::fx::Parameters;

// One 8-bit B, G, R, A pixel through a filter on a 1 x 1 image.
std::vector<int> filter8(FilterId id, const Parameters& p, std::vector<std::uint8_t> px)
{
    std::vector<std::uint8_t> out(4);
    // A one-row image has no other rows, so the same row serves as the one above and the one
    // below.
    norv::fx::filterRow(id, p, 4, px.data(), px.data(), px.data(), out.data(), {0, 1, 1});
    return {out[0], out[1], out[2], out[3]};
}

const Parameters& defaults(FilterId id)
{
    return norv::fx::filterInfo(id).defaults;
}

TEST(EffectFilters, ColourFiltersGiveTheReferenceValuesAndKeepTheFourthChannel)
{
    // B, G, R = 40, 120, 200; grey by BT.601 = 0.299*200 + 0.587*120 + 0.114*40 = 134.8.
    const std::vector<std::uint8_t> px = {40, 120, 200, 17};
    struct Case
    {
        FilterId id;
        std::vector<int> expected;
    } cases[] = {
        {FilterId::BlackWhite, {135, 135, 135, 17}},
        // Full strength, warmth 0.5: R = grey, G = grey * 0.925, B = grey * 0.775.
        {FilterId::Sepia, {104, 125, 135, 17}},
        // Warmth 0.25: R * 1.05, G * 1.0125, B * 0.95.
        {FilterId::Warmth, {38, 122, 210, 17}},
        // A single pixel is the centre of its image: the vignette leaves it alone.
        {FilterId::Vignette, {40, 120, 200, 17}},
        // A flat neighbourhood has nothing to sharpen.
        {FilterId::Sharpen, {40, 120, 200, 17}},
    };
    // Results are rounded to the nearest code: sepia blue is 134.8 * 0.775 = 104.47, giving 104,
    // and warm green is 120 * 1.0125 = 121.5, giving 122.
    for (const Case& c : cases)
        EXPECT_EQ(filter8(c.id, defaults(c.id), px), c.expected) << norv::fx::filterInfo(c.id).key;
}

TEST(EffectFilters, SharpeningAddsTheDifferenceToTheNeighbourhoodMean)
{
    // A bright pixel between dark ones in a 3 x 3 neighbourhood: mean = (8 * 50 + 140) / 9 = 60.
    std::vector<std::uint8_t> dark(12, 50), middle(12, 50);
    // Bytes 4 to 6 are the colours of the second pixel; its fourth byte stays 50.
    for (int c = 0; c < 3; ++c) middle[4 + c] = 140;
    std::vector<std::uint8_t> out(12);
    Parameters p = defaults(FilterId::Sharpen);
    p.value[0] = 0.5f;
    norv::fx::filterRow(FilterId::Sharpen, p, 4, dark.data(), middle.data(), dark.data(), out.data(), {1, 3, 3});
    EXPECT_EQ(out[4], 180); // 140 + 0.5 * (140 - 60)
    // The dark neighbour: mean of its clamped neighbourhood (four of them see the bright pixel
    // twice at the edge): (6 * 50 + 2 * 50 + 140) / 9 = 60.
    EXPECT_EQ(out[0], 45); // 50 + 0.5 * (50 - 60)
}

TEST(EffectFilters, VignetteDarkensTheCornersOnly)
{
    // A 5 x 5 image: the corner lies at the half diagonal, the centre at 0.
    std::vector<std::uint8_t> row(20, 200), out(20);
    const Parameters& p = defaults(FilterId::Vignette);
    norv::fx::filterRow(FilterId::Vignette, p, 4, row.data(), row.data(), row.data(), out.data(), {0, 5, 5});
    // The corner is darkened by the full strength value[0]; adding 0.5 before the cut to int
    // rounds to nearest.
    EXPECT_EQ(out[0], int(200 * (1 - p.value[0]) + 0.5f));
    norv::fx::filterRow(FilterId::Vignette, p, 4, row.data(), row.data(), row.data(), out.data(), {2, 5, 5});
    // Byte 8 begins pixel 2, which in row 2 is the exact centre of the image.
    EXPECT_EQ(out[8], 200);
}

TEST(EffectFilters, EveryPixelTypeGivesTheSameResultInItsOwnScale)
{
    const float colour[3] = {0.2f, 0.5f, 0.75f};
    for (int i = 0; i < int(FilterId::Count); ++i) {
        const FilterId id = FilterId(i);
        // The float run is the yardstick for the two integer-stored types below.
        std::vector<float> f = {colour[0], colour[1], colour[2], 0.5f}, fo(4);
        norv::fx::filterRow(id, defaults(id), 0x400000, f.data(), f.data(), f.data(), fo.data(), {0, 1, 1});
        std::vector<std::uint16_t> s(4), so(4), h(4), ho(4);
        for (int c = 0; c < 3; ++c) {
            s[c] = std::uint16_t(colour[c] * 65535 + 0.5f);
            norv::floatToHalf(&h[c], colour[c]);
        }
        // A number unrelated to the 0.5 used elsewhere shows that the fourth channel is copied and
        // not computed.
        s[3] = 999;
        norv::floatToHalf(&h[3], 0.5f);
        norv::fx::filterRow(id, defaults(id), 4096, s.data(), s.data(), s.data(), so.data(), {0, 1, 1});
        norv::fx::filterRow(id, defaults(id), 0x100000, h.data(), h.data(), h.data(), ho.data(), {0, 1, 1});
        for (int c = 0; c < 3; ++c) {
            // 1e-4 of full scale is about 6.5 codes of 65535.
            EXPECT_NEAR(so[c] / 65535.0, fo[c], 1e-4) << i;
            // Half floats between 0.5 and 1 lie about 0.0005 apart, so this limit is some four
            // steps wide.
            EXPECT_NEAR(norv::halfToFloat(ho[c]), fo[c], 2e-3) << i;
        }
        EXPECT_EQ(fo[3], 0.5f);
        EXPECT_EQ(so[3], 999);
        EXPECT_EQ(ho[3], h[3]);
    }
}

TEST(EffectFilters, OnlyWellFormedSettingsOfTheFilterAreValid)
{
    Parameters good = defaults(FilterId::Vignette);
    Parameters badVersion = good;
    badVersion.version = 2;
    Parameters outOfRange = good;
    outOfRange.value[1] = 1.0f; // the start radius must stay below the corner
    Parameters notFinite = good;
    // A NaN compares false with both ends of a range, so it needs a case of its own besides the
    // value out of range.
    notFinite.value[0] = std::nanf("");
    struct Case
    {
        const void* bytes;
        std::size_t size;
        bool valid;
    } cases[] = {
        {&good, sizeof good, true},     {&good, sizeof good - 1, false}, {&good, sizeof good + 4, false},
        {&badVersion, 16, false},       {&outOfRange, 16, false},        {&notFinite, 16, false},
        {nullptr, 16, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(norv::fx::validParameters(FilterId::Vignette, c.bytes, c.size), c.valid);
}

TEST(EffectFilterModule, AnswersTheHostsCommandsAndTakesOnlyItsOwnRecords)
{
    void* module = platform::loadModule(NORV_FILTERS_MODULE);
    ASSERT_TRUE(module);
    std::vector<EffectFilterEntry> entries;
    // The first entry has no number and the next ones are FXEntry2, FXEntry3 and so on. The search
    // ends at the first name not found, so the numbering must have no gap.
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? "FXEntry" : "FXEntry" + std::to_string(n);
        auto* entry = reinterpret_cast<EffectFilterEntry>(platform::moduleSymbol(module, name.c_str()));
        if (!entry) break;
        entries.push_back(entry);
    }
    ASSERT_GE(entries.size(), 5u);

    std::vector<std::uint16_t> keys;
    for (EffectFilterEntry entry : entries) {
        EffectFilterRecord record{};
        const char16_t* name = nullptr;
        entry(EffectFilterCommand::name, &record, &name);
        ASSERT_TRUE(name && name[0]);
        const std::uint8_t* block = nullptr;
        entry(EffectFilterCommand::keyBlock, &record, &block);
        ASSERT_TRUE(block);
        std::uint16_t key;
        // The key sits at byte 8 of a plain byte block, so it is copied out instead of read
        // through a cast pointer.
        std::memcpy(&key, block + 8, 2);
        keys.push_back(key);
        const EffectFilterDescriptor* descriptor = nullptr;
        // This command is sent without a record; the answer comes back as a pointer through the
        // third argument.
        entry(EffectFilterCommand::parameters, nullptr, &descriptor);
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->key, key);
        EXPECT_EQ(descriptor->size, sizeof(Parameters));
    }
    // std::unique only finds equal neighbours, so the keys must be sorted first.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());

    // The black-and-white filter takes a record of its own with a new mix, and no other.
    EffectFilterEntry bw = entries[0];
    const EffectFilterDescriptor* before = nullptr;
    bw(EffectFilterCommand::parameters, nullptr, &before);
    // Held as a copy, so the comparisons below stand whatever the filter does to its own bytes.
    const Parameters original = *static_cast<const Parameters*>(before->bytes);
    // Sends one record, a 12-byte header followed by the settings, and returns the settings the
    // filter holds afterwards; a refusal shows as unchanged values. The size argument only goes
    // into the header: the buffer holds complete settings even when 12 is declared.
    auto offer = [&](std::uint32_t key, std::uint32_t size, Parameters p) {
        std::vector<std::uint8_t> bytes(12 + sizeof p);
        const EffectRecordHeader header{4, size, key};
        std::memcpy(bytes.data(), &header, 12);
        std::memcpy(bytes.data() + 12, &p, sizeof p);
        const auto* record = reinterpret_cast<const EffectRecordHeader*>(bytes.data());
        bw(EffectFilterCommand::takeRecord, nullptr, &record);
        const EffectFilterDescriptor* now = nullptr;
        bw(EffectFilterCommand::parameters, nullptr, &now);
        return *static_cast<const Parameters*>(now->bytes);
    };
    Parameters mix = original;
    mix.value[0] = 1.0f;
    EXPECT_EQ(offer(keys[0] + 100, 16, mix).value[0], original.value[0]); // another key
    EXPECT_EQ(offer(before->key, 12, mix).value[0], original.value[0]);    // wrong size
    EXPECT_EQ(offer(before->key, 16, mix).value[0], 1.0f);
    // The module keeps what it accepted, so without this later users in the same process would
    // meet the changed mix.
    offer(before->key, 16, original);
}

} // namespace
