/*
 * Decides which CPU variant's sampling kernels are used and writes them into image sampler tables.
 * The variant is the forced one if there is one, otherwise the best set the processor supports,
 * capped by QM_CPU_VARIANT. From variant, source and kind the lookup functions find a row of eight
 * functions in a kernel set, and SamplerTable copies such rows into its slots. Forcing a variant
 * does not touch tables already filled; they change when their kind is next set.
 */
#include "engine/image/SamplerTable.h"

#include "engine/sampler/SamplerCpuVariant.h"
#include "engine/sampler/SamplerKernelSet.h"
#include "platform/cpu.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string_view>

namespace norv {
namespace {

// Entry i names the SamplerCpuVariant of value i, because capFrom casts the index. The names must
// stay in lower case for its comparison to match.
constexpr const char* variantNames[] = {"fmaf16c", "fma", "sse2", "generic"};

// The most capable set a QM_CPU_VARIANT value allows; FmaF16c (no cap) when it is unset or
// names no set.
SamplerCpuVariant capFrom(const char* value)
{
    if (!value) return SamplerCpuVariant::FmaF16c;
    std::string_view name(value);
    for (int i = 0; i < 4; ++i) {
        const std::string_view candidate(variantNames[i]);
        // Or-ing 0x20 lowers ASCII capitals and leaves digits alone, so "SSE2" matches "sse2". The
        // size test comes first because std::equal reads as many characters from candidate as name
        // has.
        if (name.size() == candidate.size() && std::equal(name.begin(), name.end(), candidate.begin(),
                                                          [](char a, char b) { return (a | 0x20) == b; }))
            return SamplerCpuVariant(i);
    }
    return SamplerCpuVariant::FmaF16c;
}

// -1 means no variant is forced; values from 0 up are SamplerCpuVariant values.
std::atomic<int> forcedVariant{-1};

} // namespace

SamplerCpuVariant chooseSamplerCpuVariant(const platform::CpuFeatures& f, const char* cap)
{
    SamplerCpuVariant v = SamplerCpuVariant::Generic;
    if (f.sse41 && f.fma)
        v = f.f16c ? SamplerCpuVariant::FmaF16c : SamplerCpuVariant::Fma;
    else if (f.sse2)
        v = SamplerCpuVariant::Sse2;
    const SamplerCpuVariant limit = capFrom(cap);
    // A higher number is a less capable set, so the larger one wins. Cap sse2 (2) on a processor
    // with FmaF16c (0) gives Sse2; cap fma (1) where only Sse2 (2) was found stays at Sse2.
    return int(limit) > int(v) ? limit : v;
}

SamplerCpuVariant detectedSamplerCpuVariant()
{
    // Initialised on the first call, once even when threads race for it; later changes to the
    // environment variable have no effect.
    static const SamplerCpuVariant variant =
        chooseSamplerCpuVariant(platform::cpuFeatures(), std::getenv("QM_CPU_VARIANT"));
    return variant;
}

SamplerCpuVariant currentSamplerCpuVariant()
{
    const int forced = forcedVariant.load(std::memory_order_relaxed);
    return forced >= 0 ? SamplerCpuVariant(forced) : detectedSamplerCpuVariant();
}

void forceSamplerCpuVariant(SamplerCpuVariant variant)
{
    forcedVariant.store(int(variant), std::memory_order_relaxed);
}

void clearSamplerCpuVariantOverride()
{
    forcedVariant.store(-1, std::memory_order_relaxed);
}

bool samplerCpuVariantRuns(SamplerCpuVariant variant)
{
    const platform::CpuFeatures& f = platform::cpuFeatures();
    switch (variant) {
    case SamplerCpuVariant::FmaF16c:
        return f.sse41 && f.fma && f.f16c;
    case SamplerCpuVariant::Fma:
        return f.sse41 && f.fma;
    case SamplerCpuVariant::Sse2:
        return f.sse2;
    case SamplerCpuVariant::Generic:
        return true;
    }
    return false;
}

const char* samplerCpuVariantName(SamplerCpuVariant variant)
{
    static constexpr const char* names[] = {"FmaF16c", "Fma", "Sse2", "Generic"};
    // The mask keeps the index within the four names for any value.
    return names[int(variant) & 3];
}

const SamplerKernelSet& samplerKernelSet(SamplerCpuVariant variant)
{
    switch (variant) {
    case SamplerCpuVariant::FmaF16c:
        return cpu_fmaf16c::samplerKernelSet();
    case SamplerCpuVariant::Fma:
        return cpu_fma::samplerKernelSet();
    case SamplerCpuVariant::Sse2:
        return cpu_sse2::samplerKernelSet();
    case SamplerCpuVariant::Generic:
        break;
    }
    // Placed after the switch so that a value outside the enum also gets the Generic set.
    return cpu_generic::samplerKernelSet();
}

namespace {

// The row of `kind` in one of a set's tables; the shared kinds come from the unit that hosts
// them, whatever the variant. Null for an invalid kind or a row the unit does not have.
template <class Fn>
const Fn* kindRow(SamplerCpuVariant variant, int kind,
                  Fn const (SamplerKernelSet::*table)[samplerKindCount][8])
{
    // Kinds 101 and 102 become rows 13 and 14, so the kind itself must not be used as the index.
    const int row = samplerKindRow(kind);
    if (row < 0) return nullptr;
    const bool shared =
        kind == int(InterpolationKind::BicubicAlpha) || kind == int(InterpolationKind::Nearest);
    const Fn* functions = (samplerKernelSet(shared ? SamplerCpuVariant::Generic : variant).*table)[row];
    // The first function stands for the whole row: a unit that lacks a row has null there, and
    // callers get a null row instead of eight null functions.
    return functions[0] ? functions : nullptr;
}

} // namespace

const SampleFn* samplerKernelRow(SamplerCpuVariant variant, bool stream, int kind)
{
    return kindRow(variant, kind, stream ? &SamplerKernelSet::stream : &SamplerKernelSet::mem);
}

const ContextSampleFn* contextFunctionRow(SamplerCpuVariant variant, bool stream, int kind)
{
    return kindRow(variant, kind, stream ? &SamplerKernelSet::ctxStream : &SamplerKernelSet::ctxMem);
}

const SampleRowFn* samplerRowKernelRow(SamplerCpuVariant variant, bool stream, int kind)
{
    return kindRow(variant, kind, stream ? &SamplerKernelSet::streamRow : &SamplerKernelSet::memRow);
}

const ContextSampleRowFn* contextRowFunctionRow(SamplerCpuVariant variant, bool stream, int kind)
{
    return kindRow(variant, kind, stream ? &SamplerKernelSet::ctxStreamRow : &SamplerKernelSet::ctxMemRow);
}

void SamplerTable::fill(SamplerCpuVariant variant, bool stream)
{
    const SampleFn* row = samplerKernelRow(variant, stream, int(kind));
    const SampleRowFn* rowCalls = samplerRowKernelRow(variant, stream, int(kind));
    // Both rows are checked before anything is written, so slots and rowSlots stay a matching pair
    // and an invalid kind leaves the last valid functions in place.
    if (!row || !rowCalls) return;
    for (int i = 0; i < 8; ++i) {
        slots[i] = row[i];
        rowSlots[i] = rowCalls[i];
    }
}

bool SamplerTable::holds(int newKind, bool stream) const
{
    if (kind != InterpolationKind(newKind)) return false;
    const SampleFn* row = samplerKernelRow(currentSamplerCpuVariant(), stream, newKind);
    // Comparing the kind alone is not enough: a new table already says Bilinear with empty slots,
    // and a table may hold another variant's or the other source's functions for the same kind. An
    // invalid kind has no row, so once it is stored there is nothing left to fill.
    return !row || std::equal(row, row + 8, slots.begin());
}

// Renders of one image on several threads each set the kind they sample with; when it is set
// already nothing is written, so those threads only read the table.
void SamplerTable::setKind(int newKind)
{
    if (holds(newKind, false)) return;
    // The kind must be stored first, since fill looks up its rows by it.
    kind = InterpolationKind(newKind);
    fill(currentSamplerCpuVariant(), false);
}

void SamplerTable::setStreamKind(int newKind)
{
    if (holds(newKind, true)) return;
    kind = InterpolationKind(newKind);
    fill(currentSamplerCpuVariant(), true);
}

// These fill for a fixed variant and the kind already stored, ignoring the forced and detected
// ones, so the processor must be able to run the set. A later setKind or setStreamKind replaces
// the functions if they differ from the current variant's.
void SamplerTable::fillStreamFmaF16c() { fill(SamplerCpuVariant::FmaF16c, true); }
void SamplerTable::fillStreamFma() { fill(SamplerCpuVariant::Fma, true); }
void SamplerTable::fillStreamSse2() { fill(SamplerCpuVariant::Sse2, true); }
void SamplerTable::fillStreamGeneric() { fill(SamplerCpuVariant::Generic, true); }
void SamplerTable::fillMemFmaF16c() { fill(SamplerCpuVariant::FmaF16c, false); }
void SamplerTable::fillMemFma() { fill(SamplerCpuVariant::Fma, false); }
void SamplerTable::fillMemSse2() { fill(SamplerCpuVariant::Sse2, false); }
void SamplerTable::fillMemGeneric() { fill(SamplerCpuVariant::Generic, false); }

} // namespace norv
