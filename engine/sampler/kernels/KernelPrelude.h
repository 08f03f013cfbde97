#pragma once

// Everything the kernel units include before their CPU variant's namespace opens. The kernels
// themselves use no std templates and no inline function of another namespace that could be
// emitted here: such a copy, compiled with this unit's instruction set, could be the one the
// linker keeps for every caller.

#ifdef __FAST_MATH__
#error "sampler kernels must not be built with -ffast-math: their results are fixed to the bit"
#endif

#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/sampler/SamplerContext.h"
#include "engine/sampler/SamplerDefaults.h"
#include "engine/sampler/SamplerKernelSet.h"
#include "engine/image/SamplerTable.h"
#include "lib/2D/HalfFloat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
