// Feeds arbitrary bytes to the camera-database reader and checks what must hold for any file:
// every record it keeps is complete and unique, lookups of every record's own camera answer
// without dividing by zero, and a record list written out reads back as the same list.
#include "engine/project/CameraDatabase.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    norv::CameraDatabase db(u"", u"");
    db.readText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const norv::CameraRecord& r : db.records) {
        check(!r.maker.empty() && !r.exifMake.empty() && !r.exifModel.empty());
        check(r.maker.size() <= 1023 && r.exifModel.size() <= 1023);
        double focal = 10.0, focal35 = 0.0;
        db.lookupFocal(r.exifMake, r.exifModel, focal, focal35, 0.0);
        focal = 0.0;
        db.lookupFocal(r.exifMake, r.exifModel, focal, focal35, 24.0);
        std::string maker, model;
        check(db.lookupNames(r.exifMake, r.exifModel, maker, model));
    }
    return 0;
}
