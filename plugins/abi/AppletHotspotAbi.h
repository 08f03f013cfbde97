#pragma once

// The document's hotspots as the program hands them to the web export library: the record's
// hotspotList (AppletExportRecord, AppletExportAbi.h) points to an AppletHotspotList. Both sides are
// built by the same compiler from this one declaration; the strings are standard C++ strings. The
// program owns the list and its entries; tourgen only reads them during command 1.

#include <cstdint>
#include <string>

// One hotspot or lens flare of the document, as the program hands it over: the record's
// hotspotList points to an AppletHotspotList whose entries point to these (null entries are
// skipped). The program owns them; the export only reads them.
struct AppletHotspot
{
    std::string label;      // UTF-8: caption beside the hotspot
    std::string linkUrl;    // link action
    std::string linkTarget; // browser window of the link
    std::string infoText;   // information action, HTML allowed
    std::int32_t type = 0;  // 0..6, 14 (sprite animation): image hotspot; 7..13: lens flare of kind type - 7
    double x = 0.0;         // 0..1 across the panorama
    double y = 0.0;         // 0..1 down the panorama
    std::int32_t embedded = 0;  // non-zero: drawn onto the panorama; 0: floats over it
    float embeddedWidth = 0.0f; // fraction of the panorama width
    float rotation = 0.0f;
    std::int32_t action = 0;            // 0 link, 1 information text, other: none
    std::int32_t transparency = 0;      // percent
    std::int32_t hoverTransparency = 0; // percent, pointer over the hotspot
    const void* polygon = nullptr;      // non-null for a polygon hotspot (not exported)
    std::int32_t transitionFlags = 0;   // bit 0 blend, bit 1 zoom in
    std::u16string bitmapPath;          // ":" first: an image built into the program
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    std::int32_t frameCount = 0;
    std::int32_t iterations = 0;  // <= 0: not written
    std::int32_t frameOffset = 0; // <= 0: not written
    double duration = 0.0;
    double delay = 0.0; // seconds
    std::uint8_t mouseOver = 0;
    std::int32_t anchorX = -1; // pixels; negative: none
    std::int32_t anchorY = -1;
    std::u16string infoPicturePath; // information action: a picture shown in the box, or empty
    std::u16string infoVideoPath;   // information action: a video (MP4 or WebM) played in the box, or empty
};

// What AppletExportRecord::hotspotList points to: begin and end of an array of entry pointers.
struct AppletHotspotList
{
    const AppletHotspot* const* begin;
    const AppletHotspot* const* end;
};
