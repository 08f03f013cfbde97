/*
 * Checks how render options are turned into row kernels, without rendering a pixel. A hand-written
 * list is expanded into the full set of kernel names, and the keys made by the selectors, the key
 * lists of the families and the slots that hold kernels are each compared with that set. Other
 * tests look at the function pointers themselves: which settings share one, which must differ, and
 * when null is stored. The rest cover the routing from pixel types to a selector and from a render
 * mode number to its options.
 */
#include "engine/render/RowKernelSelection.h"
#include "engine/image/PixelTypes.h"
#include "engine/render/RowKernelKeys.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;

// The published kernel list, as it is written: a name prefix, the option words that follow it
// ("-" for none) and the weight classes. Expanded here independently of the selection's rules.
struct ListEntry
{
    // Holds source, destination, correction and 15-bit output in one piece; the options and the
    // weight are appended to it.
    const char* prefix;
    const char* options;
    // Separate words are separate kernels, while "456" is a single word: modes 4, 5 and 6 share
    // one kernel whose name ends in W456.
    const char* weights;
};

// Opaque and Fade never appear together, so a request for both lands on the opaque kernel:
// BgOpaqueFade is served by BgOpaque.
constexpr const char* six = "BgOpaque BgFade Bg Opaque Fade -";
constexpr const char* eight = "BgOpaqueFade BgOpaque BgFade Bg OpaqueFade Opaque Fade -";
// Only BgOpaqueFade is absent; with all three options set the fade is dropped, but without the
// background it is kept.
constexpr const char* sevenKeepsOpaqueFade = "BgOpaque BgFade Bg OpaqueFade Opaque Fade -";
// The mirror case: OpaqueFade is absent and falls back to Opaque, while BgOpaqueFade has a kernel
// of its own.
constexpr const char* sevenKeepsBgOpaqueFade = "BgOpaqueFade BgOpaque BgFade Bg Opaque Fade -";

// A prefix may stand in several rows when its weights differ in their option sets; the rows must
// not overlap, or a name would repeat. No Corr prefix lists weight 2, so corrected selectors share
// the uncorrected W2 kernels.
const ListEntry kernelList[] = {
    {"rowKernelU8FromU8Corr", six, "0 1 3 456"},
    {"rowKernelU8FromU8", six, "0 1 3 456"},
    {"rowKernelU8FromU8", eight, "2"},
    {"rowKernelU8FromU16Corr", six, "0 1 3 456"},
    {"rowKernelU8FromU16", six, "0 1 3 456"},
    {"rowKernelU8FromU16", eight, "2"},
    {"rowKernelU8FromFloatCorr", six, "0 1 3 456"},
    {"rowKernelU8FromFloat", six, "0 1 2 3 456"},
    {"rowKernelU8FromHalfCorr", six, "0 1 3 456"},
    {"rowKernelU8FromHalf", six, "0 1 3 456"},
    {"rowKernelU8FromHalf", sevenKeepsOpaqueFade, "2"},

    {"rowKernelU16FromU8CorrTo15Bit", eight, "0 1 456"},
    {"rowKernelU16FromU8CorrTo15Bit", six, "3"},
    {"rowKernelU16FromU8Corr", eight, "0 1 456"},
    {"rowKernelU16FromU8Corr", six, "3"},
    {"rowKernelU16FromU8To15Bit", eight, "0 1 2 456"},
    {"rowKernelU16FromU8To15Bit", six, "3"},
    {"rowKernelU16FromU8", eight, "0 1 2 456"},
    {"rowKernelU16FromU8", six, "3"},
    {"rowKernelU16FromU16CorrTo15Bit", eight, "0 1 456"},
    {"rowKernelU16FromU16CorrTo15Bit", six, "3"},
    {"rowKernelU16FromU16Corr", eight, "0 1 456"},
    {"rowKernelU16FromU16Corr", six, "3"},
    {"rowKernelU16FromU16To15Bit", eight, "0 1 2 456"},
    {"rowKernelU16FromU16To15Bit", six, "3"},
    {"rowKernelU16FromU16", eight, "0 1 2 456"},
    {"rowKernelU16FromU16", six, "3"},
    {"rowKernelU16FromFloatCorrTo15Bit", eight, "0 1 456"},
    {"rowKernelU16FromFloatCorrTo15Bit", six, "3"},
    {"rowKernelU16FromFloatCorr", eight, "0 1 456"},
    {"rowKernelU16FromFloatCorr", six, "3"},
    {"rowKernelU16FromFloatTo15Bit", eight, "0 1 2 456"},
    {"rowKernelU16FromFloatTo15Bit", six, "3"},
    {"rowKernelU16FromFloat", eight, "0 1 2 456"},
    {"rowKernelU16FromFloat", six, "3"},
    {"rowKernelU16FromHalfCorrTo15Bit", eight, "0 1 456"},
    {"rowKernelU16FromHalfCorrTo15Bit", six, "3"},
    {"rowKernelU16FromHalfCorr", eight, "0 1 456"},
    {"rowKernelU16FromHalfCorr", six, "3"},
    {"rowKernelU16FromHalfTo15Bit", eight, "0 1 456"},
    {"rowKernelU16FromHalfTo15Bit", six, "2 3"},
    {"rowKernelU16FromHalf", eight, "0 1 2 456"},
    {"rowKernelU16FromHalf", six, "3"},

    {"rowKernelFloatFromU8Corr", eight, "0 456"},
    {"rowKernelFloatFromU8Corr", sevenKeepsBgOpaqueFade, "1"},
    {"rowKernelFloatFromU8Corr", six, "3"},
    {"rowKernelFloatFromU8", eight, "0 2 456"},
    {"rowKernelFloatFromU8", six, "1 3"},
    {"rowKernelFloatFromU16Corr", eight, "0 456"},
    {"rowKernelFloatFromU16Corr", sevenKeepsBgOpaqueFade, "1"},
    {"rowKernelFloatFromU16Corr", six, "3"},
    {"rowKernelFloatFromU16", eight, "0 2"},
    {"rowKernelFloatFromU16", sevenKeepsBgOpaqueFade, "1"},
    {"rowKernelFloatFromU16", sevenKeepsOpaqueFade, "456"},
    {"rowKernelFloatFromU16", six, "3"},
    {"rowKernelFloatFromFloatCorr", eight, "0 1 456"},
    {"rowKernelFloatFromFloatCorr", six, "3"},
    {"rowKernelFloatFromFloat", eight, "2"},
    {"rowKernelFloatFromFloat", sevenKeepsOpaqueFade, "0 1 456"},
    {"rowKernelFloatFromFloat", six, "3"},
    {"rowKernelFloatFromHalfCorr", eight, "0 1 456"},
    {"rowKernelFloatFromHalfCorr", six, "3"},
    {"rowKernelFloatFromHalf", eight, "0 2 456"},
    {"rowKernelFloatFromHalf", six, "1 3"},

    {"rowKernelHalfFromU8Corr", six, "0 1 3 456"},
    {"rowKernelHalfFromU8", six, "0 1 2 3 456"},
    {"rowKernelHalfFromU16Corr", six, "0 1 3 456"},
    {"rowKernelHalfFromU16", six, "0 1 2 3 456"},
    {"rowKernelHalfFromFloatCorr", six, "0 1 3 456"},
    {"rowKernelHalfFromFloat", six, "0 1 2 3 456"},
    {"rowKernelHalfFromHalfCorr", six, "0 1 3 456"},
    {"rowKernelHalfFromHalf", six, "0 1 2 3 456"},
};

// Splits on white space, so runs of blanks give no empty words.
std::vector<std::string> words(const char* text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Crosses each row's options with its weights: six options by the four words "0 1 3 456" give 24
// names, such as rowKernelU8FromU8BgFadeW456. The dash adds nothing, which gives
// rowKernelU8FromU8W2.
std::multiset<std::string> goldenNames()
{
    // A multiset keeps repeated names, so that a list that names a kernel twice can be detected by
    // its size.
    std::multiset<std::string> names;
    for (const ListEntry& e : kernelList)
        for (const std::string& option : words(e.options))
            for (const std::string& weight : words(e.weights))
                names.insert(std::string(e.prefix) + (option == "-" ? "" : option) + "W" + weight);
    return names;
}

// Goes one step past 1 to 6 at both ends, so the fallback for unknown modes is covered as well.
constexpr int weightModes[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7};

TEST(RowKernelSelection, ReachesExactlyThePublishedKernels)
{
    const std::multiset<std::string> golden = goldenNames();
    // By destination: 221 for U8, 542 for U16, 261 for Float and 216 for Half. A change to the
    // list has to change this number too.
    ASSERT_EQ(golden.size(), 1240u);
    // Dropping duplicates must leave the size as it was. Later comparisons use plain sets, where a
    // repeated name would go unnoticed.
    ASSERT_EQ(std::set<std::string>(golden.begin(), golden.end()).size(), 1240u) << "the list repeats a name";

    std::set<std::string> selected;
    for (const RowSelectorInfo& s : rowKernelSelectors)
        for (int options = 0; options < 8; ++options)
            for (int mode : weightModes) {
                // The bits of `options` are background 1, opaque 2 and fade 4, so 6 means opaque
                // with fade. Any nonzero result of the mask converts to true.
                const KernelKey key = selectorKey(s, options & 1, options & 2, options & 4, mode);
                const std::string name = kernelName(key);
                // Catches a selector that makes up a name; the comparison after the loops catches
                // the opposite, a listed name that no setting reaches.
                EXPECT_TRUE(golden.count(name)) << s.name << " selects " << name;
                // Every kernel a selector hands out belongs to that selector's family and options.
                EXPECT_EQ(key.dst, s.dst);
                EXPECT_EQ(key.src, s.src);
                selected.insert(name);
            }
    // Many settings end at the same name, for instance modes -1, 0 and 7, so the names are
    // gathered in a set.
    EXPECT_EQ(selected, std::set<std::string>(golden.begin(), golden.end()));
}

TEST(RowKernelSelection, FamilyKeyListsHoldEveryCanonicalKeyOnce)
{
    std::set<std::string> listed;
    // A generic lambda, so each family's list can have its own type.
    const auto add = [&](const auto& keys) {
        for (const KernelKey& k : keys) {
            // A key that changes when made canonical is an alias of another kernel and has no
            // place in these lists.
            EXPECT_EQ(canonicalKey(k), k);
            listed.insert(kernelName(k));
        }
    };
    using F = KernelFormat;
    // The sixteen calls pair four destinations with four sources. Leaving one out would lose its
    // names and break the equality below.
    add(familyKeys<F::U8, F::U8>());
    add(familyKeys<F::U8, F::U16>());
    add(familyKeys<F::U8, F::Half>());
    add(familyKeys<F::U8, F::Float>());
    add(familyKeys<F::U16, F::U8>());
    add(familyKeys<F::U16, F::U16>());
    add(familyKeys<F::U16, F::Half>());
    add(familyKeys<F::U16, F::Float>());
    add(familyKeys<F::Half, F::U8>());
    add(familyKeys<F::Half, F::U16>());
    add(familyKeys<F::Half, F::Half>());
    add(familyKeys<F::Half, F::Float>());
    add(familyKeys<F::Float, F::U8>());
    add(familyKeys<F::Float, F::U16>());
    add(familyKeys<F::Float, F::Half>());
    add(familyKeys<F::Float, F::Float>());
    const std::multiset<std::string> golden = goldenNames();
    // Compares both ways: no listed name may lack a key, and no key may bring a name from outside
    // the list.
    EXPECT_EQ(listed, std::set<std::string>(golden.begin(), golden.end()));
}

TEST(RowKernelSelection, NamedExamplesSelectTheirKernels)
{
    struct Case
    {
        const char* selector;
        bool bg, opaque, fade;
        int weightMode;
        const char* kernel;
    };
    // The rows trace the fallbacks one by one. Corrected U8 from U8 with opaque gives the same W1
    // kernel with or without fade, since that row has six options; in mode 2 fade counts and Corr
    // leaves the name. For U16 with 15-bit output, mode 3 drops the fade and mode 0 keeps it.
    const Case cases[] = {
        {"selectRowKernelU8FromU8Corr", false, true, true, 1, "rowKernelU8FromU8CorrOpaqueW1"},
        {"selectRowKernelU8FromU8Corr", false, true, false, 1, "rowKernelU8FromU8CorrOpaqueW1"},
        {"selectRowKernelU8FromU8Corr", false, true, true, 2, "rowKernelU8FromU8OpaqueFadeW2"},
        {"selectRowKernelU8FromU8Corr", false, true, false, 2, "rowKernelU8FromU8OpaqueW2"},
        {"selectRowKernelU8FromU8", false, false, false, 2, "rowKernelU8FromU8W2"},
        {"selectRowKernelU8FromU8Corr", false, false, false, 2, "rowKernelU8FromU8W2"},
        {"selectRowKernelU16FromU8CorrTo15Bit", true, true, true, 3,
         "rowKernelU16FromU8CorrTo15BitBgOpaqueW3"},
        {"selectRowKernelU16FromU8CorrTo15Bit", true, true, false, 3,
         "rowKernelU16FromU8CorrTo15BitBgOpaqueW3"},
        {"selectRowKernelU16FromU8CorrTo15Bit", true, true, true, 0,
         "rowKernelU16FromU8CorrTo15BitBgOpaqueFadeW0"},
        {"selectRowKernelU16FromU8CorrTo15Bit", true, true, false, 0,
         "rowKernelU16FromU8CorrTo15BitBgOpaqueW0"},
        {"selectRowKernelU16FromU8CorrTo15Bit", false, false, true, 0, "rowKernelU16FromU8CorrTo15BitFadeW0"},
        {"selectRowKernelU8FromHalf", false, true, true, 2, "rowKernelU8FromHalfOpaqueFadeW2"},
        {"selectRowKernelU8FromHalf", true, true, true, 2, "rowKernelU8FromHalfBgOpaqueW2"},
        {"selectRowKernelU8FromU16", true, false, true, 0, "rowKernelU8FromU16BgFadeW0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const RowSelectorInfo* s = nullptr;
        for (const RowSelectorInfo& info : rowKernelSelectors)
            if (std::string(info.name) == c.selector) s = &info;
        // Must be fatal: the next line dereferences the pointer, which stays null when no selector
        // bears the name.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(kernelName(selectorKey(*s, c.bg, c.opaque, c.fade, c.weightMode)), c.kernel);
    }
}

TEST(RowKernelSelection, WeightModesOutsideOneToSixShareTheW0Kernel)
{
    for (int options = 0; options < 8; ++options) {
        RowKernelFn byMode[8];
        // Positions 0 to 3 hold modes outside 1 to 6, positions 4 to 6 hold the three modes that
        // share a kernel, and position 7 holds mode 1. The comparisons below go by these
        // positions.
        const int modes[8] = {-1, 0, 7, 100, 4, 5, 6, 1};
        for (int i = 0; i < 8; ++i)
            selectRowKernelU8FromU16Corr(&byMode[i], options & 1, options & 2, options & 4, modes[i]);
        // Without this the equalities would also hold if every slot were null.
        EXPECT_NE(byMode[0], nullptr);
        EXPECT_EQ(byMode[0], byMode[1]);
        EXPECT_EQ(byMode[0], byMode[2]);
        EXPECT_EQ(byMode[0], byMode[3]);
        EXPECT_EQ(byMode[4], byMode[5]);
        EXPECT_EQ(byMode[4], byMode[6]);
        // The groups must stay apart too; a selector that ignored the mode would pass the
        // equalities alone.
        EXPECT_NE(byMode[0], byMode[4]);
        EXPECT_NE(byMode[0], byMode[7]);
    }
}

TEST(RowKernelSelection, FirstLevelRoutesByTypesCorrectionAndTo15Bit)
{
    struct Case
    {
        // Pixel type codes as the callers pass them, not KernelFormat values.
        int source, destination;
        bool corr, to15Bit;
        const char* selector; // null: stores null
    };
    // In the rows that route, 4 goes with U8, 4096 with U16, 0x100000 with Half and 0x400000 with
    // Float. The 15-bit flag changes the selector only for a U16 destination: with it set, U16 to
    // U16 goes to the To15Bit selector, while U16 to Float keeps its plain one.
    const Case cases[] = {
        {4, 4, true, false, "selectRowKernelU8FromU8Corr"},
        {4, 4, true, true, "selectRowKernelU8FromU8Corr"}, // To15Bit means nothing for 8-bit pixels
        {4096, 4, false, true, "selectRowKernelU8FromU16"},
        {0x100000, 4, true, false, "selectRowKernelU8FromHalfCorr"},
        {0x400000, 4, false, false, "selectRowKernelU8FromFloat"},
        {4, 4096, true, true, "selectRowKernelU16FromU8CorrTo15Bit"},
        {4, 4096, true, false, "selectRowKernelU16FromU8Corr"},
        {4096, 4096, false, true, "selectRowKernelU16FromU16To15Bit"},
        {0x400000, 4096, false, false, "selectRowKernelU16FromFloat"},
        {0x100000, 0x100000, true, true, "selectRowKernelHalfFromHalfCorr"},
        {4096, 0x400000, false, true, "selectRowKernelFloatFromU16"},
        {8192, 4, true, false, nullptr}, // the 15-bit layout is folded by the callers, not here
        {4, 8192, true, false, nullptr},
        {256, 4, true, false, nullptr}, // masks have no kernels
        {4, 256, false, false, nullptr},
        {0x200000, 0x400000, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.destination));
        const RowSelectorInfo* s = firstLevelSelector(c.source, c.destination, c.corr, c.to15Bit);
        if (!c.selector) {
            EXPECT_EQ(s, nullptr);
            // Any real kernel will do; it makes the slot non-null beforehand, so the check passes
            // only if selectRowKernel actually stores null.
            const RowKernelFn marker = rowKernelFor(familyKeys<KernelFormat::U8, KernelFormat::U8>()[0]);
            RowKernelFn slot = marker; // a kernel left from another image must not survive
            selectRowKernel(&slot, c.source, c.destination, c.corr, c.to15Bit, false, false, false, 0);
            EXPECT_EQ(slot, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        // Compares the text, since the names are C strings and equal pointers are not guaranteed.
        EXPECT_STREQ(s->name, c.selector);
    }
}

TEST(RowKernelSelection, BuiltFamiliesStoreDistinctKernelsAndOthersNull)
{
    // One pointer per canonical key of the built families, and no two keys share a pointer (a
    // linker folding identical kernels would break the one-key-one-kernel rule).
    std::map<RowKernelFn, std::string> byPointer;
    for (const RowSelectorInfo& s : rowKernelSelectors)
        for (int options = 0; options < 8; ++options)
            for (int mode : weightModes) {
                // Starts as null, so a built family whose selector stores nothing fails the
                // assertion below.
                RowKernelFn k = nullptr;
                s.select(&k, options & 1, options & 2, options & 4, mode);
                const std::string name =
                    kernelName(selectorKey(s, options & 1, options & 2, options & 4, mode));
                // The name can be formed even for a family that is not built; only the pointer
                // must then be null.
                if (!rowKernelFamilyBuilt(s.dst, s.src)) {
                    EXPECT_EQ(k, nullptr) << name;
                    continue;
                }
                ASSERT_NE(k, nullptr) << name;
                // emplace keeps the first name stored for a pointer. Meeting the pointer again is
                // normal, as several settings reach one kernel, provided the canonical name is the
                // same.
                const auto [it, inserted] = byPointer.emplace(k, name);
                if (!inserted) {
                    EXPECT_EQ(it->second, name) << "two kernels share one instance";
                }
            }
    // These families are required by name, because the loop above would accept them as not built
    // as long as their slots were null.
    EXPECT_TRUE(rowKernelFamilyBuilt(KernelFormat::U8, KernelFormat::U8));
    EXPECT_TRUE(rowKernelFamilyBuilt(KernelFormat::U8, KernelFormat::U16));
    for (KernelFormat src : {KernelFormat::Half, KernelFormat::Float})
        EXPECT_TRUE(rowKernelFamilyBuilt(KernelFormat::U8, src));
    for (int src = 0; src < kernelFormatCount; ++src)
        EXPECT_TRUE(rowKernelFamilyBuilt(KernelFormat::U16, KernelFormat(src)));
    // Adds up the canonical keys of the built families only, so the total follows whatever is
    // built.
    int built = 0;
    for (int d = 0; d < kernelFormatCount; ++d)
        for (int s = 0; s < kernelFormatCount; ++s)
            if (rowKernelFamilyBuilt(KernelFormat(d), KernelFormat(s)))
                built += familySize(KernelFormat(d), KernelFormat(s));
    // With the check on shared pointers this closes the rule from both sides: fewer pointers than
    // keys means a key was not reached or two keys share a kernel.
    EXPECT_EQ(int(byPointer.size()), built);
}

// The names of every slot of the selectors `wanted` accepts, each expected to hold a kernel.
template <class Wanted> std::set<std::string> namesSelectingAKernel(Wanted wanted)
{
    std::set<std::string> reached;
    for (const RowSelectorInfo& s : rowKernelSelectors) {
        if (!wanted(s)) continue;
        for (int options = 0; options < 8; ++options)
            for (int mode : weightModes) {
                RowKernelFn k = nullptr;
                s.select(&k, options & 1, options & 2, options & 4, mode);
                const std::string name =
                    kernelName(selectorKey(s, options & 1, options & 2, options & 4, mode));
                // An EXPECT, because the fatal ASSERT macros need a function that returns void.
                // The name is recorded even when the slot is null, so the failure shows here and
                // not in the set's size.
                EXPECT_NE(k, nullptr) << name;
                reached.insert(name);
            }
    }
    return reached;
}

TEST(RowKernelSelection, EveryFloatAndHalfDestinationNameSelectsAKernel)
{
    const std::set<std::string> reached = namesSelectingAKernel(
        [](const RowSelectorInfo& s) { return s.dst == KernelFormat::Float || s.dst == KernelFormat::Half; });
    // Float destinations have 65 names each from U8, U16 and Float and 66 from Half, 261 in all;
    // Half destinations have 54 from each of four sources, 216 in all.
    EXPECT_EQ(reached.size(), 261u + 216u);
}

TEST(RowKernelSelection, EveryPublishedNameSelectsAKernel)
{
    // Every destination and source family is built, so no selector slot may stay empty.
    for (int d = 0; d < kernelFormatCount; ++d)
        for (int src = 0; src < kernelFormatCount; ++src)
            EXPECT_TRUE(rowKernelFamilyBuilt(KernelFormat(d), KernelFormat(src)))
                << kernelFormatName(KernelFormat(d)) << "From" << kernelFormatName(KernelFormat(src));
    // Accepts every selector, so each option row and weight mode of each one has to yield a
    // kernel.
    const std::set<std::string> reached = namesSelectingAKernel([](const RowSelectorInfo&) { return true; });
    const std::multiset<std::string> golden = goldenNames();
    EXPECT_EQ(reached, std::set<std::string>(golden.begin(), golden.end()));
    EXPECT_EQ(reached.size(), 1240u);
}

// Modes 0 to 3 correct the pixels: odd ones add 15-bit output, and 2 and 3 add the fade. Modes 4
// to 6 leave correction off, 5 adding the background and 6 the background with opaque.
TEST(RowRenderMode, ModesMapToTheirOptions)
{
    struct Case
    {
        int mode;
        bool valid, corr, to15, bg, opaque, fade;
    };
    const Case cases[] = {
        {0, true, true, false, false, false, false},    {1, true, true, true, false, false, false},
        {2, true, true, false, false, false, true},     {3, true, true, true, false, false, true},
        {4, true, false, false, false, false, false},   {5, true, false, false, true, false, false},
        {6, true, false, false, true, true, false},     {7, false, false, false, false, false, false},
        {-1, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        RowRenderOptions o;
        // Modes 7 and -1 lie just outside the valid range and must be refused; the options are not
        // read for them, so nothing is demanded of their contents.
        ASSERT_EQ(rowRenderOptions(c.mode, &o), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(o.correction, c.corr);
        EXPECT_EQ(o.to15Bit, c.to15);
        EXPECT_EQ(o.background, c.bg);
        EXPECT_EQ(o.opaque, c.opaque);
        EXPECT_EQ(o.fade, c.fade);
    }
}

} // namespace
