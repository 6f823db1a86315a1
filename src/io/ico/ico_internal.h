// Inside the icon codec: the reader procedures and the on-disk layout of the icon directory
// (Microsoft "Icons" / ICONDIR and ICONDIRENTRY, little-endian).
#pragma once

#include "io/codec.h"
#include "io/io_params.h"

#include <cstdint>

namespace korvo {

namespace ico {
constexpr int DirHeaderSize = 6; // reserved, type, image count: u16 each
constexpr int DirEntrySize = 16;
constexpr uint16_t TypeIcon = 1;
constexpr uint16_t TypeCursor = 2;
// Directory entry fields.
constexpr int DeWidth = 0;      // u8, 0 means 256
constexpr int DeHeight = 1;     // u8, 0 means 256
constexpr int DeColorCount = 2; // u8
constexpr int DePlanes = 4;     // u16; cursors: hot spot x
constexpr int DeBitCount = 6;   // u16; cursors: hot spot y
constexpr int DeSize = 8;       // u32, bytes of the image data
constexpr int DeOffset = 12;    // u32, from the file start
/// Entries recorded in IcoSizes and IcoBitCounts.
constexpr int MaxRecordedEntries = 16;
} // namespace ico

/// Bits per pixel for a colour count: log2 for powers of two, else the position of the highest
/// set bit plus one (3 gives 2, 255 gives 8); 0 for 0.
int BitCountForColors(uint32_t Colors);

/// The icon reader. Walks the directory (IcoSizes, IcoBitCounts, FrameCount), reads the image
/// IcoFrameIndex among the entries that lie inside the file, as a DIB (colour rows, then the AND
/// mask) or as PNG data. A 32-bit image keeps its own alpha unless every alpha byte is 0; then,
/// and for every other depth, pixels with their AND bit set get IcoBackground and alpha 0.
/// Fails on a bad directory, an index out of range, or a bad image header; a file that ends in
/// the colour rows gives a Partial picture.
void ReadIco(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context);

/// The cursor reader: the icon reader with CurFrameIndex and CurBackground; also fills
/// CurHotSpotX and CurHotSpotY from the chosen entry.
void ReadCur(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context);

} // namespace korvo
