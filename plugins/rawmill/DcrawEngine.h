#pragma once

#include "plugins/rawmill/RawDelivery.h"
#include "plugins/rawmill/RawSensorTags.h"

#include <cstdint>

// rawmill's second decoding path: the classic decoder's command-line program made callable. The
// steps (identification, raw loading, scaling, interpolation, highlight handling, colour
// conversion) are the library's members that carry the classic decoder's routines, driven by an
// engine object of our own. Everything a call needs or leaves behind lives in that call's
// object and in its DcrawSession, so calls may run on any thread and nothing outlives them.
namespace rawmill {

// What one engine call takes in and hands back besides its status.
struct DcrawSession
{
    // In: the host's image size and layout for the writers.
    int targetWidth = 0;
    int targetHeight = 0;
    DestinationLayout layout = DestinationLayout::Bgrx8;
    // The samples the developed image holds, for half and float layouts.
    SourceSamples samples = SourceSamples::Encoded;

    // Out: size of the image at full scale, oriented (0 when the file was not recognised).
    int outputWidth = 0;
    int outputHeight = 0;
    // Camera data of the file: make and model as its metadata spell them.
    char exifMake[64] = {};
    char exifModel[64] = {};
    float shutter = 0;
    float aperture = 0;
    float isoSpeed = 0;
    float focalLength = 0;
    float focalLength35 = 0; // EXIF's 35-mm equivalent, 0 when none
    SensorTags sensor;
    long long timestamp = 0;
    // The capture time as the camera wrote it; empty when the file has none in EXIF form.
    char cameraDateTime[20] = {};
    // Rows written into the host's image.
    int rowsDelivered = 0;
};

using DcrawRowPointerFn = void* (*)(void* user, int row, int flag);
using DcrawRowDoneFn = void (*)(void* user, int row);
using DcrawProgressFn = void (*)(int done, int total);

// Runs the engine over argv (argv[0] unused, options, then file arguments that are only counted:
// each processes `fileName`). iccOut/iccLenOut may be null; when given and an output profile was
// built, *iccOut receives a malloc'd copy (the caller frees it) and *iccLenOut its length.
// Returns 0 when the last file was decoded (or, with -i, recognised), else 1; messages go to
// standard error as the command-line program words them.
int dcrawMain(int argc, const char* const* argv, DcrawRowPointerFn rowPointer, DcrawRowDoneFn rowDone, void* user,
              DcrawProgressFn progress, unsigned char** iccOut, int* iccLenOut, const char16_t* fileName,
              DcrawSession& session);

} // namespace rawmill
