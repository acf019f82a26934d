/*
 * Encodes a palette image as PNG bytes without a compressor, and encodes bytes as base64 text for
 * embedding. png_bytes writes the signature and the IHDR, PLTE, IDAT and IEND chunks through
 * chunk, which frames each one with its length and a CRC-32. The pixel rows, each prefixed with
 * filter byte 0, go into a zlib stream of stored deflate blocks closed by an Adler-32. The output
 * is therefore about as large as the pixels plus small framing.
 */
#include "tools/lib/frontend/png_image.hpp"

#include <algorithm>

namespace kelsparse::command {
namespace {

constexpr std::size_t kStoredBlockLimit = 65535;  // bytes in one stored deflate block

// The lookup table is built once, on the first call, as a function-local static.
std::uint32_t crc32(const std::string& bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFU;
    for (const char byte : bytes) c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xFFU] ^ (c >> 8);
    return c ^ 0xFFFFFFFFU;
}

std::uint32_t adler32(const std::string& bytes) {
    constexpr std::uint32_t kModulus = 65521;
    std::uint32_t a = 1, b = 0;
    for (const char byte : bytes) {
        a = (a + static_cast<std::uint8_t>(byte)) % kModulus;
        b = (b + a) % kModulus;
    }
    return (b << 16) | a;
}

// Writes the value big-endian, the order PNG and zlib use for their 32-bit numbers.
void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFFU));
}

// The length counts only the data, while the CRC covers the type and the data together.
void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type) + data;
    out += typed;
    put32(out, crc32(typed));
}

// The zlib stream of `raw` in stored (uncompressed) blocks.
std::string stored_zlib(const std::string& raw) {
    // Each block is a final-flag byte, then its length and that length's complement, both
    // little-endian, then the bytes; 70000 raw bytes become blocks of 65535 and 4465. When raw is
    // empty, the do loop still writes one empty final block.
    std::string z = {'\x78', '\x01'};
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(kStoredBlockLimit, raw.size() - at);
        const bool last = at + length == raw.size();
        z.push_back(last ? '\x01' : '\x00');
        z.push_back(static_cast<char>(length & 0xFFU));
        z.push_back(static_cast<char>(length >> 8));
        z.push_back(static_cast<char>(~length & 0xFFU));
        z.push_back(static_cast<char>((~length >> 8) & 0xFFU));
        z.append(raw, at, length);
        at += length;
    } while (at < raw.size());
    put32(z, adler32(raw));
    return z;
}

}  // namespace

std::string png_bytes(const PaletteImage& image) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, static_cast<std::uint32_t>(image.width));
    put32(header, static_cast<std::uint32_t>(image.height));
    header += {'\x08', '\x03', '\x00', '\x00', '\x00'};  // 8-bit palette indices, no interlace
    chunk(out, "IHDR", header);
    std::string palette;
    for (const auto& colour : image.palette) palette.append(colour.begin(), colour.end());
    chunk(out, "PLTE", palette);
    std::string raw;
    // Each row takes a filter byte plus one byte per pixel, so a 3 by 2 image gives 8 raw bytes;
    // pixels must hold width times height indices.
    raw.reserve(static_cast<std::size_t>(image.height) * (static_cast<std::size_t>(image.width) + 1));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back('\0');  // no filter
        const auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width;
        raw.append(row, row + image.width);
    }
    chunk(out, "IDAT", stored_zlib(raw));
    chunk(out, "IEND", "");
    return out;
}

// Each three bytes become four digits; a final one or two bytes are padded with "==" or "=", so 4
// bytes give 8 characters.
std::string base64(const std::string& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out.push_back(kDigits[(group >> 18) & 63U]);
        out.push_back(kDigits[(group >> 12) & 63U]);
        out.push_back(i + 1 < bytes.size() ? kDigits[(group >> 6) & 63U] : '=');
        out.push_back(i + 2 < bytes.size() ? kDigits[group & 63U] : '=');
    }
    return out;
}

}  // namespace kelsparse::command
