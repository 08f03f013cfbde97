/*
 * Compiles the included sample list into one constant array of six rows.
 */
#include "engine/photometric/InverseEmorBasis.h"

namespace norv {

const double inverseEmorBasis[6][1024] = {
#include "engine/photometric/InverseEmorBasis.inc"
};

} // namespace norv
