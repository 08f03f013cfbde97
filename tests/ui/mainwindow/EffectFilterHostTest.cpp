/*
 * Runs effect filters through EffectFilterHost against separately built filter modules and checks
 * both the pixels and the order of calls into the module. RecordingHost swaps the global host
 * table, so it is built first in each test, before the filter host that reports through that
 * table. Spy opens the same module path as the filter host and reads the call log from there,
 * which relies on both loads sharing one instance. patternImage supplies input whose every byte
 * can be computed again, so results are checked without stored pictures. The last two tests use
 * the program's own filter module and go through stored edit lists.
 */
#include "ui/mainwindow/EffectFilterHost.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/imageops/ImageOperationList.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/PanoDocument.h"
#include "platform/module.h"

#include <QAction>
#include <QMenu>
#include <QObject>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using norv::QMRenderer::RowPin;
using norv::QMRenderer::StreamImage;

// The host table of the tests with the slots a filter run reaches recorded.
struct RecordingHost
{
    // Starts from a copy of the table in force, so slots not replaced here keep their behaviour. A
    // table must already be installed, because it is dereferenced.
    RecordingHost() : previous(norv::hostCallbacks), table(*norv::hostCallbacks)
    {
        table.showCritical = [](const char16_t* text, const char16_t* title) {
            criticals.push_back(std::u16string(title) + u": " + text);
            return norv::hostButtonOk;
        };
        table.progressFraction = [](double f) { progress.push_back(f); };
        // The records are static and outlive each test, so they are emptied before the new table
        // goes live.
        criticals.clear();
        progress.clear();
        norv::hostCallbacks = &table;
    }
    // Puts the earlier table back; without this the global pointer would dangle once the member
    // table is gone.
    ~RecordingHost() { norv::hostCallbacks = previous; }
    norv::HostCallbacks* previous;
    norv::HostCallbacks table;
    // Static because the lambdas in the constructor capture nothing and so cannot reach an
    // instance.
    static inline std::vector<std::u16string> criticals;
    static inline std::vector<double> progress;
};

struct Spy
{
    // The module has to export spyLog and spyReset. Both stay callable for the whole test, since
    // nothing here unloads the module.
    explicit Spy(const char* path) : module(platform::loadModule(path))
    {
        log = reinterpret_cast<const char* (*)()>(platform::moduleSymbol(module, "spyLog"));
        reset = reinterpret_cast<void (*)(int, int)>(platform::moduleSymbol(module, "spyReset"));
    }
    // Splits the log at line ends; a final line end adds no empty entry, and an empty log gives an
    // empty list.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> all;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
    void* module;
    const char* (*log)() = nullptr;
    void (*reset)(int, int) = nullptr;
};

// Neighbouring channels differ by 1 and neighbouring pixels by 3, so a shifted result shows. Row
// 1, x 0, channel 0 gives 7; row 40, x 36, channel 2 gives 390, which wraps to 134.
std::uint8_t pattern(int row, int x, int c)
{
    return std::uint8_t((row * 7 + x * 3 + c) & 0xFF);
}

// Alpha holds the row number instead of the pattern, so a test can tell that a filter left it
// alone. Heights must stay at 256 or below for the number to fit its byte.
std::unique_ptr<StreamImage> patternImage(int width, int height)
{
    auto image = std::make_unique<StreamImage>(width, height, norv::PixelType::Rgba8, false);
    for (int y = 0; y < height; ++y) {
        RowPin row(*image, y, false, norv::currentWorkerIndex());
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) row.data()[4 * x + c] = pattern(y, x, c);
            row.data()[4 * x + 3] = std::uint8_t(y);
        }
    }
    return image;
}

TEST(EffectFilterHost, LoadsEntriesUntilTheFirstMissingNameWithIdsKeysAndASeparatorAfterTheFourth)
{
    RecordingHost host;
    Spy spy(NORV_SPY_FILTERS);
    QMenu menu;
    {
        EffectFilterHost filters(NORV_SPY_FILTERS, &menu, nullptr, nullptr);
        EXPECT_EQ(filters.total, 6);
        // Six filters and one separator make seven actions. The separator takes index 4, so the
        // fifth filter sits at index 5 with id 1801 + 4 = 1805.
        ASSERT_EQ(menu.actions().size(), 7);
        EXPECT_TRUE(menu.actions()[4]->isSeparator());
        EXPECT_EQ(menu.actions()[5]->data().toInt(), 1805);
        EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("F0"));
        EXPECT_EQ(filters.firstActions.size(), 4);
        EXPECT_EQ(filters.keyActions.at(0x7003), 1804);
        // Each filter: name with a record, then 3, then its key.
        const std::vector<std::string> lines = spy.lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), (std::vector<std::string>{"5 0 record=1", "3 0", "7 0"}));
    }
    Spy gap(NORV_GAP_FILTERS);
    QMenu gapMenu;
    EffectFilterHost gapped(NORV_GAP_FILTERS, &gapMenu, nullptr, nullptr);
    // Loading stops at the first gap in the names, and what was found before it stays usable
    // without any message.
    EXPECT_EQ(gapped.total, 1);
    EXPECT_TRUE(RecordingHost::criticals.empty());
}

TEST(EffectFilterHost, AMissingModuleIsSaidAndTheProgramGoesOn)
{
    RecordingHost host;
    QMenu menu;
    EffectFilterHost filters("/nonexistent/filters.so", &menu, nullptr, nullptr);
    EXPECT_EQ(filters.total, 0);
    EXPECT_TRUE(menu.actions().isEmpty());
    // The recorded string is title, colon, text, as the replaced showCritical joins them.
    EXPECT_EQ(RecordingHost::criticals, (std::vector<std::u16string>{u"Error: filters not found!"}));
}

TEST(EffectFilterHost, RunsBlocksOf16RowsOneBlockLateKeepingAlphaAndRecordsTheSettings)
{
    RecordingHost host;
    Spy spy(NORV_SPY_FILTERS);
    EffectFilterHost filters(NORV_SPY_FILTERS, nullptr, nullptr, nullptr);
    // Empties the log of the calls made while loading, so the expectations below start with the
    // run itself.
    spy.reset(1, 1);
    auto image = patternImage(5, 33);
    norv::ImageOperationList edits;
    // Calling apply directly skips the calls logged as 2 and 1, which appear when a run starts
    // from a menu action.
    ASSERT_TRUE(filters.apply(nullptr, image.get(), nullptr, &edits, 1801));
    EXPECT_EQ(spy.lines(), (std::vector<std::string>{"4 rows=0-15 rect=0,5 base=1 above=1",
                                                     "4 rows=16-31 rect=0,5 base=1 above=1",
                                                     "4 rows=32-32 rect=0,5 base=1 above=1", "32 record=0"}));
    // Progress is reported as the first row of each block over the height: rows 0, 16 and 32 of
    // 33. The doubles are compared exactly.
    EXPECT_EQ(RecordingHost::progress, (std::vector<double>{0.0, 16.0 / 33, 32.0 / 33}));
    for (int y = 0; y < 33; ++y) {
        RowPin row(*image, y, true, norv::currentWorkerIndex());
        for (int x = 0; x < 5; ++x) {
            // The spy filter inverts colours: row 1, x 0, channel 0 goes from 7 to 248. Alpha must
            // still be the row number.
            for (int c = 0; c < 3; ++c) ASSERT_EQ(row.data()[4 * x + c], 255 - pattern(y, x, c)) << y << " " << x;
            ASSERT_EQ(row.data()[4 * x + 3], y);
        }
    }
    ASSERT_EQ(edits.operations().size(), 1u);
    const norv::ImageOperation& op = edits.operations()[0];
    EXPECT_EQ(op.kind, norv::ImageOperationKind::EffectFilter);
    EXPECT_EQ(op.filterKey, 0x4242);
    EXPECT_EQ(op.settings, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
}

TEST(EffectFilterHost, AFilterThatDeclinesLeavesTheResultUntouched)
{
    RecordingHost host;
    Spy spy(NORV_SPY_FILTERS);
    QMenu menu;
    EffectFilterHost filters(NORV_SPY_FILTERS, &menu, nullptr, nullptr);
    norv::PanoDocument document(u"fx", 1, 2, norv::PanoDocument::PreviewFinished());
    // Each case stops one step later than the one before: refused at call 2, refused at call 1,
    // then run to the end. Three rows fit into one block, hence the single line for rows 0-2.
    struct Case
    {
        int canApply, applyWhole;
        bool applied;
        std::vector<std::string> log;
    } cases[] = {
        {0, 1, false, {"2"}},
        {1, 0, false, {"2", "1 4x3 rect=0,0,4,3 base=0 out=0 type=4"}},
        {1, 1, true, {"2", "1 4x3 rect=0,0,4,3 base=0 out=0 type=4", "4 rows=0-2 rect=0,4 base=1 above=1",
                      "32 record=0"}},
    };
    for (const Case& c : cases) {
        // A fresh image and an empty operation list for each case, so that nothing carries over
        // from the case before.
        document.panorama->resultImage = patternImage(4, 3);
        document.panorama->resultOperations.clear();
        spy.reset(c.canApply, c.applyWhole);
        EXPECT_EQ(filters.runFromAction(menu.actions()[0], document.panorama.get()), c.applied);
        EXPECT_EQ(spy.lines(), c.log);
        RowPin row(*document.panorama->resultImage, 1, true, norv::currentWorkerIndex());
        EXPECT_EQ(row.data()[0], c.applied ? 255 - pattern(1, 0, 0) : pattern(1, 0, 0));
        EXPECT_EQ(document.panorama->resultOperations.operations().size(), c.applied ? 1u : 0u);
    }
}

TEST(EffectFilterHost, StoredEffectsAreHandedBackThroughTheHostSlots)
{
    RecordingHost host;
    Spy spy(NORV_SPY_FILTERS);
    EffectFilterHost filters(NORV_SPY_FILTERS, nullptr, nullptr, nullptr);
    spy.reset(1, 1);
    const norv::HostCallbacks& table = *norv::hostCallbacks;
    EXPECT_EQ(table.effectFilterAction(0x7002), 1803);
    // Zero is the answer for a key that no loaded filter has.
    EXPECT_EQ(table.effectFilterAction(0x1234), 0);
    norv::EffectFilterParameters out{};
    ASSERT_TRUE(table.effectFilterDescriptor(1801, &out));
    EXPECT_EQ(out.key, 0x4242u);
    EXPECT_FALSE(table.effectFilterDescriptor(1900, &out));
    const char bytes[] = "xyz";
    // The size 3 leaves out the terminating zero of the array. The key 0x7002 shows up in the log
    // as decimal 28674.
    norv::EffectFilterParameters given{0x7002, 3, bytes};
    table.effectFilterInvoke(&given);
    // Two descriptor calls but one line with 32: the unknown id 1900 is turned down before the
    // module is asked.
    EXPECT_EQ(spy.lines(), (std::vector<std::string>{"32 record=0", "33 4 3 28674 xyz"}));
}

TEST(EffectFilterHost, TheProgramsFiltersReplayBitForBitFromAStoredEditList)
{
    RecordingHost host;
    EffectFilterHost filters(NORV_FILTERS_MODULE, nullptr, nullptr, nullptr);
    ASSERT_GE(filters.total, 5);
    const auto original = patternImage(37, 41);
    for (int i = 0; i < filters.total; ++i) {
        // Filter and replay each work on their own copy, so the original stays available for
        // comparison.
        StreamImage applied(*original);
        norv::ImageOperationList edits;
        ASSERT_TRUE(filters.apply(nullptr, &applied, nullptr, &edits, effectFilterMenuId(i)));
        ASSERT_EQ(edits.operations().size(), 1u);
        std::string stored;
        // Writing and reading the list back puts the settings through their stored form, so a
        // value lost there shows as a pixel difference.
        ASSERT_TRUE(edits.write(&stored));
        norv::ImageOperationList reread;
        norv::ByteReader reader(stored.data(), stored.size());
        ASSERT_TRUE(reread.read(reader));
        StreamImage replayed(*original);
        reread.applyToStream(&replayed);
        bool changed = false;
        for (int y = 0; y < 41; ++y) {
            RowPin a(applied, y, true, norv::currentWorkerIndex());
            RowPin b(replayed, y, true, norv::currentWorkerIndex());
            RowPin o(*original, y, true, norv::currentWorkerIndex());
            ASSERT_EQ(std::memcmp(a.data(), b.data(), 37 * 4), 0) << i << " row " << y;
            // Without this check a filter that does nothing would pass, as both copies would equal
            // the original.
            changed = changed || std::memcmp(a.data(), o.data(), 37 * 4) != 0;
            for (int x = 0; x < 37; ++x) ASSERT_EQ(a.data()[4 * x + 3], y);
        }
        EXPECT_TRUE(changed) << i;
    }
}

TEST(EffectFilterHost, DamagedStoredEffectsAreSkippedAndLeaveTheImageAsItWas)
{
    RecordingHost host;
    EffectFilterHost filters(NORV_FILTERS_MODULE, nullptr, nullptr, nullptr);
    const auto original = patternImage(8, 8);
    // The real key is needed for the last two cases: with it the record reaches the filter, which
    // then has to refuse the settings.
    norv::EffectFilterParameters own{};
    ASSERT_TRUE(filters.query(effectFilterMenuId(0), &own));
    struct Case
    {
        std::int32_t key;
        std::vector<std::uint8_t> settings;
    } cases[] = {
        {0x1234, std::vector<std::uint8_t>(16, 0)},                  // no filter has the key
        {std::int32_t(own.key), std::vector<std::uint8_t>(15, 0)},   // short
        {std::int32_t(own.key), std::vector<std::uint8_t>(16, 0xFF)}, // version and values wrong
    };
    for (const Case& c : cases) {
        norv::ImageOperationList edits;
        norv::ImageOperation op;
        op.kind = norv::ImageOperationKind::EffectFilter;
        op.filterKey = c.key;
        op.settings = c.settings;
        edits.append(op);
        // Replay takes no filter host as argument, so filters has to stay alive while the list is
        // applied.
        StreamImage replayed(*original);
        edits.applyToStream(&replayed);
        for (int y = 0; y < 8; ++y) {
            RowPin a(replayed, y, true, norv::currentWorkerIndex());
            RowPin o(*original, y, true, norv::currentWorkerIndex());
            ASSERT_EQ(std::memcmp(a.data(), o.data(), 8 * 4), 0);
        }
    }
    // The filter keeps its own settings through every refused record.
    norv::EffectFilterParameters after{};
    ASSERT_TRUE(filters.query(effectFilterMenuId(0), &after));
    EXPECT_EQ(std::memcmp(after.bytes, own.bytes, own.size), 0);
}

} // namespace
