// The JPEG codec's descriptor, the libjpeg error manager and the marker helpers both
// directions use.
#include "io/jpeg/jpeg_codec.h"

#include "io/jpeg/jpeg_internal.h"

#include <algorithm>
#include <cstring>

namespace korvo {

// Both functions are only declared here; the descriptor below stores their addresses.
void JpegRead(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context);
void JpegWrite(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
               TProgressContext& Context);

TCodecInfo JpegCodec() {
    TCodecInfo Info;
    Info.FormatId = fiJPEG;
    Info.Description = "JPEG Bitmap";
    Info.Read = &JpegRead;
    Info.Write = &JpegWrite;
    Info.ListExtensions = ".jpg";
    Info.OutputChoice = ".JPG";
    // Set so that the picture handed to the writer is 24-bit RGB, as the writer requires.
    Info.WriterNeedsRGB = true;
    return Info;
}

namespace jpeg {

const char IccSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
const char XmpSignature[29] = "http://ns.adobe.com/xap/1.0/";

namespace {

// libjpeg's error_exit must not return. The message is formatted into Error->Message, then control
// jumps to Error->Jump. That buffer must therefore have been set by setjmp before any library call
// that can fail.
void OnErrorExit(j_common_ptr Info) {
    // Info->err is the pointer InitJpegError returned, &Error.Pub, so this cast recovers the whole
    // TJpegError.
    auto* Error = reinterpret_cast<TJpegError*>(Info->err);
    (*Info->err->format_message)(Info, Error->Message);
    std::longjmp(Error->Jump, 1);
}

// These codes mean the decoded pixels are incomplete or guessed; every other warning is counted
// but does not count as data loss.
bool IsDataLossWarning(int Code) {
    switch (Code) {
    case JWRN_HIT_MARKER:     // data segment ends early
    case JWRN_HUFF_BAD_CODE:  // entropy data damaged
    case JWRN_ARITH_BAD_CODE: // likewise for arithmetic coding
    case JWRN_JPEG_EOF:       // the file ends before its end-of-image marker
    case JWRN_MUST_RESYNC:    // a restart marker is missing
        return true;
    default:
        return false;
    }
}

void OnEmitMessage(j_common_ptr Info, int Level) {
    // libjpeg passes -1 for warnings and 0 or more for trace messages, so only warnings go on.
    if (Level >= 0) return; // trace messages
    auto* Error = reinterpret_cast<TJpegError*>(Info->err);
    ++Error->Warnings;
    // The library's default handler counts warnings in num_warnings; replacing it means this count
    // must be kept here.
    ++Info->err->num_warnings;
    Error->LastWarningCode = Info->err->msg_code;
    // DataWarnings++ == 0 holds only for the first data-loss warning, so FirstDataWarning keeps
    // the text of that one and later ones only add to the count.
    if (IsDataLossWarning(Info->err->msg_code) && Error->DataWarnings++ == 0)
        (*Info->err->format_message)(Info, Error->FirstDataWarning);
}

// Nothing is printed; the text reaches the caller through Message and FirstDataWarning.
void OnOutputMessage(j_common_ptr) {}

// This clears the counters kept by the handlers above together with the library's own, so a reused
// error manager starts from zero. The stored texts stay until a new message overwrites them.
void OnResetErrorManager(j_common_ptr Info) {
    auto* Error = reinterpret_cast<TJpegError*>(Info->err);
    Info->err->num_warnings = 0;
    Info->err->msg_code = 0;
    Error->Warnings = 0;
    Error->LastWarningCode = 0;
    Error->DataWarnings = 0;
}

} // namespace

jpeg_error_mgr* InitJpegError(TJpegError& Error) {
    // The whole struct is zeroed before jpeg_std_error fills Pub, so the counters start at zero.
    // Jump must still be set by the caller.
    std::memset(&Error, 0, sizeof(Error));
    jpeg_std_error(&Error.Pub);
    Error.Pub.error_exit = &OnErrorExit;
    Error.Pub.emit_message = &OnEmitMessage;
    Error.Pub.output_message = &OnOutputMessage;
    Error.Pub.reset_error_mgr = &OnResetErrorManager;
    return &Error.Pub;
}

namespace {
bool StartsWith(const TJpegMarker& Marker, const char* Text, size_t Length) {
    // The size is checked first so memcmp never reads past the marker's data. Length may include a
    // trailing zero, as in the JFIF and ICC checks.
    return Marker.Data.size() >= Length && std::memcmp(Marker.Data.data(), Text, Length) == 0;
}
} // namespace

bool IsXmpMarker(const TJpegMarker& Marker) {
    // Only the first 24 bytes of XmpSignature are compared, and the marker must hold at least 30
    // bytes.
    return Marker.Code == MarkerAPP1 && Marker.Data.size() >= 30 &&
           StartsWith(Marker, XmpSignature, 24);
}

bool IsExifMarker(const TJpegMarker& Marker) {
    return Marker.Code == MarkerAPP1 && StartsWith(Marker, "Exif", 4);
}

bool IsJfifMarker(const TJpegMarker& Marker) {
    return Marker.Code == MarkerAPP0 && StartsWith(Marker, "JFIF\0", 5);
}

std::vector<uint8_t> AssembleIccProfile(const std::vector<TJpegMarker>& Markers) {
    // Each chunk: signature, sequence number (1-based), chunk count, profile bytes.
    std::vector<const TJpegMarker*> Chunks;
    int Count = 0;
    for (const TJpegMarker& m : Markers) {
        if (m.Code != MarkerAPP2 || !StartsWith(m, IccSignature, sizeof(IccSignature))) continue;
        // Byte 12 is the sequence number and byte 13 the chunk count, both after the 12-byte
        // signature.
        if (m.Data.size() < 14) return {};
        const int Total = m.Data[13];
        // The first chunk sets Count; every later chunk must state the same count.
        if (Total == 0 || (Count != 0 && Total != Count)) return {};
        Count = Total;
        Chunks.push_back(&m);
    }
    // Together with the duplicate check below, this means each sequence number 1..Count appears
    // exactly once. Example: chunks numbered 2, 1, 3 with count 3 are joined in the order 1, 2, 3.
    // Markers without the signature are ignored, and when none has it the result is empty.
    if (Chunks.empty() || int(Chunks.size()) != Count) return {};
    std::vector<const TJpegMarker*> Ordered(size_t(Count), nullptr);
    for (const TJpegMarker* m : Chunks) {
        const int Sequence = m->Data[12];
        if (Sequence < 1 || Sequence > Count || Ordered[size_t(Sequence - 1)]) return {};
        Ordered[size_t(Sequence - 1)] = m;
    }
    std::vector<uint8_t> Profile;
    for (const TJpegMarker* m : Ordered)
        Profile.insert(Profile.end(), m->Data.begin() + 14, m->Data.end());
    return Profile;
}

} // namespace jpeg
} // namespace korvo
