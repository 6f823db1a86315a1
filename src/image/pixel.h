// Pixel kinds, the colour triple and the colour forms shared by the whole image library.
#pragma once

#include <cstdint>

namespace korvo {

/// The kind of the pixels of a picture; stored as one byte in raw picture streams.
enum TPixelKind : uint8_t {
    pkNoFormat = 0,
    pk1g = 1,     // 1 bit, 8 pixels a byte, leftmost in the most significant bit; 1 = white
    pk8p = 2,     // palette index
    pk8g = 3,     // 8-bit grey
    pkGrey16 = 4, // 16-bit grey, little-endian
    pk24RGB = 5,  // TRGBPixel: blue, green, red
    pk32f = 6,    // 32-bit float grey, 0.0 black to 1.0 white
    pkCMYK = 7,   // ci, mi, yi, ki: inverted ink amounts
    pkRGB48 = 8,  // three 16-bit values: red, green, blue
    pkCIELab = 9, // L (L* x 2.5), a, b (signed bytes)
};

constexpr int PixelKindCount = 10;

/// True for the values 0..9 of TPixelKind; used to validate bytes read from files.
constexpr bool IsValidPixelKind(int Kind) {
    return Kind >= 0 && Kind < PixelKindCount;
}

/// Bits per pixel of each kind (pkCIELab counts 24, pkRGB48 48).
constexpr int BitsPerPixelOf(TPixelKind Kind) {
    constexpr int Bits[PixelKindCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24};
    return IsValidPixelKind(Kind) ? Bits[Kind] : 0;
}

/// Channels of each kind.
constexpr int ChannelCountOf(TPixelKind Kind) {
    constexpr int Channels[PixelKindCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3};
    return IsValidPixelKind(Kind) ? Channels[Kind] : 0;
}

/// The name of a kind as written in code ("pk24RGB").
const char* PixelKindName(TPixelKind Kind);

/// A colour of three bytes in the order blue, green, red: the pixel of pk24RGB and a palette entry.
struct TRGBPixel {
    uint8_t b = 0, g = 0, r = 0;
    friend bool operator==(const TRGBPixel&, const TRGBPixel&) = default;
};
static_assert(sizeof(TRGBPixel) == 3);

constexpr TRGBPixel MakeRGB(uint8_t r, uint8_t g, uint8_t b) {
    return TRGBPixel{b, g, r};
}

/// A colour value of the user interface and settings: red in the low byte, green next, blue third.
using TColor = uint32_t;

constexpr TColor RGBToColor(uint8_t r, uint8_t g, uint8_t b) {
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}

/// Turns a colour value into a TRGBPixel. The high byte (system colour codes on other platforms)
/// is ignored.
constexpr TRGBPixel ColorToPixel(TColor Color) {
    return TRGBPixel{uint8_t(Color >> 16), uint8_t(Color >> 8), uint8_t(Color)};
}

constexpr TColor PixelToColor(TRGBPixel p) {
    return RGBToColor(p.r, p.g, p.b);
}

/// Grey value of a colour with the library's weights: (R x 21 + G x 71 + B x 8) div 100.
constexpr uint8_t GreyOf(uint8_t r, uint8_t g, uint8_t b) {
    return uint8_t((r * 21 + g * 71 + b * 8) / 100);
}
constexpr uint8_t GreyOf(TRGBPixel p) {
    return GreyOf(p.r, p.g, p.b);
}
/// The same weights rounded to nearest: (R x 21 + G x 71 + B x 8 + 50) div 100. The palette
/// writers order two colours by it.
constexpr uint8_t RoundedGreyOf(TRGBPixel p) {
    return uint8_t((p.r * 21 + p.g * 71 + p.b * 8 + 50) / 100);
}

/// Moves channel d towards s with weight a (0..255): d + floor((s - d) x a / 256).
/// Weight 255 stops one step short of s. The arithmetic shift rounds toward minus infinity.
constexpr uint8_t BlendChannel(int d, int s, int a) {
    return uint8_t(d + (((s - d) * a) >> 8));
}

/// Draws colour s with weight a (0..255) over a pixel of colour d (3 channels) and alpha Alpha:
/// "over" compositing of straight (not premultiplied) alpha, rounded to nearest. A fully
/// transparent pixel takes s with alpha a; an opaque one ends as d + (s - d) x a / 255.
inline void BlendOver(uint8_t* d, const uint8_t* s, int a, uint8_t& Alpha) {
    if (a <= 0) return;
    const int Under = Alpha * (255 - a); // what shows of the pixel below, times 255
    const int Out = a * 255 + Under;     // the result's alpha, times 255
    for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * a * 255 + d[c] * Under + Out / 2) / Out);
    Alpha = uint8_t((Out + 127) / 255);
}

/// The four bytes of the CMYK form: ki = max(R, G, B) (1 when 0), ci = R x 255 div ki, ...
struct TCMYKPixel {
    uint8_t c = 0, m = 0, y = 0, k = 0;
};

constexpr TCMYKPixel RGBToCMYK(TRGBPixel p) {
    int k = p.r > p.g ? p.r : p.g;
    if (p.b > k) k = p.b;
    if (k == 0) k = 1;
    return TCMYKPixel{uint8_t(p.r * 255 / k), uint8_t(p.g * 255 / k), uint8_t(p.b * 255 / k),
                      uint8_t(k)};
}

constexpr TRGBPixel CMYKToRGB(TCMYKPixel q) {
    return MakeRGB(uint8_t(q.c * q.k / 255), uint8_t(q.m * q.k / 255), uint8_t(q.y * q.k / 255));
}

/// The bytes of a pkCIELab pixel: L = trunc(L* x 2.5), a = trunc(a*), b = trunc(b*).
struct TLabPixel {
    uint8_t L = 0;
    int8_t a = 0, b = 0;
};

/// sRGB (D65) to CIE L*a*b* in the byte layout above, and back.
TLabPixel RGBToLab(TRGBPixel p);
TRGBPixel LabToRGB(TLabPixel q);

} // namespace korvo
