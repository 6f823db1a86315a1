// The BMP codec's descriptor.
#include "io/bmp/bmp_codec.h"

#include "io/bmp/bmp_internal.h"

namespace korvo {

// Sets only the fields below; every other TCodecInfo field keeps its default value.
TCodecInfo BmpCodec() {
    TCodecInfo Info;
    Info.FormatId = fiBMP;
    Info.Description = "Windows Bitmap";
    Info.Read = &ReadBmp;
    Info.Write = &WriteBmp;
    Info.ListExtensions = ".bmp";
    Info.OutputChoice = ".BMP";
    return Info;
}

} // namespace korvo
