#pragma once

#include "engine/blend/FmbBlendHDR.h"

#include <utility>

namespace norv::QMRenderer {

// The rows of a canvas `height` rows high that band `band` (1 to `bands`) of a banded render
// owns, [first, end): the bands split the rows as evenly as whole rows allow, top to bottom, and
// together cover every row once.
std::pair<int, int> bandRows(int band, int bands, int height);

// A task of a banded render blends only its band and the rows that reach it through the
// pyramid: every list is cut to the blender's window of rendered rows (FmbBlendHDR::rowWindows,
// planned from the band as the blender's resultRows), so its pixels beyond are never rendered.
// A pixel of the band never reads the rows cut away, so the band's rows come out with the bytes
// the whole canvas gives them; the rows between the window's edge and the band are the margin,
// and are thrown away.
class BandWindowRenderer : public LayerRenderer
{
public:
    // The blender's window is read when the blend begins (after its levels are laid out). Rows
    // are of level 0 of a canvas `height` rows high.
    BandWindowRenderer(LayerRenderer& inner, const FmbBlendHDR& blender, int height)
        : inner(inner), blender(blender), height(height)
    {
    }

    IntRect footprint(int group, int list) override;
    bool render(int group, int list, RenderInStreamImage& destination, const IntRect& rect) override;
    void groupFinished(int group) override { inner.groupFinished(group); }
    void beginBlend(int level, int levelWidth, int levelHeight, int blendKind) override;

    // The window of level-0 rows the last blend kept, for the log.
    int windowTop() const { return top0; }
    int windowEnd() const { return end0; }

private:
    IntRect clipped(IntRect r) const;

    LayerRenderer& inner;
    const FmbBlendHDR& blender;
    int height;
    int top0 = 0, end0 = 0;  // the window on level 0
    int top = 0, end = 1 << 30; // the window on the level the lists are rendered on
};

} // namespace norv::QMRenderer
