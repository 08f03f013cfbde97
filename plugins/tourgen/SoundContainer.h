#pragma once

// Which sound files an export publishes: only bytes that are a sound the viewer's browsers play,
// in the container the file's extension names. The check reads the container's structure (its
// magic, and every box, chunk, page, frame or block header it is made of, each within the file),
// never the coded sound itself; a file of any other content (a key, a document, a picture) named
// "x.mp3" fails it.

#include <string_view>

namespace tourgen {

enum class SoundContainer
{
    None,
    Mp3,  // MPEG audio frames, after an optional ID3v2 tag
    Adts, // AAC in ADTS frames
    Mp4,  // ISO media boxes, "ftyp" first, with "moov"
    Ogg,  // Ogg pages (checksums included) of Vorbis, Opus or FLAC
    Wave, // RIFF WAVE with "fmt " (PCM or float) and "data"
    Flac, // native FLAC: STREAMINFO, metadata blocks, then a frame
    WebM, // EBML header of doc type "webm", then a segment
};

// The container the extension (lower case, with its dot: ".mp3") names for the viewer; None for
// an extension the viewer does not play.
SoundContainer soundContainerOfExtension(std::u16string_view extension);
// Whether `bytes` are a whole, well-formed file of that container.
bool isSoundContainer(std::string_view bytes, SoundContainer container);

} // namespace tourgen
