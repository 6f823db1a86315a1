// The icon and cursor codec descriptors.
#include "io/ico/ico_codec.h"

#include "io/ico/ico_internal.h"
#include "io/io_params.h"

namespace korvo {

TCodecInfo IcoCodec() {
    return {fiICO, "Windows Icon", ReadIco, nullptr};
}

TCodecInfo CurCodec() {
    return {fiCUR, "Windows Cursor", ReadCur, nullptr};
}

} // namespace korvo
