// TQuantizer: grey ramp, exact palette, neural-network learning (NeuQuant) and variance-based
// box splitting of a colour histogram.
#include "image/quantizer.h"

#include "image/pixel_helpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace korvo {

namespace {

TRGBPixel PixelAt(const uint8_t* Row, int x) {
    return TRGBPixel{Row[3 * x], Row[3 * x + 1], Row[3 * x + 2]};
}

int32_t ColorKey(TRGBPixel c) {
    return int32_t(c.r) << 16 | int32_t(c.g) << 8 | c.b;
}

// Round to nearest, ties to even (the default floating-point rounding mode).
int RoundEven(double v) {
    return int(std::nearbyint(v));
}

constexpr int ExactTableSize = 1024; // a power of two, at least 4 x 256
size_t ExactSlot(int32_t Key) {
    return (uint32_t(Key) * 2654435761u) >> 22;
}

// Grey as the quantizer takes it: pk24RGB by its pixels, pk8p by its whole palette (unused
// entries too), every other kind by its nature.
bool IsGreySource(TPicture& Source) {
    if (Source.PixelKind() == pk24RGB) return IsGreyPicture(Source);
    if (Source.PixelKind() != pk8p) return true;
    for (int i = 0; i < Source.PaletteCount(); ++i) {
        TRGBPixel c = Source.PaletteEntry(i);
        if (c.b != c.g || c.g != c.r) return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Neural network: Kohonen self-organising map of N neurons trained on a sample of the pixels
// (NeuQuant), with a green-sorted index for the search.

class TNeuralQuantizer {
public:
    explicit TNeuralQuantizer(int NetSize);
    void Learn(TPicture& Source);
    /// Unbiases the neurons, writes the palette (neuron order) and builds the search index.
    void Finish(std::vector<TRGBPixel>& Palette);
    int Search(int b, int g, int r) const;

private:
    static constexpr int NetBiasShift = 4;    // colours are learnt scaled by 16
    static constexpr int InitAlpha = 1024;    // learning rate, 10 bits
    static constexpr int RadiusBiasShift = 6; // radius scaled by 64
    static constexpr int RadiusDec = 30;      // radius shrinks by 1/30 each cycle
    static constexpr int LearningCycles = 100;
    static constexpr int AlphaRadBias = 1 << 18; // neighbour moves are divided by this
    static constexpr int RadBias = 256;
    static constexpr int Beta = 64;            // frequency gain of a winner
    static constexpr int BetaGamma = 65536;    // bias penalty of a winner
    static constexpr int BiasToDistShift = 12; // bias (16 bits) to colour distance (4 bits)

    int Contest(int b, int g, int r);
    void AlterSingle(int Alpha, int j, int b, int g, int r);
    void AlterNeighbours(int Rad, int j, int b, int g, int r);
    void ComputeRadPower(int Alpha, int Rad);

    int FN;
    std::vector<std::array<int32_t, 4>> FNetwork; // blue, green, red, palette index
    std::vector<int32_t> FBias, FFreq, FRadPower;
    std::array<int32_t, 256> FNetIndex{};
};

TNeuralQuantizer::TNeuralQuantizer(int NetSize)
    : FN(NetSize), FNetwork(size_t(NetSize)), FBias(size_t(NetSize), 0),
      FFreq(size_t(NetSize), 65536 / NetSize), FRadPower(size_t(NetSize / 8), 0) {
    for (int i = 0; i < FN; ++i) {
        const int32_t v = (i << (NetBiasShift + 8)) / FN;
        FNetwork[size_t(i)] = {v, v, v, 0};
    }
}

void TNeuralQuantizer::ComputeRadPower(int Alpha, int Rad) {
    const int RadSquared = Rad * Rad;
    for (int k = 0; k < Rad; ++k)
        FRadPower[size_t(k)] = Alpha * (((RadSquared - k * k) * RadBias) / RadSquared);
}

// Finds the closest neuron (least sum of channel distances), counting each neuron's bias
// against how often it won; updates the frequencies and biases.
int TNeuralQuantizer::Contest(int b, int g, int r) {
    int32_t BestDist = INT32_MAX, BestBiasDist = INT32_MAX;
    int BestPos = -1, BestBiasPos = -1;
    for (int i = 0; i < FN; ++i) {
        const auto& n = FNetwork[size_t(i)];
        const int32_t Dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
        if (Dist < BestDist) {
            BestDist = Dist;
            BestPos = i;
        }
        const int32_t BiasDist = Dist - (FBias[size_t(i)] >> BiasToDistShift);
        if (BiasDist < BestBiasDist) {
            BestBiasDist = BiasDist;
            BestBiasPos = i;
        }
        const int32_t BetaFreq = FFreq[size_t(i)] >> 10;
        FFreq[size_t(i)] -= BetaFreq;
        FBias[size_t(i)] += BetaFreq << 10;
    }
    FFreq[size_t(BestPos)] += Beta;
    FBias[size_t(BestPos)] -= BetaGamma;
    return BestBiasPos;
}

void TNeuralQuantizer::AlterSingle(int Alpha, int j, int b, int g, int r) {
    auto& n = FNetwork[size_t(j)];
    n[0] -= (Alpha * (n[0] - b)) / InitAlpha;
    n[1] -= (Alpha * (n[1] - g)) / InitAlpha;
    n[2] -= (Alpha * (n[2] - r)) / InitAlpha;
}

void TNeuralQuantizer::AlterNeighbours(int Rad, int j, int b, int g, int r) {
    const int Lo = std::max(j - Rad, -1), Hi = std::min(j + Rad, FN);
    int Up = j + 1, Down = j - 1, k = 1;
    auto Move = [&](std::array<int32_t, 4>& n, int64_t a) {
        n[0] -= int32_t((a * (n[0] - b)) / AlphaRadBias);
        n[1] -= int32_t((a * (n[1] - g)) / AlphaRadBias);
        n[2] -= int32_t((a * (n[2] - r)) / AlphaRadBias);
    };
    while (Up < Hi || Down > Lo) {
        const int64_t a = FRadPower[size_t(k++)];
        if (Up < Hi) Move(FNetwork[size_t(Up++)], a);
        if (Down > Lo) Move(FNetwork[size_t(Down--)], a);
    }
}

void TNeuralQuantizer::Learn(TPicture& Source) {
    const int W = Source.Width();
    const int64_t P = int64_t(W) * Source.Height();
    if (P <= 0) return;
    const int64_t L = P * 3;
    int SampleFactor = 1;
    if (P >= 2000) {
        const double f = double(P - 2000) * 13.0 / 148000.0 + 2.0;
        SampleFactor = f >= 30.0 ? 30 : std::clamp(RoundEven(f), 1, 30);
    }
    const int AlphaDec = 30 + (SampleFactor - 1) / 3;
    const int64_t SamplePixels = L / (3 * int64_t(SampleFactor));
    const int64_t Delta = std::max<int64_t>(SamplePixels / LearningCycles, 1);
    int Alpha = InitAlpha;
    int Radius = (FN / 8) << RadiusBiasShift;
    int Rad = Radius >> RadiusBiasShift;
    if (Rad <= 1) Rad = 0;
    ComputeRadPower(Alpha, Rad);

    // Pixels are visited with a prime step that does not divide the byte count, so the
    // samples spread over the whole picture.
    const int64_t Step = L % 499 ? 499 : L % 491 ? 491 : L % 487 ? 487 : 503;

    TReadOnlyRows Rows(Source);
    int CurrentRow = -1;
    const uint8_t* Row = nullptr;
    int64_t Pos = 0;
    for (int64_t i = 0; i < SamplePixels;) {
        const int y = int(Pos / W), x = int(Pos % W);
        if (y != CurrentRow) {
            Row = Rows.Row(y);
            CurrentRow = y;
        }
        const int b = Row[3 * x] << NetBiasShift;
        const int g = Row[3 * x + 1] << NetBiasShift;
        const int r = Row[3 * x + 2] << NetBiasShift;
        const int j = Contest(b, g, r);
        AlterSingle(Alpha, j, b, g, r);
        if (Rad) AlterNeighbours(Rad, j, b, g, r);
        // The step may exceed a small picture's pixel count: wrap by the remainder, not by a
        // single subtraction, so the position always stays inside the picture.
        Pos += Step;
        if (Pos >= P) Pos %= P;
        if (++i % Delta == 0) {
            Alpha -= Alpha / AlphaDec;
            Radius -= Radius / RadiusDec;
            Rad = Radius >> RadiusBiasShift;
            if (Rad <= 1) Rad = 0;
            ComputeRadPower(Alpha, Rad);
        }
    }
}

void TNeuralQuantizer::Finish(std::vector<TRGBPixel>& Palette) {
    Palette.resize(size_t(FN));
    for (int i = 0; i < FN; ++i) {
        auto& n = FNetwork[size_t(i)];
        for (int c = 0; c < 3; ++c) n[size_t(c)] >>= NetBiasShift;
        n[3] = i;
        Palette[size_t(i)] = TRGBPixel{uint8_t(n[0]), uint8_t(n[1]), uint8_t(n[2])};
    }
    // Sort by green (selection sort, the earlier neuron first on ties) and record where each
    // green value starts the search.
    int PreviousCol = 0, StartPos = 0;
    for (int i = 0; i < FN; ++i) {
        int SmallPos = i;
        int32_t SmallVal = FNetwork[size_t(i)][1];
        for (int j = i + 1; j < FN; ++j)
            if (FNetwork[size_t(j)][1] < SmallVal) {
                SmallPos = j;
                SmallVal = FNetwork[size_t(j)][1];
            }
        if (SmallPos != i) std::swap(FNetwork[size_t(i)], FNetwork[size_t(SmallPos)]);
        if (SmallVal != PreviousCol) {
            FNetIndex[size_t(PreviousCol)] = (StartPos + i) >> 1;
            for (int v = PreviousCol + 1; v < SmallVal; ++v) FNetIndex[size_t(v)] = i;
            PreviousCol = SmallVal;
            StartPos = i;
        }
    }
    FNetIndex[size_t(PreviousCol)] = (StartPos + FN - 1) >> 1;
    for (int v = PreviousCol + 1; v < 256; ++v) FNetIndex[size_t(v)] = FN - 1;
}

// Searches outwards from the first neuron of the colour's green value; a direction stops once
// the green distance alone reaches the best total distance.
int TNeuralQuantizer::Search(int b, int g, int r) const {
    int BestDist = 1000, Best = -1;
    int Up = FNetIndex[size_t(g)], Down = Up - 1;
    auto Try = [&](const std::array<int32_t, 4>& n, int Dist) {
        Dist += std::abs(n[0] - b);
        if (Dist >= BestDist) return;
        Dist += std::abs(n[2] - r);
        if (Dist >= BestDist) return;
        BestDist = Dist;
        Best = n[3];
    };
    while (Up < FN || Down >= 0) {
        if (Up < FN) {
            const auto& n = FNetwork[size_t(Up)];
            const int Dist = n[1] - g;
            if (Dist >= BestDist)
                Up = FN;
            else {
                ++Up;
                Try(n, std::abs(Dist));
            }
        }
        if (Down >= 0) {
            const auto& n = FNetwork[size_t(Down)];
            const int Dist = g - n[1];
            if (Dist >= BestDist)
                Down = -1;
            else {
                --Down;
                Try(n, std::abs(Dist));
            }
        }
    }
    return Best;
}

// ---------------------------------------------------------------------------------------------
// Box splitting: boxes of a 32 x 32 x 32 histogram (5 bits a channel), the box with the
// largest error split along the axis that leaves the least error, until N boxes exist.

class TBoxQuantizer {
public:
    void Build(TPicture& Source, int ColorCount, std::vector<TRGBPixel>& Palette);
    int Map(TRGBPixel c) const { return FCellMap[CellOf(c.r >> 3, c.g >> 3, c.b >> 3)]; }

private:
    static constexpr int Bins = 32;
    static constexpr double NoSplit = 17523.6; // above any real error sum

    struct TBox {
        double Error = 0;
        double Mean[3] = {0, 0, 0}; // red, green, blue, in 5-bit units
        int64_t Count = 0;
        int64_t Hist[3][Bins] = {};
        int Lower[3] = {0, 0, 0};
        int Upper[3] = {Bins, Bins, Bins}; // exclusive
    };

    static size_t CellOf(int r, int g, int b) { return size_t(r << 10 | g << 5 | b); }
    void ComputeStats(TBox& Box) const;
    bool SplitAlong(const TBox& Box, int Axis, TBox& Lower, TBox& Upper) const;
    bool Split(int Index, int NewIndex);

    std::vector<uint64_t> FHistogram = std::vector<uint64_t>(size_t(Bins * Bins * Bins), 0);
    std::vector<TBox> FBoxes;
    std::vector<uint8_t> FCellMap = std::vector<uint8_t>(size_t(Bins * Bins * Bins), 0);
    int64_t FTotal = 0;
};

void TBoxQuantizer::ComputeStats(TBox& Box) const {
    if (Box.Count == 0) {
        Box.Error = 0;
        return;
    }
    double Error = 0;
    for (int a = 0; a < 3; ++a) {
        double s1 = 0, s2 = 0;
        for (int j = Box.Lower[a]; j < Box.Upper[a]; ++j) {
            s1 += double(j) * double(Box.Hist[a][j]);
            s2 += double(j) * j * double(Box.Hist[a][j]);
        }
        Box.Mean[a] = s1 / double(Box.Count);
        Error += s2 - Box.Mean[a] * Box.Mean[a] * double(Box.Count);
    }
    Box.Error = Error / double(FTotal);
}

// Splits Box along one axis where the weighted distance of the lower part's mean from the box
// mean peaks; then rebuilds both halves' marginals, tightens their bounds and recomputes their
// statistics.
bool TBoxQuantizer::SplitAlong(const TBox& Box, int Axis, TBox& Lower, TBox& Upper) const {
    const int Lo = Box.Lower[Axis], Hi = Box.Upper[Axis];
    if (Lo + 1 >= Hi) return false;
    const double m = Box.Mean[Axis];
    const int64_t n = Box.Count;
    const int64_t* h = Box.Hist[Axis];
    const int First = RoundEven((Lo + m) * 0.5);
    const int Last = std::min(RoundEven((Hi + m) * 0.5), Hi - 1);
    int64_t Cum = 0;
    for (int j = Lo; j < First; ++j) Cum += h[j];
    int Best = First;
    int64_t BestCount = n;
    double BestCrit = -1, s = 0;
    for (int j = First; j <= Last; ++j) {
        Cum += h[j];
        if (Cum == n) break;
        s += double(h[j]) * j / double(n);
        const double Crit = double(Cum) / double(n - Cum) * (m - s) * (m - s);
        if (Crit > BestCrit) {
            BestCrit = Crit;
            Best = j;
            BestCount = Cum;
        }
    }
    if (BestCount <= 0 || BestCount >= n) return false;
    Lower = Box;
    Upper = Box;
    Lower.Count = BestCount;
    Lower.Upper[Axis] = Best + 1;
    Upper.Count = n - BestCount;
    Upper.Lower[Axis] = Best + 1;

    std::memset(Lower.Hist, 0, sizeof Lower.Hist);
    for (int r = Lower.Lower[0]; r < Lower.Upper[0]; ++r)
        for (int g = Lower.Lower[1]; g < Lower.Upper[1]; ++g)
            for (int b = Lower.Lower[2]; b < Lower.Upper[2]; ++b) {
                const int64_t c = int64_t(FHistogram[CellOf(r, g, b)]);
                if (!c) continue;
                Lower.Hist[0][r] += c;
                Lower.Hist[1][g] += c;
                Lower.Hist[2][b] += c;
            }
    for (int a = 0; a < 3; ++a)
        for (int j = 0; j < Bins; ++j) Upper.Hist[a][j] -= Lower.Hist[a][j];
    for (TBox* Half : {&Lower, &Upper}) {
        for (int a = 0; a < 3; ++a) {
            int First = Half->Upper[a], Last = Half->Lower[a] - 1;
            for (int j = Half->Lower[a]; j < Half->Upper[a]; ++j)
                if (Half->Hist[a][j]) {
                    First = std::min(First, j);
                    Last = j;
                }
            if (Last >= First) {
                Half->Lower[a] = First;
                Half->Upper[a] = Last + 1;
            }
        }
        ComputeStats(*Half);
    }
    return true;
}

// Splits box Index into itself and box NewIndex along the axis whose halves leave the least
// error (red, green, blue first on ties). A box that cannot be split gets error 0.
bool TBoxQuantizer::Split(int Index, int NewIndex) {
    TBox& Box = FBoxes[size_t(Index)];
    if (Box.Error == 0 || Box.Count == 0) {
        Box.Error = 0;
        return false;
    }
    TBox Lower[3], Upper[3];
    double Score[3];
    for (int a = 0; a < 3; ++a)
        Score[a] =
            SplitAlong(Box, a, Lower[a], Upper[a]) ? Lower[a].Error + Upper[a].Error : NoSplit;
    int Axis = -1;
    for (int a = 0; a < 3 && Axis < 0; ++a)
        if (Score[a] < NoSplit && Score[a] <= Score[(a + 1) % 3] && Score[a] <= Score[(a + 2) % 3])
            Axis = a;
    if (Axis < 0) {
        Box.Error = 0;
        return false;
    }
    FBoxes[size_t(NewIndex)] = Upper[Axis];
    FBoxes[size_t(Index)] = Lower[Axis];
    return true;
}

void TBoxQuantizer::Build(TPicture& Source, int ColorCount, std::vector<TRGBPixel>& Palette) {
    const int W = Source.Width(), H = Source.Height();
    FBoxes.assign(size_t(ColorCount), TBox{});
    TBox& Whole = FBoxes[0];
    {
        TReadOnlyRows Rows(Source);
        for (int y = 0; y < H; ++y) {
            const uint8_t* p = Rows.Row(y);
            for (int x = 0; x < W; ++x, p += 3) {
                const int b = p[0] >> 3, g = p[1] >> 3, r = p[2] >> 3;
                ++FHistogram[CellOf(r, g, b)];
                ++Whole.Hist[0][r];
                ++Whole.Hist[1][g];
                ++Whole.Hist[2][b];
            }
        }
    }
    FTotal = int64_t(W) * H;
    Whole.Count = FTotal;
    ComputeStats(Whole);

    int Count = 1;
    while (Count < ColorCount) {
        int Largest = -1;
        for (int k = 0; k < Count; ++k)
            if (FBoxes[size_t(k)].Error > 0 &&
                (Largest < 0 || FBoxes[size_t(k)].Error > FBoxes[size_t(Largest)].Error))
                Largest = k;
        if (Largest < 0) break;
        if (Split(Largest, Count)) ++Count;
    }
    FBoxes.resize(size_t(Count));

    Palette.resize(size_t(Count));
    for (int k = 0; k < Count; ++k) {
        const TBox& Box = FBoxes[size_t(k)];
        Palette[size_t(k)] =
            MakeRGB(uint8_t(RoundEven(8 * Box.Mean[0])), uint8_t(RoundEven(8 * Box.Mean[1])),
                    uint8_t(RoundEven(8 * Box.Mean[2])));
        for (int r = Box.Lower[0]; r < Box.Upper[0]; ++r)
            for (int g = Box.Lower[1]; g < Box.Upper[1]; ++g)
                for (int b = Box.Lower[2]; b < Box.Upper[2]; ++b)
                    FCellMap[CellOf(r, g, b)] = uint8_t(k);
    }
}

// ---------------------------------------------------------------------------------------------
// TQuantizer

TQuantizer::TQuantizer(TPicture& Source, int ColorCount)
    : FColorCount(std::clamp(ColorCount, 1, 256)) {
    const TPixelKind Kind = Source.PixelKind();
    FGrey = IsGreySource(Source);
    if (!FGrey && Kind == pk24RGB) {
        if (CollectExactPalette(Source)) {
            FWay = TWay::Exact;
        } else if (FColorCount >= 128) {
            FWay = TWay::Neural;
            FNeural = std::make_unique<TNeuralQuantizer>(FColorCount);
            FNeural->Learn(Source);
            FNeural->Finish(FPalette);
        } else {
            FWay = TWay::Boxes;
            FBoxes = std::make_unique<TBoxQuantizer>();
            FBoxes->Build(Source, FColorCount, FPalette);
        }
    } else if (Kind == pk8p) {
        FWay = TWay::SourcePalette;
        for (int i = 0; i < Source.PaletteCount(); ++i)
            FSourcePalette.push_back(Source.PaletteEntry(i));
        FPalette.assign(FSourcePalette.begin(),
                        FSourcePalette.begin() +
                            std::min<ptrdiff_t>(FColorCount, ptrdiff_t(FSourcePalette.size())));
    } else if (FGrey) {
        FWay = TWay::GreyRamp;
        FPalette.resize(size_t(FColorCount));
        for (int q = 0; q < FColorCount; ++q) {
            const uint8_t v = uint8_t(256.0 / FColorCount * q);
            FPalette[size_t(q)] = MakeRGB(v, v, v);
        }
    }
}

TQuantizer::~TQuantizer() = default;

// Scans the pixels in order; fails as soon as a colour beyond N appears.
bool TQuantizer::CollectExactPalette(TPicture& Source) {
    const int W = Source.Width(), H = Source.Height();
    FExactKeys.assign(ExactTableSize, -1);
    FExactIndexes.assign(ExactTableSize, -1);
    TReadOnlyRows Rows(Source);
    for (int y = 0; y < H; ++y) {
        const uint8_t* Row = Rows.Row(y);
        for (int x = 0; x < W; ++x) {
            const TRGBPixel c = PixelAt(Row, x);
            const int32_t Key = ColorKey(c);
            size_t Slot = ExactSlot(Key);
            while (FExactKeys[Slot] != Key && FExactKeys[Slot] != -1)
                Slot = (Slot + 1) & (ExactTableSize - 1);
            if (FExactKeys[Slot] == Key) continue;
            if (int(FPalette.size()) == FColorCount) {
                FPalette.clear();
                FExactKeys.clear();
                FExactIndexes.clear();
                return false;
            }
            FExactKeys[Slot] = Key;
            FExactIndexes[Slot] = int16_t(FPalette.size());
            FPalette.push_back(c);
        }
    }
    return true;
}

int TQuantizer::MapColor(TRGBPixel Colour) const {
    if (FWay == TWay::Exact) {
        const int32_t Key = ColorKey(Colour);
        for (size_t Slot = ExactSlot(Key); FExactKeys[Slot] != -1;
             Slot = (Slot + 1) & (ExactTableSize - 1))
            if (FExactKeys[Slot] == Key) return FExactIndexes[Slot];
        return -1;
    }
    if (FGrey) return int(Colour.r * double(FColorCount) / 256.0);
    if (FWay == TWay::Neural) return FNeural->Search(Colour.b, Colour.g, Colour.r);
    if (FWay == TWay::Boxes) return FBoxes->Map(Colour);
    if (FWay == TWay::SourcePalette) {
        for (size_t i = 0; i < FSourcePalette.size(); ++i)
            if (FSourcePalette[i] == Colour) return int(i);
        return int(FSourcePalette.size());
    }
    return 0;
}

} // namespace korvo
