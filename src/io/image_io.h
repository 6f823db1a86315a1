// TImageIO: the component through which every picture file is read and written. It picks the
// reader or writer by the file's extension and keeps the per-file parameters in FileParams.
#pragma once

#include "image/picture.h"
#include "io/codec.h"
#include "io/io_params.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvo {

/// Reads files into a target picture and writes the target picture to files.
///
/// The target is a picture the component owns, or the one a provider names (a layer view
/// binds itself this way: target = its current layer's picture). Failure is never thrown: a
/// load or save ends with Status telling ok, partial (the picture holds what could be read of
/// a damaged file) or failed, with a short reason; Message() adds the file name.
class TImageIO {
public:
    TImageIO();
    ~TImageIO();
    TImageIO(const TImageIO&) = delete;
    TImageIO& operator=(const TImageIO&) = delete;

    /// Per-file settings (filled by the caller before a save) and the facts of the last read.
    TIOParams FileParams;
    /// How the last operation ended. Codecs poll Status.StopFlag; Stop sets it.
    TIOStatus Status;
    uint8_t StopFlag() const { return Status.StopFlag; }
    /// Asks the running codec to stop at its next row (a Cancel). The operation ends failed.
    void Stop(std::string_view Reason = "stopped");

    /// The picture read into and written from: the provider's when one is set (and it names
    /// one), else the component's own.
    TPicture* TargetPicture();
    /// Sets where the target comes from; an empty provider goes back to the own picture.
    void SetTargetProvider(std::function<TPicture*()> Provider);

    /// Reads FileName into the target picture; the reader is chosen by the extension, unless
    /// that reader would refuse the file's signature and another reader's signature opens it
    /// (a JPEG saved as .png): then that reader reads it (FormatByContent tells which).
    /// Clears the metadata of FileParams first (ResetForRead) and fills it from the file.
    /// Ends ok, partial or failed in Status; a failed read leaves in the picture whatever
    /// the reader put there. An unknown extension leaves picture and FileParams untouched.
    void LoadImageFile(const std::string& FileName);
    /// Writes the target picture to FileName, replacing it; the writer is chosen by the
    /// extension. The JPEG writer needs pk24RGB or pk1g: other kinds convert the target
    /// itself first. A failing writer may leave a partial file behind (callers that need
    /// all-or-nothing write to a temporary name, see app/atomic_write.h). An unknown
    /// extension or a missing target creates no file.
    void SaveImageFile(const std::string& FileName);

    /// "ok", "partial: <reason>" or "failed: <reason>" for the last operation.
    std::string ResultText() const;
    /// "'<file>': <reason>" for the last operation; empty when it went well.
    std::string Message() const;
    /// After a load: the format the file was read as when its content overrode its extension,
    /// else fiNone (also when the extension's reader read it).
    int32_t FormatByContent() const { return FFormatByContent; }
    /// The file of the last operation.
    const std::string& LastFileName() const { return FLastFileName; }

    /// Handed to a PNG read as PngBackground and taken back from it afterwards.
    TColor Background = 0;
    /// After a load, resample so that both resolutions agree.
    bool AutoAdjustDPI = false;
    /// Use a filtered resize (in pk24RGB) for AutoAdjustDPI instead of a plain stretch.
    bool FilteredAdjustDPI = false;
    /// Readers keep palette, grey and CMYK kinds instead of widening to pk24RGB.
    void SetNativePixelFormat(bool Value) { FileParams.SetNativePixelFormat(Value); }
    bool NativePixelFormat() const { return FileParams.NativePixelFormat(); }

    /// Whole percents of the running codec.
    std::function<void(TImageIO& Sender, int Percent)> OnProgress;
    /// After every load and save, successful or not.
    std::function<void(TImageIO& Sender)> OnFinishWork;
    /// After every load that reached a reader, before OnFinishWork: an attached view redraws
    /// here.
    std::function<void(TImageIO& Sender)> OnLoaded;

private:
    void Finish();
    void ReadWith(const TCodecInfo& Codec, int32_t FormatId, TPicture& Target,
                  const std::string& FileName);
    void WriteWith(const TCodecInfo& Codec, int32_t FormatId, TPicture& Target,
                   const std::string& FileName);
    void AdjustDPI(TPicture& Target);
    TProgressContext MakeContext();
    void FailWith(std::string_view Reason);

    std::unique_ptr<TPicture> FOwnPicture;
    std::function<TPicture*()> FTargetProvider;
    std::string FLastFileName;
    int32_t FFormatByContent = fiNone;
};

/// Why LoadImageFile refuses FileName before reading any of it: a FIFO, device or socket, no
/// or an unknown extension, a format without a reader. Empty when it would open the file (also
/// when the file does not exist: the open reports that). Never opens anything.
std::string RefusalBeforeReading(const std::string& FileName);

} // namespace korvo
