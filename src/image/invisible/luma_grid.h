// The normalised picture the invisible mark lives in: the luminance averaged down (or
// interpolated up) to a grid whose shorter edge is fixed, and the way back, a change of
// luminance spread over the full picture.
#pragma once

#include "image/picture.h"

#include <vector>

namespace korvo::invisible {

/// A grid of float values, row by row.
struct TGrid {
    int Width = 0, Height = 0;
    std::vector<float> Values;
    void Define(int W, int H) {
        Width = W, Height = H;
        Values.assign(size_t(W) * size_t(H), 0.0f);
    }
    float& At(int x, int y) { return Values[size_t(y) * size_t(Width) + size_t(x)]; }
    float At(int x, int y) const { return Values[size_t(y) * size_t(Width) + size_t(x)]; }
};

/// The longest edge a grid gets, so that a panorama or a strip of pixels needs no more memory
/// than a picture of 16 : 1.
constexpr int MaxGridEdge = 8192;

/// The grid's size for a Width x Height picture: the shorter edge Shorter, the other in
/// proportion (rounded, at least 1); both less when the longer would pass MaxGridEdge.
void GridSizeFor(int Width, int Height, int Shorter, int& GridWidth, int& GridHeight);

/// The luminance (0.299 R + 0.587 G + 0.114 B) of Picture (pk24RGB or pk8g), averaged over the
/// area each grid cell covers (interpolated when the grid is finer than the picture), into a
/// grid of GridWidth x GridHeight. Rows are read one at a time. With Step above 1 only every
/// Step-th pixel of every Step-th row is read (the middle one of each Step x Step square):
/// enough where the grid's cells span many pixels and only a rough local measure is wanted.
void ReadLuma(TPicture& Picture, int GridWidth, int GridHeight, TGrid& Out, int Step = 1);

/// Adds Delta, interpolated bilinearly to the picture's size, to every colour channel of
/// every pixel (rounded, limited to 0..255), so that only the luminance changes. Returns the
/// sum of the squared changes over all channels. Rows are changed one at a time.
double AddDelta(TPicture& Picture, const TGrid& Delta);

/// Per grid point: the value minus the mean of its four neighbours (mirrored at the edges);
/// it removes the smooth part of a picture and keeps the mark's chips.
void Whiten(const TGrid& In, TGrid& Out);
/// Per grid point: the mean of |In| over the (2 Radius + 1) square around it (clipped at
/// the edges).
void LocalActivity(const TGrid& In, int Radius, TGrid& Out);

} // namespace korvo::invisible
