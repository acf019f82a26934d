/*
 * Runs the kernel's analysis and factorization in this process and turns its KEEP array and factor
 * storage into the report's "blocks" section. factorize_here must come first, because
 * block_structure reads the block orders, sparse pivot counts and pointers that KS30BD leaves in
 * KEEP and IRN. The blocks are visited in order with a running first column. Every block counts
 * toward the totals and the order ranges, but only blocks with a nonnegative MBLOCK get an entry
 * of their own.
 */
#include "tools/lib/frontend/block_structure.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "kelsparse/ks30.hpp"
#include "tools/lib/frontend/errors.hpp"
#include "tools/lib/frontend/ks30_arrays.hpp"
#include "tools/lib/frontend/structure_picture.hpp"

namespace kelsparse::command {
namespace {

// The order ranges of the block count.
const char* order_range(int order) {
    // For example, order 57 gives "10-99". The returned strings must match the keys of `orders` in
    // block_structure.
    if (order == 1) return "1";
    if (order < 10) return "2-9";
    if (order < 100) return "10-99";
    if (order < 1000) return "100-999";
    return "1000+";
}

void require(int status, const char* routine) {
    // Nonnegative INFO(1) values, warnings included, pass; only a negative status throws.
    if (status >= 0) return;
    throw CommandError(ErrorKind::NumericalFailure, std::string("the block structure could not be read: ") + routine +
                                                        " returned INFO(1) = " + std::to_string(status));
}

}  // namespace

Ks30Arrays factorize_here(const tools::CoordinateMatrix& a, const double* CNTL, const int* ICNTL) {
    Ks30Arrays k30(a, CNTL, ICNTL);
    k30.analyse();
    require(k30.INFO[0], "KS30AD");
    k30.factorize();
    require(k30.INFO[0], "KS30BD");
    return k30;
}

Json block_structure(Ks30Arrays& k30) {
    const int M = k30.M, N = k30.N;
    Ks30Keep keep(k30.KEEP.data(), M, N);
    const int NB = keep.NB();
    const Vec1<int> IPTRD = keep.IPTRD(), IPTRO = keep.IPTRO(), IPTRL = keep.IPTRL();
    const Vec1<int> IRN(k30.IRN.data());
    const int g0 = IPTRO(N + 1) - 1;  // the factor storage follows the stored matrix

    Json orders = {{"1", 0}, {"2-9", 0}, {"10-99", 0}, {"100-999", 0}, {"1000+", 0}};
    Json general = Json::array();
    int triangularBlocks = 0, triangularColumns = 0, largest = 0, largestGeneral = 0;
    int column = 0;  // columns of the blocks before block k
    for (int k = 1; k <= NB; ++k) {
        const int order = keep.NBLOCK(k);
        const int np = keep.MBLOCK(k);
        orders[order_range(order)] = orders[order_range(order)].get<int>() + 1;
        largest = std::max(largest, order);
        // A negative MBLOCK marks a triangular block, which appears only in the triangular totals.
        if (np < 0) {
            ++triangularBlocks;
            triangularColumns += order;
        } else {
            largestGeneral = std::max(largestGeneral, order);
            // The block's factors in the kernel's layout: IRNF(i) = IRN(g0 + start - 1 + i); the
            // full part has IRNF(2) rows and order - NP columns and follows IPTRL of the last column.
            const int start = ks30_factor_start(keep, k);
            const Vec1<int> IRNF = IRN.from(g0 + start);
            const int fullColumns = order - np;
            const int fullRows = IRNF(2);
            // The product is taken in 64 bits so that large full parts do not overflow int. For
            // example, 4 full rows and 2 full columns reserve IPTRL plus max(8, 6) = 8.
            const std::int64_t storage = IPTRL(column + order) + std::max(std::int64_t{fullRows} * fullColumns,
                                                                          std::int64_t{fullRows} + fullColumns);
            const std::int64_t factors = block_factor_entries(IPTRL(column + order), fullRows, fullColumns);
            // The block's entries are the span of IPTRD from its first column to one past its
            // last.
            const int entries = IPTRD(column + order + 1) - IPTRD(column + 1);
            Json block;
            block["block"] = k;
            block["first_column"] = column + 1;
            block["order"] = order;
            // With a single block the whole matrix is that block, so its rows are all M rows, even
            // when M differs from N.
            block["rows"] = NB == 1 ? M : order;
            block["entries"] = entries;
            block["sparse_pivots"] = np;
            // With no full columns IRNF(2) is not reported, and 0 is written instead.
            block["full_rows"] = fullColumns > 0 ? fullRows : 0;
            block["full_columns"] = fullColumns;
            block["factor_entries"] = factors;
            block["factor_storage"] = storage;
            // A block without entries gets fill 0 rather than a division by zero.
            block["fill"] = entries > 0 ? static_cast<double>(factors) / entries : 0.0;
            general.push_back(std::move(block));
        }
        column += order;
    }

    Json blocks;
    blocks["computed_by"] = "the kernel in the kelsparse process: the solver's interface returns no KEEP";
    blocks["count"] = NB;
    blocks["triangular_blocks"] = triangularBlocks;
    blocks["triangular_columns"] = triangularColumns;
    blocks["general_blocks"] = NB - triangularBlocks;
    blocks["general_columns"] = N - triangularColumns;
    blocks["largest_order"] = largest;
    blocks["largest_general_order"] = largestGeneral;
    blocks["orders"] = std::move(orders);
    blocks["general"] = std::move(general);
    return blocks;
}

}  // namespace kelsparse::command
