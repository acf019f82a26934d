// ks30_norm_estimator: a lower bound of the 1-norm of a matrix B seen only through products with
// B and B^T (Hager's gradient search over the unit ball of the 1-norm, a few steps, then a check
// with an alternating-sign vector), by reverse communication.
#include <cmath>

#include "kelsparse/ks30.hpp"
#include "kelsparse/onebased.hpp"
#include "ks20/blas.hpp"

namespace kelsparse {

namespace {

constexpr int kAskProduct = 1;           // IREQ: X := B X
constexpr int kAskTransposeProduct = 2;  // IREQ: X := B^T X
constexpr int kFinished = 0;
constexpr int kNoMatrix = -1;  // N < 1

// Stages: what the X handed back holds.
constexpr int kAverageProduct = 1;      // B (1/N, ..., 1/N)
constexpr int kFirstGradient = 2;       // B^T sign vector, first time
constexpr int kColumnProduct = 3;       // B e_J
constexpr int kGradient = 4;            // B^T sign vector
constexpr int kAlternatingProduct = 5;  // B times the alternating vector

constexpr int kFirstIteration = 2;  // the iteration count when stage 3 is first reached
constexpr int kIterationLimit = 5;  // stages 3 and 4 repeat while the count is below this

// ISTATE(1..4).
struct State {
    Vec1<int> ISTATE;
    int& stage() const { return ISTATE(1); }
    int& iteration() const { return ISTATE(2); }
    int& J() const { return ISTATE(3); }
    int& previousJ() const { return ISTATE(4); }
};

double sign_of(double value) {
    return value < 0.0 ? -1.0 : 1.0;
}  // -0.0 and NaN give +1

double sum_of_magnitudes(int N, Vec1<const double> X) {
    double sum = 0.0;
    for (int i = 1; i <= N; ++i) sum += std::abs(X(i));
    return sum;
}

// X := sign(X), remembered in KSIGN.
void take_signs(int N, Vec1<double> X, Vec1<int> KSIGN) {
    for (int i = 1; i <= N; ++i) {
        X(i) = sign_of(X(i));
        KSIGN(i) = X(i) < 0.0 ? -1 : 1;
    }
}

bool signs_repeat(int N, Vec1<const double> X, Vec1<const int> KSIGN) {
    for (int i = 1; i <= N; ++i) {
        if (sign_of(X(i)) != static_cast<double>(KSIGN(i))) return false;
    }
    return true;
}

// X := e_J.
void unit_vector(int N, Vec1<double> X, int J) {
    for (int i = 1; i <= N; ++i) X(i) = 0.0;
    X(J) = 1.0;
}

// The first index of largest magnitude (BLAS IDAMAX), kept inside 1..N whatever NaNs do to it.
int largest_entry(int N, Vec1<const double> X) {
    const int J = blas::idamax(N, X.data(), 1);
    return J < 1 || J > N ? 1 : J;
}

// The last product: X(i) = (-1)^(i+1) (1 + (i-1)/(N-1)), whose image catches what the search may
// have missed.
void alternating_vector(int N, Vec1<double> X, State& s, int& IREQ) {
    double alternate = 1.0;
    for (int i = 1; i <= N; ++i) {
        X(i) = alternate * (1.0 + static_cast<double>(i - 1) / static_cast<double>(N - 1));
        alternate = -alternate;
    }
    s.stage() = kAlternatingProduct;
    IREQ = kAskProduct;
}

}  // namespace

void ks30_norm_estimator(int N, int& IREQ, double* x, double& RNORM, double* v, int* ksign, int* istate) {
    if (N < 1) {
        IREQ = kNoMatrix;
        return;
    }
    Vec1<double> X(x), V(v);
    Vec1<int> KSIGN(ksign);
    State s{Vec1<int>(istate)};
    if (IREQ == 0) {  // start: B applied to the average vector
        for (int i = 1; i <= N; ++i) X(i) = 1.0 / static_cast<double>(N);
        s.stage() = kAverageProduct;
        s.iteration() = s.J() = s.previousJ() = 0;
        IREQ = kAskProduct;
        return;
    }
    switch (s.stage()) {
        default:
        case kAverageProduct:
            if (N == 1) {
                V(1) = X(1);
                RNORM = std::abs(X(1));
                IREQ = kFinished;
                return;
            }
            take_signs(N, X, KSIGN);
            s.stage() = kFirstGradient;
            IREQ = kAskTransposeProduct;
            return;
        case kFirstGradient:  // the steepest column of the gradient
            s.J() = largest_entry(N, X);
            s.iteration() = kFirstIteration;
            unit_vector(N, X, s.J());
            s.stage() = kColumnProduct;
            IREQ = kAskProduct;
            return;
        case kColumnProduct:
            for (int i = 1; i <= N; ++i) V(i) = X(i);
            if (signs_repeat(N, X, KSIGN)) {  // the search has converged
                RNORM = sum_of_magnitudes(N, V);
                alternating_vector(N, X, s, IREQ);
                return;
            }
            take_signs(N, X, KSIGN);
            s.stage() = kGradient;
            IREQ = kAskTransposeProduct;
            return;
        case kGradient: {
            s.previousJ() = s.J();
            s.J() = largest_entry(N, X);
            if (!(std::abs(X(s.previousJ())) == std::abs(X(s.J()))) &&
                s.iteration() < kIterationLimit) {  // NaN counts as a change
                ++s.iteration();
                unit_vector(N, X, s.J());
                s.stage() = kColumnProduct;
                IREQ = kAskProduct;
                return;
            }
            RNORM = sum_of_magnitudes(N, V);
            alternating_vector(N, X, s, IREQ);
            return;
        }
        case kAlternatingProduct: {
            const double alternatingEstimate = 2.0 * sum_of_magnitudes(N, X) / (3.0 * static_cast<double>(N));
            if (alternatingEstimate > RNORM) {
                for (int i = 1; i <= N; ++i) V(i) = X(i);
                RNORM = alternatingEstimate;
            }
            IREQ = kFinished;
            return;
        }
    }
}

}  // namespace kelsparse
