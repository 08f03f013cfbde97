#pragma once

namespace norv {

// The published inverse EMoR basis (Grossberg and Nayar): row 0 the mean inverse response g0,
// rows 1 to 5 the basis curves h1 to h5; sample j of a row belongs to the image value j / 1023.
// Program data, read-only; any thread.
extern const double inverseEmorBasis[6][1024];

} // namespace norv
