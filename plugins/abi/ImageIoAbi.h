#pragma once

// The binary interface between the program and its image plug-ins (".pio" modules in the
// program's "io" folder). One header for the host, rawmill and the general image plug-in: every
// offset below is fixed, so a plug-in built from any version of this header keeps working.
//
// An entry is `void IOEntry(int command, IORecord* record, int64_t* result)`; further formats of
// one module are "IOEntry2", "IOEntry3", ... A record lives on the caller's stack for one call and
// everything it points to belongs to the host. Texts are NUL-terminated 8-bit strings, file names
// NUL-terminated UTF-16 (char16_t: wchar_t is 32 bits on Linux). Sizes are pixels, resolutions
// 16.16 fixed-point dots per inch (72 dpi is 0x480000). Every byte not named is written 0 and
// never read.

#include <cstddef>
#include <cstdint>

struct IORecord;
struct LayerDescriptor;

extern "C" {

// ---- Callback types (all plain C functions, called on the thread that called the entry) ----

typedef void (*IoProgressFn)(int done, int total);
typedef int (*IoAfterIdentifyFn)(int value);
typedef void (*IoLayerProviderFn)(LayerDescriptor* descriptor);
typedef void (*IoIdleFn)();
// Row access: load rows to fill (flag 0) and save rows to read (readOnly 1); every pointer got is
// handed back through the matching done function before the next row is asked for.
typedef void* (*IoRowPointerFn)(void* user, int row, int flag);
typedef void (*IoRowDoneFn)(void* user, int row);
typedef void* (*IoAllocFn)(std::uint32_t size);
// Frees `old` and allocates anew without copying.
typedef void* (*IoReallocDiscardFn)(void* old, std::uint32_t size);
typedef void (*IoFreeFn)(void* block);
// values: three rationals (numerator, denominator) as the tag stores them; a whole number is held
// in values[0] alone. Returns 0 when the host keeps no metadata.
typedef int (*IoAddMetadataTagFn)(void* holder, int tag, const char* name, const char* text,
                                  const std::int32_t* values);
// Copies the text (NUL included, never more than outSize bytes) and the six values of a held tag;
// 0 when the tag is absent or its text does not fit.
typedef int (*IoGetMetadataTagFn)(void* holder, int tag, char* out, int outSize, std::int32_t* values);
typedef int (*IoMetadataTagCountFn)(void* holder);
// The ICC holder is changed only through these; the record argument of setIcc is not used.
typedef int (*IoSetIccFn)(void* holder, const void* bytes, std::uint32_t length, IORecord* record);
typedef void* (*IoSetStandardIccFn)(void* holder, int id);
typedef int (*IoAppendIccFn)(void* holder, const void* bytes, std::uint32_t length);
typedef void* (*IoHolderDataFn)(void* holder);
typedef std::uint32_t (*IoHolderSizeFn)(void* holder);
typedef int (*IoSetDefaultIccFn)(void* holder);
typedef void (*IoReleaseTransformFn)(void* transform);
// A transform from the given profile to the linear reference space on float B,G,R,A pixels.
typedef void* (*IoCreateTransformFn)(const void* profileBytes, int size);
typedef void (*IoApplyTransformFn)(void* transform, void* pixels, std::uint32_t count);
// Converts pixels [first, last) of a row between two pixel types; the plug-in passes the record's
// pixelConverter and postProcessor as the last two arguments.
typedef void (*IoConvertPixelsFn)(const void* src, int srcType, void* dst, int dstType, int first, int last,
                                  bool alphaFix, void* pixelConverter, void* postProcessor);
// Applies an 8-bit or 16-bit B,G,R,A transform in place; other pixel types are left alone.
typedef void (*IoApplyTransformRowFn)(void* transform, int pixelType, void* pixels, std::uint32_t count);
typedef void (*IoPixel8ToHalfFn)(const std::uint8_t* bgr, std::uint16_t* halfOut);
typedef void* (*IoStandardProfileFn)(int index, bool linear);
// Null buffer: writes the serialised size to *size and returns it; else serialises into the
// buffer (at most *size bytes) and returns nonzero on success.
typedef int (*IoProfileBytesFn)(void* profile, void* buffer, int* size);

typedef void (*IoEntryFn)(int command, IORecord* record, std::int64_t* result);

} // extern "C"

// ---- Commands (the record each one gets is described with the command) ----
namespace IoCommand {
inline constexpr int ShowOptions = 0;      // query record with parentWindow: nonzero when accepted
inline constexpr int HasOptions = 1;       // query record: nonzero when an options dialog exists
inline constexpr int Save = 4;             // save record: nonzero when saved
inline constexpr int Filter = 8;           // null record: pointer to "Description (*.a;*.b)|*.a;*.b"
inline constexpr int Name = 9;             // query record: pointer to the format's name
inline constexpr int Load = 11;            // load record: success unless 0 or ioResultFailed
inline constexpr int Init = 12;            // save record without source at 72 dpi, once; ignored
inline constexpr int EncodeJpeg = 16;      // memoryBuffer/maxWidth/maxHeight in; buffer and count out
inline constexpr int SaveMultiPage = 18;   // save record with layerProvider pages (TIFF entry)
inline constexpr int FreeBuffer = 19;      // frees memoryBuffer from command 16
inline constexpr int UsesRawSettings = 20; // null record: nonzero for RAW-developed formats
inline constexpr int ReadXmp = 21;         // query with fileName, xmpBuffer, xmpBufferSize
inline constexpr int SaveMask = 23;        // save record of a 1-bit mask (PNG entry)
inline constexpr int Capabilities = 25;    // fills the capability block at +528
} // namespace IoCommand

// Loads and XMP reads also fail with this result (its low 32 bits), exactly as with 0.
inline constexpr std::int64_t ioResultFailed = 3000;

// Pixel type codes that cross the interface (the engine's PixelType codes; a set of types is the
// OR of their codes).
namespace IoPixelType {
inline constexpr int Rgb8 = 1;
inline constexpr int Rgba8 = 4; // B, G, R, transparency (0 opaque, 255 empty)
inline constexpr int Gray8 = 256;
inline constexpr int Rgb16 = 1024;
inline constexpr int Rgba16 = 4096; // B, G, R, transparency (0 opaque, above 65279 empty)
inline constexpr int Rgba16Signed = 8192;
inline constexpr int Gray16 = 0x40000;
inline constexpr int RgbaHalf = 0x100000; // B, G, R, opacity
inline constexpr int RgbFloat = 0x200000;
inline constexpr int RgbaFloat = 0x400000; // B, G, R, opacity
inline constexpr int GrayFloat = 0x4000000;
// A mask for command 23: rows of (width + 7) / 8 bytes, most significant bit first, set = masked.
inline constexpr int Mask1 = 0x8000000;
} // namespace IoPixelType

// Ids of the standard profiles a plug-in may ask for through setStandardIcc.
inline constexpr int ioStandardIccAdobeRgbCompatible = 1;

// The order in which an image plug-in offers EXIF tags to the host (TIFF/EXIF tag numbers; the GPS
// tags under their GPS numbers 0..29; 65537 for the interoperability index). A writer that builds
// EXIF from the host's tags asks for them in the same order.
inline constexpr int ioExifTagOrder[] = {
    301,   318,   319,   529,   532,   40961, 36867, 36868, 37520, 37521, 37522, 33434, 33437, 34850,
    34852, 34855, 37382, 37383, 37384, 37385, 37386, 41989, 34856, 37377, 37378, 37379, 37380, 37381,
    41483, 41484, 41488, 41486, 41487, 41492, 41493, 41495, 41728, 41729, 41730, 42035, 42036, 42037,
    306,   270,   271,   272,   305,   315,   33432, 65537, 37121, 37122, 40962, 40963, 40964, 256,
    257,   258,   259,   262,   274,   277,   284,   530,   531,   296,   282,   283,   0,     1,
    2,     3,     4,     5,     6,     7,     8,     9,     10,    11,    12,    13,    14,    15,
    16,    17,    18,    19,    20,    21,    22,    23,    24,    25,    26,    29};
inline constexpr int ioExifInteroperabilityIndexTag = 65537;
// What a maker note says of the sensor, offered after the tags above under numbers of the host's
// own (never written into a saved file; the tag's name says which maker note and field gave it):
// the focal plane's width and height in mm, two rationals, as the camera reduced them for digital
// zoom (Canon's record; which models' record holds a size is the host's to judge); the focal plane's diagonal
// in mm of the whole sensor, one rational; the pitch of the sensor's pixels across and down in micrometres,
// two rationals; the 35-mm equivalent focal length in mm, one rational. A RAW file whose own
// directories lack the last two offers those of the JPEG it embeds under the same numbers, the
// name saying so. The lens a maker note names, as text, for a camera that writes no LensModel of
// its own (the reflex cameras that name their lens only there, by its number in the maker's
// table), under its own number.
inline constexpr int ioExifMakerFocalPlaneSizeTag = 65538;
inline constexpr int ioExifMakerFocalPlaneDiagonalTag = 65539;
inline constexpr int ioExifMakerPixelPitchTag = 65540;
inline constexpr int ioExifMakerFocalLength35Tag = 65541;
inline constexpr int ioExifMakerLensModelTag = 65542;

// The record of one plug-in call: 560 bytes.
struct IORecord
{
    const char16_t* fileName;           // +0   file to read or write; null in queries
    std::int32_t pixelFormat;           // +8   load: the file's own type (plug-in); save: type of the rows
    std::int32_t requestedFormat;       // +12  load: type the host wants in its rows; save: data type
    std::int32_t width;                 // +16  load: the file's full width (plug-in); save: data width
    std::int32_t height;                // +20
    std::int32_t resolutionX;           // +24  16.16 dpi
    std::int32_t resolutionY;           // +28
    void* saveBuffer;                   // +32  reserved
    void* reserved40;                   // +40
    IoProgressFn progress;              // +48
    IoAfterIdentifyFn afterIdentify;    // +56
    IoLayerProviderFn extraProvider;    // +64
    IoLayerProviderFn layerProvider;    // +72  next layer or page
    std::int32_t detailLevel;           // +80  interface level, 3
    std::int32_t maxWidth;              // +84  load: widest output; command 16: width in, byte count out
    void* memoryBuffer;                 // +88  command 16: pixels in, encoded bytes out; 19: to free
    std::int32_t infoOnly;              // +96  nonzero: size and format only
    std::int32_t outWidth;              // +100 load: width delivered (plug-in)
    std::int32_t outHeight;             // +104 load: height delivered (plug-in)
    std::int32_t maxHeight;             // +108 load: highest output; command 16: height
    IoIdleFn idleCallback;              // +112
    const char16_t* userDataFolder;     // +120 per-user data folder, ending in a separator
    IoRowPointerFn saveRowPointer;      // +128 (user, row, readOnly)
    IoRowPointerFn loadRowPointer;      // +136 (user, row, 0)
    void* saveRowUser;                  // +144
    void* loadRowUser;                  // +152
    void* reserved160;                  // +160
    IoAllocFn alloc;                    // +168
    IoReallocDiscardFn reallocDiscard;  // +176
    IoFreeFn free;                      // +184
    double rawBrightness;               // +192
    std::int32_t rawCameraWhiteBalance; // +200
    std::int32_t rawAutoWhiteBalance;   // +204
    std::int32_t rawOutputColorSpace;   // +208 0..8
    std::int32_t rawNoAutoBright;       // +212
    std::int32_t rawHighlightMode;      // +216
    std::int32_t reserved220;           // +220
    IoRowDoneFn saveRowDone;            // +224
    IoRowDoneFn loadRowDone;            // +232
    std::int32_t layered;               // +240 1: layered document, layers from layerProvider
    std::int32_t reserved244;           // +244
    void* parentWindow;                 // +248 parent of the options dialog of command 0
    std::int32_t metadataWanted;        // +256
    std::int32_t reserved260;           // +260
    void* metadataUser;                 // +264 metadata holder
    void* reserved272;                  // +272
    // Address of the holder's raw-EXIF-block pointer. The block is made with `alloc`: 2-byte
    // big-endian length L (counting itself), "Exif\0\0", then the TIFF structure.
    void** exifBlock;                        // +280
    IoAddMetadataTagFn addMetadataTag;       // +288
    IoGetMetadataTagFn getMetadataTag;       // +296
    IoMetadataTagCountFn metadataTagCount;   // +304
    void* reserved312[2];                    // +312
    const char* xmpPacket;                   // +328 save: packet to embed, "" for none
    char* xmpBuffer;                         // +336 command 21: buffer for the packet
    std::int32_t xmpBufferSize;              // +344 command 21: capacity less the NUL
    std::int32_t reserved348;                // +348
    std::int32_t iccWanted;                  // +352
    std::int32_t reserved356;                // +356
    void* iccUser;                           // +360 ICC holder
    IoSetIccFn setIcc;                       // +368
    IoSetStandardIccFn setStandardIcc;       // +376
    IoAppendIccFn appendIcc;                 // +384
    IoHolderDataFn iccData;                  // +392
    IoHolderSizeFn iccSize;                  // +400
    IoSetDefaultIccFn setDefaultIcc;         // +408
    IoReleaseTransformFn releaseCms;         // +416
    IoCreateTransformFn createTransform;     // +424
    IoApplyTransformFn applyTransform;       // +432
    void* pixelConverter;                    // +440 handed back to convertPixels
    void* postProcessor;                     // +448 handed back to convertPixels
    IoConvertPixelsFn convertPixels;         // +456
    void* transform8;                        // +464 working space to output profile, 8-bit rows
    void* transform16;                       // +472 the same for 16-bit rows
    IoApplyTransformRowFn applyTransformRow; // +480
    IoPixel8ToHalfFn pixel8ToHalf;           // +488
    IoStandardProfileFn standardProfile;     // +496
    IoProfileBytesFn profileBytes;           // +504
    std::int32_t colorSpaceIndex;            // +512
    std::int32_t rawEngine;                  // +516
    const char* programName;                 // +520 "Quillmere 4"
    // Capability block, filled by command 25.
    std::uint8_t readable;              // +528
    std::uint8_t writable;              // +529
    std::uint8_t reserved530[2];        // +530
    std::int32_t readPixelTypes;        // +532
    std::int32_t writePixelTypes;       // +536 bit 0x1000 lets the save dialog offer 16 bits
    std::uint8_t capabilityFlags540[3]; // +540 not read by the host
    std::uint8_t storesExif;            // +543
    std::uint8_t capabilityFlag544;     // +544 not read by the host
    std::uint8_t storesResolution;      // +545
    std::uint8_t reentrantLoad;         // +546 0: the host serialises command 11
    std::uint8_t capabilityFlag547;     // +547 not read by the host
    std::int32_t writePixelFormat;      // +548 pixel type to write
    std::uint8_t auxiliaryLoad;         // +552
    std::uint8_t seriesLayer;           // +553 1 while one layer of a TIFF series is written
    std::uint8_t reserved554[6];        // +554
};

// What a plug-in hands to layerProvider to be given the next layer or page. A null rowGetter
// means there is none.
struct LayerDescriptor
{
    const char* name;           // +0  layer name; the host gives ""
    std::int32_t reserved8;     // +8
    std::int32_t width;         // +12
    std::int32_t height;        // +16
    std::int32_t reserved20[4]; // +20
    std::int32_t reserved36;    // +36 padding
    void* reserved40;           // +40
    IoRowPointerFn rowGetter;   // +48 (user, row, readOnly)
    IoRowDoneFn rowRelease;     // +56
    void* user;                 // +64
    std::int32_t pixelType;     // +72
    std::int32_t reserved76;    // +76 padding
};

// The 20-byte capability block as the host copies it out of a record.
inline constexpr std::size_t ioCapabilityOffset = 528;
inline constexpr std::size_t ioCapabilitySize = 20;

static_assert(sizeof(void*) == 8, "the interface is defined for 64-bit processes");
static_assert(sizeof(IORecord) == 560);
static_assert(offsetof(IORecord, fileName) == 0);
static_assert(offsetof(IORecord, pixelFormat) == 8);
static_assert(offsetof(IORecord, requestedFormat) == 12);
static_assert(offsetof(IORecord, width) == 16);
static_assert(offsetof(IORecord, height) == 20);
static_assert(offsetof(IORecord, resolutionX) == 24);
static_assert(offsetof(IORecord, resolutionY) == 28);
static_assert(offsetof(IORecord, saveBuffer) == 32);
static_assert(offsetof(IORecord, reserved40) == 40);
static_assert(offsetof(IORecord, progress) == 48);
static_assert(offsetof(IORecord, afterIdentify) == 56);
static_assert(offsetof(IORecord, extraProvider) == 64);
static_assert(offsetof(IORecord, layerProvider) == 72);
static_assert(offsetof(IORecord, detailLevel) == 80);
static_assert(offsetof(IORecord, maxWidth) == 84);
static_assert(offsetof(IORecord, memoryBuffer) == 88);
static_assert(offsetof(IORecord, infoOnly) == 96);
static_assert(offsetof(IORecord, outWidth) == 100);
static_assert(offsetof(IORecord, outHeight) == 104);
static_assert(offsetof(IORecord, maxHeight) == 108);
static_assert(offsetof(IORecord, idleCallback) == 112);
static_assert(offsetof(IORecord, userDataFolder) == 120);
static_assert(offsetof(IORecord, saveRowPointer) == 128);
static_assert(offsetof(IORecord, loadRowPointer) == 136);
static_assert(offsetof(IORecord, saveRowUser) == 144);
static_assert(offsetof(IORecord, loadRowUser) == 152);
static_assert(offsetof(IORecord, reserved160) == 160);
static_assert(offsetof(IORecord, alloc) == 168);
static_assert(offsetof(IORecord, reallocDiscard) == 176);
static_assert(offsetof(IORecord, free) == 184);
static_assert(offsetof(IORecord, rawBrightness) == 192);
static_assert(offsetof(IORecord, rawCameraWhiteBalance) == 200);
static_assert(offsetof(IORecord, rawAutoWhiteBalance) == 204);
static_assert(offsetof(IORecord, rawOutputColorSpace) == 208);
static_assert(offsetof(IORecord, rawNoAutoBright) == 212);
static_assert(offsetof(IORecord, rawHighlightMode) == 216);
static_assert(offsetof(IORecord, saveRowDone) == 224);
static_assert(offsetof(IORecord, loadRowDone) == 232);
static_assert(offsetof(IORecord, layered) == 240);
static_assert(offsetof(IORecord, parentWindow) == 248);
static_assert(offsetof(IORecord, metadataWanted) == 256);
static_assert(offsetof(IORecord, metadataUser) == 264);
static_assert(offsetof(IORecord, exifBlock) == 280);
static_assert(offsetof(IORecord, addMetadataTag) == 288);
static_assert(offsetof(IORecord, getMetadataTag) == 296);
static_assert(offsetof(IORecord, metadataTagCount) == 304);
static_assert(offsetof(IORecord, reserved312) == 312);
static_assert(offsetof(IORecord, xmpPacket) == 328);
static_assert(offsetof(IORecord, xmpBuffer) == 336);
static_assert(offsetof(IORecord, xmpBufferSize) == 344);
static_assert(offsetof(IORecord, iccWanted) == 352);
static_assert(offsetof(IORecord, iccUser) == 360);
static_assert(offsetof(IORecord, setIcc) == 368);
static_assert(offsetof(IORecord, setStandardIcc) == 376);
static_assert(offsetof(IORecord, appendIcc) == 384);
static_assert(offsetof(IORecord, iccData) == 392);
static_assert(offsetof(IORecord, iccSize) == 400);
static_assert(offsetof(IORecord, setDefaultIcc) == 408);
static_assert(offsetof(IORecord, releaseCms) == 416);
static_assert(offsetof(IORecord, createTransform) == 424);
static_assert(offsetof(IORecord, applyTransform) == 432);
static_assert(offsetof(IORecord, pixelConverter) == 440);
static_assert(offsetof(IORecord, postProcessor) == 448);
static_assert(offsetof(IORecord, convertPixels) == 456);
static_assert(offsetof(IORecord, transform8) == 464);
static_assert(offsetof(IORecord, transform16) == 472);
static_assert(offsetof(IORecord, applyTransformRow) == 480);
static_assert(offsetof(IORecord, pixel8ToHalf) == 488);
static_assert(offsetof(IORecord, standardProfile) == 496);
static_assert(offsetof(IORecord, profileBytes) == 504);
static_assert(offsetof(IORecord, colorSpaceIndex) == 512);
static_assert(offsetof(IORecord, rawEngine) == 516);
static_assert(offsetof(IORecord, programName) == 520);
static_assert(offsetof(IORecord, readable) == 528);
static_assert(offsetof(IORecord, writable) == 529);
static_assert(offsetof(IORecord, readPixelTypes) == 532);
static_assert(offsetof(IORecord, writePixelTypes) == 536);
static_assert(offsetof(IORecord, capabilityFlags540) == 540);
static_assert(offsetof(IORecord, storesExif) == 543);
static_assert(offsetof(IORecord, capabilityFlag544) == 544);
static_assert(offsetof(IORecord, storesResolution) == 545);
static_assert(offsetof(IORecord, reentrantLoad) == 546);
static_assert(offsetof(IORecord, capabilityFlag547) == 547);
static_assert(offsetof(IORecord, writePixelFormat) == 548);
static_assert(offsetof(IORecord, auxiliaryLoad) == 552);
static_assert(offsetof(IORecord, seriesLayer) == 553);
static_assert(offsetof(IORecord, reserved554) == 554);

static_assert(sizeof(LayerDescriptor) == 80);
static_assert(offsetof(LayerDescriptor, name) == 0);
static_assert(offsetof(LayerDescriptor, reserved8) == 8);
static_assert(offsetof(LayerDescriptor, width) == 12);
static_assert(offsetof(LayerDescriptor, height) == 16);
static_assert(offsetof(LayerDescriptor, reserved20) == 20);
static_assert(offsetof(LayerDescriptor, reserved40) == 40);
static_assert(offsetof(LayerDescriptor, rowGetter) == 48);
static_assert(offsetof(LayerDescriptor, rowRelease) == 56);
static_assert(offsetof(LayerDescriptor, user) == 64);
static_assert(offsetof(LayerDescriptor, pixelType) == 72);

// The entry a module exports; further formats of one module are "IOEntry2", "IOEntry3", ...
#define NORV_IO_EXPORT extern "C" __attribute__((visibility("default")))
