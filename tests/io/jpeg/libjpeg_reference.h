// libjpeg used directly, as the yardstick the codec is measured against: a plain decode to
// red, green, blue bytes and an encoder for files coded in the RGB colour space.
#pragma once

#include <cstdint>
#include <vector>

namespace korvo::test {

struct TReferenceImage {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgb; // red, green, blue per pixel, rows top down
};

/// The library's own decode with default settings. CMYK and YCCK files (stored inverted, as
/// Adobe writes them) become red = c x k / 255 and so on. False when the library refuses.
bool ReferenceDecode(const std::vector<uint8_t>& File, TReferenceImage& Out);

/// A file whose coded colour space is RGB (no YCbCr transform), written from red, green,
/// blue bytes at quality 95.
std::vector<uint8_t> EncodeRgbCoded(const TReferenceImage& Image);

} // namespace korvo::test
