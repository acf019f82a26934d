/*
 * Turns the command line's choice of matrix into a MatrixInput, either by reading a Matrix Market
 * file or by generating one of three families after checking that the requested size fits. It also
 * maps the values of a second matrix onto the entry order of the first. load_matrix is the entry
 * point for both sources and refuses an empty matrix. describe reads the fields load_matrix set
 * and picks "file" or "generated" by which string is empty. values_on_pattern takes two loaded
 * inputs of the same order, compares positions through position_key and throws CommandError naming
 * the first position that differs.
 */
#include "tools/kelsparse/matrix_source.hpp"

#include <charconv>
#include <climits>
#include <cstdint>
#include <unordered_map>

#include "tools/kelsparse/command.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix_market.hpp"
#include "tools/lib/problem_size.hpp"

namespace kelsparse::command {
namespace {

// Parses the whole string as a decimal int. from_chars must succeed, consume every character and
// give at least 1, so "12x", "", "0", "-3" and values beyond int range are all usage errors.
int parse_size(const std::string& text) {
    int size = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, size);
    if (error != std::errc() || stop != end || size < 1) {
        throw CommandError(ErrorKind::Usage, "--generate: SIZE must be a positive integer, not '" + text + "'");
    }
    return size;
}

// Refuses a generated matrix of `order` with about `entries` entries that the solver or the
// machine cannot take, before it is made.
void require_fits(const std::string& kind, std::int64_t order, std::int64_t entries) {
    // size_refusal gives an empty string when the square problem is acceptable; any other text
    // becomes the message of a bad-input error.
    const std::string refusal = tools::size_refusal(tools::ProblemSize{order, order, entries});
    if (!refusal.empty()) throw CommandError(ErrorKind::BadInput, "--generate " + kind + ": " + refusal);
}

tools::CoordinateMatrix generate_matrix(const std::string& kind, int size) {
    // Entries per row are the estimates passed to require_fits for each family; for the grids they
    // also bound the order so that the entry count stays within int.
    constexpr std::int64_t kCircuitEntriesPerRow = 5, kGridEntriesPerRow2d = 5, kGridEntriesPerRow3d = 7;
    // Widened to 64 bits so that k*k and k*k*k cannot overflow while they are checked; for example
    // SIZE 50000 gives 2.5e9 grid rows, which would overflow int.
    const std::int64_t k = size;
    if (kind == "circuit") {
        require_fits(kind, k, kCircuitEntriesPerRow * k);
        return tools::circuit_like(size);
    }
    if (kind == "2d") {
        // The 2d grid has k*k rows and about 5*k*k entries. INT_MAX/5 is 429496729, so k = 20800
        // (432640000 rows) is refused as a usage error before require_fits can refuse smaller
        // sizes as bad input.
        if (k * k > INT_MAX / kGridEntriesPerRow2d)
            throw CommandError(ErrorKind::Usage, "--generate 2d: SIZE is too large");
        require_fits(kind, k * k, kGridEntriesPerRow2d * k * k);
        return tools::convection_diffusion_2d(size);
    }
    if (kind == "3d") {
        // For 3d the order is k^3 with about 7 entries per row. INT_MAX/7 is 306783378, so k = 675
        // (307546875 rows) is refused and k = 674 (306182024 rows) goes on to require_fits.
        if (k * k * k > INT_MAX / kGridEntriesPerRow3d)
            throw CommandError(ErrorKind::Usage, "--generate 3d: SIZE is too large");
        require_fits(kind, k * k * k, kGridEntriesPerRow3d * k * k * k);
        return tools::convection_diffusion_3d(size);
    }
    // Kind names are matched exactly and are case-sensitive.
    throw CommandError(ErrorKind::Usage, "--generate: KIND must be circuit, 2d or 3d, not '" + kind + "'");
}

// Puts the row in the high 32 bits and the column in the low 32, so distinct int pairs give
// distinct keys, e.g. (1, 2) gives 4294967298. The cast through uint32_t keeps a negative column
// from sign-extending into the row half.
std::uint64_t position_key(int row, int col) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32) | static_cast<std::uint32_t>(col);
}

// Formats a position as "(row, col)" for error messages.
std::string position(int row, int col) {
    std::string text = "(";  // appended piece by piece: GCC 12 warns falsely on "(" + std::string
    text.append(std::to_string(row)).append(", ").append(std::to_string(col)).append(")");
    return text;
}

}  // namespace

// Only an empty `generate` reads `file`. Otherwise `file` is ignored and `generate` must hold at
// least two words, since at() throws std::out_of_range on fewer.
MatrixInput load_matrix(const std::string& file, const std::vector<std::string>& generate) {
    MatrixInput input;
    if (generate.empty()) {
        try {
            // Parse errors from the reader are rethrown as bad-input CommandErrors carrying the
            // reader's message.
            input.matrix = tools::read_matrix_market(file);
        } catch (const tools::MatrixMarketError& error) {
            throw CommandError(ErrorKind::BadInput, error.what());
        }
        input.file = file;
        input.shownName = file;
    } else {
        // Both arguments are evaluated before generate_matrix runs, so a bad size is reported even
        // when the kind is also unknown.
        input.matrix = generate_matrix(generate.at(0), parse_size(generate.at(1)));
        input.generated = generate[0] + " " + generate[1];
        input.shownName = "generated " + input.generated;
    }
    // The check covers both sources, so a generated matrix is checked too.
    if (input.matrix.entries() < 1)
        throw CommandError(ErrorKind::BadInput, input.shownName + ": the matrix has no entries");
    return input;
}

// Exactly one of "file" and "generated" is set. The text printer decides its format by which of
// the two keys is present.
nlohmann::ordered_json describe(const MatrixInput& input) {
    nlohmann::ordered_json matrix;
    matrix["name"] = input.matrix.name;
    if (input.generated.empty()) {
        matrix["file"] = input.file;
    } else {
        matrix["generated"] = input.generated;
    }
    matrix["rows"] = input.matrix.m;
    matrix["columns"] = input.matrix.n;
    matrix["entries"] = input.matrix.entries();
    return matrix;
}

// The result is indexed like base's entries: slot k belongs to base's entry k.
std::vector<double> values_on_pattern(const MatrixInput& base, const MatrixInput& next) {
    const tools::CoordinateMatrix& a = base.matrix;
    const tools::CoordinateMatrix& b = next.matrix;
    // The orders must match before positions are compared; the message gives both shapes.
    if (a.m != b.m || a.n != b.n) {
        throw CommandError(ErrorKind::BadInput, next.shownName + ": the matrix is " + std::to_string(b.m) + " x " +
                                                    std::to_string(b.n) + ", not " + std::to_string(a.m) + " x " +
                                                    std::to_string(a.n) + " as " + base.shownName);
    }
    // Identical row and column arrays mean the values already line up index by index, so they are
    // returned as they are, duplicates included.
    if (a.rows == b.rows && a.cols == b.cols) return b.values;  // the same entries in the same order

    // A position of `base` given more than once gets the values of `next` at its first entry; the
    // factorization sums the entries of a position, so the others get 0.
    std::unordered_map<std::uint64_t, int> first;
    // Reserving room for one key per base entry avoids rehashing while the map is built.
    first.reserve(static_cast<std::size_t>(a.entries()));
    // emplace keeps the first index for a key and ignores later ones, so each position maps to its
    // first entry in base.
    for (int k = 0; k < a.entries(); ++k) first.emplace(position_key(a.rows[k], a.cols[k]), k);
    // Every slot starts at 0, and duplicate positions after the first stay 0.
    std::vector<double> values(static_cast<std::size_t>(a.entries()), 0.0);
    // Marks which first entries received at least one value from next.
    std::vector<char> given(static_cast<std::size_t>(a.entries()), 0);
    // Duplicates in next at one position add up in the same slot; for example, entries 1.5 and 2.0
    // at (3, 4) give 3.5 at base's first entry for (3, 4).
    for (int k = 0; k < b.entries(); ++k) {
        const auto found = first.find(position_key(b.rows[k], b.cols[k]));
        // A position of next that is absent from base is an error, reported at the first such
        // entry in next's order.
        if (found == first.end()) {
            throw CommandError(ErrorKind::BadInput, next.shownName + ": entry " + position(b.rows[k], b.cols[k]) +
                                                        " is not in the pattern of " + base.shownName);
        }
        values[static_cast<std::size_t>(found->second)] += b.values[k];
        given[static_cast<std::size_t>(found->second)] = 1;
    }
    // Reports the first base position, in base order, that next never gave. Only a first entry is
    // tested, because later duplicates of a position are never marked.
    for (int k = 0; k < a.entries(); ++k) {
        if (given[static_cast<std::size_t>(k)] == 0 && first.at(position_key(a.rows[k], a.cols[k])) == k) {
            throw CommandError(ErrorKind::BadInput, next.shownName + ": no entry at " + position(a.rows[k], a.cols[k]) +
                                                        ", which is in the pattern of " + base.shownName);
        }
    }
    return values;
}

}  // namespace kelsparse::command
