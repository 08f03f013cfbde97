/*
 * Checks how Projection turns a canvas rectangle into rows of source coordinates for a row sink. A
 * render cuts the rectangle into tiles of 64 x 64 pixels, clips them to the image footprints, maps
 * each piece and passes its rows to the sink, which records them here. Either prepareMappers or
 * prepareIdentity must set up the images before a render. The tests compare the recorded
 * coordinates with the mappers themselves, and also cover image order, release of finished rows,
 * worker threads, cancelling, progress and errors.
 */
#include "engine/geometry/Projection.h"

#include "RenderTestSupport.h"
#include "engine/geometry/ImageParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <new>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::FakeRenderList;
using norv::test::RecordingSink;
using QMRegistration::ImageDistortion;

// A canvas that covers the full turn and reaches from pole to pole, so no image falls outside it
// whatever its direction.
FrameGeometry sphericalCanvas(int w, int h)
{
    FrameGeometry f;
    f.set(ProjectionKind::Spherical, w, h, 0.0, -halfPi, halfPi, identityMatrix4(), nullptr, nullptr, 0.0,
          twoPi, 0.0);
    return f;
}

ImageParams photo(double yaw, double pitch, double roll, double hfov)
{
    ImageParams p;
    p.yaw = yaw;
    p.pitch = pitch;
    p.roll = roll;
    p.hfov = hfov;
    return p;
}

// Three overlapping photographs, one a circular fisheye, on a 720 x 360 equirectangular canvas.
FakeRenderList overlappingScene()
{
    FakeRenderList list;
    list.add(photo(20, 10, 5, 60), {400, 300});
    list.add(photo(55, -5, -8, 70), {300, 400});
    ImageParams fisheye = photo(350, 30, 0, 180);
    fisheye.distortion = std::make_unique<ImageDistortion>();
    fisheye.distortion->lensMode = 4;
    // The radius table is built for the same 500 x 400 pixels with which the image is added to the
    // list.
    fisheye.distortion->buildRadiusTable(500, 400);
    fisheye.circleRadius = 0.9;
    list.add(fisheye, {500, 400});
    return list;
}

// A projection whose images pass the canvas position through unchanged (kind 0 on both sides)
// and whose footprints the test sets itself.
void prepareIdentity(Projection& projection, int images, int width, int height)
{
    // The reset has to come first: it sets the number of images, and the loop then writes one
    // footprint list for each of them.
    projection.reset(images, width, height);
    for (int i = 0; i < images; ++i) projection.footprints()[i] = {{0, 0, width, height}};
}

// In exact mode the recorded coordinates must equal a direct call of the mapper bit for bit, so
// they are compared without a tolerance.
TEST(Projection, ExactRenderMapsEveryPixelOfEveryFootprint)
{
    const FakeRenderList list = overlappingScene();
    const FrameGeometry canvas = sphericalCanvas(720, 360);
    Projection projection(false);
    projection.prepareMappers(list, 720, 360, canvas, canvas, identityMatrix4(), false);
    RecordingSink sink(720, 360);
    IntRect area;
    EXPECT_TRUE(projection.render({0, 0, 720, 360}, sink, -1, false, &area));
    EXPECT_EQ(area, projection.clipToFootprints({0, 0, 720, 360}));

    int written = 0;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 720; ++x) {
            const RecordingSink::Pixel& p = sink.at(x, y);
            if (p.image < 0) continue;
            // Counted so that the test can't pass on a canvas where nothing was drawn.
            ++written;
            // The last image in list order whose footprint holds the pixel wrote it, exactly mapped.
            int expected = -1;
            // The loop doesn't stop at the first hit: a later image overwrites an earlier one,
            // just as its rows do in the sink. The right and lower edges of a footprint are
            // exclusive.
            for (int i = 0; i < 3; ++i)
                for (const IntRect& r : projection.footprints()[i])
                    if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) expected = i;
            ASSERT_EQ(p.image, expected) << x << "," << y;
            // mapBackward works in place: the canvas position goes in and the source position
            // comes out of the same object.
            SourceCoord c{double(x), double(y), 0};
            projection.mappers()[expected].mapBackward(c);
            EXPECT_EQ(p.coord.x, c.x);
            EXPECT_EQ(p.coord.y, c.y);
            EXPECT_EQ(p.coord.z, c.z);
        }
    EXPECT_GT(written, 20000);
}

TEST(Projection, TileRenderMapsAnEightPixelGridAndInterpolatesBetween)
{
    FakeRenderList list;
    list.add(photo(30, 20, 15, 90), {640, 480});
    const FrameGeometry canvas = sphericalCanvas(1440, 720);
    Projection projection(true);
    projection.prepareMappers(list, 1440, 720, canvas, canvas, identityMatrix4(), false);
    const Mapper& mapper = projection.mappers()[0];
    RecordingSink sink(1440, 720);

    // A piece 64 wide and 20 high (a render of exactly one tile): rows 0, 8, 16 and the last row
    // 19 are mapped on the grid x0, x0 + 8, ..., x0 + 56 and the last column x0 + 63; everything
    // else is linear between.
    const IntRect piece{100, 130, 164, 150};
    projection.render(piece, sink, -1, false, nullptr);
    auto exact = [&](int x, int y) {
        SourceCoord c{double(x), double(y), 0};
        mapper.mapBackward(c);
        return c;
    };
    for (int y = piece.y0; y < piece.y1; ++y) {
        // The offsets from the top of the piece are 0, 8, 16 and 19, which are canvas rows 130,
        // 138, 146 and 149. The last row is mapped itself because there is no grid row at 24 to
        // interpolate towards.
        const bool exactRow = (y - piece.y0) % 8 == 0 || y == piece.y1 - 1;
        for (int x = piece.x0; x < piece.x1; ++x) {
            const bool exactColumn = (x - piece.x0) % 8 == 0 || x == piece.x1 - 1;
            const SourceCoord got = sink.at(x, y).coord;
            const SourceCoord e = exact(x, y);
            ASSERT_GE(got.z, 0.0);
            if (exactRow && exactColumn) {
                EXPECT_EQ(got.x, e.x) << x << "," << y;
                EXPECT_EQ(got.y, e.y);
            } else {
                // A difference from the exact position proves that the pixel was interpolated; the
                // two checks below keep that difference under 0.2 source pixels.
                EXPECT_TRUE(got.x != e.x || got.y != e.y) << x << "," << y; // the mapping is not linear
                EXPECT_NEAR(got.x, e.x, 0.2);
                EXPECT_NEAR(got.y, e.y, 0.2);
            }
        }
    }

    // A piece five rows high is mapped row by row, each row on the grid.
    sink.calls.clear();
    // Five rows hold no second grid row 8 further down, so nothing can be interpolated vertically.
    projection.render({100, 160, 164, 165}, sink, -1, false, nullptr);
    ASSERT_EQ(sink.calls.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sink.calls[i].row, 160 + i);
    for (int y = 160; y < 165; ++y) {
        // Column 108 is 100 + 8 and lies on the grid in each of the rows, while 109 is
        // interpolated between 108 and 116.
        EXPECT_EQ(sink.at(108, y).coord.x, exact(108, y).x);
        EXPECT_NE(sink.at(109, y).coord.x, exact(109, y).x);
    }
}

TEST(Projection, TileRenderFindsTheEdgeOfTheCoverageByBisection)
{
    // A circular fisheye: outside its circle there is no source pixel.
    FakeRenderList list;
    ImageParams fisheye = photo(180, 0, 0, 180);
    fisheye.distortion = std::make_unique<ImageDistortion>();
    fisheye.distortion->lensMode = 4;
    fisheye.distortion->buildRadiusTable(600, 600);
    fisheye.circleRadius = 0.5;
    list.add(fisheye, {600, 600});
    const FrameGeometry canvas = sphericalCanvas(720, 360);
    // Both projections get the same image and canvas, and the exact one serves as the reference
    // for the one that works on the grid.
    Projection tiled(true), exact(false);
    tiled.prepareMappers(list, 720, 360, canvas, canvas, identityMatrix4(), false);
    exact.prepareMappers(list, 720, 360, canvas, canvas, identityMatrix4(), false);
    RecordingSink tiledSink(720, 360), exactSink(720, 360);
    tiled.render({0, 0, 720, 360}, tiledSink, -1, false, nullptr);
    exact.render({0, 0, 720, 360}, exactSink, -1, false, nullptr);

    int inside = 0, disagree = 0;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 720; ++x) {
            const RecordingSink::Pixel &t = tiledSink.at(x, y), &e = exactSink.at(x, y);
            // Footprints don't depend on the mode, so both sinks must have been given the same
            // pixels, including those for which no source exists.
            ASSERT_EQ(t.image, e.image);
            if (e.image < 0) continue;
            // A negative z marks a pixel without a source position.
            const bool exactHas = e.coord.z >= 0, tiledHas = t.coord.z >= 0;
            inside += exactHas;
            if (exactHas != tiledHas) {
                ++disagree;
                continue;
            }
            if (!tiledHas) {
                EXPECT_TRUE(t.coord.z == -1 || t.coord.z == -100);
                EXPECT_EQ(t.coord.x, -1);
            } else {
                EXPECT_NEAR(t.coord.x, e.coord.x, 0.5) << x << "," << y;
                EXPECT_NEAR(t.coord.y, e.coord.y, 0.5) << x << "," << y;
            }
        }
    EXPECT_GT(inside, 10000);
    // Only where the circle's edge crosses a grid span twice (near its tangents) can the grid
    // miss a pixel; everywhere else the edge is found to the pixel.
    EXPECT_LT(disagree, inside / 1000 + 1);
}

TEST(Projection, PiecesOfATileRunInCandidateOrderWithThePreferredImageLast)
{
    struct Case
    {
        const char* name;
        int preferred;
        // When set, the images keep their sorted order and the preferred one isn't moved to the
        // end: with image 1 preferred the order stays 0, 1, 2 and doesn't become 0, 2, 1.
        bool sort;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"list order", -1, false, {0, 1, 2}},
        {"preferred last", 0, false, {1, 2, 0}},
        {"sorted", 1, true, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Projection projection(false);
        // 128 x 64 pixels make two tiles side by side, and all three images cover both.
        prepareIdentity(projection, 3, 128, 64);
        RecordingSink sink(128, 64);
        projection.render({0, 0, 128, 64}, sink, c.preferred, c.sort, nullptr);
        for (int row : {0, 33, 63})
            for (int x0 : {0, 64}) {
                // The calls are filtered by one row and one tile, because only the order within a
                // tile matters to the result.
                std::vector<int> seen;
                for (const RecordingSink::Call& call : sink.calls)
                    if (call.row == row && call.x0 == x0) seen.push_back(call.image);
                EXPECT_EQ(seen, c.order) << "row " << row << " tile " << x0;
            }
        // Later rows overwrite earlier ones in the sink, so the image that comes last is the one
        // that remains visible.
        EXPECT_EQ(sink.at(5, 5).image, c.order.back());
    }
}

TEST(Projection, RendersNothingWhereNoFootprintMeetsTheRectangle)
{
    Projection projection(false);
    prepareIdentity(projection, 2, 256, 256);
    projection.footprints()[0] = {{0, 0, 50, 40}};
    projection.footprints()[1] = {{200, 100, 256, 150}, {10, 120, 20, 130}};
    // The result is the box around the clipped footprints, gaps included: the lowest edge is 150
    // from image 1, and the right edge 256.
    EXPECT_EQ(projection.clipToFootprints({0, 0, 256, 256}), (IntRect{0, 0, 256, 150}));

    RecordingSink sink(256, 256);
    // Starts with values that are neither result, so the check below shows that render wrote the
    // area even though it drew nothing.
    IntRect area{7, 7, 7, 7};
    projection.render({60, 160, 256, 256}, sink, -1, false, &area);
    EXPECT_EQ(area, (IntRect{-1, -1, -1, -1}));
    EXPECT_TRUE(sink.calls.empty());

    // Pieces are the tiles clipped to the footprints; nothing outside them is written.
    projection.render({0, 0, 256, 256}, sink, -1, false, &area);
    EXPECT_EQ(area, (IntRect{0, 0, 256, 150}));
    for (const RecordingSink::Call& call : sink.calls) {
        bool inside = false;
        // Each recorded row must fit whole into a single rectangle of its image; a row that
        // spanned two footprints would fail.
        for (const IntRect& r : projection.footprints()[call.image])
            inside |= call.x0 >= r.x0 && call.x1 <= r.x1 && call.row >= r.y0 && call.row < r.y1;
        EXPECT_TRUE(inside);
    }
    EXPECT_EQ(sink.at(15, 125).image, 1);
    // This pixel lies inside the box returned by clipToFootprints but in no footprint, so it must
    // stay unwritten.
    EXPECT_EQ(sink.at(25, 125).image, -1);
}

TEST(Projection, ReleasesRowsOnlyWhenEveryBandAboveHasFinished)
{
    // Three bands of one tile each on two workers. Band 0 is held until the worker that ran band 1
    // starts band 2: by then band 1 has finished out of order, and nothing may have been released.
    ThreadPool pool;
    pool.start(2, 0);
    Projection projection(false);
    projection.setPool(pool);
    prepareIdentity(projection, 1, 64, 192);

    // Holds the first row of band 0 until the gate opens, which keeps that band unfinished while
    // the other worker goes on.
    struct HoldingSink : RecordingSink
    {
        using RecordingSink::RecordingSink;
        std::mutex gateMutex;
        std::condition_variable gateOpened;
        bool open = false;
        std::atomic<int> rowsSeen{0};
        void renderRow(int image, int row, int x0, int x1, const SourceCoord* coords) override
        {
            // Counted before the wait, so the cancel test can tell that rows are being drawn even
            // while band 0 is held.
            ++rowsSeen;
            if (row == 0) {
                std::unique_lock lock(gateMutex);
                gateOpened.wait(lock, [this] { return open; });
            }
            RecordingSink::renderRow(image, row, x0, x1, coords);
        }
    } sink(64, 192, true);

    // Starts non-empty: the later check for an empty list then also proves that the snapshot was
    // taken.
    std::vector<int> releasedBeforeBandZero{-1};
    // The cancel test serves as a hook here and never cancels. It is asked about job 2 once a
    // worker is free for it, and with band 0 held that can only be the worker that has finished
    // band 1.
    projection.setCancelTest([&](int job) {
        if (job == 2 && sink.rowsSeen > 0) { // the run phase, not the splitting of band 2
            {
                std::lock_guard lock(sink.mutex);
                // The releases are copied before the gate opens; afterwards band 0 could finish
                // and add its own release to the list.
                releasedBeforeBandZero = sink.releases;
            }
            // The flag changes under the same mutex the waiting row holds while testing it, so the
            // wake-up can't be lost between its test and its wait.
            std::lock_guard lock(sink.gateMutex);
            sink.open = true;
            sink.gateOpened.notify_all();
        }
        return false;
    });
    EXPECT_TRUE(projection.render({0, 0, 64, 192}, sink, -1, false, nullptr));
    EXPECT_TRUE(releasedBeforeBandZero.empty());
    ASSERT_FALSE(sink.releases.empty());
    // A release names the top row of the last band it covers, and band 2 starts at row 128.
    EXPECT_EQ(sink.releases.back(), 128);
    EXPECT_TRUE(std::is_sorted(sink.releases.begin(), sink.releases.end()));
    pool.stop();
}

TEST(Projection, ReleaseStopsAtTheFirstBandStillRunning)
{
    // Four bands of one tile each on three workers. Band 2 finishes while bands 0 and 1 are held;
    // band 0 is let go when a worker moves on to band 3. Its release may cover band 0 only: band 1
    // still samples rows above band 2.
    ThreadPool pool;
    pool.start(3, 0);
    Projection projection(false);
    projection.setPool(pool);
    prepareIdentity(projection, 1, 64, 256);

    // Two gates, one for band 0 and one for band 1. The first is opened by the cancel test, the
    // second by the first release, so band 1 can't finish before band 0 has released its rows.
    struct GatedSink : RecordingSink
    {
        using RecordingSink::RecordingSink;
        std::mutex gateMutex;
        std::condition_variable gateOpened;
        bool bandZeroOpen = false;
        bool bandOneOpen = false;
        std::atomic<int> rowsSeen{0};
        void renderRow(int image, int row, int x0, int x1, const SourceCoord* coords) override
        {
            ++rowsSeen;
            // Rows 0 and 64 are the first rows of bands 0 and 1; each waits for its own gate.
            if (row == 0 || row == 64) {
                std::unique_lock lock(gateMutex);
                gateOpened.wait(lock, [&] { return row == 0 ? bandZeroOpen : bandOneOpen; });
            }
            RecordingSink::renderRow(image, row, x0, x1, coords);
        }
        void releaseRows(int row) override
        {
            // Recorded before the gate opens, so the release made by band 0 is in the list before
            // band 1 can go on and cause the next one.
            RecordingSink::releaseRows(row);
            open(bandOneOpen);
        }
        void open(bool& gate)
        {
            std::lock_guard lock(gateMutex);
            gate = true;
            gateOpened.notify_all();
        }
    } sink(64, 256, true);

    projection.setCancelTest([&](int job) {
        // Bands 0 and 1 hold two of the three workers, so the one that asks for job 3 has already
        // finished band 2.
        if (job == 3 && sink.rowsSeen > 0) sink.open(sink.bandZeroOpen);
        return false;
    });
    EXPECT_TRUE(projection.render({0, 0, 64, 256}, sink, -1, false, nullptr));
    pool.stop();
    ASSERT_FALSE(sink.releases.empty());
    // Band 0 alone gives 0. A value of 128 would mean that the finished band 2 had been released
    // past band 1, which was still running.
    EXPECT_EQ(sink.releases.front(), 0);
    EXPECT_EQ(sink.releases.back(), 192);
    EXPECT_TRUE(std::is_sorted(sink.releases.begin(), sink.releases.end()));
}

TEST(Projection, EmptyFirstBandDoesNotHoldBackReleases)
{
    // One worker runs the bands in order; with more, a later band may finish first and the first
    // release then covers several bands at once.
    ThreadPool pool;
    pool.start(1, 0);
    Projection projection(false);
    projection.setPool(pool);
    prepareIdentity(projection, 1, 64, 256);
    // The footprint starts at row 100, so band 0, rows 0 to 63, gets no job at all and nothing
    // would ever report it finished.
    projection.footprints()[0] = {{0, 100, 64, 256}};
    RecordingSink sink(64, 256, true);
    projection.render({0, 0, 64, 256}, sink, -1, false, nullptr);
    pool.stop();
    ASSERT_FALSE(sink.releases.empty());
    // Bands are counted from the top of the requested rectangle and not from the footprint: the
    // first one with work is rows 64 to 127, although only rows from 100 on are drawn.
    EXPECT_EQ(sink.releases.front(), 64);
    EXPECT_EQ(sink.releases.back(), 192);
}

TEST(Projection, OutputDoesNotDependOnTheNumberOfWorkers)
{
    const FakeRenderList list = overlappingScene();
    const FrameGeometry canvas = sphericalCanvas(720, 360);
    for (bool tileRender : {false, true}) {
        SCOPED_TRACE(tileRender ? "tile render" : "exact render");
        std::vector<RecordingSink::Pixel> reference;
        // The run with one worker comes first and becomes the reference, separately for each
        // render mode; 2 and 8 workers must then give equal pixels.
        for (int workers : {1, 2, 8}) {
            ThreadPool pool;
            pool.start(workers, 0);
            Projection projection(tileRender);
            projection.setPool(pool);
            projection.prepareMappers(list, 720, 360, canvas, canvas, identityMatrix4(), true);
            RecordingSink sink(720, 360);
            projection.render({0, 0, 720, 360}, sink, 1, false, nullptr);
            pool.stop();
            if (reference.empty())
                reference = sink.pixels;
            else
                EXPECT_TRUE(sink.pixels == reference) << workers << " workers";
        }
    }
}

TEST(Projection, CancelledJobsAreSkipped)
{
    Projection projection(false);
    prepareIdentity(projection, 1, 256, 64);
    // 256 x 64 pixels give one band of four tiles, numbered from the left. Jobs 0 and 1 cover
    // columns 0 to 127 and run, jobs 2 and 3 cover the rest and are skipped without stopping the
    // render.
    projection.setCancelTest([](int index) { return index >= 2; }); // jobs 2 and 3
    RecordingSink sink(256, 64);
    // Splitting asks the test with the band index (0): all four tiles become jobs.
    EXPECT_FALSE(projection.render({0, 0, 256, 64}, sink, -1, false, nullptr));
    EXPECT_EQ(sink.at(10, 10).image, 0);
    EXPECT_EQ(sink.at(100, 10).image, 0);
    EXPECT_EQ(sink.at(130, 10).image, -1);
    EXPECT_EQ(sink.at(250, 10).image, -1);
}

TEST(Projection, ReportsProgressWithinItsRange)
{
    ThreadPool stopped; // never started: the loop runs inline and reports before every job
    Projection projection(false);
    projection.setPool(stopped);
    prepareIdentity(projection, 1, 256, 128);
    RecordingSink sink(256, 128);
    std::vector<double> reported;
    // The render fills the second half of the progress: the first of 8 jobs reports (1 + 8) / 16 =
    // 0.5625 and the last 16 / 16 = 1.
    const ProgressShare range{0.5, 1.0, 1.0};
    projection.render(
        {0, 0, 256, 128}, sink, -1, false, nullptr, [&](double f) { reported.push_back(f); }, &range);
    ASSERT_EQ(reported.size(), 8u); // 8 jobs: 2 bands of 4 tiles
    for (std::size_t i = 0; i < reported.size(); ++i) EXPECT_DOUBLE_EQ(reported[i], (i + 1 + 8) / 16.0);

    reported.clear();
    // Without a range the same jobs report i / 8, from 0.125 up to 1. The first report is not 0,
    // because a job is counted when it begins.
    projection.render({0, 0, 256, 128}, sink, -1, false, nullptr, [&](double f) { reported.push_back(f); });
    ASSERT_EQ(reported.size(), 8u);
    EXPECT_DOUBLE_EQ(reported.front(), 1.0 / 8);
    EXPECT_DOUBLE_EQ(reported.back(), 1.0);
}

TEST(Projection, SerializedRenderTakesImagesLastFirstAndReleasesAtTheEnd)
{
    Projection projection(false);
    prepareIdentity(projection, 3, 64, 64);
    RecordingSink sink(64, 64, true);
    EXPECT_TRUE(projection.renderSerialized({0, 0, 64, 64}, sink));
    std::vector<int> order;
    for (const RecordingSink::Call& c : sink.calls)
        if (c.row == 10) order.push_back(c.image);
    EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
    ASSERT_FALSE(sink.releases.empty());
    EXPECT_EQ(sink.releases.back(), 0);

    // A cancel test that stops at image 1 stops the whole render before any job runs.
    RecordingSink cancelled(64, 64, true);
    // In a serialized render the cancel test receives image numbers. Image 2 would be drawn before
    // image 1, yet its rows must not appear either, so the question is settled before drawing
    // starts.
    projection.setCancelTest([](int image) { return image == 1; });
    EXPECT_FALSE(projection.renderSerialized({0, 0, 64, 64}, cancelled));
    EXPECT_TRUE(cancelled.calls.empty());
    EXPECT_TRUE(cancelled.releases.empty());
}

TEST(Projection, ErrorsOfTheRowSinkReachTheCaller)
{
    struct FailingSink : RecordingSink
    {
        using RecordingSink::RecordingSink;
        void renderRow(int image, int row, int x0, int x1, const SourceCoord* coords) override
        {
            // Row 70 belongs to the second band, so the error comes in the middle of a render,
            // after a band that can succeed.
            if (row == 70) throw std::bad_alloc();
            RecordingSink::renderRow(image, row, x0, x1, coords);
        }
    } failing(128, 128);
    Projection projection(false);
    prepareIdentity(projection, 1, 128, 128);
    EXPECT_THROW(projection.render({0, 0, 128, 128}, failing, -1, false, nullptr), std::bad_alloc);

    // The projection stays usable.
    RecordingSink sink(128, 128);
    // The same projection renders the same rectangle again, and its last pixel shows that the band
    // which failed before is now drawn.
    EXPECT_TRUE(projection.render({0, 0, 128, 128}, sink, -1, false, nullptr));
    EXPECT_EQ(sink.at(127, 127).image, 0);
}

TEST(Projection, DegenerateImagesRenderOnlyUnmappedOrFinitePositions)
{
    FakeRenderList list;
    // Angles of view that give no usable focal length for a flat picture: zero, a half turn,
    // negative and NaN. The image added after them has a normal angle but no pixels.
    for (double hfov : {0.0, 180.0, -5.0, std::nan("")}) list.add(photo(10, 0, 0, hfov), {400, 300});
    list.add(photo(10, 0, 0, 50), {0, 0});
    const FrameGeometry canvas = sphericalCanvas(360, 180);
    for (bool tileRender : {false, true}) {
        Projection projection(tileRender);
        projection.prepareMappers(list, 360, 180, canvas, canvas, identityMatrix4(), false);
        RecordingSink sink(360, 180);
        projection.render({0, 0, 360, 180}, sink, -1, false, nullptr);
        for (const RecordingSink::Pixel& p : sink.pixels) {
            if (p.image < 0) continue;
            // Only two outcomes are accepted: the marker for no source, with x at -1 and a
            // negative z, or finite coordinates with z at 0 or above. A NaN fails both, since its
            // comparisons are false.
            const bool unmapped = p.coord.x == -1 && p.coord.z < 0;
            EXPECT_TRUE(unmapped || (std::isfinite(p.coord.x) && std::isfinite(p.coord.y) && p.coord.z >= 0));
        }
    }
}

TEST(PerThreadCoordBuffer, GrowsToTheRequestedRows)
{
    SourceCoord* small = perThreadCoordBuffer(10, 0);
    // With 0 rows requested there is still room for one row of 10, and this is its last element.
    small[9] = SourceCoord{1, 2, 3};
    SourceCoord* large = perThreadCoordBuffer(64, 8);
    // A request for 8 rows of 64 must hold 9 rows: 64 * 9 - 1 = 575 is the last element of the
    // ninth.
    large[64 * 9 - 1] = SourceCoord{4, 5, 6}; // must be writable
    // Asking again for the same size on the same thread returns the same memory.
    EXPECT_EQ(perThreadCoordBuffer(64, 8), large);
}

} // namespace
