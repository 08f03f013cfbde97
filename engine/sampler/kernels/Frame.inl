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
template <class Kind, class Format, bool Wrap, class Source>
void sampleFrom(const Source& source, double x, double y, void* out)
{
    constexpr int n = Kind::taps;
    const int width = source.width;
    const int height = source.height;
    const double xr = Wrap && x >= width ? x - width : x;
    if (!(x >= -1.0) || !(y >= -1.0) || !(xr < width) || !(y < height)) {
        Format::writeEmpty(out);
        return;
    }
    // Adding 1 makes the conversion toward zero a floor on the accepted range.
    const int ix = int(xr + 1.0) - 1;
    const int iy = int(y + 1.0) - 1;
    const float fx = float(xr - ix);
    const float fy = float(y - iy);
    const typename Kind::Axis columns = Kind::axis(fx);
    const typename Kind::Axis rows = Kind::axis(fy);

    typename Kind::Accumulator sum;
    const int firstColumn = ix + 1 - n / 2;
    const int firstRow = iy + 1 - n / 2;
    if (firstColumn >= 0 && firstColumn <= width - n && firstRow >= 0 && firstRow <= height - n) {
        // The common case: the whole footprint inside, so no tap is skipped or wrapped. The same
        // taps in the same order as below, without a test per tap.
        for (int j = 0; j < n; ++j) {
            const auto row = source.pin(firstRow + j);
            const std::uint8_t* pixel = row.data() + std::size_t(firstColumn) * Format::bytes;
            for (int k = 0; k < n; ++k, pixel += Format::bytes)
                sum.add(Format::template load<Kind::domain>(pixel), columns, rows, k, j);
        }
    } else {
        for (int j = 0; j < n; ++j) {
            const int r = iy + j + 1 - n / 2;
            if (r < 0 || r >= height) continue;
            const auto row = source.pin(r);
            int c = ix + 1 - n / 2;
            if constexpr (Wrap) c = wrapOnce(c, width);
            for (int k = 0; k < n; ++k) {
                if (c >= 0 && c < width)
                    sum.add(Format::template load<Kind::domain>(row.data() + std::size_t(c) * Format::bytes),
                            columns, rows, k, j);
                c = Wrap ? wrapOnce(c + 1, width) : c + 1;
            }
        }
    }

    int nx = fx > 0.5f ? ix + 1 : ix;
    const int ny = fy > 0.5f ? iy + 1 : iy;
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
void sampleKernel(const SamplerTable* table, double x, double y, void* out)
{
    sampleFrom<Kind, Format, Wrap>(Source(table), x, y, out);
}
