/*
 * Checks how a SamplerContext obtains its source pixels, samples them and is copied, with the
 * image side replaced by hooks. The hooks cast each ImageEntry pointer back to a FakeEntry, so the
 * context's requests end up in that record's counters, which the tests read afterwards. Sampled
 * bytes are compared with oracleSample, run for the arithmetic family of the CPU variant in force,
 * because the families round differently. Hooks and variant are set through free functions, not on
 * a context, so the fixture puts both back after each test.
 */
#include "SamplerTestSupport.h"

#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/sampler/SamplerContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace norv::test {
namespace {

using QMRenderer::StreamImage;

// A project image as the context reaches it through the hooks: three image slots, the pixels a
// reload or a stream copy is made from, and counters of what was asked.
struct FakeEntry
{
    tbaseImageData* images[3] = {}; // the first, second and third image of the entry
    OracleImage pixels;
    bool reloadFails = false;
    bool streamFails = false;
    std::function<void()> duringStreamCopy; // runs inside the stream copy, before it returns
    std::atomic<int> reloads{0};
    std::atomic<int> masks{0};
    std::atomic<int> streamCopies{0};
    int lastChoice = -1;

    // The result is still the address of a FakeEntry: it may be passed around and cast back by
    // fake(), but must not be dereferenced as an ImageEntry.
    ImageEntry* handle() { return reinterpret_cast<ImageEntry*>(this); }
};

FakeEntry* fake(ImageEntry* entry)
{
    return reinterpret_cast<FakeEntry*>(entry);
}

// Installs hooks that serve FakeEntry records; restores the previous hooks when done.
class SamplerContextTest : public testing::Test
{
protected:
    void SetUp() override
    {
        saved = samplerSourceHooks();
        SamplerSourceHooks hooks;
        // Choice 2 maps to images[0], choice 1 to images[1] and everything else to images[2]. The
        // raw choice is recorded so that a test can see what the context passed, even when the
        // slot is null.
        hooks.entryImage = [](ImageEntry* e, int choice) {
            fake(e)->lastChoice = choice;
            return fake(e)->images[choice == 2 ? 0 : (choice == 1 ? 1 : 2)];
        };
        // The attempt is counted before the failure check, so failed reloads count too, and a
        // failed one returns before allocate(). Rows are copied one by one through rowPointer
        // because they need not lie next to each other in memory.
        hooks.reloadPixels = [](ImageEntry* e, tbaseImageData* image, ColourContext*) {
            ++fake(e)->reloads;
            if (fake(e)->reloadFails) return false;
            image->allocate();
            const OracleImage& p = fake(e)->pixels;
            for (int y = 0; y < p.height; ++y)
                std::memcpy(image->rowPointer(y), p.pixel(0, y),
                            std::size_t(p.width) * formatBytes(p.format));
            return true;
        };
        hooks.applyMask = [](ImageEntry* e, tbaseImageData*, bool) { ++fake(e)->masks; };
        // release() gives up the unique_ptr, so the returned image belongs to the caller from here
        // on; null reports a failed copy. The count rises before duringStreamCopy runs, so an
        // opening under way is already counted.
        hooks.toStreamImage = [](ImageEntry* e, tbaseImageData*, bool, ColourContext*) -> StreamImage* {
            FakeEntry* f = fake(e);
            ++f->streamCopies;
            if (f->duringStreamCopy) f->duringStreamCopy();
            return f->streamFails ? nullptr : toStreamImage(f->pixels).release();
        };
        // The fixture's own array serves as the default parameters: comparing addresses shows that
        // a context points at it, and reading its values shows whether something wrote through
        // that pointer.
        hooks.defaultParams = reinterpret_cast<ImageParams*>(&defaultParamsStandIn);
        setSamplerSourceHooks(hooks);
    }
    // Runs even when an ASSERT has left the test body early, so a variant forced inside a loop
    // does not leak into the next test.
    void TearDown() override
    {
        setSamplerSourceHooks(saved);
        clearSamplerCpuVariantOverride();
    }

    // An entry whose second image holds `pixels`.
    void makeEntry(FakeEntry& entry, const OracleImage& pixels)
    {
        entry.pixels = pixels;
        // The fixture owns the image and the entry keeps a raw pointer. Growth of the vector moves
        // the unique_ptrs but not the images, so pointers handed out earlier stay valid. Slots 0
        // and 2 stay null, so a context has to ask for choice 1 to find this image.
        images.push_back(toMemImage(pixels));
        entry.images[1] = images.back().get();
    }

    // The buffer starts as 0xA5 bytes, so a sample function that leaves bytes unwritten shows up
    // as a mismatch. The function is picked by int(format), which ties the order of `fns` to the
    // numbering of Fmt.
    std::vector<std::uint8_t> sample(SamplerContext& context, Fmt format, double x, double y)
    {
        std::vector<std::uint8_t> out(formatBytes(format), 0xA5);
        const ContextSampleFn fns[4] = {context.sampleU8, context.sampleU16, context.sampleHalf,
                                        context.sampleFloat};
        fns[int(format)](&context, x, y, out.data());
        return out;
    }

    SamplerSourceHooks saved;
    double defaultParamsStandIn[4] = {1, 2, 3, 4};
    std::vector<std::unique_ptr<tbaseImageData>> images;
    // The seed is fixed and gtest builds a new fixture for each test, so a test sees the same
    // images on every run, whichever tests ran before it.
    std::mt19937 random{11};
};

TEST_F(SamplerContextTest, StreamSourceOpensOnTheFirstSampleAndOwnsItsImage)
{
    FakeEntry entry;
    makeEntry(entry, randomImage(Fmt::U8, 9, 7, random));
    SamplerContext context(entry.handle(), 1, true, false, int(InterpolationKind::Bicubic), nullptr);
    EXPECT_EQ(entry.streamCopies, 0); // never sampled, never opened
    EXPECT_EQ(context.highestRow, -1);
    std::uint8_t expected[4];
    // The expected pixel comes from kind 1, the same number the stream image's table must hold at
    // the end of this test. The variant is not forced here, so the family is derived from whatever
    // this processor runs.
    oracleSample(entry.pixels, 1, false, familyOf(currentSamplerCpuVariant()), 3.3, 2.6, expected);
    EXPECT_EQ(sample(context, Fmt::U8, 3.3, 2.6), std::vector<std::uint8_t>(expected, expected + 4));
    // A second sample must reuse the opened image: the count below stays at 1.
    sample(context, Fmt::U8, 1, 1);
    EXPECT_EQ(entry.streamCopies, 1);
    EXPECT_TRUE(context.ownsStream);
    EXPECT_EQ(context.highestRow, -100);
    EXPECT_FALSE(context.failed());
    EXPECT_EQ(int(context.streamImage.load()->samplerTable.kind), 1);
}

TEST_F(SamplerContextTest, ThreadsRacingOnAFreshSourceOpenItOnceAndAllSample)
{
    FakeEntry entry;
    makeEntry(entry, randomImage(Fmt::Float, 12, 10, random));
    SamplerContext context(entry.handle(), 1, true, false, int(InterpolationKind::Lanczos3), nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // Lives until the lambda returns, so the thread is registered for all of its samples.
            const EngineThreadRegistration registration;
            for (int i = 0; i < 50; ++i) {
                // The positions run over the 12 by 10 image and slightly past its borders: x from
                // -0.7 to 11.3, y from -0.3 to 9.7. For t = 1 and i = 3, x is 53 % 13 - 0.7 = 0.3
                // and y is 2.7.
                const double x = (t * 50 + i) % 13 - 0.7, y = i % 11 - 0.3;
                std::uint8_t expected[16];
                oracleSample(entry.pixels, 6, false, familyOf(currentSamplerCpuVariant()), x, y, expected);
                if (sample(context, Fmt::Float, x, y) != std::vector<std::uint8_t>(expected, expected + 16))
                    ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(entry.streamCopies, 1);
    // Each row pinned while sampling must have been released again, whichever thread pinned it.
    EXPECT_EQ(pinnedTotal(*context.streamImage.load()), 0);
}

// The blending code opens sources ahead of a render without the load lock: a second thread that
// finds the opening under way waits for it instead of returning without a source.
TEST_F(SamplerContextTest, ASecondOpenerWaitsForTheOpeningUnderWay)
{
    FakeEntry entry;
    makeEntry(entry, randomImage(Fmt::U8, 5, 5, random));
    SamplerContext context(entry.handle(), 1, true, false, 0, nullptr);
    std::thread second;
    bool secondSawImage = false;
    std::mutex m;
    std::condition_variable cv;
    bool secondStarted = false;
    // Runs inside the first opener's stream copy, so the second thread starts while the opening is
    // unfinished. It waits just for the started flag: joining here would deadlock, since the
    // second thread waits for the opening and the opening would wait for the join.
    entry.duringStreamCopy = [&] {
        second = std::thread([&] {
            {
                std::lock_guard lock(m);
                secondStarted = true;
            }
            cv.notify_all();
            context.openStreamImage(nullptr, 0);
            secondSawImage = context.streamImage.load() != nullptr;
        });
        std::unique_lock lock(m);
        // The predicate covers the case where the second thread sets the flag and notifies before
        // this wait begins.
        cv.wait(lock, [&] { return secondStarted; });
    };
    context.openStreamImage(nullptr, 0);
    // The join also orders the second thread's write to the plain bool secondSawImage before the
    // read below.
    second.join();
    EXPECT_TRUE(secondSawImage);
    EXPECT_EQ(entry.streamCopies, 1);
}

TEST_F(SamplerContextTest, ASourceThatCannotBeOpenedGivesTheEmptyPixelAndFlagsTheContext)
{
    FakeEntry entry;
    makeEntry(entry, randomImage(Fmt::Half, 5, 5, random));
    entry.streamFails = true;
    SamplerContext context(entry.handle(), 1, true, false, 1, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sample(context, Fmt::Half, 2, 2), emptyPixel(Fmt::Half));
    EXPECT_TRUE(context.failed());
    EXPECT_EQ(entry.streamCopies, 1); // not tried again for every sample

    // An entry without the chosen image fails the same way.
    FakeEntry noImage;
    // No slot of this entry is filled, so choice 0 gets a null third image. The stream copy is not
    // even needed for the failure: streamFails is left false here.
    SamplerContext missing(noImage.handle(), 0, true, false, 1, nullptr);
    EXPECT_EQ(sample(missing, Fmt::U8, 0, 0), emptyPixel(Fmt::U8));
    EXPECT_TRUE(missing.failed());
}

TEST_F(SamplerContextTest, InMemorySourceIsReloadedOnceAndAFailedReloadGivesEmptyPixels)
{
    FakeEntry entry;
    makeEntry(entry, randomImage(Fmt::U16, 7, 6, random));
    // Drops the pixels but keeps the image object, as `images` holds raw pointers and this is the
    // image's own release(). The constructor then finds an image without pixels and reloads it
    // straight away, unlike a stream source, which waits for the first sample.
    entry.images[1]->release();
    SamplerContext context(entry.handle(), 1, false, true, 0, nullptr);
    EXPECT_EQ(entry.reloads, 1);
    EXPECT_EQ(entry.masks, 1);
    EXPECT_FALSE(context.failed());
    std::uint8_t expected[8];
    // The reload hook refilled the image from entry.pixels, so the model can work from the same
    // pixels.
    oracleSample(entry.pixels, 0, false, familyOf(currentSamplerCpuVariant()), 2.5, 3.25, expected);
    EXPECT_EQ(sample(context, Fmt::U16, 2.5, 3.25), std::vector<std::uint8_t>(expected, expected + 8));
    const SamplerContext copy(context); // pixels present: no second reload
    EXPECT_EQ(entry.reloads, 1);

    FakeEntry broken;
    makeEntry(broken, randomImage(Fmt::U16, 7, 6, random));
    broken.images[1]->release();
    broken.reloadFails = true;
    SamplerContext failing(broken.handle(), 1, false, false, 0, nullptr);
    EXPECT_TRUE(failing.failed());
    // The mask step must be skipped when the reload fails, since there are no pixels to apply it
    // to.
    EXPECT_EQ(broken.masks, 0);
    EXPECT_EQ(sample(failing, Fmt::U16, 2.5, 3.25), emptyPixel(Fmt::U16));
}

TEST_F(SamplerContextTest, CopiesNeverOwnAStreamImageAndShareOnlyOneTheSourceDoesNotOwn)
{
    FakeEntry entry;
    makeEntry(entry, randomImage(Fmt::U8, 6, 6, random));
    auto owner = std::make_unique<SamplerContext>(entry.handle(), 1, true, false, 0, nullptr);
    sample(*owner, Fmt::U8, 1, 1);
    StreamImage* opened = owner->streamImage;
    ASSERT_NE(opened, nullptr);
    {
        // The inner scope ends the copy's life before the owner is checked again. A copy starts
        // without an image because the owner's belongs to the owner alone; sharing it would leave
        // the copy with a dangling pointer once the owner is gone.
        SamplerContext copy(*owner);
        EXPECT_EQ(copy.streamImage.load(), nullptr);
        EXPECT_FALSE(copy.ownsStream);
        sample(copy, Fmt::U8, 1, 1); // opens its own
        EXPECT_EQ(entry.streamCopies, 2);
        EXPECT_TRUE(copy.ownsStream);
        EXPECT_NE(copy.streamImage.load(), opened);
    }
    EXPECT_EQ(owner->streamImage.load(), opened); // the copy's end left the owner's image alone
    // Samples through the owner once more, after the copy and its own image are gone.
    sample(*owner, Fmt::U8, 2, 2);

    SamplerContext sharing(*owner);
    // `sharing` was copied from an owner, so it starts with no image and ownsStream false; setting
    // the pointer by hand makes it a borrower. Locals are destroyed in reverse order, so `owner`,
    // which frees the image, outlives both borrowers.
    sharing.streamImage = opened; // a context that shares an image it does not own
    const SamplerContext sharedCopy(sharing);
    EXPECT_EQ(sharedCopy.streamImage.load(), opened);
    EXPECT_FALSE(sharedCopy.ownsStream);
    sharing.streamImage = nullptr;
}

TEST_F(SamplerContextTest, CopiesShareTheParametersPointerAndNeverWriteThroughIt)
{
    FakeEntry entry;
    makeEntry(entry, randomImage(Fmt::U8, 4, 4, random));
    double mine[4] = {5, 6, 7, 8};
    double theirs[4] = {9, 10, 11, 12};
    SamplerContext a(entry.handle(), 1, false, false, 1, nullptr);
    EXPECT_EQ(a.params, reinterpret_cast<ImageParams*>(defaultParamsStandIn));
    a.params = reinterpret_cast<ImageParams*>(mine);
    SamplerContext b(entry.handle(), 1, false, false, 1, nullptr);
    b.params = reinterpret_cast<ImageParams*>(theirs);
    // Assignment must replace b's pointer, not copy values through it. Otherwise theirs[0] would
    // turn from 9 into 5, the first value of `mine`; the copy constructor would likewise turn the
    // defaults' first value from 1 into 5.
    b = a;
    EXPECT_EQ(b.params, a.params);
    const SamplerContext c(a);
    EXPECT_EQ(c.params, a.params);
    EXPECT_EQ(theirs[0], 9);
    EXPECT_EQ(defaultParamsStandIn[0], 1);
}

TEST_F(SamplerContextTest, DefaultContextsAndContextListsAndInvalidKinds)
{
    SamplerContext none;
    EXPECT_EQ(none.kind, 1);
    EXPECT_EQ(none.imageChoice, 2);
    EXPECT_EQ(none.params, reinterpret_cast<ImageParams*>(defaultParamsStandIn));
    // With no entry behind it, a default context still has callable functions for the four
    // formats, and they answer with the empty pixel.
    for (Fmt f : allFormats) EXPECT_EQ(sample(none, f, 0, 0), emptyPixel(f));

    // The list starts with three contexts to show that earlier content is replaced, not added to:
    // no entries must give an empty list, and two entries exactly two contexts in the same order.
    std::vector<SamplerContext> list(3);
    makeSamplerContexts({}, list, 1, nullptr);
    EXPECT_TRUE(list.empty());

    FakeEntry first, second;
    makeEntry(first, randomImage(Fmt::U8, 5, 4, random));
    makeEntry(second, randomImage(Fmt::U8, 5, 4, random));
    makeSamplerContexts({first.handle(), second.handle()}, list, int(InterpolationKind::Nearest), nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].image, second.images[1]);
    EXPECT_EQ(list[1].imageChoice, 1);
    EXPECT_FALSE(list[1].streamSource);
    // Nearest at whole coordinates must return the stored pixel itself, so no model is needed.
    EXPECT_EQ(sample(list[1], Fmt::U8, 3, 2),
              std::vector<std::uint8_t>(second.pixels.pixel(3, 2), second.pixels.pixel(3, 2) + 4));

    // Any choice but 1 and 2 takes the third image.
    FakeEntry third;
    SamplerContext chooser(third.handle(), 0, false, false, 1, nullptr);
    EXPECT_EQ(third.lastChoice, 0);

    // Kind 13 is stored and changes nothing else.
    const ContextSampleFn before = list[0].sampleU8;
    // The function pointer stays as it was, so the context goes on sampling 8-bit pixels with the
    // kind set before, Nearest, although `kind` reads 13.
    list[0].setKind(13, false);
    EXPECT_EQ(list[0].kind, 13);
    EXPECT_EQ(list[0].sampleU8, before);
}

// The 8-bit row call of a stream image takes neighbours two at a time where both footprints lie
// inside: along a mapped row (small steps, rows crossed every few samples) every pair, every pair
// with one sample at an edge, outside or rejected, and the odd sample at the end must give the
// kernel's own pixels, for every kind, wrap flag and variant.
TEST_F(SamplerContextTest, StreamRowCallsGiveTheKernelsPixelsInPairs)
{
    FakeEntry entry;
    makeEntry(entry, randomImage(Fmt::U8, 23, 17, random));
    constexpr int count = 101;
    std::vector<double> coords;
    // The moduli are odd, so special samples fall on even and odd indices in turn and meet both
    // places of a pair: 5 is odd, 18 is even. Later lines win where two match: i = 83 fits the
    // first and the last, so x becomes 23 + 83 % 3 = 25, which wrap takes back to 2. With 101
    // samples, index 100 is left without a partner.
    for (int i = 0; i < count; ++i) {
        double x = 0.4 + i * 0.213, y = 5.1 + i * 0.087;
        if (i % 13 == 5) x = 21.6;          // a footprint across the right edge
        if (i % 17 == 8) y = 0.3;           // across the top
        if (i % 19 == 11) x = -3.0;         // rejected
        if (i % 23 == 14) x = 23.0 + i % 3; // past the width: rejected, or taken back by wrap
        coords.insert(coords.end(), {x, y, -1.0});
    }
    for (SamplerCpuVariant variant : availableVariants()) {
        forceSamplerCpuVariant(variant);
        for (int kind : allKinds)
            for (bool wrap : {false, true}) {
                SamplerContext context(entry.handle(), 1, true, false, kind, nullptr);
                // The constructor takes no wrap flag, so the kind is set again together with it.
                context.setKind(kind, wrap);
                // sampleRowU8For names the single-sample function that the row function belongs
                // to; equality means the row call matches the kind and wrap flag just set.
                ASSERT_EQ(context.sampleRowU8For, context.sampleU8);
                std::vector<std::uint8_t> row(count * 4);
                // Nothing has been sampled through this context yet, so the row call itself has to
                // open the stream source. The stride of 3 steps over the -1.0 in each triple.
                context.sampleRowU8(&context, coords.data(), 3, count, row.data());
                for (int i = 0; i < count; ++i) {
                    const double x = coords[3 * i], y = coords[3 * i + 1];
                    std::uint8_t expected[4];
                    oracleSample(entry.pixels, kind, wrap, familyOf(variant), x, y, expected);
                    ASSERT_EQ(std::vector<std::uint8_t>(row.begin() + 4 * i, row.begin() + 4 * i + 4),
                              std::vector<std::uint8_t>(expected, expected + 4))
                        << samplerCpuVariantName(variant) << " kind " << kind << (wrap ? " wrap" : "")
                        << " sample " << i << " at " << x << ", " << y;
                }
            }
    }
}

// Through a context every kind, format, wrap flag, source and variant gives the pixel of the
// image's own kernel, and the 8-bit row call the same pixels.
TEST_F(SamplerContextTest, ContextFunctionsGiveTheKernelsPixels)
{
    for (Fmt format : allFormats) {
        FakeEntry entry;
        makeEntry(entry, randomImage(format, 8, 6, random));
        for (SamplerCpuVariant variant : availableVariants()) {
            forceSamplerCpuVariant(variant);
            for (int kind : allKinds)
                for (bool wrap : {false, true})
                    for (bool stream : {false, true}) {
                        SamplerContext context(entry.handle(), 1, stream, false, kind, nullptr);
                        context.setKind(kind, wrap);
                        // The 8-bit row call on the same positions (x, y, and a skipped third value).
                        std::vector<double> coords;
                        std::vector<std::uint8_t> row(12 * 4);
                        // The twelve positions start outside the 8 by 6 image and run past its
                        // width. At i = 7, x is 8.39 and y is 3.37: beyond the last column without
                        // wrap, taken back to 0.39 with it.
                        for (int i = 0; i < 12; ++i)
                            coords.insert(coords.end(), {i * 1.37 - 1.2, i * 0.61 - 0.9, 0.0});
                        // For the other formats `row` keeps its zeros and is not compared. For a
                        // stream source this call comes before the single samples, so it is the
                        // one that opens the image.
                        if (format == Fmt::U8) {
                            ASSERT_EQ(context.sampleRowU8For, context.sampleU8);
                            context.sampleRowU8(&context, coords.data(), 3, 12, row.data());
                        }
                        for (int i = 0; i < 12; ++i) {
                            const double x = coords[3 * i], y = coords[3 * i + 1];
                            std::uint8_t expected[16];
                            oracleSample(entry.pixels, kind, wrap, familyOf(variant), x, y, expected);
                            const std::vector<std::uint8_t> want(expected, expected + formatBytes(format));
                            ASSERT_EQ(sample(context, format, x, y), want)
                                << samplerCpuVariantName(variant) << " kind " << kind << " "
                                << formatName(format) << (wrap ? " wrap" : "")
                                << (stream ? " stream" : " memory") << " at " << x << ", " << y;
                            if (format == Fmt::U8) {
                                ASSERT_EQ(
                                    std::vector<std::uint8_t>(row.begin() + 4 * i, row.begin() + 4 * i + 4),
                                    want)
                                    << "row call: " << samplerCpuVariantName(variant) << " kind " << kind
                                    << (wrap ? " wrap" : "") << (stream ? " stream" : " memory") << " at "
                                    << x;
                            }
                        }
                    }
        }
    }
}

} // namespace
} // namespace norv::test
