#include "io/ico/ico_codec.h"

#include "io/io_params.h"

namespace korvo {

TCodecInfo IcoCodec() { return {fiICO, "Windows Icon", nullptr, nullptr}; }

TCodecInfo CurCodec() { return {fiCUR, "Windows Cursor", nullptr, nullptr}; }

} // namespace korvo
