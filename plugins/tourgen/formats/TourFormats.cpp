#include "plugins/tourgen/formats/TourFormats.h"

namespace tourgen {

const std::vector<TourFormat>& tourFormats()
{
    static const std::vector<TourFormat> formats{pannellumFormat(), marzipanoFormat(), krpanoFormat()};
    return formats;
}

const TourFormat* tourFormatNamed(const QString& name)
{
    for (const TourFormat& f : tourFormats())
        if (name == QLatin1String(f.name)) return &f;
    return nullptr;
}

} // namespace tourgen
