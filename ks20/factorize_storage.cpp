// KS20BD storage: the room check before each column and the counting mode that takes over when
// LFACT runs short and ICNTL(8) = 0.
#include <algorithm>

#include "kelsparse/kernel.hpp"
#include "ks20/factorize.hpp"

namespace kelsparse::ks20bd {

bool make_room(Factorize& f, int j, int entries) {
    FactorStorage& store = f.store;
    // What this column needs in a run that stores every factor.
    store.required = std::max(store.required, store.storing_need(entries, f.M));
    if (store.room_need(entries, f.M) <= f.LFACT) return true;

    f.INFO(1) = kStatusShortage;
    if (f.ICNTL(8) == 0 && !store.counting) {
        // Count on: the U parts stored so far make room, and so do the dense columns, which are no
        // longer stored; the L parts stay for the search and the full part's rows for the gathering.
        store.counting = true;
        discard_u_parts(f, 1, j - 1);
        if (store.fullSize > 0) store.fullStart = std::int64_t(f.LFACT) + 1 - store.held_size();
        if (store.room_need(entries, f.M) <= f.LFACT) return true;
    }
    // Counting stops here, with the L parts alone too long for LFACT: what is required so far is
    // only as far as this run got. Twice the length lets the next run hold twice as much, so a
    // caller that retries with INFO(4) needs a number of retries logarithmic in the length.
    const std::int64_t retry = f.ICNTL(8) == 0 ? 2 * std::int64_t{f.LFACT} : 0;
    f.INFO(4) = saturate_int(std::max(store.required, retry));
    report_shortage(f);
    return false;
}

void discard_u_parts(Factorize& f, int first, int last) {
    FactorStorage& store = f.store;
    int write = f.u_start(first) - 1;
    int oldPreviousEnd = write;  // where the U part of position k starts (one before it)
    for (int k = first; k <= last; ++k) {
        const int lStart = f.IPTRU(k) + 1;
        const int lEnd = f.IPTRL(k);
        store.discarded += lStart - 1 - oldPreviousEnd;
        oldPreviousEnd = lEnd;
        const int shift = lStart - 1 - write;  // how far the L part moves down
        for (int p = lStart; p <= lEnd; ++p) {
            f.FACT(p - shift) = f.FACT(p);
            f.IRNF(p - shift) = f.IRNF(p);
        }
        f.IPTRU(k) = write;
        f.IPTRL(k) = lEnd - shift;
        const int searchEnd = f.colEnd()(k);
        f.colEnd()(k) = searchEnd < 0 ? searchEnd + shift : searchEnd - shift;
        write = f.IPTRL(k);
    }
    store.front = write;
}

}  // namespace kelsparse::ks20bd
