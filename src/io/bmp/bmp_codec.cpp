// The BMP codec's descriptor.
#include "io/bmp/bmp_codec.h"

#include "io/bmp/bmp_internal.h"

namespace korvo {

TCodecInfo BmpCodec() {
    TCodecInfo Info;
    Info.FormatId = 5;
    Info.Description = "Windows Bitmap";
    Info.Read = &ReadBmp;
    Info.Write = &WriteBmp;
    return Info;
}

} // namespace korvo
