// Search of a line of the active submatrix for one index.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelsparse {

// Offset in 0 .. count-1 of the first entry of `line` for which `hit` holds, or -1 when there is
// none. `hit(entry)` tests one entry; `hitFour(entries)` gives, where SSE2 exists, a mask of all ones
// in each of four packed entries for which `hit` holds.
template <class Hit, class HitFour>
inline int find_first(const int* line, int count, Hit hit, [[maybe_unused]] HitFour hitFour) {
    int k = 0;
#if defined(__SSE2__)
    // Eight entries at a time, with one branch for the eight.
    for (; k + 8 <= count; k += 8) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k + 4));
        const int hits =
            _mm_movemask_ps(_mm_castsi128_ps(hitFour(low))) | (_mm_movemask_ps(_mm_castsi128_ps(hitFour(high))) << 4);
        if (hits != 0) return k + __builtin_ctz(static_cast<unsigned>(hits));
    }
#endif
    for (; k < count; ++k) {
        if (hit(line[k])) return k;
    }
    return -1;
}

// Offset in 0 .. count-1 of the first entry of `line` equal to `value`, or -1 when there is none.
inline int find_index(const int* line, int count, int value) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi32(value);
    auto hitFour = [wanted](__m128i entries) { return _mm_cmpeq_epi32(entries, wanted); };
#else
    auto hitFour = [](int) { return 0; };
#endif
    return find_first(
        line, count, [value](int entry) { return entry == value; }, hitFour);
}

// Offset in 0 .. count-1 of the first entry of `line` that is 0 or negative, or -1 when there is
// none: the end of a run of stored entries in a file being compressed.
inline int find_nonpositive(const int* line, int count) {
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi32(1);
    auto hitFour = [one](__m128i entries) { return _mm_cmplt_epi32(entries, one); };
#else
    auto hitFour = [](int) { return 0; };
#endif
    return find_first(
        line, count, [](int entry) { return entry <= 0; }, hitFour);
}

}  // namespace kelsparse
