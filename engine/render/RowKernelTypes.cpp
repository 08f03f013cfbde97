#include "engine/render/RowKernelTypes.h"

namespace norv::QMRenderer {

std::mutex highestRowLock;

bool rowRenderOptions(std::int32_t mode, RowRenderOptions* out)
{
    //                                         correction, to15Bit, background, opaque, fade
    static const RowRenderOptions modes[7] = {{true, false, false, false, false}, {true, true, false, false, false},
                                              {true, false, false, false, true},  {true, true, false, false, true},
                                              {false, false, false, false, false}, {false, false, true, false, false},
                                              {false, false, true, true, false}};
    if (mode < 0 || mode > 6)
        return false;
    *out = modes[mode];
    return true;
}

void FusionParameters::setWidths(float dark, float bright)
{
    fusionWidthDark = dark;
    fusionWidthBright = bright;
    const float sd = dark + fusionBaseWidth;
    const float sb = bright + fusionBaseWidth;
    fusionFactorDark = 1.0f / (2.0f * (sd * sd));
    fusionFactorBright = 1.0f / (2.0f * (sb * sb));
}

} // namespace norv::QMRenderer
