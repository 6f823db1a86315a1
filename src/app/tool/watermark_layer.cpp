// The watermark text layer: measuring in GBK bytes, drawing and the effects.
#include "app/tool/watermark_layer.h"

#include "app/settings/gbk_text.h"
#include "layers/image_proc.h"

#include <algorithm>
#include <cstdint>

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
