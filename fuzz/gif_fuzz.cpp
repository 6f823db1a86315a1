// Fuzz target: the GIF load, first the still first frame, then every frame composed up to the
// last one as an animation is; then the frame reader walking every frame once, as a batch run
// does, its frames handed to the animation writer.
#include "fuzz/fuzz_support.h"
#include "io/animation.h"
#include "io/gif/gif_codec.h"

#include <limits>

namespace {

// Frames of a canvas this large are read but not written again: the writer's work grows with
// the canvas times the frames, not with the input.
constexpr int64_t MaxWrittenPixels = int64_t(1) << 20;

void ReadEveryFrame(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    TSpanStream Stream(Data, Size);
    TIOParams Params;
    TIOStatus Status;
    TProgressContext Context;
    Context.Status = &Status;
    const TCodecInfo Codec = GifCodec();
    const std::unique_ptr<TFrameReader> Reader = Codec.ReadFrames(Stream, Params, Context);
    if (!Reader) {
        if (!Status.StopFlag || Status.Reason.empty())
            fuzz::Violation("the frame reader refused the file without a reason");
        return;
    }
    const TAnimationInfo Info = Reader->Info();
    TMemoryStream Out;
    TIOParams WriteParams;
    TIOStatus WriteStatus;
    TProgressContext WriteContext;
    WriteContext.Status = &WriteStatus;
    std::unique_ptr<TFrameWriter> Writer;
    if (Info.Width > 0 && Info.Height > 0 && int64_t(Info.Width) * Info.Height <= MaxWrittenPixels)
        Writer = Codec.WriteFrames(Out, Info, WriteParams, WriteContext);
    TPicture Frame;
    int Duration = 0, Frames = 0;
    while (Reader->Next(Frame, Duration, Context)) {
        if (Frame.Width() != Info.Width || Frame.Height() != Info.Height ||
            Frame.PixelKind() != pk24RGB || !Frame.HasAlphaPlane())
            fuzz::Violation("a frame is not the canvas");
        if (Writer) Writer->Add(Frame, Duration, WriteContext);
        ++Frames;
    }
    if (Status.StopFlag && Status.Reason.empty())
        fuzz::Violation("a frame failed without a reason");
    if (Frames > Info.FrameCount) fuzz::Violation("more frames than counted");
    if (Writer && Frames > 0) Writer->Finish(WriteContext);
    if (WriteStatus.StopFlag) fuzz::Violation("the writer refused frames: " + WriteStatus.Reason);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    TPicture Picture;
    TIOParams Params;
    Params.SetNativePixelFormat(fuzz::InputHash(Data, Size) & 1);
    Params.SetFrameIndex(0);
    const TIOStatus First = fuzz::RunReader(GifCodec().Read, Data, Size, Picture, Params);
    ReadEveryFrame(Data, Size);
    if (First.StopFlag || Params.GifFrameCount < 2) return 0;
    // An index past the last frame reads the last one, composing every frame on the way.
    TPicture Last;
    Params.SetFrameIndex(std::numeric_limits<int32_t>::max());
    fuzz::RunReader(GifCodec().Read, Data, Size, Last, Params);
    return 0;
}
