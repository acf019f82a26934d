// One-based views over caller-owned arrays.
//
// Every array that the kernel touches is lent by its caller and indexed from 1 in every formula.
// A view wraps the pointer to element 1 so that a(i) is element i, and a.from(k) is the view whose
// element 1 is a(k) (a sub-array starting at any offset of a larger array).
#pragma once

#include <cstddef>

namespace kelsparse {

template <class T>
class Vec1 {
public:
    constexpr Vec1() = default;
    constexpr Vec1(T* first) : first_(first) {}  // NOLINT: implicit from the pointer to element 1

    constexpr T& operator()(std::ptrdiff_t i) const { return first_[i - 1]; }

    // Pointer to element i, for BLAS calls and sub-array arguments.
    constexpr T* at(std::ptrdiff_t i) const { return first_ + (i - 1); }

    // The view whose element 1 is element k of this one.
    constexpr Vec1 from(std::ptrdiff_t k) const { return Vec1(first_ + (k - 1)); }

    constexpr T* data() const { return first_; }

    constexpr operator Vec1<const T>() const { return Vec1<const T>(first_); }

private:
    T* first_ = nullptr;
};

// Column-major two-dimensional view: m(i, j) is element (i, j) with leading dimension ld.
template <class T>
class Mat1 {
public:
    constexpr Mat1(T* first, std::ptrdiff_t ld) : first_(first), ld_(ld) {}

    constexpr T& operator()(std::ptrdiff_t i, std::ptrdiff_t j) const {
        return first_[(i - 1) + (j - 1) * ld_];
    }
    constexpr T* at(std::ptrdiff_t i, std::ptrdiff_t j) const {
        return first_ + (i - 1) + (j - 1) * ld_;
    }
    constexpr std::ptrdiff_t ld() const { return ld_; }

private:
    T* first_;
    std::ptrdiff_t ld_;
};

}  // namespace kelsparse
