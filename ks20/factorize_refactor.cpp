// KS20BD, JOB 2: new values on the structure of the previous factorization. No search, no pivot
// choice and no index handling: the stored U and L parts are recomputed in place.
//
// On a large matrix the positions are shared out among the kernel's worker threads. Position j
// needs only the positions of its stored U part, all before j; its level is one above the highest
// level among them (1 when it needs none). The threads take the positions a few at a time in order
// of level, so that those running together seldom need each other, and compute each one exactly as
// a run on one thread does (same operations in the same order, in the thread's own dense vector),
// waiting before each U entry until the position it names is finished. So the factors are bit for
// bit those of one thread. One thread stops at the first failing position; the threads compute
// every position below the smallest failure found so far, so they find the same one, and INFO and
// RINFO are then counted from the stored structure up to it, as one thread leaves them.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "kelsparse/kernel.hpp"
#include "ks20/factorize.hpp"
#include "ks20/worker_pool.hpp"

namespace kelsparse::ks20bd {
namespace {

// Positions a thread takes at a time from the level order.
constexpr int kPositionsPerClaim = 8;
// The team pays for itself only when positions are heavy (the wait before each U entry and the
// hand-over cost about as much as a light position's work) and the graph is wide (the operations
// over those of the longest chain of dependencies: what any number of threads could gain at
// best). The limits below come from kelsparse-refactor_threads on the generated families: heavy
// positions of a wide graph (3-D grids) break even or gain, light ones (circuit-like matrices) and
// narrow graphs (2-D grids) lose (docs/benchmarks.md).
constexpr double kMinOperationsPerPosition = 1000.0;
constexpr double kMinParallelism = 12.0;

// How one position ended.
enum class Outcome { done, badRow, smallPivot };

// The earlier positions a position waits for: nothing on one thread; on a team, the done flag of
// each position after the kept ones.
struct Dependencies {
    const std::atomic<std::uint32_t>* flags = nullptr;  // flag of position 1 at flags[1]
    std::uint32_t mark = 0;
    int kept = 0;

    void wait_for(int k) const {
        if (flags != nullptr && k > kept) ks20::wait_for_flag(flags[k], mark);
    }
};

// The values of input column c into W; a later duplicate overwrites an earlier one. A row outside
// 1..M ends the position, with the rows already scattered cleared again: false, the row in badRow.
bool scatter_values(const Factorize& f, int c, Vec1<double> W, int& badRow) {
    for (int p = f.IPTRA(c); p <= f.column_end(c); ++p) {
        const int row = f.IRNA(p);
        if (row < 1 || row > f.M) {
            for (int scattered = f.IPTRA(c); scattered < p; ++scattered) W(f.IRNA(scattered)) = 0.0;
            badRow = row;
            return false;
        }
        W(row) = f.AA(p);
    }
    return true;
}

// The stored U part of position j, from the last entry to the first (topological order): each entry
// is recomputed and its L column updates W. The operation count of the position is added to ops.
void recompute_u_part(const Factorize& f, int j, Vec1<double> W, const Dependencies& after, std::int64_t& ops) {
    const int uStart = f.u_start(j);
    for (int e = f.IPTRU(j); e >= uStart; --e) {
        const int k = f.IRNF(e);
        after.wait_for(k);
        const int pivotRow = f.pivot_row(k);
        const double multiplier = -f.FACT(f.IPTRU(k) + 1) * W(pivotRow);
        f.FACT(e) = multiplier;
        W(pivotRow) = 0.0;
        for (int p = f.IPTRU(k) + 2; p <= f.IPTRL(k); ++p) W(f.IRNF(p)) += f.FACT(p) * multiplier;
        ops += 2 * std::int64_t(f.IPTRL(k) - f.IPTRU(k)) - 1;
    }
}

// A position without a pivot kept nothing of its column: clear every row it reached.
void clear_discarded_column(const Factorize& f, int j, int c, Vec1<double> W) {
    for (int p = f.IPTRA(c); p <= f.column_end(c); ++p) W(f.IRNA(p)) = 0.0;
    const int uStart = f.u_start(j);
    for (int e = uStart; e <= f.IPTRU(j); ++e) {
        const int k = f.IRNF(e);
        for (int p = f.IPTRU(k) + 2; p <= f.IPTRL(k); ++p) W(f.IRNF(p)) = 0.0;
    }
}

// Gathers the stored L rows of position j from W and checks its pivot. False on a small pivot.
bool recompute_l_part(const Factorize& f, int j, Vec1<double> W) {
    const int lStart = f.IPTRU(j) + 1;
    for (int p = lStart; p <= f.IPTRL(j); ++p) {
        f.FACT(p) = W(f.IRNF(p));
        W(f.IRNF(p)) = 0.0;
    }
    if (std::abs(f.FACT(lStart)) <= f.zeroTol) return false;
    f.FACT(lStart) = 1.0 / f.FACT(lStart);
    return true;
}

// The full-part rows, in their stored order, become dense column j-NP behind the factors.
void gather_stored_dense_column(const Factorize& f, int j, int q, int mf, Vec1<double> W) {
    const std::int64_t column = q + std::int64_t(j - f.NP - 1) * mf;
    for (int l = 1; l <= mf; ++l) {
        const int row = f.IRNF(q + l);
        f.FACT(column + l) = W(row);
        W(row) = 0.0;
    }
}

// What positions kept+1.. have counted: pivots and operations, and the first failure.
struct Tally {
    int pivots = 0;
    std::int64_t ops = 0;
    int failedAt = 0;  // position of the failure, 0 when none
    Outcome failure = Outcome::done;
    int badRow = 0;
};

// Position j in W, its pivot and operations added to the tally. A failure is recorded in the tally
// when it is the thread's smallest failing position so far.
Outcome refactor_position(const Factorize& f, int j, int q, int mf, Vec1<double> W, const Dependencies& after,
                          Tally& tally) {
    const int c = f.column_at(j);
    Outcome outcome = Outcome::done;
    int badRow = 0;
    if (!scatter_values(f, c, W, badRow)) {
        outcome = Outcome::badRow;
    } else {
        recompute_u_part(f, j, W, after, tally.ops);
        if (j > f.NP) {
            gather_stored_dense_column(f, j, q, mf, W);
        } else if (f.has_pivot(j)) {
            if (recompute_l_part(f, j, W)) {
                ++tally.pivots;
                tally.ops += 1;
            } else {
                outcome = Outcome::smallPivot;
            }
        } else {
            clear_discarded_column(f, j, c, W);
        }
    }
    if (outcome != Outcome::done && (tally.failedAt == 0 || j < tally.failedAt)) {
        tally.failedAt = j;
        tally.failure = outcome;
        tally.badRow = badRow;
    }
    return outcome;
}

// The counts one thread leaves when position `failedAt` fails: every pivot before it, the updates
// of every position before it, and the updates of the failing position itself when its values were
// scattered (a small pivot).
Tally counts_up_to_failure(const Factorize& f, int failedAt, Outcome failure) {
    Tally counts;
    const int last = failure == Outcome::smallPivot ? failedAt : failedAt - 1;
    for (int j = f.kept + 1; j <= last; ++j) {
        for (int e = f.u_start(j); e <= f.IPTRU(j); ++e) {
            const int k = f.IRNF(e);
            counts.ops += 2 * std::int64_t(f.IPTRL(k) - f.IPTRU(k)) - 1;
        }
        if (j < failedAt && j <= f.NP && f.has_pivot(j)) {
            ++counts.pivots;
            counts.ops += 1;
        }
    }
    return counts;
}

// What the level order tells about the work: the highest level, the operations of all positions
// and those of the longest chain of dependencies.
struct Shape {
    int highest = 0;
    double operations = 0.0;
    double longestChain = 0.0;
};

// The operations of position j: its L part and the update with the L part of each position of its
// U part. Whole numbers far below 2^53, so every sum of them is exact.
double position_work(const Factorize& f, int j) {
    double work = 1.0 + f.IPTRL(j) - f.IPTRU(j);
    for (int e = f.u_start(j); e <= f.IPTRU(j); ++e) {
        const int k = f.IRNF(e);
        work += 2.0 * (f.IPTRL(k) - f.IPTRU(k));
    }
    return work;
}

// The level of every position after the kept ones, and those positions in order of level
// (increasing position within a level): order(1..N-kept). levelStart needs N+2 places, chain N.
Shape level_order(const Factorize& f, Vec1<int> level, Vec1<int> levelStart, Vec1<int> order, Vec1<double> chain) {
    Shape shape;
    for (int j = f.kept + 1; j <= f.N; ++j) {
        int mine = 1;
        double before = 0.0;  // the longest chain that ends before j
        const double work = position_work(f, j);
        for (int e = f.u_start(j); e <= f.IPTRU(j); ++e) {
            const int k = f.IRNF(e);
            if (k <= f.kept) continue;
            mine = std::max(mine, level(k) + 1);
            before = std::max(before, chain(k));
        }
        level(j) = mine;
        chain(j) = before + work;
        shape.highest = std::max(shape.highest, mine);
        shape.operations += work;
        shape.longestChain = std::max(shape.longestChain, chain(j));
    }
    for (int l = 1; l <= shape.highest + 1; ++l) levelStart(l) = 0;
    for (int j = f.kept + 1; j <= f.N; ++j) ++levelStart(level(j) + 1);  // counts, one place up
    levelStart(1) = 1;
    for (int l = 2; l <= shape.highest + 1; ++l) levelStart(l) += levelStart(l - 1);
    for (int j = f.kept + 1; j <= f.N; ++j) order(levelStart(level(j))++) = j;
    return shape;
}

// Whether the positions after the kept ones may be heavy enough for a team, judged from every
// kSampleStride-th of them: most work is far too light, and the level order, which decides, costs a
// good part of a refactorization itself (on the circuit-like matrix of order 10^5 a fifth of its
// instructions and a third of its cache misses). Only the speed depends on the answer: a team
// computes the factors bit for bit as one thread does.
constexpr int kSampleStride = 8;
bool may_be_heavy(const Factorize& f) {
    double sampled = 0.0, operations = 0.0;
    for (int j = f.kept + 1; j <= f.N; j += kSampleStride) {
        sampled += 1.0;
        operations += position_work(f, j);
    }
    // Half the least per position, so that a sample that misses some heavy positions does not decide.
    return operations >= 0.5 * kMinOperationsPerPosition * sampled;
}

// Whether a team gains on work of this shape (always, when the threshold is 0).
bool worth_a_team(const Shape& shape, int positions) {
    if (ks20::refactor_team_threshold() == 0) return true;
    return shape.operations >= kMinOperationsPerPosition * positions &&
           shape.operations >= kMinParallelism * shape.longestChain;
}

// The positions shared out among a team. Each thread keeps its own tally.
struct TeamWork {
    const Factorize* f = nullptr;
    int q = 0;
    int mf = 0;
    ks20::TeamLease* lease = nullptr;
    Dependencies after;
    Vec1<const int> order;  // the positions in order of level
    int count = 0;          // how many
    std::atomic<int> nextClaim{1};
    std::atomic<int> firstFailure{0};  // smallest failing position so far; above N when none
    Tally tallies[ks20::kMaxTeamThreads];
};

void run_team_thread(void* context, int t) {
    TeamWork& work = *static_cast<TeamWork*>(context);
    const Factorize& f = *work.f;
    Vec1<double> W = t == 0 ? f.W : Vec1<double>(work.lease->vector(t));
    if (t != 0) std::fill(W.at(1), W.at(f.M) + 1, 0.0);
    Tally& tally = work.tallies[t];
    std::atomic<std::uint32_t>* done = work.lease->flags();
    for (;;) {
        const int first = work.nextClaim.fetch_add(kPositionsPerClaim, std::memory_order_relaxed);
        if (first > work.count) return;
        const int last = std::min(first + kPositionsPerClaim - 1, work.count);
        for (int i = first; i <= last; ++i) {
            const int j = work.order(i);
            // A position above a failure is not needed; it is only marked done, so that no thread
            // waits for it forever.
            if (j < work.firstFailure.load(std::memory_order_relaxed) &&
                refactor_position(f, j, work.q, work.mf, W, work.after, tally) != Outcome::done) {
                int seen = work.firstFailure.load(std::memory_order_relaxed);
                while (j < seen && !work.firstFailure.compare_exchange_weak(seen, j, std::memory_order_relaxed)) {
                }
            }
            done[j].store(work.after.mark, std::memory_order_release);
        }
    }
}

// The positions kept+1..N on a team of threads; false when they stay on one thread (nothing done).
bool refactor_on_team(const Factorize& f, int q, int mf, Tally& total) {
    const std::int64_t entries = std::int64_t(f.IPTRL(f.N)) - f.u_start(f.kept + 1) + 1;
    if (entries < ks20::refactor_team_threshold() || ks20::thread_count() < 2) return false;
    if (ks20::refactor_team_threshold() != 0 && !may_be_heavy(f)) return false;
    ks20::TeamLease lease(ks20::thread_count());
    const std::size_t n = std::size_t(f.N);
    if (lease.threads() < 2 || !lease.reserve(std::size_t(f.M), n, 3 * n + 2, n)) return false;
    const Vec1<int> level(lease.integers()), order(level.from(f.N + 1)), levelStart(order.from(f.N + 1));
    TeamWork work;
    work.count = f.N - f.kept;
    if (!worth_a_team(level_order(f, level, levelStart, order, lease.reals()), work.count)) return false;
    work.f = &f;
    work.q = q;
    work.mf = mf;
    work.lease = &lease;
    work.after.flags = lease.flags();
    work.after.mark = lease.done_mark();
    work.after.kept = f.kept;
    work.order = order;
    work.firstFailure.store(f.N + 1);
    lease.run(run_team_thread, &work);

    const int failedAt = work.firstFailure.load();
    if (failedAt <= f.N) {
        for (int t = 0; t < lease.threads(); ++t) {
            if (work.tallies[t].failedAt == failedAt) total = work.tallies[t];
        }
        const Tally counts = counts_up_to_failure(f, failedAt, total.failure);
        total.pivots = counts.pivots;
        total.ops = counts.ops;
        return true;
    }
    for (int t = 0; t < lease.threads(); ++t) {
        total.pivots += work.tallies[t].pivots;
        total.ops += work.tallies[t].ops;
    }
    return true;
}

void refactor_on_one_thread(const Factorize& f, int q, int mf, Tally& total) {
    const Dependencies none;
    for (int j = f.kept + 1; j <= f.N; ++j) {
        if (refactor_position(f, j, q, mf, f.W, none, total) != Outcome::done) return;
    }
}

}  // namespace

bool refactorize(Factorize& f) {
    int keptPivots = 0;
    for (int k = 1; k <= f.kept; ++k) keptPivots += f.has_pivot(k) ? 1 : 0;
    f.INFO(5) = keptPivots;

    const int q = f.IPTRL(f.N);
    const int mf = f.IRNF(2);
    const int nf = f.N - f.NP;
    // The stored factors and the full part behind them must lie inside FACT/IRNF.
    const std::int64_t need = q + std::max(std::int64_t(mf) * nf, std::int64_t(mf) + nf);
    if (need > f.LFACT) {
        f.INFO(1) = kStatusShortage;
        f.INFO(4) = saturate_int(need);
        report_shortage(f);
        return false;
    }
    Tally total;
    if (!refactor_on_team(f, q, mf, total)) refactor_on_one_thread(f, q, mf, total);
    // The counts are whole numbers far below 2^53: their sum is exact in any order.
    f.INFO(5) += total.pivots;
    f.RINFO(1) += double(total.ops);
    if (total.failedAt != 0) {
        const int j = total.failedAt;
        if (total.failure == Outcome::badRow) {
            f.INFO(1) = kStatusBadColumn;
            report_out_of_range(f, total.badRow, f.column_at(j));
        } else {
            f.INFO(1) = saturate_int(std::int64_t(kStatusSmallPivotBase) - j);
            report_small_pivot(f, j);
        }
        return false;
    }
    f.INFO(4) = saturate_int(need);
    if (mf >= 1 && nf >= 1) factorize_full_part(f);
    return true;
}

}  // namespace kelsparse::ks20bd
