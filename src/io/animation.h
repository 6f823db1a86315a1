// Animations read and written one frame at a time: a frame reader hands out each frame as it
// shows (composed on the canvas), a frame writer codes frames as they come. Neither holds more
// than a few canvases, however many frames the animation has.
#pragma once

#include "io/codec.h"

#include <memory>

namespace korvo {

/// What a frame reader knows before its first frame, and what a frame writer is made for.
struct TAnimationInfo {
    int Width = 0, Height = 0; ///< the canvas every frame shows on
    int FrameCount = 0;
    /// How often the animation plays: 0 without end, 1 once, N times.
    int Plays = 0;
};

/// Reads the frames of one animated file in order. Keeps a reference to the stream it was
/// opened on, which must outlive it.
class TFrameReader {
public:
    virtual ~TFrameReader() = default;
    const TAnimationInfo& Info() const { return FInfo; }
    /// Composes the next frame on the canvas and copies the canvas as it shows into Frame:
    /// pk24RGB of Info's size with an alpha plane. Duration: how long it shows, in
    /// milliseconds. False after the last frame, and on a failure (StopFlag set with the
    /// reason); damaged data that still gives a frame marks the context Partial.
    virtual bool Next(TPicture& Frame, int& Duration, TProgressContext& Context) = 0;

protected:
    TAnimationInfo FInfo;
};

/// Writes one animated file, a frame at a time. Keeps a reference to the stream and to the
/// parameters it was made with, which must outlive it.
class TFrameWriter {
public:
    virtual ~TFrameWriter() = default;
    /// Codes one frame: Frame is pk24RGB of the animation's size, with an alpha plane where it
    /// has transparency, shown for Duration milliseconds. Sets StopFlag when it cannot.
    virtual void Add(TPicture& Frame, int Duration, TProgressContext& Context) = 0;
    /// Writes what is left and ends the file. Sets StopFlag when it cannot.
    virtual void Finish(TProgressContext& Context) = 0;
};

} // namespace korvo
