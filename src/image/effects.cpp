// The transparent colour key, the Gaussian blur and the soft and inner shadows.
#include "image/effects.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace korvo {

namespace {

// Sets a picture's row access mode for a stretch of work and restores it afterwards. A row
// still mapped under the old mode is released first, so that a pending write is not lost, and
// the last row mapped under the new mode is released at the end.
class TRowModeScope {
public:
    TRowModeScope(TPicture& Picture, uint8_t Mode)
        : FPicture(Picture), FSaved(Picture.RowAccessMode) {
        Picture.ReleaseMappedRow();
        Picture.RowAccessMode = Mode;
    }
    ~TRowModeScope() {
        FPicture.ReleaseMappedRow();
        FPicture.RowAccessMode = FSaved;
    }
    TRowModeScope(const TRowModeScope&) = delete;
    TRowModeScope& operator=(const TRowModeScope&) = delete;

private:
    TPicture& FPicture;
    uint8_t FSaved;
};

// Whole-row transfers that cost one file read or one file write per row in the temp-file
// location: a read never writes the row back, a write never reads it first.
void ReadRow(TPicture& Picture, int y, uint8_t* Dest, size_t Bytes) {
    Picture.RowAccessMode = 1;
    std::memcpy(Dest, Picture.RowPointer(y), Bytes);
    Picture.ReleaseMappedRow();
}

void WriteRow(TPicture& Picture, int y, const uint8_t* Source, size_t Bytes) {
    Picture.RowAccessMode = 2;
    std::memcpy(Picture.RowPointer(y), Source, Bytes);
    Picture.ReleaseMappedRow();
}

// The three steps of one filtered line, written as plain loops over bytes so that the
// compiler can vectorise them. The kernel is symmetric, so the taps at -j and +j share one
// multiplication; the sums are exact, hence equal to adding every tap on its own. Products are
// 16 x 16 -> 32 bits (a pair of samples is at most 510; a weight off the centre is at most
// 32768, the centre weight at most 65536), which vector units multiply fastest.
void StartSums(uint32_t* __restrict Sums, const uint8_t* __restrict Centre, uint32_t K0,
               size_t Count) {
    if (K0 > 0xFFFF) { // a radius so small that the kernel is the centre alone
        for (size_t i = 0; i < Count; ++i) Sums[i] = 32768u + (uint32_t(Centre[i]) << 16);
        return;
    }
    const uint16_t K = uint16_t(K0);
    for (size_t i = 0; i < Count; ++i) Sums[i] = 32768u + uint32_t(K) * uint16_t(Centre[i]);
}

void AddTapPair(uint32_t* __restrict Sums, const uint8_t* __restrict Before,
                const uint8_t* __restrict After, uint32_t Weight, size_t Count) {
    const uint16_t K = uint16_t(Weight);
    for (size_t i = 0; i < Count; ++i) Sums[i] += uint32_t(K) * uint16_t(Before[i] + After[i]);
}

void StoreSums(uint8_t* __restrict Out, const uint32_t* __restrict Sums, size_t Count) {
    for (size_t i = 0; i < Count; ++i) Out[i] = uint8_t((Sums[i] >> 16) & 255);
}

int Percent(int64_t Part, int64_t Whole) {
    return int(Part * 100 / Whole);
}

// True when a picture of Kind grown to Width x Height (64-bit) can be defined.
bool FitsPicture(int64_t Width, int64_t Height, TPixelKind Kind) {
    if (Width > INT_MAX || Height > INT_MAX || Width <= 0 || Height <= 0) return false;
    const int64_t RowBytes = TPicture::RowLengthFor(Width, Kind);
    return RowBytes > 0 && RowBytes <= MaxPictureBytes / Height;
}

// Moves a whole alpha plane or mask by (dx, dy), filling the vacated area with 0. A move by
// the full width or height or more leaves nothing of the plane.
void ShiftPlane(TPicture& Plane, int dx, int dy) {
    if (dx == 0 && dy == 0) return;
    const int W = Plane.Width(), H = Plane.Height();
    if (std::abs(int64_t(dx)) >= W || std::abs(int64_t(dy)) >= H)
        Plane.FillBox(0, 0, W - 1, H - 1, 0);
    else
        Plane.ShiftRegion(0, 0, W - 1, H - 1, dx, dy, 0);
}

// Copies the rows of one pk8g plane into another of the same size.
void CopyPlaneRows(TPicture& Source, TPicture& Dest) {
    TRowModeScope ReadOnly(Source, 1);
    TRowModeScope WriteOnly(Dest, 2);
    const size_t Bytes = size_t(std::min(Source.RowLength(), Dest.RowLength()));
    std::vector<uint8_t> Line(Bytes);
    const int Rows = std::min(Source.Height(), Dest.Height());
    for (int y = 0; y < Rows; ++y) {
        ReadRow(Source, y, Line.data(), Bytes);
        WriteRow(Dest, y, Line.data(), Bytes);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Gaussian kernel and blur

TGaussianKernel MakeGaussianKernel(double Radius) {
    TGaussianKernel Kernel;
    std::array<double, 2 * MaxKernelHalfWidth + 1> w{};
    double Sum = 0;
    for (int i = -MaxKernelHalfWidth; i <= MaxKernelHalfWidth; ++i) {
        const double t = double(i) / Radius;
        w[size_t(i + MaxKernelHalfWidth)] = std::exp(-t * t / 2);
        Sum += w[size_t(i + MaxKernelHalfWidth)];
    }
    // nearbyint rounds halves to even in the default rounding mode.
    for (size_t i = 0; i < w.size(); ++i)
        Kernel.Weights[i] = int32_t(std::nearbyint(w[i] * 65536 / Sum));
    int n = MaxKernelHalfWidth;
    while (n > 1 && Kernel.Weight(n) == 0 && Kernel.Weight(-n) == 0) --n;
    Kernel.HalfWidth = n;
    return Kernel;
}

void GaussianBlur(TPicture& Picture, double Radius, const TProgressFunc& Progress) {
    if (!(Radius > 0)) return;
    const TPixelKind Kind = Picture.PixelKind();
    if (Kind != pk8g && Kind != pk24RGB) return;
    const int W = Picture.Width(), H = Picture.Height();
    if (W <= 0 || H <= 0) return;

    const TGaussianKernel Kernel = MakeGaussianKernel(Radius);
    const int n = Kernel.HalfWidth;
    const size_t C = Kind == pk24RGB ? 3 : 1;
    const size_t Count = size_t(W) * C;                  // sample bytes of one row
    const size_t RowBytes = size_t(Picture.RowLength()); // with the filler bytes
    const int64_t Total = int64_t(W) + H;
    std::vector<uint32_t> Sums(Count);
    TRowModeScope Scope(Picture, Picture.RowAccessMode);

    // Horizontal pass: each row is extended by n samples at both ends that repeat its first
    // and last pixel, so the taps need no clamping.
    {
        std::vector<uint8_t> Row(RowBytes);
        std::vector<uint8_t> Padded((size_t(W) + 2 * size_t(n)) * C);
        uint8_t* Middle = Padded.data() + size_t(n) * C;
        for (int y = 0; y < H; ++y) {
            ReadRow(Picture, y, Row.data(), RowBytes);
            std::memcpy(Middle, Row.data(), Count);
            for (int i = 1; i <= n; ++i) {
                std::memcpy(Middle - size_t(i) * C, Row.data(), C);
                std::memcpy(Middle + Count + size_t(i - 1) * C, Row.data() + Count - C, C);
            }
            StartSums(Sums.data(), Middle, uint32_t(Kernel.Weight(0)), Count);
            for (int j = 1; j <= n; ++j)
                AddTapPair(Sums.data(), Middle - size_t(j) * C, Middle + size_t(j) * C,
                           uint32_t(Kernel.Weight(j)), Count);
            StoreSums(Row.data(), Sums.data(), Count);
            WriteRow(Picture, y, Row.data(), RowBytes);
            if (Progress) Progress(Percent(y, Total));
        }
    }

    // Vertical pass. Filtering a column means combining the same byte position of 2n + 1
    // neighbouring rows, so the columns are filtered all at once, one output row at a time,
    // from a ring of copies of the unfiltered rows: every row is read and written once, which
    // keeps memory access sequential and a temp-file picture to one read and one write per
    // row. Each column's result equals filtering that column on its own; the progress reports
    // of the columns are given in column order, spread evenly over the rows.
    {
        const int Ring = std::min(2 * n + 1, H);
        std::vector<uint8_t> Source(size_t(Ring) * RowBytes);
        std::vector<uint8_t> Out(RowBytes);
        auto Original = [&](int y) {
            return Source.data() + size_t(std::clamp(y, 0, H - 1) % Ring) * RowBytes;
        };
        int Loaded = 0, ColumnsReported = 0;
        for (int y = 0; y < H; ++y) {
            for (const int Last = std::min(H - 1, y + n); Loaded <= Last; ++Loaded)
                ReadRow(Picture, Loaded, Original(Loaded), RowBytes);
            StartSums(Sums.data(), Original(y), uint32_t(Kernel.Weight(0)), Count);
            for (int j = 1; j <= n; ++j)
                AddTapPair(Sums.data(), Original(y - j), Original(y + j),
                           uint32_t(Kernel.Weight(j)), Count);
            std::memcpy(Out.data(), Original(y), RowBytes); // keeps the filler bytes
            StoreSums(Out.data(), Sums.data(), Count);
            WriteRow(Picture, y, Out.data(), RowBytes);
            if (Progress) {
                const int Columns = int(int64_t(y + 1) * W / H);
                for (; ColumnsReported < Columns; ++ColumnsReported)
                    Progress(Percent(int64_t(H) + ColumnsReported, Total));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Transparent colour key

void SetTransparentColors(TPicture& Picture, TRGBPixel MinColor, TRGBPixel MaxColor, uint8_t Alpha,
                          const TProgressFunc& Progress) {
    if (Picture.IsAlphaPlane()) return;
    TPicture& Plane = *Picture.AlphaPlane();
    const TPixelKind Kind = Picture.PixelKind();
    const int W = std::min(Picture.Width(), Plane.Width());
    const int H = std::min(Picture.Height(), Plane.Height());
    if (W > 0 && H > 0) {
        const double Step = 100.0 / ((H - 1) + 0.5);
        TRowModeScope ReadOnly(Picture, 1);
        TRowModeScope ReadWrite(Plane, 3);
        for (int y = 0; y < H; ++y) {
            const uint8_t* p = Picture.RowPointer(y);
            uint8_t* a = Plane.RowPointer(y);
            if (Kind == pk24RGB) {
                for (int x = 0; x < W; ++x, p += 3) {
                    const uint8_t b = p[0], g = p[1], r = p[2];
                    if (r >= MinColor.r && r <= MaxColor.r && g >= MinColor.g && g <= MaxColor.g &&
                        b >= MinColor.b && b <= MaxColor.b)
                        a[x] = Alpha;
                }
            } else if (Kind == pk1g) {
                const int Keyed = MinColor.r == 0 ? 0 : 1;
                for (int x = 0; x < W; ++x)
                    if (((p[x >> 3] >> (7 - (x & 7))) & 1) == Keyed) a[x] = Alpha;
            }
            if (Progress) Progress(int((y + 1) * Step));
        }
    }
    Plane.RecheckOpaque();
}

// ---------------------------------------------------------------------------------------------
// Shadows

int64_t ShadowMargin(double Radius, int OffsetX, int OffsetY) {
    const int64_t Offset = std::max(std::abs(int64_t(OffsetX)), std::abs(int64_t(OffsetY)));
    double Spread = std::trunc(Radius * 5.0);
    if (!std::isfinite(Spread)) Spread = std::isnan(Spread) ? 0 : std::copysign(1e15, Spread);
    Spread = std::clamp(Spread, -1e15, 1e15);
    return std::max<int64_t>(2 * Offset + int64_t(Spread), 1);
}

void AddSoftShadow(TPicture& Picture, double Radius, int OffsetX, int OffsetY, bool AdaptSize,
                   TColor ShadowColor, const TProgressFunc& Progress) {
    if (Picture.IsAlphaPlane()) return;
    const TRGBPixel Shadow = ColorToPixel(ShadowColor);
    const int OldW = Picture.Width(), OldH = Picture.Height();
    int W = OldW, H = OldH;
    const TPixelKind Kind = Picture.PixelKind();
    const int64_t m = AdaptSize ? ShadowMargin(Radius, OffsetX, OffsetY) : 0;
    if (AdaptSize && !(FitsPicture(W + m, H + m, Kind) && FitsPicture(W + m, H + m, pk8g))) return;
    TPicture* Plane = Picture.AlphaPlane();
    Plane->SetAlphaAllOpaque(false);
    if (Picture.IsEmpty()) return;

    // The unblurred alpha, kept to decide per pixel between picture and halo.
    TPicture Original;
    Original.MemoryThreshold = Picture.MemoryThreshold;
    Original.CopyFrom(*Plane);
    if (AdaptSize) {
        Picture.ChangeCanvasSize(int(W + m), int(H + m), 0, 0, 1, 1);
        Original.ChangeCanvasSize(int(W + m), int(H + m), 0, 0, 1, 1);
        W = Picture.Width();
        H = Picture.Height();
        Plane = Picture.AlphaPlane();
        if (W != OldW + m || H != OldH + m || Original.Width() != W || Original.Height() != H ||
            Plane->Width() != W || Plane->Height() != H)
            return; // out of memory while growing
        // The grown plane is rebuilt from the grown copy: a picture living in a canvas bitmap
        // re-fits its alpha plane on its own when the bitmap is resized, without centring it.
        CopyPlaneRows(Original, *Plane);
        Plane->SetAlphaAllOpaque(false);
    }

    GaussianBlur(*Plane, Radius, Progress);
    ShiftPlane(*Plane, OffsetX, OffsetY);
    if (Kind != pk24RGB && Kind != pk1g) return;

    TRowModeScope ReadOnly(Original, 1);
    TRowModeScope PlaneReadWrite(*Plane, 3);
    TRowModeScope PictureReadWrite(Picture, 3);
    for (int y = 0; y < H; ++y) {
        const uint8_t* o = Original.RowPointer(y);
        uint8_t* a = Plane->RowPointer(y);
        uint8_t* p = Picture.RowPointer(y);
        for (int x = 0; x < W; ++x) {
            if (o[x] != 0) {
                a[x] = o[x];
            } else if (a[x] != 0) {
                if (Kind == pk24RGB)
                    std::memcpy(p + 3 * size_t(x), &Shadow, 3);
                else
                    p[x >> 3] &= uint8_t(~(0x80u >> (x & 7)));
            }
        }
    }
}

void AddInnerShadow(TPicture& Picture, double Radius, int OffsetX, int OffsetY, TColor ShadowColor,
                    const TProgressFunc& Progress) {
    if (Picture.IsAlphaPlane()) return;
    const TRGBPixel Shadow = ColorToPixel(ShadowColor);
    const int W = Picture.Width(), H = Picture.Height();
    const int64_t m = ShadowMargin(Radius, OffsetX, OffsetY);
    if (!FitsPicture(W + m, H + m, pk8g)) return;
    TPicture& Plane = *Picture.AlphaPlane();
    Plane.SetAlphaAllOpaque(false);
    if (Picture.IsEmpty()) return;

    // The mask: the alpha plane centred in a transparent margin, so that shapes touching the
    // picture's border are blurred against transparency there and get their edge tint too.
    const int h = int(m / 2);
    TPicture Mask;
    Mask.MemoryThreshold = Picture.MemoryThreshold;
    Mask.CopyFrom(Plane);
    Mask.ChangeCanvasSize(int(W + m), int(H + m), 0, 0, 1, 1);
    if (Mask.Width() != W + m || Mask.Height() != H + m) return; // out of memory
    GaussianBlur(Mask, Radius, Progress);
    ShiftPlane(Mask, OffsetX, OffsetY);
    if (Picture.PixelKind() != pk24RGB) return;

    TRowModeScope ReadOnly(Mask, 1);
    TRowModeScope ReadWrite(Picture, 3);
    for (int y = 0; y < H; ++y) {
        const uint8_t* a = Mask.RowPointer(y + h) + h;
        uint8_t* p = Picture.RowPointer(y);
        for (int x = 0; x < W; ++x, p += 3) {
            // p + floor((s - p) x w / 256) with w = 255 - a; BlendChannel shifts arithmetically.
            const int w = 255 - a[x];
            p[0] = BlendChannel(p[0], Shadow.b, w);
            p[1] = BlendChannel(p[1], Shadow.g, w);
            p[2] = BlendChannel(p[2], Shadow.r, w);
        }
    }
}

} // namespace korvo
