// Generated matrix families shared by tests and benchmarks. Every generator is reproducible and
// returns each position at most once.
#pragma once

#include <cstdint>

#include "tools/lib/matrix.hpp"

namespace kelsparse::tools {

// 2-D convection-diffusion on a k x k grid: 5-point stencil, unsymmetric through upwind convection.
CoordinateMatrix convection_diffusion_2d(int k, double convection = 0.5);

// 3-D convection-diffusion on a k x k x k grid: 7-point stencil, upwind convection.
CoordinateMatrix convection_diffusion_3d(int k, double convection = 0.5);

// Circuit-like matrix of order n: a full diagonal; one to three couplings per column to nearby
// nodes (offsets from a short-tailed distribution); a few dense rows and columns like supply nets.
CoordinateMatrix circuit_like(int n, std::uint64_t seed = 1);

// Arrowhead of order n: the diagonal, a dense first row and a dense first column.
CoordinateMatrix arrowhead(int n);

// Arrow of order n: the diagonal, a dense last row and a dense last column. Every diagonal pivot
// before the last touches both dense lines.
CoordinateMatrix arrow_last(int n);

// A sparse matrix of order n (a full diagonal and one or two couplings per column to nearby nodes)
// with `dense` rows and `dense` columns that hold an entry in about a third of all places each.
CoordinateMatrix dense_lines(int n, int dense, std::uint64_t seed = 1);

// `blocks` irreducible diagonal blocks of 1 to 6 rows each (a cycle through the block plus random
// entries), coupled upwards, with rows and columns scrambled so that the block triangular ordering
// has to find the blocks again.
CoordinateMatrix many_small_blocks(int blocks, std::uint64_t seed = 1);

// A tall m x n matrix (m > n) of full column rank: column j holds an entry in row j and two to four
// in random rows.
CoordinateMatrix tall(int m, int n, std::uint64_t seed = 1);

}  // namespace kelsparse::tools
