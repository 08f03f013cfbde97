// The row-kernel parts of the linear pixel formats: float and half-float sources (sampling,
// emptiness, opaque, fade), float and half-float destinations (gate, background, blends, weight
// input, encoding) and the conversion cells into them. Included by RowKernel.inl inside its
// namespace, after the integer conversion cells; no includes of its own beyond what that file has.
//
// Every conversion into a linear destination first builds the float pixel (the per-pixel
// correction family's *ToF32 members, FloatCorrection for the pairs it has none for); a half
// destination narrows it (truncation toward zero), which is what the family's *ToHalf members
// compute. So a half kernel writes exactly the float kernel's result narrowed, and its
// exposure-fusion weights see the narrowed pixel widened back.

// ---------------------------------------------------------------------------------------------
// Sources.

template <> struct SourceTraits<KernelFormat::Float>
{
    using Pixel = PixelRgbaFloat;
    static constexpr Pixel emptyPixel{1.0f, 1.0f, 1.0f, 0.0f};
    static ContextSampleFn sampler(const SamplerContext& s)
    {
        return s.sampleFloat ? s.sampleFloat : &sampleNothing;
    }
    // Not a number counts as empty.
    static bool empty(const Pixel& p) { return !(p.a > 0.0f); }
    static void makeOpaque(Pixel& p) { p.a = 1.0f; }
    static bool fade(Pixel& p, float f)
    {
        p.a = p.a * (1.0f - f);
        return p.a > 0.0f;
    }
};

template <> struct SourceTraits<KernelFormat::Half>
{
    using Pixel = PixelRgbaHalf;
    static constexpr Pixel emptyPixel{0x3C00, 0x3C00, 0x3C00, 0x0000};
    static ContextSampleFn sampler(const SamplerContext& s)
    {
        return s.sampleHalf ? s.sampleHalf : &sampleNothing;
    }
    // Only a positive finite opacity (subnormals included) holds a pixel.
    static bool empty(const Pixel& p) { return !validHalfWeight(p.a); }
    static void makeOpaque(Pixel& p) { p.a = 0x3C00; }
    static bool fade(Pixel& p, float f)
    {
        fadeHalfWeight(f, p);
        return validHalfWeight(p.a);
    }
};

// ---------------------------------------------------------------------------------------------
// Destinations. Each blend carries its own opacity test, as the modes define them: the FillEmpty
// gate (empty) and Average count a NaN opacity as covered, AlphaCrossfade as empty.

template <> struct DestinationTraits<KernelFormat::Float>
{
    using Pixel = PixelRgbaFloat;
    static constexpr Pixel fadedOut{1.0f, 1.0f, 1.0f, 0.0f};
    static bool empty(const Pixel& p) { return p.a <= 0.0f; }
    static Pixel background(const RowKernelContext& c) { return c.backgroundFloat; }

    static void over(const Pixel& w, Pixel& d)
    {
        const float a = w.a;
        if (!(a > 0.0f)) return;
        if (a >= 1.0f) {
            d = w;
            return;
        }
        d.b = (w.b - d.b) * a + d.b;
        d.g = (w.g - d.g) * a + d.g;
        d.r = (w.r - d.r) * a + d.r;
        if (a > d.a) d.a = a;
    }

    static void blend(std::int32_t mode, const Pixel& w, Pixel& d)
    {
        switch (mode) {
        case BlendMode::FillEmpty:
        case BlendMode::Overwrite:
            d = w;
            break;
        case BlendMode::Average:
            if (d.a <= 0.0f) {
                d = w;
            } else {
                d.b = (w.b + d.b) * 0.5f;
                d.g = (w.g + d.g) * 0.5f;
                d.r = (w.r + d.r) * 0.5f;
            }
            break;
        case BlendMode::Over:
            over(w, d);
            break;
        case BlendMode::AlphaCrossfade: {
            if (!(w.a > 0.0f)) break;
            if (!(d.a > 0.0f)) {
                d = w;
                break;
            }
            const float diff = w.a - d.a;
            if (diff >= 0.5f) {
                d = w;
                break;
            }
            if (diff <= -0.5f) break;
            const float v = diff + 0.5f;
            const float u = 1.0f - v;
            d.b = w.b * v + d.b * u;
            d.g = w.g * v + d.g * u;
            d.r = w.r * v + d.r * u;
            d.a = d.a * u + w.a * v;
            break;
        }
        case BlendMode::OverRaiseTransparency: {
            over(w, d);
            // Marks the pixel above any plain opacity; 1.001f is 0x3F8020C5.
            const float raised = w.a + 1.001f;
            if (raised > d.a) d.a = raised;
            break;
        }
        default:
            break; // other values write no pixel
        }
    }

    static void linearColour(const PixelConverter&, const Pixel& w, float out[3])
    {
        out[0] = w.b;
        out[1] = w.g;
        out[2] = w.r;
    }
    static void encode(const PixelConverter&, const PixelRgbaFloat& f, Pixel& w) { w = f; }
};

template <> struct DestinationTraits<KernelFormat::Half>
{
    using Pixel = PixelRgbaHalf;
    static constexpr Pixel fadedOut{0x3C00, 0x3C00, 0x3C00, 0x0000};
    static bool empty(const Pixel& p) { return !validHalfWeight(p.a); }
    static Pixel background(const RowKernelContext& c) { return c.backgroundHalf; }

    static void blend(std::int32_t mode, const Pixel& w, Pixel& d)
    {
        switch (mode) {
        case BlendMode::FillEmpty:
        case BlendMode::Overwrite:
            d = w;
            break;
        case BlendMode::Average:
            blendHalfAverage(w, d);
            break;
        case BlendMode::Over:
            blendOverRgbaHalf(w, d);
            break;
        case BlendMode::AlphaCrossfade:
            blendHalfCrossfade(w, d);
            break;
        case BlendMode::OverRaiseTransparency: {
            blendOverRgbaHalf(w, d);
            const float raised = halfToFloat(w.a) + 1.001f;
            const float after = halfToFloat(d.a);
            // A NaN on either side keeps the opacity Over left.
            floatToHalf(&d.a, raised > after ? raised : after);
            break;
        }
        default:
            break; // other values write no pixel
        }
    }

    // The weights see what a later reader of the half planes sees: the narrowed pixel.
    static void linearColour(const PixelConverter&, const Pixel& w, float out[3])
    {
        const std::uint16_t in[4] = {w.b, w.g, w.r, w.a};
        float v[4];
        halfToFloatX4(in, v);
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[2];
    }
    static void encode(const PixelConverter&, const PixelRgbaFloat& f, Pixel& w) { rgbaFloatToHalfX4(f, w); }
};

// ---------------------------------------------------------------------------------------------
// Conversion cells into linear pixels. Weight class 1 corrects at the image's render exposure,
// the others normalise to the reference exposure.

template <KernelFormat Src, bool Corr, bool AtOwnExposure>
inline void linearSample(const typename SourceTraits<Src>::Pixel& sp, SourceCoord& c, const CallSetup& setup,
                         PixelRgbaFloat& f)
{
    const PixelCorrection& cc = setup.correction;
    if constexpr (Src == KernelFormat::U8) {
        if constexpr (!Corr) {
            setup.converter->rgba8ToFloat(sp, f);
        } else if constexpr (AtOwnExposure) {
            correctU8ToF32(cc, *setup.converter, sp, f, radiusOf(c, setup));
        } else {
            correctNormalizedU8ToF32(cc, *setup.converter, sp, f, radiusOf(c, setup));
        }
    } else if constexpr (Src == KernelFormat::U16) {
        if constexpr (!Corr) {
            const std::uint16_t v[3] = {sp.b, sp.g, sp.r};
            float rgb[3];
            setup.converter->rgb16ToFloat(v, rgb);
            f = {rgb[0], rgb[1], rgb[2], opacityOfTransparency16(sp.a)};
        } else if constexpr (AtOwnExposure) {
            correctU16ToF32(cc, *setup.converter, sp, f, radiusOf(c, setup));
        } else {
            correctNormalizedU16ToF32(cc, *setup.converter, sp, f, radiusOf(c, setup));
        }
    } else if constexpr (Src == KernelFormat::Float) {
        if constexpr (!Corr)
            f = sp;
        else if constexpr (AtOwnExposure)
            correctF32ToF32(cc, sp, f, radiusOf(c, setup));
        else
            correctNormalizedF32ToF32(cc, sp, f, radiusOf(c, setup));
    } else {
        static_assert(Src == KernelFormat::Half);
        if constexpr (!Corr)
            rgbaHalfToFloat(sp, f);
        else if constexpr (AtOwnExposure)
            correctHalfToF32(cc, sp, f, radiusOf(c, setup));
        else
            photometricHalfToFloat(cc, sp, f, radiusOf(c, setup));
    }
}

template <KernelFormat Src, bool Corr>
inline void linearTriple(const typename SourceTraits<Src>::Pixel& sp, SourceCoord& c, const CallSetup& setup,
                         PixelRgbaFloat (&e)[3])
{
    if constexpr (!Corr) {
        linearSample<Src, false, false>(sp, c, setup, e[0]);
        e[1] = e[2] = e[0];
    } else if constexpr (Src == KernelFormat::U8) {
        correctTripleU8ToF32(setup.correction, *setup.converter, sp, e[0], e[1], e[2], radiusOf(c, setup));
    } else if constexpr (Src == KernelFormat::U16) {
        correctTripleU16ToF32(setup.correction, *setup.converter, sp, e[0], e[1], e[2], radiusOf(c, setup));
    } else if constexpr (Src == KernelFormat::Float) {
        correctTripleF32ToF32(setup.correction, sp, e[0], e[1], e[2], radiusOf(c, setup));
    } else {
        correctTripleHalfToF32(setup.correction, sp, e[0], e[1], e[2], radiusOf(c, setup));
    }
}

// The corrected linear pixel of an 8-bit sample through the call's byte cache
// (ByteCorrectionCache); false while vignetting is on. The steps before the matrix are those of
// the per-pixel correction (response entry 4v, exposure, white balance, levels curve, working
// curve), the same operations in the same order, so the pixel is the same to the bit.
template <bool AtOwnExposure>
inline bool cachedByteCorrection(const PixelRgba8& sp, const CallSetup& setup, PixelRgbaFloat& f)
{
    ByteCorrectionCache& k = setup.byteCache;
    const PixelCorrection& cc = setup.correction;
    if (!k.ready) {
        k.ready = true;
        k.usable = !cc.vignetting;
        if (k.usable) {
            std::memset(k.colourFilled, 0, sizeof k.colourFilled);
            std::memset(k.alphaFilled, 0, sizeof k.alphaFilled);
        }
    }
    if (!k.usable) return false;
    auto fillColour = [&](std::uint8_t v) {
        float lin[3];
        linearizeRgba8Response(cc, PixelRgba8{v, v, v, 0}, lin);
        const float e = AtOwnExposure ? cc.renderExposure : cc.inverseExposure;
        float rgb[3] = {(lin[0] * e) * cc.inverseGainBlue, lin[1] * e, (lin[2] * e) * cc.inverseGainRed};
        toneCurveRgb(cc, rgb);
        setup.converter->linearizeCurve(rgb, k.colour[v]);
        k.colourFilled[v] = 1;
    };
    if (!k.colourFilled[sp.b]) fillColour(sp.b);
    if (!k.colourFilled[sp.g]) fillColour(sp.g);
    if (!k.colourFilled[sp.r]) fillColour(sp.r);
    if (!k.alphaFilled[sp.a]) {
        PixelRgbaFloat opacity;
        const PixelRgba8 clear{0, 0, 0, sp.a};
        if constexpr (AtOwnExposure)
            correctU8ToF32(cc, *setup.converter, clear, opacity, 0.0f);
        else
            correctNormalizedU8ToF32(cc, *setup.converter, clear, opacity, 0.0f);
        k.alpha[sp.a] = opacity.a;
        k.alphaFilled[sp.a] = 1;
    }
    float bgr[3] = {k.colour[sp.b][0], k.colour[sp.g][1], k.colour[sp.r][2]};
    setup.converter->toReferenceMatrix(bgr);
    f = {bgr[0], bgr[1], bgr[2], k.alpha[sp.a]};
    return true;
}

template <KernelFormat Dst, KernelFormat Src, bool Corr, bool AtOwnExposure>
inline void convertSingle(const typename SourceTraits<Src>::Pixel& sp, SourceCoord& c, const CallSetup& setup,
                          PixelRgbaFloat& w)
{
    if constexpr (Src == KernelFormat::U8 && Corr)
        if (cachedByteCorrection<AtOwnExposure>(sp, setup, w)) return;
    linearSample<Src, Corr, AtOwnExposure>(sp, c, setup, w);
}

template <KernelFormat Dst, KernelFormat Src, bool Corr, bool AtOwnExposure>
inline void convertSingle(const typename SourceTraits<Src>::Pixel& sp, SourceCoord& c, const CallSetup& setup,
                          PixelRgbaHalf& w)
{
    if constexpr (Src == KernelFormat::Half && !Corr) {
        w = sp; // bit for bit, NaN payloads included
    } else if constexpr (Src == KernelFormat::U8 && Corr) {
        PixelRgbaFloat f;
        if (!cachedByteCorrection<AtOwnExposure>(sp, setup, f)) linearSample<Src, Corr, AtOwnExposure>(sp, c, setup, f);
        rgbaFloatToHalfX4(f, w);
    } else {
        PixelRgbaFloat f;
        linearSample<Src, Corr, AtOwnExposure>(sp, c, setup, f);
        rgbaFloatToHalfX4(f, w);
    }
}

template <KernelFormat Dst, KernelFormat Src, bool Corr>
inline void convertTriple(const typename SourceTraits<Src>::Pixel& sp, SourceCoord& c, const CallSetup& setup,
                          PixelRgbaFloat (&e)[3])
{
    linearTriple<Src, Corr>(sp, c, setup, e);
}

template <KernelFormat Dst, KernelFormat Src, bool Corr>
inline void convertTriple(const typename SourceTraits<Src>::Pixel& sp, SourceCoord& c, const CallSetup& setup,
                          PixelRgbaHalf (&e)[3])
{
    if constexpr (!Corr) {
        convertSingle<Dst, Src, false, false>(sp, c, setup, e[0]);
        e[1] = e[2] = e[0];
    } else {
        PixelRgbaFloat f[3];
        linearTriple<Src, true>(sp, c, setup, f);
        for (int k = 0; k < 3; ++k) rgbaFloatToHalfX4(f[k], e[k]);
    }
}

// Weight class 2 from a linear source: the hat weight of the raw channels (through the
// perceptual curve when the render asks for it), the channels themselves as the linear colour,
// the opacity as sampled (after opaque and fade).
inline float hdrLinearInput(const PixelRgbaFloat& p, bool perceptual, float lin[4], float& opacity)
{
    lin[0] = p.b;
    lin[1] = p.g;
    lin[2] = p.r;
    opacity = p.a;
    return hdrMeanWeight(hdrChannelWeightLinear(p.b, perceptual), hdrChannelWeightLinear(p.g, perceptual),
                         hdrChannelWeightLinear(p.r, perceptual));
}

inline float hdrLinearInput(const PixelRgbaHalf& p, bool perceptual, float lin[4], float& opacity)
{
    PixelRgbaFloat f;
    rgbaHalfToFloat(p, f);
    return hdrLinearInput(f, perceptual, lin, opacity);
}
