// The one kernel template of the interpolating and gradient kinds: every kind, format, wrap flag
// and source of this unit is an instance of sampleKernel.
//
// Positions are pixel coordinates with the pixel centres at the integers. A position is rejected
// before any row is read when x < -1, y < -1, x >= W or y >= H (NaN fails; a wrap slot first
// takes one width off an x >= W, so it accepts -1 <= x < 2W). The footprint of N x N taps starts
// N/2 - 1 pixels before floor(x) and floor(y); taps outside the image are skipped, never clamped,
// and rows are taken top to bottom, columns left to right, one row pinned at a time. The result
// is written only when the kind accepts the sum and the nearest pixel (a fraction above 0.5 goes
// up) lies inside; its fourth channel is that pixel's. Everything else writes the empty pixel.
// Where a sample lies: its footprint's first column and row and the fractions, as sampleFrom
// finds them before any row is read.
template <class Kind, bool Wrap> struct SamplePosition
{
    int ix, iy;
    float fx, fy;
    int firstColumn, firstRow;

    // False for a position rejected before any row is read.
    bool locate(double x, double y, int width, int height)
    {
        constexpr int n = Kind::taps;
        const double xr = Wrap && x >= width ? x - width : x;
        if (!(x >= -1.0) || !(y >= -1.0) || !(xr < width) || !(y < height)) return false;
        // Adding 1 makes the conversion toward zero a floor on the accepted range.
        ix = int(xr + 1.0) - 1;
        iy = int(y + 1.0) - 1;
        fx = float(xr - ix);
        fy = float(y - iy);
        firstColumn = ix + 1 - n / 2;
        firstRow = iy + 1 - n / 2;
        return true;
    }
    // The whole footprint inside: no tap is skipped or wrapped.
    bool inside(int width, int height) const
    {
        constexpr int n = Kind::taps;
        return firstColumn >= 0 && firstColumn <= width - n && firstRow >= 0 && firstRow <= height - n;
    }
};

// The last step of a sample: written when the kind accepts the sum and the nearest pixel (a
// fraction above 0.5 goes up) lies inside, with that pixel's fourth channel; else the empty pixel.
template <class Kind, class Format, bool Wrap, class Source>
inline void finishSample(const Source& source, const SamplePosition<Kind, Wrap>& at,
                         const typename Kind::Accumulator& sum, void* out)
{
    const int width = source.width;
    const int height = source.height;
    int nx = at.fx > 0.5f ? at.ix + 1 : at.ix;
    const int ny = at.fy > 0.5f ? at.iy + 1 : at.iy;
    if constexpr (Wrap) nx = wrapOnce(nx, width);
    if (!sum.accepted() || nx < 0 || nx >= width || ny < 0 || ny >= height) {
        Format::writeEmpty(out);
        return;
    }
    Format::template storeColour<Kind::domain>(out, sum.result());
    const auto nearest = source.pin(ny);
    copyFourthChannel<Format>(out, nearest.data() + std::size_t(nx) * Format::bytes);
}

template <class Kind, class Format, bool Wrap, class Source>
void sampleFrom(const Source& source, double x, double y, void* out)
{
    constexpr int n = Kind::taps;
    const int width = source.width;
    const int height = source.height;
    SamplePosition<Kind, Wrap> at;
    if (!at.locate(x, y, width, height)) {
        Format::writeEmpty(out);
        return;
    }
    const typename Kind::Axis columns = Kind::axis(at.fx);
    const typename Kind::Axis rows = Kind::axis(at.fy);

    typename Kind::Accumulator sum;
    if (at.inside(width, height)) {
        // The common case: the same taps in the same order as below, without a test per tap.
        for (int j = 0; j < n; ++j) {
            const auto row = source.pin(at.firstRow + j);
            const std::uint8_t* pixel = row.data() + std::size_t(at.firstColumn) * Format::bytes;
            for (int k = 0; k < n; ++k, pixel += Format::bytes)
                sum.add(Format::template load<Kind::domain>(pixel), columns, rows, k, j);
        }
    } else {
        for (int j = 0; j < n; ++j) {
            const int r = at.firstRow + j;
            if (r < 0 || r >= height) continue;
            const auto row = source.pin(r);
            int c = at.firstColumn;
            if constexpr (Wrap) c = wrapOnce(c, width);
            for (int k = 0; k < n; ++k) {
                if (c >= 0 && c < width)
                    sum.add(Format::template load<Kind::domain>(row.data() + std::size_t(c) * Format::bytes),
                            columns, rows, k, j);
                c = Wrap ? wrapOnce(c + 1, width) : c + 1;
            }
        }
    }
    finishSample<Kind, Format, Wrap>(source, at, sum, out);
}

template <class Kind, class Format, bool Wrap, class Source>
void sampleKernel(const SamplerTable* table, double x, double y, void* out)
{
    sampleFrom<Kind, Format, Wrap>(Source(table), x, y, out);
}
