// Colour-form conversions: names of pixel kinds and sRGB <-> CIE L*a*b*.
#include "image/pixel.h"

#include <algorithm>
#include <cmath>

namespace korvo {

const char* PixelKindName(TPixelKind Kind) {
    static const char* const Names[PixelKindCount] = {"pkNoFormat", "pk1g",    "pk8p",  "pk8g",
                                                      "pkGrey16",   "pk24RGB", "pk32f", "pkCMYK",
                                                      "pkRGB48",    "pkCIELab"};
    // Out-of-range kinds fall back to "pkNoFormat" instead of indexing past Names, whose order
    // must follow the TPixelKind values.
    return IsValidPixelKind(Kind) ? Names[Kind] : "pkNoFormat";
}

namespace {

// D65 reference white of the sRGB colour space.
constexpr double WhiteX = 0.95047, WhiteY = 1.0, WhiteZ = 1.08883;

double SrgbToLinear(uint8_t v) {
    double c = v / 255.0;
    // Below 0.04045 the sRGB curve is linear, above it a 2.4 power; 0 gives 0 and 255 gives 1.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

uint8_t LinearToSrgb(double c) {
    // Clamping first makes out-of-gamut results from LabToRGB saturate at 0 or 255 rather than
    // wrap in the byte cast.
    c = std::clamp(c, 0.0, 1.0);
    double v = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    return uint8_t(std::lround(v * 255.0));
}

double LabF(double t) {
    constexpr double Delta = 6.0 / 29.0;
    // Cube root above (6/29)^3 ≈ 0.008856, a straight line below; LabFInverse switches at 6/29.
    return t > Delta * Delta * Delta ? std::cbrt(t) : t / (3 * Delta * Delta) + 4.0 / 29.0;
}

double LabFInverse(double t) {
    constexpr double Delta = 6.0 / 29.0;
    return t > Delta ? t * t * t : 3 * Delta * Delta * (t - 4.0 / 29.0);
}

int8_t ClampSignedByte(double v) {
    // Truncates toward zero, so -0.7 gives 0 and 300 gives 127.
    return int8_t(std::clamp(std::trunc(v), -128.0, 127.0));
}

} // namespace

TLabPixel RGBToLab(TRGBPixel p) {
    double r = SrgbToLinear(p.r), g = SrgbToLinear(p.g), b = SrgbToLinear(p.b);
    double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    double fx = LabF(x / WhiteX), fy = LabF(y / WhiteY), fz = LabF(z / WhiteZ);
    double L = 116 * fy - 16;
    TLabPixel q;
    // L (0..100) is stored times 2.5, so 0..250 in steps of 0.4. For white, fx = fy = fz = 1, so L
    // = 100 is stored as 250, with a = b = 0.
    q.L = uint8_t(std::clamp(std::trunc(L * 2.5), 0.0, 250.0));
    q.a = ClampSignedByte(500 * (fx - fy));
    q.b = ClampSignedByte(200 * (fy - fz));
    return q;
}

TRGBPixel LabToRGB(TLabPixel q) {
    // Dividing by 2.5 undoes RGBToLab's L scaling.
    double fy = (q.L / 2.5 + 16) / 116;
    double fx = fy + q.a / 500.0, fz = fy - q.b / 200.0;
    double x = WhiteX * LabFInverse(fx), y = WhiteY * LabFInverse(fy), z = WhiteZ * LabFInverse(fz);
    double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
    double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
    return MakeRGB(LinearToSrgb(r), LinearToSrgb(g), LinearToSrgb(b));
}

} // namespace korvo
