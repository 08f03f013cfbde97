// The part files of a banded render come back from a folder others may write: the header check
// must refuse whatever does not belong to the band asked for, and the chunks' reader must never
// read or unpack past what the file and the band hold, whatever the bytes. The band asked for is
// band 2 of 3 of a small canvas: a seed made from a real part with its digest, canvas and rows
// rewritten to these reaches the chunks.
#include "engine/blend/BandPartFile.h"
#include "tests/fuzz/FuzzScratchFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = fuzzScratchFile("norv-band-part-fuzz");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    norv::QMRenderer::BandPartHeader expected, header;
    expected.planDigest = 1;
    expected.band = 2;
    expected.bands = 3;
    expected.width = 16;
    expected.height = 12;
    expected.firstRow = 4;
    expected.endRow = 8;
    expected.outputScale = 1.0;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    using Check = norv::QMRenderer::BandPartCheck;
    if (norv::QMRenderer::readBandPartHeader(fd, std::uint64_t(size), expected, header) == Check::Fits) {
        norv::QMRenderer::BandPartReader reader(fd, std::uint64_t(size), header);
        Check check = Check::Fits;
        while (check == Check::Fits && reader.rowsRead() < 4) check = reader.readChunk();
        // What reads to its end holds exactly its rows, and nothing after them.
        if (check == Check::Fits && (reader.rowsRead() != 4 || reader.readChunk() != Check::Fits ||
                                     ::lseek(fd, 0, SEEK_CUR) != off_t(size)))
            __builtin_trap();
    }
    ::close(fd);
    return 0;
}
