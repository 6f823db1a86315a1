// What the WebP codec's reader and writer share.
#pragma once

#include "io/animation.h"
#include "io/codec.h"

namespace korvo {

void ReadWebp(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context);
void WriteWebp(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
               TProgressContext& Context);

/// The frames of an animated (or still) WebP file one after the other, as libwebpdemux's
/// animation decoder composes them; Plays is the file's loop count (0 without end).
std::unique_ptr<TFrameReader> ReadWebpFrames(TStream& Stream, TIOParams& FileParams,
                                             TProgressContext& Context);
/// An animated WebP file written frame by frame, lossy at WebpQuality or lossless
/// (WebpLossless), with WebpMethod as effort and the metadata chunks of the still writer.
/// Every frame given is a frame of the file, with its duration.
std::unique_ptr<TFrameWriter> WriteWebpFrames(TStream& Stream, const TAnimationInfo& Info,
                                              TIOParams& FileParams, TProgressContext& Context);

/// The largest width and height a WebP file can hold.
constexpr int MaxWebpSide = 16383;

} // namespace korvo
