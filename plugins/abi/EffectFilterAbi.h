#pragma once

// The binary interface between the program and its effect-filter plug-in (the module "filters.so"
// in the program folder). One header for the host and the plug-in; every offset below is fixed.
//
// An entry is `int FXEntry(int command, EffectFilterRecord* record, void* argument)`; the module's
// further filters are "FXEntry2", "FXEntry3", ... in the order of the menu. The result is not
// used: answers go through `argument`. Names are NUL-terminated UTF-16 (char16_t). Pixels are
// B, G, R and a fourth channel that a filter never changes (the host keeps it on write-back).

#include <cstddef>
#include <cstdint>

extern "C" {

struct EffectFilterRecord;

typedef int (*EffectFilterEntry)(int command, EffectFilterRecord* record, void* argument);

// Row access of a run. The input row stays valid until its done call; the output row is the
// block buffer's row and valid until the command returns.
typedef void* (*FxInputRowFn)(int row, int readOnly);
typedef void (*FxInputRowDoneFn)(int row);
typedef void* (*FxOutputRowFn)(int row);
typedef void (*FxOutputRowDoneFn)(int row);
typedef void (*FxNothingFn)();
typedef int (*FxZeroFn)();
typedef void (*FxDisplayTransformFn)(void* panorama, void* image, int x0, int x1, int y0, int y1, int flag);
typedef void (*FxColourTransformFn)(void* panorama, void* pixels, int count);
typedef double (*FxDpiScaleFn)();
typedef void (*FxScaleWidgetFn)(void* widget, int flag);
typedef void (*FxConvertPixelsFn)(const void* src, int srcType, void* dst, int dstType, int first, int last,
                                  bool alphaFix, void* pixelConverter, void* postProcessor);

// The exchange record. "Job" fields describe the current run and are written only when a job is
// given; "fixed" fields are written on every refresh.
struct EffectFilterRecord
{
    std::int32_t height;                  //   0 job
    std::int32_t width;                   //   4 job
    std::uint8_t reserved8[24];           //   8 job, 0
    std::uint8_t* outputBase;             //  32 job: row r of the block at base + r * width * bytes
    void* mainWindow;                     //  40 fixed
    std::int32_t left;                    //  48 job: 0
    std::int32_t top;                     //  52 job: first row of the block
    std::int32_t right;                   //  56 job: the width
    std::int32_t bottom;                  //  60 job: last row of the block, or the height
    std::uint64_t zero64;                 //  64 fixed
    std::uint64_t zero72;                 //  72 fixed
    std::uint64_t reserved80;             //  80 job
    std::uint64_t unused88;               //  88 not written
    std::int32_t reserved96;              //  96 job
    std::int32_t reserved100;             // 100 job
    std::uint8_t unused104[16];           // 104 not written
    std::int32_t reserved120;             // 120 job
    std::int32_t reserved124;             // 124 job
    std::uint64_t zero128;                // 128 fixed
    std::uint64_t zero136;                // 136 fixed
    FxNothingFn nothing144;               // 144 fixed
    FxZeroFn zero152;                     // 152 fixed
    FxZeroFn zero160;                     // 160 fixed
    std::int32_t reserved168;             // 168 job
    std::int32_t reserved172;             // 172 job
    FxNothingFn nothing176;               // 176 fixed
    FxNothingFn nothing184;               // 184 fixed
    std::uint64_t unused192;              // 192 not written
    FxInputRowFn inputRow;                // 200 job
    FxInputRowDoneFn inputRowDone;        // 208 job
    FxOutputRowFn outputRow;              // 216 job: null for the whole-image job
    FxOutputRowDoneFn outputRowDone;      // 224 job
    std::int32_t pixelType;               // 232 job: 4, 4096, 0x100000 or 0x400000
    std::int32_t unused236;               // 236
    FxDisplayTransformFn displayTransform; // 240 fixed
    FxColourTransformFn colourTransform;  // 248 fixed
    void* panorama;                       // 256 job; null when a stored filter runs again
    FxDpiScaleFn dpiScale;                // 264 fixed
    FxScaleWidgetFn scaleWidgetForDpi;    // 272 fixed
    void* pixelConverter;                 // 280 job, only with a panorama
    void* postProcessor;                  // 288 job, only with a panorama
    FxConvertPixelsFn convertPixels;      // 296 job
    std::uint8_t zero304[96];             // 304 fixed
};

// Command 32 answers with this descriptor (through a pointer it sets); command 33 hands the filter
// a pointer to an effect record: type 4, size n, key, then n bytes.
struct EffectFilterDescriptor
{
    std::uint32_t key;
    std::uint32_t size;
    const void* bytes;
};

struct EffectRecordHeader
{
    std::uint32_t type; // 4
    std::uint32_t size; // bytes of parameters after the header
    std::uint32_t key;
};

} // extern "C"

static_assert(sizeof(EffectFilterRecord) == 400);
static_assert(offsetof(EffectFilterRecord, outputBase) == 32);
static_assert(offsetof(EffectFilterRecord, mainWindow) == 40);
static_assert(offsetof(EffectFilterRecord, bottom) == 60);
static_assert(offsetof(EffectFilterRecord, reserved96) == 96);
static_assert(offsetof(EffectFilterRecord, reserved120) == 120);
static_assert(offsetof(EffectFilterRecord, nothing144) == 144);
static_assert(offsetof(EffectFilterRecord, reserved168) == 168);
static_assert(offsetof(EffectFilterRecord, nothing176) == 176);
static_assert(offsetof(EffectFilterRecord, inputRow) == 200);
static_assert(offsetof(EffectFilterRecord, outputRowDone) == 224);
static_assert(offsetof(EffectFilterRecord, pixelType) == 232);
static_assert(offsetof(EffectFilterRecord, displayTransform) == 240);
static_assert(offsetof(EffectFilterRecord, panorama) == 256);
static_assert(offsetof(EffectFilterRecord, convertPixels) == 296);
static_assert(offsetof(EffectFilterRecord, zero304) == 304);
static_assert(sizeof(EffectFilterDescriptor) == 16);
static_assert(sizeof(EffectRecordHeader) == 12);

// The commands the host sends.
namespace EffectFilterCommand {
inline constexpr int applyWhole = 1;   // argument int*: 1 to go on
inline constexpr int canApply = 2;     // argument int*: non-zero when the filter can run now
inline constexpr int loaded = 3;       // argument void**: nothing expected
inline constexpr int applyBlock = 4;   // one block of rows through the output-row callback
inline constexpr int name = 5;         // argument const char16_t**: the filter's name
inline constexpr int keyBlock = 7;     // argument const void**: a block with the 16-bit key at byte 8
inline constexpr int parameters = 32;  // argument const EffectFilterDescriptor**
inline constexpr int takeRecord = 33;  // argument const EffectRecordHeader**
} // namespace EffectFilterCommand

// Menu id of the filter with index i (0-based) and the first id that gets no key.
inline constexpr int effectFilterFirstMenuId = 1801;
inline constexpr int effectFilterKeyedIdLimit = 2800;
