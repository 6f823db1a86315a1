// Animated test files made and read back through the codecs' frame writers and readers, and
// frames that move: a still background with a box that steps across it.
#pragma once

#include "image/picture.h"
#include "io/animation.h"
#include "io/codec_table.h"
#include "io/io_params.h"
#include "io/rgba_dump.h"

#include <memory>
#include <string>
#include <vector>

namespace korvo::test {

/// One frame of a test animation: a pk24RGB picture (alpha plane optional) and its duration.
struct TTestFrame {
    std::shared_ptr<TPicture> Picture;
    int Duration = 100;
};

/// A W x H frame: a background of four colour bands (transparent on its left quarter when
/// Transparent is set) and a 4 x 4 box of colour (40 Step, 200, 255 - 40 Step) whose top-left
/// corner is at (2 Step, 1) modulo the width.
inline TTestFrame MovingBoxFrame(int W, int H, int Step, bool Transparent = false,
                                 int Duration = 100) {
    TTestFrame f;
    f.Duration = Duration;
    f.Picture = std::make_shared<TPicture>();
    TPicture& p = *f.Picture;
    p.Define(W, H, pk24RGB);
    for (int y = 0; y < H; ++y) {
        uint8_t* Row = p.RowPointer(y);
        for (int x = 0; x < W; ++x) {
            const int Band = x * 4 / W;
            Row[3 * x] = uint8_t(60 * Band), Row[3 * x + 1] = uint8_t(100 + 20 * Band);
            Row[3 * x + 2] = uint8_t(250 - 50 * Band);
        }
    }
    const int Left = (2 * Step) % std::max(W - 4, 1);
    for (int y = 1; y < std::min(H, 5); ++y) {
        uint8_t* Row = p.RowPointer(y);
        for (int x = Left; x < std::min(W, Left + 4); ++x)
            Row[3 * x] = uint8_t(255 - 40 * Step), Row[3 * x + 1] = 200,
                    Row[3 * x + 2] = uint8_t(40 * Step);
    }
    if (Transparent) {
        TPicture& Alpha = *p.AlphaPlane();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W / 4; ++x) Alpha.RowPointer(y)[x] = 0;
        Alpha.SetAlphaAllOpaque(false);
    }
    return f;
}

/// Writes Frames as an animated file of Format (fiGIF, fiWEBP) through its frame writer; the
/// first frame gives the size. Empty on success, else the reason.
inline std::string WriteAnimation(const std::string& File, int32_t Format,
                                  const std::vector<TTestFrame>& Frames, int Plays,
                                  TIOParams Params = {}) {
    const TCodecInfo* Codec = FindCodec(Format);
    if (!Codec || !Codec->WriteFrames || Frames.empty()) return "no frame writer";
    TFileStream Out(File, TFileStream::fmCreate);
    TIOStatus Status;
    TProgressContext Context;
    Context.Status = &Status;
    TAnimationInfo Info;
    Info.Width = Frames[0].Picture->Width();
    Info.Height = Frames[0].Picture->Height();
    Info.FrameCount = int(Frames.size());
    Info.Plays = Plays;
    auto Writer = Codec->WriteFrames(Out, Info, Params, Context);
    for (const TTestFrame& f : Frames)
        if (Writer) Writer->Add(*f.Picture, f.Duration, Context);
    if (Writer) Writer->Finish(Context);
    if (!Out.Close() && !Status.StopFlag) return "cannot write " + File;
    return Status.StopFlag ? Status.Reason : std::string();
}

/// Every frame of an animated file as its codec's frame reader gives it.
struct TReadFrames {
    TAnimationInfo Info;
    std::vector<std::vector<uint8_t>> Rgba; ///< each frame, colour 0 where alpha is 0
    std::vector<int> Durations;
    TIOStatus Status;
};

inline TReadFrames ReadAnimation(const std::string& File, int32_t Format) {
    TReadFrames r;
    const TCodecInfo* Codec = FindCodec(Format);
    TFileStream In(File, TFileStream::fmOpenRead);
    TIOParams Params;
    TProgressContext Context;
    Context.Status = &r.Status;
    auto Reader = Codec && Codec->ReadFrames ? Codec->ReadFrames(In, Params, Context) : nullptr;
    if (!Reader) return r;
    r.Info = Reader->Info();
    TPicture Frame;
    int Duration = 0;
    while (Reader->Next(Frame, Duration, Context)) {
        r.Rgba.push_back(PictureToRGBA(Frame, true));
        r.Durations.push_back(Duration);
    }
    return r;
}

/// A frame's RGBA as ReadAnimation gives it: alpha below 128 reads as 0 and colour 0 (what a
/// GIF keeps of partial transparency) when GifAlpha is set.
inline std::vector<uint8_t> FrameRgba(const TTestFrame& f, bool GifAlpha) {
    std::vector<uint8_t> Rgba = PictureToRGBA(*f.Picture, true);
    if (GifAlpha)
        for (size_t i = 0; i < Rgba.size(); i += 4) {
            if (Rgba[i + 3] < 128)
                Rgba[i] = Rgba[i + 1] = Rgba[i + 2] = Rgba[i + 3] = 0;
            else
                Rgba[i + 3] = 255;
        }
    return Rgba;
}

} // namespace korvo::test
