/*
 * Converts between the live objects of an open project (masks, image parameters, colour
 * corrections, pairs, hotspots) and the plain records of the file model. Most conversions come as
 * a saving and a loading function that must agree on the position of every value, since the
 * records hold bare arrays and byte offsets; the legacy colour record is only read. Colour blocks
 * and pairs are turned into bytes and handed to the reader of their own class, which keeps the
 * version and range rules in one place. No state is kept between calls.
 */
#include "engine/project/ProjectImageRecords.h"

#include "engine/geometry/ImageDistortion.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/image/BitMask.h"
#include "engine/matching/ImagePair.h"
#include "platform/paths.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/project/Hotspot.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/ProjectFile.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace norv {

namespace {

constexpr double degreesPerRadian = 180.0 / 3.14159265358979323846;

template <class T> void put(std::ostream& out, T v) { out.write(reinterpret_cast<const char*>(&v), sizeof v); }
// Copies bytes instead of casting the pointer, so an offset needs no alignment. The number of
// bytes written follows from the type of `v`: a member passed without a cast fixes the layout
// through its own type, and widening it would overwrite the next field.
template <class T> void store(std::uint8_t* record, std::size_t at, T v) { std::memcpy(record + at, &v, sizeof v); }
template <class T> T load(const std::uint8_t* record, std::size_t at)
{
    T v;
    std::memcpy(&v, record + at, sizeof v);
    return v;
}

} // namespace

ProjectMask maskRecord(const BitMask& mask)
{
    return ProjectMask{mask.width, mask.height, mask.data, {}};
}

std::unique_ptr<BitMask> bitMaskFrom(const ProjectMask& record)
{
    if (record.width < 1 || record.height < 1) return nullptr;
    std::vector<std::uint8_t> rows = record.rows();
    // Each row takes whole bytes, so a mask 10 wide and 3 high needs 3 * ((10 + 7) / 8) = 6 bytes.
    // The sum is done in 64 bits because width + 7 or the product could overflow an int for a
    // large record.
    if (std::uint64_t(rows.size()) != std::uint64_t(record.height) * ((std::uint64_t(record.width) + 7) / 8))
        return nullptr;
    auto mask = std::make_unique<BitMask>(record.width, record.height);
    mask->data = std::move(rows);
    return mask;
}

ProjectImageGeometry geometryRecord(const ImageEntry& entry, bool multiRow)
{
    const ImageParams& p = entry.params;
    ProjectImageGeometry g;
    // Single-row files leave the angles at the record's defaults, and applyGeometry does not read
    // them for such files.
    if (multiRow) g.angles = {p.hfov, p.yaw, p.pitch, p.roll};
    if (const QMRegistration::ImageDistortion* d = p.distortion.get()) {
        ProjectDistortion& r = g.distortion.emplace();
        // Position is all that identifies a value here and in the two lists below; applyGeometry
        // reads the same indices, so an entry moved here must move there too.
        r.values = {d->a, d->b, d->c, d->d, d->shiftPortrait[0], d->shiftPortrait[1], d->shiftLandscape[0],
                    d->shiftLandscape[1]};
        r.lensType = d->lensMode;
    }
    g.further = {p.vyaw, p.vpitch, p.fade, p.vx, p.vy, p.vz, p.reserved1, p.reserved2};
    g.ints = {entry.optimizeFlags, entry.optionFlags, entry.group, entry.groupValue};
    return g;
}

void applyGeometry(const ProjectImageGeometry& g, bool multiRow, int lensModeFallback, bool oldLensModel,
                   ImageEntry& entry)
{
    ImageParams& p = entry.params;
    if (multiRow) {
        p.hfov = g.angles[0];
        // The entry and the record hold degrees while the normalisation works in radians, hence
        // the conversion both ways. The three angles go in together because bringing one into
        // range can change the others; the field of view takes no part.
        double yaw = g.angles[1] / degreesPerRadian, pitch = g.angles[2] / degreesPerRadian,
               roll = g.angles[3] / degreesPerRadian;
        normalizeOrientationRadians(yaw, pitch, roll);
        p.yaw = yaw * degreesPerRadian;
        p.pitch = pitch * degreesPerRadian;
        p.roll = roll * degreesPerRadian;
    }
    if (g.distortion) {
        if (!p.distortion) p.distortion = std::make_unique<QMRegistration::ImageDistortion>();
        QMRegistration::ImageDistortion& d = *p.distortion;
        // An existing lens model is reused, so it is cleared before the record's values go in;
        // clearing it later would lose them.
        d.reset();
        const auto& v = g.distortion->values;
        d.a = v[0];
        d.b = v[1];
        d.c = v[2];
        d.d = v[3];
        d.shiftPortrait[0] = v[4];
        d.shiftPortrait[1] = v[5];
        d.shiftLandscape[0] = v[6];
        d.shiftLandscape[1] = v[7];
        const int lens = g.distortion->lensType;
        // With a fallback of 2, a stored type of 0 or 7 becomes 2, while a stored 3 stays 3.
        d.lensMode = lens >= 1 && lens <= 4 ? lens : lensModeFallback;
        d.oldModel = oldLensModel;
    } else {
        // A record without a lens model removes the one the entry had, so no coefficients from
        // before the load stay in effect.
        p.distortion.reset();
    }
    p.vyaw = g.further[0];
    p.vpitch = g.further[1];
    p.fade = g.further[2];
    p.vx = g.further[3];
    p.vy = g.further[4];
    p.vz = g.further[5];
    p.reserved1 = g.further[6];
    p.reserved2 = g.further[7];
    entry.optimizeFlags = g.ints[0];
    entry.optionFlags = g.ints[1];
    entry.group = g.ints[2];
    entry.groupValue = g.ints[3];
}

ProjectColourBlock colourRecord(const ColourCorrection& c)
{
    const ColourSettings s = c.getSettings();
    ProjectColourBlock b;
    b.vignettingEnabled = s.vignettingEnabled;
    b.exposure = s.exposure;
    for (int i = 0; i < 3; ++i) b.vignetting[i] = s.vignetting[i];
    for (int i = 0; i < 5; ++i) b.weights[i] = s.responseWeights[i];
    b.brightness = s.brightness;
    b.correctionStrength = s.correctionStrength;
    b.globalExposure = s.globalExposure;
    // The black and white points are taken from the correction itself; the other values come from
    // the settings copy above.
    b.blackPoint = c.blackPoint;
    b.whitePoint = c.whitePoint;
    // Nine values in three groups: camera at 0..2, user at 3..5, reference at 6..8. The camera
    // group comes first because version 39 files hold only that one.
    for (int i = 0; i < 3; ++i) {
        b.whiteBalance[i] = s.cameraWhiteBalance[i];
        b.whiteBalance[3 + i] = s.userWhiteBalance[i];
        b.whiteBalance[6 + i] = s.referenceWhiteBalance[i];
    }
    return b;
}

std::unique_ptr<ColourCorrection> colourCorrectionFrom(const ProjectColourBlock& b, int fileVersion)
{
    // The correction's own reader holds the folding rules of each layout, so the block goes to it
    // in the layout of the version it came from.
    std::ostringstream out;
    put(out, b.vignettingEnabled);
    put(out, b.exposure);
    for (double v : b.vignetting) put(out, v);
    // The number of values must match what the reader expects for this version, or all later
    // fields shift: four weights before version 39 and five from then on. The white balance at the
    // end has nine values from version 40, three in version 39 and none before.
    for (int i = 0; i < (fileVersion >= 39 ? 5 : 4); ++i) put(out, b.weights[i]);
    put(out, b.brightness);
    put(out, b.correctionStrength);
    put(out, b.globalExposure);
    put(out, b.blackPoint);
    put(out, b.whitePoint);
    for (int i = 0; i < (fileVersion >= 40 ? 9 : fileVersion >= 39 ? 3 : 0); ++i) put(out, b.whiteBalance[i]);
    std::istringstream in(out.str());
    std::unique_ptr<ColourCorrection> c = ColourCorrection::readFromStream(in, fileVersion);
    // A failed stream means the reader ran out of bytes or rejected them, so its result is dropped
    // even if it returned an object.
    if (!in) return nullptr;
    return c;
}

LegacyColourConversion convertLegacyColourRecord(const std::vector<std::uint8_t>& record, int fileVersion)
{
    LegacyColourConversion out;
    // Too short for the fixed layout: the default result has `applies` false, which tells the
    // caller to keep the correction from the colour block.
    if (record.size() < 288) return out;
    out.levels = LegacyLevelRecord::fromBytes(record.data());
    // Worked on in logarithms: c = 2^(-0.000125 e) underflows long before e leaves the int range.
    double e = double(out.levels.brightness) * (fileVersion < 39 ? 100.0 : 1.0);
    const double p = out.levels.strength / 100.0, d = out.levels.gamma;
    if (!std::isfinite(d)) return out;
    double log2c = -0.000125 * e;
    if (p != 1.0 && d > 0.0) {
        // Folds the strength into the brightness. With p = 0.5 and d = 2 the factor is (1 + 1 -
        // 0.5) / 2 = 0.75; added to the log2c of -1 above this gives about -1.415, so e becomes
        // 11320 and `brightness` about 0.375.
        const double factor = (d * p + 1.0 - p) / d;
        // A strength above 100 can bring the factor to zero or below, which has no logarithm: p =
        // 2 and d = 0.5 give 0. The record is then given up with `applies` still false.
        if (!(factor > 0.0) || !std::isfinite(factor)) return out;
        log2c += std::log2(factor);
    }
    e = std::trunc(-log2c * 8000.0);
    // Converting a double outside the int range is undefined, so this test must come before the
    // cast. Written as a negated comparison, it also turns away NaN.
    if (!(std::fabs(e) <= double(std::numeric_limits<std::int32_t>::max()))) return out;
    out.levels.brightness = std::int32_t(e);
    out.levels.strength = 100;
    out.exposure = d > 0.0 ? d : 0.0;
    // Computed from the truncated e, not from log2c, so that it agrees exactly with the integer
    // now in `levels`.
    out.brightness = std::exp2(-0.000125 * e);
    // An e that fits an int can still be too large for the power: 16000000 gives 2^-2000, which is
    // zero in a double, and a large negative e gives infinity.
    out.applies = std::isfinite(out.brightness) && out.brightness > 0.0;
    return out;
}

bool imagePairFrom(const ProjectPair& record, int imageCount, ImagePair& pair)
{
    // The codec has already folded older layouts into the current one.
    std::istringstream in(pairRecordBytes(record));
    return pair.read(in, false, true, true, imageCount);
}

bool pairRecordOf(const ImagePair& pair, ProjectPair& record)
{
    std::ostringstream out;
    if (!pair.write(out)) return false;
    const std::string bytes = out.str();
    std::size_t used = 0;
    // Parsing the pair's own bytes checks that writer and codec agree on the layout. Leftover
    // bytes count as failure too, and as that is tested after the parse, `record` may already be
    // filled when the result is false.
    return parsePairRecord(bytes.data(), bytes.size(), currentProjectFileVersion, record, &used) && used == bytes.size();
}

ProjectHotspot hotspotRecord(const Hotspot& h)
{
    ProjectHotspot r;
    // The offsets are the file's layout and must match those in hotspotFrom. The casts fix enums,
    // counts and the bool at four bytes, whatever their type in Hotspot. Bytes 4 to 7 are not
    // written and keep the record's initial content.
    std::uint8_t* p = r.record.data();
    store(p, 0, std::int32_t(h.shape));
    store(p, 8, h.x);
    store(p, 16, h.y);
    store(p, 24, h.width);
    store(p, 32, h.height);
    store(p, 40, h.placement);
    store(p, 44, h.size);
    store(p, 48, h.rotation);
    store(p, 52, h.action);
    store(p, 56, h.effect);
    store(p, 60, std::int32_t(h.creationShape));
    store(p, 64, h.transparency[0]);
    store(p, 68, h.transparency[1]);
    store(p, 72, std::int32_t(h.frameWidth));
    store(p, 76, std::int32_t(h.frameHeight));
    store(p, 80, std::int32_t(h.frameCount));
    store(p, 84, std::int32_t(h.loopCount));
    store(p, 88, h.loopDuration);
    store(p, 96, h.startDelay);
    store(p, 104, std::int32_t(h.hoverOnly ? 1 : 0));
    store(p, 108, std::int32_t(h.firstFrame));
    store(p, 112, std::int32_t(h.anchorX));
    store(p, 116, std::int32_t(h.anchorY));
    r.texts = {platform::toUtf8(h.picturePath), h.tooltip, h.url, h.target, h.infoText, h.extraText};
    r.media = {platform::toUtf8(h.infoPicture), platform::toUtf8(h.infoVideo)};
    // Only polygons carry their points; for other shapes hotspotFrom builds the outline again from
    // the fixed fields.
    if (h.shape == HotspotShape::Polygon)
        for (const HotspotPoint& pt : h.outline) r.outline.push_back({pt.x, pt.y});
    return r;
}

std::unique_ptr<Hotspot> hotspotFrom(const ProjectHotspot& r)
{
    auto h = std::make_unique<Hotspot>();
    const std::uint8_t* p = r.record.data();
    // The record has no colours, so each hotspot read starts with these two.
    h->fillColour = 0xFFA040;
    h->borderColour = 0xFFFF00;
    h->shape = HotspotShape(load<std::int32_t>(p, 0));
    h->x = load<double>(p, 8);
    h->y = load<double>(p, 16);
    h->width = load<double>(p, 24);
    h->height = load<double>(p, 32);
    h->placement = load<std::int32_t>(p, 40);
    h->size = load<float>(p, 44);
    h->rotation = load<float>(p, 48);
    h->action = load<std::int32_t>(p, 52);
    h->effect = load<std::int32_t>(p, 56);
    h->creationShape = HotspotShape(load<std::int32_t>(p, 60));
    h->transparency[0] = load<std::int32_t>(p, 64);
    h->transparency[1] = load<std::int32_t>(p, 68);
    h->frameWidth = load<std::int32_t>(p, 72);
    h->frameHeight = load<std::int32_t>(p, 76);
    h->frameCount = load<std::int32_t>(p, 80);
    h->loopCount = load<std::int32_t>(p, 84);
    h->loopDuration = load<double>(p, 88);
    h->startDelay = load<double>(p, 96);
    h->hoverOnly = load<std::int32_t>(p, 104) != 0;
    h->firstFrame = load<std::int32_t>(p, 108);
    h->anchorX = load<std::int32_t>(p, 112);
    h->anchorY = load<std::int32_t>(p, 116);
    h->picturePath = platform::fromUtf8(r.texts[0]);
    h->tooltip = r.texts[1];
    h->url = r.texts[2];
    h->target = r.texts[3];
    h->infoText = r.texts[4];
    h->extraText = r.texts[5];
    h->infoPicture = platform::fromUtf8(r.media[0]);
    h->infoVideo = platform::fromUtf8(r.media[1]);
    // This comes last because buildOutline needs the fields set above. A polygon's points cannot
    // be derived from them and are taken from the record.
    if (h->shape == HotspotShape::Polygon)
        for (const auto& pt : r.outline) h->outline.push_back({pt[0], pt[1]});
    else
        h->buildOutline();
    return h;
}

} // namespace norv
