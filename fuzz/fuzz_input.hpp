// Decoding of fuzz inputs, shared by the targets, and the encoder the seed writer uses.
//
// An input is read front to back; every read past its end yields zero bytes, so that any input,
// however short, decodes to some call sequence. The pieces:
//   u8, u16, u32        little-endian unsigned integers
//   small integer       one byte read as a signed 8-bit value; the byte 0x80 is followed by a
//                       whole 32-bit value (extremes such as INT_MIN)
//   real                one byte: 0xFF is followed by a whole IEEE double (any bit pattern);
//                       otherwise a value of the palette below (finite, zero included)
//   job                 one byte: below 0xF0 a job in lo..hi; otherwise a small integer follows
//   controls            u8 count (mod 17), then count times: u8 selector (mod 30), 0..9 set
//                       CNTL(1..10) to a real, 10..29 set ICNTL(1..20) to a small integer
//   matrix recipe       see decode_matrix
//
// Arrays are allocated with exactly the lengths the headers state (std::vector of that size), so
// that AddressSanitizer reports any access outside them.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "kelsparse/kernel.hpp"
#include "platform/output_units.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix.hpp"
#include "tools/lib/random.hpp"

namespace kelsparse::fuzz {

// A message unit opened on /dev/null: the kernels format their messages and dumps in full, and
// nothing reaches the terminal. Standard output (unit 6, the default) is redirected to it.
constexpr int kNullUnit = 77;

inline void open_null_unit() {
    static const bool opened = platform::open_unit_append(kNullUnit, "/dev/null");
    (void)opened;
}

// Stops the run with a message: a promise of a routine did not hold (libFuzzer reports the abort
// as a crash and saves the input).
[[noreturn]] inline void broken_promise(const char* what) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

// Whether a retry of an analysis after a shortage inside it must succeed with the length the
// analysis reported (INFO(3) of KS20AD and KS30AD: "the LA that would have sufficed"). Off unless
// KELSPARSE_FUZZ_STRICT_RETRIES=1: KS20AD with ICNTL(4) <= 0 reports a length that is short again
// (a known finding, docs/fuzzing.md), which would otherwise end every run within seconds. The
// retries always check that the reported length exceeds the one that ran short.
inline bool strict_retries() {
    static const bool strict = [] {
        const char* value = std::getenv("KELSPARSE_FUZZ_STRICT_RETRIES");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return strict;
}

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t u8() { return position_ < size_ ? data_[position_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
    std::uint64_t u64() { return static_cast<std::uint64_t>(u32()) | (static_cast<std::uint64_t>(u32()) << 32); }

    int small_int() {
        const std::uint8_t b = u8();
        if (b == 0x80) return static_cast<int>(u32());
        return static_cast<std::int8_t>(b);
    }

    double real() {
        const std::uint8_t code = u8();
        if (code == 0xFF) {
            const std::uint64_t bits = u64();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        return palette_value(code);
    }

    // A real with non-finite values replaced by 1 unless `allowNonFinite`.
    double real(bool allowNonFinite) {
        const double value = real();
        return allowNonFinite || std::isfinite(value) ? value : 1.0;
    }

    int job(int lo, int hi) {
        const std::uint8_t b = u8();
        if (b >= 0xF0) return small_int();
        return lo + b % (hi - lo + 1);
    }

    std::size_t remaining() const { return size_ - position_; }

    // The value of a palette code (0..0xFE): a magnitude (low four bits), a sign (bit 4) and a
    // factor 1 + k/8 (bits 5..7) so that equal magnitudes still give different values.
    static double palette_value(std::uint8_t code) {
        static constexpr std::array<double, 16> magnitude{0.0,  1.0,   2.0,    3.0,  0.5, 0.25, 0.1,  1e-3,
                                                          1e-8, 1e-16, 1e-300, 10.0, 1e3, 1e8,  1e16, 1e300};
        const double sign = (code & 0x10) != 0 ? -1.0 : 1.0;
        return sign * magnitude[code & 0x0F] * (1.0 + (code >> 5) / 8.0);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// The encoder of the same pieces, for the seed writer.
class ByteWriter {
public:
    void u8(unsigned v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
    void u16(unsigned v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void small_int(int v) {
        if (v >= -127 && v <= 127) {
            u8(static_cast<std::uint8_t>(static_cast<std::int8_t>(v)));
        } else {
            u8(0x80);
            u32(static_cast<std::uint32_t>(v));
        }
    }
    // A palette code (0..0xFE), or any double as 0xFF and its bits.
    void real_code(unsigned code) { u8(code); }
    void real(double v) {
        u8(0xFF);
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(static_cast<std::uint32_t>(bits));
        u32(static_cast<std::uint32_t>(bits >> 32));
    }
    void job(int lo, int job) { u8(static_cast<unsigned>(job - lo)); }
    void append(const ByteWriter& other) { bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end()); }

    std::vector<std::uint8_t> bytes;
};

// Applies the controls of the input to CNTL(1..10) and ICNTL(1..20) (already holding defaults), and
// sends the message units that name standard output to the null unit.
inline void decode_controls(ByteReader& in, double* CNTL, int* ICNTL) {
    const int count = in.u8() % 17;
    for (int k = 0; k < count; ++k) {
        const int selector = in.u8() % 30;
        if (selector < kCntlLength) {
            CNTL[selector] = in.real();
        } else {
            ICNTL[selector - kCntlLength] = in.small_int();
        }
    }
    for (int unit = 0; unit < 2; ++unit) {
        if (ICNTL[unit] == platform::kStandardOutputUnit) ICNTL[unit] = kNullUnit;
    }
}

// Options of a matrix recipe (the first byte).
enum MatrixOption : unsigned {
    kKindMask = 3,          // 0 entries of the input only, 1 circuit-like, 2 2-D grid, 3 arrowhead
    kAddDiagonal = 4,       // the diagonal of the square part
    kUpperOnly = 8,         // only entries on or above the diagonal (triangular blocks)
    kScramble = 16,         // rows and columns permuted
    kSquare = 32,           // N = M
    kOutOfRange = 64,       // some indices of the input entries lie outside the matrix
    kNonFiniteValues = 128  // values may be infinite or not a number
};

struct MatrixLimits {
    int maxOrder = 600;
    int maxEntries = 4096;
};

// An index of the input outside 1..count.
inline int out_of_range_index(std::uint16_t raw, int count) {
    const std::array<int, 8> choices{0, -1, count + 1, INT_MIN, INT_MAX, -count, count + 2, 2 * count};
    return choices[raw % choices.size()];
}

// Decodes a matrix recipe:
//   u8  options (MatrixOption)
//   u16 M, u16 N  (M = 1 + value mod maxOrder; the generated kinds are square of order from M; the
//                  2-D grid has side 1 + M mod 24)
//   u32 seed     (circuit-like pattern, permutation)
//   real         diagonal value (kAddDiagonal)
//   u16 count    (mod maxEntries + 1), then count entries: u16 row, u16 column, real value; an index
//                value of 0xFFF8 or more is out of range under kOutOfRange
//   u8  count of value overrides, each u16 entry (mod entries) and a real
// `nonFinite` (when given) tells whether the recipe allows values that are not finite.
inline tools::CoordinateMatrix decode_matrix(ByteReader& in, const MatrixLimits& limits = {},
                                             bool* nonFinite = nullptr) {
    const unsigned options = in.u8();
    const bool finiteOnly = (options & kNonFiniteValues) == 0;
    if (nonFinite != nullptr) *nonFinite = !finiteOnly;
    int m = 1 + in.u16() % limits.maxOrder;
    int n = 1 + in.u16() % limits.maxOrder;
    const std::uint32_t seed = in.u32();
    const double diagonal = in.real(!finiteOnly);
    tools::CoordinateMatrix a;
    switch (options & kKindMask) {
        case 1:
            a = tools::circuit_like(m, seed);
            break;
        case 2:
            a = tools::convection_diffusion_2d(1 + m % 24);
            break;
        case 3:
            a = tools::arrowhead(m);
            break;
        default:
            if ((options & kSquare) != 0) n = m;
            a.m = m;
            a.n = n;
            break;
    }
    m = a.m;
    n = a.n;
    if ((options & kKindMask) == 0 && (options & kAddDiagonal) != 0) {
        for (int i = 1; i <= std::min(m, n); ++i) a.add(i, i, diagonal);
    }
    const int count = in.u16() % (limits.maxEntries + 1);
    const bool outOfRange = (options & kOutOfRange) != 0;
    for (int k = 0; k < count && in.remaining() > 0; ++k) {
        const std::uint16_t rawRow = in.u16(), rawColumn = in.u16();
        const double value = in.real(!finiteOnly);
        const int row = outOfRange && rawRow >= 0xFFF8 ? out_of_range_index(rawRow, m) : 1 + rawRow % m;
        const int column = outOfRange && rawColumn >= 0xFFF8 ? out_of_range_index(rawColumn, n) : 1 + rawColumn % n;
        a.add(row, column, value);
    }
    const int overrides = in.u8();
    for (int k = 0; k < overrides && a.entries() > 0; ++k) {
        const std::size_t entry = in.u16() % static_cast<std::size_t>(a.entries());
        a.values[entry] = in.real(!finiteOnly);
    }
    if ((options & kUpperOnly) != 0) {
        tools::CoordinateMatrix upper;
        upper.m = m;
        upper.n = n;
        for (int e = 0; e < a.entries(); ++e) {
            if (a.rows[e] <= a.cols[e]) upper.add(a.rows[e], a.cols[e], a.values[e]);
        }
        a = std::move(upper);
    }
    if ((options & kScramble) != 0) {
        tools::Random random(seed);
        std::vector<int> rowAt(m), columnAt(n);
        std::iota(rowAt.begin(), rowAt.end(), 1);
        std::iota(columnAt.begin(), columnAt.end(), 1);
        for (int i = m - 1; i > 0; --i) std::swap(rowAt[i], rowAt[random.below(i + 1)]);
        for (int j = n - 1; j > 0; --j) std::swap(columnAt[j], columnAt[random.below(j + 1)]);
        for (int e = 0; e < a.entries(); ++e) {
            if (a.rows[e] >= 1 && a.rows[e] <= m) a.rows[e] = rowAt[a.rows[e] - 1];
            if (a.cols[e] >= 1 && a.cols[e] <= n) a.cols[e] = columnAt[a.cols[e] - 1];
        }
    }
    return a;
}

// A permutation of 1..count shuffled from `seed`.
inline std::vector<int> shuffled(int count, std::uint32_t seed) {
    std::vector<int> p(static_cast<std::size_t>(count));
    std::iota(p.begin(), p.end(), 1);
    tools::Random random(seed);
    for (int i = count - 1; i > 0; --i) std::swap(p[i], p[random.below(i + 1)]);
    return p;
}

// Fills `count` entries from the input: u8 kind, then 0 the identity, 1 a permutation from a u32
// seed, 2 a small integer each (raw), 3 bits (one byte per eight entries, 1 or 0).
inline void decode_integers(ByteReader& in, int* first, int count) {
    const int kind = in.u8() % 4;
    if (kind == 1) {
        const std::vector<int> p = shuffled(count, in.u32());
        std::copy(p.begin(), p.end(), first);
        return;
    }
    std::uint8_t bits = 0;
    for (int i = 0; i < count; ++i) {
        switch (kind) {
            case 0:
                first[i] = i + 1;
                break;
            case 2:
                first[i] = in.small_int();
                break;
            default:
                if (i % 8 == 0) bits = in.u8();
                first[i] = (bits >> (i % 8)) & 1;
                break;
        }
    }
}

// Fills `count` reals: u8 kind, then 0 all ones, 1 seeded values in [-1, 1] from a u32 seed, 2 a
// real each.
inline void decode_reals(ByteReader& in, double* first, int count, bool allowNonFinite) {
    const int kind = in.u8() % 3;
    if (kind == 1) {
        tools::Random random(in.u32());
        for (int i = 0; i < count; ++i) first[i] = random.uniform(-1.0, 1.0);
        return;
    }
    for (int i = 0; i < count; ++i) first[i] = kind == 0 ? 1.0 : in.real(allowNonFinite);
}

// The encoder of a matrix recipe with entries given in the input (kind 0), for the seed writer.
struct MatrixRecipe {
    unsigned options = 0;
    unsigned m = 0, n = 0;  // raw values: order = 1 + value mod the limit
    std::uint32_t seed = 1;
    unsigned diagonalCode = 1;
    struct Entry {
        unsigned row, column, valueCode;  // row and column 0-based raw values
    };
    std::vector<Entry> entries;

    void encode(ByteWriter& out) const {
        out.u8(options);
        out.u16(m);
        out.u16(n);
        out.u32(seed);
        out.real_code(diagonalCode);
        out.u16(static_cast<unsigned>(entries.size()));
        for (const Entry& e : entries) {
            out.u16(e.row);
            out.u16(e.column);
            out.real_code(e.valueCode);
        }
        out.u8(0);  // no value overrides
    }
};

}  // namespace kelsparse::fuzz
