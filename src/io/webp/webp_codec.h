// The WebP codec: reader and writer of WebP files (the RIFF container with a VP8 lossy, VP8L
// lossless or VP8X extended layout, as Google's WebP container specification describes) on
// libwebp.
#pragma once

#include "io/codec.h"

namespace korvo {

/// The WebP codec's descriptor: FormatId 27 (fiWEBP), "Google WebP", reader and writer.
///
/// The reader gives pk24RGB, with an alpha plane when the file has alpha; an animated file
/// gives frame WebpFrameIndex as it shows on the canvas (earlier frames composed under it) and
/// FrameCount its frames. It fills PixelWidth/Height, SampleBits 8, ChannelCount 3 or 4,
/// WebpBitstream, WebpAnimated, the EXIF and GPS fields from the EXIF chunk (its orientation
/// is kept as a fact, the pixels are not turned), IccProfile from ICCP and XmpPacket from
/// "XMP ". Sizes are checked against MaxReadPixels before decoding; libwebp's errors fail the
/// load with its status.
///
/// The writer codes the picture lossy at WebpQuality, or lossless (every pixel kept) when
/// WebpLossless is set, with WebpMethod as effort; an alpha plane that is not all opaque is
/// written as alpha. The EXIF fields (ExifPresent), IccProfile and XmpPacket become the EXIF,
/// ICCP and "XMP " chunks. Pictures wider or higher than 16383 pixels are refused.
///
/// Animations are read and written frame by frame (ReadFrames, WriteFrames): every frame, its
/// duration and the loop count are kept.
TCodecInfo WebpCodec();

} // namespace korvo
