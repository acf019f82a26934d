// KS20CD messages: the error message of status -1, the entry summary and, at print level 4, the
// factors, the right-hand side and the solution.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kelsparse/diag.hpp"
#include "kelsparse/onebased.hpp"
#include "ks20/factorize_print.hpp"
#include "ks20/solve.hpp"

namespace kelsparse::ks20cd {
namespace {

constexpr int kErrorNumberWidth = 8;
constexpr int kOrderWidth = 6;  // M and N on the entry line
constexpr int kNpWidth = 4;
constexpr int kSizeWidth = 5;      // MF and NF
constexpr int kVectorPerLine = 5;  // B and X
constexpr int kVectorIndent = 4;
constexpr int kShortRealWidth = 10;  // 0.dddd form: 4 decimals in 10 places, sign included

// A real in 10 places: 4 decimals after the point, the point led by a blank (or by the sign when
// negative), and a signed two-digit exponent: " .1235E+01", "-.1235E+01", so that neighbouring
// values stay apart and negative ones keep their field.
void short_real(diag::Writer& w, double value) {
    char field[32];
    if (!std::isfinite(value)) {
        std::snprintf(field, sizeof field, "%*s", kShortRealWidth,
                      std::isnan(value) ? "NaN" : (value > 0 ? "Inf" : "-Inf"));
    } else if (value == 0.0) {
        std::snprintf(field, sizeof field, " .0000E+00");
    } else {
        // d.dddE+xx rounds to 4 significant digits; .dddd carries the exponent one higher.
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.3E", std::abs(value));
        const int exponent = std::atoi(digits + 6) + 1;
        const char* lead = value < 0 ? "-." : " .";
        std::snprintf(field, sizeof field, "%s%c%c%c%cE%c%02d", lead, digits[0], digits[2], digits[3], digits[4],
                      exponent < 0 ? '-' : '+', std::abs(exponent));
    }
    w.text(field);
}

void vector_lines(diag::Writer& w, const double* values, int count) {
    for (int k = 0; k < count; ++k) {
        if (k > 0 && k % kVectorPerLine == 0) w.end_line().pad_to(kVectorIndent + 1);
        short_real(w, values[k]);
    }
    w.end_line();
}

}  // namespace

void report_bad_order(const int* ICNTL, int M, int N) {
    diag::Writer w(diag::error_unit(ICNTL));
    w.end_line().text(" **** Error return from KS20CD ****").end_line();
    w.text(" M =").integer(M, kErrorNumberWidth).text(" N =").integer(N, kErrorNumberWidth).end_line();
}

void print_entry(const int* ICNTL, int M, int N, int NP, bool transposed, const double* FACT, const int* irnf,
                 const int* IPTRL, const int* IPTRU, const double* B) {
    diag::Writer w(diag::diagnostic_unit(ICNTL, diag::kLevelSummary));
    if (!w.active()) return;
    Vec1<const int> IRNF(irnf);
    w.end_line()
        .text(" Entering KS20CD with M=")
        .integer(M, kOrderWidth)
        .text(" N =")
        .integer(N, kOrderWidth)
        .text(" NP =")
        .integer(NP, kNpWidth)
        .text(" TRANS =")
        .text(transposed ? " T" : " F")  // the letter in 2 places
        .end_line();
    w.text(" Size of full submatrix").integer(IRNF(2), kSizeWidth).text(" by").integer(N - NP, kSizeWidth).end_line();
    if (Vec1<const int>(ICNTL)(3) < diag::kLevelFull) return;
    ks20_print_factors(w, N, NP, FACT, irnf, IPTRL, IPTRU);
    w.text(" B =");
    vector_lines(w, B, transposed ? N : M);
}

void print_exit(const int* ICNTL, int count, const double* X) {
    diag::Writer w(diag::diagnostic_unit(ICNTL, diag::kLevelFull));
    if (!w.active()) return;
    w.text(" Leaving KS20CD with X =").end_line().pad_to(kVectorIndent + 1);
    vector_lines(w, X, count);
}

}  // namespace kelsparse::ks20cd
