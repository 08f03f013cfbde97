#pragma once

#include <cstdint>
#include <string>

struct IORecord;

namespace rawmill {

// Switches of a LibRaw-path load that only tests change.
struct LibRawLoadOptions
{
    // Run the plug-in's tone curve (and highlight reconstruction) inside the development. Off, the
    // pixels are the library's own, for comparison with its reference tools.
    bool toneCurve = true;
};

// Command 11 on the library path: opens the file, reports its developed size and EXIF tags, fits
// the output into the host's box, develops (or takes the embedded thumbnail for small outputs),
// writes the rows in the destination's layout and hands the ICC profile over. Returns 1 on
// success, 0 on failure. Reentrant: every call owns its decoder. Throws std::bad_alloc only.
int loadWithLibRaw(IORecord& record, const LibRawLoadOptions& options = {});

// The capture time as the camera wrote it ("YYYY:MM:DD HH:MM:SS", its own local time), taken
// from the file's tags while the library parses them. The library turns it into a time value
// through the process's time zone, which moves times in a clock change's gap by an hour.
struct CameraTimeText
{
    char original[20] = {}; // DateTimeOriginal
    char modified[20] = {}; // DateTime
    // The best text found, or null when the file has none in that form.
    const char* best() const;
};
// A library tag callback (context: a CameraTimeText) that keeps the two date tags.
void captureCameraTime(void* context, int tag, int type, int len, unsigned order, void* stream, long long base);

// Progress step (of 9) that a library stage reports.
int rawProgressStep(int stage, int iteration);

// The UTF-8 form of a NUL-terminated UTF-16 path; false for null or unpaired surrogates.
bool utf8Path(const char16_t* path, std::string& out);

// Entry of the program's colour-space table whose profile describes pixels of a library output
// colour code (0..8), as handed to the host.
int profileEntryOfOutputColour(int outputColour);

// Hands the standard profile `entry` to the host's ICC holder, when the record asks for one.
void handOverStandardProfile(IORecord& record, int entry);

// The length of an ICC profile the library built for its output (the profile's header stores it
// big-endian); 0 for no profile or an implausible length.
std::uint32_t libraryProfileLength(const unsigned* profile);

} // namespace rawmill
