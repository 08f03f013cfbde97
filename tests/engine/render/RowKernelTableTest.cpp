/*
 * Checks which kernel a RowKernelTable picks for each sampler, and when stream images may be freed
 * during a render. Tests build samplers, a context and a fake destination, construct the table
 * over them, then compare its function pointers with ones looked up directly, or render and
 * inspect pixels, logged row locks and stream image counts. The count of registered stream images
 * and the opening counter are shared by all tests, so they are compared with values read just
 * beforehand. The last test drives the table through RowKernelSink and the tiled renderer with
 * several worker counts.
 */
#include "engine/render/RowKernelTable.h"

#include "RowKernelTestSupport.h"
#include "engine/geometry/Projection.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/render/RowKernelSelection.h"
#include "engine/render/RowKernelSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::FakeDestination;
using norv::test::FakeSource;
using Op = FakeDestination::Op;
using F = KernelFormat;
using W = WeightClass;

// Looks up the expected kernel for an 8-bit destination. The key passes through canonicalKey()
// first, as in runKernel(), and the tests compare the resulting pointer with the table's slot.
RowKernelFn kernel(F src, bool corr, bool fade, W weight)
{
    return rowKernelFor(canonicalKey({F::U8, src, corr, false, false, false, fade, weight}));
}

// Stream images that exist now; a released one leaves the image system.
int liveStreamImages()
{
    return StreamImage::registeredImageCount();
}

// Owns everything a table refers to. The context holds pointers to the rig's own members, so a rig
// must stay where it was built and outlive its table.
struct TableRig
{
    explicit TableRig(bool weightPlane = true, bool layers = false, bool layerWeights = false)
        : destination(4, 2, PixelType::Rgba8, weightPlane, layers, layerWeights)
    {
        context.samplers = &samplers;
        context.destination = &destination;
        context.converter = &norv::test::identityConverter();
    }
    // Adds a sampler and its source at the same index. The sources sit behind unique_ptr, and so
    // do their images, so the pointers stored in the contexts stay valid when the vectors grow. A
    // reference to an element of samplers does not survive that growth.
    void addSource(int pixelType)
    {
        sources.push_back(std::make_unique<FakeSource>(2, 2, pixelType));
        samplers.emplace_back();
        sources.back()->attach(samplers.back());
    }
    FakeDestination destination;
    std::vector<std::unique_ptr<FakeSource>> sources;
    std::vector<SamplerContext> samplers;
    RowKernelContext context;
};

TEST(RowKernelTable, EmptySamplerListStillProbesTheWeightPlane)
{
    TableRig rig;
    RowKernelTable table(&rig.samplers, &rig.destination, 2, 1, &rig.context);
    EXPECT_TRUE(table.kernels.empty());
    EXPECT_EQ(table.releaseRows, &releasePassedStreamImages);
    // Call equality ignores the thread, so the empty thread ids here match entries logged by any
    // thread.
    const std::vector<FakeDestination::Call> expected = {{Op::LockWeightRow, 0, 0, {}},
                                                         {Op::UnlockWeightRow, 0, 0, {}}};
    EXPECT_EQ(rig.destination.calls(), expected);
}

// The context asks for a weight mode and the table settles on the one the destination can support,
// falling back to 0 when a needed plane is absent. The kernel must follow the settled mode, not
// the requested one.
TEST(RowKernelTable, WeightModeNeedsTheWeightPlaneAndForThreeExposuresTheLayers)
{
    struct Case
    {
        const char* name;
        bool weightPlane, layers, layerWeights;
        int contextMode;
        int tableMode;
    };
    const Case cases[] = {
        {"no weight plane", false, false, false, 2, 0},
        {"weight plane", true, false, false, 2, 2},
        {"weight plane, mode 1", true, false, false, 1, 1},
        {"mode 5", true, false, false, 5, 5},
        {"three exposures without layers", true, false, false, 3, 0},
        {"three exposures without layer weights", true, true, false, 3, 0},
        {"three exposures with everything", true, true, true, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableRig rig(c.weightPlane, c.layers, c.layerWeights);
        rig.addSource(PixelType::Rgba8);
        rig.context.weightMode = c.contextMode;
        RowKernelTable table(&rig.samplers, &rig.destination, 0, 0, &rig.context);
        EXPECT_EQ(table.weightMode(), c.tableMode);
        EXPECT_EQ(table.kernels[0], kernel(F::U8, true, false, weightClassOf(c.tableMode)));
        // Every probe that got a row gave it back; none that got nothing.
        int locked = 0, unlocked = 0;
        for (const auto& call : rig.destination.calls()) {
            // Only the three probe locks count as locks. A LockRow or UnlockRow in the log would
            // land in the unlocked total and break the exact comparison below, so the constructor
            // has to leave plain pixel rows alone.
            const bool isLock = call.op == Op::LockWeightRow || call.op == Op::LockLayerRow ||
                                call.op == Op::LockLayerWeightRow;
            (isLock ? locked : unlocked)++;
        }
        // With every plane present and mode 3 this is 1 + 2 + 2 = 5 unlocks; without layer weights
        // it is 1 + 2 + 0 = 3.
        EXPECT_EQ(unlocked, int(c.weightPlane) + (c.contextMode == 3 && c.weightPlane
                                                      ? 2 * int(c.layers) + 2 * int(c.layerWeights)
                                                      : 0));
        // The fake logs a lock even when it returns null, so failed probes make locks outnumber
        // unlocks.
        EXPECT_GE(locked, unlocked);
    }
}

TEST(RowKernelTable, SourceTypeComesFromTheSampledImage)
{
    // Without a weight plane the weight mode settles at 0, so only the source format differs
    // between the expected kernels.
    TableRig rig(false);
    rig.addSource(PixelType::Rgba8);
    rig.addSource(PixelType::Rgba16);
    rig.addSource(PixelType::Rgba16Signed); // folded to 16-bit
    rig.addSource(PixelType::Rgba8);
    rig.samplers[3].image = nullptr; // nothing to sample: taken as 8-bit
    rig.addSource(PixelType::Rgba16);
    rig.samplers[4].streamSource = true; // stream not open yet: the in-memory image's type
    rig.addSource(PixelType::Rgba8);
    {
        // An open stream image decides over the in-memory image.
        rig.samplers[5].streamSource = true;
        // The in-memory image is 8-bit and the stream image 16-bit, so slot 5 shows which of the
        // two decided.
        rig.samplers[5].streamImage = new StreamImage(2, 2, PixelType::Rgba16);
        rig.samplers[5].ownsStream = true;
    }
    rig.addSource(PixelType::Gray8); // masks have no kernels
    RowKernelTable table(&rig.samplers, &rig.destination, 4, 0, &rig.context);
    EXPECT_EQ(table.kernels[0], kernel(F::U8, false, false, W::W0));
    EXPECT_EQ(table.kernels[1], kernel(F::U16, false, false, W::W0));
    EXPECT_EQ(table.kernels[2], kernel(F::U16, false, false, W::W0));
    EXPECT_EQ(table.kernels[3], kernel(F::U8, false, false, W::W0));
    EXPECT_EQ(table.kernels[4], kernel(F::U16, false, false, W::W0));
    EXPECT_EQ(table.kernels[5], kernel(F::U16, false, false, W::W0));
    EXPECT_EQ(table.kernels[6], nullptr);
}

TEST(RowKernelTable, ContextWithNothingToSampleRendersAsEmptySamples)
{
    TableRig rig(false);
    rig.addSource(PixelType::Rgba8);
    rig.samplers[0].image = nullptr;
    // With no sampling function either, a kernel that still tried to sample would call a null
    // pointer.
    rig.samplers[0].sampleU8 = nullptr;
    rig.context.background8 = {7, 8, 9, 0};
    RowKernelTable table(&rig.samplers, &rig.destination, 5, 0, &rig.context); // background only
    ASSERT_NE(table.kernels[0], nullptr);
    std::vector<SourceCoord> c = norv::test::identityCoords(4, 0);
    table.renderSegment(0, 0, 0, 4, c.data());
    // The canvas starts as 0xFF bytes, so reading the background back proves that all four pixels
    // were written.
    for (int x = 0; x < 4; ++x)
        EXPECT_TRUE(norv::test::samePixel(rig.destination.pixel<PixelRgba8>(x, 0), {7, 8, 9, 0}));
}

TEST(RowKernelTable, ModesOutsideTheTableAndFormatsWithoutKernelsLeaveSlotsNull)
{
    // One value past the table and one below zero: both leave the kernel slot and the release
    // function null.
    for (int mode : {7, -1}) {
        TableRig rig;
        rig.addSource(PixelType::Rgba8);
        RowKernelTable table(&rig.samplers, &rig.destination, mode, 0, &rig.context);
        EXPECT_EQ(table.kernels[0], nullptr) << mode;
        EXPECT_EQ(table.releaseRows, nullptr);
    }
    // A source format without kernels (a mask): the render skips the image instead of calling null.
    TableRig rig;
    rig.addSource(PixelType::Gray8);
    RowKernelTable table(&rig.samplers, &rig.destination, 0, 2, &rig.context);
    EXPECT_EQ(table.releaseRows, &releasePassedStreamImagesBlend);
    ASSERT_EQ(table.kernels[0], nullptr);
    // The constructor's weight plane probe is already in the log; clearing it leaves only what
    // renderSegment() does.
    rig.destination.clearCalls();
    SourceCoord c[4] = {};
    table.renderSegment(0, 0, 0, 4, c);
    EXPECT_TRUE(rig.destination.calls().empty());
}

TEST(RowKernelTable, FifteenBitDestinationsSelectLikeSixteenBitOnes)
{
    TableRig rig;
    rig.addSource(PixelType::Rgba8);
    // The rig's context points at its own 8-bit destination when the tables are built, so a 16-bit
    // kernel shows that the destination argument decides.
    FakeDestination d15(4, 2, PixelType::Rgba16Signed, false), d16(4, 2, PixelType::Rgba16, false);
    RowKernelTable t15(&rig.samplers, &d15, 1, 0, &rig.context);
    RowKernelFn expected = nullptr;
    selectRowKernel(&expected, PixelType::Rgba8, PixelType::Rgba16, true, true, false, false, false, 0);
    EXPECT_EQ(t15.kernels[0], expected);
    RowKernelTable t16(&rig.samplers, &d16, 1, 0, &rig.context);
    EXPECT_EQ(t15.kernels[0], t16.kernels[0]);
}

// One release call and its expected outcome. An owned stream image is freed when its footprint
// ends above the row, or when it has been sampled and its highest sampled row is above it. A
// highestRow of -100 means never sampled and must not count as passed: with footprintY1 10 and row
// 10 the image stays, with 9 it goes.
struct ReleaseCase
{
    const char* name;
    bool stream, owns;
    int highestRow, footprintY1, row;
    bool released;
};

TEST(RowKernelTable, ReleaseRuleFreesStreamSourcesTheRenderHasPassed)
{
    const ReleaseCase cases[] = {
        {"not sampled, footprint reaches the row", true, true, -100, 10, 10, false},
        {"not sampled, footprint ends above", true, true, -100, 9, 10, true},
        {"sampled up to the row above", true, true, 9, 50, 10, true},
        {"sampled at the row", true, true, 10, 50, 10, false},
        {"sampled at the row, footprint ends above", true, true, 10, 9, 10, true},
        {"not owned", true, false, 3, 3, 10, false},
        {"not a stream source", false, true, 3, 3, 10, false},
    };
    // Both release functions must follow the same rule, so each runs through every case.
    for (RowReleaseFn release : {&releasePassedStreamImages, &releasePassedStreamImagesBlend})
        for (const ReleaseCase& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<SamplerContext> samplers(1);
            SamplerContext& s = samplers[0];
            s.streamSource = c.stream;
            s.ownsStream = c.owns;
            s.highestRow = c.highestRow;
            s.footprint[3] = c.footprintY1;
            // Read before the image is created, so a freed image brings the count back to exactly
            // this value.
            const int live = liveStreamImages();
            StreamImage* image = new StreamImage(4, 4, PixelType::Rgba8);
            s.streamImage = image;
            release(c.row, &samplers);
            EXPECT_EQ(liveStreamImages(), live + (c.released ? 0 : 1));
            if (c.released) {
                EXPECT_EQ(s.streamImage, nullptr);
                EXPECT_FALSE(s.ownsStream);
            } else {
                EXPECT_EQ(s.streamImage, image);
                if (!c.owns) deleteStreamImage(image); // an owner deletes its own
            }
        }
}

// The sampling function of a stream source in the tests: opens a stream image when it has none
// (as a sampler context does), reads it, and samples the in-memory pixels.
std::mutex fakeOpenMutex;
std::atomic<int> fakeStreamOpenings{0};
// Hook run inside each fake stream sample. It is per thread, so setting it in a test does not
// affect samples taken on pool workers.
thread_local std::function<void()> duringSample;

void sampleFakeStream(SamplerContext* s, double x, double y, void* out)
{
    {
        // Stops two workers that both find no image from opening one each. Code outside this file
        // cannot take this lock, so it does not keep a release from freeing the image.
        std::lock_guard lock(fakeOpenMutex);
        if (!s->streamImage) {
            s->streamImage = new StreamImage(4, 4, PixelType::Rgba8);
            s->ownsStream = true;
            ++fakeStreamOpenings;
        }
        EXPECT_EQ(s->streamImage.load()->width(), 4); // reads the image: a freed one trips the sanitizers
    }
    if (duringSample) duringSample();
    norv::test::sampleNearest<PixelRgba8>(s, x, y, out);
}

TEST(RowKernelTable, ReleaseSkipsSourcesWithKernelCallsInFlight)
{
    TableRig rig;
    rig.addSource(PixelType::Rgba8);
    SamplerContext& s = rig.samplers[0];
    s.streamSource = true;
    s.sampleU8 = &sampleFakeStream;
    RowKernelTable table(&rig.samplers, &rig.destination, 4, 1, &rig.context);
    EXPECT_EQ(rig.context.streamCallsInFlight != nullptr, true);

    // Another band finishes while this call samples row 0: everything above row 100 is done and
    // the source was last sampled... nowhere yet, with a footprint above the release row. The
    // image must survive the call that is using it.
    s.footprint[3] = 5;
    const int live = liveStreamImages();
    // renderSegment() runs on this thread, so the hook fires in the middle of the kernel call,
    // once per sample. Footprint end 5 is above row 100, so only the running call holds the
    // release back.
    duringSample = [&] { table.release(100); };
    std::vector<SourceCoord> c = norv::test::identityCoords(2, 0);
    table.renderSegment(0, 0, 0, 2, c.data());
    // The hook captures the table by reference and must not outlive it.
    duringSample = nullptr;
    ASSERT_NE(s.streamImage, nullptr);
    EXPECT_EQ(liveStreamImages(), live + 1); // opened by the call, and not freed under it
    // The call raised the highest sampled row from its initial -100 to row 0.
    EXPECT_EQ(s.highestRow.load(), 0);

    // Once no call is running the same release frees it.
    table.release(100);
    EXPECT_EQ(liveStreamImages(), live);
    EXPECT_EQ(s.streamImage, nullptr);
}

// The context can outlive the table, so the pointer to the in-flight counters has to be cleared
// when the table goes.
TEST(RowKernelTable, DestroyingTheTableDetachesItsCountersFromTheContext)
{
    TableRig rig;
    rig.addSource(PixelType::Rgba8);
    {
        RowKernelTable table(&rig.samplers, &rig.destination, 4, 1, &rig.context);
        EXPECT_NE(rig.context.streamCallsInFlight, nullptr);
    }
    EXPECT_EQ(rig.context.streamCallsInFlight, nullptr);
}

// A whole render through the tiled renderer: three overlapping stream sources, composited with
// Over into an 8-bit canvas, with stream sources released band by band as the render passes
// them. The result must not depend on the number of workers, and no source may be freed while a
// worker samples it (the sampler reads its image on every sample).
TEST(RowKernelSink, TiledRenderIsIndependentOfWorkerCountAndReleasesSafely)
{
    constexpr int width = 150, height = 300;
    std::vector<std::uint8_t> reference;
    for (int workers : {1, 2, 7}) {
        SCOPED_TRACE(workers);
        FakeDestination canvas(width, height, PixelType::Rgba8, false);
        std::vector<std::unique_ptr<FakeSource>> sources;
        std::vector<SamplerContext> samplers;
        for (int i = 0; i < 3; ++i) {
            sources.push_back(std::make_unique<FakeSource>(width, height, PixelType::Rgba8, true));
            // Gives each source a distinct pattern with varying alpha, so a wrong compositing
            // order would show. Rows above 255 wrap in the second channel: row 299 stores 43.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    sources[i]->pixel<PixelRgba8>(x, y) = {std::uint8_t(x + 40 * i), std::uint8_t(y),
                                                           std::uint8_t(i * 70),
                                                           std::uint8_t((x * 7 + y * 3 + i * 50) % 200)};
            samplers.emplace_back();
            sources[i]->attach(samplers.back());
            samplers[i].sampleU8 = &sampleFakeStream;
            // With the footprint ending at 299, the footprint rule cannot free a source before row
            // 300; an earlier release has to come from the highest sampled row.
            samplers[i].footprint[3] = height - 1;
        }
        RowKernelContext context;
        context.samplers = &samplers;
        context.destination = &canvas;
        context.blendMode = BlendMode::Over;
        RowKernelTable table(&samplers, &canvas, 4, 1, &context);
        RowKernelSink sink(table);

        ThreadPool pool;
        pool.start(workers, 0);
        Projection projection(false);
        projection.setPool(pool);
        projection.reset(3, width, height);
        // The rectangles are nested: {0, 0, 150, 300}, {10, 30, 145, 260} and {20, 60, 140, 220}.
        // The inner sources end well before the canvas does, which leaves later bands in which
        // they can be released.
        for (int i = 0; i < 3; ++i)
            projection.footprints()[i] = {{10 * i, 30 * i, width - 5 * i, height - 40 * i}};
        const int live = liveStreamImages(), opened = fakeStreamOpenings;
        ASSERT_TRUE(projection.render({0, 0, width, height}, sink, -1, true, nullptr));
        // Workers are stopped before this thread reads the samplers and the canvas.
        pool.stop();
        int stillOpen = 0;
        for (const SamplerContext& s : samplers) stillOpen += s.ownsStream;
        // Openings minus images still owned gives the images freed: three opened and one still
        // held means two releases. A source sampled again after its release is opened again and
        // counts twice.
        EXPECT_GT(fakeStreamOpenings - opened - stillOpen, 0) << "no source was released during the render";
        EXPECT_EQ(liveStreamImages(), live + stillOpen) << "a release did not free its image";
        // Pixel (5, 10) lies left of the second and third footprints, so only source 0 covers it,
        // with the value {5, 10, 0, 65}. It guards against a render that drew nothing and would
        // still match its reference.
        EXPECT_FALSE(norv::test::samePixel(canvas.pixel<PixelRgba8>(5, 10), {255, 255, 255, 255}));

        // The single-worker pass sets the reference; the passes with 2 and 7 workers must match it
        // byte for byte.
        if (reference.empty())
            reference = canvas.snapshotPixels();
        else
            EXPECT_TRUE(canvas.snapshotPixels() == reference);
    }
}

} // namespace
