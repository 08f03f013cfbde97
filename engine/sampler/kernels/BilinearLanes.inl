// Four 8-bit bilinear samples at once for the row calls of the SSE units: one sample per lane,
// and every lane goes through the operations of the per-sample kernel in the same order (the
// position's floor and fraction in double, the weights, the running weight sum, one multiply-add
// of the family per tap, the product with the inverse sum, the family's rounding), so the bytes
// are the kernel's. Opened inside norv::cpu_<variant> after the family's arithmetic.

struct BilinearLanes
{
    static constexpr bool available = true;

    // The top-left taps of four samples and their fractions.
    struct Positions
    {
        alignas(16) std::int32_t column[4];
        alignas(16) std::int32_t row[4];
        __m128 fx;
        __m128 fy;
    };

    // Two positions' floors and fractions, as the kernel forms them: floor = trunc(v + 1) - 1,
    // fraction = float(v - floor). `inside` gets the lanes whose floor lies in [0, limit - 2].
    static __m128 fractions(__m128d v, double limit, __m128i& floors, __m128d& inside)
    {
        const __m128d shifted = _mm_add_pd(v, _mm_set1_pd(1.0));
        // trunc(v + 1) in [1, limit - 1] exactly when 1 <= v + 1 < limit; NaN fails both.
        inside =
            _mm_and_pd(_mm_cmpge_pd(shifted, _mm_set1_pd(1.0)), _mm_cmplt_pd(shifted, _mm_set1_pd(limit)));
        floors = _mm_sub_epi32(_mm_cvttpd_epi32(shifted), _mm_set1_epi32(1));
        return _mm_cvtpd_ps(_mm_sub_pd(v, _mm_cvtepi32_pd(floors)));
    }

    // Reads the positions of four samples; true when every footprint lies wholly inside the image
    // (and so every sample is written from its four taps).
    template <bool Wrap>
    [[gnu::always_inline]] static bool inside(const double* coords, int stride, int width, int height,
                                              Positions& p)
    {
        __m128d x01 = _mm_setr_pd(coords[0], coords[stride]);
        __m128d x23 = _mm_setr_pd(coords[2 * stride], coords[3 * stride]);
        const __m128d y01 = _mm_setr_pd(coords[1], coords[stride + 1]);
        const __m128d y23 = _mm_setr_pd(coords[2 * stride + 1], coords[3 * stride + 1]);
        const __m128d w = _mm_set1_pd(double(width));
        if constexpr (Wrap) {
            // x - width for x >= width, else x - 0 (which is x, bit for bit).
            x01 = _mm_sub_pd(x01, _mm_and_pd(_mm_cmpge_pd(x01, w), w));
            x23 = _mm_sub_pd(x23, _mm_and_pd(_mm_cmpge_pd(x23, w), w));
        }
        __m128i c01, c23, r01, r23;
        __m128d in0, in1, in2, in3;
        const __m128 fx01 = fractions(x01, double(width), c01, in0);
        const __m128 fx23 = fractions(x23, double(width), c23, in1);
        const __m128 fy01 = fractions(y01, double(height), r01, in2);
        const __m128 fy23 = fractions(y23, double(height), r23, in3);
        const int all = _mm_movemask_pd(_mm_and_pd(_mm_and_pd(in0, in2), _mm_and_pd(in1, in3)));
        if (all != 3) return false;
        p.fx = _mm_movelh_ps(fx01, fx23);
        p.fy = _mm_movelh_ps(fy01, fy23);
        _mm_store_si128(reinterpret_cast<__m128i*>(p.column), _mm_unpacklo_epi64(c01, c23));
        _mm_store_si128(reinterpret_cast<__m128i*>(p.row), _mm_unpacklo_epi64(r01, r23));
        return true;
    }

    // The four pixels of the samples at `p`; top[i] and bottom[i] are the rows p.row[i] and
    // p.row[i] + 1 of sample i. False (nothing written) when a weight sum is not accepted.
    [[gnu::always_inline]] static bool sample(const Positions& p, const std::uint8_t* const* top,
                                              const std::uint8_t* const* bottom, std::uint8_t* out)
    {
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 cx0 = _mm_sub_ps(one, p.fx), cx1 = p.fx;
        const __m128 ry0 = _mm_sub_ps(one, p.fy), ry1 = p.fy;
        // Taps in the kernel's order: (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1).
        const Vec4 w0{_mm_mul_ps(cx0, ry0)}, w1{_mm_mul_ps(cx1, ry0)};
        const Vec4 w2{_mm_mul_ps(cx0, ry1)}, w3{_mm_mul_ps(cx1, ry1)};
        const Vec4 sum = vecZero() + w0 + w1 + w2 + w3;
        // The kernel accepts double(sum) > 0.5001; a footprint inside has a sum near 1, so a lane
        // below 0.6 only tells the caller to take the kernel.
        if (_mm_movemask_ps(_mm_cmplt_ps(sum.v, _mm_set1_ps(0.6f))) != 0) return false;

        // Each sample's two taps of a row are adjacent: one 8-byte load per row, then the 4 x 4
        // words transposed so that register t holds tap t of the four samples.
        const auto taps = [&](int i) {
            const std::size_t offset = std::size_t(p.column[i]) * 4;
            return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top[i] + offset)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom[i] + offset)));
        };
        const __m128i q0 = taps(0), q1 = taps(1), q2 = taps(2), q3 = taps(3);
        const __m128i a = _mm_unpacklo_epi32(q0, q1), b = _mm_unpacklo_epi32(q2, q3);
        const __m128i c = _mm_unpackhi_epi32(q0, q1), d = _mm_unpackhi_epi32(q2, q3);
        const __m128i t0 = _mm_unpacklo_epi64(a, b), t1 = _mm_unpackhi_epi64(a, b);
        const __m128i t2 = _mm_unpacklo_epi64(c, d), t3 = _mm_unpackhi_epi64(c, d);

        const Vec4 inverse{_mm_div_ps(one, sum.v)};
        const __m128i byte = _mm_set1_epi32(0xFF);
        const auto rounded = [&](int shift) {
            const auto value = [&](__m128i t) {
                return Vec4{_mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(t, _mm_cvtsi32_si128(shift)), byte))};
            };
            Vec4 acc = mulAdd(value(t0), w0, vecZero());
            acc = mulAdd(value(t1), w1, acc);
            acc = mulAdd(value(t2), w2, acc);
            acc = mulAdd(value(t3), w3, acc);
            const Vec4 v = acc * inverse;
            if constexpr (fusedFamily)
                return _mm_cvtps_epi32(_mm_min_ps(vecPositiveOrZero(v).v, _mm_set1_ps(255.0f)));
            else
                return _mm_cvttps_epi32(v.v); // saturated below, as truncatedChannel<255> does
        };
        const __m128i channel[3] = {rounded(0), rounded(8), rounded(16)};
        // B0..B3 G0..G3 R0..R3 0000, each saturated to 0..255, then transposed to B G R 0 per pixel.
        const __m128i planes = _mm_packus_epi16(_mm_packs_epi32(channel[0], channel[1]),
                                                _mm_packs_epi32(channel[2], _mm_setzero_si128()));
        const __m128i mixed = _mm_unpacklo_epi8(planes, _mm_srli_si128(planes, 8));
        const __m128i colours = _mm_unpacklo_epi8(mixed, _mm_srli_si128(mixed, 8));

        // The fourth byte is the nearest tap's: a fraction above 0.5 goes to the next column/row.
        const __m128i right = _mm_castps_si128(_mm_cmpgt_ps(p.fx, _mm_set1_ps(0.5f)));
        const __m128i down = _mm_castps_si128(_mm_cmpgt_ps(p.fy, _mm_set1_ps(0.5f)));
        const __m128i upper = _mm_or_si128(_mm_and_si128(right, t1), _mm_andnot_si128(right, t0));
        const __m128i lower = _mm_or_si128(_mm_and_si128(right, t3), _mm_andnot_si128(right, t2));
        const __m128i nearest = _mm_or_si128(_mm_and_si128(down, lower), _mm_andnot_si128(down, upper));
        const __m128i pixels =
            _mm_or_si128(colours, _mm_and_si128(nearest, _mm_set1_epi32(std::int32_t(0xFF000000u))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels);
        return true;
    }
};
