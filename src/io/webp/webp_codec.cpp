// The WebP codec's descriptor.
#include "io/webp/webp_codec.h"

#include "io/io_params.h"
#include "io/webp/webp_internal.h"

namespace korvo {

// Builds the WebP descriptor from the reader and writer functions declared in webp_internal.h.
TCodecInfo WebpCodec() {
    TCodecInfo Info;
    Info.FormatId = fiWEBP;
    Info.Description = "Google WebP";
    Info.Read = &ReadWebp;
    Info.Write = &WriteWebp;
    // The frame-by-frame pair sits beside the still pair; ReadWebpFrames also reads still files.
    Info.ReadFrames = &ReadWebpFrames;
    Info.WriteFrames = &WriteWebpFrames;
    Info.ListExtensions = ".webp";
    Info.OutputChoice = ".WEBP";
    return Info;
}

} // namespace korvo
