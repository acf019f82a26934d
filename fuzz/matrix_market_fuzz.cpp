// Fuzz target: the Matrix Market reader (tools/lib/matrix_market.hpp) on any bytes.
//
// The input is the text of a file. The reader takes a path, so each input is read twice: from
// memory (an anonymous in-memory file, memfd, named by /proc/self/fd/N) and from a file on disk in
// a temporary folder. Both readings must agree: the same matrix, or an error (MatrixMarketError)
// whose text after the path is the same. A matrix that is returned must keep the reader's promises:
// indices inside 1..M and 1..N, finite values, three lists of one length.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "tools/lib/matrix_market.hpp"

using namespace kelsparse;
using namespace kelsparse::fuzz;

namespace {

struct Outcome {
    std::optional<tools::CoordinateMatrix> matrix;
    std::string error;  // the message after "<path>"
};

Outcome read(const std::string& path) {
    Outcome outcome;
    try {
        outcome.matrix = tools::read_matrix_market(path);
    } catch (const tools::MatrixMarketError& e) {
        const std::string message = e.what();
        if (message.compare(0, path.size(), path) != 0) broken_promise("reader error does not start with the path");
        outcome.error = message.substr(path.size());
    }
    return outcome;
}

void check_matrix(const tools::CoordinateMatrix& a) {
    if (a.m < 1 || a.n < 1) broken_promise("reader returned an empty shape");
    if (a.rows.size() != a.values.size() || a.cols.size() != a.values.size()) {
        broken_promise("reader returned lists of different lengths");
    }
    for (std::size_t e = 0; e < a.values.size(); ++e) {
        if (a.rows[e] < 1 || a.rows[e] > a.m || a.cols[e] < 1 || a.cols[e] > a.n) {
            broken_promise("reader returned an index outside the matrix");
        }
        if (!std::isfinite(a.values[e])) broken_promise("reader returned a value that is not finite");
    }
}

bool same(const tools::CoordinateMatrix& x, const tools::CoordinateMatrix& y) {
    return x.m == y.m && x.n == y.n && x.rows == y.rows && x.cols == y.cols && x.values.size() == y.values.size() &&
           (x.values.empty() || std::memcmp(x.values.data(), y.values.data(), x.values.size() * sizeof(double)) == 0);
}

// The folder of the on-disk copies.
const std::string& folder() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kelsparse-fuzz-mm-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) broken_promise("cannot make a temporary folder");
        std::atexit([] { ::rmdir(folder().c_str()); });
        return pattern;
    }();
    return path;
}

bool write_all(int file, const std::uint8_t* data, std::size_t bytes) {
    while (bytes > 0) {
        const ssize_t written = ::write(file, data, bytes);
        if (written <= 0) return false;
        data += written;
        bytes -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t bytes) {
    // From memory.
    const int memory = ::memfd_create("kelsparse-fuzz.mtx", MFD_CLOEXEC);
    if (memory < 0 || !write_all(memory, data, bytes)) broken_promise("cannot fill the in-memory file");
    const Outcome fromMemory = read("/proc/self/fd/" + std::to_string(memory));
    ::close(memory);

    // From a file.
    const std::string path = folder() + "/input.mtx";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, bytes, file) != bytes || std::fclose(file) != 0) {
        broken_promise("cannot write the input file");
    }
    const Outcome fromFile = read(path);
    ::unlink(path.c_str());

    if (fromMemory.matrix.has_value() != fromFile.matrix.has_value()) {
        broken_promise("the readings from memory and from a file disagree on success");
    }
    if (fromFile.matrix.has_value()) {
        check_matrix(*fromFile.matrix);
        if (!same(*fromMemory.matrix, *fromFile.matrix)) broken_promise("the two readings return different matrices");
        if (fromFile.matrix->name != "input") broken_promise("the name is not the file's base name");
    } else if (fromMemory.error != fromFile.error) {
        broken_promise("the two readings fail with different messages");
    }
    return 0;
}
