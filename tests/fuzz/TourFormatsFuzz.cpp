// Feeds arbitrary bytes, as a file, to the readers of the other viewers' tour formats: each ends
// with a tour whose sizes are bounded or with a reason, never with a crash or a silent nothing.
#include "plugins/tourgen/formats/TourFormats.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString file = QDir::tempPath() + QStringLiteral("/norv-tour-fuzz-%1").arg(::getpid());
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        out.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    for (const tourgen::TourFormat& format : tourgen::tourFormats()) {
        tourgen::TourGraph graph;
        QString error;
        if (!format.read(file, graph, error)) {
            if (error.isEmpty()) std::abort();
            continue;
        }
        for (const tourgen::TourScene& scene : graph.scenes)
            for (const tourgen::TourLevel& level : scene.levels)
                if (level.faceSize < 1 || level.faceSize > (1 << 24) || level.tileSize < 1) std::abort();
        if (!graph.scenes.empty() && !graph.scene(graph.firstScene)) std::abort();
    }
    return 0;
}
