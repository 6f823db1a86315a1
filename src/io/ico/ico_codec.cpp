// The icon and cursor codec descriptors.
#include "io/ico/ico_codec.h"

#include "io/ico/ico_internal.h"
#include "io/io_params.h"

namespace korvo {

// Only the read side is filled in; Write keeps whatever TCodecInfo starts with.
TCodecInfo IcoCodec() {
    TCodecInfo Info;
    Info.FormatId = fiICO;
    Info.Description = "Windows Icon";
    Info.Read = ReadIco;
    Info.ListExtensions = ".ico";
    return Info;
}

// Same shape as IcoCodec, but it points at the cursor reader, which also fills the hot spot
// fields.
TCodecInfo CurCodec() {
    TCodecInfo Info;
    Info.FormatId = fiCUR;
    Info.Description = "Windows Cursor";
    Info.Read = ReadCur;
    Info.ListExtensions = ".cur";
    return Info;
}

} // namespace korvo
