#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One named set of lens values kept in the lens database, and the working record of the lens
// parameters dialog.
struct LensRecord
{
    std::u16string name;
    double focal = 0;           // millimetres, 35-mm equivalent
    std::int32_t lensType = 0;  // 0 regular, 1 full-frame fisheye, 2 circular fisheye
    std::int32_t reserved1 = 0; // carried through unchanged
    double a = 0, b = 0, c = 0, d = 0;
    double xShift = 0, yShift = 0;
    std::int32_t reserved2 = 0;
    double v1 = 0, v2 = 0, v3 = 0; // vignetting, highest power first

    bool operator==(const LensRecord&) const = default;
};

// The lens database file "lensdb.dat": one tab-separated line per entry, numbers in the C
// locale, CR LF line ends, UTF-8 text. GUI thread.
namespace LensDatabase {

// userDataFolder + "lensdb.dat", as a UTF-8 path.
std::string path();

// The records a file's text holds, in file order. Lines without exactly 14 fields, with an empty
// name once quotes are removed, with an integer out of range or a number that is not finite are
// skipped; a field without a number reads 0.
std::vector<LensRecord> parse(std::string_view text);
// The file text of `records`. Tabs, CR and LF in names become blanks, so that no entry is lost
// at the next reading.
std::string format(const std::vector<LensRecord>& records);

// Reads the file; a missing, oversized or unreadable file is an empty database (false).
bool read(const std::string& file, std::vector<LensRecord>& records);
// Replaces the file atomically; false, leaving the old file, when it cannot be written.
bool write(const std::string& file, const std::vector<LensRecord>& records, std::string* error = nullptr);

// The list order: A to Z compared as a to z, every other UTF-16 unit by its value.
bool nameLess(std::u16string_view a, std::u16string_view b);

} // namespace LensDatabase
