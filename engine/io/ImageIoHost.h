#pragma once

// The host's side of the image plug-in interface: the callbacks the program puts into every
// IORecord and the two builders that fill a record for a load or a save. The callbacks run on the
// thread that called the plug-in's entry and never throw.

#include "plugins/abi/ImageIoAbi.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace norv {

class ExifInfo;
class IccProfileBuffer;
class tbaseImageData;

// The RAW development settings a load through the RAW plug-in uses.
struct RawDevelopSettings
{
    int bitDepthMode = 0; // 0 8-bit, 1 16-bit, 2 16-bit (stored as 1), else float
    int cameraWhiteBalance = 1;
    int autoWhiteBalance = 0;
    float brightness = 1.0f;
    int outputColorSpace = 1;
    int noAutoBright = 0;
    int highlightMode = 0;
};

// The program-wide RAW defaults copied into every record (the settings file replaces them).
extern RawDevelopSettings rawDevelopDefaults;

// Where a load delivers its rows: user is handed to the row callbacks; the size and pixel type
// are what the host asks for.
struct LoadTarget
{
    void* user = nullptr;
    int width = 0;
    int height = 0;
    int pixelType = 0;
};
// An in-memory image as a load target, with imageRowPointer and imageRowDone as its callbacks.
LoadTarget loadTargetOf(tbaseImageData& image);

// Where a save takes its rows from.
struct SaveSource
{
    void* user = nullptr;
    int width = 0;
    int height = 0;
    int pixelType = 0;
    IoRowPointerFn rowPointer = nullptr; // (user, row, readOnly)
    IoRowDoneFn rowDone = nullptr;
};

// The program's name and major version that every record carries ("Quillmere 4", set by the
// registry). Records also carry the per-user data folder (userDataFolder).
extern std::string ioProgramName;

// Fills a load record. A query (no file, no target, no holders, infoOnly, engine 0) is a load
// record too. The ICC holder is emptied first. Sizes come from the target unless infoOnly.
void initIORecordForRead(IORecord& record, const char16_t* fileName, IoRowPointerFn rowPointer,
                         IoRowDoneFn rowDone, const LoadTarget* target, IccProfileBuffer* icc,
                         void* parentWindow, ExifInfo* metadata, bool infoOnly, int rawEngine,
                         bool auxiliaryLoad, void* pixelConverter);

// Fills a save record. metadata points to the holder pointer (null, or pointing to null: no
// holder). Without a source the sizes stay 0 and the resolution is 72 dpi.
void initIORecordForWrite(IORecord& record, const SaveSource* source, IccProfileBuffer* icc,
                          int colorSpaceCode, const char16_t* fileName, const char* xmpPacket,
                          void* transform8, void* transform16, ExifInfo** metadata, double dpi,
                          void* pixelConverter, void* postProcessor);

// ---- Callbacks (exported for tests and for the savers that fill records themselves) ----

// Row callbacks of an in-memory image: null for a row outside it, so a plug-in cannot write
// past the image.
void* imageRowPointer(void* image, int row, int flag);
void imageRowDone(void* image, int row);
// Rows of the program's 100-pixel-wide, 100-row thumbnail buffer (400 bytes a row); null outside.
void* thumbnailRowPointer(void* buffer, int row, int flag);

// Progress of plug-in loads: the batch's expected units and what is done; the caller of a batch
// sets them (expected count, 0) before it starts.
extern std::atomic<float> globalProgressExpected;
extern std::atomic<float> globalProgressDone;
// Adds to the program's progress and passes it on: through the main pool's relay while one of
// its loops reports progress, else to the progress window (on the progress thread only).
void addGlobalProgress(float increment);

void ioProgressIncrement(int done, int total);
// Progress of a save, shown in the progress window (on the progress thread only).
void ioSaveProgress(int done, int total);
int ioAddMetadataTag(void* holder, int tag, const char* name, const char* text, const std::int32_t* values);
int ioGetMetadataTag(void* holder, int tag, char* out, int outSize, std::int32_t* values);
int ioMetadataTagCount(void* holder);
int ioSetIccProfile(void* holder, const void* bytes, std::uint32_t length, IORecord* record);
int ioAppendIccProfile(void* holder, const void* bytes, std::uint32_t length);
void* ioHolderData(void* holder);
std::uint32_t ioHolderSize(void* holder);
void ioNoLayer(LayerDescriptor* descriptor);

// The software name a writer gets for tag 305.
inline constexpr const char* ioSoftwareName = "Quillmere 4.0.2";

// The colour callbacks of a record (transforms, conversions, standard profiles), through colour
// management. createTransform goes from a file's profile to the linear reference space on float
// B, G, R, A pixels; convertPixels takes the record's PixelConverter and PostProcessor.
struct IoColourCallbacks
{
    IoSetStandardIccFn setStandardIcc = nullptr;
    IoSetDefaultIccFn setDefaultIcc = nullptr;
    IoReleaseTransformFn releaseCms = nullptr;
    IoCreateTransformFn createTransform = nullptr;
    IoApplyTransformFn applyTransform = nullptr;
    IoConvertPixelsFn convertPixels = nullptr;
    IoApplyTransformRowFn applyTransformRow = nullptr;
    IoPixel8ToHalfFn pixel8ToHalf = nullptr;
    IoStandardProfileFn standardProfile = nullptr;
    IoProfileBytesFn profileBytes = nullptr;
};
const IoColourCallbacks& ioColourCallbacks();

} // namespace norv
