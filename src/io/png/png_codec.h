// The PNG codec: reader and writer of Portable Network Graphics files (ISO/IEC 15948) on libpng.
#pragma once

#include "io/codec.h"

namespace korvo {

/// The PNG codec's descriptor: FormatId 8 (fiPNG), "Portable Network Graphics", reader and
/// writer. The reader fills the picture, its alpha plane (tRNS or an alpha channel) and the
/// PNG fields of TIOParams; the writer stores the picture with the Png* options of TIOParams.
TCodecInfo PngCodec();

} // namespace korvo
