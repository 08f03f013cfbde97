#pragma once

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "tests/engine/image/StreamImagePixels.h"

#include <cstring>
#include <vector>

namespace blendtest {

using namespace norv;
using namespace norv::QMRenderer;

using QMRenderer::readAll;
using QMRenderer::writeAll;

} // namespace blendtest
