#pragma once

namespace norv {

// Work buffers of squaredDistance1D, owned by the caller and reused for every line of n samples.
struct DistanceBuffers
{
    float* f; // n input samples
    float* d; // n outputs
    int* v;   // n positions of the envelope's parabolas
    float* z; // n + 1 boundaries between them
};

// The exact one-dimensional squared Euclidean distance transform of a sampled function, as the
// lower envelope of parabolas (Felzenszwalb and Huttenlocher): d(q) = min over p of
// ((q - p)^2 + f(p)) for q in [0, n). Lowers `minimum` and raises `maximum` to cover every d(q);
// the caller keeps both across lines. All arithmetic in float; linear time, no allocation.
void squaredDistance1D(int n, const DistanceBuffers& buffers, float& minimum, float& maximum);

} // namespace norv
