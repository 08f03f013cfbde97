#pragma once

#include "plugins/rawmill/RawDelivery.h"

class LibRaw;

namespace rawmill {

// Delivers the file's embedded thumbnail (JPEG or bitmap), oriented for the output, into every
// row of the target. False when the file has none, it cannot be decoded, or its layout is one
// this build does not deliver; the caller then develops the RAW data instead.
bool deliverEmbeddedThumbnail(LibRaw& raw, const DeliveryTarget& target);

} // namespace rawmill
