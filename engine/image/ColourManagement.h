#pragma once

#include "engine/image/IccProfileBuffer.h"
#include "engine/parallel/ThreadPool.h"
#include "lib/2D/ColourSpaces.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

class QImage;

// Every use of ICC profiles: the monitor profile, one profile per built-in colour space, the
// document profiles of ColourContext and the transforms between them, through Little CMS (whose
// header only ColourManagement.cpp and ColourContext.cpp include).
namespace norv {

// Little CMS handles (cmsHPROFILE, cmsHTRANSFORM) without its header.
using IccProfile = void*;
using IccTransform = void*;

// Pixel formats of the transforms: four bytes or four 16-bit words B, G, R, A (the fourth
// channel is carried through unchanged).
inline constexpr unsigned iccFormatBgra8 = 0x44499;  // TYPE_BGRA_8
inline constexpr unsigned iccFormatBgra16 = 0x4449A; // TYPE_BGRA_16

// Profiles from outside (image files, plug-ins, the monitor) larger than this are not read.
inline constexpr std::size_t maxIccProfileBytes = 64u << 20;
// An ICC header (128 bytes) and a tag count.
inline constexpr std::size_t minIccProfileBytes = 132;

// Serialises profile changes and screen transforms, including the parallel loops they start.
extern std::recursive_mutex colourMutex;
// Built by initColourManagement on the GUI thread before any document exists; closed by
// shutdownColourManagement after the pools have stopped. Read-only in between.
extern IccProfile monitorProfile;          // null when there is none
extern std::u16string displayProfileName;  // its description, else "keines (sRGB)" translated
extern IccProfile srgbProfile;             // Little CMS's own sRGB profile
extern std::array<IccProfile, colourSpaceCount> builtInProfiles;       // each space's own curve
extern std::array<IccProfile, colourSpaceCount> builtInLinearProfiles; // the same, gamma 1.0
extern std::array<IccProfileBuffer, colourSpaceCount> builtInProfileBytes; // builtInProfiles serialised

// Start-up, once, before any document: the monitor profile (the file at monitorProfilePath when
// given, else the X root window's, see platform::monitorIccProfile; only an RGB profile is
// used), the built-in profiles, the program-wide converters (buildDefaultConverters) and the
// sRGB profile.
void initColourManagement(const std::string& monitorProfilePath = {});
// Closes every profile initColourManagement opened. Call after the pools have stopped.
void shutdownColourManagement();
// Fills each of the three built-in tables that is still empty.
void buildBuiltInProfiles();

// Screen transforms follow the setting "displayCMSEnabled" (section "ColorManagement", default
// on); the settings loader calls the setter. Read without a lock from any thread.
void setDisplayColourManagementEnabled(bool enabled);
bool displayColourManagementEnabled();

// A new profile for entry `index` of colourSpaceTable, with its own tone curve or a linear one,
// described by the space's name. Null for an index outside the table or when Little CMS fails.
IccProfile createColourSpaceProfile(int index, bool linear);
// "compatible with Adobe RGB (1998)" with gamma 563/256; null when Little CMS fails.
IccProfile createAdobeRgbCompatibleProfile();
IccProfile createSrgbProfile();
// Replaces `buffer` by the serialised profile; false (buffer unchanged) when that fails.
bool saveProfileToBuffer(IccProfile profile, IccProfileBuffer& buffer);

// Opens ICC bytes from outside for colour conversion. Null for fewer than minIccProfileBytes or
// more than maxIccProfileBytes bytes, for bytes Little CMS rejects, and for profiles that are
// not RGB input, display, output or colour-space profiles (those count as no profile).
IccProfile openRgbProfile(const void* bytes, std::size_t size);
void closeProfile(IccProfile profile); // null is ignored
// Gives the serialised bytes of a profile this file built (the built-in colour spaces, sRGB) one
// fixed creation date, so every image that embeds it is the same bytes; other profiles' bytes
// are left as they are. Any thread.
void stampBuiltProfileDate(IccProfile profile, std::uint8_t* bytes, std::size_t size);

// A transform from `from` to `to` (or of `from` alone when `to` is null) with the same format on
// both sides, perceptual intent. Transforms that several threads run at once must be created
// with sharedByThreads, which turns off Little CMS's one-pixel cache. Null when it fails.
IccTransform createTransform(IccProfile from, IccProfile to, unsigned format, bool sharedByThreads);
void deleteTransform(IccTransform transform); // null is ignored

// The profile's description in the user's language (the system locale), as Little CMS picks
// it: exact language and country, else the language, else the first entry. A null profile gives
// "keines (sRGB)" translated; a profile without description the empty string. Takes colourMutex.
std::u16string iccProfileDescription(IccProfile profile);
// The same for a locale name such as "de_DE": a name of exactly two parts separated by "_"
// replaces language and country, each only when two characters long; the default is en/US.
std::u16string iccProfileDescription(IccProfile profile, const std::string& localeName);

// The built-in colour space that reproduces `profile` best: a pattern of 4096 colours is taken
// through profile -> space and space -> profile, and the mean squared change of the colour bytes
// of both directions added. Logs "ERROR profile %d %.2f" for every space as a debug line. Returns the best index
// (ties keep the lower one; 0 when no space gives a transform) and its error in bestError (1e14
// when none does).
int matchBuiltInColourSpace(IccProfile profile, double& bestError);

// Runs `transform` in place on pixels [start, end) of one row of 4-byte pixels; nothing for a
// null transform. No lock.
void applyTransformToSpan(IccTransform transform, std::uint8_t* row, int start, int end);
// Runs `transform` in place on `count` consecutive pixels of the transform's own format; nothing
// for a null transform or count <= 0. No lock.
void applyTransformInPlace(IccTransform transform, void* pixels, int count);

// Runs `transform` in place on the rectangle [x0, x1) x [y0, y1) of a QImage whose pixels are
// B, G, R, A bytes (RGB32, ARGB32, ARGB32_Premultiplied), clamped to the image. Nothing when
// display colour management is off, the transform is null, the image has another format or the
// rectangle is empty. parallel spreads the rows
// over poolMain (the transform must then be shared by threads). The caller holds colourMutex.
void transformQImageRect(IccTransform transform, QImage& image, int x0, int y0, int x1, int y1, bool parallel);
// The same under colourMutex, in parallel; for dialogs with transforms of their own.
void applyTransformToQImage(IccTransform transform, QImage& image, int x0, int y0, int x1, int y1);

// Rows [first, last) of a QImage, columns [xStart, xStart + count), in place, one chunk per
// worker of poolMain.
struct QImageRows
{
    QImage* image;
    IccTransform transform;
    int count;
    int xStart;
    int bytesPerPixel;
};
void transformQImageRows(int first, int last, const QImageRows& rows, ProgressFn progress);

} // namespace norv
