/*
 * Reads a Matrix Market coordinate file into a CoordinateMatrix line by line. It stops with a
 * MatrixMarketError that names the file and line at the first thing it cannot accept. Reader::read
 * drives everything, and header() must run first because it fixes the field and symmetry that the
 * size-line checks, the reservation and the entry loop all consult. Declared sizes pass
 * size_refusal before any storage is reserved, and the reservation is also capped by the file's
 * byte length. Symmetric and skew-symmetric entries are expanded into both triangles, and
 * read_matrix_market then names the result after the file.
 */
#include "tools/lib/matrix_market.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "tools/lib/problem_size.hpp"
#include "tools/lib/random.hpp"

namespace kelsparse::tools {
namespace {

// Lowercases byte by byte through unsigned char, so bytes above 127 reach std::tolower as valid
// arguments. Header keywords are compared through it, which makes the header case-insensitive.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Splits on spaces, tabs and carriage returns and drops empty words, so a line of separators only
// gives an empty vector, which the loops treat as blank. Example: " 3\t4 " gives {"3", "4"}.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
        std::size_t end = pos;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
        if (end > pos) words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// Holds the state of one parse: the path for messages, the count of lines consumed, and the field
// and symmetry taken from the header.
class Reader {
public:
    explicit Reader(std::string path) : path_(std::move(path)) {}

    // Before any line is read lineNumber_ is 0 and the message is just "path: what", as for a
    // directory or an unopenable file. Afterwards it reads "path:7: what", naming the line last
    // read.
    [[noreturn]] void fail(const std::string& what) const {
        std::ostringstream message;
        message << path_;
        if (lineNumber_ > 0) message << ":" << lineNumber_;
        message << ": " << what;
        throw MatrixMarketError(message.str());
    }

    // The whole word must parse. from_chars rejects a leading '+', trailing characters as in
    // "12x", and values beyond long long, each failing with the word quoted; `what` names the
    // figure in the message.
    long long integer(std::string_view word, const char* what) const {
        long long value = 0;
        auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || end != word.data() + word.size()) {
            fail(std::string("bad ") + what + " '" + std::string(word) + "'");
        }
        return value;
    }

    // Copied into a std::string so strtod sees a terminated text. A partly parsed word such as
    // "1.5e" or an empty one fails, and infinities and NaNs are refused even though strtod accepts
    // them.
    double real(std::string_view word) const {
        std::string text(word);
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size() || text.empty()) fail("bad value '" + text + "'");
        if (!std::isfinite(value)) fail("value '" + text + "' is not finite");
        return value;
    }

    CoordinateMatrix read() {
        std::error_code error;
        // Checked before opening so that a directory gets its own message; the error_code overload
        // keeps is_directory from throwing.
        if (std::filesystem::is_directory(path_, error)) fail("is a directory, not a Matrix Market file");
        std::ifstream in(path_, std::ios::binary);
        if (!in) fail("cannot open file");
        std::string line;
        if (!next(in, line)) fail("empty file");
        header(line);

        // Comments, then the size line.
        do {
            if (!next(in, line)) fail("missing size line");
        } while (line.empty() || line[0] == '%' || split(line).empty());
        auto words = split(line);
        if (words.size() != 3) fail("size line must hold rows, columns and entries");
        const long long m = integer(words[0], "row count");
        const long long n = integer(words[1], "column count");
        const long long nnz = integer(words[2], "entry count");
        // These bounds let every index and count be stored as int later, and a zero row or column
        // count is refused here.
        if (m < 1 || n < 1 || m > INT_MAX || n > INT_MAX) fail("matrix size out of range");
        if (nnz < 0 || nnz > INT_MAX) fail("entry count out of range");
        // Each stored entry stands for its mirror too, which only a square matrix has.
        if (symmetry_ != Symmetry::General && m != n) fail("symmetric storage of a matrix that is not square");
        // Upper bound on entries after mirroring. Symmetric storage with 10 declared entries holds
        // up to 20, and fewer when some lie on the diagonal, since those are not mirrored.
        const long long stored = symmetry_ == Symmetry::General ? nnz : 2 * nnz;
        if (stored > INT_MAX) fail("entry count out of range");
        // Nothing sized by the declared figures is allocated before they are known to fit.
        const std::string refusal = size_refusal(ProblemSize{m, n, nnz});
        if (!refusal.empty()) fail(refusal);

        CoordinateMatrix a;
        a.m = static_cast<int>(m);
        a.n = static_cast<int>(n);
        // Only a capacity hint: the vectors can still grow past it, so a low cap costs
        // reallocations, not entries.
        const std::size_t room = reserve_for(stored);
        a.rows.reserve(room);
        a.cols.reserve(room);
        a.values.reserve(room);
        // A fixed seed, so reading the same pattern file twice gives the same values and runs stay
        // comparable.
        Random random(0x4b656c53u);  // pattern values: reproducible
        // Pattern lines carry only row and column, while every other field carries one value, so
        // entry lines must have two or three words.
        const std::size_t valueWords = field_ == Field::Pattern ? 0 : 1;
        for (long long k = 0; k < nnz; ++k) {
            do {
                if (!next(in, line))
                    fail("file ends after " + std::to_string(k) + " of " + std::to_string(nnz) + " entries");
            } while (line.empty() || line[0] == '%' || split(line).empty());
            words = split(line);
            if (words.size() != 2 + valueWords)
                fail("entry line must hold row, column" + std::string(valueWords ? " and value" : ""));
            const long long i = integer(words[0], "row index");
            const long long j = integer(words[1], "column index");
            if (i < 1 || i > m || j < 1 || j > n)
                fail("entry (" + std::to_string(i) + ", " + std::to_string(j) + ") outside the matrix");
            const double value =
                field_ == Field::Pattern ? random.uniform(0.5, 1.5) * (random.coin() ? 1 : -1) : real(words[2]);
            a.add(static_cast<int>(i), static_cast<int>(j), value);
            // Off-diagonal entries of symmetric storage also add their mirror (j, i), negated for
            // skew storage. Diagonal entries are added once.
            if (symmetry_ != Symmetry::General && i != j) {
                a.add(static_cast<int>(j), static_cast<int>(i), symmetry_ == Symmetry::Skew ? -value : value);
            } else if (symmetry_ == Symmetry::Skew && i == j) {
                fail("skew-symmetric matrix with a diagonal entry");
            }
        }
        // Content after the announced entries is an error, but trailing blank and comment lines
        // are allowed.
        while (next(in, line)) {
            if (!line.empty() && line[0] != '%' && !split(line).empty())
                fail("more entries than the size line announces");
        }
        return a;
    }

private:
    // Integer is told apart from Real only here; both read their value through real().
    enum class Field { Real, Integer, Pattern };

    // The entries to reserve room for: those declared, but no more than the rest of the file can
    // hold (an entry line has at least "i j\n", and a mirrored entry doubles it), so that a size
    // line alone reserves nothing it cannot back.
    std::size_t reserve_for(long long stored) const {
        constexpr long long kShortestEntryLine = 4;
        std::error_code error;
        const auto bytes = std::filesystem::file_size(path_, error);
        if (error) return 0;
        // Example: a 100-byte file can hold 25 entry lines, or 50 entries after mirroring, so a
        // size line announcing 10^9 entries reserves only 25 or 50. When file_size fails, nothing
        // is reserved.
        const long long lines = static_cast<long long>(bytes) / kShortestEntryLine;
        const long long fileCanHold = symmetry_ == Symmetry::General ? lines : 2 * lines;
        return static_cast<std::size_t>(std::min(stored, fileCanHold));
    }

    enum class Symmetry { General, Symmetric, Skew };

    // Counts every physical line, comments included, so fail() reports the line as an editor shows
    // it. A trailing '\r' from a CRLF file is dropped so it cannot cling to a word or keyword.
    bool next(std::ifstream& in, std::string& line) {
        if (!std::getline(in, line)) return false;
        ++lineNumber_;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

    // Requires exactly five words with %%MatrixMarket first, all compared case-insensitively;
    // "double" is taken as real. It must run before the size line is read, because the checks
    // there consult symmetry_.
    void header(const std::string& line) {
        auto words = split(line);
        if (words.size() != 5 || lower(words[0]) != "%%matrixmarket")
            fail("not a Matrix Market file (missing %%MatrixMarket header)");
        if (lower(words[1]) != "matrix") fail("object '" + std::string(words[1]) + "' is not supported (only matrix)");
        if (lower(words[2]) != "coordinate")
            fail("format '" + std::string(words[2]) + "' is not supported (only coordinate)");
        const std::string field = lower(words[3]);
        if (field == "real" || field == "double") {
            field_ = Field::Real;
        } else if (field == "integer") {
            field_ = Field::Integer;
        } else if (field == "pattern") {
            field_ = Field::Pattern;
        } else {
            fail("field '" + std::string(words[3]) + "' is not supported (real, integer or pattern)");
        }
        const std::string symmetry = lower(words[4]);
        if (symmetry == "general") {
            symmetry_ = Symmetry::General;
        } else if (symmetry == "symmetric") {
            symmetry_ = Symmetry::Symmetric;
        } else if (symmetry == "skew-symmetric") {
            symmetry_ = Symmetry::Skew;
        } else {
            fail("symmetry '" + std::string(words[4]) + "' is not supported (general, symmetric or skew-symmetric)");
        }
    }

    std::string path_;
    // Lines consumed so far; it stays 0 until the first line, which lets fail() leave out the line
    // part.
    long long lineNumber_ = 0;
    Field field_ = Field::Real;
    Symmetry symmetry_ = Symmetry::General;
};

// Keeps the part after the last '/' and drops a trailing .mtx, so "dir/west.mtx" gives "west". A
// name that is exactly ".mtx" is kept whole because only longer names lose the suffix, and
// backslashes are not separators.
std::string base_name(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mtx") == 0) name.resize(name.size() - 4);
    return name;
}

}  // namespace

// The Reader is a temporary; any failure propagates from read() as MatrixMarketError, and the name
// is set only on success.
CoordinateMatrix read_matrix_market(const std::string& path) {
    CoordinateMatrix a = Reader(path).read();
    a.name = base_name(path);
    return a;
}

}  // namespace kelsparse::tools
