#pragma once

struct IORecord;

// How a load's record reads as development settings. Both decoding paths read it through these,
// so one record develops alike on either path.
namespace rawmill {

// The output colour code 0..8 the record asks for; any other value is sRGB (1).
int requestedOutputColour(const IORecord& record);

// The brightness factor: 1 for a setting that is not finite, never below 0.01.
double requestedBrightness(const IORecord& record);

// True when a detailed load into half or float pixels asks for linear ACEScg.
bool linearReferenceRequested(const IORecord& record);

// True when an output of (outWidth, outHeight) from a picture of (fullWidth, fullHeight) is small
// enough to come from the embedded thumbnail: reduced in both directions, below 512 in both.
bool thumbnailSized(int fullWidth, int fullHeight, int outWidth, int outHeight);

} // namespace rawmill
