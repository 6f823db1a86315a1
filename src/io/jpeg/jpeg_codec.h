// The JPEG codec (JFIF and Adobe files) on libjpeg-turbo: its descriptor for the codec table.
#pragma once

#include "io/codec.h"

namespace korvo {

/// FormatId 3, "JPEG Bitmap". The reader fills the picture (pk24RGB, or pk8g / pkCMYK with
/// KeepNativeFormat), the sizes, resolution, colour space, saved markers, IPTC records, XMP
/// packet and ICC profile of FileParams. The writer takes a pk24RGB picture (any other kind
/// is converted on a copy) and writes it with the Jpeg* settings and the saved markers.
TCodecInfo JpegCodec();

} // namespace korvo
