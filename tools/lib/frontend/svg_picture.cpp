/*
 * Turns a StructurePicture into SVG text and writes it to a file. svg_picture lays out three
 * header lines, the matrix drawing and a legend of four items. The drawing is scaled so that its
 * longer side is kDrawingSide pixels, and inside it one unit is one matrix position.
 * drawn_as_vector chooses how the marks are drawn: either as one path of unit squares per colour,
 * or as an embedded PNG from raster. That PNG's palette holds white, the full-part shade and
 * kLevels shades each of the entry and fill colours. write_svg_picture calls the same test again,
 * so the report names the drawing that was made.
 */
#include "tools/lib/frontend/svg_picture.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tools/lib/frontend/errors.hpp"
#include "tools/lib/frontend/png_image.hpp"

namespace kelsparse::command {
namespace {

// Sets the scale as kDrawingSide / max(M, N). For example, M = 100 and N = 400 give 1.8 pixels a
// position and a drawing of 720 by 180.
constexpr double kDrawingSide = 720.0;  // pixels of the longer side of the matrix
constexpr double kMargin = 16.0;
// Room for the three header baselines at kMargin + 12, + 30 and + 48.
constexpr double kHeaderHeight = 62.0;
constexpr double kLegendHeight = 28.0;
constexpr double kHeaderFontSize = 13.0;  // pixels
constexpr double kLegendStep = 150.0;      // pixels from one legend item to the next
constexpr double kLegendLastItem = 120.0;  // pixels of the last one, "diagonal block"
// Gives the width estimate textWidth = characters * 0.62 * 13. For example, an 80-character line
// gives about 645 pixels.
constexpr double kCharacterWidth = 0.62;   // of the font size: a sans-serif character at most, but
                                           // for the widest capitals, which a header rarely holds
constexpr const char* kEntryColour = "#1f4e9a";
constexpr const char* kFillColour = "#d62728";
constexpr const char* kFullColour = "#f6d77a";
constexpr const char* kBlockColour = "#222222";
// Palette index 0 is white and index 1 is the full-part shade, the same colour as kFullColour in
// RGB form.
constexpr std::array<std::uint8_t, 3> kWhite = {255, 255, 255};
constexpr std::array<std::uint8_t, 3> kFullRgb = {0xf6, 0xd7, 0x7a};
constexpr std::array<std::uint8_t, 3> kEntryRgb = {0x1f, 0x4e, 0x9a};
constexpr std::array<std::uint8_t, 3> kFillRgb = {0xd6, 0x27, 0x28};
// With two fixed colours, the palette has 2 + 2 * 48 = 98 colours, so each pixel index fits in one
// byte.
constexpr int kLevels = 48;  // density shades of each colour in the raster

// A vector drawing needs both conditions: an order of at most kVectorLimit and at most
// kVectorMarks entry and fill marks together. Otherwise the density raster is used.
bool drawn_as_vector(const StructurePicture& picture) {
    return std::max(picture.M, picture.N) <= kVectorLimit &&
           picture.entryRows.size() + picture.fillRows.size() <= kVectorMarks;
}

// Only the picture name passes through here, into the title and the first header line. The other
// header text is built from numbers and fixed words.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Prints at most four significant digits. For example, 1.8 gives "1.8" and 1/720 gives "0.001389".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// One unit square per (row, column) mark, as one path.
std::string squares(const std::vector<int>& rows, const std::vector<int>& columns) {
    // Each mark is an unclosed unit square at x = column - 1 and y = row - 1. For example, row 3
    // and column 5 give "M4 2h1v1h-1z".
    std::string d;
    // Estimates about 16 characters a mark, to avoid repeated growth of the string.
    d.reserve(rows.size() * 16);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        d += 'M' + std::to_string(columns[k] - 1) + ' ' + std::to_string(rows[k] - 1) + "h1v1h-1z";
    }
    return d;
}

// Uses the same relative path form as squares, for a rectangle of any size in position units.
std::string rectangle_path(double x, double y, double width, double height) {
    return 'M' + number(x) + ' ' + number(y) + 'h' + number(width) + 'v' + number(height) + 'h' + number(-width) + 'z';
}

// The colour `level` of kLevels between white and `full`.
std::array<std::uint8_t, 3> shade(const std::array<std::uint8_t, 3>& full, int level) {
    // t runs from 0.4 at level 0 to 1.0 at level 47. So the lightest shade is already 40% of the
    // way from white, and the last one is the full colour. For example, component 0x1f at level 0
    // gives 255 - 0.4 * 224, which rounds to 165.
    const double t = 0.4 + 0.6 * level / (kLevels - 1);
    std::array<std::uint8_t, 3> colour{};
    for (int c = 0; c < 3; ++c) colour[c] = static_cast<std::uint8_t>(std::lround(255 - t * (255 - full[c])));
    return colour;
}

// The density raster: each pixel covers `cell` x `cell` positions. Its colour is white when the
// cell is empty, the full-part shade when it lies in a full part and holds no entry, and otherwise
// blue (matrix entries) or red (fill-in), whichever is the more numerous, darker the denser.
PaletteImage raster(const StructurePicture& picture, int cell) {
    PaletteImage image;
    // Uses ceiling division, so a partly covered edge still gets a pixel. For example, N = 1001
    // with a cell of 2 gives 501 columns.
    image.width = (picture.N + cell - 1) / cell;
    image.height = (picture.M + cell - 1) / cell;
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    // Palette order: 0 is white, 1 is full part, 2..49 are entry shades and 50..97 are fill
    // shades. The pixel indices below rely on this order.
    image.palette = {kWhite, kFullRgb};
    for (int level = 0; level < kLevels; ++level) image.palette.push_back(shade(kEntryRgb, level));
    for (int level = 0; level < kLevels; ++level) image.palette.push_back(shade(kFillRgb, level));
    std::vector<std::uint32_t> entries(pixels, 0), fill(pixels, 0);
    std::vector<std::uint8_t> full(pixels, 0);
    // Maps 1-based positions to a row-major pixel index. For example, with a cell of 2 and a width
    // of 500, row 5 and column 3 give 2 * 500 + 1 = 1001.
    const auto at = [&](int row, int column) {
        return static_cast<std::size_t>((row - 1) / cell) * static_cast<std::size_t>(image.width) +
               static_cast<std::size_t>((column - 1) / cell);
    };
    for (std::size_t k = 0; k < picture.entryRows.size(); ++k)
        ++entries[at(picture.entryRows[k], picture.entryColumns[k])];
    for (std::size_t k = 0; k < picture.fillRows.size(); ++k) ++fill[at(picture.fillRows[k], picture.fillColumns[k])];
    // Marks every pixel that a full part touches, even in part.
    for (const PictureRectangle& r : picture.fullParts) {
        for (int y = (r.firstRow - 1) / cell; y <= (r.lastRow - 1) / cell; ++y) {
            for (int x = (r.firstColumn - 1) / cell; x <= (r.lastColumn - 1) / cell; ++x) {
                full[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                     static_cast<std::size_t>(x)] = 1;
            }
        }
    }
    // Density on a logarithmic scale from one mark to a full cell.
    const double capacity = std::log1p(static_cast<double>(cell) * cell);
    // level = floor(log1p(count) / log1p(cell²) * 47), clamped to 0..47. For example, with a cell
    // of 2, one mark gives 20 and four marks give 47.
    const auto level = [&](std::uint32_t count) {
        return std::clamp(static_cast<int>(std::log1p(count) / capacity * (kLevels - 1)), 0, kLevels - 1);
    };
    image.pixels.assign(pixels, 0);
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::uint32_t marks = entries[p] + fill[p];
        // Uses the stored full flag (0 or 1) directly as the white or full-shade palette index.
        if (marks == 0) {
            image.pixels[p] = full[p];
        } else if (fill[p] > entries[p]) {
            image.pixels[p] = static_cast<std::uint8_t>(2 + kLevels + level(marks));
        } else {
            image.pixels[p] = static_cast<std::uint8_t>(2 + level(marks));
        }
    }
    return image;
}

}  // namespace

std::string svg_picture(const StructurePicture& picture) {
    const int M = picture.M, N = picture.N;
    const double scale = kDrawingSide / std::max(M, N);  // pixels per position
    const double width = N * scale, height = M * scale;
    // Made once here, so the header text and the drawing branch agree.
    const bool vector = drawn_as_vector(picture);
    int general = 0;
    // Counts the blocks that are not triangular, for the header.
    for (const PictureBlock& b : picture.blocks) general += b.triangular ? 0 : 1;
    const std::string shape = std::to_string(M) + " x " + std::to_string(N) + ", " +
                              std::to_string(picture.entryRows.size()) + " entries, " +
                              std::to_string(picture.blocks.size()) + " diagonal blocks (" + std::to_string(general) +
                              " not triangular)";
    const std::string factors =
        std::to_string(picture.factorEntries) + " factor entries, " + std::to_string(picture.fillRows.size()) +
        " of them fill-in outside the full parts" +
        (vector ? ""
                : "; density raster, " + std::to_string((std::max(M, N) + kRasterSide - 1) / kRasterSide) +
                      " positions a pixel side");
    // The page is as wide as the drawing, the header lines and the legend, whichever is the widest: a
    // tall matrix's drawing is narrow.
    const std::size_t longest = std::max({picture.name.size(), shape.size(), factors.size()});
    const double textWidth = static_cast<double>(longest) * kCharacterWidth * kHeaderFontSize;
    // The legend is 3 * 150 + 120 = 570 pixels, so the page never gets narrower than that plus the
    // margins.
    const double legendWidth = 3 * kLegendStep + kLegendLastItem;
    const double pageWidth = std::max({width, textWidth, legendWidth}) + 2 * kMargin;
    // The drawing height plus the header, the legend and both margins. The legend starts 10 pixels
    // below the drawing, inside kLegendHeight.
    const double pageHeight = height + kHeaderHeight + kLegendHeight + 2 * kMargin;

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(pageWidth) << "\" height=\""
        << number(pageHeight) << "\" viewBox=\"0 0 " << number(pageWidth) << ' ' << number(pageHeight) << "\">\n"
        << "<title>" << escaped(picture.name) << ": the matrix as analysed and factorized by KelSparse</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<g font-family=\"sans-serif\" font-size=\"13\" fill=\"#222\">\n"
        << "<text x=\"" << kMargin << "\" y=\"" << kMargin + 12 << "\" font-weight=\"bold\">" << escaped(picture.name)
        << "</text>\n"
        << "<text x=\"" << kMargin << "\" y=\"" << kMargin + 30 << "\">" << shape << "</text>\n"
        << "<text x=\"" << kMargin << "\" y=\"" << kMargin + 48 << "\">" << factors << "</text>\n</g>\n";

    const double top = kMargin + kHeaderHeight;
    // Translates to the drawing's corner and scales by `scale`, so all marks, rectangles and
    // strokes inside are given in matrix positions.
    svg << "<g transform=\"translate(" << kMargin << ' ' << top << ") scale(" << number(scale) << ")\">\n"
        << "<rect width=\"" << N << "\" height=\"" << M << "\" fill=\"white\"/>\n";
    if (vector) {
        std::string full;
        for (const PictureRectangle& r : picture.fullParts) {
            full += rectangle_path(r.firstColumn - 1, r.firstRow - 1, r.lastColumn - r.firstColumn + 1,
                                   r.lastRow - r.firstRow + 1);
        }
        // Full parts are painted first, then entries, then fill-in, so the marks lie on top of the
        // shaded dense regions.
        if (!full.empty()) svg << "<path fill=\"" << kFullColour << "\" d=\"" << full << "\"/>\n";
        svg << "<path fill=\"" << kEntryColour << "\" d=\"" << squares(picture.entryRows, picture.entryColumns)
            << "\"/>\n";
        if (!picture.fillRows.empty()) {
            svg << "<path fill=\"" << kFillColour << "\" d=\"" << squares(picture.fillRows, picture.fillColumns)
                << "\"/>\n";
        }
    } else {
        // Positions a pixel side. For example, max(M, N) = 5000 gives (5000 + 719) / 720 = 7,
        // which makes an image of 715 pixels a side.
        const int cell = (std::max(M, N) + kRasterSide - 1) / kRasterSide;
        const PaletteImage image = raster(picture, cell);
        // The size is image pixels times cell, so each pixel covers exactly cell by cell
        // positions. preserveAspectRatio none stops the browser from refitting it.
        svg << "<image width=\"" << image.width * cell << "\" height=\"" << image.height * cell
            << "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" href=\"data:image/png;base64,"
            << base64(png_bytes(image)) << "\"/>\n";
    }
    // Block outlines: every block that is at least a pixel wide (narrower ones would only darken
    // the diagonal), drawn with a line of one pixel whatever the scale.
    std::string outlines;
    for (const PictureBlock& b : picture.blocks) {
        // Skips blocks less than one pixel wide, and 1 by 1 triangular blocks, which are only
        // single diagonal positions.
        if (b.columns * scale < 1.0 || (b.columns == 1 && b.rows == 1 && b.triangular)) continue;
        outlines += rectangle_path(b.firstColumn - 1, b.firstRow - 1, b.columns, b.rows);
    }
    if (!outlines.empty()) {
        // A stroke width of 1/scale in position units becomes one pixel after the group's scale.
        svg << "<path fill=\"none\" stroke=\"" << kBlockColour << "\" stroke-width=\"" << number(1.0 / scale)
            << "\" d=\"" << outlines << "\"/>\n";
    }
    // The grey frame is drawn last, over the marks and outlines.
    svg << "<rect width=\"" << N << "\" height=\"" << M << "\" fill=\"none\" stroke=\"#888\" stroke-width=\""
        << number(1.0 / scale) << "\"/>\n</g>\n";

    // Legend.
    const double legendTop = top + height + 10;
    // Lists the three filled legend items. The fourth, the outlined "diagonal block", is written
    // separately after the loop.
    const struct {
        const char* colour;
        const char* text;
    } items[] = {{kEntryColour, "entry of A"}, {kFillColour, "fill-in of L and U"}, {kFullColour, "full (dense) part"}};
    svg << "<g font-family=\"sans-serif\" font-size=\"12\" fill=\"#222\">\n";
    double x = kMargin;
    for (const auto& item : items) {
        svg << "<rect x=\"" << number(x) << "\" y=\"" << number(legendTop) << "\" width=\"12\" height=\"12\" fill=\""
            << item.colour << "\"/><text x=\"" << number(x + 17) << "\" y=\"" << number(legendTop + 11) << "\">"
            << item.text << "</text>\n";
        // Moves 150 pixels per item, so the fourth item starts at kMargin + 450.
        x += kLegendStep;
    }
    svg << "<rect x=\"" << number(x) << "\" y=\"" << number(legendTop) << "\" width=\"12\" height=\"12\" fill=\"none\" "
        << "stroke=\"" << kBlockColour << "\"/><text x=\"" << number(x + 17) << "\" y=\"" << number(legendTop + 11)
        << "\">diagonal block</text>\n</g>\n</svg>\n";
    return svg.str();
}

Json write_svg_picture(const std::string& file, const StructurePicture& picture) {
    const std::string text = svg_picture(picture);
    // The whole text is built before opening, so a failure in svg_picture leaves no file behind.
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) {
        throw CommandError(ErrorKind::Failure, file + ": cannot open for writing: " + std::strerror(errno));
    }
    // The write must take all bytes. fclose is checked as well, because buffered data can still
    // fail to flush there.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) throw CommandError(ErrorKind::Failure, file + ": write failed");
    Json fields;
    // Calls drawn_as_vector again, on the same test svg_picture used, so the report names the
    // drawing in the file.
    fields["drawing"] = drawn_as_vector(picture) ? "vector" : "density raster";
    fields["bytes"] = text.size();
    return fields;
}

}  // namespace kelsparse::command
