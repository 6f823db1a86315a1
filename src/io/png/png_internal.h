// Inside the PNG codec: the reader and writer procedures and the in-memory decoder that other
// codecs (ICO entries holding PNG images) reuse.
#pragma once

#include "io/codec.h"
#include "io/io_params.h"

#include <cstddef>
#include <cstdint>

namespace korvo {

/// Reads one PNG file from Stream (at its signature) into Picture and FileParams.
/// The picture becomes pk24RGB (pk1g for 1-bit grey; pk8g, pkGrey16 or pk8p for 8/16-bit grey
/// and palette files when KeepNativeFormat is set), with an alpha plane when the file has an
/// alpha channel or a tRNS chunk. Fills SampleBits, ChannelCount, PixelWidth, PixelHeight, the
/// resolution, Palette, PngInterlaced and the text lists. A bad or corrupt file sets StopFlag
/// with libpng's reason; a truncated one ends as Partial with the rows read so far and the
/// others 0. Sizes are checked against MaxReadPixels before anything is allocated.
void ReadPng(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context);

/// ReadPng over Size bytes at Data (a PNG image held inside another file, such as an icon).
void ReadPngFromMemory(const uint8_t* Data, size_t Size, TPicture& Picture, TIOParams& FileParams,
                       TProgressContext& Context);

/// True when Data starts with the 8-byte PNG signature.
bool IsPngSignature(const uint8_t* Data, size_t Size);

/// Writes Picture as one PNG file at Stream's position. The colour type and depth follow from
/// SampleBits and ChannelCount of FileParams and from the picture (see png_write.cpp); the
/// picture's alpha plane, when not all 255, is written as alpha. Uses PngInterlaced,
/// PngFilterKind, PngDeflateLevel, PngBackground (bKGD), the resolution (pHYs) and the text
/// lists. Library errors and short writes set StopFlag; the picture is left unchanged.
void WritePng(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context);

} // namespace korvo
