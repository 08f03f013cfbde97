#pragma once

namespace norv::QMRegistration {

// Eigenvalues and eigenvectors of a real symmetric 3x3 matrix (row-major) by the cyclic Jacobi
// method with a decreasing threshold. The matrix is overwritten: its off-diagonal elements become
// (nearly) zero and its diagonal the eigenvalues, which are copied, unsorted, to eigenvalues.
// Column j of eigenvectors (row-major) is the unit eigenvector of eigenvalue j.
void symmetricEigen3x3(double eigenvalues[3], double eigenvectors[9], double matrix[9]);

} // namespace norv::QMRegistration
