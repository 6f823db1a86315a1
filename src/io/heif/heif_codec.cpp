// The HEIF and AVIF descriptors.
#include "io/heif/heif_codec.h"

#include "io/heif/heif_internal.h"
#include "io/io_params.h"

namespace korvo {

// Fills the HEIF and AVIF codec descriptors; both read through ReadHeif, and only AVIF sets a
// writer, WriteAvif, and an output choice.
TCodecInfo HeifCodec() {
    TCodecInfo Info;
    Info.FormatId = fiHEIF;
    Info.Description = "High Efficiency Image File";
    Info.Read = &ReadHeif;
    Info.ListExtensions = ".heic;.heif";
    return Info;
}

TCodecInfo AvifCodec() {
    TCodecInfo Info;
    Info.FormatId = fiAVIF;
    Info.Description = "AV1 Image File";
    Info.Read = &ReadHeif;
    // HeifCodec sets no Write, so this descriptor carries the writer that uses libheif's AV1
    // encoder.
    Info.Write = &WriteAvif;
    Info.ListExtensions = ".avif";
    Info.OutputChoice = ".AVIF";
    return Info;
}

} // namespace korvo
