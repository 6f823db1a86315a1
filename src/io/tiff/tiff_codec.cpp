// The TIFF codec descriptor: reader and writer for the dispatcher's table.
#include "io/tiff/tiff_codec.h"

#include "io/io_params.h"
#include "io/tiff/tiff_internal.h"

namespace korvo {

namespace {

// Hands the stream, picture, parameters and progress context straight to tiff::ReadTiff.
void ReadTiffFile(TStream& Stream, TPicture& Picture, TIOParams& Params,
                  TProgressContext& Context) {
    tiff::ReadTiff(Stream, Picture, Params, Context);
}

// Writes through tiff::WriteTiff with false as its second argument and the picture passed by
// address.
void WriteTiffFile(TStream& Stream, TPicture& Picture, TIOParams& Params,
                   TProgressContext& Context) {
    tiff::WriteTiff(Stream, false, &Picture, Context, Params);
}

} // namespace

// Builds the descriptor the dispatcher's table lists: format id, description, both wrappers above,
// ".tif" in the extension list and ".TIF" as the output choice.
TCodecInfo TiffCodec() {
    TCodecInfo Info;
    Info.FormatId = fiTIFF;
    Info.Description = "TIFF Bitmap";
    Info.Read = &ReadTiffFile;
    Info.Write = &WriteTiffFile;
    Info.ListExtensions = ".tif";
    Info.OutputChoice = ".TIF";
    return Info;
}

} // namespace korvo
