#pragma once

// A short sound for tests of tours with sounds: a 440 Hz tone as 16-bit mono PCM at 8 kHz in
// RIFF WAVE, `samples` long (800 are a tenth of a second).

#include <cmath>
#include <cstdint>
#include <string>

namespace norv::testsupport {

inline std::string toneWave(int samples = 800)
{
    std::string w;
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) w.push_back(char(v >> (8 * i)));
    };
    const auto put16 = [&](std::uint16_t v) {
        w.push_back(char(v & 0xFF));
        w.push_back(char(v >> 8));
    };
    w += "RIFF";
    put32(std::uint32_t(36 + samples * 2));
    w += "WAVEfmt ";
    put32(16);
    put16(1), put16(1), put32(8000), put32(16000), put16(2), put16(16);
    w += "data";
    put32(std::uint32_t(samples * 2));
    for (int i = 0; i < samples; ++i) put16(std::uint16_t(std::int16_t(8000 * std::sin(i * 2 * M_PI * 440 / 8000))));
    return w;
}

} // namespace norv::testsupport
