#pragma once

#include <vector>

namespace norv {

// One control point of a tone curve, both coordinates 0..1 on the curve editor's scale.
struct CurvePoint
{
    float x;
    float y;
};

// Control points sorted by x; the identity is (0, 0), (1, 1).
using ToneCurve = std::vector<CurvePoint>;

// A panorama's look: exposure fusion, HDR tone mapping, colour adjustments, three-range colour
// balance and four tone curves. One lives in each project's settings; the tool panels edit it and
// the PostProcessor reads it. Plain data, no locks: edit it only while no render uses it.
class PostProcessingSettings
{
public:
    // Neutral values, identity curves, whiteScale 1.
    PostProcessingSettings();

    // Every field to its neutral value, curves to the identity, derived flags false. Leaves
    // whiteScale, the construction values and both constructor flags alone.
    void reset();
    void resetMasterCurve();
    // The named channel curve becomes the identity; colourCurvesActive stays true while one of
    // the other two differs from the identity.
    void resetRedCurve();
    void resetGreenCurve();
    void resetBlueCurve();

    // Copies every field except the construction values and the constructor flags, then
    // recomputes the destination's derived fusion weights.
    void copyTo(PostProcessingSettings& destination) const;

    // Recomputes the derived flags; returns whether any adjustment is active (clarity counts,
    // although it belongs to neither group). Exact float comparisons.
    bool analyse();

    // Makes values from files and presets safe to process: a non-finite field takes its neutral
    // value, a field outside its range is clamped to it (the ranges the tool panels offer), curve
    // points lose non-finite entries, are clamped to 0..1 and sorted by x, and a curve left with
    // fewer than two points becomes the identity. Recomputes the derived fusion weights.
    void sanitise();

    // 1 / (2 (offset + sigma)^2), the fusion weights' width.
    void updateFusionWeights();

    // Exposure fusion.
    float fusionBrightness; // 0..1
    float fusionShadows;    // 0..1, added to sigma for shadowsWeightFactor
    float fusionLights;     // 0..1, added to sigma for lightsWeightFactor
    float lightsWeightFactor;  // derived
    float shadowsWeightFactor; // derived
    // Set by the constructor only (0.5, 1.0, 0.5); kept with the record, read by no step here.
    float constructionValues[3];
    bool toneMapEnabled;   // constructor only; per-pixel tone mapping runs only while true
    bool constructionFlag; // constructor only; read by no step here

    // HDR tone mapping.
    float exposure;    // stops, -5..5
    float compression; // contrast of the final sigmoid, -1..1
    float blackpoint;  // -1..1, as the HDR panel stores it
    float whitepoint;  // -100..100, as the HDR panel stores it
    float whiteScale;  // constructor only; multiplies the white level

    // Adjustments.
    float clarity;  // -0.5..0.5
    float contrast; // -1..1
    float midtones; // -100..100
    float shadows;  // -100..100
    float lights;   // -100..100
    float extraAdjustment; // carried and stored; read by no processing step
    float saturation;  // 0..2
    float vibrance;    // 0..2
    float temperature; // -100..100
    float tint;        // -100..100
    bool colourGroupActive; // derived
    bool toneGroupActive;   // derived
    float redGain, greenGain, blueGain; // derived by the post-processor from temperature and tint
    float gainVector[4];                // derived: blue, green, red gain and 1, in pixel order

    // Colour balance, -100..100 each.
    float lightsR, lightsG, lightsB;
    float midtonesR, midtonesG, midtonesB;
    float shadowsR, shadowsG, shadowsB;
    bool balanceActive; // derived

    ToneCurve curveRgb;
    ToneCurve curveRed, curveGreen, curveBlue;
    bool masterCurveActive;  // derived
    bool colourCurvesActive; // derived

    float sigma; // exposure fusion: base width of the weight, 0.01..1
};

// True for fewer than two points and for exactly (0, 0), (1, 1).
bool isIdentityCurve(const ToneCurve& curve);

// Fills out[0 .. count-1], covering 0..1, from the control points: mode 2 draws straight lines,
// every other mode Catmull-Rom segments. Before the first point and after the last the table
// holds that point's y. Every entry is written and no index leaves the table, whatever the
// points: non-finite points are ignored, coordinates clamped to 0..1, points taken in x order;
// no points give the identity. Nothing happens for count < 1.
void buildCurveLut(int mode, const ToneCurve& points, float* out, int count);

} // namespace norv
