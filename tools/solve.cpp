// kelsparse-solve: runs the whole block-triangular path in-process on a Matrix Market matrix, the
// analysis KS30AD, the factorization KS30BD and the solve KS30CD, and prints its results, one
// "name: value" line each.
//
//   kelsparse-solve FILE [--rhs FILE] [--job N] [--trans] [-o FILE] [--rank]
//
// The right-hand side is read from a Matrix Market file (a dense array, or a coordinate matrix of
// one column) or from plain text with one value per line; without --rhs it is b = A (1, ..., 1)
// (A^T (1, ..., 1) with --trans). JOB is that of KS30CD (default 4: refinement and error
// estimates). -o writes the solution, one value per line with full precision; nothing else is
// written. --rank adds the rank that ks21_identify_btf reads from the factors.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelsparse/ks30.hpp"
#include "kelsparse/rank.hpp"
#include "tools/lib/matrix_market.hpp"

using namespace kelsparse;

namespace {

// Exit statuses: 2 for a command line that does not parse, and 1 for any later failure, including
// a negative INFO(1) from the solve. Otherwise 0, also when INFO(1) is a positive warning.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr int kDefaultJob = 4;
constexpr int kSpaceRetries = 30;  // doublings of LA before giving up
// LA starts at 3 NE and at least doubles on each retry, and grow() caps it at INT_MAX, after which
// no further retry is made.
constexpr int kInitialSpacePerEntry = 3;

const char* const kUsage = "usage: kelsparse-solve FILE [--rhs FILE] [--job 1-4] [--trans] [-o FILE] [--rank]";

// Filled by parse_options; an option given twice keeps its last value.
struct Options {
    std::string matrix;
    std::string rhs;
    std::string output;
    int job = kDefaultJob;
    bool transposed = false;
    bool rank = false;
};

// Accepts only a whole decimal in 1..4: "4" passes, while "4x", "+4" and "5" fail. `job` may be
// overwritten by rejected text, but the run then stops at the usage line.
bool parse_job(const std::string& text, int& job) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, job);
    return error == std::errc() && stop == end && job >= 1 && job <= 4;
}

// An option that takes a value but is last on the line falls to the final branch and fails, as do
// an unknown '-' word and a second file name. Parsing succeeds only when a matrix file was named.
bool parse_options(const std::vector<std::string>& args, Options& options) {
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& arg = args[k];
        const bool hasValue = k + 1 < args.size();
        if (arg == "--rhs" && hasValue) {
            options.rhs = args[++k];
        } else if (arg == "-o" && hasValue) {
            options.output = args[++k];
        } else if (arg == "--job" && hasValue) {
            if (!parse_job(args[++k], options.job)) return false;
        } else if (arg == "--trans") {
            options.transposed = true;
        } else if (arg == "--rank") {
            options.rank = true;
        } else if (!arg.empty() && arg[0] != '-' && options.matrix.empty()) {
            options.matrix = arg;
        } else {
            return false;
        }
    }
    return !options.matrix.empty();
}

// Reads the first whitespace-separated word; a blank line gives an empty string.
std::string first_word(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    return word;
}

// A line whose first word starts with '%' or '#' counts as a comment, as does a blank line.
bool blank_or_comment(const std::string& line) {
    const std::string word = first_word(line);
    return word.empty() || word[0] == '%' || word[0] == '#';
}

// from_chars must consume the whole word and does not depend on the locale, so "1.0," and "1,5"
// fail.
double parse_value(const std::string& word, const std::string& where) {
    double value = 0.0;
    auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || stop != word.data() + word.size()) {
        throw std::runtime_error(where + ": bad value '" + word + "'");
    }
    return value;
}

// The values of a dense Matrix Market array of one column, or of plain text with one value a line.
std::vector<double> read_values(std::ifstream& in, const std::string& path, bool array, int count) {
    std::vector<double> values;
    std::string line;
    // For an array the header was already consumed, so numbering starts at 2 and the first content
    // line must be the size line "count 1". In plain text every content line is a value, and only
    // its first word is read, so any trailing words are ignored.
    bool sized = !array;
    for (int lineNumber = array ? 2 : 1; std::getline(in, line); ++lineNumber) {
        if (blank_or_comment(line)) continue;
        const std::string where = path + ":" + std::to_string(lineNumber);
        if (!sized) {  // the size line of the array: rows and one column
            std::istringstream size(line);
            long long rows = 0, columns = 0;
            if (!(size >> rows >> columns) || columns != 1)
                throw std::runtime_error(where + ": expected a size line 'rows 1'");
            if (rows != count)
                throw std::runtime_error(where + ": the right-hand side needs " + std::to_string(count) +
                                         " entries, not " + std::to_string(rows));
            sized = true;
            continue;
        }
        // Fails at the first surplus value, naming its line. Too few values are caught only after
        // the whole file is read.
        if (static_cast<int>(values.size()) == count)
            throw std::runtime_error(where + ": more than " + std::to_string(count) + " values");
        values.push_back(parse_value(first_word(line), where));
    }
    if (static_cast<int>(values.size()) != count) {
        throw std::runtime_error(path + ": " + std::to_string(values.size()) + " values where " +
                                 std::to_string(count) + " are needed");
    }
    return values;
}

// The right-hand side of `count` entries from `path`.
std::vector<double> read_rhs(const std::string& path, int count) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot open file");
    std::string header;
    if (!std::getline(in, header)) throw std::runtime_error(path + ": empty file");
    std::string lower = header;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Without a Matrix Market header the file is plain text, so the stream is cleared and rewound
    // and the header line is read again as the first value. clear() resets any eofbit getline set
    // on a one-line file.
    if (lower.rfind("%%matrixmarket", 0) != 0) {  // plain text: the first line is a value too
        in.clear();
        in.seekg(0);
        return read_values(in, path, false, count);
    }
    if (lower.find("coordinate") != std::string::npos) {
        // A coordinate vector goes through the full matrix reader, which opens the file again from
        // the start; a pattern-field vector gets that reader's generated values.
        const tools::CoordinateMatrix column = tools::read_matrix_market(path);
        if (column.n != 1 || column.m != count) {
            throw std::runtime_error(path + ": the right-hand side must be " + std::to_string(count) + " x 1, not " +
                                     std::to_string(column.m) + " x " + std::to_string(column.n));
        }
        std::vector<double> values(static_cast<std::size_t>(count), 0.0);
        // Indices are 1-based, duplicate rows are summed, and rows with no entry stay 0.
        for (int k = 0; k < column.entries(); ++k)
            values[static_cast<std::size_t>(column.rows[k] - 1)] += column.values[k];
        return values;
    }
    // The checks are substring searches over the whole lowered header line, and a header
    // containing neither word is refused.
    if (lower.find("array") == std::string::npos)
        throw std::runtime_error(path + ": neither a Matrix Market array nor a coordinate matrix");
    return read_values(in, path, true, count);
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The arrays of the whole path, kept from one phase to the next.
struct Ks30Path {
    // A reference, so the matrix must outlive the path, since analyse() and factorize() reload its
    // entries on every attempt.
    const tools::CoordinateMatrix& a;
    // LA is the shared length of A, IRN and JCN, and only grow() changes it.
    int M, N, NE, LA = 0;
    double CNTL[kCntlLength];
    int ICNTL[kIcntlLength];
    std::vector<double> A;
    std::vector<int> IRN, JCN, KEEP, IW;
    std::vector<double> W;
    int analyseInfo[kKs30InfoLength] = {}, factorizeInfo[kKs30InfoLength] = {}, solveInfo[kKs30InfoLength] = {};
    double RINFO[kRinfoLength] = {};
    double analyseMs = 0.0, factorizeMs = 0.0, solveMs = 0.0;

    // The work arrays are sized in size_t arithmetic: KEEP M + 9N + 7, IW 6M + 3N and W 3M + N.
    // These are the lengths size_refusal checked against INT_MAX when the matrix was read.
    explicit Ks30Path(const tools::CoordinateMatrix& matrix)
        : a(matrix), M(matrix.m), N(matrix.n), NE(matrix.entries()) {
        ks30_default_controls(CNTL, ICNTL);
        ICNTL[2] = 0;  // print level 0: the tool reports through its own lines
        KEEP.assign(static_cast<std::size_t>(M) + 9 * static_cast<std::size_t>(N) + 7, 0);
        IW.assign(6 * static_cast<std::size_t>(M) + 3 * static_cast<std::size_t>(N), 0);
        W.assign(3 * static_cast<std::size_t>(M) + N, 0.0);
    }

    // Grows A, IRN and JCN to `length`; what they hold is kept.
    void grow(std::int64_t length) {
        // Clamped to INT_MAX because LA is passed as int. resize keeps the existing prefix and
        // zero-fills any new tail.
        LA = static_cast<int>(std::min<std::int64_t>(length, INT_MAX));
        A.resize(static_cast<std::size_t>(LA));
        IRN.resize(static_cast<std::size_t>(LA));
        JCN.resize(static_cast<std::size_t>(LA));
    }

    // Copies only the NE input values into the front of A and leaves the rest of A as it was.
    void load_values() { std::copy(a.values.begin(), a.values.end(), A.begin()); }

    // KS30AD, with LA grown while it asks for more.
    void analyse() {
        // INFO(1) = -3 is the one result the loop answers by growing LA to the larger of twice LA
        // and INFO(3) and calling again; any other INFO(1) ends it. Example: NE = 1000 starts LA
        // at 3000, and -3 with INFO(3) = 5000 grows it to 6000.
        grow(kInitialSpacePerEntry * static_cast<std::int64_t>(NE));
        for (int attempt = 0; attempt < kSpaceRetries; ++attempt) {
            // Values and indices are reloaded on every attempt, so each call starts from the input
            // entries whatever an earlier call left in the arrays.
            load_values();
            std::copy(a.rows.begin(), a.rows.end(), IRN.begin());
            std::copy(a.cols.begin(), a.cols.end(), JCN.begin());
            const auto start = std::chrono::steady_clock::now();
            KS30AD(M, N, NE, 1, LA, A.data(), IRN.data(), JCN.data(), KEEP.data(), CNTL, ICNTL, IW.data(), analyseInfo,
                   RINFO);
            analyseMs = milliseconds_since(start);
            // Returning at LA == INT_MAX leaves INFO(1) at -3, which main reports as a failure.
            // The same holds after kSpaceRetries attempts.
            if (analyseInfo[0] != -3 || LA == INT_MAX) return;
            grow(std::max<std::int64_t>(2 * static_cast<std::int64_t>(LA), analyseInfo[2]));
        }
    }

    // KS30BD with JOB 1, from the analysis estimate of LA, grown while it asks for more.
    void factorize() {
        // Starts from the larger of the analysis LA and INFO(4). Only A is reloaded per attempt,
        // so IRN and JCN keep what the analysis left in them, and grow() preserves it.
        grow(std::max(LA, analyseInfo[3]));
        for (int attempt = 0; attempt < kSpaceRetries; ++attempt) {
            load_values();
            const auto start = std::chrono::steady_clock::now();
            KS30BD(M, N, NE, 1, LA, A.data(), IRN.data(), JCN.data(), KEEP.data(), CNTL, ICNTL, W.data(), IW.data(),
                   factorizeInfo, RINFO);
            factorizeMs = milliseconds_since(start);
            if (factorizeInfo[0] != -3 || LA == INT_MAX) return;
            // Here the request is read from INFO(4) of the factorization rather than INFO(3).
            grow(std::max<std::int64_t>(2 * static_cast<std::int64_t>(LA), factorizeInfo[3]));
        }
    }

    // KS30CD; b is kept, the solution returned in the input numbering.
    std::vector<double> solve(const std::vector<double>& b, int trans, int job, double* error) {
        // Solved on a copy so that b is still intact for the residual main prints afterwards.
        std::vector<double> rhs = b;
        // With trans = 0 there are N unknowns, with trans = 1 there are M. Example: a 3 x 5 matrix
        // gives x of 5 entries, or 3 with --trans.
        std::vector<double> x(static_cast<std::size_t>(trans != 0 ? M : N), 0.0);
        // W is replaced by the solve's own work length, dropping the factorization-sized one. IW
        // is widened to at least the right-hand side's length but never shrunk.
        W.assign(static_cast<std::size_t>(ks30_solve_work_length(M, N, trans, job)), 0.0);
        IW.assign(std::max(IW.size(), rhs.size()), 0);
        const auto start = std::chrono::steady_clock::now();
        KS30CD(M, N, trans, job, LA, A.data(), IRN.data(), KEEP.data(), CNTL, ICNTL, rhs.data(), x.data(), error,
               W.data(), IW.data(), solveInfo);
        solveMs = milliseconds_since(start);
        return x;
    }

    // Reads the factors that KS30BD left in IRN and KEEP, so it must run after factorize(); IW is
    // widened to at least max(M, N).
    int rank() {
        std::vector<int> rows(static_cast<std::size_t>(M)), columns(static_cast<std::size_t>(N));
        IW.assign(std::max(IW.size(), static_cast<std::size_t>(std::max(M, N))), 0);
        int RANK = 0;
        ks21_identify_btf(M, N, LA, IRN.data(), KEEP.data(), RANK, rows.data(), columns.data(), IW.data());
        return RANK;
    }
};

// %.17g writes enough digits for each double to read back exactly. ferror is checked before
// fclose, and fclose's own result catches data that fails to flush.
void write_solution(const std::string& path, const std::vector<double>& x) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) throw std::runtime_error(path + ": cannot open for writing: " + std::strerror(errno));
    for (double value : x) std::fprintf(file, "%.17g\n", value);
    const bool written = std::ferror(file) == 0;
    if (std::fclose(file) != 0 || !written) throw std::runtime_error(path + ": write failed");
}

// Prints to stderr with the tool's prefix and returns the failure status, so callers can write
// return fail(...).
int fail(const std::string& message) {
    std::fprintf(stderr, "kelsparse-solve: %s\n", message.c_str());
    return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // argv[0] is skipped, and a parse failure prints only the usage line.
    if (!parse_options(std::vector<std::string>(argv + 1, argv + argc), options)) {
        std::fprintf(stderr, "%s\n", kUsage);
        return kExitUsage;
    }
    try {
        const tools::CoordinateMatrix matrix = tools::read_matrix_market(options.matrix);
        // An empty matrix is stopped here, before any path is set up with NE = 0.
        if (matrix.entries() < 1) return fail(matrix.name + ": the matrix has no entries");
        const int trans = options.transposed ? 1 : 0;
        // b has M entries, or N with --trans. The default b multiplies A by a ones vector of the
        // other dimension, so x = (1, ..., 1) solves it exactly.
        const int rhsLength = options.transposed ? matrix.n : matrix.m;
        const std::vector<double> b =
            options.rhs.empty()
                ? tools::multiply(
                      matrix,
                      std::vector<double>(static_cast<std::size_t>(options.transposed ? matrix.m : matrix.n), 1.0),
                      options.transposed)
                : read_rhs(options.rhs, rhsLength);

        Ks30Path path(matrix);
        // Results go to stdout as they become known, so a later failure still leaves the earlier
        // lines; the error itself goes to stderr.
        std::printf("matrix: %s\nM: %d\nN: %d\nNE: %d\nJOB: %d\nTRANS: %d\n", matrix.name.c_str(), path.M, path.N,
                    path.NE, options.job, trans);
        path.analyse();
        std::printf("analyse INFO(1): %d\n", path.analyseInfo[0]);
        // A negative INFO(1) stops the run, while a positive one is printed and the run goes on.
        if (path.analyseInfo[0] < 0) return fail("KS30AD failed with INFO(1) = " + std::to_string(path.analyseInfo[0]));
        path.factorize();
        std::printf("factorize INFO(1): %d\nLA: %d\n", path.factorizeInfo[0], path.LA);
        if (path.factorizeInfo[0] < 0)
            return fail("KS30BD failed with INFO(1) = " + std::to_string(path.factorizeInfo[0]));
        double error[3] = {};
        const std::vector<double> x = path.solve(b, trans, options.job, error);
        // INFO(5) is taken from the factorization's INFO, not the solve's.
        std::printf("INFO(1): %d\nINFO(5): %d\n", path.solveInfo[0], path.factorizeInfo[4]);
        std::printf("ERROR(1): %.6e\nERROR(2): %.6e\nERROR(3): %.6e\n", error[0], error[1], error[2]);
        // Computed from the input matrix and the unchanged b, separately from the solver's own
        // error estimates.
        std::printf("residual: %.6e\n", tools::scaled_residual(matrix, x, b, options.transposed));
        // Runs after the solve, on the arrays the path still holds.
        if (options.rank) std::printf("rank: %d\n", path.rank());
        std::printf("analyse_ms: %.3f\nfactorize_ms: %.3f\nsolve_ms: %.3f\n", path.analyseMs, path.factorizeMs,
                    path.solveMs);
        // The solution is written even when the solve's INFO(1) is negative, and the exit status
        // still reports that failure.
        if (!options.output.empty()) write_solution(options.output, x);
        return path.solveInfo[0] < 0 ? kExitFailure : 0;
    } catch (const std::exception& error) {
        // Reader, right-hand side and write errors all arrive here as std::exception and end with
        // status 1.
        return fail(error.what());
    }
}
