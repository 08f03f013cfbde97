#pragma once

// Decoding and fixtures shared by the web tile tests: an independent JPEG reader (libjpeg's own
// decoder, through a jump-back error manager) and a marker scanner.

#include "engine/image/BaseImage.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <jpeglib.h>

namespace webtiletest {

struct Decoded
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // R, G, B per pixel, row after row
    bool ok() const { return width > 0; }
    const std::uint8_t* at(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

struct DecodeError
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] inline void decodeErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<DecodeError*>(cinfo->err)->jump, 1);
}

struct DecodeState
{
    jpeg_decompress_struct cinfo;
    DecodeError error;
};

inline bool decodeInto(DecodeState& s, std::FILE* f, Decoded& out)
{
    s.cinfo.err = jpeg_std_error(&s.error.base);
    s.error.base.error_exit = decodeErrorExit;
    if (setjmp(s.error.jump)) {
        jpeg_destroy_decompress(&s.cinfo);
        return false;
    }
    jpeg_create_decompress(&s.cinfo);
    jpeg_stdio_src(&s.cinfo, f);
    jpeg_read_header(&s.cinfo, TRUE);
    s.cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&s.cinfo);
    out.width = int(s.cinfo.output_width);
    out.height = int(s.cinfo.output_height);
    out.rgb.assign(std::size_t(out.width) * out.height * 3, 0);
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        JSAMPROW row = out.rgb.data() + std::size_t(s.cinfo.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&s.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&s.cinfo);
    jpeg_destroy_decompress(&s.cinfo);
    return true;
}

inline Decoded decodeJpeg(const std::string& path)
{
    Decoded out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    auto state = std::make_unique<DecodeState>();
    if (!decodeInto(*state, f, out)) out = Decoded();
    std::fclose(f);
    return out;
}

inline std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A binary PPM (P6, 8 bits) with comments in its header, as Decoded; not ok() when it is not one.
inline Decoded readPpm(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = fileBytes(path);
    std::size_t i = 0;
    auto token = [&]() {
        std::string t;
        while (i < bytes.size()) {
            if (bytes[i] == '#')
                while (i < bytes.size() && bytes[i] != '\n') ++i;
            else if (std::isspace(bytes[i]))
                ++i;
            else
                break;
        }
        while (i < bytes.size() && !std::isspace(bytes[i])) t += char(bytes[i++]);
        return t;
    };
    Decoded out;
    if (token() != "P6") return out;
    const int w = std::stoi(token()), h = std::stoi(token());
    if (token() != "255" || i + 1 + std::size_t(w) * h * 3 > bytes.size()) return out;
    ++i;
    out.width = w;
    out.height = h;
    out.rgb.assign(bytes.begin() + std::ptrdiff_t(i),
                   bytes.begin() + std::ptrdiff_t(i + std::size_t(w) * h * 3));
    return out;
}

// The markers of a JPEG file up to its first scan: code and payload.
struct Marker
{
    int code;
    std::vector<std::uint8_t> payload;
};

inline std::vector<Marker> markersOf(const std::vector<std::uint8_t>& bytes)
{
    std::vector<Marker> markers;
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return markers;
    markers.push_back({0xD8, {}});
    std::size_t i = 2;
    while (i + 4 <= bytes.size() && bytes[i] == 0xFF) {
        const int code = bytes[i + 1];
        const std::size_t length = std::size_t(bytes[i + 2]) << 8 | bytes[i + 3];
        if (length < 2 || i + 2 + length > bytes.size()) break;
        markers.push_back({code, std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(i + 4),
                                                           bytes.begin() + std::ptrdiff_t(i + 2 + length))});
        if (code == 0xDA) break;
        i += 2 + length;
    }
    return markers;
}

// A stream copy of an in-memory image.
inline std::unique_ptr<norv::QMRenderer::StreamImage> streamCopy(const norv::tbaseImageData& image)
{
    auto stream =
        std::make_unique<norv::QMRenderer::StreamImage>(image.width(), image.height(), image.pixelType());
    const std::size_t bytes = std::size_t(image.width()) * image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y) {
        norv::QMRenderer::RowPin pin(*stream, y, false, norv::currentWorkerIndex());
        std::memcpy(pin.data(), image.rowPointer(y), bytes);
    }
    return stream;
}

inline std::string uniqueTestFolder(const char* name)
{
    // The process id keeps two runs of the same test (two build trees, or a sanitizer run beside
    // the plain one) from deleting each other's tiles.
    const std::string folder =
        std::string(::testing::TempDir()) + "webtiles_" + std::to_string(::getpid()) + "_" + name;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    return folder + "/";
}

} // namespace webtiletest
