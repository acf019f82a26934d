// KS20BD entry and exit dumps, and the listing of the stored factors.
#include "ks20/factorize_print.hpp"

#include <algorithm>

#include "kelsparse/onebased.hpp"
#include "ks20/factor_layout.hpp"
#include "ks20/factorize.hpp"

namespace kelsparse {
namespace {

constexpr int kNumberWidth = 8;   // scalars in the summary lines
constexpr int kColumnWidth = 5;   // j after " Column"
constexpr int kListIndent = 4;    // continuation lines of lists after a label line
constexpr int kRecordWidth = 12;  // dense pivot record
constexpr int kRecordPerLine = 6;
constexpr int kFullRowIndexWidth = 4;  // row index in front of each row of the full part
constexpr int kFullValuesPerLine = 6;
constexpr int kOperationDecimals = 1;  // RINFO(1)
constexpr int kCntlShown = 4;          // the CNTL and ICNTL entries the KS20 routines read
constexpr int kIcntlShown = 7;

// One part of a column as (value, index) pairs: positions first..last, when not empty.
void print_part(diag::Writer& w, int j, const char* which, Vec1<const double> FACT, Vec1<const int> IRNF, int first,
                int last) {
    if (last < first) return;
    w.text(" Column").integer(j, kColumnWidth).text(which).pairs(FACT.at(first), IRNF.at(first), last - first + 1);
}

// A label line, then the integers under it.
void label_list(diag::Writer& w, const char* label, const int* values, int count) {
    w.text(label).end_line().int_list(values, count, diag::kIntListWidth, diag::kIntListPerLine, kListIndent);
}

}  // namespace

void ks20_print_factors(diag::Writer& w, int N, int NP, const double* fact, const int* irnf, const int* iptrl,
                        const int* iptru) {
    if (!w.active()) return;
    Vec1<const double> FACT(fact);
    Vec1<const int> IRNF(irnf), IPTRL(iptrl), IPTRU(iptru);
    for (int j = 1; j <= N; ++j) {
        const int uStart = ks20::u_part_start(IPTRL, j);
        if (j >= 2) print_part(w, j, " of U", FACT, IRNF, uStart, IPTRU(j));
        print_part(w, j, " of L", FACT, IRNF, IPTRU(j) + 1, IPTRL(j));
    }
    const int q = IPTRL(N);
    const int mf = IRNF(2);
    const int nf = N - NP;
    w.text(" Full part").end_line();
    if (mf < 1 || nf < 1) return;
    w.int_list(IRNF.at(q + mf + 1), nf, kRecordWidth, kRecordPerLine);
    for (int i = 1; i <= mf; ++i) {
        w.integer(IRNF(q + i), kFullRowIndexWidth);
        for (int c = 1; c <= nf; ++c) {
            if (c > 1 && (c - 1) % kFullValuesPerLine == 0) w.end_line().pad_to(kFullRowIndexWidth + 1);
            w.real(FACT(q + i + std::int64_t(c - 1) * mf));
        }
        w.end_line();
    }
}

namespace ks20bd {

void print_entry(const Factorize& f) {
    diag::Writer w(diag::diagnostic_unit(f.icntl, diag::kLevelSummary));
    if (!w.active()) return;
    w.end_line()
        .text(" Entering KS20BD with M =")
        .integer(f.M, kNumberWidth)
        .text(" N =")
        .integer(f.N, kNumberWidth)
        .text(" NE =")
        .integer(f.NE, kNumberWidth)
        .text(" JOB =")
        .integer(f.JOB, kNumberWidth)
        .text(" LFACT =")
        .integer(f.LFACT, kNumberWidth)
        .text(" NP =")
        .integer(f.NP, kNumberWidth)
        .end_line();
    w.text(" CNTL =").real_list(f.CNTL.at(1), kCntlShown);
    w.text(" ICNTL =").int_list(f.ICNTL.at(1), kIcntlShown);
    if (f.ICNTL(3) < diag::kLevelFull) return;
    label_list(w, " IP = ", f.IP.at(1), f.M);
    label_list(w, " IQ = ", f.IQ.at(1), f.IQ(1) <= 0 ? 1 : f.N);
    for (int c = 1; c <= f.N; ++c) {
        const int first = f.IPTRA(c);
        const int count = f.column_end(c) - first + 1;
        if (count < 1) continue;
        w.text(" Column").integer(c, kColumnWidth).pairs(f.AA.at(first), f.IRNA.at(first), count);
    }
}

void print_exit(const Factorize& f) {
    diag::Writer w(diag::diagnostic_unit(f.icntl, diag::kLevelSummary));
    if (!w.active()) return;
    w.end_line()
        .text(" Leaving KS20BD with IRNF(2) =")
        .integer(f.IRNF(2), kNumberWidth)
        .text(" RINFO(1) =")
        .fixed(f.RINFO(1), diag::kRealWidth, kOperationDecimals)
        .text(" INFO(1) =")
        .integer(f.INFO(1), kNumberWidth)
        .text(" INFO(4:7) =")
        .int_list(f.INFO.at(4), 4);
    if (f.ICNTL(3) < diag::kLevelFull) return;
    if (f.JOB != 2) {
        label_list(w, " IP = ", f.IP.at(1), f.M);
    }
    ks20_print_factors(w, f.N, f.NP, f.FACT.at(1), f.IRNF.at(1), f.IPTRL.at(1), f.IPTRU.at(1));
}

}  // namespace ks20bd
}  // namespace kelsparse
