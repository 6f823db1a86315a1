// Inside the BMP codec: the reader and writer procedures and the DIB reader that the icon codec
// reuses for icon files that are really bitmaps.
#pragma once

#include "io/codec.h"
#include "io/io_params.h"

#include <cstdint>

namespace korvo {

/// Options of one DIB read beyond the codec signature.
struct TDibReadOptions {
    /// Bytes from the file start the reader may use; 0 or less: up to the end of the stream.
    int64_t SizeLimit = 0;
    /// 32-bit pixels: the fourth byte becomes the picture's alpha plane. No plane is kept when
    /// every fourth byte is 255, or every one is 0 (files that leave the byte unused).
    bool UseAlpha = false;
    /// The stream starts at the info header (a DIB in memory or an icon entry): no 14-byte file
    /// header, pixels follow the colour map.
    bool NoFileHeader = false;
    /// Fill the facts of FileParams (size, depth, resolution, palette, header kind) only; the
    /// picture is left alone.
    bool HeaderOnly = false;
};

/// Reads one DIB from Stream's position. Facts go to FileParams (SampleBits, ChannelCount,
/// PixelWidth/Height, resolutions, Palette, BmpHeaderKind, BmpRunLength). The picture becomes
/// pk1g (1 bit, black and white palette), pk8p (1 bit with other colours; 4 and 8 bits with
/// KeepNativeFormat) or pk24RGB. Sizes are checked against the stream and MaxReadPixels before
/// the picture is defined; a bad signature, header or size Fails without touching the picture.
/// A file that ends early gives a Partial picture whose missing pixels are 0.
void ReadDib(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context,
             const TDibReadOptions& Options);

/// Dots per inch from pixels per metre, rounded half to even (3780 gives 96; 0 gives 0).
int32_t DpiFromPixelsPerMetre(int32_t PixelsPerMetre);
/// Pixels per metre from dots per inch, rounded half to even (300 gives 11811).
int32_t PixelsPerMetreFromDpi(int32_t Dpi);

/// The codec procedures: a whole .bmp file (alpha as FileParams.BmpUseAlpha says).
void ReadBmp(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context);
void WriteBmp(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context);

} // namespace korvo
