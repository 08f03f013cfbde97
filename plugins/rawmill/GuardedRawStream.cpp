/*
 * Passes reads to LibRaw's file stream, hands their results on unchanged and counts those that
 * come up short; the one that takes the count past the limit throws instead of returning.
 */
#include "plugins/rawmill/GuardedRawStream.h"

namespace rawmill {

void GuardedRawStream::countShort()
{
    if (++shortReads > tolerated)
        throw LIBRAW_EXCEPTION_IO_EOF;
}

int GuardedRawStream::read(void* ptr, size_t size, size_t count)
{
    const int got = LibRaw_bigfile_datastream::read(ptr, size, count);
    // A request for zero bytes or items returns nothing anywhere in the file, so it does not
    // count.
    if (size > 0 && count > 0 && (got < 0 || size_t(got) < count))
        countShort();
    return got;
}

int GuardedRawStream::get_char()
{
    const int c = LibRaw_bigfile_datastream::get_char();
    if (c < 0)
        countShort();
    return c;
}

char* GuardedRawStream::gets(char* text, int size)
{
    char* got = LibRaw_bigfile_datastream::gets(text, size);
    if (!got)
        countShort();
    return got;
}

int GuardedRawStream::scanf_one(const char* format, void* value)
{
    const int got = LibRaw_bigfile_datastream::scanf_one(format, value);
    if (got < 1)
        countShort();
    return got;
}

} // namespace rawmill
