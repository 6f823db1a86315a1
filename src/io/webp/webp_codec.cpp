// The WebP codec's descriptor.
#include "io/webp/webp_codec.h"

#include "io/io_params.h"
#include "io/webp/webp_internal.h"

namespace korvo {

TCodecInfo WebpCodec() {
    return TCodecInfo{fiWEBP, "Google WebP", &ReadWebp, &WriteWebp};
}

} // namespace korvo
