// DrawScaled: draws a rectangle of a picture into a rectangle of a pk24RGB picture, scaled,
// clipped and blended with an opacity and the source's alpha plane.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvo {

enum TResampleFilter : uint8_t {
    rfNone,
    rfTriangle,
    rfHermite,
    rfBell,
    rfBSpline,
    rfLanczos3,
    rfMitchell,
    rfNearest,
    rfLinear,
    rfFastLinear,
    rfBilinear,
    rfBicubic,
    rfProjectBW,
    rfProjectWB,
};

constexpr int ResampleFilterCount = 14;

/// An inclusive rectangle (both corners belong to it).
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

/// What to draw where. The source rectangle is in source pixels; the destination rectangle in
/// destination pixels and may start at negative coordinates.
struct TDrawRequest {
    int SrcX = 0, SrcY = 0, SrcW = 0, SrcH = 0;
    int DstX = 0, DstY = 0, DstW = 0, DstH = 0;
    /// 0..255; 255 is opaque.
    int Opacity = 255;
    /// Honour the source's alpha plane (when it is not marked all opaque).
    bool UseAlpha = true;
    /// The caller states that all destination rows of the target area are identical before
    /// drawing, so rows that repeat a source row can be copied from the row above.
    bool RowsUniform = false;
    /// 0 = normal. Other values are accepted and drawn as normal.
    uint8_t BlendOperation = 0;
    TResampleFilter Filter = rfNone;
    std::optional<TRect> ClipRect;
};

/// Index tables a caller may keep between calls with the same geometry.
struct TDrawTables {
    std::vector<int> Columns, Rows;
    // Geometry the tables were built for.
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1, dx = 0, dy = 0, sx = 0, sy = 0;
    double ScaleX = 0, ScaleY = 0;
};

/// Draws Source (any kind) into Dest (pk24RGB). Each destination pixel d moves towards the
/// source colour s by d + floor((s - d) x a / 256), a = min(Opacity, source alpha); an opaque
/// source without alpha in use is copied exactly. Nearest-neighbour sampling anchored at each
/// destination pixel's top-left corner unless Filter names a resampling filter. Tables, when
/// given, are reused when their geometry matches and filled otherwise.
void DrawScaled(TPicture& Source, TPicture& Dest, const TDrawRequest& Request,
                TDrawTables* Tables = nullptr);

/// Resamples a pk24RGB or pk8g picture to Width x Height with filters rfTriangle..rfBicubic
/// into Target (same kind). rfNone and rfNearest pick the nearest pixel.
void ResamplePicture(TPicture& Source, TPicture& Target, int Width, int Height,
                     TResampleFilter Filter);

} // namespace korvo
