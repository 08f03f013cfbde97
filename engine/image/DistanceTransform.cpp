#include "engine/image/DistanceTransform.h"

namespace norv {

void squaredDistance1D(int n, const DistanceBuffers& b, float& minimum, float& maximum)
{
    if (n <= 0) return;
    const float* f = b.f;
    int* v = b.v;
    float* z = b.z;
    int k = 0;
    v[0] = 0;
    z[0] = -1e32f;
    z[1] = 1e32f;
    for (int q = 1; q < n; ++q) {
        const float fq = float(q) * float(q) + f[q];
        float s;
        for (;;) {
            const float p = float(v[k]);
            s = (fq - (p * p + f[v[k]])) * 0.5f / (float(q) - p);
            if (s > z[k] || k == 0) break;
            --k;
        }
        // With k == 0 the boundary of the first parabola is -1e32, which s always exceeds; the
        // test above only keeps k from running below 0 on non-finite input.
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = 1e32f;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < float(q)) ++k;
        const float dq = float(q - v[k]);
        const float value = dq * dq + f[v[k]];
        b.d[q] = value;
        if (value < minimum) minimum = value;
        if (value > maximum) maximum = value;
    }
}

} // namespace norv
