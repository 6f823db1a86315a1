// The BMP codec: reader and writer of Windows and OS/2 device-independent bitmap files.
#pragma once

#include "io/codec.h"

namespace korvo {

/// The BMP codec's descriptor: FormatId 5, "Windows Bitmap", reader and writer. The reader
/// takes every header kind (OS/2 1.x and 2.x, Windows 3, V4, V5), 1/4/8/16/24/32 bits per
/// pixel, bit fields and RLE4/RLE8; it fills the picture, its alpha plane (32-bit files with
/// alpha) and the Bmp* fields of TIOParams. The writer stores the picture with the header kind,
/// run-length and alpha options of TIOParams and a depth chosen from SampleBits/ChannelCount.
TCodecInfo BmpCodec();

} // namespace korvo
