// The row calls: a run of positions sampled in one call. Every kernel has one that takes the
// positions one by one; the 8-bit bilinear slots of the SSE units take four samples at a time
// where all four footprints lie inside the image (BilinearLanes), those of the FMA units eight
// first (BilinearEight), and hand the rest, one by one, to the kernel, so every byte is the
// kernel's.

template <SampleFn Kernel, int Bytes>
void sampleRowEach(const SamplerTable* table, const double* coords, int stride, int count, void* out)
{
    auto* o = static_cast<std::uint8_t*>(out);
    for (int i = 0; i < count; ++i, coords += stride, o += Bytes) Kernel(table, coords[0], coords[1], o);
}

// The rows a row call reads. In memory: the row-pointer table.
template <class Source> struct RowWindow
{
    explicit RowWindow(const Source& source) : rows(source.rows) {}
    const std::uint8_t* row(int r) { return rows[r]; }
    void nextGroup() {}

    const std::uint8_t* const* rows;
};

// A stream image: rows stay pinned from one group of samples to the next, since neighbouring
// samples read the same rows; a row is released only for a row that a later group needs and
// never while the current group reads it (16 places: a group reads at most 16 rows).
// Every pin is released when the call ends, an exception included.
template <> struct RowWindow<StreamSource>
{
    static constexpr int places = 16;

    explicit RowWindow(const StreamSource& s) : source(s) {}
    RowWindow(const RowWindow&) = delete;
    RowWindow& operator=(const RowWindow&) = delete;
    ~RowWindow()
    {
        for (int i = 0; i < places; ++i)
            if (held[i] >= 0) source.image->unlockRow(held[i], source.thread);
    }

    const std::uint8_t* row(int r)
    {
        for (int i = 0; i < places; ++i)
            if (held[i] == r) {
                group[i] = current;
                return pixels[i];
            }
        int place = next;
        while (held[place] >= 0 && group[place] == current) place = (place + 1) % places;
        next = (place + 1) % places;
        if (held[place] >= 0) {
            source.image->unlockRow(held[place], source.thread);
            held[place] = -1;
        }
        pixels[place] = source.image->lockRow(r, true, source.thread);
        held[place] = r;
        group[place] = current;
        return pixels[place];
    }
    void nextGroup() { ++current; }

    const StreamSource& source;
    int held[places] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int group[places] = {};
    const std::uint8_t* pixels[places] = {};
    int next = 0;
    int current = 1;
};

// A stream image seen through a row call's window: its rows are pinned once for the samples that
// share them, not once per tap and sample.
struct WindowSource
{
    RowWindow<StreamSource>* window;
    int width;
    int height;

    struct Row
    {
        const std::uint8_t* pixels;
        const std::uint8_t* data() const { return pixels; }
    };
    Row pin(int row) const { return {window->row(row)}; }
};

// The weights of one footprint row: column weight k times the row's weight, each product as
// the accumulator would form it, four at a time where the row has a multiple of four taps.
template <int N, class Axis> inline void rowWeights(const Axis& columns, float rowWeight, float* w)
{
    if constexpr (N % 4 == 0) {
        for (int k = 0; k < N; k += 4) vecStore(w + k, vecLoad(&columns.w[k]) * vecSplat(rowWeight));
    } else {
        for (int k = 0; k < N; ++k) w[k] = columns.w[k] * rowWeight;
    }
}

// Two samples whose footprints both lie inside a stream image seen through a row call's window,
// their taps interleaved: each sum is a chain of dependent steps, and two chains side by side keep
// the processor busy where one leaves it waiting. Each sum takes the same taps with the same
// weights in the same order as sampleFrom, so every bit agrees. Neighbours mostly share their
// rows, which are then looked up once.
template <class Kind, class Format, bool Wrap>
inline void samplePairInside(const WindowSource& source, const SamplePosition<Kind, Wrap>& a,
                             const SamplePosition<Kind, Wrap>& b, void* outA, void* outB)
{
    constexpr int n = Kind::taps;
    const typename Kind::Axis columnsA = Kind::axis(a.fx);
    const typename Kind::Axis rowsA = Kind::axis(a.fy);
    const typename Kind::Axis columnsB = Kind::axis(b.fx);
    const typename Kind::Axis rowsB = Kind::axis(b.fy);
    typename Kind::Accumulator sumA, sumB;
    for (int j = 0; j < n; ++j) {
        const std::uint8_t* rowA = source.pin(a.firstRow + j).data();
        const std::uint8_t* rowB = b.firstRow == a.firstRow ? rowA : source.pin(b.firstRow + j).data();
        const std::uint8_t* pixelA = rowA + std::size_t(a.firstColumn) * Format::bytes;
        const std::uint8_t* pixelB = rowB + std::size_t(b.firstColumn) * Format::bytes;
        alignas(16) float weightsA[n];
        alignas(16) float weightsB[n];
        rowWeights<n>(columnsA, rowsA.w[j], weightsA);
        rowWeights<n>(columnsB, rowsB.w[j], weightsB);
        for (int k = 0; k < n; ++k, pixelA += Format::bytes, pixelB += Format::bytes) {
            sumA.addWeighted(Format::template load<Kind::domain>(pixelA), weightsA[k]);
            sumB.addWeighted(Format::template load<Kind::domain>(pixelB), weightsB[k]);
        }
    }
    finishSample<Kind, Format, Wrap>(source, a, sumA, outA);
    finishSample<Kind, Format, Wrap>(source, b, sumB, outB);
}

// The row call of a kernel on a stream image: the kernel's own sample, position by position,
// over rows that stay pinned between neighbouring samples (a sample reads at most 8 rows).
template <class Kind, class Format, bool Wrap>
void windowedRowEach(const SamplerTable* table, const double* coords, int stride, int count, void* out)
{
    static_assert(Kind::taps <= RowWindow<StreamSource>::places);
    const StreamSource source(table);
    RowWindow<StreamSource> rows(source);
    const WindowSource windowed{&rows, source.width, source.height};
    auto* o = static_cast<std::uint8_t*>(out);
    int i = 0;
    // Neighbours two at a time where both footprints lie inside (a group then reads at most
    // 2 x taps rows, which the window must hold), for the kinds that sum weighted taps.
    if constexpr (2 * Kind::taps <= RowWindow<StreamSource>::places &&
                  requires(typename Kind::Accumulator sum) { sum.addWeighted(vecZero(), 0.0f); })
        for (; i + 2 <= count; i += 2, coords += 2 * stride, o += 2 * Format::bytes) {
            const int width = source.width, height = source.height;
            SamplePosition<Kind, Wrap> a, b;
            if (a.locate(coords[0], coords[1], width, height) && a.inside(width, height) &&
                b.locate(coords[stride], coords[stride + 1], width, height) && b.inside(width, height)) {
                rows.nextGroup();
                samplePairInside<Kind, Format, Wrap>(windowed, a, b, o, o + Format::bytes);
            } else {
                rows.nextGroup();
                sampleFrom<Kind, Format, Wrap>(windowed, coords[0], coords[1], o);
                rows.nextGroup();
                sampleFrom<Kind, Format, Wrap>(windowed, coords[stride], coords[stride + 1], o + Format::bytes);
            }
        }
    for (; i < count; ++i, coords += stride, o += Format::bytes) {
        rows.nextGroup();
        sampleFrom<Kind, Format, Wrap>(windowed, coords[0], coords[1], o);
    }
}

// Where the taps of a row call lie far apart in memory (a rotated or curved mapping crosses a
// source row every few samples), each group of samples would wait for its taps: the taps of the
// group this many samples ahead are requested early. Results do not depend on it.
inline constexpr int prefetchAhead = 32;

// Requests the cache lines of both tap rows of the sample at c; nothing outside the image.
template <class Source> [[gnu::always_inline]] inline void prefetchTaps(const Source& source, const double* c)
{
    const double x = c[0], y = c[1];
    if (!(x >= 0.0 && y >= 0.0 && x < double(source.width - 1) && y < double(source.height - 1))) return;
    const std::size_t offset = std::size_t(int(x)) * 4;
    const int row = int(y);
    _mm_prefetch(reinterpret_cast<const char*>(source.rows[row] + offset), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(source.rows[row + 1] + offset), _MM_HINT_T0);
}

template <bool Wrap, class Source, class Lanes = BilinearLanes, class Eight = BilinearEight>
void bilinearRowU8(const SamplerTable* table, const double* coords, int stride, int count, void* out)
{
    constexpr SampleFn kernel = &sampleKernel<KindBilinear, FormatU8, Wrap, Source>;
    auto* o = static_cast<std::uint8_t*>(out);
    int i = 0;
    if constexpr (Lanes::available) {
        const Source source(table);
        RowWindow<Source> rows(source);
        // Four samples from c into dst: one group when it is inside, else one by one.
        const auto four = [&](const double* c, std::uint8_t* dst) {
            typename Lanes::Positions p;
            if (Lanes::template inside<Wrap>(c, stride, source.width, source.height, p)) {
                const std::uint8_t* top[4];
                const std::uint8_t* bottom[4];
                rows.nextGroup();
                for (int k = 0; k < 4; ++k) {
                    top[k] = rows.row(p.row[k]);
                    bottom[k] = rows.row(p.row[k] + 1);
                }
                if (Lanes::sample(p, top, bottom, dst)) return;
            }
            for (int k = 0; k < 4; ++k) kernel(table, c[k * stride], c[k * stride + 1], dst + 4 * k);
        };
        if constexpr (Eight::available) {
            for (; i + 8 <= count; i += 8, coords += 8 * stride, o += 32) {
                if constexpr (requires { source.rows; }) // in memory: nothing to pin
                    if (i + prefetchAhead < count) prefetchTaps(source, coords + prefetchAhead * stride);
                typename Eight::Positions p;
                if (Eight::template inside<Wrap>(coords, stride, source.width, source.height, p)) {
                    const std::uint8_t* top[8];
                    const std::uint8_t* bottom[8];
                    rows.nextGroup();
                    for (int k = 0; k < 8; ++k) {
                        top[k] = rows.row(p.row[k]);
                        bottom[k] = rows.row(p.row[k] + 1);
                    }
                    if (Eight::sample(p, top, bottom, o)) continue;
                } else if (Eight::template rejected<Wrap>(coords, stride, source.width, source.height)) {
                    for (int k = 0; k < 8; ++k) FormatU8::writeEmpty(o + 4 * k);
                    continue;
                }
                four(coords, o);
                four(coords + 4 * stride, o + 16);
            }
        }
        for (; i + 4 <= count; i += 4, coords += 4 * stride, o += 16) four(coords, o);
    }
    for (; i < count; ++i, coords += stride, o += 4) kernel(table, coords[0], coords[1], o);
}
