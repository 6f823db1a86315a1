// The PNG codec's descriptor.
#include "io/png/png_codec.h"

#include "io/png/png_internal.h"

namespace korvo {

TCodecInfo PngCodec() {
    TCodecInfo Info;
    Info.FormatId = fiPNG;
    Info.Description = "Portable Network Graphics";
    Info.Read = &ReadPng;
    Info.Write = &WritePng;
    Info.ListExtensions = ".png";
    Info.OutputChoice = ".PNG";
    // The writer stores PngBackground as the bKGD chunk, and as transparent palette entry 0 when
    // binary alpha becomes a palette.
    Info.UsesBackground = true;
    return Info;
}

} // namespace korvo
