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

}  // namespace kelsparse::tools
