// What every codec shares: the status of one load or save, the progress context handed to
// each codec, and the codec descriptor the dispatcher's table lists.
#pragma once

#include "image/picture.h"
#include "image/stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

struct TIOParams;
class TFrameReader;
class TFrameWriter;
struct TAnimationInfo;

/// How the last load or save ended. StopFlag is sticky: once set, later steps return early.
/// Partial means the picture holds what could be read of a damaged or truncated file (missing
/// rows are 0) and Reason says what was wrong; a failure also leaves a Reason.
struct TIOStatus {
    uint8_t StopFlag = 0;
    bool Partial = false;
    std::string Reason;

    void Reset() {
        StopFlag = 0;
        Partial = false;
        Reason.clear();
    }
};

/// Handed to every codec: where progress goes and the status to set. A codec calls SetRows
/// once, Step after every row (which reports whole percents and tells whether to go on), and
/// Fail or Partial when the file is bad.
struct TProgressContext {
    TIOStatus* Status = nullptr;
    /// Receives whole percents; may be empty.
    std::function<void(int Percent)> OnProgress;
    double PerRow = 0;
    double RowsDone = 0;

    void SetRows(int64_t Rows) {
        RowsDone = 0;
        PerRow = Rows > 0 ? 100.0 / double(Rows) : 0;
    }
    /// Counts one row, reports progress; false once StopFlag is set (stop at this row).
    bool Step() {
        RowsDone += 1;
        if (OnProgress) OnProgress(int(RowsDone * PerRow));
        return !Stopped();
    }
    bool Stopped() const { return Status && Status->StopFlag != 0; }
};

/// Sets StopFlag with a short reason ("RLE run passes end of row"); the dispatcher adds the
/// file name. The first reason is kept.
inline void Fail(TProgressContext& Context, std::string_view Reason) {
    if (!Context.Status) return;
    Context.Status->StopFlag = 1;
    if (Context.Status->Reason.empty()) Context.Status->Reason = Reason;
}

/// Records that the picture was read only in part (truncated or damaged data); the load goes
/// on and the picture stays usable.
inline void Partial(TProgressContext& Context, std::string_view Reason) {
    if (!Context.Status) return;
    Context.Status->Partial = true;
    if (Context.Status->Reason.empty()) Context.Status->Reason = Reason;
}

/// Readers and writers. A reader gets the stream at the start of the file; it Defines the
/// picture, fills its rows (and its alpha plane where the file has transparency) and the
/// FileParams fields its format names. A writer gets the stream where the file begins.
using TReadProc = void (*)(TStream&, TPicture&, TIOParams&, TProgressContext&);
using TWriteProc = void (*)(TStream&, TPicture&, TIOParams&, TProgressContext&);
/// Opens the animation at the stream's position: null, with StopFlag set, when the file
/// cannot be read as one.
using TReadFramesProc = std::unique_ptr<TFrameReader> (*)(TStream&, TIOParams&, TProgressContext&);
/// Starts an animated file for frames of the animation's size at the stream's position:
/// null, with StopFlag set, when the format cannot hold such an animation.
using TWriteFramesProc = std::unique_ptr<TFrameWriter> (*)(TStream&, const TAnimationInfo&,
                                                           TIOParams&, TProgressContext&);

struct TCodecInfo {
    int FormatId = 0;
    std::string_view Description;
    TReadProc Read = nullptr;   // null: write-only
    TWriteProc Write = nullptr; // null: read-only
    /// The extensions the window's file list and batch's folders take as this format's
    /// pictures: lower case, with dots, separated by ";"; empty: none.
    std::string_view ListExtensions;
    /// The name of this format among the output formats the window and batch offer (".JPG");
    /// empty: not offered.
    std::string_view OutputChoice;
    /// The writer takes only pk24RGB and pk1g pictures: the dispatcher converts others first.
    bool WriterNeedsRGB = false;
    /// The reader sets, and the writer uses, TIOParams::PngBackground: the dispatcher hands
    /// the program's background colour over both ways.
    bool UsesBackground = false;
    /// Animations frame by frame (io/animation.h); null: the format has none.
    TReadFramesProc ReadFrames = nullptr;
    TWriteFramesProc WriteFrames = nullptr;
};

/// Largest picture a reader accepts, in pixels: readers check header sizes against it (and
/// against what the stream can hold) before they allocate.
constexpr int64_t MaxReadPixels = int64_t(1) << 30;

/// Largest file a reader holds in memory whole (for libraries that decode from memory).
constexpr int64_t MaxInMemoryFileBytes = int64_t(1) << 30;

/// Reads Stream from its position to its end into Bytes, for readers whose library decodes
/// from memory. False, with Bytes empty, when the size is unknown, above MaxBytes, or the read
/// comes short.
inline bool ReadRestOfStream(TStream& Stream, std::vector<uint8_t>& Bytes,
                             int64_t MaxBytes = MaxInMemoryFileBytes) {
    Bytes.clear();
    const int64_t Left = Stream.Remaining();
    if (Left < 0 || Left > MaxBytes) return false;
    Bytes.resize(static_cast<size_t>(Left));
    if (!Stream.ReadExact(Bytes.data(), Bytes.size())) {
        Bytes.clear();
        return false;
    }
    return true;
}

} // namespace korvo
