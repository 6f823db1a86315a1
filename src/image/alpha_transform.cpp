// Resampling and turning with premultiplied alpha.
#include "image/alpha_transform.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace korvo {

namespace {

// Four samples a pixel, premultiplied: blue, green, red (times alpha / 255) and alpha.
struct TPremultiplied {
    // Samples holds W * H * 4 floats, row after row.
    int W = 0, H = 0;
    std::vector<float> Samples;
    // Offsets are computed in size_t so large pictures do not overflow int. There is no bounds
    // check: callers keep x and y inside W x H.
    float* At(int x, int y) { return Samples.data() + (size_t(y) * size_t(W) + size_t(x)) * 4; }
    const float* At(int x, int y) const {
        return Samples.data() + (size_t(y) * size_t(W) + size_t(x)) * 4;
    }
};

// Fails on anything but a non-empty pk24RGB picture. Each colour byte is scaled by alpha: 200 at
// alpha 51 becomes 40.
bool Premultiply(TPicture& Source, TPremultiplied& Out) {
    if (Source.PixelKind() != pk24RGB || Source.IsEmpty()) return false;
    Out.W = Source.Width(), Out.H = Source.Height();
    Out.Samples.assign(size_t(Out.W) * size_t(Out.H) * 4, 0.0f);
    TPicture* Alpha = Source.HasAlphaPlane() ? Source.AlphaPlane() : nullptr;
    // An alpha plane that is entirely opaque is read like no plane, so its rows are never mapped.
    if (Alpha && Alpha->AlphaAllOpaque()) Alpha = nullptr;
    for (int y = 0; y < Out.H; ++y) {
        // Starts at 255, so a picture without a plane is fully opaque.
        std::vector<uint8_t> A(size_t(Out.W), 255);
        if (Alpha) std::copy_n(Alpha->RowPointer(y), Out.W, A.begin());
        const uint8_t* Row = Source.RowPointer(y);
        for (int x = 0; x < Out.W; ++x) {
            float* p = Out.At(x, y);
            const float a = A[size_t(x)];
            p[0] = Row[3 * x] * a / 255.0f;
            p[1] = Row[3 * x + 1] * a / 255.0f;
            p[2] = Row[3 * x + 2] * a / 255.0f;
            p[3] = a;
        }
    }
    if (Alpha) Alpha->ReleaseMappedRow();
    Source.ReleaseMappedRow();
    return true;
}

// Rounds to nearest, then clamps: 255.6 gives 255 and -0.4 gives 0.
uint8_t ToByte(float v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

bool Unpremultiply(const TPremultiplied& In, TPicture& Target) {
    if (!Target.Define(In.W, In.H, pk24RGB)) return false;
    TPicture& Alpha = *Target.AlphaPlane();
    for (int y = 0; y < In.H; ++y) {
        uint8_t* Row = Target.RowPointer(y);
        std::vector<uint8_t> A(size_t(In.W));
        for (int x = 0; x < In.W; ++x) {
            const float* p = In.At(x, y);
            const uint8_t a = ToByte(p[3]);
            A[size_t(x)] = a;
            // Alpha that rounds to 0 (below 0.5) gets black colour, since dividing by it is
            // meaningless.
            if (a == 0) {
                Row[3 * x] = Row[3 * x + 1] = Row[3 * x + 2] = 0;
                continue;
            }
            // Undoes Premultiply: colour 40 at alpha 51 gives 40 * 5 = 200. The min caps colour
            // that resampling left slightly above its alpha.
            const float Scale = 255.0f / p[3];
            for (int c = 0; c < 3; ++c) Row[3 * x + c] = ToByte(std::min(p[c] * Scale, 255.0f));
        }
        // The colour row is released before the alpha row of the same y is mapped.
        Target.ReleaseMappedRow();
        std::copy(A.begin(), A.end(), Alpha.RowPointer(y));
        Alpha.ReleaseMappedRow();
    }
    // Run once, after every alpha row is written.
    Alpha.RecheckOpaque();
    return true;
}

// Mitchell-Netravali cubic with B = C = 1/3. It is 0.889 at 0 and 0.056 at 1, slightly negative
// between 1 and 2 (about -0.035 at 1.5), and zero from 2 on.
double Mitchell(double x) {
    x = std::fabs(x);
    if (x < 1) return (7 * x * x * x - 12 * x * x + 16.0 / 3) / 6;
    if (x < 2) return (-7.0 / 3 * x * x * x + 12 * x * x - 20 * x + 32.0 / 3) / 6;
    return 0;
}

struct TTap {
    int Index;
    float Weight;
};

// The source samples of each target sample along one axis, weights summing to 1.
std::vector<std::vector<TTap>> Taps(int SourceSize, int TargetSize) {
    // Shrinking 100 to 50 gives Scale 0.5 and Stretch 2. The kernel then reaches 4 source pixels
    // on each side, so every source pixel contributes.
    const double Scale = double(TargetSize) / SourceSize;
    const double Stretch = Scale < 1 ? 1 / Scale : 1; // widen the kernel when shrinking
    std::vector<std::vector<TTap>> Result(static_cast<size_t>(TargetSize));
    for (int i = 0; i < TargetSize; ++i) {
        // Maps the target pixel centre to source coordinates. For i = 0 at Scale 0.5 the centre is
        // 0.5, between source pixels 0 and 1.
        const double Centre = (i + 0.5) / Scale - 0.5;
        const double Reach = 2 * Stretch;
        double Sum = 0;
        std::vector<TTap>& Out = Result[size_t(i)];
        for (int j = int(std::floor(Centre - Reach)); j <= int(std::ceil(Centre + Reach)); ++j) {
            const double w = Mitchell((Centre - j) / Stretch);
            if (w == 0) continue;
            // Indices past the edges are clamped, so edge pixels are repeated. Several taps may
            // share one index.
            Out.push_back({std::clamp(j, 0, SourceSize - 1), float(w)});
            Sum += w;
        }
        // Dividing by Sum lets a flat area keep its value despite the clamped edge taps and the
        // negative lobes.
        for (TTap& t : Out) t.Weight = float(t.Weight / Sum);
    }
    return Result;
}

// Bilinear sample at (x, y) in pixel-centre coordinates; outside the picture is transparent.
void Sample(const TPremultiplied& In, double x, double y, float* Out) {
    // x0 and y0 are the top-left of the 2 x 2 neighbourhood: x = 2.25 gives x0 = 2 and wx = 0.25.
    const double fx = std::floor(x), fy = std::floor(y);
    const int x0 = int(fx), y0 = int(fy);
    const float wx = float(x - fx), wy = float(y - fy);
    // Fast path when all four neighbours exist: p + 4 is the right neighbour, and q is one row
    // below p.
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < In.W && y0 + 1 < In.H) {
        const float* p = In.At(x0, y0);
        const float* q = p + size_t(In.W) * 4;
        for (int c = 0; c < 4; ++c) {
            const float Top = p[c] + wx * (p[c + 4] - p[c]);
            const float Bottom = q[c] + wx * (q[c + 4] - q[c]);
            Out[c] = Top + wy * (Bottom - Top);
        }
        return;
    }
    // At the border a missing neighbour adds nothing, so its weight fades the result towards
    // transparent and the turned edges come out smooth.
    std::fill_n(Out, 4, 0.0f);
    for (int dy = 0; dy < 2; ++dy) {
        const int yy = y0 + dy;
        if (yy < 0 || yy >= In.H) continue;
        const float ky = dy ? wy : 1 - wy;
        for (int dx = 0; dx < 2; ++dx) {
            const int xx = x0 + dx;
            if (xx < 0 || xx >= In.W) continue;
            const float k = ky * (dx ? wx : 1 - wx);
            const float* p = In.At(xx, yy);
            for (int c = 0; c < 4; ++c) Out[c] += k * p[c];
        }
    }
}

} // namespace

namespace {

// Separable: a horizontal pass into Width x In.H, then a vertical pass. This costs about taps x
// pixels per axis instead of their product.
TPremultiplied Resample(const TPremultiplied& In, int Width, int Height) {
    const auto Across = Taps(In.W, Width);
    const auto Down = Taps(In.H, Height);
    TPremultiplied Wide;
    Wide.W = Width, Wide.H = In.H;
    Wide.Samples.assign(size_t(Width) * size_t(In.H) * 4, 0.0f);
    for (int y = 0; y < In.H; ++y)
        for (int x = 0; x < Width; ++x) {
            float* Out = Wide.At(x, y);
            for (const TTap& t : Across[size_t(x)]) {
                const float* p = In.At(t.Index, y);
                for (int c = 0; c < 4; ++c) Out[c] += t.Weight * p[c];
            }
        }
    TPremultiplied Result;
    Result.W = Width, Result.H = Height;
    Result.Samples.assign(size_t(Width) * size_t(Height) * 4, 0.0f);
    // Taps are looped outside x, so each tap reads a whole row of Wide in order.
    for (int y = 0; y < Height; ++y)
        for (const TTap& t : Down[size_t(y)])
            for (int x = 0; x < Width; ++x) {
                float* Out = Result.At(x, y);
                const float* p = Wide.At(x, t.Index);
                for (int c = 0; c < 4; ++c) Out[c] += t.Weight * p[c];
            }
    // The kernel's small negative lobes may leave colour above its alpha: keep it inside.
    for (size_t i = 0; i < Result.Samples.size(); i += 4) {
        float* p = Result.Samples.data() + i;
        // Alpha is clamped first because it bounds the colour: alpha 260 becomes 255, colour -3
        // becomes 0.
        p[3] = std::clamp(p[3], 0.0f, 255.0f);
        for (int c = 0; c < 3; ++c) p[c] = std::clamp(p[c], 0.0f, p[3]);
    }
    return Result;
}

TPremultiplied Rotate(const TPremultiplied& In, double Degrees) {
    TPremultiplied Result;
    // The result is sized by RotatedSize, so it holds the whole turned picture.
    RotatedSize(In.W, In.H, Degrees, Result.W, Result.H);
    Result.Samples.assign(size_t(Result.W) * size_t(Result.H) * 4, 0.0f);
    const double Radians = Degrees * std::numbers::pi / 180;
    const double c = std::cos(Radians), s = std::sin(Radians);
    // The centres are W / 2 and H / 2 because pixel x covers x to x + 1.
    const double InCx = In.W / 2.0, InCy = In.H / 2.0;
    const double OutCx = Result.W / 2.0, OutCy = Result.H / 2.0;
    // Back from the turned picture into the source: y grows downwards, so turning
    // counter-clockwise as seen is the clockwise turn of the maths on these axes. Along a row
    // the source point moves by (c, s) a pixel; only the columns whose point lands within a
    // pixel of the source are sampled, the corners stay transparent.
    for (int y = 0; y < Result.H; ++y) {
        const double v = y + 0.5 - OutCy;
        double Low = 0, High = Result.W;
        // The limits -1 and Limit keep columns whose source point still lies within a pixel of the
        // picture, where Sample blends with an edge pixel. The two calls intersect into one range
        // [Low, High).
        const auto Keep = [&](double Start, double Step, double Limit) {
            // Columns x where -1 < Start + Step x < Limit.
            if (std::fabs(Step) < 1e-12) {
                // With no step the coordinate is the same along the whole row, so the row is
                // either all kept or, with High = Low, all skipped.
                if (Start <= -1 || Start >= Limit) High = Low;
                return;
            }
            // Solves Start + Step x = -1 and = Limit. The swap handles a negative Step. floor and
            // the + 1 add a column on each side so no touched column is lost; extra ones sample as
            // transparent.
            double a = (-1 - Start) / Step, b = (Limit - Start) / Step;
            if (a > b) std::swap(a, b);
            Low = std::max(Low, std::floor(a)), High = std::min(High, std::ceil(b) + 1);
        };
        const double u0 = 0.5 - OutCx;
        // Source point of column 0's centre, by the inverse turn. The - 0.5 moves it to Sample's
        // coordinates, where pixel x has its centre at x.
        const double sx0 = u0 * c - v * s + InCx - 0.5, sy0 = u0 * s + v * c + InCy - 0.5;
        Keep(sx0, c, In.W);
        Keep(sy0, s, In.H);
        // Columns outside the clamped range keep the zeros of assign: transparent.
        for (int x = int(std::max(0.0, Low)); x < int(std::min<double>(Result.W, High)); ++x)
            Sample(In, sx0 + x * c, sy0 + x * s, Result.At(x, y));
    }
    return Result;
}

} // namespace

bool ResampleWithAlpha(TPicture& Source, TPicture& Target, int Width, int Height) {
    return ScaleAndRotateWithAlpha(Source, Target, Width, Height, 0);
}

bool ScaleAndRotateWithAlpha(TPicture& Source, TPicture& Target, int Width, int Height,
                             double Degrees) {
    // Target is emptied first, so every failure leaves it 0 x 0.
    Target.Define(0, 0, pk24RGB);
    TPremultiplied In;
    if (Width <= 0 || Height <= 0 || !Premultiply(Source, In)) return false;
    // Resampling is skipped when the size is unchanged.
    if (Width != In.W || Height != In.H) In = Resample(In, Width, Height);
    // Rotation follows scaling, so Width x Height is the size before the turn; the result can be
    // larger.
    if (Degrees != 0) In = Rotate(In, Degrees);
    return Unpremultiply(In, Target);
}

void RotatedSize(int W, int H, double Degrees, int& RotatedW, int& RotatedH) {
    const double Radians = Degrees * std::numbers::pi / 180;
    // The absolute values make every quadrant give the same box. For 100 x 50 at 30 degrees:
    // ceil(86.6 + 25) = 112 by ceil(50 + 43.3) = 94. max(1, …) keeps at least one pixel.
    const double c = std::fabs(std::cos(Radians)), s = std::fabs(std::sin(Radians));
    // A hair below the exact box, so that 90 degrees gives H x W and not one more.
    RotatedW = std::max(1, int(std::ceil(W * c + H * s - 1e-6)));
    RotatedH = std::max(1, int(std::ceil(W * s + H * c - 1e-6)));
}

bool RotateWithAlpha(TPicture& Source, TPicture& Target, double Degrees) {
    // A zero angle on a valid source is an exact copy, with no resampling.
    if (Degrees == 0 && Source.PixelKind() == pk24RGB && !Source.IsEmpty()) {
        Target.CopyFrom(Source);
        Target.AlphaPlane(); // opaque when the source had none
        return true;
    }
    // Passing the source's own size skips the resample. The wrong kind or an empty source fails
    // inside.
    return ScaleAndRotateWithAlpha(Source, Target, Source.Width(), Source.Height(), Degrees);
}

} // namespace korvo
