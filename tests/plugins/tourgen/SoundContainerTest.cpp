#include "plugins/tourgen/SoundContainer.h"

#include "tests/ScratchFolder.h"
#include "tests/support/ToneWave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace tourgen;

// A fifth of a second of the test tone.
std::string toneWave() { return norv::testsupport::toneWave(1600); }

// Real sound files from the encoders the viewer's browsers read, and files that only wear a sound's
// name, each against the container its extension names: what is whole and well formed passes,
// anything else (other bytes, a cut file, a damaged page, another container) does not.
TEST(SoundContainer, PassesWholeSoundsOfTheNamedContainerOnly)
{
    ScratchFolder dir;
    writeBytes(dir.file("tone.wav"), toneWave());
    const std::string wav = dir.file("tone.wav");
    ASSERT_EQ(std::system(("flac -s -f -o " + dir.file("tone.flac") + " " + wav).c_str()), 0);
    ASSERT_EQ(std::system(("lame --quiet " + wav + " " + dir.file("tone.mp3")).c_str()), 0);
    ASSERT_EQ(std::system(("opusenc --quiet " + wav + " " + dir.file("tone.opus")).c_str()), 0);
    const std::string bell = readBytes("/usr/share/sounds/freedesktop/stereo/bell.oga");
    ASSERT_FALSE(bell.empty()) << "sound-theme-freedesktop is not installed";
    const std::string mp3 = readBytes(dir.file("tone.mp3")), flac = readBytes(dir.file("tone.flac"));
    const std::string opus = readBytes(dir.file("tone.opus"));
    std::string damagedBell = bell;
    damagedBell[damagedBell.size() / 2] ^= 0x20;
    std::string lyingWave = toneWave();
    lyingWave[40] = char(0xFF); // the data chunk claims more than the file holds

    // The containers no encoder at hand writes, built box by box, element by element.
    const std::string mp4 = std::string("\0\0\0\x14" "ftypM4A \0\0\0\0M4A \0\0\0\x08moov\0\0\0\x08mdat", 36);
    const std::string webm = std::string("\x1A\x45\xDF\xA3\x87\x42\x82\x84webm"
                                         "\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
                                         24);
    const std::string adtsFrame = std::string("\xFF\xF1\x50\x80\x02\x1F\xFC", 7) + std::string(9, '\0');
    // A sound's head with a page after it: the page would go out with the tour.
    const std::string page = "<html><body>Kontoauszug 2026, vertraulich</body></html>\n";
    const std::string id3v1 = "TAG" + std::string(125, ' ');

    struct Case
    {
        const char* name;
        std::string bytes;
        const char16_t* extension;
        bool passes;
    };
    const Case cases[] = {
        {"PCM wave", toneWave(), u".wav", true},
        {"FLAC", flac, u".flac", true},
        {"MP3 (ID3 tag, frames)", mp3, u".mp3", true},
        {"Ogg Vorbis", bell, u".oga", true},
        {"Ogg Vorbis as .ogg", bell, u".ogg", true},
        {"Ogg Opus", opus, u".opus", true},
        {"MP4 boxes", mp4, u".m4a", true},
        {"ADTS frames", adtsFrame + adtsFrame, u".aac", true},
        {"WebM header and segment", webm, u".weba", true},
        {"MP4 without its movie box", mp4.substr(0, 20), u".m4a", false},
        {"MP4 box past the end", mp4.substr(0, 32), u".m4a", false},
        {"text named .mp3", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n", u".mp3", false},
        {"a wave named .mp3", toneWave(), u".mp3", false},
        {"an MP3 named .ogg", mp3, u".ogg", false},
        {"MP3 cut mid-frame", mp3.substr(0, mp3.size() - 100), u".mp3", false},
        {"Ogg cut mid-page", bell.substr(0, bell.size() / 2), u".oga", false},
        {"Ogg page damaged", damagedBell, u".oga", false},
        {"wave whose data runs past the file", lyingWave, u".wav", false},
        {"wave cut in its header", toneWave().substr(0, 30), u".wav", false},
        {"FLAC marker only", "fLaC", u".flac", false},
        {"MP4 box header only", std::string("\0\0\0\x18" "ftypM4A ", 12), u".m4a", false},
        {"WebM magic only", "\x1A\x45\xDF\xA3", u".webm", false},
        {"MP3 with an ID3v1 tag", mp3 + id3v1, u".mp3", true},
        {"WebM header, segment and a block", webm + std::string("\xA3\x84\x81\x00\x00\x80", 6), u".weba", true},
        {"MP3 followed by a page", mp3 + page, u".mp3", false},
        {"MP3 followed by a tag's name and a page", mp3 + "TAG" + page, u".mp3", false},
        {"ADTS frames followed by a page", adtsFrame + adtsFrame + page, u".aac", false},
        {"wave followed by a page", toneWave() + page, u".wav", false},
        {"FLAC followed by a page", flac + page, u".flac", false},
        {"WebM followed by a page", webm + page, u".weba", false},
        {"MP4 followed by a page", mp4 + page, u".m4a", false},
        {"Ogg followed by a page", bell + page, u".oga", false},
        {"empty", "", u".wav", false},
        {"a sound under an extension the viewer does not play", toneWave(), u".aiff", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSoundContainer(c.bytes, soundContainerOfExtension(c.extension)), c.passes);
    }
}

} // namespace
