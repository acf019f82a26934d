/*
 * Reads a right-hand side from a Matrix Market file and writes a solution to one. read_vector
 * builds a VectorReader, whose read checks the header line and hands off to array or coordinate.
 * Both take the size line through data_line and shape, then the values through real, and every
 * error passes through fail with the file name and the number of the last line read. write_vector
 * writes the header, one comment line and a size line of x.size() rows and one column, then one
 * value per line.
 */
#include "tools/kelsparse/vector_file.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/kelsparse/command.hpp"

namespace kelsparse::command {
namespace {

// Lets the header words compare in any letter case, so "%%MatrixMarket" and "%%matrixmarket" both
// pass.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A line of only blanks yields no words, which is how data_line skips it.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

// Reads the file line by line, skipping comments and blank lines; errors name the file and line.
class VectorReader {
public:
    // The stream opens here, but a file that cannot be opened is reported only when read runs.
    VectorReader(const std::string& file, int length, const std::string& needed)
        : file_(file), in_(file, std::ios::binary), length_(length), needed_(needed) {}

    std::vector<double> read() {
        if (!in_) fail("cannot open file");
        std::string line;
        // The header must be the very first line: next is used here, not data_line, so no comment
        // or blank line may come before it.
        if (!next(line)) fail("empty file");
        const std::vector<std::string> header = words_of(lower(line));
        if (header.size() != 5 || header[0] != "%%matrixmarket" || header[1] != "matrix") {
            fail("not a Matrix Market file (missing %%MatrixMarket matrix header)");
        }
        if (header[3] != "real" && header[3] != "integer" && header[3] != "double") {
            fail("field '" + header[3] + "' is not supported for a vector (real or integer)");
        }
        if (header[4] != "general") fail("symmetry '" + header[4] + "' is not supported for a vector (general)");
        if (header[2] == "array") return array();
        if (header[2] == "coordinate") return coordinate();
        // fail never returns, so no value is needed after it.
        fail("format '" + header[2] + "' is not supported (array or coordinate)");
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        std::string message = file_;
        // lineNumber_ is still 0 when the file could not be opened, so the message then names only
        // the file.
        if (lineNumber_ > 0) message += ":" + std::to_string(lineNumber_);
        throw CommandError(ErrorKind::BadInput, message + ": " + what);
    }

    bool next(std::string& line) {
        if (!std::getline(in_, line)) return false;
        ++lineNumber_;
        // The file is opened in binary mode, so the carriage return of a CRLF line ending stays in
        // the line and is dropped here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }
    // The next line that is neither a comment nor blank, as words; empty at the end of the file.
    std::vector<std::string> data_line() {
        std::string line;
        while (next(line)) {
            // A line is a comment only when '%' is its first character; an indented '%' is read as
            // data.
            if (!line.empty() && line[0] == '%') continue;
            std::vector<std::string> words = words_of(line);
            if (!words.empty()) return words;
        }
        return {};
    }

    long long integer(const std::string& word, const char* what) const {
        long long value = 0;
        // The whole word must be consumed, so "3.0" or "3x" fail; from_chars also rejects a
        // leading '+' and reports out-of-range values as errors.
        auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || stop != word.data() + word.size())
            fail(std::string("bad ") + what + " '" + word + "'");
        return value;
    }
    double real(const std::string& word) const {
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(word.c_str(), &end);
        // A word with trailing characters, such as "1.5e", fails here. strtod accepts "inf" and
        // "nan", and it returns an infinity when the value overflows; the isfinite test rejects
        // all of these.
        if (end != word.c_str() + word.size()) fail("bad value '" + word + "'");
        if (!std::isfinite(value)) fail("value '" + word + "' is not finite");
        return value;
    }

    // Rows and columns of the size line: one of them 1, the other the vector's length.
    long long shape(const std::vector<std::string>& words) const {
        const long long rows = integer(words[0], "row count");
        const long long cols = integer(words[1], "column count");
        // For length 5, either "5 1" or "1 5" passes, and for length 1, "1 1". The function
        // returns rows so that coordinate can tell a column from a row.
        if (rows < 1 || cols < 1 || (rows != 1 && cols != 1)) {
            fail("a vector must be one column (or one row), not " + words[0] + " x " + words[1]);
        }
        const long long length = rows == 1 ? cols : rows;
        if (length != length_) {
            fail("the vector has " + std::to_string(length) + " entries; " + needed_);
        }
        return rows;
    }

    std::vector<double> array() {
        const std::vector<std::string> size = data_line();
        if (size.size() != 2) fail(size.empty() ? "missing size line" : "size line must hold rows and columns");
        shape(size);
        std::vector<double> values;
        // shape has already matched length_ against a count of at least 1, so length_ is positive
        // here.
        values.reserve(static_cast<std::size_t>(length_));
        // Values may be spread over lines in any number per line; the count is checked before each
        // push, so an extra value fails at the line that holds it.
        for (std::vector<std::string> words = data_line(); !words.empty(); words = data_line()) {
            for (const std::string& word : words) {
                if (static_cast<long long>(values.size()) == length_)
                    fail("more than " + std::to_string(length_) + " values");
                values.push_back(real(word));
            }
        }
        if (static_cast<long long>(values.size()) != length_) {
            fail("the file ends after " + std::to_string(values.size()) + " of " + std::to_string(length_) + " values");
        }
        return values;
    }

    std::vector<double> coordinate() {
        const std::vector<std::string> size = data_line();
        if (size.size() != 3)
            fail(size.empty() ? "missing size line" : "size line must hold rows, columns and entries");
        // For a length x 1 vector the row index gives the position, and for a 1 x length vector
        // the column index does. A 1 x 1 vector counts as a column; either index is 1 then.
        const bool column = shape(size) != 1 || length_ == 1;
        const long long count = integer(size[2], "entry count");
        if (count < 0) fail("bad entry count '" + size[2] + "'");
        // Starting from zeros leaves missing entries at 0, and the += below sums repeated ones:
        // the lines "3 1 2.5" and "3 1 -1" give entry 3 the value 1.5.
        std::vector<double> values(static_cast<std::size_t>(length_), 0.0);
        for (long long k = 0; k < count; ++k) {
            const std::vector<std::string> words = data_line();
            if (words.empty())
                fail("the file ends after " + std::to_string(k) + " of " + std::to_string(count) + " entries");
            if (words.size() != 3) fail("entry line must hold row, column and value");
            const long long row = integer(words[0], "row index");
            const long long col = integer(words[1], "column index");
            const long long index = column ? row : col;
            // The index that is not the position must be 1. For example, "2 2 4.0" fails for a
            // column vector.
            if ((column ? col : row) != 1 || index < 1 || index > length_) {
                fail("entry (" + words[0] + ", " + words[1] + ") outside the vector");
            }
            values[static_cast<std::size_t>(index - 1)] += real(words[2]);
        }
        // Comment and blank lines may still follow the last entry; any further data line fails.
        if (!data_line().empty()) fail("more entries than the size line announces");
        return values;
    }

    std::string file_;
    std::ifstream in_;
    long long length_;
    std::string needed_;
    long long lineNumber_ = 0;
};

}  // namespace

std::vector<double> read_vector(const std::string& file, int length, const std::string& needed) {
    return VectorReader(file, length, needed).read();
}

void write_vector(const std::string& file, const std::vector<double>& x, const std::string& comment) {
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) {
        throw CommandError(ErrorKind::Failure, file + ": cannot open for writing: " + std::strerror(errno));
    }
    // In the format, "%%%%" prints "%%" and "%%" prints "%", which gives the header line and then
    // a comment line of `comment`.
    std::fprintf(out, "%%%%MatrixMarket matrix array real general\n%% %s\n%zu 1\n", comment.c_str(), x.size());
    for (double value : x) std::fprintf(out, "%.17g\n", value);
    // The error flag is read before fclose, since the stream cannot be queried after it is closed.
    // fclose can also fail on its own while it flushes buffered output.
    const bool written = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written) throw CommandError(ErrorKind::Failure, file + ": write failed");
}

}  // namespace kelsparse::command
