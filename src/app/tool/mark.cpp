// Laying a mark out on a picture of any size, stamping it, stacking marks and reading a picture
// mark from a file.
#include "app/tool/mark.h"

#include "app/tool/batch_run.h"
#include "image/alpha_transform.h"
#include "image/draw_scaled.h"
#include "io/image_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvo {

namespace {

// Alpha of a picture's row, 255 where it has no alpha plane.
void RowAlpha(TPicture& Picture, int y, std::vector<uint8_t>& Alpha) {
    // The buffer is refilled for every row, so a picture without an alpha plane reads as fully
    // opaque and callers can treat both cases alike.
    Alpha.assign(size_t(Picture.Width()), 255);
    if (!Picture.HasAlphaPlane()) return;
    // Only the first Width bytes of the plane's row are copied, so the plane is taken to be as
    // wide as the picture.
    TPicture& Plane = *Picture.AlphaPlane();
    std::copy_n(Plane.RowPointer(y), Picture.Width(), Alpha.begin());
    Plane.ReleaseMappedRow();
}

// Draws Source over Dest (both pk24RGB, Dest with an alpha plane) with its top-left corner at
// x0, y0, clipped: the usual "over" of colours weighted by alpha.
void DrawOver(TPicture& Source, TPicture& Dest, int x0, int y0) {
    // Dest must already have an alpha plane; DefineTransparent gives one to every canvas this file
    // draws on.
    TPicture& DestAlpha = *Dest.AlphaPlane();
    std::vector<uint8_t> SrcAlpha;
    // Clips the source columns to the destination: with x0 = -3 and Dest 100 wide, a 20-pixel
    // source draws its columns 3..19 at X 0..16.
    const int xBegin = std::max(0, -x0), xEnd = std::min(Source.Width(), Dest.Width() - x0);
    for (int y = std::max(0, -y0); y < Source.Height() && y0 + y < Dest.Height(); ++y) {
        RowAlpha(Source, y, SrcAlpha);
        const uint8_t* In = Source.RowPointer(y);
        uint8_t* Out = Dest.RowPointer(y0 + y);
        uint8_t* OutAlpha = DestAlpha.RowPointer(y0 + y);
        for (int x = xBegin; x < xEnd; ++x) {
            const int as = SrcAlpha[size_t(x)];
            // A fully transparent source pixel leaves colour and alpha untouched, which also keeps
            // ao below from being zero.
            if (as == 0) continue;
            const int X = x0 + x;
            const int ad = OutAlpha[X];
            // Worked values: as = 128 over ad = 0 gives Under 0, so the colour is the source's and
            // alpha (32640+127)/255 = 128. As = 128 over ad = 255 gives Under 32385 and ao 65025:
            // alpha 255 and a colour weighted 128:127.
            const int Under = ad * (255 - as); // destination weight, times 255
            const int ao = as * 255 + Under;   // result alpha, times 255
            for (int c = 0; c < 3; ++c)
                Out[3 * X + c] =
                    uint8_t((In[3 * x + c] * as * 255 + Out[3 * X + c] * Under + ao / 2) / ao);
            OutAlpha[X] = uint8_t((ao + 127) / 255);
        }
        // Rows are released on every pass, so a picture kept in a temporary file never holds more
        // than one mapped row.
        Source.ReleaseMappedRow();
        Dest.ReleaseMappedRow();
        DestAlpha.ReleaseMappedRow();
    }
}

// An empty W x H picture with a transparent alpha plane.
bool DefineTransparent(TPicture& Out, int W, int H) {
    // On failure Out is left as Define left it and the caller gets false.
    if (!Out.Define(W, H, pk24RGB)) return false;
    TPicture& Alpha = *Out.AlphaPlane();
    Alpha.FillAll(0);
    // Marks the plane as not all opaque, so StampMark and OpaqueSpans look at its bytes instead of
    // taking it for opaque.
    Alpha.SetAlphaAllOpaque(false);
    return true;
}

// Per row, the columns from the first to past the last pixel that is not fully transparent.
std::vector<std::pair<int, int>> OpaqueSpans(TPicture& Picture) {
    // Every row starts as the full width; only a plane that is not all opaque is scanned.
    std::vector<std::pair<int, int>> Spans(size_t(Picture.Height()), {0, Picture.Width()});
    if (Picture.HasAlphaPlane() && !Picture.AlphaPlane()->AlphaAllOpaque()) {
        TPicture& Alpha = *Picture.AlphaPlane();
        for (int y = 0; y < Alpha.Height(); ++y) {
            const uint8_t* Row = Alpha.RowPointer(y);
            int First = 0, Last = Alpha.Width();
            while (First < Last && Row[First] == 0) ++First;
            while (Last > First && Row[Last - 1] == 0) --Last;
            Spans[size_t(y)] = {First, Last};
        }
        Alpha.ReleaseMappedRow();
    }
    return Spans;
}

} // namespace

TMarkLayout LayOutMark(const TMark& Mark, const TPlacement& Placement, int W, int H) {
    TMarkLayout Layout;
    Layout.Opacity = Mark.Opacity;
    Layout.Width = W, Layout.Height = H;
    // An empty mark or picture still gets a layout carrying the size and opacity, but with no
    // picture and no positions.
    if (Mark.IsEmpty() || W <= 0 || H <= 0) return Layout;
    std::shared_ptr<TPicture> Picture = Mark.Picture;
    int NewW = Picture->Width(), NewH = Picture->Height();
    if (Placement.ScalePercent > 0) {
        // The mark's width follows the picture's shorter edge: a 4000 x 3000 picture at 10% gives
        // 300, and a 600 x 200 mark becomes 300 x 100, each edge held to 1..32767.
        const double Width = std::min(W, H) * Placement.ScalePercent / 100;
        NewW = int(std::clamp<double>(std::lround(Width), 1, 32767));
        NewH = int(std::clamp<double>(
            std::lround(double(NewW) * Picture->Height() / Picture->Width()), 1, 32767));
    }
    // A mark that can redraw itself is drawn afresh at the new scale rather than resampled. The
    // result is used only when it is non-empty pk24RGB with an alpha plane; otherwise the scaling
    // below resamples the original.
    if (Mark.DrawAt && (NewW != Picture->Width() || NewH != Picture->Height())) {
        auto Drawn = std::make_shared<TPicture>();
        if (Mark.DrawAt(double(NewW) / Picture->Width(), *Drawn) && !Drawn->IsEmpty() &&
            Drawn->PixelKind() == pk24RGB && Drawn->HasAlphaPlane()) {
            Picture = std::move(Drawn);
            NewW = Picture->Width(), NewH = Picture->Height();
            if (Placement.Angle != 0) {
                auto Turned = std::make_shared<TPicture>();
                // A failed turn returns the layout without a picture, so nothing is stamped.
                if (!RotateWithAlpha(*Picture, *Turned, Placement.Angle)) return Layout;
                Picture = std::move(Turned);
                NewW = Picture->Width(), NewH = Picture->Height();
            }
        }
    }
    // Runs when the size still differs because there was no DrawAt or it was refused, or when only
    // a turn is asked for. After a successful DrawAt the size matches and Picture is no longer
    // Mark.Picture, so it is skipped.
    if (NewW != Picture->Width() || NewH != Picture->Height() ||
        (Placement.Angle != 0 && Picture == Mark.Picture)) {
        auto Prepared = std::make_shared<TPicture>();
        if (!ScaleAndRotateWithAlpha(*Picture, *Prepared, NewW, NewH, Placement.Angle))
            return Layout;
        Picture = std::move(Prepared);
    }
    // Positions are worked out from the prepared picture's size, after any turn has enlarged its
    // box.
    Layout.Positions = MarkPositions(Placement, Picture->Width(), Picture->Height(), W, H);
    Layout.Spans = OpaqueSpans(*Picture);
    Layout.Picture = std::move(Picture);
    return Layout;
}

// Makes a layout for a picture scaled by Scale from one already made: the mark is resampled and
// every position multiplied, while Width and Height are taken as given. Scale 0.5 turns a
// 301-pixel mark into lround(150.5) = 151 pixels and Left 45 into 23.
TMarkLayout ScaledLayout(const TMarkLayout& Layout, double Scale, int Width, int Height) {
    TMarkLayout Scaled;
    Scaled.Opacity = Layout.Opacity;
    Scaled.Width = Width, Scaled.Height = Height;
    // Written as !(Scale > 0), so a NaN scale also gives the empty layout.
    if (!Layout.Picture || Layout.Picture->IsEmpty() || !(Scale > 0)) return Scaled;
    TPicture& Mark = *Layout.Picture;
    const auto Times = [Scale](int v) { return int(std::lround(v * Scale)); };
    auto Picture = std::make_shared<TPicture>();
    if (!ResampleWithAlpha(Mark, *Picture, std::max(1, Times(Mark.Width())),
                           std::max(1, Times(Mark.Height()))))
        return Scaled;
    for (const TAnchorPosition& p : Layout.Positions)
        Scaled.Positions.push_back({Times(p.Left), Times(p.Top)});
    Scaled.Spans = OpaqueSpans(*Picture);
    Scaled.Picture = std::move(Picture);
    return Scaled;
}

namespace {

// Moves a destination pixel towards a mark pixel with weight a (1..255). Where the destination
// has alpha below 255 (DestAlpha given), the mark is laid over it (BlendOver); elsewhere the
// blend of a layer merged at 1:1.
inline void BlendPixel(uint8_t* d, const uint8_t* s, int a, uint8_t* DestAlpha) {
    // Opaque destination pixels take the plain channel blend; only partly transparent ones are
    // composited over.
    if (!DestAlpha || *DestAlpha == 255) {
        d[0] = BlendChannel(d[0], s[0], a);
        d[1] = BlendChannel(d[1], s[1], a);
        d[2] = BlendChannel(d[2], s[2], a);
        return;
    }
    BlendOver(d, s, a, *DestAlpha);
}

// Every copy of the mark is drawn as DrawScaled draws a layer at 1:1 (the same blend, to the
// bit), but row by row over each row's span only: the transparent corners of a turned mark and
// the gaps of a tile cost nothing. Dest is walked top to bottom, so that a picture kept in a
// temporary file maps each row once. With DestAlpha, pixels that are not opaque take the mark
// over them (see BlendPixel).
void StampCopies(const TMarkLayout& Layout, TPicture& Dest, bool UseAlpha, TPicture* DestAlpha) {
    if (!Layout.Picture || Layout.Picture->IsEmpty() || Dest.PixelKind() != pk24RGB) return;
    TPicture& Mark = *Layout.Picture;
    if (Mark.PixelKind() != pk24RGB) return;
    const int MW = Mark.Width(), MH = Mark.Height(), DW = Dest.Width(), DH = Dest.Height();
    TPicture* Alpha = Mark.HasAlphaPlane() ? Mark.AlphaPlane() : nullptr;
    // A mark plane that is all opaque is ignored, so the faster uniform-opacity paths below apply.
    const bool UseMarkAlpha = UseAlpha && Alpha && !Alpha->AlphaAllOpaque();
    const int Opacity = std::clamp(Layout.Opacity, 0, 255);
    if (Opacity == 0 && !UseMarkAlpha) return;
    // The copies that reach each destination row, found once: copies are sorted by row.
    std::vector<TAnchorPosition> Copies;
    // Keeps only copies that overlap Dest; the 64-bit sums keep Left + MW from overflowing for
    // positions near INT_MAX.
    for (const TAnchorPosition& p : Layout.Positions)
        if (p.Left < DW && p.Top < DH && int64_t(p.Left) + MW > 0 && int64_t(p.Top) + MH > 0)
            Copies.push_back(p);
    // Every copy is MH rows tall, so sorting by Top also sorts their bottoms; that lets First only
    // move forward.
    std::sort(Copies.begin(), Copies.end(),
              [](const TAnchorPosition& a, const TAnchorPosition& b) { return a.Top < b.Top; });
    size_t First = 0;
    // With no copy on the picture the start row is DH and the loop never runs.
    for (int y = std::max(0, Copies.empty() ? DH : Copies.front().Top); y < DH; ++y) {
        while (First < Copies.size() && Copies[First].Top + MH <= y) ++First;
        // Once every copy lies above y, no row further down can be touched.
        if (First == Copies.size()) break;
        uint8_t* Out = nullptr;
        uint8_t* OutAlpha = nullptr;
        // The copies from First up to the first one starting below y are exactly those covering
        // row y.
        for (size_t i = First; i < Copies.size() && Copies[i].Top <= y; ++i) {
            const TAnchorPosition& p = Copies[i];
            const int my = y - p.Top;
            if (my >= MH) continue;
            // Without the alpha in use every pixel of the mark is drawn.
            const auto [SpanBegin, SpanEnd] =
                UseMarkAlpha && !Layout.Spans.empty() ? Layout.Spans[size_t(my)] : std::pair{0, MW};
            const int x0 = std::max({0, p.Left + SpanBegin}), x1 = std::min(DW, p.Left + SpanEnd);
            if (x0 >= x1) continue;
            // Destination rows are mapped only when some copy actually draws on them.
            if (!Out) Out = Dest.RowPointer(y);
            if (DestAlpha && !OutAlpha) OutAlpha = DestAlpha->RowPointer(y);
            const uint8_t* In = Mark.RowPointer(my) + size_t(x0 - p.Left) * 3;
            uint8_t* d = Out + size_t(x0) * 3;
            uint8_t* da = OutAlpha ? OutAlpha + x0 : nullptr;
            const auto NextAlpha = [&da] {
                if (da) ++da;
            };
            if (UseMarkAlpha) {
                const uint8_t* A = Alpha->RowPointer(my) + (x0 - p.Left);
                for (int x = x0; x < x1; ++x, In += 3, d += 3, ++A, NextAlpha()) {
                    // The layer opacity caps each pixel's alpha: opacity 200 over alpha 255 blends
                    // at 200, and over alpha 90 at 90.
                    const int a = std::min<int>(Opacity, *A);
                    if (a != 0) BlendPixel(d, In, a, da);
                }
            } else if (Opacity < 255) {
                for (int x = x0; x < x1; ++x, In += 3, d += 3, NextAlpha())
                    BlendPixel(d, In, Opacity, da);
            } else {
                // At full opacity without alpha the mark replaces the pixels outright, and any
                // destination alpha there becomes opaque.
                std::memcpy(d, In, size_t(x1 - x0) * 3);
                if (da) std::memset(da, 255, size_t(x1 - x0));
            }
        }
    }
    Mark.ReleaseMappedRow();
    if (Alpha) Alpha->ReleaseMappedRow();
    Dest.ReleaseMappedRow();
    if (DestAlpha) {
        DestAlpha->ReleaseMappedRow();
        // Stamping can make transparent pixels opaque, so the plane's opaque flag is worked out
        // again.
        DestAlpha->RecheckOpaque();
    }
}

} // namespace

void StampMark(const TMarkLayout& Layout, TPicture& Dest, bool UseAlpha) {
    // A picture with transparent pixels keeps them: the mark is composited over those.
    TPicture* DestAlpha =
        Dest.HasAlphaPlane() && !Dest.AlphaPlane()->AlphaAllOpaque() ? Dest.AlphaPlane() : nullptr;
    // A plane whose size differs from the picture is not used; the picture is then stamped as if
    // it were opaque.
    if (DestAlpha && (DestAlpha->Width() != Dest.Width() || DestAlpha->Height() != Dest.Height()))
        DestAlpha = nullptr;
    StampCopies(Layout, Dest, UseAlpha, DestAlpha);
}

void StampMarkOver(const TMarkLayout& Layout, TPicture& Dest) {
    StampMark(Layout, Dest, true);
}

void RenderLayout(const TMarkLayout& Layout, TPicture& Out) {
    // With no mark picture the result is the transparent canvas of the layout's size.
    if (!DefineTransparent(Out, Layout.Width, Layout.Height) || !Layout.Picture) return;
    for (const TAnchorPosition& p : Layout.Positions) DrawOver(*Layout.Picture, Out, p.Left, p.Top);
    Out.AlphaPlane()->RecheckOpaque();
}

// Keeps the layouts of the last four picture sizes. A hit is moved to the back, and when the list
// is full the front entry, the least recently used, is dropped. The reference points into the
// vector, so a later call can move or drop it.
const TMarkLayout& TMarkLayouts::For(int W, int H) {
    const auto Found = std::find_if(FKept.begin(), FKept.end(), [&](const TMarkLayout& l) {
        return l.Width == W && l.Height == H;
    });
    if (Found != FKept.end()) {
        std::rotate(Found, Found + 1, FKept.end());
        return FKept.back();
    }
    constexpr size_t Keep = 4;
    if (FKept.size() >= Keep) FKept.erase(FKept.begin());
    FKept.push_back(LayOutMark(FMark, FPlacement, W, H));
    return FKept.back();
}

bool StackMarks(const std::vector<TPicture*>& Parts, int Gap, TPicture& Out) {
    int64_t W = 0, H = 0;
    int Count = 0;
    for (TPicture* Part : Parts) {
        if (!Part || Part->IsEmpty()) continue;
        W = std::max<int64_t>(W, Part->Width());
        // The gap goes only between parts that are drawn: parts 100 x 40 and 60 x 20 with gap 5
        // give a 100 x 65 canvas.
        H += Part->Height() + (Count++ ? Gap : 0);
    }
    if (Count == 0 || W > 32767 || H > 32767 || !DefineTransparent(Out, int(W), int(H)))
        return false;
    int y = 0;
    for (TPicture* Part : Parts) {
        if (!Part || Part->IsEmpty()) continue;
        // A part that is not pk24RGB is converted in place, so the caller's picture changes.
        if (Part->PixelKind() != pk24RGB) Part->ConvertTo(pk24RGB);
        // Each part is centred: the 60-pixel part above lands at x 20, y 45.
        DrawOver(*Part, Out, int(W - Part->Width()) / 2, y);
        y += Part->Height() + Gap;
    }
    Out.AlphaPlane()->RecheckOpaque();
    return true;
}

TMark ComposeMark(TPicture* Text, TPicture* PictureMark, int Opacity) {
    TMark Mark;
    Mark.Opacity = Opacity;
    const bool HasText = Text && !Text->IsEmpty();
    const bool HasPicture = PictureMark && !PictureMark->IsEmpty();
    if (!HasText && !HasPicture) return Mark;
    Mark.Picture = std::make_shared<TPicture>();
    if (HasText && HasPicture) {
        // The picture mark goes above the text, with a gap of a third of the text's height and at
        // least 2: text 30 high gives 10.
        if (!StackMarks({PictureMark, Text}, std::max(2, Text->Height() / 3), *Mark.Picture))
            Mark.Picture.reset();
        return Mark;
    }
    Mark.Picture->CopyFrom(HasText ? *Text : *PictureMark);
    if (Mark.Picture->PixelKind() != pk24RGB) Mark.Picture->ConvertTo(pk24RGB);
    // Gives the mark an alpha plane, opaque when the source had none, as LoadPictureMark does.
    Mark.Picture->AlphaPlane();
    return Mark;
}

TMark MarkFromLayers(TLayerView& View) {
    TMark Mark;
    if (View.LayerCount() < 2) return Mark;
    // The bounds cover every upper layer, visible or not, in 64 bits so that far-off positions
    // cannot overflow.
    int64_t Left = INT64_MAX, Top = INT64_MAX, Right = INT64_MIN, Bottom = INT64_MIN;
    for (int i = 1; i < View.LayerCount(); ++i) {
        const TLayer& l = View.GetLayer(i);
        Left = std::min<int64_t>(Left, l.Left), Top = std::min<int64_t>(Top, l.Top);
        Right = std::max<int64_t>(Right, int64_t(l.Left) + l.EffectiveWidth());
        Bottom = std::max<int64_t>(Bottom, int64_t(l.Top) + l.EffectiveHeight());
    }
    Mark.Picture = std::make_shared<TPicture>();
    const TLayer& Only = View.GetLayer(1);
    // A single upper layer drawn at its own size is taken as it is; its opacity stays in
    // Mark.Opacity instead of going into the alpha, and its position is not used.
    if (View.LayerCount() == 2 && Only.Picture && Only.EffectiveWidth() == Only.Picture->Width() &&
        Only.EffectiveHeight() == Only.Picture->Height()) {
        Mark.Picture->CopyFrom(*Only.Picture);
        if (Mark.Picture->PixelKind() != pk24RGB) Mark.Picture->ConvertTo(pk24RGB);
        Mark.Picture->AlphaPlane();
        Mark.Opacity = Only.Opacity;
        return Mark;
    }
    // A box wider or taller than 32767 gives an empty mark.
    if (Right - Left > 32767 || Bottom - Top > 32767 ||
        !DefineTransparent(*Mark.Picture, int(Right - Left), int(Bottom - Top)))
        return {};
    for (int i = 1; i < View.LayerCount(); ++i) {
        TLayer& l = View.GetLayer(i);
        if (!l.Visible || !l.Picture || l.Picture->IsEmpty()) continue;
        TPicture Part;
        Part.CopyFrom(*l.Picture);
        if (Part.PixelKind() != pk24RGB) Part.ConvertTo(pk24RGB);
        if (l.EffectiveWidth() != Part.Width() || l.EffectiveHeight() != Part.Height()) {
            TPicture Sized;
            if (!ResampleWithAlpha(Part, Sized, l.EffectiveWidth(), l.EffectiveHeight())) continue;
            Part.TakeFrom(Sized);
        }
        // The layer's opacity goes into its alpha.
        TPicture& Alpha = *Part.AlphaPlane();
        for (int y = 0; y < Alpha.Height(); ++y) {
            uint8_t* Row = Alpha.RowPointer(y);
            // With layer opacity 128, alpha 255 becomes 128 and alpha 100 becomes 50.
            for (int x = 0; x < Alpha.Width(); ++x) Row[x] = uint8_t(Row[x] * l.Opacity / 255);
            Alpha.ReleaseMappedRow();
        }
        DrawOver(Part, *Mark.Picture, int(l.Left - Left), int(l.Top - Top));
    }
    Mark.Picture->AlphaPlane()->RecheckOpaque();
    return Mark;
}

bool LoadPictureMark(const std::string& File, TPicture& Out, std::string& Reason) {
    TImageIO IO;
    SetUprightRead(IO.FileParams);
    IO.LoadImageFile(File);
    // A load that stopped returns the reader's reason and leaves Out alone.
    if (IO.StopFlag()) {
        Reason = IO.Status.Reason;
        return false;
    }
    // A mark read in part would stamp its missing rows (black, or a box) on every picture.
    if (IO.Status.Partial) {
        Reason = "read only in part: " + IO.Status.Reason;
        return false;
    }
    TPicture& Picture = *IO.TargetPicture();
    if (Picture.PixelKind() != pk24RGB) Picture.ConvertTo(pk24RGB);
    // Checked again after the conversion, since ConvertTo may leave the kind unchanged.
    if (Picture.PixelKind() != pk24RGB) {
        Reason = "cannot convert the picture to colour";
        return false;
    }
    Out.TakeFrom(Picture);
    Out.AlphaPlane(); // opaque when the file has no alpha
    return true;
}

} // namespace korvo
