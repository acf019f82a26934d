// Writes the seed corpora of the fuzz targets: fuzz-make-seeds DIR writes DIR/<target>/seed-NNN for
// each target (matrix_market, ks30, ks20, stub), in the input formats the targets document. The
// Matrix Market seeds also take the small real matrices (below 64 KiB) of the shared matrices
// folder when it is present; they are copied into DIR only, never into the project.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "kelsparse/ks20.hpp"
#include "kelsparse/ks30.hpp"
#include "kelsparse/service.hpp"
#include "protocol/interface_table.hpp"
#include "protocol/wire_codec.hpp"
#include "tools/lib/generators.hpp"

using namespace kelsparse;
using namespace kelsparse::fuzz;
namespace fs = std::filesystem;

namespace {

// Real matrices larger than this are skipped. The test is strictly greater, so a file of exactly
// 65536 bytes is still copied.
constexpr std::uintmax_t kLargestRealSeed = 64 * 1024;

// Writes each added seed as its own file under root/target, named from a running count. The folder
// is made once, on construction, and a rerun into the same folder overwrites seeds that have the
// same names.
class Corpus {
public:
    Corpus(const fs::path& root, const std::string& target) : folder_(root / target) {
        // Parent folders are made as needed, and an existing folder is accepted. This overload
        // throws std::filesystem::filesystem_error when it fails, so a bad DIR ends the program.
        fs::create_directories(folder_);
    }
    void add(const std::vector<std::uint8_t>& bytes) {
        char name[32];
        // The count is post-incremented, so the first seed is seed-000 and count() afterwards
        // equals the number of files written. With %03d, a thousandth seed becomes seed-1000
        // rather than wrapping.
        std::snprintf(name, sizeof name, "seed-%03d", count_++);
        std::ofstream out(folder_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A string literal or std::string reaches this overload through string_view, so its characters
    // are written as bytes without a terminating NUL.
    void add(std::string_view text) { add(std::vector<std::uint8_t>(text.begin(), text.end())); }
    int count() const { return count_; }

private:
    fs::path folder_;
    int count_ = 0;
};

// ---- Matrix Market ------------------------------------------------------------------------------

void matrix_market_seeds(Corpus& corpus) {
    // A well-formed 3 by 3 general matrix, with a comment line and the value forms 2.0, 1, 1e0 and
    // -4.5e-1 side by side.
    corpus.add(
        "%%MatrixMarket matrix coordinate real general\n% a comment\n3 3 5\n1 1 2.0\n1 3 1\n2 1 1e0\n2 2 3\n3 3 "
        "-4.5e-1\n");
    // Integer field on a 2 by 4 matrix, including an entry whose value is an explicit 0.
    corpus.add("%%MatrixMarket matrix coordinate integer general\n2 4 3\n1 1 7\n2 4 -3\n1 3 0\n");
    // Pattern entries carry no values; the symmetric form lists only one triangle.
    corpus.add("%%MatrixMarket matrix coordinate pattern symmetric\n4 4 4\n1 1\n2 1\n3 2\n4 4\n");
    corpus.add("%%MatrixMarket matrix coordinate real skew-symmetric\n3 3 2\n2 1 1.5\n3 1 -2\n");
    // The field word double and CRLF line ends, in place of the usual real and LF.
    corpus.add("%%MatrixMarket matrix coordinate double general\r\n2 2 2\r\n1 1 1\r\n2 2 2\r\n");
    // Header words in mixed case, then an empty line and a bare % line before a size line padded
    // with a tab and extra spaces: a 1 by 1 matrix with one entry of 5.
    corpus.add("%%matrixmarket MATRIX Coordinate REAL General\n\n%\n 1\t1  1 \n1 1 5\n");
    // The declared entry count is far above the single entry that follows.
    corpus.add("%%MatrixMarket matrix coordinate real general\n5 5 1000000000\n1 1 1\n");
    // The row index 3 lies outside the declared 2 by 2 shape.
    corpus.add("%%MatrixMarket matrix coordinate real general\n2 2 1\n3 1 1\n");
    corpus.add("%%MatrixMarket matrix coordinate real general\n2 2 1\n1 1 inf\n");
    // Array (dense) format, which has no index columns: four values in order for a 2 by 2 matrix.
    corpus.add("%%MatrixMarket matrix array real general\n2 2\n1\n2\n3\n4\n");
    const fs::path shared(KELSPARSE_MATRICES_DIR);
    // Every filesystem call below takes this error_code, so a missing or unreadable folder ends
    // the function quietly instead of throwing.
    std::error_code error;
    if (!fs::is_directory(shared, error)) return;
    // Directory order is unspecified, so the seed numbers given to the real matrices can differ
    // between systems.
    for (const fs::directory_entry& entry : fs::directory_iterator(shared, error)) {
        // The extension test is case-sensitive, so .MTX files are skipped. If file_size fails, it
        // returns the largest uintmax_t, which exceeds the cap, so that file is skipped too.
        if (entry.path().extension() != ".mtx" || entry.file_size(error) > kLargestRealSeed) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The whole file is read as raw bytes and stored unchanged as one seed.
        corpus.add(std::string(std::istreambuf_iterator<char>(in), {}));
    }
}

// ---- Pieces of the kernel targets ---------------------------------------------------------------

// Palette codes (fuzz_input.hpp): magnitude in the low four bits, sign in bit 4.
constexpr unsigned kZero = 0, kOne = 1, kTwo = 2, kThree = 3;
// OR'ed onto a magnitude code to negate it. For example, kTwo | kMinus is 0x12.
constexpr unsigned kMinus = 0x10;

// One change to a control array: real picks a CNTL entry, otherwise an ICNTL entry, both counted
// from 1.
struct Control {
    bool real;
    int index;  // 1-based
    double value;
};

void controls(ByteWriter& out, const std::vector<Control>& list) {
    // The count goes in one byte, so the list must hold at most 255 changes.
    out.u8(static_cast<unsigned>(list.size()));
    for (const Control& c : list) {
        if (c.real) {
            // CNTL(k) is coded as k - 1, covering 0 to kCntlLength - 1.
            out.u8(static_cast<unsigned>(c.index - 1));
            out.real(c.value);
        } else {
            // ICNTL codes follow the CNTL ones, so a single byte picks both the array and the
            // position. ICNTL(3) becomes kCntlLength + 2. The double value is truncated to an int.
            out.u8(static_cast<unsigned>(kCntlLength + c.index - 1));
            out.small_int(static_cast<int>(c.value));
        }
    }
}

// A generated square matrix: kind 1 circuit-like, 2 2-D grid (side 1 + order mod 24), 3 arrowhead.
void generated(ByteWriter& out, unsigned kind, unsigned order, unsigned options = 0, std::uint32_t seed = 7) {
    // Option bits share the byte with the kind, so they are OR'ed into it.
    out.u8(kind | options);
    // Rows and columns both get order - 1, so the matrix is square and order must be at least 1.
    // For example, order 60 is written as 59.
    out.u16(order - 1);
    out.u16(order - 1);
    out.u32(seed);
    // A single value code, kOne, followed by zero fields that close the recipe.
    out.real_code(kOne);
    out.u16(0);
    out.u8(0);
}

// The entries of a dense matrix (rows of codes; 0 is no entry) as a recipe of kind 0.
void written_out(ByteWriter& out, const std::vector<std::vector<unsigned>>& rows, unsigned options = 0) {
    MatrixRecipe recipe;
    recipe.options = options;
    // Sizes are stored minus one, as in generated(). The column count comes from the first row, so
    // rows must be non-empty and equally long.
    recipe.m = static_cast<unsigned>(rows.size()) - 1;
    recipe.n = static_cast<unsigned>(rows[0].size()) - 1;
    for (unsigned i = 0; i < rows.size(); ++i) {
        for (unsigned j = 0; j < rows[i].size(); ++j) {
            // Entries are 0-based (i, j) and only nonzero codes are kept. kThreeByThree gives six
            // entries: (0,0), (0,2), (1,0), (1,1), (2,1) and (2,2).
            if (rows[i][j] != kZero) recipe.entries.push_back({i, j, rows[i][j]});
        }
    }
    recipe.encode(out);
}

// A random pattern of kind 0: `count` entries of an m by n matrix.
void random_pattern(ByteWriter& out, unsigned m, unsigned n, unsigned count, unsigned options, std::uint32_t seed) {
    MatrixRecipe recipe;
    recipe.options = options;
    recipe.m = m - 1;
    recipe.n = n - 1;
    // The same seed is stored in the recipe and also drives the local generator that picks the
    // entries.
    recipe.seed = seed;
    tools::Random random(seed);
    for (unsigned k = 0; k < count; ++k) {
        // A braced list evaluates its elements left to right, so the row draw, column draw,
        // magnitude draw and sign draw always happen in that order.
        recipe.entries.push_back({static_cast<unsigned>(random.below(m)), static_cast<unsigned>(random.below(n)),
                                  static_cast<unsigned>(1 + random.below(4) + (random.coin() ? kMinus : 0))});
    }
    recipe.encode(out);
}

// A 3 by 3 matrix whose nonzero pattern covers the diagonal.
const std::vector<std::vector<unsigned>> kThreeByThree{{kTwo, kZero, kOne}, {kOne, kThree, kZero}, {kZero, kOne, kTwo}};
// The first two rows are identical code for code, so the matrix is singular whatever values the
// codes stand for.
const std::vector<std::vector<unsigned>> kSingular{{kOne, kOne, kZero}, {kOne, kOne, kZero}, {kZero, kZero, kOne}};

// ---- KS30 ---------------------------------------------------------------------------------------

void ks30_bd(ByteWriter& out, int job) {
    // Step code 0, then its job.
    out.u8(0);
    out.job(1, job);
    out.u8(0);  // no value changes
}
void ks30_cd(ByteWriter& out, int job, int trans, bool seeded = false) {
    // Step code 2. The flag byte decides whether the next four bytes, a fixed seed, belong to this
    // step.
    out.u8(2);
    out.job(1, job);
    out.small_int(trans);
    out.u8(seeded ? 1 : 0);
    if (seeded) out.u32(12345);
}
void ks30_rank(ByteWriter& out) {
    // Step code 3.
    out.u8(3);
    out.u8(0);  // no new controls
}

// The usual sequence: factorize, solve every way, query, refactorize, solve.
void ks30_steps(ByteWriter& out) {
    // The number of steps that follow. Count the calls below: there are eleven, so adding or
    // removing a step means changing this byte.
    out.u8(11);
    ks30_bd(out, 1);
    ks30_cd(out, 1, 0);
    ks30_cd(out, 2, 1, true);
    ks30_cd(out, 3, 0, true);
    ks30_cd(out, 4, 0);
    ks30_rank(out);
    ks30_bd(out, 2);
    ks30_cd(out, 4, 1, true);
    ks30_bd(out, 3);
    ks30_cd(out, 4, 0, true);
    ks30_rank(out);
}

// Per-seed settings of the head. The defaults make a plain seed, and callers override single
// fields with designated initializers.
struct Ks30Seed {
    unsigned flags = 0;
    std::vector<Control> controls;
    unsigned laExtra = 0;
    int job = 1;
};

// Field order: flags, matrix recipe, control changes, extra LA as 16 bits, then the analysis job.
// The add lambda appends the optional middle bytes and the steps after this.
void ks30_head(ByteWriter& out, const Ks30Seed& seed, const std::function<void(ByteWriter&)>& matrix) {
    out.u8(seed.flags);
    matrix(out);
    controls(out, seed.controls);
    out.u16(seed.laExtra);
    out.job(1, seed.job);
}

void ks30_seeds(Corpus& corpus) {
    // The middle bytes go between the head and the steps, for seeds whose flags, controls or job
    // call for extra input.
    const auto add = [&](const Ks30Seed& seed, const std::function<void(ByteWriter&)>& matrix,
                         const std::function<void(ByteWriter&)>& middle = nullptr) {
        ByteWriter out;
        ks30_head(out, seed, matrix);
        if (middle) middle(out);
        ks30_steps(out);
        corpus.add(out.bytes);
    };
    const auto three = [](ByteWriter& out) { written_out(out, kThreeByThree); };
    add({}, three);
    add({.controls = {{false, 3, 4}}}, three);  // full dumps
    // The singular matrix, paired with an ICNTL(7) change.
    add({.controls = {{false, 7, 0}}}, [](ByteWriter& out) { written_out(out, kSingular); });
    add({}, [](ByteWriter& out) { generated(out, 1, 60, kScramble); });
    add({}, [](ByteWriter& out) { generated(out, 2, 8); });
    add({}, [](ByteWriter& out) { generated(out, 3, 30, kScramble); });
    // A large order, for a generated matrix far bigger than the written-out ones.
    add({}, [](ByteWriter& out) { generated(out, 1, 600); });
    // Upper triangular with its diagonal, scrambled: triangular blocks.
    add({},
        [](ByteWriter& out) { random_pattern(out, 20, 20, 30, kSquare | kAddDiagonal | kUpperOnly | kScramble, 3); });
    // An ICNTL(6) change on a scrambled 40 by 40 pattern that includes its diagonal.
    add({.controls = {{false, 6, 4}}},
        [](ByteWriter& out) { random_pattern(out, 40, 40, 60, kSquare | kAddDiagonal | kScramble, 5); });
    // Rectangular, both ways; structurally singular square.
    add({.controls = {{false, 7, 0}}}, [](ByteWriter& out) { random_pattern(out, 12, 7, 30, 0, 11); });
    add({.controls = {{false, 7, 0}}}, [](ByteWriter& out) { random_pattern(out, 7, 12, 30, 0, 13); });
    add({.controls = {{false, 7, 0}}}, [](ByteWriter& out) { random_pattern(out, 15, 15, 25, kSquare, 17); });
    // Duplicates and entries outside the matrix.
    add({.controls = {{false, 7, 0}}}, [](ByteWriter& out) {
        MatrixRecipe recipe;
        // With m = n = 4 the matrix is 5 by 5. (0, 1) appears twice with different codes, and rows
        // or columns 0xFFF8 and 0xFFFA lie far outside.
        recipe.options = kOutOfRange | kAddDiagonal | kSquare;
        recipe.m = recipe.n = 4;
        recipe.entries = {{0, 1, kTwo}, {0, 1, kOne}, {0xFFF8, 2, kOne}, {3, 0xFFFA, kOne}, {4, 4, kThree}};
        recipe.encode(out);
    });
    // Changed columns (ICNTL(8)) with their flags.
    add(
        {.controls = {{false, 8, 1}}}, [](ByteWriter& out) { generated(out, 1, 40, kScramble); },
        [](ByteWriter& out) {
            // Five 0xA5 bytes follow, an alternating bit pattern.
            out.u8(3);  // bits
            for (int k = 0; k < 5; ++k) out.u8(0xA5);
        });
    // Given permutations (JOB 2) and diagonal pivots (JOB 3).
    add(
        {.job = 2}, [](ByteWriter& out) { generated(out, 2, 6); },
        [](ByteWriter& out) {
            out.u8(1);  // KEEP(1..M+N) shuffled: not permutations of each part; -5 or its own
            out.u32(99);
        });
    add({.job = 2}, three, [](ByteWriter& out) {
        out.u8(2);  // KEEP(1..6) as small integers: rows 2 3 1, columns 3 1 2
        for (int v : {2, 3, 1, 3, 1, 2}) out.small_int(v);
    });
    add({.job = 3}, [](ByteWriter& out) { generated(out, 1, 30); });
    // Short LA at the analysis; a stop at the first block that does not fit.
    add({.flags = 2, .laExtra = 5}, [](ByteWriter& out) { generated(out, 1, 50, kScramble); });
    add({.controls = {{false, 10, 1}}}, [](ByteWriter& out) { generated(out, 2, 12); });
    // Drop tolerance and zero tolerance, refinement limits.
    add({.controls = {{true, 3, 0.5}, {true, 4, 1.5}, {false, 9, 1}, {false, 11, 1}}},
        [](ByteWriter& out) { generated(out, 1, 40, kScramble); });
    add({.controls = {{true, 1, 0.0}, {false, 5, 1}}}, [](ByteWriter& out) { generated(out, 3, 25); });
    add({.controls = {{false, 5, -1}, {false, 4, 0}}}, [](ByteWriter& out) { generated(out, 2, 10); });
    // Corrupted analyses: one change in each section.
    for (unsigned section = 0; section < 6; ++section) {
        add(
            {.flags = 1}, [](ByteWriter& out) { generated(out, 1, 30, kScramble); },
            [section](ByteWriter& out) {
                out.u8(0);  // one change
                out.u8(section);
                out.u32(7 + section);
                out.u8(0);  // current value plus
                out.u32(0);
                out.small_int(1);
            });
    }
}

// ---- KS20 ---------------------------------------------------------------------------------------

void ks20_bd(ByteWriter& out, int job) {
    // Step code 0, then the job and two empty change lists.
    out.u8(0);
    out.job(1, job);
    out.u8(0);  // no control changes
    out.u8(0);  // no value changes
}
void ks20_cd(ByteWriter& out, int trans) {
    // Step code 2, then trans, a flag of 1 and a fixed seed.
    out.u8(2);
    out.small_int(trans);
    out.u8(1);
    out.u32(4321);
}

void ks20_steps(ByteWriter& out) {
    // Eleven steps, counting each solve and each bare query byte 3.
    out.u8(11);
    ks20_bd(out, 1);
    ks20_cd(out, 0);
    ks20_cd(out, 1);
    out.u8(3);  // queries
    ks20_bd(out, 2);
    ks20_cd(out, 0);
    ks20_bd(out, 3);
    ks20_cd(out, 1);
    out.u8(3);
    ks20_bd(out, 1);
    out.u8(3);
}

// Per-seed settings of the KS20 head.
struct Ks20Seed {
    unsigned flags = 2;  // duplicates summed
    std::vector<Control> controls;
    unsigned laExtra = 0;
};

void ks20_seeds(Corpus& corpus) {
    // With KS20AD: LA, then (ICNTL(7) = 2) IP and IFIRST, LFACT kind 0.
    const auto analysed = [&](const Ks20Seed& seed, const std::function<void(ByteWriter&)>& matrix,
                              const std::function<void(ByteWriter&)>& given = nullptr, unsigned lfactKind = 0,
                              unsigned lfactRaw = 0) {
        ByteWriter out;
        out.u8(seed.flags);
        matrix(out);
        controls(out, seed.controls);
        out.u16(seed.laExtra);
        if (given) given(out);
        out.u8(lfactKind);
        out.u16(lfactRaw);
        ks20_steps(out);
        corpus.add(out.bytes);
    };
    // Without KS20AD: IQ kind, NP, IP.
    const auto direct = [&](const std::vector<Control>& list, const std::function<void(ByteWriter&)>& matrix,
                            const std::function<void(ByteWriter&)>& order) {
        ByteWriter out;
        out.u8(1 | 2);
        matrix(out);
        controls(out, list);
        order(out);
        out.u8(0);  // LFACT max(M, NE+2) + 200
        out.u16(200);
        ks20_steps(out);
        corpus.add(out.bytes);
    };
    const auto three = [](ByteWriter& out) { written_out(out, kThreeByThree); };
    analysed({}, three);
    analysed({.controls = {{false, 3, 4}}}, three);
    analysed({}, [](ByteWriter& out) { written_out(out, kSingular); });
    analysed({}, [](ByteWriter& out) { generated(out, 1, 60, kScramble); });
    analysed({}, [](ByteWriter& out) { generated(out, 2, 10); });
    analysed({}, [](ByteWriter& out) { generated(out, 3, 40); });
    analysed({}, [](ByteWriter& out) { generated(out, 1, 600); });
    analysed({}, [](ByteWriter& out) { random_pattern(out, 10, 15, 40, 0, 21); });
    analysed({}, [](ByteWriter& out) { random_pattern(out, 15, 10, 40, 0, 23); });
    // Flags 0 on a random pattern that can repeat positions.
    analysed({.flags = 0}, [](ByteWriter& out) { random_pattern(out, 6, 6, 20, kSquare, 25); });  // duplicates
    // Flags 2 | 4 with 3 extra for LA.
    analysed({.flags = 2 | 4, .laExtra = 3}, [](ByteWriter& out) { generated(out, 1, 80, kScramble); });
    analysed({.controls = {{false, 7, 1}}}, [](ByteWriter& out) { generated(out, 2, 8); });
    // ICNTL(7) = 2 together with the given IP and IFIRST bytes written next.
    analysed({.controls = {{false, 7, 2}, {false, 4, 1}}}, three, [](ByteWriter& out) {
        out.u8(0);  // IP the identity
        out.u8(2);  // IFIRST 2 1 3
        for (int v : {2, 1, 3}) out.small_int(v);
    });
    analysed({.controls = {{true, 1, 0.0}, {false, 5, 1}}}, [](ByteWriter& out) { generated(out, 1, 50); });
    analysed({.controls = {{true, 1, 0.2}, {false, 5, 0}}}, [](ByteWriter& out) { generated(out, 2, 9); });
    analysed({.controls = {{true, 1, 0.1}, {false, 5, 4}, {false, 6, 3}}},
             [](ByteWriter& out) { generated(out, 3, 30); });
    analysed({.controls = {{true, 3, 0.5}}}, [](ByteWriter& out) { generated(out, 1, 40); });
    analysed({.controls = {{true, 4, 2.5}}}, [](ByteWriter& out) { generated(out, 1, 40); });
    // Short factor storage: counting on, and stopping at the first shortage.
    analysed(
        {}, [](ByteWriter& out) { generated(out, 2, 12); }, nullptr, 2, 0);
    analysed(
        {.controls = {{false, 8, 1}}}, [](ByteWriter& out) { generated(out, 2, 12); }, nullptr, 2, 0);
    // The same test through LFACT kind 1.
    analysed(
        {}, [](ByteWriter& out) { generated(out, 1, 30, kScramble); }, nullptr, 1, 0);
    // Given pivot sequences.
    direct({}, three, [](ByteWriter& out) {
        out.u8(0);  // IQ(1) = 0: the columns in order
        out.u8(0);
        out.u8(3);  // NP = 3
        out.u8(0);  // IP the identity
    });
    direct(
        {}, [](ByteWriter& out) { generated(out, 1, 30); },
        [](ByteWriter& out) {
            // The byte 1 selects a random permutation drawn from the seed 5 that follows.
            out.u8(1);  // a permutation
            out.u32(5);
            out.u8(10);  // NP = 10: the rest dense
            out.u8(1);
            out.u32(6);
        });
    direct(
        {}, [](ByteWriter& out) { random_pattern(out, 8, 12, 40, 0, 31); },
        [](ByteWriter& out) {
            out.u8(0);
            out.u8(1);  // IQ(1) = -1
            out.u8(0);  // NP = 0: all dense
            out.u8(0);
        });
}

// ---- Stub ---------------------------------------------------------------------------------------

class Requests {
public:
    // Appends a frame whose header is the object id, the interface and the slot, each as 32 bits.
    // The returned reference can be invalidated by the next request(), because emplace_back may
    // reallocate, so each frame must be finished before the next one is started.
    host::FrameWriter& request(std::uint32_t object, host::InterfaceIndex interface, std::uint32_t slot) {
        frames_.emplace_back();
        host::FrameWriter& frame = frames_.back();
        frame.put(object);
        frame.put(static_cast<std::uint32_t>(interface));
        frame.put(slot);
        return frame;
    }
    // Each frame goes out as a 16-bit little-endian body length followed by the body. A body of
    // 300 bytes gives 0x2C 0x01. Only lengths up to 65535 survive the two bytes.
    std::vector<std::uint8_t> input() const {
        std::vector<std::uint8_t> bytes;
        for (const host::FrameWriter& frame : frames_) {
            bytes.push_back(static_cast<std::uint8_t>(frame.body.size() & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(frame.body.size() >> 8));
            for (std::byte b : frame.body) bytes.push_back(static_cast<std::uint8_t>(b));
        }
        return bytes;
    }

private:
    std::vector<host::FrameWriter> frames_;
};

// An element count as 32 bits, then the raw bytes of the elements, which number count times
// sizeof(T).
template <class T>
void array(host::FrameWriter& frame, const std::vector<T>& entries) {
    frame.put(static_cast<std::uint32_t>(entries.size()));
    frame.putArray(entries.data(), entries.size() * sizeof(T));
}
// Each value as a 32-bit integer, in the given order.
void ints(host::FrameWriter& frame, std::initializer_list<std::int32_t> values) {
    for (std::int32_t v : values) frame.put(v);
}

using host::InterfaceIndex;
namespace slot = host::slot;

constexpr std::uint32_t kSolver = 1;  // the object id of the first object the class object creates

// Sent to object 0, the class object: one zero integer, then the interface id to create.
void create(Requests& r) {
    host::FrameWriter& f = r.request(0, InterfaceIndex::ClassFactory, slot::CreateInstance);
    ints(f, {0});
    f.put(IID_IKelSparse);
}
// The workdir length, then its bytes without a terminator, two zero doubles, then la.
void set_config(Requests& r, std::string_view workdir, int la) {
    host::FrameWriter& f = r.request(kSolver, InterfaceIndex::KelSparse, slot::SetConfig);
    f.put(static_cast<std::uint32_t>(workdir.size()));
    f.putBytes(workdir.data(), workdir.size());
    f.put(0.0);
    f.put(0.0);
    f.put(std::int32_t{la});
}

// A coordinate matrix as the service calls send it: sizes, and values with row and column lists of
// one length.
struct ServiceMatrix {
    int m, n;
    std::vector<double> values;
    std::vector<std::int32_t> rows, cols;
};

ServiceMatrix service_matrix(const tools::CoordinateMatrix& a) {
    return {a.m, a.n, a.values, a.rows, a.cols};
}

// Only the default CNTL is kept. ICNTL is filled by the same call and then discarded.
std::vector<double> ks30_cntl() {
    std::vector<double> cntl(kCntlLength);
    std::vector<int> icntl(kIcntlLength);
    ks30_default_controls(cntl.data(), icntl.data());
    return cntl;
}
std::vector<std::int32_t> ks30_icntl(int printLevel) {
    std::vector<double> cntl(kCntlLength);
    std::vector<int> icntl(kIcntlLength);
    ks30_default_controls(cntl.data(), icntl.data());
    // Index 2 is ICNTL(3), the control that the printLevel argument sets.
    icntl[2] = printLevel;
    return icntl;
}

// Nine frames: one KS30ADX, KS30BDX for jobs 1 to 3, KS30CDX for each pair of trans 0/1 and job
// 1/4, then KS21ADX.
void ks30_path(Requests& r, const ServiceMatrix& a, int printLevel) {
    const int ne = static_cast<int>(a.values.size());
    {
        host::FrameWriter& f = r.request(kSolver, InterfaceIndex::KelSparse, slot::KS30ADX);
        ints(f, {a.m, a.n, ne, 1, 3 * ne});
        array(f, a.values);
        array(f, a.rows);
        array(f, a.cols);
        array(f, std::vector<std::int32_t>{});  // KEEP: not sent for JOB 1
        array(f, ks30_cntl());
        array(f, ks30_icntl(printLevel));
        array(f, std::vector<std::int32_t>{});  // IW: not sent without changed columns
        // INFO and RINFO are sent as zero-filled arrays of their full lengths.
        array(f, std::vector<std::int32_t>(kKs30InfoLength));
        array(f, std::vector<double>(kRinfoLength));
    }
    for (int job : {1, 2, 3}) {
        host::FrameWriter& f = r.request(kSolver, InterfaceIndex::KelSparse, slot::KS30BDX);
        ints(f, {a.m, a.n, ne, job});
        array(f, a.values);
        array(f, ks30_cntl());
        array(f, ks30_icntl(printLevel));
        array(f, std::vector<std::int32_t>(kKs30InfoLength));
        array(f, std::vector<double>(kRinfoLength));
    }
    for (int trans : {0, 1}) {
        for (int job : {1, 4}) {
            host::FrameWriter& f = r.request(kSolver, InterfaceIndex::KelSparse, slot::KS30CDX);
            ints(f, {a.m, a.n, trans, job});
            array(f, ks30_cntl());
            array(f, ks30_icntl(printLevel));
            // The right-hand side is all ones, with length n when transposed and m otherwise. The
            // last array has length max(m, n).
            array(f, std::vector<double>(static_cast<std::size_t>(trans != 0 ? a.n : a.m), 1.0));
            array(f, std::vector<double>(3));
            array(f, std::vector<std::int32_t>(kKs30InfoLength));
            array(f, std::vector<double>(static_cast<std::size_t>(std::max(a.m, a.n))));
        }
    }
    // KS21ADX takes sizes, a zero and two zero arrays of length m and n.
    host::FrameWriter& f = r.request(kSolver, InterfaceIndex::KelSparse, slot::KS21ADX);
    ints(f, {a.m, a.n, 0});
    array(f, std::vector<std::int32_t>(static_cast<std::size_t>(a.m)));
    array(f, std::vector<std::int32_t>(static_cast<std::size_t>(a.n)));
}

// Eight frames through the column form: KS20ADX, KS20BDX for jobs 1 to 3, KS20CDX for trans 0 and
// 1, KS20_PIVX, then KS21BDX.
void ks20_path(Requests& r, const tools::CoordinateMatrix& coordinate) {
    const tools::ColumnMatrix a = tools::to_columns(coordinate);
    const int ne = a.entries();
    std::vector<double> cntl(kCntlLength);
    std::vector<int> icntl(kIcntlLength);
    ks20_default_controls(cntl.data(), icntl.data());
    // colStart has n + 1 entries, and dropping the last leaves the start of each column.
    const std::vector<std::int32_t> starts(a.colStart.begin(), a.colStart.end() - 1);
    // Row numbers 1 to m in order.
    std::vector<std::int32_t> identityRows(static_cast<std::size_t>(a.m));
    for (int i = 0; i < a.m; ++i) identityRows[static_cast<std::size_t>(i)] = i + 1;
    {
        host::FrameWriter& f = r.request(kSolver, InterfaceIndex::KelSparse, slot::KS20ADX);
        ints(f, {a.m, a.n, ne, 3 * ne});
        array(f, a.values);
        array(f, a.rowIndex);
        array(f, std::vector<std::int32_t>{});  // JCN not used
        array(f, starts);                       // IQ: the column starts
        array(f, cntl);
        array(f, icntl);
        array(f, identityRows);                                              // IP
        ints(f, {0});                                                        // NP
        array(f, std::vector<std::int32_t>(static_cast<std::size_t>(a.n)));  // IFIRST
        array(f, std::vector<std::int32_t>(kKs20InfoLength));
        array(f, std::vector<double>(kRinfoLength));
    }
    // Sent as NP to every call below.
    const int np = std::min(a.m, a.n);
    for (int job : {1, 2, 3}) {
        host::FrameWriter& f = r.request(kSolver, InterfaceIndex::KelSparse, slot::KS20BDX);
        ints(f, {a.m, a.n, ne, job});
        array(f, a.values);
        array(f, a.rowIndex);
        array(f, starts);  // IPTRA
        array(f, cntl);
        array(f, icntl);
        array(f, identityRows);                  // IP
        array(f, std::vector<std::int32_t>{0});  // IQ(1) = 0: the columns in order
        ints(f, {np});
        array(f, std::vector<std::int32_t>(kKs20InfoLength));
        array(f, std::vector<double>(kRinfoLength));
    }
    for (int trans : {0, 1}) {
        host::FrameWriter& f = r.request(kSolver, InterfaceIndex::KelSparse, slot::KS20CDX);
        ints(f, {a.m, a.n});
        array(f, icntl);
        array(f, std::vector<std::int32_t>{0});
        ints(f, {np, trans});
        // Ones of length n when transposed and m otherwise. The output array has length max(m, n)
        // when transposed and n otherwise.
        array(f, std::vector<double>(static_cast<std::size_t>(trans != 0 ? a.n : a.m), 1.0));
        array(f, std::vector<std::int32_t>(kKs20InfoLength));
        array(f, std::vector<double>(static_cast<std::size_t>(trans != 0 ? std::max(a.m, a.n) : a.n)));
    }
    {
        host::FrameWriter& f = r.request(kSolver, InterfaceIndex::KelSparse, slot::KS20_PIVX);
        ints(f, {a.m, a.n, np, 0});
        array(f, std::vector<double>(static_cast<std::size_t>(std::min(a.m, a.n))));
    }
    host::FrameWriter& f = r.request(kSolver, InterfaceIndex::KelSparse, slot::KS21BDX);
    ints(f, {a.m, a.n});
    array(f, std::vector<std::int32_t>{0});
    ints(f, {np, 0});
    array(f, std::vector<std::int32_t>(static_cast<std::size_t>(a.m)));
    array(f, std::vector<std::int32_t>(static_cast<std::size_t>(a.n)));
}

// Sends one release frame that carries the count as a single integer.
void release(Requests& r, std::uint32_t object, int count) {
    host::FrameWriter& f = r.request(object, InterfaceIndex::KelSparse, slot::Release);
    ints(f, {count});
}

void stub_seeds(Corpus& corpus) {
    // A 3 by 3 matrix with six entries, a nonzero diagonal and one entry off it in each column.
    const tools::CoordinateMatrix small = [] {
        tools::CoordinateMatrix a;
        a.m = a.n = 3;
        a.add(1, 1, 2.0);
        a.add(2, 1, 1.0);
        a.add(2, 2, 3.0);
        a.add(3, 2, 1.0);
        a.add(1, 3, 1.0);
        a.add(3, 3, 4.0);
        return a;
    }();
    const tools::CoordinateMatrix circuit = tools::circuit_like(30, 3);
    // A 5 by 3 matrix: row i goes to column 1 + i % 3 (columns 2, 3, 1, 2, 3), plus (1, 1) = 3.
    const tools::CoordinateMatrix rectangular = [] {
        tools::CoordinateMatrix a;
        a.m = 5;
        a.n = 3;
        for (int i = 1; i <= 5; ++i) a.add(i, 1 + (i % 3), 1.0 + i);
        a.add(1, 1, 3.0);
        return a;
    }();
    // Three seeds, one per matrix. Each one creates the solver, configures it with an empty
    // workdir and 4096, runs the KS30 path at print level 2, and releases.
    for (const tools::CoordinateMatrix* a : {&small, &circuit, &rectangular}) {
        Requests r;
        create(r);
        set_config(r, "", 4096);
        ks30_path(r, service_matrix(*a), 2);
        release(r, kSolver, 1);
        corpus.add(r.input());
    }
    // Two seeds on the KS20 path with workdir "sub", which end without a release.
    for (const tools::CoordinateMatrix* a : {&small, &circuit}) {
        Requests r;
        create(r);
        set_config(r, "sub", 4096);
        ks20_path(r, *a);
        corpus.add(r.input());
    }
    {  // The workspace extension, with full dumps into the log.
        Requests r;
        create(r);
        // The query for the workspace extension comes before the extension calls, and SetConfig,
        // with la 0, comes after them.
        host::FrameWriter& q = r.request(kSolver, InterfaceIndex::KelSparse, slot::QueryInterface);
        q.put(IID_IKelSparseWorkSpaceExt);
        host::FrameWriter& set = r.request(kSolver, InterfaceIndex::WorkSpaceExt, slot::SetWorkSpace);
        ints(set, {1, 2, 100});
        set.put(2.0);
        host::FrameWriter& get = r.request(kSolver, InterfaceIndex::WorkSpaceExt, slot::GetWorkSpace);
        ints(get, {0, 0, 0});
        get.put(0.0);
        set_config(r, ".", 0);
        ks30_path(r, service_matrix(circuit), 4);
        corpus.add(r.input());
    }
    {  // Calls before SetConfig, locks, references and refused frames.
        Requests r;
        create(r);
        // Both paths run with no SetConfig frame anywhere in this seed.
        ks30_path(r, service_matrix(small), 1);
        ks20_path(r, small);
        // Two locks, then one unlock.
        ints(r.request(0, InterfaceIndex::ClassFactory, slot::LockServer), {1});
        ints(r.request(0, InterfaceIndex::ClassFactory, slot::LockServer), {1});
        ints(r.request(0, InterfaceIndex::ClassFactory, slot::LockServer), {0});
        r.request(kSolver, InterfaceIndex::KelSparse, slot::AddRef);
        release(r, kSolver, 2);
        // Object 9 is never created in this sequence.
        r.request(9, InterfaceIndex::KelSparse, slot::AddRef);
        // Slot 99 on the Unknown interface.
        r.request(0, InterfaceIndex::Unknown, 99);
        create(r);
        // Releases object 2 with a count of 5, after a second create.
        release(r, 2, 5);
        corpus.add(r.input());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Anything other than exactly one argument prints the usage and exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const fs::path root(argv[1]);
    // All four folders are made before any seed is written, so each target folder exists even if a
    // later step throws.
    Corpus mm(root, "matrix_market"), ks30(root, "ks30"), ks20(root, "ks20"), stub(root, "stub");
    matrix_market_seeds(mm);
    ks30_seeds(ks30);
    ks20_seeds(ks20);
    stub_seeds(stub);
    std::printf("seeds: matrix_market %d, ks30 %d, ks20 %d, stub %d\n", mm.count(), ks30.count(), ks20.count(),
                stub.count());
    return 0;
}
