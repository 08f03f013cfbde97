// A module that is no image plug-in: it exports no IOEntry.
#include "plugins/abi/ImageIoAbi.h"

NORV_IO_EXPORT int notAnImageEntry()
{
    return 1;
}
