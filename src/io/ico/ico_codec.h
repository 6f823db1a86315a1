// The icon (.ico) and cursor (.cur) readers.
#pragma once

#include "io/codec.h"

namespace korvo {

/// The icon reader: one image of a Windows icon file, chosen by FileParams.IcoFrameIndex, with
/// its AND mask or its own alpha as the alpha plane; a .ico that is really a BMP reads as one.
/// No writer.
TCodecInfo IcoCodec();

/// The cursor reader: like the icon reader, chosen by CurFrameIndex and painted with
/// CurBackground; the image's hot spot goes to CurHotSpotX/Y. No writer.
TCodecInfo CurCodec();

} // namespace korvo
