/*
 * Turns the export settings into a versioned block of bytes and back. Packing runs a writer over
 * the shared field walk and fills in the eight-byte header last; unpacking checks the header
 * first, then runs a reader over the same walk. The reader fills a working copy that starts from
 * the defaults, so fields an old version lacks keep a sensible value and a refused blob never
 * leaves half-read settings behind. After the walk come the adjustments for old versions and then
 * the range limits. The overload taking the export state wraps this for a raw pointer and records
 * success in settingsLoaded.
 */
#include "plugins/tourgen/AppletSettingsBlob.h"

#include "platform/paths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tourgen {

namespace {

// Counts the eight header bytes as well as the fixed fields, and must grow with each fixed field
// added to walkFields. Version 1 has seven 4-byte numbers, three doubles and sixteen flags: 8 + 28
// + 24 + 16 = 76. Version 2 adds one flag, giving 77; version 4 adds only strings, so it stays at
// 85 like version 3.
constexpr int fixedSizeByVersion[18] = {0,   76,  77,  85,  85,  95,  97,  98,  109,
                                        126, 127, 132, 133, 137, 141, 166, 167, 182};

// Writes version 17 in field order.
class BlobWriter
{
public:
    explicit BlobWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    // Lets walkFields choose its branch with if constexpr; an ordinary if would not compile,
    // because the writer has no left() or fail().
    static constexpr bool reading = false;

    // The writer emits the newest version, so it ignores the first-version argument here and in
    // its other methods.
    bool has(int) const { return true; }
    void i32(std::int32_t& v, int = 1) { put(&v, 4); }
    void u32(std::uint32_t& v, int = 1) { put(&v, 4); }
    void f64(double& v, int = 1) { put(&v, 8); }
    void flag(bool& v, int = 1)
    {
        const std::uint8_t b = v ? 1 : 0;
        put(&b, 1);
    }
    void byte(std::uint8_t& v, int = 1) { put(&v, 1); }
    void reservedByte(int)
    {
        const std::uint8_t b = 0;
        put(&b, 1);
    }
    void string(std::u16string& s, int = 1) { writeBlobString(out_, s); }
    void reservedString(int) { writeBlobString(out_, {}); }
    bool ok() const { return true; }

private:
    void put(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n); // x86-64 is little-endian, as the format
    }
    std::vector<std::uint8_t>& out_;
};

// Reads one version; every read is bounded by the blob's size field, and a field newer than the
// version is left alone.
class BlobReader
{
public:
    // Keeps only a view, so the blob's bytes must outlive the reader. The view starts after the
    // header.
    BlobReader(std::string_view bytes, int version) : bytes_(bytes), version_(version) {}
    static constexpr bool reading = true;

    bool has(int firstVersion) const { return version_ >= firstVersion; }
    void i32(std::int32_t& v, int first = 1) { get(&v, 4, first); }
    void u32(std::uint32_t& v, int first = 1) { get(&v, 4, first); }
    void f64(double& v, int first = 1) { get(&v, 8, first); }
    // Any nonzero byte reads as true. The flag keeps its previous value when the version lacks the
    // field or the read fails.
    void flag(bool& v, int first = 1)
    {
        std::uint8_t b = 0;
        if (get(&b, 1, first)) v = b != 0;
    }
    void byte(std::uint8_t& v, int first = 1) { get(&v, 1, first); }
    void reservedByte(int first)
    {
        std::uint8_t b;
        get(&b, 1, first);
    }
    void string(std::u16string& s, int first = 1)
    {
        if (!has(first) || failed_) return;
        std::int32_t n = 0;
        if (!get(&n, 4, first)) return;
        // The count is in UTF-8 bytes, not characters. The sign is tested before the cast, since a
        // negative count would turn into a huge unsigned one.
        if (n < 0 || static_cast<std::size_t>(n) > bytes_.size() - pos_)
            return fail("a string length points beyond the blob");
        s = platform::fromUtf8(bytes_.substr(pos_, static_cast<std::size_t>(n)));
        pos_ += static_cast<std::size_t>(n);
    }
    void reservedString(int first)
    {
        std::u16string ignored;
        string(ignored, first);
    }
    std::size_t left() const { return bytes_.size() - pos_; }
    // Keeps the first reason, as later ones would only be consequences. The pointer is stored as
    // it is, so pass a string literal.
    void fail(const char* why)
    {
        if (!failed_) error_ = why;
        failed_ = true;
    }
    bool ok() const { return !failed_; }
    const char* error() const { return error_; }

private:
    // Returns false and leaves the target untouched when the field is too new, the bytes run out
    // or an earlier read failed. That is why walkFields can run to its end without checking each
    // read.
    bool get(void* p, std::size_t n, int first)
    {
        if (!has(first) || failed_) return false;
        // pos_ never passes the end of the view, so the subtraction cannot wrap; adding n to pos_
        // instead would need an overflow check of its own.
        if (n > bytes_.size() - pos_) {
            fail("the blob ends inside a field");
            return false;
        }
        std::memcpy(p, bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    std::string_view bytes_;
    std::size_t pos_ = 0;
    int version_;
    bool failed_ = false;
    const char* error_ = "";
};

// The one list of fields, in blob order with the version that added each; packing and unpacking
// both walk it, so the two can never disagree.
template <class Archive>
void walkFields(Archive& a, AppletSettings& s, std::int32_t& itemCount, bool& scriptFlag)
{
    a.u32(s.TextColor);
    a.u32(s.ShadowColor);
    a.i32(s.MouseMode);
    a.i32(s.TouchMode);
    a.i32(s.Position);
    a.i32(s.TBDesign);
    a.i32(s.legacyRestartSeconds);
    a.i32(itemCount, 3);
    a.i32(s.GalleryButtons, 5);
    a.i32(s.GalleryPosition, 5);
    a.i32(s.OrientationElement, 8);
    a.i32(s.OrientationElementPosition, 8);
    a.i32(s.MapPosition, 9);
    a.i32(s.MapType, 9);
    a.i32(s.MapZoom, 9);
    a.i32(s.VrDisplayType, 11);
    a.u32(s.BackgroundColor, 13);
    a.i32(s.outputScale, 14);
    a.i32(s.CloseButtonAction, 17);
    a.f64(s.PanRate);
    a.f64(s.TiltRate);
    a.f64(s.ZoomRate);
    a.f64(s.ScreenPanRate, 15);
    a.f64(s.ScreenTiltRate, 15);
    if constexpr (Archive::reading)
        s.Restart = s.legacyRestartSeconds; // a version-15 blob overwrites it just below
    a.f64(s.Restart, 15);
    a.f64(s.GallerySlideDuration, 17);

    // These sixteen flags are in every version, so they pass no version number; their order in the
    // list is their order in the blob.
    for (bool* f : {&s.AddToolbar, &s.ShowToolbar, &s.ShowHotspots, &s.PlayButton, &s.ShowToolbarFullscreen,
                    &s.ShowArrowButtons, &s.ShowZoomButtons, &s.AddGyro, &s.GyroEnabled, &s.ShowInfoBox,
                    &s.AddAudioButton, &s.AudioAutoplay, &s.AudioLoop, &s.ShowWebGLWarning, &s.AutoPlay,
                    &s.LittlePlanetIntro})
        a.flag(*f);
    a.flag(s.HotspotsButton, 2);
    a.flag(s.AddContextMenu, 3);
    a.byte(s.contextMenuReserved, 3);
    a.flag(s.GyroButton, 3);
    a.flag(s.AddVrMode, 3);
    a.flag(s.AddGallery, 5);
    a.flag(s.GalleryThumbnailVisible, 5);
    a.flag(s.InfoGlobal, 6);
    a.flag(s.AudioGlobal, 6);
    std::uint8_t zoomMode = static_cast<std::uint8_t>(s.ZoomMode); // the choice index's low byte
    a.byte(zoomMode, 7);
    if constexpr (Archive::reading) s.ZoomMode = zoomMode;
    a.flag(s.AddMap, 8);
    a.flag(s.AddOrientation, 8);
    a.flag(s.PositionNorth, 8);
    a.flag(s.MapVisible, 9);
    a.flag(s.MapHideOnMarker, 9);
    a.flag(s.MapRadar, 9);
    a.flag(s.MapZoomControls, 9);
    a.flag(s.MapTypeControls, 9);
    a.flag(scriptFlag, 10);
    a.flag(s.VrGamepadEnabled, 11);
    a.reservedByte(12);
    a.flag(s.Reference, 15);
    a.flag(s.ReturnToLevel, 16);
    a.flag(s.GallerySlideshow, 17);
    a.flag(s.HideOnInactivity, 17);
    a.flag(s.AddCloseButton, 17);

    for (std::u16string* t :
         {&s.Title, &s.logoFileName, &s.LogoImage, &s.LogoURL, &s.Sound, &s.soundFileName, &s.InfoHTML})
        a.string(*t);
    a.string(s.ShortDescription, 5);
    if (a.has(3)) {
        if constexpr (Archive::reading) {
            // The working copy already holds the default menu entries, and the stored ones must
            // replace them rather than follow them.
            s.contextMenu.clear();
            // Each item takes at least 12 bytes, so a count the blob cannot hold is refused before
            // anything is allocated for it.
            if (itemCount < 0 || static_cast<std::size_t>(itemCount) > a.left() / 12)
                a.fail("the context-menu count does not fit the blob");
            for (std::int32_t i = 0; a.ok() && i < itemCount; ++i) {
                CustomMenuItem item;
                a.i32(item.type, 3);
                a.string(item.label, 3);
                a.string(item.target, 3);
                s.contextMenu.push_back(std::move(item));
            }
        } else {
            for (CustomMenuItem& item : s.contextMenu) {
                a.i32(item.type, 3);
                a.string(item.label, 3);
                a.string(item.target, 3);
            }
        }
    }
    a.reservedString(4);
    a.reservedString(4);
    a.string(s.GmAPIKey, 9);
    a.string(s.CloseButtonJavaScript, 17);
    a.string(s.CloseButtonUrl, 17);
}

// The finiteness test comes first because std::clamp would hand a NaN straight back.
double finiteIn(double v, double lo, double hi, double fallback)
{
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// Values a project may carry that the writers cannot handle: an output scale of 10^6 would fill
// the disk, a non-finite rate would reach the viewer as null, a delay is multiplied into an int.
void clampToUsableRanges(AppletSettings& s)
{
    const AppletSettings d;
    s.outputScale = std::clamp(s.outputScale, 10, 100);
    s.OrientationElement = std::clamp(s.OrientationElement, 0, 11);
    s.TBDesign = std::clamp(s.TBDesign, 0, 7);
    s.MapZoom = std::clamp(s.MapZoom, 0, 22);
    s.Restart = finiteIn(s.Restart, 0, 86400, d.Restart);
    s.GallerySlideDuration = finiteIn(s.GallerySlideDuration, 0, 86400, d.GallerySlideDuration);
    // With the whole finite range as limits, the rates below keep any finite value, negative ones
    // included; only NaN and infinities become the default.
    const double big = std::numeric_limits<double>::max();
    s.PanRate = finiteIn(s.PanRate, -big, big, d.PanRate);
    s.TiltRate = finiteIn(s.TiltRate, -big, big, d.TiltRate);
    s.ZoomRate = finiteIn(s.ZoomRate, -big, big, d.ZoomRate);
    s.ScreenPanRate = finiteIn(s.ScreenPanRate, -big, big, d.ScreenPanRate);
    s.ScreenTiltRate = finiteIn(s.ScreenTiltRate, -big, big, d.ScreenTiltRate);
}

} // namespace

int appletSettingsFixedSize(int version)
{
    return version >= 1 && version <= appletSettingsBlobVersion ? fixedSizeByVersion[version] : 0;
}

// The count excludes its own four bytes: "é" is two bytes in UTF-8, so it is stored as 2 and takes
// six bytes in all.
std::size_t writeBlobString(std::vector<std::uint8_t>& out, std::u16string_view text)
{
    const std::string utf8 = platform::toUtf8(text);
    const std::int32_t n = static_cast<std::int32_t>(utf8.size());
    const auto* b = reinterpret_cast<const std::uint8_t*>(&n);
    out.insert(out.end(), b, b + 4);
    out.insert(out.end(), utf8.begin(), utf8.end());
    return 4 + utf8.size();
}

std::vector<std::uint8_t> packAppletSettings(const AppletSettings& settings)
{
    // The walk takes its fields by non-const reference because the reader shares it, hence the
    // copy.
    AppletSettings s = settings;
    // Reserves the header, since the total size is known only after the walk. The size field
    // includes these eight bytes: default settings give 182 fixed bytes, 13 empty strings at 4 and
    // 8 menu items at 12, which makes 330.
    std::vector<std::uint8_t> out(8, 0);
    std::int32_t itemCount = static_cast<std::int32_t>(s.contextMenu.size());
    // The blob stores the opposite of ExtensionJSON, and unpacking inverts it again.
    bool scriptFlag = !s.ExtensionJSON;
    BlobWriter writer(out);
    walkFields(writer, s, itemCount, scriptFlag);
    const std::int32_t size = static_cast<std::int32_t>(out.size());
    const std::int32_t version = appletSettingsBlobVersion;
    std::memcpy(out.data(), &size, 4);
    std::memcpy(out.data() + 4, &version, 4);
    return out;
}

bool unpackAppletSettings(std::string_view bytes, const AppletExportRecord* record, AppletSettings& settings,
                          std::string* error)
{
    settings = defaultAppletSettings(record);
    auto refuse = [&](const std::string& why) {
        settings = defaultAppletSettings(record);
        if (error) *error = why;
        return false;
    };
    if (bytes.size() < 8) return refuse("the blob is shorter than its header");
    std::int32_t size = 0, version = 0;
    std::memcpy(&size, bytes.data(), 4);
    std::memcpy(&version, bytes.data() + 4, 4);
    if (version < 1 || version > appletSettingsBlobVersion)
        return refuse("unknown version " + std::to_string(version));
    // The lower bound also rejects negative sizes before the cast, and since it is at least 76,
    // taking off the header below cannot underflow.
    if (size < appletSettingsFixedSize(version) || static_cast<std::size_t>(size) > bytes.size())
        return refuse("the size field " + std::to_string(size) + " does not fit version " +
                      std::to_string(version) + " and the bytes present");

    AppletSettings s = defaultAppletSettings(record);
    std::int32_t itemCount = 0;
    // Starts from the default so that a blob older than version 10, which has no such flag, leaves
    // ExtensionJSON at its default after the inversion below.
    bool scriptFlag = !s.ExtensionJSON;
    BlobReader reader(bytes.substr(8, static_cast<std::size_t>(size) - 8), version);
    walkFields(reader, s, itemCount, scriptFlag);
    if (!reader.ok()) return refuse(reader.error());

    s.ExtensionJSON = !scriptFlag;
    // Fields this version does not hold, where the old meaning differs from today's default.
    if (version < 5) s.GalleryPosition = 1;
    // Versions 1 and 2 hold AddGyro but neither a separate button flag nor a menu, so the button
    // follows AddGyro and the default entries are removed. This has to come after the walk, which
    // reads AddGyro.
    if (version < 3) {
        s.GyroButton = s.AddGyro;
        s.contextMenu.clear();
    }
    if (version < 15) s.Reference = false;
    if (version < 16) s.ReturnToLevel = false;
    clampToUsableRanges(s);
    settings = std::move(s);
    return true;
}

void unpackAppletSettings(AppletExportState& state, const void* blob)
{
    resetAppletSettings(state);
    state.settingsLoaded = false;
    if (!blob) return;
    std::int32_t size = 0;
    std::memcpy(&size, blob, 4);
    // Checked before the cast below, where a negative size would become an enormous view length.
    if (size < 8) {
        std::fprintf(stderr, "tourgen: export settings ignored: size field %d\n", size);
        return;
    }
    std::string error;
    if (!unpackAppletSettings(
            std::string_view(static_cast<const char*>(blob), static_cast<std::size_t>(size)), state.record,
            state.settings, &error)) {
        std::fprintf(stderr, "tourgen: export settings ignored: %s\n", error.c_str());
        return;
    }
    state.settingsLoaded = true;
}

} // namespace tourgen
