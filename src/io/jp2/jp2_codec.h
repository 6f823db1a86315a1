// The JPEG 2000 reader.
#pragma once

#include "io/codec.h"

namespace korvo {

/// The JPEG 2000 reader for .jp2 names. JP2 files and bare code streams are told apart by their
/// first bytes, whatever the extension. Grey images read as pk24RGB (pk1g at 1 bit), colour
/// images as pk24RGB, YCbCr converted; subsampled components cover their blocks; an alpha
/// channel becomes the alpha plane. SampleBits is the first colour component's precision,
/// ChannelCount 1 or 3; the resolution comes from a JP2 resolution box, else 300 dpi.
/// OpenJPEG's errors fail the load with its message. No writer.
TCodecInfo Jp2Codec();

/// The same reader for .j2k, .jpc and .j2c names.
TCodecInfo J2kCodec();

} // namespace korvo
