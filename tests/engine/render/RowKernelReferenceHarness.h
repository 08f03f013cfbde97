#pragma once
// What the scalar-reference tests of the row kernels share: the source-side rules that are the
// same in every destination family, the correction they render under, and the sweep that runs
// every slot of one selector over the probes and compares each render with the reference.
// Included by one test file each: the helpers live in that file's anonymous namespace, so the
// file adds the overloads its own destination family needs beside them.
#include "RowKernelTestSupport.h"

#include "engine/photometric/ColourCorrection.h"
#include "engine/render/PixelCorrection.h"
#include "lib/2D/HalfFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

std::uint16_t half(float x)
{
    std::uint16_t h;
    norv::floatToHalf(&h, x);
    return h;
}

const norv::PixelConverter& cv()
{
    return norv::test::identityConverter();
}

bool isEmpty(const norv::PixelRgba8& s)
{
    return s.a == 255;
}
bool isEmpty(const norv::PixelRgba16& s)
{
    return s.a >= 65280;
}
bool isEmpty(const norv::PixelRgbaFloat& s)
{
    return !(s.a > 0.0f);
}

void makeOpaque(norv::PixelRgba8& s)
{
    s.a = 0;
}
void makeOpaque(norv::PixelRgba16& s)
{
    s.a = 0;
}
void makeOpaque(norv::PixelRgbaHalf& s)
{
    s.a = 0x3C00;
}
void makeOpaque(norv::PixelRgbaFloat& s)
{
    s.a = 1.0f;
}

void applyFade(norv::PixelRgba8& s, float f)
{
    s.a = std::uint8_t(s.a + int(float(255 - s.a) * f + 0.5f));
}
void applyFade(norv::PixelRgba16& s, float f)
{
    s.a = std::uint16_t(s.a + int(float(65535 - s.a) * f + 0.5f));
}
void applyFade(norv::PixelRgbaFloat& s, float f)
{
    s.a = s.a * (1.0f - f);
}

// Exposure, white balance and vignetting all away from neutral, so each one shows in the result.
norv::QMRenderer::PixelCorrection referenceCorrection(norv::test::KernelRig& rig)
{
    norv::ColourCorrection& cc = *rig.params().colourCorrection;
    cc.inverseExposure = 0.7f;
    cc.renderExposure = 1.3f;
    cc.gainRed = 1.2f;
    cc.gainBlue = 0.9f;
    cc.inverseGainRed = 1.0f / 1.2f;
    cc.inverseGainBlue = 1.0f / 0.9f;
    cc.exposure = 1.4f;
    cc.vignettingEnabled = true;
    return norv::QMRenderer::pixelCorrectionOf(cc);
}

// What one render must leave in the three destination planes and their weights.
template <class D> struct ReferencePixels
{
    D pixels[3];
    float weights[3];
};

// Runs every slot of one selector (8 option rows x the weight modes) over the samples, the
// destinations found before, both fusion weightings, blend modes -1 to 6 and fades of 0, 0.5
// and 1, one sample at column 0 of a 1 x 1 source. `reference(key, mode, fade, sample, before)`
// gives the ReferencePixels<D>; `describe(pixel)` prints one. Stops at the first mismatch and
// returns the number of renders checked.
template <class D, class S, class Reference, class Describe>
int sweepSelector(norv::test::KernelRig& rig, const norv::QMRenderer::RowSelectorInfo& selector,
                  std::initializer_list<int> weightModes, const std::vector<S>& samples,
                  const std::vector<D>& befores, const Reference& reference, const Describe& describe)
{
    using namespace norv::QMRenderer;
    int checked = 0;
    for (int options = 0; options < 8; ++options)
        for (int weightMode : weightModes) {
            const bool bg = options & 1, opaque = options & 2, fade = options & 4;
            RowKernelFn kernel = nullptr;
            selector.select(&kernel, bg, opaque, fade, weightMode);
            const KernelKey key = selectorKey(selector, bg, opaque, fade, weightMode);
            SCOPED_TRACE(std::string(selector.name) + " -> " + kernelName(key));
            EXPECT_EQ(kernel, rowKernelFor(key));
            if (!kernel) continue;
            const int planes = key.weight == WeightClass::W3 ? 3 : 1;
            for (bool perceptual : {true, false})
                for (const S& s : samples)
                    for (const D& before : befores)
                        for (int mode = -1; mode <= 6; ++mode)
                            for (double f : {0.0, 0.5, 1.0}) {
                                rig.context.fusion.fusionPerceptual = perceptual;
                                rig.params().fade = f;
                                rig.context.blendMode = mode;
                                for (int i = 0; i < 3; ++i) {
                                    rig.destination.pixel<D>(0, 0, i) = before;
                                    rig.destination.weight(0, 0, i) = -7.0f;
                                }
                                rig.source.pixel<S>(0, 0) = s;
                                SourceCoord c{0.0, 0.0, -1.0};
                                kernel(0, 0, 0, 1, &c, &rig.context);
                                const ReferencePixels<D> e = reference(key, mode, f, s, before);
                                for (int i = 0; i < planes; ++i) {
                                    const D got = rig.destination.pixel<D>(0, 0, i);
                                    if (std::memcmp(&got, &e.pixels[i], sizeof(D)) != 0) {
                                        ADD_FAILURE() << "mode " << mode << " fade " << f << " plane " << i
                                                      << ": " << describe(got) << " expected "
                                                      << describe(e.pixels[i]) << " from " << describe(before);
                                        return checked;
                                    }
                                    const float w = rig.destination.weight(0, 0, i);
                                    if (!(w == e.weights[i] || (std::isnan(w) && std::isnan(e.weights[i])))) {
                                        ADD_FAILURE() << "mode " << mode << " fade " << f << " weight " << i
                                                      << ": " << w << " expected " << e.weights[i];
                                        return checked;
                                    }
                                }
                                ++checked;
                            }
        }
    return checked;
}

} // namespace
