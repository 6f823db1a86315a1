// The JPEG 2000 reader of JP2 files.
#pragma once

#include "io/codec.h"

namespace korvo {

/// The JPEG 2000 reader of JP2 files. Not built yet: no reader, no writer.
TCodecInfo Jp2Codec();

/// The JPEG 2000 reader of bare code streams. Not built yet: no reader, no writer.
TCodecInfo J2kCodec();

} // namespace korvo
