// Resampling of pk24RGB and pk8g pictures with the kernel filters.
#include "image/draw_scaled.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace korvo {

namespace {

// Support is how far from the centre, in source samples, Weight can be non-zero; Weight takes a
// signed distance, and every kernel below is symmetric around 0.
struct TKernel {
    double Support;
    double (*Weight)(double);
};

// Normalised sinc, sin(pi x) / (pi x); x == 0 returns the limit 1 instead of dividing 0 by 0.
double Sinc(double x) {
    if (x == 0) return 1;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

// Filters not named in a case, including the linear and projection kinds, get the triangle kernel
// from the default branch.
TKernel KernelOf(TResampleFilter Filter) {
    switch (Filter) {
    case rfHermite:
        return {1, [](double x) {
                    x = std::fabs(x);
                    return x < 1 ? (2 * x - 3) * x * x + 1 : 0.0;
                }};
    case rfBell:
        return {1.5, [](double x) {
                    x = std::fabs(x);
                    if (x < 0.5) return 0.75 - x * x;
                    if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
                    return 0.0;
                }};
    case rfBSpline:
        return {2, [](double x) {
                    x = std::fabs(x);
                    if (x < 1) return x * x * x / 2 - x * x + 2.0 / 3;
                    if (x < 2) return (2 - x) * (2 - x) * (2 - x) / 6;
                    return 0.0;
                }};
    case rfLanczos3:
        // Sinc(x / 3) is the window that brings the sinc to zero at the support edge, |x| = 3.
        return {3, [](double x) { return std::fabs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0.0; }};
    case rfMitchell:
        return {2, [](double x) {
                    x = std::fabs(x);
                    if (x < 1) return (7 * x * x * x - 12 * x * x + 16.0 / 3) / 6;
                    if (x < 2) return (-7.0 / 3 * x * x * x + 12 * x * x - 20 * x + 32.0 / 3) / 6;
                    return 0.0;
                }};
    case rfBicubic:
        // Catmull-Rom: a sharp cubic that passes through the samples.
        return {2, [](double x) {
                    x = std::fabs(x);
                    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
                    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
                    return 0.0;
                }};
    case rfNone:
    case rfNearest:
        // The interval is half-open, so a centre exactly between two samples picks one of them:
        // for Centre 2.5, j = 2 gives x = 0.5 and weight 1, while j = 3 gives x = -0.5 and weight
        // 0.
        return {1, [](double x) { return x > -0.5 && x <= 0.5 ? 1.0 : 0.0; }};
    default: // rfTriangle, rfLinear, rfFastLinear, rfBilinear and the projections
        return {1, [](double x) {
                    x = std::fabs(x);
                    return x < 1 ? 1 - x : 0.0;
                }};
    }
}

// Index is already mirrored and clamped into 0..SourceSize-1; Weight is in 256ths and may be
// negative for kernels with negative lobes.
struct TContributor {
    int Index;
    int Weight;
};
using TContributors = std::vector<std::vector<TContributor>>;

// Which source samples make up each target sample, with integer weights (256 = 1.0).
TContributors Contributors(int SourceSize, int TargetSize, double Scale, const TKernel& K) {
    TContributors Result(static_cast<size_t>(TargetSize));
    for (int i = 0; i < TargetSize; ++i) {
        // With Scale = (TargetSize-1)/(SourceSize-1), the first target sample sits on source 0 and
        // the last on source SourceSize-1.
        const double Centre = i / Scale;
        // When shrinking, the kernel is stretched by 1/Scale and its height scaled by Scale, so
        // the weights still sum to about 256. For example, a triangle at Scale 0.5 has width 2 and
        // gives weights 128 at distance 0 and 64 at distance 1.
        const double Width = Scale >= 1 ? K.Support : K.Support / Scale;
        for (int j = int(std::floor(Centre - Width)); j <= int(std::ceil(Centre + Width)); ++j) {
            double w = Scale >= 1 ? K.Weight(Centre - j) * 256
                                  : K.Weight((Centre - j) * Scale) * 256 * Scale;
            // Weights that round to 0 are dropped, so each list holds only samples that change the
            // result.
            int Weight = int(std::nearbyint(w));
            if (Weight == 0) continue;
            // Indexes outside the source are mirrored at its edges: with SourceSize 4, j = -1
            // becomes 1, j = 4 becomes 3 and j = 5 becomes 2. The clamp catches indexes that are
            // still outside, as in SourceSize 1 where j = -1 mirrors to 1 and is clamped to 0.
            int n = j < 0 ? -j : j >= SourceSize ? 2 * SourceSize - 1 - j : j;
            Result[size_t(i)].push_back({std::clamp(n, 0, SourceSize - 1), Weight});
        }
    }
    return Result;
}

// The sum is divided by the actual weight total, which undoes rounding drift. It divides by 256
// when the list is empty or its weights cancel. The clamp handles overshoot from negative lobes,
// and the division truncates toward zero.
uint8_t Combine(int64_t Sum, int64_t WeightSum) {
    return uint8_t(std::clamp<int64_t>(Sum / (WeightSum != 0 ? WeightSum : 256), 0, 255));
}

} // namespace

// Only pk24RGB and pk8g are handled; any other kind or a non-positive size returns without
// defining Target. Target takes Source's pixel kind.
void ResamplePicture(TPicture& Source, TPicture& Target, int Width, int Height,
                     TResampleFilter Filter) {
    const TPixelKind Kind = Source.PixelKind();
    const int SW = Source.Width(), SH = Source.Height();
    if ((Kind != pk24RGB && Kind != pk8g) || SW <= 0 || SH <= 0 || Width <= 0 || Height <= 0)
        return;
    if (!Target.Define(Width, Height, Kind)) return;
    const int Channels = Kind == pk24RGB ? 3 : 1;
    const TKernel K = KernelOf(Filter);
    // Aligning the end samples needs at least two samples on both sides, so a size of 1 falls back
    // to the plain ratio. For example, SW = 5 and Width = 9 give fx = 2, and target sample 8 lands
    // on source sample 4.
    const double fx = SW == 1 || Width == 1 ? double(Width) / SW : double(Width - 1) / (SW - 1);
    const double fy = SH == 1 || Height == 1 ? double(Height) / SH : double(Height - 1) / (SH - 1);
    const TContributors Across = Contributors(SW, Width, fx, K);
    const TContributors Down = Contributors(SH, Height, fy, K);

    // Horizontal pass into a buffer of Width x SH samples.
    std::vector<uint8_t> Work(static_cast<size_t>(Width) * size_t(SH) * size_t(Channels));
    // The horizontal pass runs over every source row first, so each source row is read once. Work
    // holds the result, Width x SH x Channels bytes with interleaved channels.
    for (int y = 0; y < SH; ++y) {
        const uint8_t* Row = Source.RowPointer(y);
        uint8_t* Out = Work.data() + size_t(y) * size_t(Width) * size_t(Channels);
        for (int x = 0; x < Width; ++x) {
            int64_t WeightSum = 0, Sum[3] = {0, 0, 0};
            for (const TContributor& c : Across[size_t(x)]) {
                WeightSum += c.Weight;
                for (int ch = 0; ch < Channels; ++ch)
                    Sum[ch] += int64_t(c.Weight) * Row[c.Index * Channels + ch];
            }
            for (int ch = 0; ch < Channels; ++ch)
                Out[x * Channels + ch] = Combine(Sum[ch], WeightSum);
        }
    }
    // Vertical pass into the target.
    const size_t Stride = size_t(Width) * size_t(Channels);
    // Each target byte mixes the same byte position of the Work rows listed in Down[y], so
    // channels never mix.
    for (int y = 0; y < Height; ++y) {
        uint8_t* Out = Target.RowPointer(y);
        for (size_t i = 0; i < Stride; ++i) {
            int64_t WeightSum = 0, Sum = 0;
            for (const TContributor& c : Down[size_t(y)]) {
                WeightSum += c.Weight;
                Sum += int64_t(c.Weight) * Work[size_t(c.Index) * Stride + i];
            }
            Out[i] = Combine(Sum, WeightSum);
        }
    }
    Target.ReleaseMappedRow();
}

} // namespace korvo
