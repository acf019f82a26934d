// A palette PNG image written without compression (stored deflate blocks), so that no image
// library is needed: the pictures embed one of at most about a million pixels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelsparse::command {

struct PaletteImage {
    int width = 0, height = 0;
    std::vector<std::array<std::uint8_t, 3>> palette;  // at most 256 colours (red, green, blue)
    std::vector<std::uint8_t> pixels;                  // palette indices, row by row from the top
};

// The PNG file of `image`, as bytes.
std::string png_bytes(const PaletteImage& image);

// `bytes` in base64 (for a data: URI).
std::string base64(const std::string& bytes);

}  // namespace kelsparse::command
