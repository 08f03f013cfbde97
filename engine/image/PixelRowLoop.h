#pragma once

#include "engine/image/PixelTypes.h"

// Helpers of the row conversions (PixelConverter, PostProcessor); not for wider use.
namespace norv::rowloop {

// fn(source pixel, destination pixel) for pixels first <= i < end of two rows.
template <class S, class D, class Fn>
inline void eachPixel(const void* src, void* dst, int first, int end, Fn fn)
{
    const S* s = static_cast<const S*>(src);
    D* d = static_cast<D*>(dst);
    for (int i = first; i < end; ++i) fn(s[i], d[i]);
}

// A 16-bit colour to the 15 bits of the signed layout; the transparency stays.
inline void halveColour(PixelRgba16& p)
{
    p.b >>= 1;
    p.g >>= 1;
    p.r >>= 1;
}

// The opaque fourth channel of every destination pixel in [first, end); nothing for layouts
// without one.
void makeOpaque(void* dst, int dstType, int first, int end);

} // namespace norv::rowloop
