#pragma once

// A file stream for the RAW library that ends a decode reading past the end of the file. The
// library's parsers take what a read at the end returns (all ones) as counts and offsets, and a
// cut file can make them loop for billions of rounds; after a bounded number of reads past the
// end the stream throws the library's end-of-file exception, which the library's calls turn into
// an error result. One stream per load; the library does not own it.

#include <libraw.h>

namespace rawmill {

class GuardedRawStream final : public LibRaw_bigfile_datastream
{
public:
    explicit GuardedRawStream(const char* path) : LibRaw_bigfile_datastream(path) {}

    int read(void* ptr, size_t size, size_t count) override;
    int get_char() override;
    char* gets(char* text, int size) override;
    int scanf_one(const char* format, void* value) override;

    // Whether the file is large enough to hold the data of a raw image of `pixels` photosites.
    // Even lossy camera codecs spend far more than a bit per 32 photosites on a photograph;
    // files whose image data was stripped keep their sizes and fail here before the decoder
    // fills an image with nothing.
    bool canHold(unsigned long long pixels) { return size() > 0 && pixels / 256 <= (unsigned long long)(size()); }

    // Reads at the end tolerated before the decode is ended: a decoder may look past the end a
    // few times while finishing a block, never thousands.
    static constexpr int tolerated = 4096;

private:
    void countShort();
    int shortReads = 0;
};

} // namespace rawmill
