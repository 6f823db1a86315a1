// Decodes a JPEG file with the codec's reader and encodes it again with its writer, as a
// batch run does with a picture: the unit the JPEG benchmark times against djpeg | cjpeg.
#include "io/codec.h"
#include "io/io_params.h"
#include "io/jpeg/jpeg_codec.h"

#include <cstdio>
#include <cstdlib>

using namespace korvo;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_jpeg_roundtrip IN.jpg OUT.jpg QUALITY\n");
        return 2;
    }
    TIOParams Params;
    TIOStatus Status;
    TProgressContext Context;
    Context.Status = &Status;
    TPicture Picture;
    {
        TFileStream In(argv[1], TFileStream::fmOpenRead);
        if (!In.IsOpen()) {
            std::fprintf(stderr, "%s\n", In.ErrorText().c_str());
            return 1;
        }
        Params.ResetForRead();
        JpegCodec().Read(In, Picture, Params, Context);
    }
    if (Status.StopFlag) {
        std::fprintf(stderr, "%s: %s\n", argv[1], Status.Reason.c_str());
        return 1;
    }
    // What a batch run hands the writer: the tool's quality, smoothing 0, metadata carried.
    Params.JpegQualityFactor = std::atoi(argv[3]);
    Params.JpegSmoothingFactor = 0;
    TFileStream Out(argv[2], TFileStream::fmCreate);
    if (!Out.IsOpen()) {
        std::fprintf(stderr, "%s\n", Out.ErrorText().c_str());
        return 1;
    }
    JpegCodec().Write(Out, Picture, Params, Context);
    if (!Out.Close() || Status.StopFlag) {
        std::fprintf(stderr, "%s: %s\n", argv[2], Status.Reason.c_str());
        return 1;
    }
    // Width, height and the bytes of the decoded picture, for the memory ratio.
    std::printf("%d %d %lld\n", Picture.Width(), Picture.Height(),
                (long long)Picture.Width() * Picture.Height() * 3);
    return 0;
}
