// ITextSurface: measures and draws watermark text on a layer's picture. The Qt implementation
// draws with QPainter; tests use a fake that draws boxes, so placement never depends on fonts.
#pragma once

#include "image/picture.h"

#include <string>

namespace korvo {

/// A font as the tool keeps it: size in points, family name, style and colour.
struct TFontSpec {
    int Size = 9;
    std::string Name = "Arial";
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
    TColor Color = 0;
    /// Smooth glyph edges. Off where a colour key will cut the background away: smoothed
    /// edges would leave a fringe of almost-background pixels the key does not remove.
    bool Antialias = true;
    /// When above 0, the size in pixels instead of Size: a mark drawn at the size it is
    /// stamped at needs sizes between whole points.
    int PixelSize = 0;
};

/// Point sizes become pixels at a fixed 96 dots per inch (9 points = 12 pixels) on every
/// machine, so a watermark has the same size wherever it is made.
constexpr int PointsToPixels(int Points) {
    return (Points * 96 + 36) / 72;
}

class ITextSurface {
public:
    virtual ~ITextSurface() = default;
    virtual void SetFont(const TFontSpec& Font) = 0;
    /// Width and height of a text (UTF-8) in pixels in the current font.
    virtual int TextWidth(const std::string& Text) = 0;
    virtual int TextHeight(const std::string& Text) = 0;
    /// Fills the inclusive rectangle with a colour.
    virtual void FillRect(TPicture& Picture, int x1, int y1, int x2, int y2, TColor Color) = 0;
    /// Draws a text with its cell's top-left corner at (x, y), the cell painted in Background.
    virtual void TextOut(TPicture& Picture, int x, int y, const std::string& Text,
                         TColor Background) = 0;
};

} // namespace korvo
