// Eight 8-bit bilinear samples at once for the row calls of the FMA units, whose processors all
// have 256-bit float vectors: the positions, weights, multiply-adds, the product with the inverse
// sum and the rounding run on eight lanes, each lane through exactly the operations BilinearLanes
// performs on four (the same instructions at twice the width, so the same bits); the integer
// steps (tap transposition, channel extraction, packing) stay in 128-bit halves of four samples.
// Opened inside norv::cpu_<variant> after BilinearLanes.

struct BilinearEight
{
    static constexpr bool available = true;

    struct Positions
    {
        alignas(16) std::int32_t column[8];
        alignas(16) std::int32_t row[8];
        __m256 fx;
        __m256 fy;
    };

    // BilinearLanes::fractions on four positions.
    static __m128 fractions(__m256d v, double limit, __m128i& floors, __m256d& inside)
    {
        const __m256d shifted = _mm256_add_pd(v, _mm256_set1_pd(1.0));
        inside = _mm256_and_pd(_mm256_cmp_pd(shifted, _mm256_set1_pd(1.0), _CMP_GE_OQ),
                               _mm256_cmp_pd(shifted, _mm256_set1_pd(limit), _CMP_LT_OQ));
        floors = _mm_sub_epi32(_mm256_cvttpd_epi32(shifted), _mm_set1_epi32(1));
        return _mm256_cvtpd_ps(_mm256_sub_pd(v, _mm256_cvtepi32_pd(floors)));
    }

    // Reads eight positions; true when every footprint lies wholly inside the image.
    template <bool Wrap>
    [[gnu::always_inline]] static bool inside(const double* coords, int stride, int width, int height,
                                              Positions& p)
    {
        const auto four = [&](int first, int offset) {
            const double* c = coords + first * stride + offset;
            return _mm256_setr_pd(c[0], c[stride], c[2 * stride], c[3 * stride]);
        };
        __m256d x0 = four(0, 0), x1 = four(4, 0);
        const __m256d y0 = four(0, 1), y1 = four(4, 1);
        if constexpr (Wrap) {
            const __m256d w = _mm256_set1_pd(double(width));
            x0 = _mm256_sub_pd(x0, _mm256_and_pd(_mm256_cmp_pd(x0, w, _CMP_GE_OQ), w));
            x1 = _mm256_sub_pd(x1, _mm256_and_pd(_mm256_cmp_pd(x1, w, _CMP_GE_OQ), w));
        }
        __m128i c0, c1, r0, r1;
        __m256d in0, in1, in2, in3;
        const __m128 fx0 = fractions(x0, double(width), c0, in0);
        const __m128 fx1 = fractions(x1, double(width), c1, in1);
        const __m128 fy0 = fractions(y0, double(height), r0, in2);
        const __m128 fy1 = fractions(y1, double(height), r1, in3);
        const int all = _mm256_movemask_pd(_mm256_and_pd(_mm256_and_pd(in0, in2), _mm256_and_pd(in1, in3)));
        if (all != 15) return false;
        p.fx = _mm256_set_m128(fx1, fx0);
        p.fy = _mm256_set_m128(fy1, fy0);
        _mm_store_si128(reinterpret_cast<__m128i*>(p.column), c0);
        _mm_store_si128(reinterpret_cast<__m128i*>(p.column + 4), c1);
        _mm_store_si128(reinterpret_cast<__m128i*>(p.row), r0);
        _mm_store_si128(reinterpret_cast<__m128i*>(p.row + 4), r1);
        return true;
    }

    // True when the kernel's entry test rejects all eight positions (the same comparisons in
    // double: x >= -1, y >= -1, x less one width where the wrap slot takes it off < W, y < H;
    // NaN fails), so that each sample is the empty pixel, written without reading a row.
    template <bool Wrap>
    [[gnu::always_inline]] static bool rejected(const double* coords, int stride, int width, int height)
    {
        const __m256d w = _mm256_set1_pd(double(width)), h = _mm256_set1_pd(double(height));
        const __m256d lowest = _mm256_set1_pd(-1.0);
        const auto accepted = [&](const double* c) {
            const __m256d x = _mm256_setr_pd(c[0], c[stride], c[2 * stride], c[3 * stride]);
            const __m256d y = _mm256_setr_pd(c[1], c[stride + 1], c[2 * stride + 1], c[3 * stride + 1]);
            __m256d xr = x;
            if constexpr (Wrap) xr = _mm256_sub_pd(x, _mm256_and_pd(_mm256_cmp_pd(x, w, _CMP_GE_OQ), w));
            return _mm256_and_pd(
                _mm256_and_pd(_mm256_cmp_pd(x, lowest, _CMP_GE_OQ), _mm256_cmp_pd(y, lowest, _CMP_GE_OQ)),
                _mm256_and_pd(_mm256_cmp_pd(xr, w, _CMP_LT_OQ), _mm256_cmp_pd(y, h, _CMP_LT_OQ)));
        };
        return _mm256_movemask_pd(_mm256_or_pd(accepted(coords), accepted(coords + 4 * stride))) == 0;
    }

    // The eight pixels of the samples at `p` (BilinearLanes::sample on eight lanes). False
    // (nothing written) when a weight sum is not accepted.
    [[gnu::always_inline]] static bool sample(const Positions& p, const std::uint8_t* const* top,
                                              const std::uint8_t* const* bottom, std::uint8_t* out)
    {
        const __m256 one = _mm256_set1_ps(1.0f);
        const __m256 cx0 = _mm256_sub_ps(one, p.fx), cx1 = p.fx;
        const __m256 ry0 = _mm256_sub_ps(one, p.fy), ry1 = p.fy;
        const __m256 w0 = _mm256_mul_ps(cx0, ry0), w1 = _mm256_mul_ps(cx1, ry0);
        const __m256 w2 = _mm256_mul_ps(cx0, ry1), w3 = _mm256_mul_ps(cx1, ry1);
        const __m256 sum =
            _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_setzero_ps(), w0), w1), w2), w3);
        if (_mm256_movemask_ps(_mm256_cmp_ps(sum, _mm256_set1_ps(0.6f), _CMP_LT_OQ)) != 0) return false;

        // Taps in the kernel's order, transposed per half as BilinearLanes does: t[h][k] holds
        // tap k of samples 4h .. 4h + 3.
        __m128i t[2][4];
        for (int h = 0; h < 2; ++h) {
            const auto taps = [&](int i) {
                const std::size_t offset = std::size_t(p.column[i]) * 4;
                return _mm_unpacklo_epi64(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top[i] + offset)),
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom[i] + offset)));
            };
            const __m128i q0 = taps(4 * h), q1 = taps(4 * h + 1), q2 = taps(4 * h + 2), q3 = taps(4 * h + 3);
            const __m128i a = _mm_unpacklo_epi32(q0, q1), b = _mm_unpacklo_epi32(q2, q3);
            const __m128i c = _mm_unpackhi_epi32(q0, q1), d = _mm_unpackhi_epi32(q2, q3);
            t[h][0] = _mm_unpacklo_epi64(a, b), t[h][1] = _mm_unpackhi_epi64(a, b);
            t[h][2] = _mm_unpacklo_epi64(c, d), t[h][3] = _mm_unpackhi_epi64(c, d);
        }

        const __m256 inverse = _mm256_div_ps(one, sum);
        const __m128i byte = _mm_set1_epi32(0xFF);
        const auto rounded = [&](int shift) {
            const auto value = [&](int k) {
                const __m128i s = _mm_cvtsi32_si128(shift);
                return _mm256_cvtepi32_ps(_mm256_set_m128i(_mm_and_si128(_mm_srl_epi32(t[1][k], s), byte),
                                                           _mm_and_si128(_mm_srl_epi32(t[0][k], s), byte)));
            };
            __m256 acc = _mm256_fmadd_ps(value(0), w0, _mm256_setzero_ps());
            acc = _mm256_fmadd_ps(value(1), w1, acc);
            acc = _mm256_fmadd_ps(value(2), w2, acc);
            acc = _mm256_fmadd_ps(value(3), w3, acc);
            const __m256 v = _mm256_mul_ps(acc, inverse);
            const __m256 positive = _mm256_and_ps(v, _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ));
            return _mm256_cvtps_epi32(_mm256_min_ps(positive, _mm256_set1_ps(255.0f)));
        };
        const __m256i channel[3] = {rounded(0), rounded(8), rounded(16)};
        const __m256i right8 = _mm256_castps_si256(_mm256_cmp_ps(p.fx, _mm256_set1_ps(0.5f), _CMP_GT_OQ));
        const __m256i down8 = _mm256_castps_si256(_mm256_cmp_ps(p.fy, _mm256_set1_ps(0.5f), _CMP_GT_OQ));

        for (int h = 0; h < 2; ++h) {
            const auto half = [&](__m256i v) {
                return h == 0 ? _mm256_castsi256_si128(v) : _mm256_extractf128_si256(v, 1);
            };
            const __m128i planes = _mm_packus_epi16(_mm_packs_epi32(half(channel[0]), half(channel[1])),
                                                    _mm_packs_epi32(half(channel[2]), _mm_setzero_si128()));
            const __m128i mixed = _mm_unpacklo_epi8(planes, _mm_srli_si128(planes, 8));
            const __m128i colours = _mm_unpacklo_epi8(mixed, _mm_srli_si128(mixed, 8));
            const __m128i right = half(right8), down = half(down8);
            const __m128i upper =
                _mm_or_si128(_mm_and_si128(right, t[h][1]), _mm_andnot_si128(right, t[h][0]));
            const __m128i lower =
                _mm_or_si128(_mm_and_si128(right, t[h][3]), _mm_andnot_si128(right, t[h][2]));
            const __m128i nearest = _mm_or_si128(_mm_and_si128(down, lower), _mm_andnot_si128(down, upper));
            const __m128i pixels =
                _mm_or_si128(colours, _mm_and_si128(nearest, _mm_set1_epi32(std::int32_t(0xFF000000u))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * h), pixels);
        }
        return true;
    }
};
