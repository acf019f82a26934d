// The forward error estimate of a square system S x = b:
//   ERROR(3) = (omega1 || |S^-1| w1 ||inf + omega2 || |S^-1| w2 ||inf) / ||x||inf,
// where w1 (w2) holds the denominators of the backward errors of the equations of the first
// (second) kind and zero elsewhere. Each norm is ||B||1 of B = diag(w) S^-T, estimated by the norm
// estimator from products with B and B^T, each one solve with the factors.
#include <cmath>

#include "kelsparse/ks30.hpp"
#include "ks30/solve.hpp"

namespace kelsparse {

namespace {

constexpr int kEstimatorCallLimit = 40;  // guards the loop: the estimator needs at most 12 calls
constexpr int kFirstKind = 1;
constexpr int kAskProduct = 1;           // the estimator asks for B v
constexpr int kAskTransposeProduct = 2;  // the estimator asks for B^T v
constexpr int kEstimatorStates = 4;

struct EstimateAreas {
    Vec1<double> weights1, weights2, second, vector, work;
};

EstimateAreas areas(const Ks30Solve& s) {
    const std::ptrdiff_t n = s.N;
    return {s.W, s.W.from(n + 1), s.W.from(2 * n + 1), s.W.from(3 * n + 1), s.W.from(4 * n + 1)};
}

// The weights of both kinds from the sums of the last residual; tells which kinds occur.
void weights(const Ks30Solve& s, const EstimateAreas& at, bool& firstKind, bool& secondKind) {
    firstKind = secondKind = false;
    Vec1<const double> entries = s.absEntries();  // W(2N+1..3N), still the sums of |a|
    for (int i = 1; i <= s.N; ++i) {
        if (s.IW(i) == kFirstKind) {  // |b| + |S||x|
            at.weights1(i) = std::abs(s.RHS(i)) + at.weights2(i);
            at.weights2(i) = 0.0;
            firstKind = true;
        } else {  // |S||x| + ||x|| |S|e
            at.weights2(i) += s.xNorm * entries(i);
            at.weights1(i) = 0.0;
            secondKind = true;
        }
    }
}

// ||diag(w) S^-T||1 by the estimator; false when it did not finish within the call limit.
bool estimate_norm(const Ks30Solve& s, const EstimateAreas& at, Vec1<const double> w, double& estimate) {
    int request = 0;
    int state[kEstimatorStates] = {};
    for (int call = 1; call <= kEstimatorCallLimit; ++call) {
        // The estimator keeps its saved vector in RHS and its signs in IW between the calls.
        ks30_norm_estimator(s.N, request, at.vector.data(), estimate, s.RHS.data(), s.IW.data(), state);
        if (request != kAskProduct && request != kAskTransposeProduct) return true;
        if (call == kEstimatorCallLimit) return false;  // still asking after the last call allowed
        if (request == kAskProduct) {                   // v := diag(w) S^-T v
            ks30_solve_once(s, ~s.TRANS, at.vector.data(), at.second.data(), at.work.data());
            for (int i = 1; i <= s.N; ++i) at.vector(i) = w(i) * at.second(i);
        } else {  // v := S^-1 diag(w) v
            for (int i = 1; i <= s.N; ++i) at.second(i) = w(i) * at.vector(i);
            ks30_solve_once(s, s.TRANS, at.second.data(), at.vector.data(), at.work.data());
        }
    }
    return false;
}

}  // namespace

void ks30_forward_error_estimate(Ks30Solve& s) {
    const EstimateAreas at = areas(s);
    bool firstKind = false, secondKind = false;
    weights(s, at, firstKind, secondKind);
    const struct {
        bool present;
        Vec1<double> weights;
        double omega;
    } kinds[] = {{firstKind, at.weights1, s.omega1}, {secondKind, at.weights2, s.omega2}};
    for (const auto& kind : kinds) {
        if (!kind.present) continue;
        double estimate = 0.0;
        if (!estimate_norm(s, at, kind.weights, estimate)) {
            s.INFO(1) = -9;
            ks30_solve_error_message(s);
            return;
        }
        if (s.xNorm > 0.0) estimate /= s.xNorm;
        s.ERROR(3) += estimate * kind.omega;
    }
}

}  // namespace kelsparse
