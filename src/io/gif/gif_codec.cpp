// The GIF codec's descriptor.
#include "io/gif/gif_codec.h"

#include "io/gif/gif_internal.h"
#include "io/io_params.h"

namespace korvo {

// Read goes through the whole-file load that composes an animation up to the wanted frame;
// ReadFrames and WriteFrames handle animations one frame at a time.
TCodecInfo GifCodec() {
    TCodecInfo Info;
    Info.FormatId = fiGIF;
    Info.Description = "CompuServe Bitmap";
    Info.Read = &ReadGifFile;
    Info.Write = &WriteGif;
    Info.ReadFrames = &ReadGifFrames;
    Info.WriteFrames = &WriteGifFrames;
    Info.ListExtensions = ".gif";
    Info.OutputChoice = ".GIF";
    return Info;
}

} // namespace korvo
