// The structure picture as an SVG document: the matrix in the analysed order with its diagonal
// blocks outlined, the entries of the matrix in blue, the fill-in of L and U in red and the dense
// full parts shaded. Up to kVectorLimit rows and columns (and kVectorMarks marks) every entry is a
// square of its own; a larger matrix is drawn as a density raster (an embedded PNG image of at
// most kRasterSide pixels a side), so the file stays well under 2 MB whatever the order.
#pragma once

#include <string>

#include "tools/lib/frontend/json.hpp"
#include "tools/lib/frontend/structure_picture.hpp"

namespace kelsparse::command {

inline constexpr int kVectorLimit = 1000;
inline constexpr std::size_t kVectorMarks = 60000;
inline constexpr int kRasterSide = 720;

std::string svg_picture(const StructurePicture& picture);

// Writes svg_picture(picture) to `file`; returns the report's "picture" fields "drawing" ("vector"
// or "density raster") and "bytes". Throws CommandError (failure) when the file cannot be written.
Json write_svg_picture(const std::string& file, const StructurePicture& picture);

}  // namespace kelsparse::command
