// The TIFF codec: reader and writer.
#pragma once

#include "io/codec.h"

namespace korvo {

/// FormatId 1, "TIFF Bitmap". The reader reads image TiffFrameIndex (sub-image TiffSubIndex)
/// of a TIFF file of either byte order into a pk1g or pk24RGB picture (native kinds with
/// KeepNativeFormat), with an alpha plane when the file has an alpha sample, and fills the
/// Tiff* fields, sizes, resolution, XMP, ICC and IPTC of FileParams. The writer writes a
/// little-endian TIFF file as the Tiff* fields, SampleBits and ChannelCount ask.
TCodecInfo TiffCodec();

} // namespace korvo
