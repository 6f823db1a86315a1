// TImageIO: load and save dispatch by extension and the steps shared by every read and write.
#include "io/image_io.h"

#include "image/draw_scaled.h"
#include "io/codec_table.h"

#include <cctype>
#include <cstdint>
#include <exception>

namespace korvo {

namespace {

std::string LowerPrefix(std::string_view Text, size_t Count) {
    std::string Prefix(Text.substr(0, Count));
    for (char& c : Prefix) c = char(std::tolower(static_cast<unsigned char>(c)));
    return Prefix;
}

const char* MissingCodecReason(bool Planned) {
    return Planned ? "not yet supported" : "not supported";
}

} // namespace

TImageIO::TImageIO() : FOwnPicture(std::make_unique<TPicture>()) {
    FileParams.OwnerIO = this;
}

TImageIO::~TImageIO() = default;

void TImageIO::Stop(std::string_view Reason) {
    Status.StopFlag = 1;
    if (Status.Reason.empty()) Status.Reason = Reason;
}

TPicture* TImageIO::TargetPicture() {
    if (FTargetProvider) return FTargetProvider();
    return FOwnPicture.get();
}

void TImageIO::SetTargetProvider(std::function<TPicture*()> Provider) {
    FTargetProvider = std::move(Provider);
}

std::string TImageIO::ResultText() const {
    if (Status.StopFlag) return "failed: " + Status.Reason;
    if (Status.Partial) return "partial: " + Status.Reason;
    return "ok";
}

std::string TImageIO::Message() const {
    if (!Status.StopFlag && !Status.Partial) return {};
    return "'" + FLastFileName + "': " + Status.Reason;
}

void TImageIO::FailWith(std::string_view Reason) {
    Status.StopFlag = 1;
    if (Status.Reason.empty()) Status.Reason = Reason;
}

TProgressContext TImageIO::MakeContext() {
    TProgressContext Context;
    Context.Status = &Status;
    Context.OnProgress = [this](int Percent) {
        if (OnProgress) OnProgress(*this, Percent);
    };
    return Context;
}

void TImageIO::Finish() {
    if (OnProgress) OnProgress(*this, 100);
    if (OnFinishWork) OnFinishWork(*this);
}

// --- load ---

void TImageIO::LoadImageFile(const std::string& FileName) {
    FLastFileName = FileName;
    FFormatByContent = fiNone;
    Status.Reset();
    TPicture* Target = TargetPicture();
    if (!Target) {
        FailWith("no target picture");
        return Finish();
    }
    if (FileName.empty()) {
        FailWith("no file name");
        return Finish();
    }
    if (std::string Problem = RefusalBeforeReading(FileName); !Problem.empty()) {
        FailWith(Problem);
        return Finish();
    }
    const TFormatEntry* Entry = FindFormatByExtension(LowerExtension(FileName));
    const TCodecInfo* Codec = FindCodec(Entry->FormatId);
    ReadWith(*Codec, Entry->FormatId, *Target, FileName);
}

std::string RefusalBeforeReading(const std::string& FileName) {
    // A FIFO, device or socket is no picture whatever its name says.
    if (std::string Problem = NotARegularFileReason(FileName); !Problem.empty()) return Problem;
    const std::string Ext = LowerExtension(FileName);
    if (LowerPrefix(FileName, 7) == "http://" || Ext == ".avi") return MissingCodecReason(false);
    const TFormatEntry* Entry = FindFormatByExtension(Ext);
    if (!Entry) return Ext.empty() ? "no file extension" : "unknown file extension";
    const TCodecInfo* Codec = Entry->CanRead ? FindCodec(Entry->FormatId) : nullptr;
    if (!Codec || !Codec->Read)
        return MissingCodecReason(Entry->CanRead && IsPlannedReader(Entry->FormatId));
    return {};
}

void TImageIO::ReadWith(const TCodecInfo& ExtensionCodec, int32_t FormatId, TPicture& Target,
                        const std::string& FileName) {
    FileParams.ResetForRead();
    TFileStream In(FileName, TFileStream::fmOpenRead);
    if (!In.IsOpen()) {
        FailWith(In.ErrorText());
        return Finish();
    }
    if (In.Size() == 0) {
        FailWith("the file is empty");
        return Finish();
    }
    // A file whose extension lies (a JPEG saved as .png, common in downloads): when the
    // extension's reader would refuse its signature and another reader's signature opens it,
    // that reader reads it.
    const TCodecInfo* Codec = &ExtensionCodec;
    uint8_t Head[SignatureBytes];
    const size_t HeadSize = In.Read(Head, sizeof Head);
    if (!In.Seek(0)) {
        FailWith("cannot read the file");
        return Finish();
    }
    if (!SignatureFits(FormatId, {Head, HeadSize})) {
        const int32_t Detected = FormatBySignature({Head, HeadSize});
        const TCodecInfo* DetectedCodec = Detected != fiNone ? FindCodec(Detected) : nullptr;
        if (DetectedCodec && DetectedCodec->Read) {
            Codec = DetectedCodec;
            FormatId = FFormatByContent = Detected;
        }
    }
    Target.DiscardAlphaPlane(false);
    // A file without a resolution must not inherit the previous file's: start from 0 so the
    // default below applies.
    FileParams.SetResolutionX(0);
    FileParams.SetResolutionY(0);
    if (Codec->UsesBackground) FileParams.PngBackground = ColorToPixel(Background);

    TProgressContext Context = MakeContext();
    TakeAllocationProblem();
    try {
        Codec->Read(In, Target, FileParams, Context);
    } catch (const std::exception& e) {
        FailWith(e.what());
    } catch (...) {
        FailWith("unexpected error in the reader");
    }
    // A picture too large for memory that found no room on disk either: say so, rather than
    // the reader's "not enough memory".
    if (std::string Problem = TakeAllocationProblem(); Status.StopFlag && !Problem.empty())
        Status.Reason = Problem;
    if (Status.StopFlag && Status.Reason.empty()) Status.Reason = "read failed";
    // A reader that returns quietly without a picture has not read one.
    if (!Status.StopFlag && Target.IsEmpty()) FailWith("no picture in the file");

    if (FileParams.ResolutionX < 2) FileParams.SetResolutionX(DefaultResolution);
    if (FileParams.ResolutionY < 2) FileParams.SetResolutionY(DefaultResolution);
    if (Codec->UsesBackground) Background = PixelToColor(FileParams.PngBackground);
    if (AutoAdjustDPI && !Status.StopFlag) AdjustDPI(Target);

    FileParams.SourceFileName = FileName;
    FileParams.SourceFormat = FormatId;
    In.Close();
    if (OnLoaded) OnLoaded(*this);
    Finish();
}

// Resamples the picture so that both directions share one resolution: the shorter side is
// scaled to the resolution of the longer one.
void TImageIO::AdjustDPI(TPicture& Target) {
    TIOParams& P = FileParams;
    if (P.ResolutionX <= 0 || P.ResolutionY <= 0 || P.ResolutionX == P.ResolutionY ||
        Target.IsEmpty())
        return;
    int64_t NewWidth = Target.Width(), NewHeight = Target.Height();
    if (NewHeight < NewWidth) {
        NewHeight = int64_t(double(NewHeight) / P.ResolutionY * P.ResolutionX);
        P.SetResolutionY(P.ResolutionX);
    } else {
        NewWidth = int64_t(double(NewWidth) / P.ResolutionX * P.ResolutionY);
        P.SetResolutionX(P.ResolutionY);
    }
    if (NewWidth < 1 || NewHeight < 1 || NewWidth * NewHeight > MaxReadPixels ||
        NewWidth > INT32_MAX || NewHeight > INT32_MAX)
        return;
    // The resampler works on pk24RGB and pk8g; other kinds are widened to pk24RGB first.
    if (FilteredAdjustDPI || (Target.PixelKind() != pk24RGB && Target.PixelKind() != pk8g))
        Target.ConvertTo(pk24RGB);
    const TResampleFilter Filter = FilteredAdjustDPI ? rfFastLinear : rfNearest;
    TPicture Scaled;
    ResamplePicture(Target, Scaled, int(NewWidth), int(NewHeight), Filter);
    if (Scaled.IsEmpty()) return;
    std::unique_ptr<TPicture> ScaledAlpha;
    if (Target.HasAlphaPlane()) {
        ScaledAlpha = std::make_unique<TPicture>();
        ResamplePicture(*Target.AlphaPlane(), *ScaledAlpha, int(NewWidth), int(NewHeight), Filter);
    }
    Target.TakeFrom(Scaled);
    if (ScaledAlpha && !ScaledAlpha->IsEmpty()) {
        TPicture& Alpha = *Target.AlphaPlane();
        Alpha.CopyFrom(*ScaledAlpha);
        Alpha.RecheckOpaque();
    }
    P.PixelWidth = int32_t(NewWidth);
    P.PixelHeight = int32_t(NewHeight);
}

// --- save ---

void TImageIO::SaveImageFile(const std::string& FileName) {
    FLastFileName = FileName;
    Status.Reset();
    if (FileName.empty()) return FailWith("no file name");
    const std::string Ext = LowerExtension(FileName);
    const int32_t FormatId = SaveFormatFor(Ext);
    if (FormatId == fiNone) {
        // A format known only for reading (a cursor, a metafile) has no writer at all.
        if (Ext.empty()) return FailWith("no file extension");
        return FailWith(FindFormatByExtension(Ext) ? "not supported" : "unknown file extension");
    }
    const TCodecInfo* Codec = FindCodec(FormatId);
    if (!Codec || !Codec->Write) return FailWith(MissingCodecReason(IsPlannedWriter(FormatId)));

    TPicture* Target = TargetPicture();
    if (!Target || Target->IsEmpty()) {
        FailWith("no picture to save");
        return Finish();
    }
    // Some writers take only pk24RGB or pk1g; the target itself is converted and stays so.
    if (Codec->WriterNeedsRGB && Target->PixelKind() != pk24RGB && Target->PixelKind() != pk1g) {
        try {
            Target->ConvertTo(pk24RGB);
        } catch (const std::exception& e) {
            FailWith(e.what());
            return Finish();
        }
    }
    WriteWith(*Codec, FormatId, *Target, FileName);
}

void TImageIO::WriteWith(const TCodecInfo& Codec, int32_t FormatId, TPicture& Target,
                         const std::string& FileName) {
    TFileStream Out(FileName, TFileStream::fmCreate);
    if (!Out.IsOpen()) {
        FailWith(Out.ErrorText());
        return Finish();
    }
    TProgressContext Context = MakeContext();
    try {
        Codec.Write(Out, Target, FileParams, Context);
    } catch (const std::exception& e) {
        FailWith(e.what());
    } catch (...) {
        FailWith("unexpected error in the writer");
    }
    if (Status.StopFlag && Status.Reason.empty()) Status.Reason = "write failed";
    FileParams.SourceFileName = FileName;
    FileParams.SourceFormat = FormatId;
    // Data still buffered is written here: a full disk shows up now. A write the system
    // refused is reported with its own reason ("file too large", "no space left on device")
    // rather than whatever the writer guessed from the short count.
    const bool Closed = Out.Close();
    const std::string WriteError = Out.WriteErrorText();
    if (!WriteError.empty()) {
        Status.StopFlag = 1;
        Status.Reason = WriteError;
    } else if (!Closed) {
        FailWith("cannot write the file");
    }
    Finish();
}

} // namespace korvo
