// Feeds arbitrary bytes to the reader that recognises earlier viewer parameter files in a web
// export's output folder: anything it does not accept adds nothing, and what it accepts adds one
// whole entry that names the file.
#include "plugins/tourgen/GalleryFile.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QJsonArray entries;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const bool listed = tourgen::galleryEntryFromBytes(entries, QStringLiteral("pano.json"), bytes);
    if (entries.size() != (listed ? 1 : 0))
        std::abort();
    if (listed && (entries[0].toObject().value("href").toString() != QLatin1String("pano.json") ||
                   entries[0].toObject().value("thumbnail").toString() != QLatin1String("pano_tiles/pano_thumb.jpg")))
        std::abort();
    return 0;
}
