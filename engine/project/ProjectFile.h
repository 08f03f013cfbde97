#pragma once

#include "engine/project/ProjectFileModel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norv {

// The ".qzp" codec: bytes to ProjectFileModel and back, without any document. Reading accepts
// every version from 0 to the current one; writing always writes the current version. Pure
// functions, callable from any thread.

// Parses a whole project file. Returns Ok, NotAProject (magic, or a version newer than the
// current one) or Damaged (anything that does not fit: a truncated section, a count or length
// beyond the bytes left or beyond its cap, an unknown record kind). On any result but Ok `model`
// is left as it was, and `error` (when given) names the first damage in English.
ProjectOpenResult parseProjectFile(const void* data, std::size_t size, ProjectFileModel& model,
                                   std::string* error = nullptr);

// The current version's bytes of `model` (whatever version it was read from). False, with the
// reason in `error` and `out` untouched, when the model cannot be stored as it stands: a content
// level above 3, a count beyond an i32, a graphic path longer than 1,023 bytes, a mask whose bit
// rows do not match its size, a level-2 entry count that is not the list size.
bool serializeProjectFile(const ProjectFileModel& model, std::string& out, std::string* error = nullptr);

// Reads and parses the file at `path` (UTF-8). CannotOpen when it is not a readable regular file
// or larger than the reader's cap (1 GiB); else as parseProjectFile.
ProjectOpenResult readProjectFile(const std::string& path, ProjectFileModel& model, std::string* error = nullptr);

// Serialises the whole model first, then replaces `path` atomically (a new file beside it, flushed,
// renamed over it, the folder flushed). On false the old file is untouched and `error` says why.
bool saveProjectFile(const std::string& path, const ProjectFileModel& model, std::string* error = nullptr);

// True when the file starts with "QZPF" and a version byte the reader accepts (5 bytes suffice;
// the open itself needs the whole header).
bool isProjectFile(const std::string& path);

// The masks' byte-run coding: a control byte c >= 128 repeats the next byte c - 127 times, c < 128
// copies c + 1 bytes. Runs of 3 or more equal bytes (at most 128) become runs.
std::vector<std::uint8_t> packMaskBits(const std::vector<std::uint8_t>& bits);
// Unpacks into `count` bytes; stops early, leaving the rest 0, when a run or literal would go past
// `count` or the packed bytes end inside a control.
std::vector<std::uint8_t> unpackMaskBits(const std::uint8_t* packed, std::size_t packedSize, std::size_t count);

// One image-pair record in the current layout, and the reading of one in the layout of `version`
// (false when it does not fit in the bytes; `used` gets the bytes it took). Image indices are not
// checked here.
std::string pairRecordBytes(const ProjectPair& pair);
bool parsePairRecord(const void* data, std::size_t size, int version, ProjectPair& pair, std::size_t* used = nullptr);

// The content level a save chooses (first match): 3 from stage 12 on, with hotspots, or with a
// result that has edits; 2 from stage 10 on; 1 when the geometry is valid; else 0.
std::uint8_t projectContentLevel(int stage, bool hasHotspots, bool resultWithEdits, bool geometryValid);

// The size of the preview a save stores for a canvas: within 280 x 56 at the canvas's aspect,
// no side 0; {0, 0} (no preview) for an empty canvas.
struct PreviewSize
{
    int width = 0, height = 0;
    bool operator==(const PreviewSize&) const = default;
};
PreviewSize projectPreviewSize(int canvasWidth, int canvasHeight);

// The preview section's bytes for `width` x `height` RGBA pixels, encoded by the host's JPEG
// encoder; empty (the file then says "no preview") when it cannot encode.
std::vector<std::uint8_t> encodeProjectPreview(const void* pixels, int width, int height);

// Caps of the reader (beyond them a file is damaged).
inline constexpr std::size_t maxProjectFileBytes = std::size_t(1) << 30;
inline constexpr std::int32_t maxProjectImages = 100000;
inline constexpr std::size_t maxProjectNameBytes = 4096;
inline constexpr std::size_t maxProjectBlobBytes = 64u << 20;
inline constexpr std::size_t maxProjectMaskBytes = 256u << 20;
inline constexpr std::int32_t maxCurvePoints = 4096;
inline constexpr std::int32_t maxHotspotOutline = 100000;
inline constexpr std::int32_t hotspotCountLimit = 1024; // this many or more: the file has none
inline constexpr std::size_t graphicPathBytes = 1024;

} // namespace norv
