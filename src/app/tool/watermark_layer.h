// The watermark text layer: the text measured in GBK bytes, drawn on a new layer of a view,
// then keyed, given an outer and an inner glow as asked.
#pragma once

#include "app/platform/text_surface.h"
#include "layers/layer_view.h"

#include <string>
#include <string_view>
#include <vector>

namespace korvo {

/// How a watermark looks: the drawing font and the effects of the watermark tab.
struct TWatermarkStyle {
    TFontSpec Font;                     ///< Arial 9 regular black until a font is confirmed
    bool TransparentBackground = false; ///< white fill keyed to alpha 0
    TColor BackgroundColor = 16777215;  ///< fill colour when not transparent
    bool OuterGlow = false;
    int OuterRange = 1, OuterLeft = 2, OuterTop = 2; ///< radius 1..5, offsets -5..5
    TColor OuterColor = 4227327;
    bool InnerGlow = false;
    int InnerRange = 1, InnerLeft = 2, InnerTop = 2;
    TColor InnerColor = 16777215;
};

/// Length of a line in bytes of its GBK encoding: 2 per Chinese character, 1 per ASCII one.
/// A character GBK cannot express counts 2, an invalid UTF-8 byte 1.
int GbkLength(std::string_view Utf8Line);

/// Splits text at line breaks ("\n", "\r\n" or "\r") the way a text box shows its lines; an
/// empty text has no lines, a trailing line break adds an empty last line.
std::vector<std::string> SplitLines(std::string_view Text);

/// The text with leading and trailing blanks and line breaks removed.
std::string TrimText(std::string_view Text);

/// The size of the layer picture for Lines: width = longest GBK length x width of "A",
/// height = height of "A" for one line, else (lines + 1) x height of "A". Uses Surface's
/// current font.
struct TWatermarkSize {
    int Width = 0, Height = 0;
};
TWatermarkSize MeasureWatermark(ITextSurface& Surface, const std::vector<std::string>& Lines);

/// The largest watermark that is drawn: 32767 pixels a side and 64 megapixels in all, glows
/// included. A longer text or a larger font is refused before anything is drawn.
constexpr int MaxWatermarkSide = 32767;
constexpr int64_t MaxWatermarkPixels = int64_t(1) << 26;

/// Why a watermark measured at Size cannot be drawn ("the watermark would be larger than 32767
/// pixels"), or empty when it can.
std::string WatermarkSizeProblem(const TWatermarkSize& Size);

/// Adds a layer on top of View (current, at 0, 0, opacity 255), sizes its picture to the
/// measured Lines (callers pass the lines they draw, so no empty rows or cut lines), fills it,
/// draws the trimmed DrawLines (one line at 0, 0; else line i at 0, i x height of "A"), then
/// applies the colour key (white to alpha 0), the outer glow and the inner glow as Style asks,
/// in that order. With the transparent background a pure white text colour becomes (255, 255, 250)
/// so the key keeps it. Returns the new layer's index; -1, with Problem saying why and View
/// unchanged, when the watermark would be too large (see WatermarkSizeProblem).
int AddWatermarkLayer(TLayerView& View, ITextSurface& Surface,
                      const std::vector<std::string>& Lines,
                      const std::vector<std::string>& DrawLines, const TWatermarkStyle& Style,
                      std::string* Problem = nullptr);

/// The watermark of Lines drawn at Factor times the size AddWatermarkLayer gives it, for a
/// mark stamped at that size: the font at the pixel size whose measured width comes nearest
/// Factor x the 1:1 width, smoothed; with the transparent background the alpha is the glyphs'
/// coverage (no colour key), else the box is opaque; the glows' radii and offsets are
/// multiplied by Factor. Out is pk24RGB with an alpha plane. False, with Problem, when the
/// drawing would pass the watermark's size limits or Factor is not positive.
bool DrawWatermarkAt(ITextSurface& Surface, const std::vector<std::string>& Lines,
                     const TWatermarkStyle& Style, double Factor, TPicture& Out,
                     std::string* Problem = nullptr);

} // namespace korvo
