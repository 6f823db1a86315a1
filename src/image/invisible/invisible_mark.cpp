// Embedding and detection of the invisible mark.
//
// The mark lives in a normalised picture: the luminance resampled so that its shorter edge has
// GridSize pixels, so that a resized copy maps back to nearly the same grid. A keyed tile of
// chips (sync and coded payload) repeats over that grid, scaled by how busy the picture is
// around each point, and goes back to the full picture as a smooth change of luminance.
//
// The detector whitens the normalised luminance, finds the tiling's lattice (and so scale and
// turn) as peaks of its autocorrelation, folds every tile onto one, finds the tile's shift
// (and so a crop's offset) by correlation with the sync pattern, and decodes the payload.
#include "image/invisible/invisible_mark.h"

#include "image/invisible/fft.h"
#include "image/invisible/luma_grid.h"
#include "image/invisible/payload_code.h"
#include "image/invisible/tile_pattern.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace korvo {

using namespace invisible;

namespace {

// ---- embedding --------------------------------------------------------------------------------

// The chip's amplitude in grey levels is the local activity (mean |whitened luminance| around
// the point) times ActivityGain, within MinStrength..MaxStrength: flat areas get little, busy
// ones more, where the eye does not see it.
constexpr int ActivityRadius = 4;
constexpr float ActivityGain = 1.0f;
constexpr float MinStrength = 0.6f, MaxStrength = 6.0f;
// The whole mark is scaled down when its mean square would bring the picture below this.
constexpr double TargetPsnr = 42.0;

// ---- detection ---------------------------------------------------------------------------------

// The whitened luminance is divided by its local activity plus Softness and limited to
// +-Clip, so that no edge outweighs the many chips around it.
constexpr float Softness = 1.0f;
constexpr float Clip = 3.0f;
// The scales (picture relative to the one marked, after normalising both) and turns searched.
constexpr double MinScale = 0.6, MaxScale = 1.75, ScaleStep = 1.0045;
constexpr double MaxAngle = 15.0, AngleStep = 0.25;
// Lattice candidates examined in full, best first.
constexpr int Candidates = 6;
// The sync peak, in standard deviations of the correlation over every shift, that a mark needs.
// Unmarked pictures stay below 5.6 (568 measured), marked ones after every attack above 7.
constexpr double SyncThreshold = 6.0;
// The best candidate's geometry is sharpened when its sync peak reaches RefineThreshold.
constexpr double RefineThreshold = 4.0;
constexpr int RefineRounds = 3;

double SquareMean(const std::vector<float>& v) {
    double s = 0;
    for (const float x : v) s += double(x) * x;
    return v.empty() ? 0 : s / double(v.size());
}

} // namespace

TInvisibleEmbedding EmbedInvisibleMark(TPicture& Picture, uint32_t Id, std::string_view Key) {
    TInvisibleEmbedding Result;
    const int W = Picture.Width(), H = Picture.Height();
    if (Id == 0) {
        Result.Problem = "the ID must be 1 to 4294967295";
        return Result;
    }
    if (!CanCarryInvisibleMark(Picture.PixelKind())) {
        Result.Problem =
            std::string("cannot mark pictures of kind ") + PixelKindName(Picture.PixelKind());
        return Result;
    }
    if (W < 16 || H < 16) {
        Result.Problem = "the picture is too small to mark";
        return Result;
    }
    int GW = 0, GH = 0;
    GridSizeFor(W, H, GridSize, GW, GH);
    TGrid Luma, Whitened, Activity;
    // The luminance only sets the mark's strength: a thinned read measures it well enough.
    ReadLuma(Picture, GW, GH, Luma, std::max(1, std::min(W, H) / GridSize / 2));
    Whiten(Luma, Whitened);
    LocalActivity(Whitened, ActivityRadius, Activity);

    const uint64_t Seed = KeySeed(Key.empty() ? DefaultKey : Key);
    const TTileLayout Layout(Seed);
    const std::vector<uint8_t> Coded = EncodePayload(Id, Seed);
    std::vector<float> Tile = Layout.Render(&Coded);
    const float Unit = float(1 / std::sqrt(SquareMean(Tile)));
    for (float& v : Tile) v *= Unit;

    TGrid Delta;
    Delta.Define(GW, GH);
    for (int y = 0; y < GH; ++y) {
        const float* TileRow = &Tile[size_t(y % TileSize) * TileSize];
        for (int x = 0; x < GW; ++x) {
            const float Strength =
                std::clamp(ActivityGain * Activity.At(x, y), MinStrength, MaxStrength);
            Delta.At(x, y) = Strength * TileRow[x % TileSize];
        }
    }
    const double Allowed = 255.0 * 255.0 / std::pow(10.0, TargetPsnr / 10);
    const double Power = SquareMean(Delta.Values);
    if (Power > Allowed) {
        const float Scale = float(std::sqrt(Allowed / Power));
        for (float& v : Delta.Values) v *= Scale;
    }
    const double Squares = AddDelta(Picture, Delta);
    const double Mse = Squares / (double(W) * H * (Picture.PixelKind() == pk24RGB ? 3 : 1));
    Result.Psnr =
        Mse > 0 ? 10 * std::log10(255.0 * 255.0 / Mse) : std::numeric_limits<double>::infinity();
    Result.Done = true;
    return Result;
}

namespace {

// The normalised luminance, whitened and evened out: what the detector works on.
void DetectionGrid(TPicture& Picture, TGrid& Out) {
    int GW = 0, GH = 0;
    GridSizeFor(Picture.Width(), Picture.Height(), GridSize, GW, GH);
    TGrid Luma, Activity;
    ReadLuma(Picture, GW, GH, Luma);
    Whiten(Luma, Out);
    LocalActivity(Out, ActivityRadius, Activity);
    for (size_t i = 0; i < Out.Values.size(); ++i)
        Out.Values[i] = std::clamp(Out.Values[i] / (Activity.Values[i] + Softness), -Clip, Clip);
}

// The autocorrelation of the grid's centre (at most Size - MaxLag a side, so that lags up to
// MaxLag do not wrap), normalised to 1 at lag 0 and smoothed, for lags up to MaxLag on each
// axis.
struct TAutocorrelation {
    int MaxLag = 0, Size = 0;  // Size = 2 MaxLag + 1
    std::vector<float> Values; // lag (dx, dy) at (dx + MaxLag, dy + MaxLag)
    float At(double x, double y) const {
        x += MaxLag, y += MaxLag;
        if (x < 0 || y < 0 || x >= Size - 1 || y >= Size - 1) return 0;
        const int x0 = int(x), y0 = int(y);
        const float tx = float(x - x0), ty = float(y - y0);
        const float* r0 = &Values[size_t(y0) * size_t(Size) + size_t(x0)];
        const float* r1 = r0 + Size;
        return (r0[0] * (1 - tx) + r0[1] * tx) * (1 - ty) + (r1[0] * (1 - tx) + r1[1] * tx) * ty;
    }
};

// The lattice points (in tiles) whose lags the search adds up, one of each pair +-v.
constexpr std::array<std::array<int, 2>, 10> LatticePoints = {
    {{1, 0}, {0, 1}, {1, 1}, {1, -1}, {2, 0}, {0, 2}, {2, 1}, {1, 2}, {2, -1}, {1, -2}}};

// Shapes the power spectrum of the whitened grid so that the tiling's lattice of narrow peaks
// stands out: each frequency divided by the mean power around it (a picture's own spectrum is
// broad and becomes flat, banding in a sky or a texture included), limited so that a few strong
// peaks (the 8 x 8 blocks of JPEG, a fence) cannot outweigh the mark's hundreds.
void FlattenSpectrum(std::vector<float>& Power, int Size) {
    const int Half = Size / 2 + 1;
    constexpr int Radius = 4;
    constexpr float Limit = 8;
    // Means over (2 Radius + 1) squares: along the rows (clipped at the ends), then down the
    // columns (cyclic, as the vertical frequencies are).
    std::vector<float> Across(Power.size());
    for (int y = 0; y < Size; ++y) {
        const float* p = &Power[size_t(y) * size_t(Half)];
        float* o = &Across[size_t(y) * size_t(Half)];
        double Sum = 0;
        int Count = 0;
        for (int x = 0; x < std::min(Radius, Half); ++x) Sum += p[x], ++Count;
        for (int x = 0; x < Half; ++x) {
            if (x + Radius < Half) Sum += p[x + Radius], ++Count;
            if (x - Radius - 1 >= 0) Sum -= p[x - Radius - 1], --Count;
            o[x] = float(Sum / Count);
        }
    }
    std::vector<double> Column(static_cast<size_t>(Size));
    double Total = 0;
    for (const float v : Power) Total += v;
    const float Floor = float(1e-9 * Total / double(Power.size()) + 1e-30);
    for (int x = 0; x < Half; ++x) {
        double Sum = 0;
        for (int d = -Radius; d <= Radius; ++d)
            Sum += Across[size_t((d + Size) % Size) * size_t(Half) + size_t(x)];
        for (int y = 0; y < Size; ++y) {
            Column[size_t(y)] = Sum / (2 * Radius + 1);
            Sum += Across[size_t((y + Radius + 1) % Size) * size_t(Half) + size_t(x)];
            Sum -= Across[size_t((y - Radius + Size) % Size) * size_t(Half) + size_t(x)];
        }
        for (int y = 0; y < Size; ++y) {
            float& v = Power[size_t(y) * size_t(Half) + size_t(x)];
            v = std::min(Limit, v / (float(Column[size_t(y)]) + Floor));
        }
    }
}

TAutocorrelation Autocorrelation(const TGrid& Grid) {
    constexpr int Transform = 1024;
    TAutocorrelation A;
    A.MaxLag = int(std::ceil(MaxScale * TileSize * std::sqrt(5.0))) + 2;
    A.Size = 2 * A.MaxLag + 1;
    const int UseW = std::min(Grid.Width, Transform - A.MaxLag);
    const int UseH = std::min(Grid.Height, Transform - A.MaxLag);
    const int x0 = (Grid.Width - UseW) / 2, y0 = (Grid.Height - UseH) / 2;
    double Mean = 0;
    for (int y = 0; y < UseH; ++y)
        for (int x = 0; x < UseW; ++x) Mean += Grid.At(x0 + x, y0 + y);
    Mean /= double(UseW) * UseH;
    std::vector<float> Data(size_t(Transform) * Transform);
    for (int y = 0; y < UseH; ++y)
        for (int x = 0; x < UseW; ++x)
            Data[size_t(y) * Transform + size_t(x)] = float(Grid.At(x0 + x, y0 + y) - Mean);
    const std::vector<float> R = Autocorrelate(
        Data, Transform, [](std::vector<float>& P) { FlattenSpectrum(P, Transform); });
    const float Zero = R[0] > 0 ? R[0] : 1.0f;
    // The window of lags, smoothed by [1 2 1] on each axis so that the search's steps cannot
    // pass between the narrow peaks.
    const int S = A.Size, L = A.MaxLag, M = Transform - 1;
    const auto Raw = [&](int dx, int dy) {
        return R[size_t(dy & M) * Transform + size_t(dx & M)] / Zero;
    };
    std::vector<float> Across(size_t(S) * size_t(S + 2));
    for (int j = 0; j < S + 2; ++j)
        for (int i = 0; i < S; ++i) {
            const int dx = i - L, dy = j - L - 1;
            Across[size_t(j) * size_t(S) + size_t(i)] =
                0.25f * Raw(dx - 1, dy) + 0.5f * Raw(dx, dy) + 0.25f * Raw(dx + 1, dy);
        }
    A.Values.resize(size_t(S) * size_t(S));
    for (int j = 0; j < S; ++j)
        for (int i = 0; i < S; ++i)
            A.Values[size_t(j) * size_t(S) + size_t(i)] =
                0.25f * Across[size_t(j) * size_t(S) + size_t(i)] +
                0.5f * Across[size_t(j + 1) * size_t(S) + size_t(i)] +
                0.25f * Across[size_t(j + 2) * size_t(S) + size_t(i)];
    return A;
}

struct TGeometry {
    double Scale = 1, Angle = 0; // degrees
    double Score = 0;
};

double LatticeScore(const TAutocorrelation& A, double Scale, double Angle) {
    const double r = Angle * std::numbers::pi / 180;
    const double c = std::cos(r) * Scale * TileSize, s = std::sin(r) * Scale * TileSize;
    double Sum = 0;
    for (const auto& [k, l] : LatticePoints) Sum += A.At(c * k - s * l, s * k + c * l);
    return Sum;
}

// The best lattice candidates: local maxima of the score over the grid of scales and turns,
// refined between grid steps by a parabola through the neighbours.
std::vector<TGeometry> FindLattices(const TAutocorrelation& A) {
    const int Scales = int(std::log(MaxScale / MinScale) / std::log(ScaleStep)) + 1;
    const int Angles = int(2 * MaxAngle / AngleStep) + 1;
    std::vector<double> Score(size_t(Scales) * size_t(Angles));
    const auto ScaleOf = [&](double i) { return MinScale * std::pow(ScaleStep, i); };
    const auto AngleOf = [&](double j) { return -MaxAngle + j * AngleStep; };
    for (int i = 0; i < Scales; ++i)
        for (int j = 0; j < Angles; ++j)
            Score[size_t(i * Angles + j)] = LatticeScore(A, ScaleOf(i), AngleOf(j));
    std::vector<TGeometry> Found;
    const auto At = [&](int i, int j) { return Score[size_t(i * Angles + j)]; };
    for (int i = 1; i + 1 < Scales; ++i)
        for (int j = 0; j < Angles; ++j) {
            const double v = At(i, j);
            bool Peak = true;
            for (int di = -2; di <= 2 && Peak; ++di)
                for (int dj = -2; dj <= 2 && Peak; ++dj) {
                    const int ii = i + di, jj = j + dj;
                    if ((di || dj) && ii >= 0 && ii < Scales && jj >= 0 && jj < Angles &&
                        At(ii, jj) > v)
                        Peak = false;
                }
            if (!Peak) continue;
            const auto Vertex = [](double a, double b, double c) {
                const double d = a - 2 * b + c;
                return d < 0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
            };
            const double di = Vertex(At(i - 1, j), v, At(i + 1, j));
            const double dj = j > 0 && j + 1 < Angles ? Vertex(At(i, j - 1), v, At(i, j + 1)) : 0;
            Found.push_back({ScaleOf(i + di), AngleOf(j + dj), v});
        }
    std::sort(Found.begin(), Found.end(),
              [](const TGeometry& a, const TGeometry& b) { return a.Score > b.Score; });
    if (Found.size() > size_t(Candidates)) Found.resize(Candidates);
    return Found;
}

// A TileSize x TileSize array and its transform.
using TTile = std::vector<float>;

std::vector<TComplex> TileTransform(const TTile& Tile) {
    std::vector<TComplex> Data(Tile.begin(), Tile.end());
    Fft2D(Data, TileSize, TileSize, false);
    return Data;
}

// Cyclic whitening of a tile, as Whiten does to the picture.
TTile WhitenTile(const TTile& Tile) {
    TTile Out(Tile.size());
    const int M = TileSize - 1;
    for (int y = 0; y < TileSize; ++y)
        for (int x = 0; x < TileSize; ++x)
            Out[size_t(y * TileSize + x)] = Tile[size_t(y * TileSize + x)] -
                                            0.25f * (Tile[size_t(y * TileSize + ((x - 1) & M))] +
                                                     Tile[size_t(y * TileSize + ((x + 1) & M))] +
                                                     Tile[size_t(((y - 1) & M) * TileSize + x)] +
                                                     Tile[size_t(((y + 1) & M) * TileSize + x)]);
    return Out;
}

// C(d) = sum over p of Tile(p) Template(p + d), for every cyclic shift d, from the transforms.
TTile Correlate(const std::vector<TComplex>& TileSpectrum, const std::vector<TComplex>& Template) {
    std::vector<TComplex> Data(TileSpectrum.size());
    for (size_t i = 0; i < Data.size(); ++i) {
        const TComplex a = TileSpectrum[i], b = Template[i];
        Data[i] = TComplex(a.real() * b.real() + a.imag() * b.imag(),
                           a.real() * b.imag() - a.imag() * b.real());
    }
    Fft2D(Data, TileSize, TileSize, true);
    TTile Out(Data.size());
    for (size_t i = 0; i < Data.size(); ++i) Out[i] = Data[i].real();
    return Out;
}

float Bilinear(const TTile& t, double x, double y) {
    const double fx = std::floor(x), fy = std::floor(y);
    const double tx = x - fx, ty = y - fy;
    const int M = TileSize - 1;
    const int x0 = int(fx) & M, y0 = int(fy) & M, x1 = (x0 + 1) & M, y1 = (y0 + 1) & M;
    const auto v = [&](int xx, int yy) { return t[size_t(yy * TileSize + xx)]; };
    return float((v(x0, y0) * (1 - tx) + v(x1, y0) * tx) * (1 - ty) +
                 (v(x0, y1) * (1 - tx) + v(x1, y1) * tx) * ty);
}

// What the key makes of the detector: the layout and the transforms of its templates.
struct TKeyed {
    uint64_t Seed;
    TTileLayout Layout;
    std::vector<TComplex> Sync, Chip;
    explicit TKeyed(uint64_t s) : Seed(s), Layout(s) {
        Sync = TileTransform(WhitenTile(Layout.Render(nullptr)));
        TTile One(size_t(TileSize) * TileSize);
        for (int y = 0; y < CellSize; ++y)
            for (int x = 0; x < CellSize; ++x) One[size_t(y * TileSize + x)] = 1;
        SmoothTile(One);
        Chip = TileTransform(WhitenTile(One));
    }
};

// The grid folded onto one tile for a geometry: every grid point taken to mark coordinates
// (about the grid's centre, which halves how far a small error in scale or turn carries) and
// spread bilinearly over the four tile pixels around it; each tile pixel the mean of what it
// got. Coordinates are kept in fixed point with 16 fractional bits, so that wrapping into the
// tile is a mask.
TTile Fold(const TGrid& Grid, double Scale, double Angle) {
    const double r = Angle * std::numbers::pi / 180;
    // Mark coordinates of a grid point: the inverse turn, then the inverse scale.
    const double a = std::cos(r) / Scale, b = std::sin(r) / Scale;
    constexpr double One = 65536;
    constexpr uint32_t Wrap = uint32_t(TileSize) * 65536 - 1;
    const double cx = Grid.Width / 2.0, cy = Grid.Height / 2.0;
    const auto Fixed = [](double v) { return uint32_t(int64_t(std::llround(v * One))); };
    const uint32_t du = Fixed(a), dv = Fixed(-b);
    TTile Sum(size_t(TileSize) * TileSize), Weight(Sum.size());
    const int M = TileSize - 1;
    for (int y = 0; y < Grid.Height; ++y) {
        uint32_t u = Fixed(-a * cx + b * (y - cy)), v = Fixed(b * cx + a * (y - cy));
        const float* Row = &Grid.Values[size_t(y) * size_t(Grid.Width)];
        for (int x = 0; x < Grid.Width; ++x, u += du, v += dv) {
            const uint32_t uw = u & Wrap, vw = v & Wrap;
            const int u0 = int(uw >> 16), v0 = int(vw >> 16);
            const int u1 = (u0 + 1) & M, v1 = (v0 + 1) & M;
            const float tu = float(uw & 0xFFFF) * (1.0f / 65536),
                        tv = float(vw & 0xFFFF) * (1.0f / 65536);
            const float g = Row[x];
            const float w00 = (1 - tu) * (1 - tv), w10 = tu * (1 - tv), w01 = (1 - tu) * tv,
                        w11 = tu * tv;
            float* s0 = &Sum[size_t(v0 * TileSize)];
            float* s1 = &Sum[size_t(v1 * TileSize)];
            float* k0 = &Weight[size_t(v0 * TileSize)];
            float* k1 = &Weight[size_t(v1 * TileSize)];
            s0[u0] += w00 * g, k0[u0] += w00;
            s0[u1] += w10 * g, k0[u1] += w10;
            s1[u0] += w01 * g, k1[u0] += w01;
            s1[u1] += w11 * g, k1[u1] += w11;
        }
    }
    double Mean = 0;
    for (size_t i = 0; i < Sum.size(); ++i) {
        Sum[i] = Weight[i] > 0 ? Sum[i] / Weight[i] : 0.0f;
        Mean += Sum[i];
    }
    Mean /= double(Sum.size());
    for (float& v : Sum) v -= float(Mean);
    return Sum;
}

// The tile turned by a quarter turn Turns times: pixel p takes the value at (-y, x) for one.
TTile Turned(const TTile& Tile, int Turns) {
    TTile Out = Tile;
    const int M = TileSize - 1;
    for (int t = 0; t < Turns; ++t) {
        TTile Next(Out.size());
        for (int y = 0; y < TileSize; ++y)
            for (int x = 0; x < TileSize; ++x)
                Next[size_t(y * TileSize + x)] = Out[size_t(x * TileSize + ((-y) & M))];
        Out.swap(Next);
    }
    return Out;
}

// The sync found in a folded tile: the best quarter turn and shift.
struct TSync {
    double Score = -1e9; // peak in standard deviations
    int Turns = 0;
    double ShiftX = 0, ShiftY = 0;
    TTile Folded; // turned
};

TSync FindSync(const TTile& Folded, const TKeyed& Keyed) {
    TSync Best;
    for (int Turns = 0; Turns < 4; ++Turns) {
        TTile Tile = Turned(Folded, Turns);
        const TTile C = Correlate(TileTransform(Tile), Keyed.Sync);
        double Mean = 0, Square = 0;
        size_t Top = 0;
        for (size_t i = 0; i < C.size(); ++i) {
            Mean += C[i], Square += double(C[i]) * C[i];
            if (C[i] > C[Top]) Top = i;
        }
        Mean /= double(C.size());
        const double Deviation =
            std::sqrt(std::max(Square / double(C.size()) - Mean * Mean, 1e-30));
        const double Score = (C[Top] - Mean) / Deviation;
        if (Score <= Best.Score) continue;
        Best.Score = Score;
        Best.Turns = Turns;
        const int x = int(Top) % TileSize, y = int(Top) / TileSize, M = TileSize - 1;
        const auto Vertex = [](double a, double b, double c) {
            const double d = a - 2 * b + c;
            return d < 0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
        };
        Best.ShiftX = x + Vertex(C[size_t(y * TileSize + ((x - 1) & M))], C[Top],
                                 C[size_t(y * TileSize + ((x + 1) & M))]);
        Best.ShiftY = y + Vertex(C[size_t(((y - 1) & M) * TileSize + x)], C[Top],
                                 C[size_t(((y + 1) & M) * TileSize + x)]);
        Best.Folded = std::move(Tile);
    }
    return Best;
}

TDecodedPayload ReadPayload(const TSync& Sync, const TKeyed& Keyed) {
    const TTile G = Correlate(TileTransform(Sync.Folded), Keyed.Chip);
    std::vector<float> Soft(CodedBits, 0.0f);
    const auto& Bits = Keyed.Layout.CellBit();
    const auto& Signs = Keyed.Layout.CellSign();
    for (int cy = 0; cy < TileCells; ++cy)
        for (int cx = 0; cx < TileCells; ++cx) {
            const size_t Cell = size_t(cy * TileCells + cx);
            if (Bits[Cell] < 0) continue;
            Soft[size_t(Bits[Cell])] +=
                Signs[Cell] * Bilinear(G, Sync.ShiftX - cx * CellSize, Sync.ShiftY - cy * CellSize);
        }
    return DecodePayload(Soft, Keyed.Seed);
}

} // namespace

TInvisibleDetection DetectInvisibleMark(TPicture& Picture, std::string_view Key) {
    TInvisibleDetection Result;
    if (!CanCarryInvisibleMark(Picture.PixelKind()) || Picture.Width() < 16 ||
        Picture.Height() < 16)
        return Result;
    TGrid Grid;
    DetectionGrid(Picture, Grid);
    const TKeyed Keyed(KeySeed(Key.empty() ? DefaultKey : Key));
    const std::vector<TGeometry> Lattices = FindLattices(Autocorrelation(Grid));
    // Every candidate's sync at the lattice's own estimate; the best one is then sharpened.
    struct TTried {
        TGeometry At;
        TSync Sync;
    };
    std::vector<TTried> Tried;
    for (const TGeometry& g : Lattices)
        Tried.push_back({g, FindSync(Fold(Grid, g.Scale, g.Angle), Keyed)});
    std::stable_sort(Tried.begin(), Tried.end(),
                     [](const TTried& a, const TTried& b) { return a.Sync.Score > b.Sync.Score; });
    if (!Tried.empty() && Tried[0].Sync.Score >= RefineThreshold) {
        // A pattern search on the sync peak: a step in scale or turn is kept when the peak
        // rises, and the steps are halved when none does.
        TTried& Best = Tried[0];
        double StepScale = 0.002, StepAngle = 0.12;
        for (int Round = 0; Round < RefineRounds; ++Round) {
            bool Moved = false;
            for (const auto& [ds, da] :
                 {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
                const double s = Best.At.Scale * (1 + ds * StepScale),
                             a = Best.At.Angle + da * StepAngle;
                TSync Try = FindSync(Fold(Grid, s, a), Keyed);
                if (Try.Score > Best.Sync.Score) {
                    Best.Sync = std::move(Try);
                    Best.At.Scale = s, Best.At.Angle = a;
                    Moved = true;
                }
            }
            if (!Moved) StepScale /= 2, StepAngle /= 2;
        }
    }
    for (const TTried& t : Tried) {
        if (t.Sync.Score > Result.SyncScore) {
            Result.SyncScore = t.Sync.Score;
            Result.Scale = t.At.Scale;
            Result.Angle = t.At.Angle + 90.0 * t.Sync.Turns;
        }
        if (t.Sync.Score < SyncThreshold) continue;
        const TDecodedPayload Payload = ReadPayload(t.Sync, Keyed);
        if (!Payload.CheckPassed) continue;
        Result.Found = true;
        Result.Id = Payload.Id;
        Result.Confidence = std::max(0.0, 2 * Payload.Agreement - 1);
        Result.SyncScore = t.Sync.Score;
        Result.Scale = t.At.Scale;
        Result.Angle = t.At.Angle + 90.0 * t.Sync.Turns;
        break;
    }
    return Result;
}

} // namespace korvo
