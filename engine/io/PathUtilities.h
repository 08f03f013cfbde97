#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// File-name helpers of the image input/output code and the number formatting of texts shown to
// the user. Paths are wide (UTF-16) strings with '/' as separator.

namespace norv {

// printf-style formatting with numbers as the user's regional settings write them (a decimal comma
// under German settings), without touching the process locale: safe on any thread. At most
// capacity characters are written, the terminating NUL included. Returns the characters written
// without the NUL, or -1 on a formatting error or when the text does not fit.
int sprintfLocalized(char* buffer, std::size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same for wide text: the format is UTF-16; %s takes a UTF-8 argument, %ls a char16_t one.
// sprintfLocalized takes %ls as well.
int swprintfLocalized(char16_t* buffer, std::size_t capacity, const char16_t* format, ...);

// The first of `files` that writing `path` would replace: the same file by device and inode,
// whatever the spelling or a link leads there; empty when none is. An output is checked against
// the files it is made from with this, so that nothing the user names replaces them.
std::u16string sameFileAmong(const std::u16string& path, const std::vector<std::u16string>& files);

// Deletes a file; true when it was deleted.
bool deleteFile(const std::u16string& path);
// The text after the last separator; the whole path when it has none or its only one is the first
// character.
std::u16string fileNameOfPath(const std::u16string& path);
// The path without its extension, followed by the new one (given with its dot). Only a dot in the
// last path component and among its last six characters counts as an extension.
std::u16string replaceExtension(const std::u16string& path, const std::u16string& extension);

// The suffix of a path's file name without the dot (after its last dot); empty without one.
std::u16string fileSuffixOf(const std::u16string& path);
// The same suffix lower-cased, as 8-bit Latin-1 text (characters above U+00FF become '?').
std::string lowerCaseSuffixLatin1(const std::u16string& path);
// Removes the dot and the old suffix when there is one, then appends newSuffix unchanged (callers
// pass it with its dot, as ".tif").
std::u16string replaceFileSuffix(const std::u16string& path, const std::u16string& newSuffix);
// The folder part with a trailing separator; empty for a bare file name.
std::u16string directoryOfPath(const std::u16string& path);
std::string wideToUtf8(std::u16string_view text);
std::u16string utf8ToWide(std::string_view text);

} // namespace norv
