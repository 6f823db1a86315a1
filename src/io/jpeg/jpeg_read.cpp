// The JPEG reader: start-of-image search, libjpeg decoding into the picture, saved markers
// and the metadata they carry (ITU-T T.81, JFIF 1.02, Adobe APP14 CMYK/YCCK files).
#include "io/exif/exif_jpeg.h"
#include "io/io_params.h"
#include "io/jpeg/jpeg_codec.h"
#include "io/jpeg/jpeg_internal.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace korvo {

using namespace jpeg;

namespace {

/// Reads the stream through a 64 KiB buffer. When the stream runs dry it feeds the library an
/// end-of-image marker (the library then completes the picture as missing data).
struct TJpegSource {
    jpeg_source_mgr Pub; // first: the library sees a jpeg_source_mgr*
    TStream* Stream;
    JOCTET* Buffer;
    bool AtStart;
    bool RanDry;
    bool EmptyAtStart;
};

void SourceInit(j_decompress_ptr) {}
void SourceTerm(j_decompress_ptr) {}

boolean SourceFill(j_decompress_ptr Info) {
    auto* Source = reinterpret_cast<TJpegSource*>(Info->src);
    size_t Count = Source->Stream->Read(Source->Buffer, StreamBufferSize);
    if (Count == 0) {
        if (Source->AtStart) Source->EmptyAtStart = true;
        Source->RanDry = true;
        WARNMS(Info, JWRN_JPEG_EOF);
        Source->Buffer[0] = 0xFF;
        Source->Buffer[1] = JPEG_EOI;
        Count = 2;
    }
    Source->AtStart = false;
    Source->Pub.next_input_byte = Source->Buffer;
    Source->Pub.bytes_in_buffer = Count;
    return TRUE;
}

void SourceSkip(j_decompress_ptr Info, long Count) {
    auto* Source = reinterpret_cast<TJpegSource*>(Info->src);
    if (Count <= 0) return;
    while (size_t(Count) > Source->Pub.bytes_in_buffer) {
        Count -= long(Source->Pub.bytes_in_buffer);
        SourceFill(Info); // never suspends
    }
    Source->Pub.next_input_byte += Count;
    Source->Pub.bytes_in_buffer -= size_t(Count);
}

/// Everything the decoding function touches: plain C state and pointers, so that a jump out
/// of the library skips nothing with a destructor.
struct TReadJob {
    jpeg_decompress_struct Info;
    TJpegError Error;
    TJpegSource Source;
    TPicture* Picture;
    TIOParams* Params;
    TProgressContext* Context;
    int64_t StreamBytes; // bytes from the start of image to the end, -1 unknown
    // Where decoding got to; read after a jump.
    bool Jumped;
    bool MarkersTaken;
    bool Finishing;
    bool CmykToRgb;
    const char* OwnFailure; // a failure found by this codec, not the library
    unsigned RowsRead;
};

unsigned ScaleDenominator(const TReadJob& Job) {
    const TIOParams& p = *Job.Params;
    switch (p.JpegReadScale) {
    case 2:
        return 2;
    case 3:
        return 4;
    case 4:
        return 8;
    case 0:
        if (p.PixelWidth > 0 && p.PixelHeight > 0) {
            for (int n = 3; n > 0; --n)
                if (int64_t(Job.Info.image_width >> n) >= p.PixelWidth &&
                    int64_t(Job.Info.image_height >> n) >= p.PixelHeight)
                    return 1u << n;
        }
        return 1;
    default:
        return 1;
    }
}

/// The one function that calls the decompressor: header, settings, picture, rows, markers.
/// A library error jumps back here and returns with Job.Jumped set; the caller destroys the
/// library state.
void Decode(TReadJob& Job) {
    jpeg_decompress_struct& Info = Job.Info;
    Info.err = InitJpegError(Job.Error); // before setjmp: it clears the jump buffer
    if (setjmp(Job.Error.Jump)) {
        Job.Jumped = true;
        return;
    }
    jpeg_create_decompress(&Info);
    Info.src = &Job.Source.Pub;
    jpeg_save_markers(&Info, JPEG_COM, 0xFFFF);
    for (int i = 0; i < 16; ++i) jpeg_save_markers(&Info, JPEG_APP0 + i, 0xFFFF);
    jpeg_read_header(&Info, TRUE);
    if (Job.Source.EmptyAtStart) {
        Job.OwnFailure = "no data after the start of image";
        return;
    }

    TIOParams& p = *Job.Params;
    const bool Native = p.KeepNativeFormat != 0;
    TPixelKind Kind = pk24RGB;
    p.SampleBits = 8;
    switch (Info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        p.JpegStoredColorSpace = 1;
        p.ChannelCount = 1;
        Info.out_color_space = Native ? JCS_GRAYSCALE : JCS_EXT_BGR;
        Kind = Native ? pk8g : pk24RGB;
        break;
    case JCS_RGB:
    case JCS_YCbCr:
        p.JpegStoredColorSpace = Info.jpeg_color_space == JCS_RGB ? 0 : 2;
        p.ChannelCount = 3;
        Info.out_color_space = JCS_EXT_BGR; // the library orders blue, green, red for us
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        p.JpegStoredColorSpace = Info.jpeg_color_space == JCS_CMYK ? 3 : 4;
        p.ChannelCount = 4;
        Info.out_color_space = JCS_CMYK;
        Kind = Native ? pkCMYK : pk24RGB;
        Job.CmykToRgb = !Native;
        break;
    default:
        Job.OwnFailure = "unsupported colour space";
        return;
    }
    if (p.JpegDctAlgorithm <= 2)
        Info.dct_method = p.JpegDctAlgorithm == 0   ? JDCT_ISLOW
                          : p.JpegDctAlgorithm == 1 ? JDCT_IFAST
                                                    : JDCT_FLOAT;
    SetResolutionFromDensity(Info, p);
    p.Palette.clear();
    p.JpegProgressiveScan = Info.progressive_mode ? 1 : 0;
    p.JpegFullWidth = int32_t(Info.image_width);
    p.JpegFullHeight = int32_t(Info.image_height);

    // A file far too small for its stated size is refused before gigabytes are allocated:
    // even a flat picture costs about a bit per 8x8 block.
    const int64_t StoredPixels = int64_t(Info.image_width) * Info.image_height;
    if (StoredPixels > MaxReadPixels ||
        (Job.StreamBytes >= 0 && StoredPixels > (int64_t(1) << 24) &&
         StoredPixels / 1024 > Job.StreamBytes)) {
        Job.OwnFailure = "picture too large";
        return;
    }

    Info.scale_num = 1;
    Info.scale_denom = ScaleDenominator(Job);
    p.JpegScaleApplied = int32_t(Info.scale_denom);
    jpeg_calc_output_dimensions(&Info);
    p.PixelWidth = int32_t(Info.output_width);
    p.PixelHeight = int32_t(Info.output_height);
    if (!Job.Picture->Define(int(Info.output_width), int(Info.output_height), Kind)) {
        Job.OwnFailure = "not enough memory for the picture";
        return;
    }
    JSAMPARRAY Buffer = nullptr;
    if (Job.CmykToRgb)
        Buffer = (*Info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&Info), JPOOL_IMAGE,
                                           Info.output_width * 4, 1);

    jpeg_start_decompress(&Info);
    Job.Context->SetRows(Info.output_height);
    while (Info.output_scanline < Info.output_height && !Job.Context->Stopped()) {
        uint8_t* Row = Job.Picture->RowPointer(int(Info.output_scanline));
        JSAMPROW Target = Job.CmykToRgb ? Buffer[0] : Row;
        if (jpeg_read_scanlines(&Info, &Target, 1) != 1) {
            Job.OwnFailure = "the decoder delivered no row";
            break;
        }
        ++Job.RowsRead;
        if (Job.CmykToRgb) {
            // Adobe CMYK: the stored values are inverted (255 = no ink).
            const auto* Cmyk = reinterpret_cast<const TCMYKPixel*>(Buffer[0]);
            auto* Rgb = reinterpret_cast<TRGBPixel*>(Row);
            for (JDIMENSION x = 0; x < Info.output_width; ++x) Rgb[x] = CMYKToRGB(Cmyk[x]);
        }
        if (!Job.Context->Step()) break;
    }
    Job.Picture->ReleaseMappedRow();

    Job.MarkersTaken = true;
    TakeSavedMarkers(Info, *Job.Params);
    if (Job.OwnFailure || Job.Context->Stopped()) return;
    Job.Finishing = true; // errors from here on are ignored
    jpeg_finish_decompress(&Info);
}

/// Finds FF D8 FF at one of the 100 positions from the current one; leaves the stream there.
bool FindStartOfImage(TStream& Stream) {
    const int64_t Start = Stream.Position();
    uint8_t Head[102];
    const size_t Count = Stream.Read(Head, sizeof(Head));
    for (size_t i = 0; i + 3 <= Count && i < 100; ++i)
        if (Head[i] == 0xFF && Head[i + 1] == 0xD8 && Head[i + 2] == 0xFF)
            return Stream.Seek(Start + int64_t(i));
    return false;
}

} // namespace

namespace jpeg {

void TakeSavedMarkers(const jpeg_decompress_struct& Info, TIOParams& Params) {
    auto& Markers = Params.JpegMarkers;
    Markers.clear();
    bool JfifSkipped = false;
    for (jpeg_saved_marker_ptr m = Info.marker_list; m; m = m->next) {
        TJpegMarker Marker;
        Marker.Code = uint8_t(m->marker);
        Marker.Data.assign(m->data, m->data + m->data_length);
        if (!JfifSkipped && IsJfifMarker(Marker)) {
            JfifSkipped = true;
            continue;
        }
        Markers.push_back(std::move(Marker));
    }
}

void SetResolutionFromDensity(const jpeg_decompress_struct& Info, TIOParams& Params) {
    switch (Info.density_unit) {
    case 0:
    case 1:
        Params.SetResolutionX(Info.X_density);
        Params.SetResolutionY(Info.Y_density);
        break;
    case 2: // dots per centimetre, rounded toward zero
        Params.SetResolutionX(int32_t(Info.X_density * 254 / 100));
        Params.SetResolutionY(int32_t(Info.Y_density * 254 / 100));
        break;
    default:
        break;
    }
}

void ParseMetadataMarkers(TIOParams& p) {
    for (const TJpegMarker& m : p.JpegMarkers)
        if (m.Code == MarkerAPP13) {
            p.IptcRecords = ParseIptc(m.Data.data(), m.Data.size());
            break;
        }
    for (const TJpegMarker& m : p.JpegMarkers)
        if (IsXmpMarker(m)) {
            const auto Nul = std::find(m.Data.begin(), m.Data.end(), uint8_t(0));
            if (Nul != m.Data.end()) p.XmpPacket.assign(Nul + 1, m.Data.end());
            break;
        }
    p.IccProfile = AssembleIccProfile(p.JpegMarkers);
}

} // namespace jpeg

void JpegRead(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
              TProgressContext& Context) {
    FileParams.JpegWarningCount = 0;
    FileParams.JpegLastMessageCode = 0;
    if (!FindStartOfImage(Stream)) return Fail(Context, "not a JPEG file (no start of image)");

    std::vector<JOCTET> SourceBuffer(StreamBufferSize);
    auto Job = std::make_unique<TReadJob>(); // zero-initialised plain state
    Job->Source.Pub.init_source = &SourceInit;
    Job->Source.Pub.fill_input_buffer = &SourceFill;
    Job->Source.Pub.skip_input_data = &SourceSkip;
    Job->Source.Pub.resync_to_restart = &jpeg_resync_to_restart;
    Job->Source.Pub.term_source = &SourceTerm;
    Job->Source.Stream = &Stream;
    Job->Source.Buffer = SourceBuffer.data();
    Job->Source.AtStart = true;
    Job->Picture = &Picture;
    Job->Params = &FileParams;
    Job->Context = &Context;
    Job->StreamBytes = Stream.Remaining();

    struct TDestroy { // the library state goes on every way out, exceptions included
        jpeg_decompress_struct* Info;
        ~TDestroy() { jpeg_destroy_decompress(Info); }
    } Destroy{&Job->Info};

    Decode(*Job);
    if (!Job->MarkersTaken && Job->Info.marker_list) TakeSavedMarkers(Job->Info, FileParams);
    FileParams.JpegWarningCount = Job->Error.Warnings;
    FileParams.JpegLastMessageCode = Job->Error.LastWarningCode;

    if (Job->Jumped && !Job->Finishing)
        Fail(Context, Job->Error.Message);
    else if (Job->OwnFailure)
        Fail(Context, Job->OwnFailure);
    else if (!Context.Stopped() && Job->Source.RanDry)
        Partial(Context, "file ends early: the rest of the picture is missing");
    else if (!Context.Stopped() && Job->Error.DataWarnings)
        Partial(Context, Job->Error.FirstDataWarning);
    ParseMetadataMarkers(FileParams);
    ReadJpegExifBlock(Picture, FileParams, &JpegRead); // EXIF fields, thumbnail, upright turn
}

} // namespace korvo
