// DrawScaled: geometry, clipping, index tables and the plain and blending renderers.
#include "image/draw_scaled.h"

#include "image/pixel_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvo {

namespace {

// Switches a picture's row access mode to 1, the read mode, for the lifetime of the scope, and
// restores the saved mode when the scope ends. A null picture makes both steps do nothing, which
// lets the caller pass a missing alpha plane.
class TReadOnlyScope {
public:
    explicit TReadOnlyScope(TPicture* Picture) : FPicture(Picture) {
        if (FPicture) {
            FSaved = FPicture->RowAccessMode;
            FPicture->RowAccessMode = 1;
        }
    }
    // DrawScaled holds these scopes as locals, so the saved modes come back on every return path,
    // including the early ones.
    ~TReadOnlyScope() {
        if (FPicture) FPicture->RowAccessMode = FSaved;
    }

private:
    TPicture* FPicture;
    uint8_t FSaved = 3;
};

uint8_t ClampByte(int64_t v) {
    return uint8_t(std::clamp<int64_t>(v, 0, 255));
}

// Contrast factor in 16.16 fixed point.
int64_t ContrastFactor(int Contrast) {
    // Positive contrast gives 1 + Contrast/10, so 10 gives 2.0, or 131072. Negative contrast gives
    // 1 - sqrt(-Contrast)/10, so -25 gives 0.5, or 32768, and -100 gives 0.
    if (Contrast >= 0) return int64_t((Contrast / 10.0 + 1) * 65536);
    return int64_t((1 - std::sqrt(double(-Contrast)) / 10) * 65536);
}

// Reads source row Row (columns 0..Width-1) as colour triples, with the display range and
// display adjustments of the source applied.
class TSourceRowReader {
public:
    // Picks the path Row will use. Grey and float kinds with a non-empty display range are mapped
    // into 0..255. pk24RGB and pkRGB48 with display adjustments get contrast and offsets. Plain
    // pk24RGB is read in place. Everything else goes through RowToRGB with up to 256 palette
    // entries.
    TSourceRowReader(TPicture& Source) : FSource(Source) {
        FKind = Source.PixelKind();
        FWidth = Source.Width();
        for (int i = 0; i < Source.PaletteCount() && i < 256; ++i)
            FPalette[i] = Source.PaletteEntry(i);
        FRange = Source.DisplayRangeLow != Source.DisplayRangeHigh &&
                 (FKind == pk8g || FKind == pkGrey16 || FKind == pk32f);
        FAdjust = Source.HasDisplayAdjustments() && (FKind == pk24RGB || FKind == pkRGB48);
        FDirect = FKind == pk24RGB && !FAdjust;
        // The conversion buffer is needed only when rows are converted rather than read in place.
        if (!FDirect) FLine.resize(size_t(FWidth));
        FFactor = ContrastFactor(Source.DisplayContrast);
    }

    /// True when rows are the source's own bytes (pk24RGB without adjustments).
    bool Direct() const { return FDirect; }

    // Only the last converted row is cached. When upscaling repeats rows, as in 0,0,1,1, each row
    // is converted once instead of twice.
    const TRGBPixel* Row(int y) {
        if (FDirect) return reinterpret_cast<const TRGBPixel*>(FSource.RowPointer(y));
        if (y == FCachedRow) return FLine.data();
        const uint8_t* Raw = FSource.RowPointer(y);
        if (FRange)
            ReadRanged(Raw);
        else if (FAdjust)
            ReadAdjusted(Raw);
        else
            RowToRGB(Raw, FKind, FPalette, 0, FWidth, FLine.data());
        FCachedRow = y;
        return FLine.data();
    }

private:
    void ReadRanged(const uint8_t* Raw) {
        const double Low = FSource.DisplayRangeLow, High = FSource.DisplayRangeHigh;
        for (int x = 0; x < FWidth; ++x) {
            double v;
            if (FKind == pk8g)
                v = Raw[x];
            else if (FKind == pkGrey16)
                v = Raw[2 * x] | (Raw[2 * x + 1] << 8);
            else {
                float f;
                std::memcpy(&f, Raw + 4 * x, 4);
                v = f;
            }
            // Example with Low 100 and High 300: v = 200 gives (100 / 200) x 255 = 127.5, stored
            // as 127. A v of 50 is clamped to Low and gives 0. A v of 400 gives 255.
            double t = (std::min(std::max(v, Low), High) - Low) / (High - Low) * 255;
            // NaN (a NaN sample or an empty range) draws black.
            const uint8_t g = t > 0 ? (t < 255 ? uint8_t(t) : 255) : 0;
            FLine[size_t(x)] = MakeRGB(g, g, g);
        }
    }

    void ReadAdjusted(const uint8_t* Raw) {
        const int32_t* Offset = FSource.ChannelOffsets;
        const bool UseOffsets = FSource.ChannelOffsetsEnabled;
        auto Adjust8 = [&](int s, int o) {
            // Works around 128 in 16.16 fixed point. With factor 131072 and offset 0, s = 150
            // gives 2 x 22 + 128 = 172, s = 200 gives 272, clamped to 255, and s = 100 gives -56 +
            // 128 = 72, because the division truncates toward zero.
            return ClampByte(FFactor * (s + (UseOffsets ? o : 0) - 128) / 65536 + 128);
        };
        auto Adjust16 = [&](int s, int o) {
            // Works the same way around 32768, then keeps the high byte. With factor 65536 and no
            // offset, s = 40000 gives 40000 >> 8 = 156.
            return ClampByte((FFactor * (s + (UseOffsets ? o : 0) - 32768) / 65536 + 32768) >> 8);
        };
        for (int x = 0; x < FWidth; ++x) {
            TRGBPixel& p = FLine[size_t(x)];
            if (FKind == pk24RGB) {
                const uint8_t* s = Raw + 3 * x;
                // The first offset goes with the last byte of a pk24RGB triple, while pkRGB48
                // takes its samples in stored order.
                p = MakeRGB(Adjust8(s[2], Offset[0]), Adjust8(s[1], Offset[1]),
                            Adjust8(s[0], Offset[2]));
            } else {
                const uint8_t* s = Raw + 6 * x;
                p = MakeRGB(Adjust16(s[0] | (s[1] << 8), Offset[0]),
                            Adjust16(s[2] | (s[3] << 8), Offset[1]),
                            Adjust16(s[4] | (s[5] << 8), Offset[2]));
            }
        }
    }

    TPicture& FSource;
    TPixelKind FKind;
    int FWidth;
    TRGBPixel FPalette[256] = {};
    bool FRange = false, FAdjust = false, FDirect = false;
    int64_t FFactor = 65536;
    std::vector<TRGBPixel> FLine;
    // A value of -1 means no row is cached yet.
    int FCachedRow = -1;
};

// The filtered path: the source rectangle is resampled to the destination size first and then
// drawn unscaled.
void DrawFiltered(TPicture& Source, TPicture& Dest, const TDrawRequest& R, int sx, int sy, int sw,
                  int sh, int dx, int dy, int dw, int dh) {
    // Crops the source rectangle into Part and resamples it to dw x dh in Scaled. It then draws
    // Scaled through DrawScaled at 1:1, so clipping, opacity and alpha are handled by the
    // nearest-neighbour path.
    const TPixelKind Kind = Source.PixelKind();
    const bool AlphaInUse = R.UseAlpha && Source.HasAlphaPlane();
    TPicture Part;
    Part.MemoryThreshold = Source.MemoryThreshold;
    const bool Project = R.Filter == rfProjectBW || R.Filter == rfProjectWB;
    // A 1-bit source that is resampled with a colour filter is first expanded to colour.
    const TPixelKind PartKind = Kind == pk1g && !Project ? pk24RGB : Kind;
    // If a picture cannot be defined, nothing is drawn.
    if (!Part.Define(sw, sh, PartKind)) return;
    Source.CopyBlock(Part, sx, sy, 0, 0, sw, sh);
    if (AlphaInUse) Source.AlphaPlane()->CopyBlock(*Part.AlphaPlane(), sx, sy, 0, 0, sw, sh);

    TPicture Scaled;
    Scaled.MemoryThreshold = Source.MemoryThreshold;
    if (Kind == pk1g && Project) {
        // Each target pixel covers a box of source pixels: rfProjectBW keeps a black pixel
        // when any of its box is black (thin dark lines survive), rfProjectWB keeps white.
        if (!Scaled.Define(dw, dh, pk1g)) return;
        const bool KeepBlack = R.Filter == rfProjectBW;
        Scaled.FillAll(KeepBlack ? 1 : 0);
        for (int y = 0; y < dh; ++y) {
            // Box rows run from y*sh/dh to (y+1)*sh/dh, with at least one row. For sh = 10 and dh
            // = 3 the boxes are 0..2, 3..5 and 6..9. When enlarging, each box holds one source
            // row.
            int y0 = int(int64_t(y) * sh / dh),
                y1 = std::max(y0 + 1, int(int64_t(y + 1) * sh / dh));
            for (int x = 0; x < dw; ++x) {
                int x0 = int(int64_t(x) * sw / dw),
                    x1 = std::max(x0 + 1, int(int64_t(x + 1) * sw / dw));
                bool Found = false;
                for (int yy = y0; yy < y1 && yy < sh && !Found; ++yy) {
                    const uint8_t* Row = Part.RowPointer(yy);
                    for (int xx = x0; xx < x1 && xx < sw && !Found; ++xx) {
                        // Bits are read most significant first, and 1 means white. The search
                        // stops at the first pixel of the kind being kept, and only such a hit
                        // changes the pixel from the fill colour.
                        bool White = (Row[xx >> 3] >> (7 - (xx & 7))) & 1;
                        Found = KeepBlack ? !White : White;
                    }
                }
                if (Found) Scaled.FillBox(x, y, x, y, KeepBlack ? 0 : 1);
            }
        }
    } else if (Part.PixelKind() == pk24RGB) {
        ResamplePicture(Part, Scaled, dw, dh, R.Filter);
    } else {
        // Other kinds are expressed as colour, then resampled.
        TPicture Colour;
        Colour.MemoryThreshold = Source.MemoryThreshold;
        Colour.CopyFrom(Part);
        Colour.ConvertTo(pk24RGB);
        ResamplePicture(Colour, Scaled, dw, dh, R.Filter);
    }
    if (AlphaInUse && Part.HasAlphaPlane()) {
        TPicture ScaledAlpha;
        // The header lists ResamplePicture's filters as rfTriangle..rfBicubic plus nearest picks,
        // so the projection filters fall back to rfNearest for the alpha plane.
        ResamplePicture(*Part.AlphaPlane(), ScaledAlpha, dw, dh, Project ? rfNearest : R.Filter);
        TPicture& Plane = *Scaled.AlphaPlane();
        // Alpha rows are one byte per pixel, so dw bytes hold a whole row.
        for (int y = 0; y < dh; ++y)
            std::memcpy(Plane.RowPointer(y), ScaledAlpha.RowPointer(y), size_t(dw));
        Plane.RecheckOpaque();
        if (!Source.AlphaPlane()->AlphaAllOpaque()) Plane.SetAlphaAllOpaque(false);
    }
    // Scaled is pk24RGB, so its row reader applies these contrast and offset settings just as the
    // reader of the source would have.
    Scaled.DisplayContrast = Source.DisplayContrast;
    Scaled.ChannelOffsetsEnabled = Source.ChannelOffsetsEnabled;
    std::copy_n(Source.ChannelOffsets, 4, Scaled.ChannelOffsets);
    // Opacity, UseAlpha, RowsUniform and ClipRect are carried over. No tables are passed, because
    // this geometry is not the caller's.
    TDrawRequest Unscaled = R;
    Unscaled.Filter = rfNone;
    Unscaled.SrcX = Unscaled.SrcY = 0;
    Unscaled.SrcW = Unscaled.DstW = dw;
    Unscaled.SrcH = Unscaled.DstH = dh;
    Unscaled.DstX = dx;
    Unscaled.DstY = dy;
    DrawScaled(Scaled, Dest, Unscaled, nullptr);
}

} // namespace

void DrawScaled(TPicture& Source, TPicture& Dest, const TDrawRequest& R, TDrawTables* Tables) {
    // Only pk24RGB destinations are drawn into.
    if (Dest.PixelKind() != pk24RGB || Source.IsEmpty()) return;
    TReadOnlyScope SourceReadOnly(&Source);
    TReadOnlyScope AlphaReadOnly(Source.HasAlphaPlane() ? Source.AlphaPlane() : nullptr);

    const int DW = Dest.Width(), DH = Dest.Height(), SW = Source.Width(), SH = Source.Height();
    // Clipped in 64 bits: the rectangles may lie anywhere in the int range (a layer placed
    // far outside the picture), and what is left is clamped to the two pictures.
    int64_t srcX = R.SrcX, srcY = R.SrcY, srcW = R.SrcW, srcH = R.SrcH;
    int64_t dstX = R.DstX, dstY = R.DstY, dstW = R.DstW, dstH = R.DstH;
    // An empty rectangle draws nothing. So does a destination that starts past the right or bottom
    // edge.
    if (srcW == 0 || srcH == 0 || dstW == 0 || dstH == 0 || dstY > DH - 1 || dstX > DW - 1) return;
    // These are source pixels per destination pixel. For example, 200 source columns drawn into
    // 100 give 2.0.
    const double ScaleY = double(srcH) / double(dstH), ScaleX = double(srcW) / double(dstW);

    // Example with dstY = -10 and ScaleY = 2: k = 20 source rows are skipped, dstH shrinks by 10,
    // and dstY becomes 0.
    if (dstY < 0) {
        const int64_t k = int64_t(std::trunc(-double(dstY) * ScaleY));
        srcY += k;
        srcH -= k;
        dstH += dstY;
        dstY = 0;
    }
    if (dstX < 0) {
        const int64_t k = int64_t(std::trunc(-double(dstX) * ScaleX));
        srcX += k;
        srcW -= k;
        dstW += dstX;
        dstX = 0;
    }
    // Example with DH = 100, dstY = 90, dstH = 30 and ScaleY = 0.5: the overhang is 20, so srcH
    // shrinks by 10 and dstH becomes 10.
    if (dstY + dstH > DH) {
        srcH -= int64_t(std::trunc(double(dstY + dstH - DH) * ScaleY));
        dstH = DH - dstY;
    }
    if (dstX + dstW > DW) {
        srcW -= int64_t(std::trunc(double(dstX + dstW - DW) * ScaleX));
        dstW = DW - dstX;
    }
    // After clamping, a rectangle that was clipped away ends with a size of 0, which the check
    // below rejects.
    const int dx = int(std::clamp<int64_t>(dstX, 0, DW - 1)),
              dy = int(std::clamp<int64_t>(dstY, 0, DH - 1));
    const int dw = int(std::clamp<int64_t>(dstW, 0, DW)),
              dh = int(std::clamp<int64_t>(dstH, 0, DH));
    const int sx = int(std::clamp<int64_t>(srcX, 0, SW - 1)),
              sy = int(std::clamp<int64_t>(srcY, 0, SH - 1));
    const int sw = int(std::clamp<int64_t>(srcW, 0, SW)),
              sh = int(std::clamp<int64_t>(srcH, 0, SH));
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return;

    const TPixelKind Kind = Source.PixelKind();
    // Only pk24RGB and pk1g sources that actually change size take the filtered path. Other kinds
    // ignore Filter and use nearest-neighbour sampling.
    if (R.Filter != rfNone && (dw != sw || dh != sh) && (Kind == pk24RGB || Kind == pk1g)) {
        DrawFiltered(Source, Dest, R, sx, sy, sw, sh, dx, dy, dw, dh);
        return;
    }

    const int Opacity = std::clamp(R.Opacity, 0, 255);
    // These steps use 14-bit fixed point, where 16384 means 1:1. They are used only to detect an
    // unscaled draw.
    const int64_t StepY = int64_t(double(sh) / dh * 16384),
                  StepX = int64_t(double(sw) / dw * 16384);

    // Bounds are inclusive, like TRect, and are clamped to Dest after the clip rectangle is
    // applied.
    int x0 = dx, x1 = std::min(dx + dw - 1, DW - 1), y0 = dy, y1 = std::min(dy + dh - 1, DH - 1);
    if (R.ClipRect) {
        x0 = std::max(x0, R.ClipRect->Left);
        y0 = std::max(y0, R.ClipRect->Top);
        x1 = std::min(x1, R.ClipRect->Right);
        y1 = std::min(y1, R.ClipRect->Bottom);
    }
    x0 = std::clamp(x0, 0, DW - 1), x1 = std::clamp(x1, 0, DW - 1);
    y0 = std::clamp(y0, 0, DH - 1), y1 = std::clamp(y1, 0, DH - 1);
    if (x1 < x0 || y1 < y0) return;

    // The alpha plane takes part only when it matches the picture and is not all opaque.
    TPicture* Alpha = Source.HasAlphaPlane() ? Source.AlphaPlane() : nullptr;
    // The alpha plane is indexed with source rows and columns, so it must have the source's size.
    const bool UseSourceAlpha = R.UseAlpha && Alpha && !Alpha->AlphaAllOpaque() &&
                                Alpha->Width() == SW && Alpha->Height() == SH;
    const bool Blending = Opacity < 255 || UseSourceAlpha;

    TSourceRowReader Reader(Source);
    // An unscaled, opaque draw of raw pk24RGB rows copies each span with a single memcpy.
    const bool StraightCopy = StepX == 16384 && StepY == 16384 && Reader.Direct() && !Blending;

    // Index tables: destination column/row to source column/row, anchored at the top-left
    // corner of each destination pixel.
    TDrawTables Local;
    TDrawTables& T = Tables ? *Tables : Local;
    // Cached tables are reused only when every geometry input matches exactly, including the
    // double scales compared with ==. Otherwise they are rebuilt and stamped with the new
    // geometry.
    const bool Reusable =
        Tables && T.x0 == x0 && T.x1 == x1 && T.y0 == y0 && T.y1 == y1 && T.dx == dx &&
        T.dy == dy && T.sx == sx && T.sy == sy && T.ScaleX == ScaleX && T.ScaleY == ScaleY &&
        T.Columns.size() == size_t(x1 - x0 + 1) && T.Rows.size() == size_t(y1 - y0 + 1);
    if (!Reusable) {
        T.Columns.resize(size_t(x1 - x0 + 1));
        T.Rows.resize(size_t(y1 - y0 + 1));
        for (int x = x0; x <= x1; ++x)
            T.Columns[size_t(x - x0)] = std::min(int((x - dx) * ScaleX + sx), SW - 1);
        for (int y = y0; y <= y1; ++y)
            T.Rows[size_t(y - y0)] = std::min(int((y - dy) * ScaleY + sy), SH - 1);
        T.x0 = x0, T.x1 = x1, T.y0 = y0, T.y1 = y1, T.dx = dx, T.dy = dy, T.sx = sx, T.sy = sy;
        T.ScaleX = ScaleX, T.ScaleY = ScaleY;
    }
    const int* Columns = T.Columns.data();
    const int Count = x1 - x0 + 1;

    // Row duplication needs the previous destination row to stay addressable.
    const bool Duplicate = R.RowsUniform && Dest.Location() != stInTempFile;
    const size_t DestRowBytes = size_t(Dest.RowLength());
    int PreviousSourceRow = -1;
    uint8_t* PreviousDestRow = nullptr;

    for (int y = y0; y <= y1; ++y) {
        const int SourceRow = T.Rows[size_t(y - y0)];
        uint8_t* Out = Dest.RowPointer(y);
        // Consecutive destination rows that sample the same source row reuse the row already
        // drawn.
        if (Duplicate && SourceRow == PreviousSourceRow && PreviousDestRow) {
            std::memcpy(Out, PreviousDestRow, DestRowBytes);
            PreviousDestRow = Out;
            continue;
        }
        const TRGBPixel* In = Reader.Row(SourceRow);
        uint8_t* d = Out + size_t(x0) * 3;
        if (StraightCopy) {
            // x0 - dx + sx is the source column that feeds destination column x0.
            std::memcpy(d, In + (x0 - dx + sx), size_t(Count) * 3);
        } else if (!Blending) {
            for (int i = 0; i < Count; ++i, d += 3) std::memcpy(d, &In[Columns[i]], 3);
        } else if (!UseSourceAlpha) {
            for (int i = 0; i < Count; ++i, d += 3) {
                const TRGBPixel s = In[Columns[i]];
                // BlendChannel moves d toward s by floor((s - d) x a / 256). With d = 0, s = 255
                // and Opacity 128, the result is 127.
                d[0] = BlendChannel(d[0], s.b, Opacity);
                d[1] = BlendChannel(d[1], s.g, Opacity);
                d[2] = BlendChannel(d[2], s.r, Opacity);
            }
        } else {
            const uint8_t* A = Alpha->RowPointer(SourceRow);
            for (int i = 0; i < Count; ++i, d += 3) {
                const int c = Columns[i];
                // The weaker of opacity and alpha wins. For example, Opacity 200 with alpha 100
                // blends at 100, and alpha 0 leaves the destination unchanged.
                const int a = std::min<int>(Opacity, A[c]);
                if (a == 0) continue;
                const TRGBPixel s = In[c];
                d[0] = BlendChannel(d[0], s.b, a);
                d[1] = BlendChannel(d[1], s.g, a);
                d[2] = BlendChannel(d[2], s.r, a);
            }
        }
        PreviousSourceRow = SourceRow;
        PreviousDestRow = Out;
    }
    // Releases the last mapped destination row so that its write is not left pending.
    Dest.ReleaseMappedRow();
}

} // namespace korvo
