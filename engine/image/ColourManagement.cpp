/*
 * Turns ICC profiles into Little CMS transforms and runs them on pixel rows and images.
 * initColourManagement loads the monitor profile and fills the shared tables of built-in profiles;
 * shutdownColourManagement closes them again. Handles built here are also entered in a private
 * list, which saveProfileToBuffer consults through stampBuiltProfileDate and closeProfile prunes,
 * so such handles must be closed through closeProfile. Drawing code reaches pixels through
 * transformQImageRect, which checks the display switch, clamps the rectangle and then works
 * serially or on the pool. An embedded profile can be matched to the nearest built-in space by
 * measuring colour changes.
 */
#include "engine/image/ColourManagement.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelConverter.h"
#include "platform/display.h"

#include <QCoreApplication>
#include <QImage>
#include <QLocale>
#include <QString>

#include <lcms2.h>
#if __has_include(<lcms2_fast_float.h>)
#include <lcms2_fast_float.h>
#define NORV_HAVE_LCMS_FAST_FLOAT 1
#endif

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace norv {

// The header spells these two format codes as plain numbers so that it can do without lcms2.h.
// This check stops the build if they ever differ from the library's own values, which would make
// transforms misread pixels.
static_assert(iccFormatBgra8 == TYPE_BGRA_8 && iccFormatBgra16 == TYPE_BGRA_16);

// Recursive because a thread that already holds it may call iccProfileDescription, which locks it
// again. Recursion helps just the owning thread: a pool worker that tried to take it while the
// owner waits for the loop would block, so loop bodies must not lock it.
std::recursive_mutex colourMutex;
IccProfile monitorProfile = nullptr;
std::u16string displayProfileName;
IccProfile srgbProfile = nullptr;
std::array<IccProfile, colourSpaceCount> builtInProfiles{};
std::array<IccProfile, colourSpaceCount> builtInLinearProfiles{};
std::array<IccProfileBuffer, colourSpaceCount> builtInProfileBytes;

namespace {

// A lone flag that publishes no other data, so relaxed loads and stores are enough; a change
// applies from the next transformQImageRect call that reads it.
std::atomic<bool> displayCmsEnabled{true};

std::u16string noProfileName()
{
    return QCoreApplication::translate("ColourManagement", "keines (sRGB)").toStdU16String();
}

bool isUsableRgbProfile(cmsHPROFILE p)
{
    // Both ends of a transform use B, G, R, A pixel layouts, so a profile in another colour space,
    // such as CMYK or grey, could not take part.
    if (cmsGetColorSpace(p) != cmsSigRgbData)
        return false;
    switch (cmsGetDeviceClass(p)) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass: return true;
    default: return false; // device links, abstract and named-colour profiles convert nothing
    }
}

// A profile the program builds is stamped with the moment it was built, and every saved image
// embeds it: the same stitch then wrote different bytes each run. The profiles built here are
// remembered, and their bytes carry one fixed creation date instead (2000-01-01 00:00:00); the
// profile objects themselves stay as Little CMS built them, so no transform changes.
std::mutex builtProfilesMutex;
// Handles are compared by address alone. An entry stays until closeProfile removes it, and the
// list is guarded by builtProfilesMutex, separate from colourMutex, so pool workers can build and
// close profiles while another thread holds colourMutex.
std::vector<cmsHPROFILE> builtProfiles;

cmsHPROFILE rememberBuilt(cmsHPROFILE p)
{
    // A failed build passes through as null and is not recorded, so callers can test the result of
    // this function directly.
    if (p) {
        std::lock_guard lock(builtProfilesMutex);
        builtProfiles.push_back(p);
    }
    return p;
}

// An RGB profile with one curve for all three channels; frees the curve.
cmsHPROFILE rgbProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve)
{
    if (!curve)
        return nullptr;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfileTHR(nullptr, &white, &primaries, curves);
    // Little CMS stores its own copies of the curve in the profile's tags, so one object can serve
    // all three channels and be freed here, whether or not the profile was created.
    cmsFreeToneCurve(curve);
    return rememberBuilt(p);
}

} // namespace

void setDisplayColourManagementEnabled(bool enabled)
{
    displayCmsEnabled.store(enabled, std::memory_order_relaxed);
}

bool displayColourManagementEnabled()
{
    return displayCmsEnabled.load(std::memory_order_relaxed);
}

IccProfile createColourSpaceProfile(int index, bool linear)
{
    if (index < 0 || index >= colourSpaceCount)
        return nullptr;
    const ColourSpaceInfo& s = colourSpaceTable[index];
    const cmsCIExyY white{s.white[0], s.white[1], s.white[2]};
    const cmsCIExyYTRIPLE primaries{{s.red[0], s.red[1], s.red[2]},
                                    {s.green[0], s.green[1], s.green[2]},
                                    {s.blue[0], s.blue[1], s.blue[2]}};
    // Parametric type 1 is a plain power curve, so the exponent 1.0 gives the identity: the linear
    // variant shares white point and primaries with the normal one and differs in the curve alone.
    const double one = 1.0;
    cmsHPROFILE p = rgbProfile(white, primaries,
                               linear ? cmsBuildParametricToneCurve(nullptr, 1, &one)
                                      : cmsBuildParametricToneCurve(nullptr, s.curveKind, s.curveParams));
    if (!p)
        return nullptr;
    // The name is optional: if the text cannot be allocated, the profile is still returned, just
    // without this description. Writing the tag copies the text, so it is freed straight away.
    if (cmsMLU* description = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(description, "EN", "us", s.name);
        cmsWriteTag(p, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
    return p;
}

IccProfile createAdobeRgbCompatibleProfile()
{
    const cmsCIExyY white{0.3127, 0.329, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.639996511, 0.329996864, 1.0},
                                    {0.210005295, 0.710004866, 1.0},
                                    {0.149997606, 0.060003644, 1.0}};
    const double gamma = 2.19921875;
    cmsHPROFILE p = rgbProfile(white, primaries, cmsBuildParametricToneCurve(nullptr, 1, &gamma));
    if (!p)
        return nullptr;
    auto writeText = [p](cmsTagSignature tag, const wchar_t* text) {
        if (cmsMLU* mlu = cmsMLUalloc(nullptr, 1)) {
            cmsMLUsetWide(mlu, "en", "US", text);
            cmsWriteTag(p, tag, mlu);
            cmsMLUfree(mlu);
        }
    };
    writeText(cmsSigProfileDescriptionTag, L"compatible with Adobe RGB (1998)");
    writeText(cmsSigCopyrightTag, L"No copyright, use freely");
    return p;
}

IccProfile createSrgbProfile()
{
    return rememberBuilt(cmsCreate_sRGBProfileTHR(nullptr));
}

bool saveProfileToBuffer(IccProfile profile, IccProfileBuffer& buffer)
{
    if (!profile)
        return false;
    cmsUInt32Number size = 0;
    // Called with a null block, Little CMS reports just the size needed. The limit keeps the size
    // at 67,108,864 or less, so the later conversion to int cannot overflow.
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0 || size > maxIccProfileBytes)
        return false;
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
        return false;
    // The date is stamped into the local copy before the buffer is touched. Until the assign
    // below, a failure leaves the caller's old buffer contents in place.
    stampBuiltProfileDate(profile, bytes.data(), size);
    buffer.assign(bytes.data(), int(size));
    return true;
}

IccProfile openRgbProfile(const void* bytes, std::size_t size)
{
    if (!bytes || size < minIccProfileBytes || size > maxIccProfileBytes)
        return nullptr;
    cmsHPROFILE p = cmsOpenProfileFromMemTHR(nullptr, bytes, cmsUInt32Number(size));
    // A profile that parses but has an unsuitable colour space or class is closed here, so the
    // caller gets either a usable handle, which it must close, or null with nothing to release.
    if (p && !isUsableRgbProfile(p)) {
        cmsCloseProfile(p);
        p = nullptr;
    }
    return p;
}

void closeProfile(IccProfile profile)
{
    if (!profile)
        return;
    {
        std::lock_guard lock(builtProfilesMutex);
        // The entry has to go before the handle is closed. Once the memory is free, a profile
        // opened later could get the same address, and stampBuiltProfileDate would then take it
        // for one built here and change its date.
        builtProfiles.erase(std::remove(builtProfiles.begin(), builtProfiles.end(), profile), builtProfiles.end());
    }
    cmsCloseProfile(profile);
}

void stampBuiltProfileDate(IccProfile profile, std::uint8_t* bytes, std::size_t size)
{
    // The date fields occupy bytes 24 to 35, so at least 36 bytes must be present.
    if (!profile || !bytes || size < 36)
        return;
    {
        std::lock_guard lock(builtProfilesMutex);
        if (std::find(builtProfiles.begin(), builtProfiles.end(), profile) == builtProfiles.end())
            return;
    }
    // The header's dateTimeNumber: six big-endian 16-bit fields from byte 24.
    constexpr std::uint16_t date[6] = {2000, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        // High byte first: 2000 is 0x07D0, so bytes 24 and 25 become 07 and D0, and the month 1
        // becomes 00 01 in bytes 26 and 27.
        bytes[24 + 2 * i] = std::uint8_t(date[i] >> 8);
        bytes[25 + 2 * i] = std::uint8_t(date[i] & 0xFF);
    }
}

IccTransform createTransform(IccProfile from, IccProfile to, unsigned format, bool sharedByThreads)
{
    if (!from)
        return nullptr;
    // With a null target just the first entry is handed over, since the count passed below is then
    // 1.
    cmsHPROFILE list[2] = {from, to};
    return cmsCreateMultiprofileTransformTHR(nullptr, list, to ? 2 : 1, format, format, INTENT_PERCEPTUAL,
                                             sharedByThreads ? cmsFLAGS_NOCACHE : 0);
}

void deleteTransform(IccTransform transform)
{
    if (transform)
        cmsDeleteTransform(transform);
}

void buildBuiltInProfiles()
{
    // A table counts as empty only when all its entries are null. One entry already set leaves the
    // whole table alone, so existing handles are not overwritten and lost. The three answers are
    // taken before the loop, because its first pass already fills entries.
    const bool linearEmpty = std::all_of(builtInLinearProfiles.begin(), builtInLinearProfiles.end(),
                                         [](IccProfile p) { return p == nullptr; });
    const bool ownEmpty =
        std::all_of(builtInProfiles.begin(), builtInProfiles.end(), [](IccProfile p) { return p == nullptr; });
    const bool bytesEmpty = std::all_of(builtInProfileBytes.begin(), builtInProfileBytes.end(),
                                        [](const IccProfileBuffer& b) { return b.empty(); });
    for (int i = 0; i < colourSpaceCount; ++i) {
        if (linearEmpty)
            builtInLinearProfiles[i] = createColourSpaceProfile(i, true);
        if (ownEmpty)
            builtInProfiles[i] = createColourSpaceProfile(i, false);
        // Must follow the step that fills builtInProfiles[i], since it serialises that very
        // handle. When the profile could not be built, saveProfileToBuffer returns false and the
        // bytes stay empty.
        if (bytesEmpty)
            saveProfileToBuffer(builtInProfiles[i], builtInProfileBytes[i]);
    }
}

void initColourManagement(const std::string& monitorProfilePath)
{
#ifdef NORV_HAVE_LCMS_FAST_FLOAT
    // Optimised 8-bit, 16-bit and float transforms, registered before any transform exists.
    cmsPlugin(cmsFastFloatExtensions());
#endif
    monitorProfile = nullptr;
    // Set first as the fallback: it remains when no monitor profile is found or openRgbProfile
    // turns it down.
    displayProfileName = noProfileName();
    const std::vector<std::uint8_t> bytes = platform::monitorIccProfile(monitorProfilePath);
    if (!bytes.empty()) {
        // The profile outlives this local vector; that works because Little CMS keeps its own copy
        // of a memory block opened for reading.
        monitorProfile = openRgbProfile(bytes.data(), bytes.size());
        if (monitorProfile)
            displayProfileName = iccProfileDescription(monitorProfile);
    }
    buildBuiltInProfiles();
    buildDefaultConverters();
    srgbProfile = createSrgbProfile();
}

void shutdownColourManagement()
{
    closeProfile(monitorProfile);
    monitorProfile = nullptr;
    closeProfile(srgbProfile);
    srgbProfile = nullptr;
    for (int i = 0; i < colourSpaceCount; ++i) {
        closeProfile(builtInLinearProfiles[i]);
        closeProfile(builtInProfiles[i]);
        // Clearing the handles makes a second shutdown harmless, as closeProfile ignores null, and
        // lets buildBuiltInProfiles see the profile tables as empty again.
        builtInLinearProfiles[i] = builtInProfiles[i] = nullptr;
        builtInProfileBytes[i].clear();
    }
}

namespace {

// Whether the profile's description can be asked for: a multi-localized text ('mluc') whose record
// count and size fit in the tag's own bytes. Little CMS reads what the header declares, and 52
// bytes declaring 16,777,232 records took seconds and hundreds of MB before it gave up.
bool descriptionTagIsSound(IccProfile profile)
{
    const cmsTagSignature tag = cmsSigProfileDescriptionTag;
    if (!cmsIsTag(profile, tag)) return true;
    // Asked without a buffer, this returns the tag's size. Zero is let through below for Little
    // CMS to deal with, while 1 to 7 bytes or more than 1 MiB are refused before anything is
    // allocated.
    const cmsUInt32Number size = cmsReadRawTag(profile, tag, nullptr, 0);
    if (size < 8 || size > (1u << 20)) return size == 0;
    std::vector<std::uint8_t> raw(size);
    if (cmsReadRawTag(profile, tag, raw.data(), size) != size) return false;
    const auto word = [&](std::size_t at) {
        return std::uint32_t(raw[at]) << 24 | std::uint32_t(raw[at + 1]) << 16 |
               std::uint32_t(raw[at + 2]) << 8 | std::uint32_t(raw[at + 3]);
    };
    if (std::memcmp(raw.data(), "mluc", 4) != 0) return true; // the older 'desc' text has its own lengths
    // The record count sits at bytes 8 to 11 and the record size at 12 to 15, so a shorter tag
    // would be read past its end.
    if (size < 16) return false;
    // Widened to 64 bits so that the product of two 32-bit values plus 16 cannot wrap round and
    // pass the test. One record of 12 bytes needs 16 + 12 = 28 bytes of tag.
    const std::uint64_t records = word(8), recordSize = word(12);
    return recordSize >= 12 && 16 + records * recordSize <= size;
}

} // namespace

std::u16string iccProfileDescription(IccProfile profile)
{
    if (!profile)
        return noProfileName();
    return iccProfileDescription(profile, QLocale::system().name().toStdString());
}

std::u16string iccProfileDescription(IccProfile profile, const std::string& localeName)
{
    if (!profile)
        return noProfileName();
    char language[3] = "en", country[3] = "US";
    const std::size_t separator = localeName.find('_');
    // Requires exactly one underscore. "de_DE" gives de and DE; "C" has none and keeps en and US;
    // "de_DE.UTF-8" gives de but keeps US, because its second part has eight characters. Copying
    // three bytes brings the terminator along.
    if (separator != std::string::npos && localeName.find('_', separator + 1) == std::string::npos) {
        const std::string first = localeName.substr(0, separator), second = localeName.substr(separator + 1);
        if (first.size() == 2)
            std::memcpy(language, first.c_str(), 3);
        if (second.size() == 2)
            std::memcpy(country, second.c_str(), 3);
    }
    std::lock_guard lock(colourMutex);
    // Has to come before cmsGetProfileInfo, which would parse the tag on the strength of its
    // declared counts.
    if (!descriptionTagIsSound(profile)) return {};
    // The size returned is in bytes, not characters, hence the division by sizeof(wchar_t) below.
    // With 4-byte characters, 40 bytes give 10 characters plus 2 spare zeros.
    const cmsUInt32Number needed = cmsGetProfileInfo(profile, cmsInfoDescription, language, country, nullptr, 0);
    if (needed == 0)
        return {};
    // Zero-filled with room for a terminator that Little CMS may leave out.
    std::vector<wchar_t> text(needed / sizeof(wchar_t) + 2, L'\0');
    if (!cmsGetProfileInfo(profile, cmsInfoDescription, language, country, text.data(), needed))
        return {};
    return QString::fromWCharArray(text.data()).toStdU16String();
}

int matchBuiltInColourSpace(IccProfile profile, double& bestError)
{
    constexpr int patternPixels = 4096;
    std::vector<std::uint8_t> pattern(patternPixels * 4);
    for (int r = 0; r < 16; ++r)
        for (int g = 0; g < 16; ++g)
            for (int b = 0; b < 16; ++b) {
                std::uint8_t* p = &pattern[(r * 256 + g * 16 + b) * 4];
                // Sixteen levels per channel, 0 to 240 in steps of 16. For r = 1, g = 2, b = 3 the
                // pixel index is 256 + 32 + 3 = 291 and its bytes are 48, 32, 16, 0.
                p[0] = std::uint8_t(b * 16);
                p[1] = std::uint8_t(g * 16);
                p[2] = std::uint8_t(r * 16);
                p[3] = 0;
            }
    // Sums the squared differences of the three colour bytes and divides by the pixel count, not
    // the byte count: if every colour byte moved by 2, the result would be 3 * 4 = 12. The shared
    // pattern is copied first because the transform overwrites its input.
    auto roundTripError = [&](cmsHTRANSFORM t) {
        std::vector<std::uint8_t> work = pattern;
        cmsDoTransform(t, work.data(), work.data(), patternPixels);
        double sum = 0.0;
        for (int i = 0; i < patternPixels; ++i)
            for (int c = 0; c < 3; ++c) {
                const double d = double(work[i * 4 + c]) - double(pattern[i * 4 + c]);
                sum += d * d;
            }
        return sum / patternPixels;
    };

    constexpr double none = 1e14;
    // Each space's two transforms cost tens of milliseconds to build, the bulk of opening a
    // document with an embedded profile: the spaces are measured side by side on the pool, each
    // into its own slot, and taken in order below, so the choice and the log do not depend on
    // the schedule.
    std::vector<double> errors(std::size_t(colourSpaceCount), none);
    ThreadPool::parallelFor(
        poolMain, 0, colourSpaceCount,
        [&](int i) {
            // Profile and transforms belong to this one index and are released before it ends. No
            // other worker runs them, so they can keep the one-pixel cache that sharedByThreads
            // would turn off.
            IccProfile space = createColourSpaceProfile(i, false);
            IccTransform forward = profile ? createTransform(profile, space, iccFormatBgra8, false) : nullptr;
            IccTransform backward =
                space && profile ? createTransform(space, profile, iccFormatBgra8, false) : nullptr;
            double error = none;
            if (forward && backward)
                error = roundTripError(forward) + roundTripError(backward);
            else if (forward)
                error = 2.0 * roundTripError(forward);
            else if (backward)
                error = roundTripError(backward);
            deleteTransform(forward);
            deleteTransform(backward);
            closeProfile(space);
            errors[std::size_t(i)] = error;
        },
        LoopSchedule::Indices);
    bestError = none;
    int best = -1;
    for (int i = 0; i < colourSpaceCount; ++i) {
        const double error = errors[std::size_t(i)];
        // A diagnostic of the match, not a failure: only a debug log shows it.
        logPrintf("ERROR profile %d %.2f", i, error);
        // The strict comparison also passes over slots still holding the initial 1e14, so best
        // stays -1 when no space could be measured.
        if (error < bestError) {
            bestError = error;
            best = i;
        }
    }
    return best < 0 ? 0 : best;
}

void applyTransformToSpan(IccTransform transform, std::uint8_t* row, int start, int end)
{
    if (!transform || !row || end <= start)
        return;
    std::uint8_t* p = row + std::size_t(start) * 4;
    cmsDoTransform(transform, p, p, cmsUInt32Number(end - start));
}

void applyTransformInPlace(IccTransform transform, void* pixels, int count)
{
    if (!transform || !pixels || count <= 0)
        return;
    cmsDoTransform(transform, pixels, pixels, cmsUInt32Number(count));
}

// Expects clamped columns and an image that is already detached, as transformQImageRect prepares
// them. The non-const scanLine would otherwise detach a shared image from several workers at once.
void transformQImageRows(int first, int last, const QImageRows& rows, ProgressFn progress)
{
    auto body = [&rows](int y) {
        std::uint8_t* p = rows.image->scanLine(y) + std::size_t(rows.xStart) * rows.bytesPerPixel;
        cmsDoTransform(rows.transform, p, p, cmsUInt32Number(rows.count));
    };
    ThreadPool::parallelFor(poolMain, first, last, body, LoopSchedule::Chunks, std::move(progress));
}

void transformQImageRect(IccTransform transform, QImage& image, int x0, int y0, int x1, int y1, bool parallel)
{
    // Only the formats whose bytes lie B, G, R, A in memory; others would be misread or overrun.
    const QImage::Format f = image.format();
    if (!displayColourManagementEnabled() || !transform ||
        (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied))
        return;
    const int width = image.width(), height = image.height();
    const int rowStart = std::min(height, std::max(y0, 0));
    const int rowEnd = std::min(height, std::max(y1, 0));
    // Clamping both ends to the width turns a rectangle outside the image into an empty one. At
    // width 100, x0 = -5 and x1 = 30 give start 0 and count 30, while x0 = 120 and x1 = 150 give
    // start 100 and count 0, which returns below.
    const int xStart = std::min(width, std::max(x0, 0));
    const int count = std::min(width, std::max(x1, 0)) - xStart;
    if (count <= 0 || rowEnd <= rowStart)
        return;
    // Detach once here, so the workers' scanLine calls never copy the image.
    image.bits();
    const QImageRows rows{&image, transform, count, xStart, 4};
    if (parallel) {
        transformQImageRows(rowStart, rowEnd, rows, {});
        return;
    }
    // Everything runs on the calling thread here, so this path also accepts transforms created
    // without sharedByThreads.
    for (int y = rowStart; y < rowEnd; ++y) {
        std::uint8_t* p = image.scanLine(y) + std::size_t(xStart) * 4;
        cmsDoTransform(transform, p, p, cmsUInt32Number(count));
    }
}

void applyTransformToQImage(IccTransform transform, QImage& image, int x0, int y0, int x1, int y1)
{
    // Held until the parallel rows are done, as transformQImageRect requires of its caller.
    std::lock_guard lock(colourMutex);
    transformQImageRect(transform, image, x0, y0, x1, y1, true);
}

} // namespace norv
