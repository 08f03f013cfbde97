/*
 * Exported entry point that hands its arguments unchanged to rawmill::rawmillEntry.
 */
#include "plugins/abi/ImageIoAbi.h"
#include "plugins/rawmill/RawmillEntry.h"

NORV_IO_EXPORT void IOEntry(int command, IORecord* record, std::int64_t* result) noexcept
{
    rawmill::rawmillEntry(command, record, result);
}
