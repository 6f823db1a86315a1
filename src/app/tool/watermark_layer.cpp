// The watermark text layer: measuring in GBK bytes, drawing and the effects.
#include "app/tool/watermark_layer.h"

#include "app/settings/gbk_text.h"
#include "image/draw_scaled.h"
#include "image/effects.h"
#include "layers/image_proc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace korvo {

namespace {

// Byte count of the UTF-8 sequence starting with Lead; 1 for a byte that cannot start one.
size_t SequenceLength(unsigned char Lead) {
    if (Lead < 0x80) return 1;
    if ((Lead & 0xE0) == 0xC0) return 2;
    if ((Lead & 0xF0) == 0xE0) return 3;
    if ((Lead & 0xF8) == 0xF0) return 4;
    return 1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

int GbkLength(std::string_view Utf8Line) {
    if (auto Gbk = Utf8ToGbk(Utf8Line)) return int(std::min<size_t>(Gbk->size(), INT32_MAX));
    // Not all of it has a GBK form: count character by character.
    int64_t Length = 0;
    for (size_t i = 0; i < Utf8Line.size();) {
        const size_t n = std::min(SequenceLength(uint8_t(Utf8Line[i])), Utf8Line.size() - i);
        if (n == 1) {
            Length += 1;
        } else if (auto One = Utf8ToGbk(Utf8Line.substr(i, n))) {
            Length += int64_t(One->size());
        } else {
            Length += 2; // the box a font draws for it is as wide as a Chinese character
        }
        i += n;
    }
    return int(std::min<int64_t>(Length, INT32_MAX));
}

std::vector<std::string> SplitLines(std::string_view Text) {
    std::vector<std::string> Lines;
    if (Text.empty()) return Lines;
    std::string Line;
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\r' || c == '\n') {
            Lines.push_back(std::move(Line));
            Line.clear();
            if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
        } else {
            Line += c;
        }
    }
    Lines.push_back(std::move(Line));
    return Lines;
}

std::string TrimText(std::string_view Text) {
    size_t First = 0, Last = Text.size();
    while (First < Last && IsBlank(Text[First])) ++First;
    while (Last > First && IsBlank(Text[Last - 1])) --Last;
    return std::string(Text.substr(First, Last - First));
}

TWatermarkSize MeasureWatermark(ITextSurface& Surface, const std::vector<std::string>& Lines) {
    const int64_t wA = Surface.TextWidth("A");
    const int64_t hA = Surface.TextHeight("A");
    int64_t L = 0;
    for (const std::string& Line : Lines) L = std::max<int64_t>(L, GbkLength(Line));
    const int64_t Rows = Lines.size() == 1 ? 1 : int64_t(Lines.size()) + 1;
    auto Clamp = [](int64_t v) { return int(std::clamp<int64_t>(v, 0, INT32_MAX)); };
    return {Clamp(L * wA), Clamp(Rows * hA)};
}

std::string WatermarkSizeProblem(const TWatermarkSize& Size) {
    // The glows may grow the picture by their radius and offset on each side.
    constexpr int64_t GlowMargin = 2 * (5 + 5);
    const int64_t W = int64_t(Size.Width) + GlowMargin, H = int64_t(Size.Height) + GlowMargin;
    if (W > MaxWatermarkSide || H > MaxWatermarkSide)
        return "the watermark would be larger than " + std::to_string(MaxWatermarkSide) + " pixels";
    if (W * H > MaxWatermarkPixels)
        return "the watermark would be larger than " + std::to_string(MaxWatermarkPixels) +
               " pixels";
    return {};
}

int AddWatermarkLayer(TLayerView& View, ITextSurface& Surface,
                      const std::vector<std::string>& Lines,
                      const std::vector<std::string>& DrawLines, const TWatermarkStyle& Style,
                      std::string* Problem) {
    TFontSpec Font = Style.Font;
    TColor Fill = Style.BackgroundColor;
    if (Style.TransparentBackground) {
        Fill = RGBToColor(255, 255, 255);
        // Keep a white text from being keyed away with the white fill.
        if (Font.Color == 16777215) Font.Color = RGBToColor(255, 255, 250);
        // Smoothed edges would leave a fringe of near-white pixels the key does not take.
        Font.Antialias = false;
    }
    Surface.SetFont(Font);
    const TWatermarkSize Size = MeasureWatermark(Surface, Lines);
    if (std::string Why = WatermarkSizeProblem(Size); !Why.empty()) {
        if (Problem) *Problem = std::move(Why);
        return -1;
    }
    const int Index = View.AddLayer();
    TPicture& Picture = View.Picture();
    const TPixelKind Kind = Picture.PixelKind() == pkNoFormat ? pk24RGB : Picture.PixelKind();
    if (!Picture.Define(Size.Width, Size.Height, Kind) || Picture.IsEmpty()) return Index;

    Surface.FillRect(Picture, 0, 0, Size.Width - 1, Size.Height - 1, Fill);
    const int hA = Surface.TextHeight("A");
    if (DrawLines.size() == 1) {
        Surface.TextOut(Picture, 0, 0, TrimText(DrawLines[0]), Fill);
    } else {
        for (size_t i = 0; i < DrawLines.size(); ++i)
            Surface.TextOut(Picture, 0, int(std::min<int64_t>(int64_t(i) * hA, INT32_MAX)),
                            TrimText(DrawLines[i]), Fill);
    }

    TImageProc Proc(&View);
    Proc.AutoUndo = false; // nothing offers to undo a freshly made watermark
    if (Style.TransparentBackground)
        Proc.SetTransparentColors(TRGBPixel{255, 255, 255}, TRGBPixel{255, 255, 255}, 0);
    if (Style.OuterGlow)
        Proc.AddSoftShadow(Style.OuterRange, Style.OuterLeft, Style.OuterTop, true,
                           Style.OuterColor);
    if (Style.InnerGlow)
        Proc.AddInnerShadow(Style.InnerRange, Style.InnerLeft, Style.InnerTop, Style.InnerColor);
    return Index;
}

} // namespace korvo

namespace korvo {

namespace {

// A blur this wide is smooth: above this radius a glow's mask is blurred at a smaller scale
// and enlarged, which looks the same while the cost per pixel stays bounded and the blur's
// kernel (at most 100 pixels each side) never cuts a Gaussian short.
constexpr double GlowRadiusLimit = 12;

// The glow mask of Alpha (pk8g) placed at Left + dx, Top + dy in a transparent MW x MH plane,
// blurred with Radius: the shift is made before the blur, which is the same on a plane whose
// borders stay transparent. Wide radii are blurred on a smaller copy and enlarged.
bool GlowMask(TPicture& Alpha, int MW, int MH, int Left, int Top, double Radius, int dx, int dy,
              TPicture& Mask) {
    if (!Mask.Define(MW, MH, pk8g)) return false;
    Mask.FillAll(0);
    for (int y = 0; y < Alpha.Height(); ++y) {
        const int Y = Top + dy + y;
        if (Y < 0 || Y >= MH) continue;
        const uint8_t* In = Alpha.RowPointer(y);
        uint8_t* Out = Mask.RowPointer(Y);
        for (int x = 0; x < Alpha.Width(); ++x) {
            const int X = Left + dx + x;
            if (X >= 0 && X < MW) Out[X] = In[x];
        }
        Alpha.ReleaseMappedRow();
        Mask.ReleaseMappedRow();
    }
    if (Radius <= GlowRadiusLimit) {
        GaussianBlur(Mask, Radius);
        return true;
    }
    const double k = GlowRadiusLimit / Radius;
    const int SW = std::max(1, int(std::lround(MW * k))),
              SH = std::max(1, int(std::lround(MH * k)));
    TPicture Small;
    ResamplePicture(Mask, Small, SW, SH, rfTriangle);
    if (Small.Width() != SW || Small.Height() != SH) return false;
    GaussianBlur(Small, Radius * SW / MW);
    ResamplePicture(Small, Mask, MW, MH, rfTriangle);
    return Mask.Width() == MW && Mask.Height() == MH;
}

int Scaled(int Value, double Factor) {
    return int(std::clamp<double>(std::lround(Value * Factor), -32767, 32767));
}

} // namespace

bool DrawWatermarkAt(ITextSurface& Surface, const std::vector<std::string>& Lines,
                     const TWatermarkStyle& Style, double Factor, TPicture& Out,
                     std::string* Problem) {
    const auto Fail = [&](std::string Why) {
        if (Problem) *Problem = std::move(Why);
        return false;
    };
    if (!(Factor > 0) || !std::isfinite(Factor)) return Fail("the watermark cannot be drawn");
    TFontSpec Font = Style.Font;
    Font.Antialias = true;
    Font.PixelSize = 0;
    Surface.SetFont(Font);
    const double Target = MeasureWatermark(Surface, Lines).Width * Factor;
    // Letter widths are whole pixels, so the width does not follow the pixel size exactly: one
    // correction from the first size's measure finds the nearest.
    const auto SizeAt = [&](int Px) {
        Font.PixelSize = Px;
        Surface.SetFont(Font);
        return MeasureWatermark(Surface, Lines);
    };
    int Px = std::clamp(Scaled(PointsToPixels(Style.Font.Size), Factor), 1, 32767);
    TWatermarkSize Size = SizeAt(Px);
    if (Size.Width > 0) {
        const int Better = std::clamp(int(std::lround(Px * Target / Size.Width)), 1, 32767);
        if (Better != Px) {
            const TWatermarkSize Other = SizeAt(Better);
            if (std::abs(Other.Width - Target) < std::abs(Size.Width - Target))
                Px = Better, Size = Other;
            else
                SizeAt(Px);
        }
    }
    const double OuterRadius = Style.OuterRange * Factor, InnerRadius = Style.InnerRange * Factor;
    const int OuterX = Scaled(Style.OuterLeft, Factor), OuterY = Scaled(Style.OuterTop, Factor);
    const int InnerX = Scaled(Style.InnerLeft, Factor), InnerY = Scaled(Style.InnerTop, Factor);
    const int64_t m = Style.OuterGlow ? ShadowMargin(OuterRadius, OuterX, OuterY) : 0;
    const int64_t m2 = Style.InnerGlow ? ShadowMargin(InnerRadius, InnerX, InnerY) : 0;
    const int64_t W = int64_t(Size.Width) + m, H = int64_t(Size.Height) + m;
    if (W + m2 > MaxWatermarkSide || H + m2 > MaxWatermarkSide)
        return Fail("the watermark would be larger than " + std::to_string(MaxWatermarkSide) +
                    " pixels");
    if ((W + m2) * (H + m2) > MaxWatermarkPixels)
        return Fail("the watermark would be larger than " + std::to_string(MaxWatermarkPixels) +
                    " pixels");
    if (Size.Width <= 0 || Size.Height <= 0) return Fail("the watermark text is empty");

    // The text: with the transparent background white on black, the grey being the coverage.
    TPicture Text;
    if (!Text.Define(Size.Width, Size.Height, pk24RGB)) return Fail("out of memory");
    const bool Keyed = Style.TransparentBackground;
    const TColor Ground = Keyed ? 0 : Style.BackgroundColor;
    TFontSpec Pen = Font;
    if (Keyed) Pen.Color = RGBToColor(255, 255, 255);
    Surface.SetFont(Pen);
    Surface.FillRect(Text, 0, 0, Size.Width - 1, Size.Height - 1, Ground);
    const int hA = Surface.TextHeight("A");
    for (size_t i = 0; i < Lines.size(); ++i)
        Surface.TextOut(Text, 0, int(std::min<int64_t>(int64_t(i) * hA, INT32_MAX)),
                        TrimText(Lines[i]), Ground);

    TPicture Coverage;
    if (!Coverage.Define(Size.Width, Size.Height, pk8g)) return Fail("out of memory");
    const TRGBPixel Colour = ColorToPixel(Style.Font.Color);
    for (int y = 0; y < Size.Height; ++y) {
        uint8_t* p = Text.RowPointer(y);
        uint8_t* c = Coverage.RowPointer(y);
        for (int x = 0; x < Size.Width; ++x, p += 3) {
            if (Keyed) {
                c[x] = std::max({p[0], p[1], p[2]});
                std::memcpy(p, &Colour, 3);
            } else {
                c[x] = 255;
            }
        }
        Text.ReleaseMappedRow();
        Coverage.ReleaseMappedRow();
    }

    // Out: the text over its outer glow, the text at m div 2 inside a margin of m.
    if (!Out.Define(int(W), int(H), pk24RGB)) return Fail("out of memory");
    TPicture& Alpha = *Out.AlphaPlane();
    Alpha.SetAlphaAllOpaque(false);
    const int h = int(m / 2);
    TPicture Glow;
    if (Style.OuterGlow &&
        !GlowMask(Coverage, int(W), int(H), h, h, OuterRadius, OuterX, OuterY, Glow))
        return Fail("out of memory");
    const TRGBPixel GlowColour = ColorToPixel(Style.OuterColor);
    for (int y = 0; y < H; ++y) {
        uint8_t* p = Out.RowPointer(y);
        uint8_t* a = Alpha.RowPointer(y);
        const bool InText = y >= h && y < h + Size.Height;
        const uint8_t* t = InText ? Text.RowPointer(y - h) : nullptr;
        const uint8_t* o = InText ? Coverage.RowPointer(y - h) : nullptr;
        const uint8_t* g = Style.OuterGlow ? Glow.RowPointer(y) : nullptr;
        for (int x = 0; x < W; ++x, p += 3) {
            const bool In = InText && x >= h && x < h + Size.Width;
            const int to = In ? o[x - h] : 0, go = g ? g[x] : 0;
            const uint8_t* tc = In ? t + 3 * (x - h) : &Colour.b;
            // Text over glow: colours weighted by their alpha.
            const int Under = go * (255 - to), Den = to * 255 + Under;
            if (Den == 0) {
                std::memcpy(p, &Colour, 3);
                a[x] = 0;
                continue;
            }
            const uint8_t* gc = &GlowColour.b;
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t((tc[c] * to * 255 + gc[c] * Under + Den / 2) / Den);
            a[x] = uint8_t((Den + 127) / 255);
        }
        Out.ReleaseMappedRow();
        Alpha.ReleaseMappedRow();
        if (InText) Text.ReleaseMappedRow(), Coverage.ReleaseMappedRow();
        if (g) Glow.ReleaseMappedRow();
    }

    // The inner glow tints the inside edges: p + floor((s - p) x (255 - mask) / 256).
    if (Style.InnerGlow) {
        TPicture Mask;
        const int h2 = int(m2 / 2);
        if (!GlowMask(Alpha, int(W + m2), int(H + m2), h2, h2, InnerRadius, InnerX, InnerY, Mask))
            return Fail("out of memory");
        const TRGBPixel Tint = ColorToPixel(Style.InnerColor);
        for (int y = 0; y < H; ++y) {
            uint8_t* p = Out.RowPointer(y);
            const uint8_t* k = Mask.RowPointer(y + h2) + h2;
            for (int x = 0; x < W; ++x, p += 3) {
                const int w = 255 - k[x];
                p[0] = BlendChannel(p[0], Tint.b, w);
                p[1] = BlendChannel(p[1], Tint.g, w);
                p[2] = BlendChannel(p[2], Tint.r, w);
            }
            Out.ReleaseMappedRow();
            Mask.ReleaseMappedRow();
        }
    }
    Alpha.RecheckOpaque();
    return true;
}

} // namespace korvo
