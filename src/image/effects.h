// The pixel work of the watermark effects: the transparent colour key, the Gaussian blur and
// the soft (outer) and inner shadows built on it.
#pragma once

#include "image/picture.h"
#include "image/pixel.h"

#include <array>
#include <cstdint>
#include <functional>

namespace korvo {

/// Receives progress in whole percent. May be empty.
using TProgressFunc = std::function<void(int Percent)>;

/// Largest kernel half-width; the kernel always holds the weights for -100..100.
constexpr int MaxKernelHalfWidth = 100;

/// A Gaussian kernel in 16.16 fixed point (the weights sum to 65536 up to rounding), symmetric,
/// trimmed to the half-width beyond which every weight is 0.
struct TGaussianKernel {
    int HalfWidth = 1;
    std::array<int32_t, 2 * MaxKernelHalfWidth + 1> Weights{};
    /// The weight of offset i, -100 <= i <= 100.
    int32_t Weight(int i) const { return Weights[size_t(i + MaxKernelHalfWidth)]; }
};

/// The kernel of a Gaussian whose standard deviation is Radius pixels (Radius > 0):
/// w[i] = exp(-(i/r)^2 / 2), k[i] = w[i] x 65536 / sum(w) rounded half to even; the half-width
/// is the largest n <= 100 with k[n] != 0 (at least 1).
TGaussianKernel MakeGaussianKernel(double Radius);

/// Blurs a pk8g or pk24RGB picture in place with the kernel of Radius: a horizontal pass row by
/// row, then a vertical pass, each sample being (32768 + sum k[j] x v[clamped x + j]) shr 16 in
/// integer arithmetic, positions beyond a line's ends taking the end sample. Channels of
/// pk24RGB are filtered independently. Does nothing unless Radius > 0 and the kind is pk8g or
/// pk24RGB. Reports trunc(y x 100 / (W + H)) after row y of the horizontal pass and
/// trunc((H + x) x 100 / (W + H)) for each column x of the vertical pass, in column order.
/// Works in every location: rows are reached only through RowPointer, one at a time.
void GaussianBlur(TPicture& Picture, double Radius, const TProgressFunc& Progress = {});

/// Writes Alpha into the alpha plane (creating it, full of 255) at every pk24RGB pixel whose
/// red, green and blue each lie in MinColor..MaxColor (inclusive). For pk1g the box is not
/// evaluated: MinColor.r = 0 keys the black pixels, MinColor.r > 0 the white ones. Other kinds
/// get no alpha written. Afterwards AlphaAllOpaque is rescanned from the plane. Reports
/// trunc((y + 1) x 100 / (H - 1 + 0.5)) after each row y (slightly above 100 at the end).
/// The pixels themselves are not changed. Does nothing on an alpha plane.
void SetTransparentColors(TPicture& Picture, TRGBPixel MinColor, TRGBPixel MaxColor, uint8_t Alpha,
                          const TProgressFunc& Progress = {});

/// The margin the shadows add around a picture:
/// max(2 x max(|OffsetX|, |OffsetY|) + trunc(Radius x 5), 1), computed without overflow
/// (a non-finite radius counts as 0).
int64_t ShadowMargin(double Radius, int OffsetX, int OffsetY);

/// Gives the non-transparent parts a halo: the alpha plane (created full of 255 when absent) is
/// blurred with Radius and shifted by (OffsetX, OffsetY) (positive: right and down); where the
/// unblurred alpha o is 0 and the blurred value a is not, a pk24RGB pixel becomes ShadowColor and
/// a pk1g pixel black, keeping alpha a; where o != 0 the pixel and its alpha o stay. Other kinds
/// keep their pixels and end with the blurred, shifted alpha plane. With AdaptSize the picture
/// first grows by ShadowMargin in both directions, the old content centred (at m div 2), the
/// border black and transparent; when the grown picture would pass the size limits nothing
/// happens at all. AlphaAllOpaque is false afterwards. Progress comes from the blur. Does
/// nothing on an alpha plane.
void AddSoftShadow(TPicture& Picture, double Radius, int OffsetX, int OffsetY, bool AdaptSize,
                   TColor ShadowColor, const TProgressFunc& Progress = {});

/// Tints the inside edges: a copy of the alpha plane, grown by ShadowMargin with transparent
/// borders, is blurred and shifted; each pk24RGB channel p then moves towards the shadow colour
/// s by floor((s - p) x (255 - a) / 256), a being the mask value at the pixel. Size and alpha
/// values stay; other kinds keep their pixels. AlphaAllOpaque is false afterwards. Progress
/// comes from the blur. Does nothing on an alpha plane or when the mask would pass the size
/// limits.
void AddInnerShadow(TPicture& Picture, double Radius, int OffsetX, int OffsetY, TColor ShadowColor,
                    const TProgressFunc& Progress = {});

} // namespace korvo
