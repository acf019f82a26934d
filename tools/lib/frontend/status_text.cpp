/*
 * Turns an INFO(1) status of the analysis, factorization or solve into words. Zero means success.
 * A positive status is a sum of warning flags, and the set bits are described with the INFO
 * entries that quantify them. A negative status goes to the routine's own list of errors. Statuses
 * not in that list fall back to the statuses the service itself gives, and a value unknown there
 * too becomes "unknown status" followed by the number. INFO is indexed from zero, so INFO[k] is
 * INFO(k+1).
 */
#include "tools/lib/frontend/status_text.hpp"

#include <vector>

#include "kelsparse/kernel_status.hpp"
#include "kelsparse/service.hpp"

namespace kelsparse::command {
namespace {

std::string n(int value) {
    return std::to_string(value);
}

// The statuses the service itself gives (the kernel was not called, or its result was capped).
std::string service_status(int status) {
    // This is the last fallback of every routine's error list.
    switch (status) {
        case kStatusWorkspaceUnavailable:
            return "the solver could not get the work memory this call needs";
        case kStatusNoStoredData:
            return "the solver holds no analysis or factorization for this call";
        case kStatusExtensionLimit:
            return "the factors need more storage than the workspace-extension limit allows";
        default:
            return "unknown status " + n(status);
    }
}

// A short workspace quotes the needed LA from INFO(3). Structural singularity quotes the
// structural rank from INFO(10) against the order N.
std::string analyse_error(const int* INFO, int N) {
    switch (INFO[0]) {
        case status::kBadOrder:
            return "the matrix has fewer than one row or column";
        case status::kNoEntries:
            return "the matrix has no entry with both indices in range";
        case status::kShortOfSpace:
            return "the workspace is too small: the analysis needs LA of at least " + n(INFO[2]);
        case status::ks30ad::kStructurallySingular:
            return "the matrix is structurally singular (structural rank " + n(INFO[9]) + " of order " + n(N) + ")";
        case status::ks30ad::kBadPermutations:
            return "the permutations given with JOB = 2 are faulty";
        case status::ks30ad::kBadJob:
            return "JOB is not 1, 2 or 3";
        default:
            return service_status(INFO[0]);
    }
}

std::string factorize_error(const int* INFO) {
    switch (INFO[0]) {
        case status::kBadOrder:
            return "the matrix has fewer than one row or column";
        case status::kNoEntries:
            return "the matrix has no entries";
        case status::kShortOfSpace:
            // For the factorization, the needed LA comes from INFO(4) instead of INFO(3).
            return "the workspace is too small: the factors need LA of at least " + n(INFO[3]);
        case status::ks30bd::kBadAnalysis:
            return "the stored analysis does not belong to a matrix of this order and number of entries";
        case status::ks30bd::kBadJob:
            return "JOB is not 1, 2 or 3, or JOB > 1 after a factorization that dropped entries";
        case status::ks30bd::kIncompatible:
            return "the new values do not fit the stored pivot sequence (a pivot became small); "
                   "factorize with JOB = 1";
        default:
            return service_status(INFO[0]);
    }
}

std::string solve_error(const int* INFO) {
    switch (INFO[0]) {
        case status::kBadOrder:
            return "the matrix has fewer than one row or column";
        case status::ks30cd::kBadJob:
            return "JOB is not 1, 2, 3 or 4";
        case status::ks30cd::kNotConverged:
            return "iterative refinement did not converge within ICNTL(9) solves";
        case status::ks30cd::kEstimateIncomplete:
            return "the forward error estimate could not be completed";
        default:
            return service_status(INFO[0]);
    }
}

// Positive statuses are flags added together.
std::string warnings(Ks30Routine routine, const int* INFO) {
    // The analysis checks three flag bits and the factorization two; a solve has none. When no
    // known bit is set, the bare number is kept, so a solve with INFO(1) = 2 gives "warning 2".
    std::vector<std::string> parts;
    const int flags = INFO[0];
    if (routine == Ks30Routine::Analyse) {
        if (flags & status::ks30ad::kDuplicatesFlag) {
            // The counts come from INFO(11) and INFO(12).
            parts.push_back(n(INFO[10]) + " duplicate and " + n(INFO[11]) +
                            " out-of-range entries (duplicates summed, "
                            "out-of-range entries ignored)");
        }
        if (flags & status::ks30ad::kRankDeficientFlag)
            parts.push_back("rank deficient (estimated rank " + n(INFO[4]) + ")");
        if (flags & status::ks30ad::kFullEarlyFlag)
            parts.push_back("no suitable pivot in some block: switched to full processing early");
    } else if (routine == Ks30Routine::Factorize) {
        if (flags & status::ks30bd::kSwitchedFlag) parts.push_back("switched from JOB = 2 to JOB = 1");
        if (flags & status::ks30bd::kRankDeficientFlag) parts.push_back("rank deficient (rank " + n(INFO[4]) + ")");
    }
    // Parts are joined with "; ", e.g. "warning: 3 duplicate and 0 out-of-range entries (…); rank
    // deficient (estimated rank 7)".
    std::string text = "warning: ";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) text += "; ";
        text += parts[k];
    }
    return parts.empty() ? "warning " + n(flags) : text;
}

}  // namespace

std::string ks30_status_text(Ks30Routine routine, const int* INFO, int N) {
    // Success is tested first and positive statuses second, so each routine's list sees only
    // negative statuses.
    if (INFO[0] == status::kSuccess) return "success";
    if (INFO[0] > 0) return warnings(routine, INFO);
    switch (routine) {
        case Ks30Routine::Analyse:
            return analyse_error(INFO, N);
        case Ks30Routine::Factorize:
            return factorize_error(INFO);
        case Ks30Routine::Solve:
            return solve_error(INFO);
    }
    // Reached only for a routine value outside the three enumerators, since every named case
    // returns.
    return service_status(INFO[0]);
}

}  // namespace kelsparse::command
