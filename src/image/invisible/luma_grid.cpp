// Area averaging down to the grid, bilinear interpolation back up, and the grid filters.
#include "image/invisible/luma_grid.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvo::invisible {

namespace {

// One tap of a one-dimensional resampling: output Out takes Weight of input In.
struct TTap {
    int Out, In;
    float Weight;
};

// The taps from InSize samples to OutSize samples, sorted by input: each output the mean of the
// inputs its span covers (by overlap) when it shrinks, a linear interpolation when it grows.
std::vector<TTap> Taps(int InSize, int OutSize) {
    std::vector<TTap> Result;
    const double f = double(InSize) / OutSize;
    if (f >= 1) {
        for (int o = 0; o < OutSize; ++o) {
            const double Start = o * f, End = (o + 1) * f;
            for (int i = int(Start); i < InSize && i < End; ++i) {
                const double Overlap = std::min<double>(End, i + 1) - std::max<double>(Start, i);
                if (Overlap > 1e-9) Result.push_back({o, i, float(Overlap / f)});
            }
        }
    } else {
        for (int o = 0; o < OutSize; ++o) {
            const double c = std::clamp((o + 0.5) * f - 0.5, 0.0, double(InSize - 1));
            const int i0 = std::min(int(c), InSize - 1);
            const double t = c - i0;
            Result.push_back({o, i0, float(1 - t)});
            if (i0 + 1 < InSize && t > 0) Result.push_back({o, i0 + 1, float(t)});
        }
    }
    std::stable_sort(Result.begin(), Result.end(),
                     [](const TTap& a, const TTap& b) { return a.In < b.In; });
    return Result;
}

// Grid coordinate of full-picture index i (pixel centres matched as the taps match them),
// split into a cell and a weight for the next one.
struct TSpot {
    int Index;
    float Next;
};
std::vector<TSpot> Spots(int FullSize, int GridSizeValue) {
    std::vector<TSpot> Result(static_cast<size_t>(FullSize));
    const double f = double(GridSizeValue) / FullSize;
    for (int i = 0; i < FullSize; ++i) {
        const double c = std::clamp((i + 0.5) * f - 0.5, 0.0, double(GridSizeValue - 1));
        int i0 = int(c);
        if (i0 >= GridSizeValue - 1) i0 = std::max(GridSizeValue - 2, 0);
        Result[size_t(i)] = {i0, GridSizeValue > 1 ? float(c - i0) : 0.0f};
    }
    return Result;
}

} // namespace

void GridSizeFor(int Width, int Height, int Shorter, int& GridWidth, int& GridHeight) {
    // A long, narrow picture keeps its longer edge within MaxGridEdge: its shorter edge is then
    // below Shorter.
    const int Long = std::max(Width, Height), Short = std::max(1, std::min(Width, Height));
    if (double(Long) * Shorter / Short > MaxGridEdge)
        Shorter = std::max(2, int(double(MaxGridEdge) * Short / Long));
    const double Scale = double(Shorter) / Short;
    GridWidth = std::max(1, int(std::lround(Width * Scale)));
    GridHeight = std::max(1, int(std::lround(Height * Scale)));
    if (Width <= Height)
        GridWidth = Shorter;
    else
        GridHeight = Shorter;
}

void ReadLuma(TPicture& Picture, int GridWidth, int GridHeight, TGrid& Out, int Step) {
    // Sample i of the thinned picture is the pixel in the middle of its Step x Step square.
    const int W = std::max(1, Picture.Width() / Step), H = std::max(1, Picture.Height() / Step);
    const int Middle = Step / 2;
    Out.Define(GridWidth, GridHeight);
    const std::vector<TTap> Columns = Taps(W, GridWidth), Rows = Taps(H, GridHeight);
    const bool Colour = Picture.PixelKind() == pk24RGB;
    const int Stride = Colour ? 3 * Step : Step;
    std::vector<float> Line(static_cast<size_t>(W)), Reduced(static_cast<size_t>(GridWidth));
    size_t RowTap = 0;
    for (int y = 0; y < H && RowTap < Rows.size(); ++y) {
        if (Rows[RowTap].In != y) continue;
        const uint8_t* p = Picture.RowPointer(std::min(y * Step + Middle, Picture.Height() - 1)) +
                           (Colour ? 3 : 1) * std::min(Middle, Picture.Width() - 1);
        if (Colour)
            for (int x = 0; x < W; ++x, p += Stride)
                Line[size_t(x)] = 0.114f * p[0] + 0.587f * p[1] + 0.299f * p[2];
        else
            for (int x = 0; x < W; ++x, p += Stride) Line[size_t(x)] = *p;
        std::fill(Reduced.begin(), Reduced.end(), 0.0f);
        for (const TTap& t : Columns) Reduced[size_t(t.Out)] += t.Weight * Line[size_t(t.In)];
        for (; RowTap < Rows.size() && Rows[RowTap].In == y; ++RowTap) {
            float* o = &Out.At(0, Rows[RowTap].Out);
            const float w = Rows[RowTap].Weight;
            for (int x = 0; x < GridWidth; ++x) o[x] += w * Reduced[size_t(x)];
        }
    }
}

double AddDelta(TPicture& Picture, const TGrid& Delta) {
    const int W = Picture.Width(), H = Picture.Height();
    const std::vector<TSpot> Across = Spots(W, Delta.Width), Down = Spots(H, Delta.Height);
    const int Channels = Picture.PixelKind() == pk24RGB ? 3 : 1;
    const size_t RowBytes = size_t(W) * size_t(Channels);
    // A grid row interpolated across to the picture's width, each value repeated for every
    // channel, in 1/16 of a grey level and limited to +-100 levels: a picture row is then
    // a blend of two of them with weights in 1/16, all in 16 bits, a plain loop over its bytes
    // that the compiler vectorises. The blend's rounding error (under 1/8 of a level) only
    // moves the rounding of values next to a half.
    constexpr float Unit = 16;
    const auto Widen = [&](int r, int16_t* o) {
        const float* g = &Delta.Values[size_t(r) * size_t(Delta.Width)];
        for (int x = 0; x < W; ++x) {
            const TSpot c = Across[size_t(x)];
            const int i1 = std::min(c.Index + 1, Delta.Width - 1);
            const float v =
                std::clamp((g[c.Index] * (1 - c.Next) + g[i1] * c.Next) * Unit, -1600.0f, 1600.0f);
            const int16_t q = int16_t(v + (v < 0 ? -0.5f : 0.5f));
            for (int k = 0; k < Channels; ++k) o[size_t(x * Channels + k)] = q;
        }
    };
    // The picture's rows go down the grid, so two widened grid rows are all that is kept: each
    // is widened once, when the first picture row needs it.
    std::vector<int16_t> Rows(2 * RowBytes);
    int Held[2] = {-1, -1};
    const auto Wide = [&](int r) -> const int16_t* {
        const int Slot = r & 1;
        if (Held[Slot] != r) {
            Widen(r, &Rows[size_t(Slot) * RowBytes]);
            Held[Slot] = r;
        }
        return &Rows[size_t(Slot) * RowBytes];
    };
    double Squares = 0;
    for (int y = 0; y < H; ++y) {
        const TSpot s = Down[size_t(y)];
        const int r1 = std::min(s.Index + 1, Delta.Height - 1);
        const int16_t* a = Wide(s.Index);
        const int16_t* b = Wide(r1);
        const int16_t wb = int16_t(s.Next * 16 + 0.5f), wa = int16_t(16 - wb);
        uint8_t* p = Picture.RowPointer(y);
        // |v| <= 100, so the squares of a row of up to 70000 pixels add up within 32 bits.
        int32_t RowSquares = 0;
        // A count of its own: the byte stores below may alias anything whose address the
        // lambdas above hold, RowBytes among them, which would keep the loop from vectorising.
        const size_t Count = size_t(W) * size_t(Channels);
        for (size_t j = 0; j < Count; ++j) {
            // In 1/256 of a grey level (|d| <= 25600), rounded to the nearest level through an
            // unsigned offset so that the shift's floor is right for negative changes.
            const int16_t d = int16_t(a[j] * wa + b[j] * wb);
            const int16_t v = int16_t((uint16_t(d + 32896) >> 8) - 128);
            RowSquares += v * v;
            const int16_t Sum = int16_t(p[j] + v);
            p[j] = uint8_t(Sum < 0 ? 0 : Sum > 255 ? 255 : Sum);
        }
        // The squares count the change before it is limited to 0..255, which can only shrink it.
        Squares += double(RowSquares);
    }
    return Squares;
}

void Whiten(const TGrid& In, TGrid& Out) {
    const int W = In.Width, H = In.Height;
    Out.Define(W, H);
    const auto Clamp = [](int v, int n) {
        return n == 1 ? 0 : v < 0 ? -v : v >= n ? 2 * n - 2 - v : v;
    };
    for (int y = 0; y < H; ++y) {
        const int yu = Clamp(y - 1, H), yd = Clamp(y + 1, H);
        for (int x = 0; x < W; ++x) {
            const int xl = Clamp(x - 1, W), xr = Clamp(x + 1, W);
            Out.At(x, y) =
                In.At(x, y) - 0.25f * (In.At(xl, y) + In.At(xr, y) + In.At(x, yu) + In.At(x, yd));
        }
    }
}

void LocalActivity(const TGrid& In, int Radius, TGrid& Out) {
    const int W = In.Width, H = In.Height;
    // Sums over a sliding window: along the rows, then along the columns.
    TGrid Across;
    Across.Define(W, H);
    for (int y = 0; y < H; ++y) {
        double Sum = 0;
        int Count = 0;
        for (int x = 0; x < std::min(Radius, W); ++x) Sum += std::fabs(In.At(x, y)), ++Count;
        for (int x = 0; x < W; ++x) {
            if (x + Radius < W) Sum += std::fabs(In.At(x + Radius, y)), ++Count;
            if (x - Radius - 1 >= 0) Sum -= std::fabs(In.At(x - Radius - 1, y)), --Count;
            Across.At(x, y) = float(Sum / Count);
        }
    }
    Out.Define(W, H);
    for (int x = 0; x < W; ++x) {
        double Sum = 0;
        int Count = 0;
        for (int y = 0; y < std::min(Radius, H); ++y) Sum += Across.At(x, y), ++Count;
        for (int y = 0; y < H; ++y) {
            if (y + Radius < H) Sum += Across.At(x, y + Radius), ++Count;
            if (y - Radius - 1 >= 0) Sum -= Across.At(x, y - Radius - 1), --Count;
            Out.At(x, y) = float(Sum / Count);
        }
    }
}

} // namespace korvo::invisible
