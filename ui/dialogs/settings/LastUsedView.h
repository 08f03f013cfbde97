#pragma once

#include "engine/host/SettingsFile.h"

#include <array>
#include <cstdint>

// One entry of the rectilinear view dialog's list of the four views last rendered.
struct LastUsedView
{
    std::int32_t kind = 1; // 1 rectilinear, 256 without converging verticals, 8 little planet
    double pan = 0;
    double tilt = 0;       // rectilinear views
    double hfov = 0;       // rectilinear views
    double planetTilt = 0; // little planets
    double planetZoom = 0; // little planets, 1..100
    std::int32_t interpolation = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool used = false;

    // The entry of a stored view (`used` from its valid flag).
    static LastUsedView of(const norv::ViewPreset& view);

    // The same view: the fields its kind uses, pan and the output alike; `used` is not compared,
    // and a NaN equals any value.
    bool equals(const LastUsedView& other) const;
};

// Puts `view` at the head of `list` unless an entry already equals it; the last entry drops out.
void rememberView(std::array<LastUsedView, 4>& list, LastUsedView view);
