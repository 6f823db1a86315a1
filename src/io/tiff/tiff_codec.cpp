// The TIFF codec descriptor: reader and writer for the dispatcher's table.
#include "io/tiff/tiff_codec.h"

#include "io/io_params.h"
#include "io/tiff/tiff_internal.h"

namespace korvo {

namespace {

void ReadTiffFile(TStream& Stream, TPicture& Picture, TIOParams& Params,
                  TProgressContext& Context) {
    tiff::ReadTiff(Stream, Picture, Params, Context);
}

void WriteTiffFile(TStream& Stream, TPicture& Picture, TIOParams& Params,
                   TProgressContext& Context) {
    tiff::WriteTiff(Stream, false, &Picture, Context, Params);
}

} // namespace

TCodecInfo TiffCodec() {
    return {fiTIFF, "TIFF Bitmap", &ReadTiffFile, &WriteTiffFile};
}

} // namespace korvo
