#pragma once

#include <array>
#include <cstdint>
#include <string>

// The key of a row kernel: the destination and source pixel formats, the options and the weight
// class. Selection turns its arguments into a raw key, canonicalises it (options that make no
// difference to a kernel are dropped so that such combinations share one instance) and looks the
// kernel up by the canonical key. The list of canonical keys of every (destination, source)
// family is computed here at compile time; the kernel sources instantiate one kernel per entry.
// Everything in this header is constexpr data and small functions, cheap to include.
namespace norv::QMRenderer {

// The four pixel formats kernels compute in: PixelRgba8, PixelRgba16 (also the 15-bit layout,
// which the renders pass as 16-bit), PixelRgbaHalf and PixelRgbaFloat.
enum class KernelFormat : std::uint8_t
{
    U8 = 0,
    U16 = 1,
    Half = 2,
    Float = 3,
};
inline constexpr int kernelFormatCount = 4;

// What a kernel writes besides the colour: W0 nothing, W1 exposure-fusion weights, W2 HDR
// weights, W3 three exposures with their weights, W456 nothing but the weight row is pinned.
enum class WeightClass : std::uint8_t
{
    W0 = 0,
    W1 = 1,
    W2 = 2,
    W3 = 3,
    W456 = 4,
};
inline constexpr int weightClassCount = 5;

// Weight modes 4, 5 and 6 share one class; every value outside 1..6 (negative ones too) is W0.
constexpr WeightClass weightClassOf(std::int32_t weightMode)
{
    switch (weightMode) {
    case 1:
        return WeightClass::W1;
    case 2:
        return WeightClass::W2;
    case 3:
        return WeightClass::W3;
    case 4:
    case 5:
    case 6:
        return WeightClass::W456;
    default:
        return WeightClass::W0;
    }
}

struct KernelKey
{
    KernelFormat dst = KernelFormat::U8;
    KernelFormat src = KernelFormat::U8;
    bool corr = false;    // the image's photometric correction
    bool to15Bit = false; // 16-bit destinations: colour halved into 0..32767
    bool bg = false;      // the background pixel where there is no sample
    bool opaque = false;  // every sample made opaque
    bool fade = false;    // the image's fade applied to the sample's transparency
    WeightClass weight = WeightClass::W0;

    constexpr bool operator==(const KernelKey&) const = default;

    // Opaque voids the fade: a kernel keyed with both behaves like the one keyed with opaque alone.
    constexpr bool fadeActive() const { return fade && !opaque; }

    // 12 bits: dst 2, src 2, five options, weight class 3.
    static constexpr int packedCount = 4096;
    constexpr int packed() const
    {
        return int(dst) | int(src) << 2 | int(corr) << 4 | int(to15Bit) << 5 | int(bg) << 6 |
               int(opaque) << 7 | int(fade) << 8 | int(weight) << 9;
    }
    static constexpr KernelKey unpack(int p)
    {
        return {KernelFormat(p & 3), KernelFormat(p >> 2 & 3), bool(p >> 4 & 1), bool(p >> 5 & 1),
                bool(p >> 6 & 1),    bool(p >> 7 & 1),         bool(p >> 8 & 1), WeightClass(p >> 9 & 7)};
    }
};

// Where opaque is on, whether the fade option still selects a kernel of its own. Fixed by the
// kernel lists of the families rather than by behaviour (inside every kernel opaque voids the
// fade), so it is a table: the weight class first, then the destination.
constexpr bool fadeSharedUnderOpaque(const KernelKey& k)
{
    using F = KernelFormat;
    using W = WeightClass;
    if (k.weight == W::W3) return true;
    switch (k.dst) {
    case F::U8:
        if (k.weight != W::W2) return true;
        return k.src == F::Float || (k.src == F::Half && k.bg);
    case F::Half:
        return true;
    case F::U16:
        return k.weight == W::W2 && k.src == F::Half && k.to15Bit;
    case F::Float:
        if (k.weight == W::W1) {
            if (k.src == F::U8) return !k.corr || !k.bg;
            if (k.src == F::Half) return !k.corr;
            if (k.src == F::U16) return !k.bg;
        }
        if (k.src == F::U16 && k.weight == W::W456) return !k.corr && k.bg;
        if (k.src == F::Float && k.weight != W::W2) return !k.corr && k.bg;
        return false;
    }
    return false;
}

// The key of the kernel that serves a combination of selection arguments.
constexpr KernelKey canonicalKey(KernelKey k)
{
    if (k.dst != KernelFormat::U16) k.to15Bit = false; // only 16-bit destinations have a 15-bit layout
    if (k.weight == WeightClass::W2)
        k.corr = false; // HDR weighting always normalises through the image's correction
    if (k.opaque && k.fade && fadeSharedUnderOpaque(k)) k.fade = false;
    return k;
}

// Every canonical key's position in its family's instance array (indexed by the packed key, -1
// for keys that are not canonical) and the size of every family, computed in one pass.
struct FamilyTable
{
    std::array<std::int16_t, KernelKey::packedCount> index{};
    std::array<int, kernelFormatCount * kernelFormatCount> size{};
};

constexpr FamilyTable makeFamilyTable()
{
    std::array<bool, KernelKey::packedCount> canonical{};
    for (int family = 0; family < kernelFormatCount * kernelFormatCount; ++family)
        for (int options = 0; options < 32; ++options)
            for (int w = 0; w < weightClassCount; ++w) {
                const KernelKey raw{KernelFormat(family & 3), KernelFormat(family >> 2),
                                    bool(options & 1),        bool(options & 2),
                                    bool(options & 4),        bool(options & 8),
                                    bool(options & 16),       WeightClass(w)};
                canonical[canonicalKey(raw).packed()] = true;
            }
    FamilyTable t;
    for (int p = 0; p < KernelKey::packedCount; ++p)
        t.index[p] = canonical[p] ? std::int16_t(t.size[p & 15]++) : std::int16_t(-1);
    return t;
}
inline constexpr FamilyTable familyTable = makeFamilyTable();

// Position of a canonical key in its family's array; -1 for keys that are not canonical.
inline constexpr const std::array<std::int16_t, KernelKey::packedCount>& familyIndex = familyTable.index;

// Number of kernels of the family (dst, src).
constexpr int familySize(KernelFormat dst, KernelFormat src)
{
    return familyTable.size[int(dst) | int(src) << 2];
}

// The canonical keys of the family in increasing packed order: the order of the family's
// instance array.
template <KernelFormat Dst, KernelFormat Src>
constexpr std::array<KernelKey, familySize(Dst, Src)> familyKeys()
{
    std::array<KernelKey, familySize(Dst, Src)> keys{};
    const int family = int(Dst) | int(Src) << 2;
    for (int p = family; p < KernelKey::packedCount; p += 16)
        if (familyTable.index[p] >= 0) keys[familyTable.index[p]] = KernelKey::unpack(p);
    return keys;
}

// The kernel counts of the families, as the kernel lists give them.
static_assert(familySize(KernelFormat::U8, KernelFormat::U8) == 56);
static_assert(familySize(KernelFormat::U8, KernelFormat::U16) == 56);
static_assert(familySize(KernelFormat::U8, KernelFormat::Half) == 55);
static_assert(familySize(KernelFormat::U8, KernelFormat::Float) == 54);
static_assert(familySize(KernelFormat::U16, KernelFormat::U8) == 136);
static_assert(familySize(KernelFormat::U16, KernelFormat::U16) == 136);
static_assert(familySize(KernelFormat::U16, KernelFormat::Half) == 134);
static_assert(familySize(KernelFormat::U16, KernelFormat::Float) == 136);
static_assert(familySize(KernelFormat::Half, KernelFormat::U8) == 54);
static_assert(familySize(KernelFormat::Half, KernelFormat::U16) == 54);
static_assert(familySize(KernelFormat::Half, KernelFormat::Half) == 54);
static_assert(familySize(KernelFormat::Half, KernelFormat::Float) == 54);
static_assert(familySize(KernelFormat::Float, KernelFormat::U8) == 65);
static_assert(familySize(KernelFormat::Float, KernelFormat::U16) == 65);
static_assert(familySize(KernelFormat::Float, KernelFormat::Half) == 66);
static_assert(familySize(KernelFormat::Float, KernelFormat::Float) == 65);

// All families together.
constexpr int totalKernelCount()
{
    int n = 0;
    for (int d = 0; d < kernelFormatCount; ++d)
        for (int s = 0; s < kernelFormatCount; ++s) n += familySize(KernelFormat(d), KernelFormat(s));
    return n;
}
static_assert(totalKernelCount() == 1240);

// The kernel's name, e.g. "rowKernelU8FromU16CorrBgW0", for diagnostics and tests.
std::string kernelName(const KernelKey& key);
// "U8", "U16", "Half" or "Float".
const char* kernelFormatName(KernelFormat format);

} // namespace norv::QMRenderer
