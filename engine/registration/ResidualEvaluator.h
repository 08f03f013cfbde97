#pragma once

#include <cstddef>
#include <vector>

namespace norv::QMRegistration {

class MinimizeTask;
class JacobianStorage;

// The Huber loss with threshold a: a residual up to a in magnitude costs r², a larger one
// 2a|r| - a². The reweighting scales residuals above a so that their squares give the loss's
// gradient; it compares the signed value (a task of one row a term has no negative residuals).
// A task whose terms span several rows (`MinimizeTask::rowsPerTerm`, the components of one
// error) is judged by each term's length, which is never negative: every row of a term gets the
// weight of that length, so a term costs what a single row of that length would.
struct HuberLoss
{
    double a = 1.0;
    double aSquared = 1.0;
    int rowsPerTerm = 1;

    // Sum of the per-term costs (not halved).
    double cost(const double* residuals, std::size_t m) const;
    // r_k > a becomes r_k · rowWeight(r_k); the others stay (per term: the rows of a term longer
    // than a are scaled by rowWeight of its length).
    void reweight(double* residuals, std::size_t m) const;
    // The weights that reweight applies, row by row, into weights (m doubles).
    void rowWeights(const double* residuals, std::size_t m, double* weights) const;
    // sqrt(max(a / r, smallest normal double)) for r > a, else 1.
    double rowWeight(double r) const;

private:
    double termLength(const double* term) const;
};

// Turns a task into what a minimiser step needs: residuals, cost, the Jacobian in dense or sparse
// storage (the task's own derivatives where it has them, else forward differences), the Huber reweighting, the column scaling of a run's first
// Jacobian and the gradient Jᵀr. Owned by the minimiser state; used from its thread, while the
// columns of a sparse Jacobian run on the main pool, each worker with its own point and residual
// buffer.
class ResidualEvaluator
{
public:
    // columnScaling: the minimiser's n scaling values, written when a call asks for them.
    void setUp(MinimizeTask& task, double* columnScaling, const HuberLoss& loss);
    void release();

    // Residuals at x (weighted under the robust loss), the cost (half the sum of squares, or
    // half the Huber cost), and with a storage the Jacobian into it and, with `gradient`, Jᵀr.
    // computeScaling sets the column scaling from this Jacobian. parallel lets a sparse Jacobian of
    // more than 4 columns spread its columns over the main pool. Always returns true.
    bool evaluate(const double* x, double* residuals, double* gradient, JacobianStorage* jacobian,
                  double& cost, bool computeScaling, bool robust, bool parallel);

    // The difference step of a parameter at value v: max(|v · 1e-6|, sqrt(double epsilon)).
    static double differenceStep(double v);

    const HuberLoss& loss() const { return huber; }

    // Caps the tasks of the parallel column loop (1 runs it on the caller); 0, the default,
    // gives one per worker of the main pool.
    void setMaxParallelTasks(int tasks) { maxTasks = tasks; }

private:
    void denseJacobian(const double* x, const double* r, JacobianStorage& jacobian, bool computeScaling);
    // The task's own derivatives into a sparse storage, when it has them.
    bool analyticJacobian(const double* x, JacobianStorage& jacobian);
    // Applies the robust row weights to a Jacobian the task computed itself, and the scaling.
    void weighColumns(JacobianStorage& jacobian, bool computeScaling, bool parallel);
    void sparseJacobian(const double* x, const double* r, JacobianStorage& jacobian, bool computeScaling);
    void parallelJacobian(const double* x, const double* r, JacobianStorage& jacobian, bool computeScaling);
    // One column of a sparse Jacobian: point is a copy of x owned by the caller, restored on return.
    void sparseJacobianColumn(int j, double* point, double* buffer, int previous, const double* r,
                              JacobianStorage& jacobian, bool computeScaling);

    // One worker's copy of the point and residual buffer. The buffers are allocated the first
    // time the worker runs a column in this run: only the main pool's workers and the caller
    // ever do, while the table covers every worker index of the program.
    struct alignas(64) WorkerSlot
    {
        std::vector<double> point;
        std::vector<double> residuals;
        int previous = 0;      // the column this worker moved last in the current Jacobian
        unsigned jacobian = 0; // the Jacobian its point was copied for
    };

    MinimizeTask* task = nullptr;
    double* scaling = nullptr;
    HuberLoss huber;
    int n = 0;
    int m = 0;
    std::vector<double> differenceResiduals; // m: the serial difference loops
    std::vector<double> serialPoint;         // n
    std::vector<double> rowWeights;          // m: robust weights of the unweighted residuals at x
    std::vector<WorkerSlot> slots;           // one per worker index
    unsigned jacobianCount = 0;
    int maxTasks = 0;
};

} // namespace norv::QMRegistration
