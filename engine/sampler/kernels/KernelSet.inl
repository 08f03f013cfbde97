// What this unit exports: every kernel of its kinds in slot order, for each source, and the
// context function that stands for each kernel.

// In-memory context functions call their kernel with the table of the context's image; the
// context made the pixels present (or chose the empty-pixel functions) when it selected them.
template <SampleFn Kernel> void contextMem(SamplerContext* context, double x, double y, void* out)
{
    Kernel(&context->image->samplerTable, x, y, out);
}

// Stream context functions open the context's stream image on its first sample (waiting when
// another thread is opening it); a source that cannot be opened gives the empty pixel.
template <SampleFn Kernel, class Format>
void contextStream(SamplerContext* context, double x, double y, void* out)
{
    QMRenderer::StreamImage* image = context->streamImage.load(std::memory_order_acquire);
    if (!image) {
        context->ensureSource();
        image = context->streamImage.load(std::memory_order_acquire);
        if (!image) {
            Format::writeEmpty(out);
            return;
        }
    }
    Kernel(&image->samplerTable, x, y, out);
}

// Nearest neighbour on an in-memory image is only a lookup, done in place.
template <class Format, bool Wrap>
void contextNearestMem(SamplerContext* context, double x, double y, void* out)
{
    nearestPixel<Format, Wrap>(MemSource(*context->image), x, y, out);
}

// The row calls of the context functions: the same steps once per call.
template <SampleRowFn RowKernel>
void contextMemRow(SamplerContext* context, const double* coords, int stride, int count, void* out)
{
    RowKernel(&context->image->samplerTable, coords, stride, count, out);
}

template <SampleRowFn RowKernel, class Format>
void contextStreamRow(SamplerContext* context, const double* coords, int stride, int count, void* out)
{
    QMRenderer::StreamImage* image = context->streamImage.load(std::memory_order_acquire);
    if (!image) {
        context->ensureSource();
        image = context->streamImage.load(std::memory_order_acquire);
        if (!image) {
            auto* o = static_cast<std::uint8_t*>(out);
            for (int i = 0; i < count; ++i, o += Format::bytes) Format::writeEmpty(o);
            return;
        }
    }
    RowKernel(&image->samplerTable, coords, stride, count, out);
}

template <ContextSampleFn Fn, int Bytes>
void contextEachRow(SamplerContext* context, const double* coords, int stride, int count, void* out)
{
    auto* o = static_cast<std::uint8_t*>(out);
    for (int i = 0; i < count; ++i, coords += stride, o += Bytes) Fn(context, coords[0], coords[1], o);
}

// A family names the kernel of each format, wrap flag and source, its row call, and the context
// functions.
template <class Family> struct ContextFunctions
{
    template <class Format, bool Wrap>
    static constexpr ContextSampleFn stream =
        &contextStream<Family::template kernel<Format, Wrap, StreamSource>, Format>;
    template <class Format, bool Wrap>
    static constexpr ContextSampleRowFn streamRow =
        &contextStreamRow<Family::template rowKernel<Format, Wrap, StreamSource>, Format>;
};

template <class A, class B> inline constexpr bool sameType = false;
template <class A> inline constexpr bool sameType<A, A> = true;

template <class Kind, class Format, bool Wrap, class Source> constexpr SampleRowFn rowKernelOf()
{
    if constexpr (sameType<Kind, KindBilinear> && sameType<Format, FormatU8>)
        return &bilinearRowU8<Wrap, Source>;
    else if constexpr (sameType<Source, StreamSource>)
        return &windowedRowEach<Kind, Format, Wrap>;
    else
        return &sampleRowEach<&sampleKernel<Kind, Format, Wrap, Source>, Format::bytes>;
}

template <class Kind> struct InterpolatingFamily
{
    template <class Format, bool Wrap, class Source>
    static constexpr SampleFn kernel = &sampleKernel<Kind, Format, Wrap, Source>;
    template <class Format, bool Wrap, class Source>
    static constexpr SampleRowFn rowKernel = rowKernelOf<Kind, Format, Wrap, Source>();
    template <class Format, bool Wrap>
    static constexpr ContextSampleFn memContext = &contextMem<kernel<Format, Wrap, MemSource>>;
    template <class Format, bool Wrap>
    static constexpr ContextSampleRowFn memContextRow = &contextMemRow<rowKernel<Format, Wrap, MemSource>>;
};

struct NearestFamily
{
    template <class Format, bool Wrap, class Source>
    static constexpr SampleFn kernel = &sampleNearest<Format, Wrap, Source>;
    template <class Format, bool Wrap, class Source>
    static constexpr SampleRowFn rowKernel = &sampleRowEach<kernel<Format, Wrap, Source>, Format::bytes>;
    template <class Format, bool Wrap>
    static constexpr ContextSampleFn memContext = &contextNearestMem<Format, Wrap>;
    template <class Format, bool Wrap>
    static constexpr ContextSampleRowFn memContextRow =
        &contextEachRow<&contextNearestMem<Format, Wrap>, Format::bytes>;
};

struct AlphaFamily
{
    template <class Format, bool Wrap, class Source>
    static constexpr SampleFn kernel = &sampleBicubicAlpha<Format, Wrap, Source>;
    template <class Format, bool Wrap, class Source>
    static constexpr SampleRowFn rowKernel = &sampleRowEach<kernel<Format, Wrap, Source>, Format::bytes>;
    template <class Format, bool Wrap>
    static constexpr ContextSampleFn memContext = &contextMem<kernel<Format, Wrap, MemSource>>;
    template <class Format, bool Wrap>
    static constexpr ContextSampleRowFn memContextRow = &contextMemRow<rowKernel<Format, Wrap, MemSource>>;
};

template <class Family, class Format, bool Wrap>
constexpr void putSlot(SamplerKernelSet& set, int row, int slot)
{
    set.mem[row][slot] = Family::template kernel<Format, Wrap, MemSource>;
    set.ctxMem[row][slot] = Family::template memContext<Format, Wrap>;
    set.stream[row][slot] = Family::template kernel<Format, Wrap, StreamSource>;
    set.ctxStream[row][slot] = ContextFunctions<Family>::template stream<Format, Wrap>;
    set.memRow[row][slot] = Family::template rowKernel<Format, Wrap, MemSource>;
    set.ctxMemRow[row][slot] = Family::template memContextRow<Format, Wrap>;
    set.streamRow[row][slot] = Family::template rowKernel<Format, Wrap, StreamSource>;
    set.ctxStreamRow[row][slot] = ContextFunctions<Family>::template streamRow<Format, Wrap>;
}

template <class Family> constexpr void putKind(SamplerKernelSet& set, InterpolationKind kind)
{
    const int row = samplerKindRow(int(kind));
    putSlot<Family, FormatU8, false>(set, row, 0);
    putSlot<Family, FormatU16, false>(set, row, 1);
    putSlot<Family, FormatHalf, false>(set, row, 2);
    putSlot<Family, FormatFloat, false>(set, row, 3);
    putSlot<Family, FormatU8, true>(set, row, 4);
    putSlot<Family, FormatU16, true>(set, row, 5);
    putSlot<Family, FormatHalf, true>(set, row, 6);
    putSlot<Family, FormatFloat, true>(set, row, 7);
}

constexpr SamplerKernelSet buildKernelSet()
{
    SamplerKernelSet set{};
    putKind<InterpolatingFamily<KindBilinear>>(set, InterpolationKind::Bilinear);
    putKind<InterpolatingFamily<KindBicubic<CubicNormal>>>(set, InterpolationKind::Bicubic);
    putKind<InterpolatingFamily<KindBicubic<CubicSharp>>>(set, InterpolationKind::BicubicSharp);
    putKind<InterpolatingFamily<KindBicubic<CubicSoft>>>(set, InterpolationKind::BicubicSoft);
    putKind<InterpolatingFamily<KindLanczos<2>>>(set, InterpolationKind::Lanczos2);
    putKind<InterpolatingFamily<KindLanczos<3>>>(set, InterpolationKind::Lanczos3);
    putKind<InterpolatingFamily<KindLanczos<4>>>(set, InterpolationKind::Lanczos4);
    putKind<InterpolatingFamily<KindLanczos<8>>>(set, InterpolationKind::Lanczos8);
    putKind<InterpolatingFamily<KindSpline<4, spline16Rows>>>(set, InterpolationKind::Spline16);
    putKind<InterpolatingFamily<KindSpline<6, spline36Rows>>>(set, InterpolationKind::Spline36);
    putKind<InterpolatingFamily<KindSpline<8, spline64Rows>>>(set, InterpolationKind::Spline64);
    putKind<InterpolatingFamily<KindGradient4>>(set, InterpolationKind::Gradient4);
    putKind<InterpolatingFamily<KindGradient6>>(set, InterpolationKind::Gradient6);
    if constexpr (hostsSharedKernels) {
        putKind<AlphaFamily>(set, InterpolationKind::BicubicAlpha);
        putKind<NearestFamily>(set, InterpolationKind::Nearest);
    }
    return set;
}

constexpr SamplerKernelSet unitKernelSet = buildKernelSet();

const SamplerKernelSet& samplerKernelSet()
{
    return unitKernelSet;
}
