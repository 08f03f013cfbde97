#pragma once

namespace norv::QMRegistration {

// Small vector operations of the minimiser; n may be 0. The sums run in index order, so their
// results do not depend on anything but the inputs.

// Largest absolute component; NaN when any component is NaN, 0 for no components.
double maxAbs(const double* v, int n);
double squaredNorm(const double* v, int n);
double dotProduct(const double* a, const double* b, int n);
// out = a - b
void subtractVectors(double* out, const double* a, const double* b, int n);

// out = x + step (x when step is null), then limited parameter by parameter: where factor is given
// and factor_i > 0 and |x_i| > 0.01, out_i is kept inside the band between factor_i·x_i and
// x_i / factor_i (for f = 0.85 a value of 10 may move between 8.5 and 11.76, one of -10 between
// -11.76 and -8.5); then raised to lower_i and lowered to upper_i (each where given). Returns
// whether any limit changed a value. out may alias x.
bool boundedAdd(double* out, const double* x, const double* step, const double* lower, const double* upper,
                const double* factor, int n);

} // namespace norv::QMRegistration
