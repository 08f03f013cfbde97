#include "engine/io/ImageIoHost.h"

namespace norv {

// Colour management hands its callbacks to the records here; until it does, records carry none
// and plug-ins deliver integer pixels with the file's own profile.
const IoColourCallbacks& ioColourCallbacks()
{
    static const IoColourCallbacks callbacks;
    return callbacks;
}

} // namespace norv
