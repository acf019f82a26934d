// The common face of every solver the benchmark drives: ours and the peers, each behind one
// adapter. A new adapter (the block-triangular path, the in-process service object) is one more
// class implementing this interface and one more entry in the benchmark's solver list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/lib/problem.hpp"

namespace kelsparse::bench {

class Solver {
public:
    virtual ~Solver() = default;

    virtual std::string name() const = 0;

    // Which phases the solver can do for this matrix at all (square-only peers decline the rest).
    virtual bool accepts(const Problem& problem) const { return problem.square(); }
    // Why accepts() declined, for the notes column.
    virtual std::string refusal() const { return "square matrices only"; }
    virtual bool can_solve(const Problem& problem) const { return accepts(problem); }
    virtual bool can_refactorize() const { return true; }

    // Called once before the phases, and not timed: an adapter may put the problem's arrays where
    // its solver takes them from, as a program that fills them there in the first place would.
    virtual void prepare(const Problem& /*problem*/) {}

    // The phases, called in this order and repeated for timing; each returns false when it
    // failed, and the phases that depend on it are then skipped. factorize and refactorize take
    // values in the column order of the problem; refactorize keeps the pattern and the pivot
    // sequence of the last factorization.
    virtual bool analyse(const Problem& problem) = 0;
    virtual bool factorize(const std::vector<double>& values) = 0;
    virtual bool refactorize(const std::vector<double>& values) = 0;
    virtual bool solve(const std::vector<double>& rhs, std::vector<double>& solution) = 0;

    // Entries of the factors of the last successful factorization.
    virtual std::int64_t factor_entries() const = 0;

    // Whether the last factorization reported a singular (or rank-deficient) matrix.
    bool singular() const { return singular_; }
    // Short remarks gathered on the way (retries, failures), for the notes column.
    const std::set<std::string>& notes() const { return notes_; }

protected:
    void set_singular(bool singular) { singular_ = singular; }
    void note(const std::string& remark) { notes_.insert(remark); }

private:
    bool singular_ = false;
    std::set<std::string> notes_;
};

// Makes a fresh solver; the benchmark makes one per matrix so that no state crosses matrices.
using SolverFactory = std::function<std::unique_ptr<Solver>()>;

}  // namespace kelsparse::bench
