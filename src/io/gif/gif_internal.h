// Inside the GIF codec: the reader of one frame, the stream load that composes animation
// frames, the writer, and the built-in LZW coders.
#pragma once

#include "io/animation.h"
#include "io/codec.h"
#include "io/io_params.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

/// How one LZW image ended.
struct TGifLzwResult {
    enum TOutcome : uint8_t {
        lzDone,   // the end code, or every pixel written
        lzShort,  // the data ran out before every pixel was written
        lzFailed, // bad data: the stream is back where it was
    };
    TOutcome Outcome = lzDone;
    /// Pixels written, counted in the order the data codes them (pass order when interlaced).
    int64_t PixelsWritten = 0;
    /// Why it failed.
    std::string Reason;
};

/// The built-in decoder: reads the code size byte (2..11) and the data sub-blocks of one image
/// from the stream's position and writes Width x Height indexes, row by row (interlaced data
/// goes through the four GIF passes). Pixels the data does not reach are left as they were.
/// A table that fills up without a clear code keeps decoding 12-bit codes without new entries.
/// On a failure the stream is put back where it was.
TGifLzwResult DecodeGifLzw(TStream& Stream, int Height, int Width, bool Interlaced,
                           uint8_t* Pixels);

/// The built-in decoder behind the GifDecompressor signature.
void GifLzwDecompress(TStream& Stream, int Height, int Width, bool Interlaced, uint8_t* Pixels);

/// The built-in encoder (the GifCompressor signature): code size byte (BitsPerPixel, at least
/// 2), a clear code first, greedy longest-match codes of at most 12 bits with a clear code
/// whenever the table is full, the end code, data sub-blocks of at most 254 bytes and the
/// block terminator. Pixels are taken row by row, or in the four passes when interlaced.
void GifLzwCompress(TStream& Stream, int Height, int Width, bool Interlaced, const uint8_t* Pixels,
                    int BitsPerPixel);

/// The image row that row Index of interlaced data lands on (passes: every 8th row from 0,
/// every 8th from 4, every 4th from 2, every 2nd from 1).
int GifInterlacedRow(int Index, int Height);

/// What one ReadGif run does beyond reading its frame.
struct TGifReadOptions {
    /// Append the comment extensions to GifComments (the load does it on its first run only).
    bool CollectComments = true;
    /// The stream seeks cheaply (the file held in memory): data that is not wanted is skipped
    /// by seeking instead of being read.
    bool SeekToSkip = false;
};

/// Reads frame FileParams.GifFrameIndex of the GIF at the stream's position into Picture and
/// returns the number of images in the file. Fills the GIF fields of FileParams (screen,
/// version, background, the frame's graphic control values, position, interlace), Palette,
/// SampleBits, ChannelCount, PixelWidth/Height and the resolution. The picture becomes pk1g
/// (2-entry black and white table), pk8p (KeepNativeFormat) or pk24RGB; pixels with the
/// transparent index get alpha 0 in an alpha plane, which exists only when some pixel is
/// transparent. Fails on a bad signature, LZW failure or an impossible size; data that ends
/// early leaves index 0 (transparent in a transparent frame) and marks the load Partial.
int ReadGif(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context,
            const TGifReadOptions& Options = {});

/// The load the dispatcher runs for .gif: reads frames 0..GifFrameIndex (the last frame when
/// the index is past it) and, for an animated file, composes them on a canvas the size of the
/// logical screen with the disposal of each frame. Returns the frame count, also stored
/// through SetFrameCount.
int LoadGifStream(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
                  TProgressContext& Context);

/// The frames of an animated GIF, one after the other in one walk through the file, each as it
/// shows on the canvas (the logical screen, or the first frame where that is larger; later
/// frames are clipped at its edges) with its delay; Plays from the Netscape loop extension (a
/// file without one plays once). Null, with StopFlag set, when the file has no image.
std::unique_ptr<TFrameReader> ReadGifFrames(TStream& Stream, TIOParams& FileParams,
                                            TProgressContext& Context);

/// An animated GIF written as frames come: see gif_write.cpp. Null when the canvas is larger
/// than a GIF can hold.
std::unique_ptr<TFrameWriter> WriteGifFrames(TStream& Stream, const TAnimationInfo& Info,
                                             TIOParams& FileParams, TProgressContext& Context);

/// Reads data sub-blocks into one buffer, up to a zero length byte or the end of the stream.
std::vector<uint8_t> ReadSubBlocks(TStream& Stream);

/// The codec procedures.
void ReadGifFile(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
                 TProgressContext& Context);
void WriteGif(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context);

} // namespace korvo
