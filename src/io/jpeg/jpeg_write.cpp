// The JPEG writer: metadata markers refreshed from FileParams, libjpeg compression of the
// picture's rows, saved markers written back in marker-code order (ITU-T T.81, JFIF 1.02).
#include "image/pixel_helpers.h"
#include "image/pixel_rows.h"
#include "io/exif/exif_jpeg.h"
#include "io/io_params.h"
#include "io/jpeg/jpeg_codec.h"
#include "io/jpeg/jpeg_internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace korvo {

using namespace jpeg;

namespace {

/// Writes compressed data to the stream through a 64 KiB buffer; a short write is remembered
/// and the rest of the data is dropped.
struct TJpegDestination {
    jpeg_destination_mgr Pub; // first: the library sees a jpeg_destination_mgr*
    TStream* Stream;
    JOCTET* Buffer;
    bool WriteFailed;
};

void Flush(TJpegDestination& Dest, size_t Count) {
    if (!Dest.WriteFailed && Count > 0 && Dest.Stream->Write(Dest.Buffer, Count) != Count)
        Dest.WriteFailed = true;
}

void DestinationInit(j_compress_ptr Info) {
    auto* Dest = reinterpret_cast<TJpegDestination*>(Info->dest);
    Dest->Pub.next_output_byte = Dest->Buffer;
    Dest->Pub.free_in_buffer = StreamBufferSize;
}

boolean DestinationEmpty(j_compress_ptr Info) {
    auto* Dest = reinterpret_cast<TJpegDestination*>(Info->dest);
    Flush(*Dest, StreamBufferSize);
    Dest->Pub.next_output_byte = Dest->Buffer;
    Dest->Pub.free_in_buffer = StreamBufferSize;
    return TRUE;
}

void DestinationTerm(j_compress_ptr Info) {
    auto* Dest = reinterpret_cast<TJpegDestination*>(Info->dest);
    Flush(*Dest, StreamBufferSize - Dest->Pub.free_in_buffer);
}

/// How rows go from the picture to the library.
enum TRowPath : uint8_t {
    rpDirect,    // picture rows are what the library takes (pk24RGB, pk8g grey, pkCMYK)
    rpToRGB,     // other kinds: widened to blue, green, red first
    rpRGBToCMYK, // colour rows made CMYK (inverted, 255 = no ink)
};

/// Everything the encoding function touches: plain C state and pointers, so that a jump out
/// of the library skips nothing with a destructor.
struct TWriteJob {
    jpeg_compress_struct Info;
    TJpegError Error;
    TJpegDestination Dest;
    TPicture* Picture;
    const TIOParams* Params;
    TProgressContext* Context;
    const TJpegMarker* const* Markers; // in writing order
    size_t MarkerCount;
    TRowPath Path;
    bool FromRGB; // source rows for rpRGBToCMYK are widened first
    J_COLOR_SPACE InputSpace;
    int InputComponents;
    J_COLOR_SPACE FileSpace;
    TRGBPixel* RgbRow;        // width entries, allocated by the caller
    uint8_t* LibraryRow;      // width x 4 bytes, allocated by the caller
    const TRGBPixel* Palette; // 256 entries for pk8p
    bool Jumped;
};

/// The one function that calls the compressor. A library error jumps back here and returns
/// with Job.Jumped set; the caller destroys the library state.
void Encode(TWriteJob& Job) {
    jpeg_compress_struct& Info = Job.Info;
    Info.err = InitJpegError(Job.Error); // before setjmp: it clears the jump buffer
    if (setjmp(Job.Error.Jump)) {
        Job.Jumped = true;
        return;
    }
    jpeg_create_compress(&Info);
    Info.dest = &Job.Dest.Pub;

    const TIOParams& p = *Job.Params;
    TPicture& Picture = *Job.Picture;
    const int Width = Picture.Width(), Height = Picture.Height();
    Info.image_width = JDIMENSION(Width);
    Info.image_height = JDIMENSION(Height);
    Info.input_components = Job.InputComponents;
    Info.in_color_space = Job.InputSpace;
    jpeg_set_defaults(&Info);
    jpeg_set_colorspace(&Info, Job.FileSpace);

    auto Density = [](int32_t Value) {
        return UINT16(Value == 0 ? 300 : std::clamp<int32_t>(Value, 1, 65535));
    };
    Info.density_unit = 1;
    Info.X_density = Density(p.ResolutionX);
    Info.Y_density = Density(p.ResolutionY);
    if (p.JpegDctAlgorithm <= 2)
        Info.dct_method = p.JpegDctAlgorithm == 0   ? JDCT_ISLOW
                          : p.JpegDctAlgorithm == 1 ? JDCT_IFAST
                                                    : JDCT_FLOAT;
    Info.optimize_coding = p.JpegOptimizeTables ? TRUE : FALSE;
    Info.smoothing_factor = std::clamp<int32_t>(p.JpegSmoothingFactor, 0, 100);
    jpeg_set_quality(&Info, std::clamp<int32_t>(p.JpegQualityFactor, 1, 100), TRUE);
    // CMYK and YCCK files carry the JFIF header (and so the resolution) beside the Adobe
    // marker; for four components it says nothing about the colour transform.
    if (p.JpegStoredColorSpace == 3 || p.JpegStoredColorSpace == 4) Info.write_JFIF_header = TRUE;
    if (p.JpegProgressiveScan) jpeg_simple_progression(&Info);

    jpeg_start_compress(&Info, TRUE);
    for (size_t i = 0; i < Job.MarkerCount; ++i) {
        const TJpegMarker& m = *Job.Markers[i];
        jpeg_write_marker(&Info, m.Code, m.Data.data(), unsigned(m.Data.size()));
    }

    Job.Context->SetRows(Height);
    for (int y = 0; y < Height && !Job.Context->Stopped(); ++y) {
        uint8_t* Row = Picture.RowPointer(y);
        JSAMPROW Sample = Row;
        if (Job.Path == rpToRGB || (Job.Path == rpRGBToCMYK && Job.FromRGB)) {
            RowToRGB(Row, Picture.PixelKind(), Job.Palette, 0, Width, Job.RgbRow);
            Sample = reinterpret_cast<uint8_t*>(Job.RgbRow);
        }
        if (Job.Path == rpRGBToCMYK) {
            const auto* Rgb = reinterpret_cast<const TRGBPixel*>(Sample);
            auto* Cmyk = reinterpret_cast<TCMYKPixel*>(Job.LibraryRow);
            for (int x = 0; x < Width; ++x) Cmyk[x] = RGBToCMYK(Rgb[x]);
            Sample = Job.LibraryRow;
        }
        jpeg_write_scanlines(&Info, &Sample, 1);
        if (Job.Dest.WriteFailed) break;
        if (!Job.Context->Step()) break;
    }
    if (Job.Context->Stopped() || Job.Dest.WriteFailed) return;
    jpeg_finish_compress(&Info);
}

} // namespace

namespace jpeg {

void RefreshMetadataMarkers(TIOParams& p) {
    auto& Markers = p.JpegMarkers;
    // IPTC: rebuilt only when the records differ from what the present APP13 block holds,
    // so an untouched block (with its other Photoshop resources) goes back as it was read.
    auto App13 = std::find_if(Markers.begin(), Markers.end(),
                              [](const TJpegMarker& m) { return m.Code == MarkerAPP13; });
    const bool HasBlock = App13 != Markers.end();
    const bool Same =
        HasBlock ? [&] {
            const auto Parsed = ParseIptc(App13->Data.data(), App13->Data.size());
            return Parsed.size() == p.IptcRecords.size() &&
                   std::equal(Parsed.begin(), Parsed.end(), p.IptcRecords.begin(),
                              [](const TIptcRecord& a, const TIptcRecord& b) {
                                  return a.Record == b.Record && a.DataSet == b.DataSet &&
                                         a.Value == b.Value;
                              });
        }()
                 : p.IptcRecords.empty();
    if (!Same) {
        std::vector<uint8_t> Block =
            BuildIptcBlock(p.IptcRecords, HasBlock ? &App13->Data : nullptr);
        if (Block.empty()) {
            if (HasBlock) Markers.erase(App13);
        } else if (HasBlock) {
            App13->Data = std::move(Block);
        } else {
            Markers.push_back(TJpegMarker{uint8_t(MarkerAPP13), std::move(Block)});
        }
    }

    // A Photoshop thumbnail shows the picture as it was read, without what was done to it
    // since; the rest of the block stays as it is.
    for (TJpegMarker& m : Markers)
        if (m.Code == MarkerAPP13) m.Data = WithoutPhotoshopThumbnail(m.Data);
    // The multi-picture index (MPF) points at pictures stored after the end of the main one,
    // which the writer does not write: its offsets would point at nothing.
    Markers.erase(std::remove_if(Markers.begin(), Markers.end(),
                                 [](const TJpegMarker& m) {
                                     return m.Code == MarkerAPP2 && m.Data.size() >= 4 &&
                                            std::memcmp(m.Data.data(), "MPF", 4) == 0;
                                 }),
                  Markers.end());

    // A profile read from another format (HEIF, WebP, PNG, TIFF) goes into APP2 markers, as
    // many as it needs; a JPEG file's own markers are kept as they are.
    const bool HasIccMarkers =
        std::any_of(Markers.begin(), Markers.end(), [](const TJpegMarker& m) {
            return m.Code == MarkerAPP2 && m.Data.size() >= sizeof(IccSignature) &&
                   std::memcmp(m.Data.data(), IccSignature, sizeof(IccSignature)) == 0;
        });
    constexpr size_t IccChunk = MaxMarkerData - sizeof(IccSignature) - 2;
    const size_t IccCount = (p.IccProfile.size() + IccChunk - 1) / IccChunk;
    if (!HasIccMarkers && IccCount > 0 && IccCount <= 255)
        for (size_t i = 0; i < IccCount; ++i) {
            TJpegMarker Icc{uint8_t(MarkerAPP2), {}};
            Icc.Data.assign(IccSignature, IccSignature + sizeof(IccSignature));
            Icc.Data.push_back(uint8_t(i + 1));
            Icc.Data.push_back(uint8_t(IccCount));
            const auto From = p.IccProfile.begin() + std::ptrdiff_t(i * IccChunk);
            Icc.Data.insert(
                Icc.Data.end(), From,
                From + std::ptrdiff_t(std::min(IccChunk, p.IccProfile.size() - i * IccChunk)));
            Markers.push_back(std::move(Icc));
        }

    if (!p.XmpPacket.empty()) {
        auto Old = std::find_if(Markers.begin(), Markers.end(), IsXmpMarker);
        if (Old != Markers.end()) Markers.erase(Old);
        TJpegMarker Xmp{uint8_t(MarkerAPP1), {}};
        Xmp.Data.assign(XmpSignature, XmpSignature + sizeof(XmpSignature));
        Xmp.Data.insert(Xmp.Data.end(), p.XmpPacket.begin(), p.XmpPacket.end());
        Markers.push_back(std::move(Xmp));
    }
}

std::vector<const TJpegMarker*> MarkersInWritingOrder(TIOParams& Params, bool LibraryWritesJfif,
                                                      bool& Oversized) {
    // Markers in code order; equal codes keep their order, and the EXIF block goes first
    // among the APP1 markers. APP14 is the library's (Adobe), and a JFIF APP0 is left out
    // when the library writes its own.
    auto& Saved = Params.JpegMarkers;
    std::stable_sort(Saved.begin(), Saved.end(),
                     [](const TJpegMarker& a, const TJpegMarker& b) { return a.Code < b.Code; });
    auto FirstApp1 = std::find_if(Saved.begin(), Saved.end(),
                                  [](const TJpegMarker& m) { return m.Code == MarkerAPP1; });
    auto Exif = std::find_if(FirstApp1, Saved.end(), IsExifMarker);
    if (Exif != Saved.end()) std::rotate(FirstApp1, Exif, Exif + 1);

    std::vector<const TJpegMarker*> Markers;
    Oversized = false;
    for (const TJpegMarker& m : Saved) {
        if (m.Code == MarkerAPP14 || (LibraryWritesJfif && IsJfifMarker(m))) continue;
        if (m.Data.size() > MaxMarkerData) {
            Oversized = true;
            continue;
        }
        Markers.push_back(&m);
    }
    return Markers;
}

} // namespace jpeg

void JpegWrite(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
               TProgressContext& Context) {
    if (Context.Stopped()) return;
    RefreshMetadataMarkers(FileParams);
    WriteJpegExifBlock(Picture, FileParams, &JpegWrite); // the EXIF block rebuilt from the fields
    if (Picture.IsEmpty()) return Fail(Context, "empty picture");

    const uint8_t Space = FileParams.JpegStoredColorSpace;
    const bool LibraryWritesJfif = Space >= 1 && Space <= 4;
    bool Oversized = false;
    const std::vector<const TJpegMarker*> Markers =
        MarkersInWritingOrder(FileParams, LibraryWritesJfif, Oversized);

    const TPixelKind Kind = Picture.PixelKind();
    const int Width = Picture.Width();
    auto Job = std::make_unique<TWriteJob>(); // zero-initialised plain state
    Job->Picture = &Picture;
    Job->Params = &FileParams;
    Job->Context = &Context;
    Job->Markers = Markers.data();
    Job->MarkerCount = Markers.size();
    if (Space == 3 || Space == 4) {
        Job->InputSpace = JCS_CMYK;
        Job->InputComponents = 4;
        Job->FileSpace = Space == 3 ? JCS_CMYK : JCS_YCCK;
        Job->Path = Kind == pkCMYK ? rpDirect : rpRGBToCMYK;
        Job->FromRGB = Kind != pk24RGB && Kind != pkCMYK;
    } else if (Space == 1 && Kind == pk8g) {
        Job->InputSpace = JCS_GRAYSCALE;
        Job->InputComponents = 1;
        Job->FileSpace = JCS_GRAYSCALE;
        Job->Path = rpDirect;
    } else {
        Job->InputSpace = JCS_EXT_BGR; // pk24RGB rows as they are, for every file colour space
        Job->InputComponents = 3;
        Job->FileSpace = Space == 1 ? JCS_GRAYSCALE : Space == 2 ? JCS_YCbCr : JCS_RGB;
        Job->Path = Kind == pk24RGB ? rpDirect : rpToRGB;
    }

    // Buffers exist before the library is called, so a jump out of it leaks nothing.
    std::vector<TRGBPixel> RgbRow(static_cast<size_t>(Width));
    std::vector<uint8_t> LibraryRow(size_t(Width) * 4);
    const std::array<TRGBPixel, 256> Palette = PaletteOf(Picture);
    std::vector<JOCTET> Buffer(StreamBufferSize);
    Job->RgbRow = RgbRow.data();
    Job->LibraryRow = LibraryRow.data();
    Job->Palette = Palette.data();
    Job->Dest.Pub.init_destination = &DestinationInit;
    Job->Dest.Pub.empty_output_buffer = &DestinationEmpty;
    Job->Dest.Pub.term_destination = &DestinationTerm;
    Job->Dest.Stream = &Stream;
    Job->Dest.Buffer = Buffer.data();

    struct TDestroy { // the library state goes on every way out, exceptions included
        jpeg_compress_struct* Info;
        ~TDestroy() { jpeg_destroy_compress(Info); }
    } Destroy{&Job->Info};

    Encode(*Job);
    if (Job->Jumped) return Fail(Context, Job->Error.Message);
    if (Job->Dest.WriteFailed) return Fail(Context, "short write: the disk may be full");
    if (Oversized) Partial(Context, "a metadata marker over 65533 bytes was not written");
}

} // namespace korvo
