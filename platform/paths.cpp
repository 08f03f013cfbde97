/*
 * Converts text between UTF-16 and UTF-8 one code point at a time, and builds the path and
 * temporary-folder functions on those two conversions. Neither direction reports damaged input:
 * what cannot be decoded becomes U+FFFD and the loop carries on. Well-formed text therefore
 * survives a round trip, while damaged text comes back changed.
 */
#include "platform/paths.h"

#include <cstdlib>

namespace platform {

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i passes
            // over the low half, which would otherwise be read again as a lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // lone surrogate
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string fromUtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t c = 0xFFFD;
        int extra = 0;
        // The smallest code point that needs a sequence of this length. It exposes overlong forms:
        // C0 AF decodes to 0x2F, below 0x80, and becomes U+FFFD.
        char32_t min = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, extra = 1, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, extra = 2, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, extra = 3, min = 0x10000;
        } else {
            extra = -1;
        }
        ++i;
        if (extra > 0) {
            int k = 0;
            for (; k < extra && i < text.size(); ++k, ++i) {
                const unsigned char n = static_cast<unsigned char>(text[i]);
                // The byte that breaks a sequence is not consumed, so it starts the next
                // character: E2 41 gives U+FFFD and then "A".
                if ((n & 0xC0) != 0x80)
                    break;
                c = (c << 6) | (n & 0x3F);
            }
            if (k != extra || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                c = 0xFFFD;
        } else if (extra < 0) {
            c = 0xFFFD;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::filesystem::path toPath(std::u16string_view widePath)
{
    return std::filesystem::path(toUtf8(widePath));
}

std::u16string fromPath(const std::filesystem::path& path)
{
    return fromUtf8(path.native());
}

std::u16string systemTempFolder()
{
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so back() below has a character to look at.
    std::string folder = (dir && *dir) ? dir : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return fromUtf8(folder);
}

} // namespace platform
