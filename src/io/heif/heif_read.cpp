// The HEIF reader (HEIF/HEIC and AVIF): the file held in memory, its grid and overlay canvases
// checked, and opened by libheif with a side limit; the wanted top-level image chosen and its
// size checked, then decoded to 8-bit interleaved RGB(A) with the file's own transformations
// applied, and its Exif, XMP and ICC metadata read.
#include "io/exif/exif_block.h"
#include "io/exif/metadata_drop.h"
#include "io/heif/heif_internal.h"
#include "io/io_params.h"
#include "io/picture_size.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace korvo {

namespace {

/// Widest and highest image libheif may open; AV1 and HEVC pictures stop at 65536 too. The
/// pixel count is checked against MaxReadPixels on top of it.
constexpr int MaxHeifSide = 65536;

/// Whether a size is past the side limit or the pixel limit; sizes of 0 are left to libheif.
bool TooLarge(int64_t Width, int64_t Height) {
    if (Width <= 0 || Height <= 0) return false;
    TPictureSize Size;
    Size.Width = Width;
    Size.Height = Height;
    return Width > MaxHeifSide || Height > MaxHeifSide || PictureSizeProblem(Size);
}

std::string TooLargeText(int64_t Width, int64_t Height) {
    return "the picture is too large (" + std::to_string(Width) + " x " + std::to_string(Height) +
           " pixels)";
}

/// The item ids of the top-level images, the primary image first, then the others in file order.
std::vector<heif_item_id> ImageOrder(const THeifLibrary& Heif, heif_context* Context) {
    const int Count = Heif.heif_context_get_number_of_top_level_images(Context);
    std::vector<heif_item_id> Ids(size_t(std::max(Count, 0)));
    if (Ids.empty()) return Ids;
    Ids.resize(
        size_t(Heif.heif_context_get_list_of_top_level_image_IDs(Context, Ids.data(), Count)));
    heif_item_id Primary = 0;
    if (Heif.heif_context_get_primary_image_ID(Context, &Primary).code == heif_error_Ok) {
        auto It = std::find(Ids.begin(), Ids.end(), Primary);
        if (It != Ids.end()) std::rotate(Ids.begin(), It, It + 1);
    }
    return Ids;
}

/// The bytes of one metadata block; empty when it cannot be read.
std::vector<uint8_t> MetadataBytes(const THeifLibrary& Heif, const heif_image_handle* Handle,
                                   heif_item_id Id) {
    std::vector<uint8_t> Bytes(Heif.heif_image_handle_get_metadata_size(Handle, Id));
    if (Bytes.empty() ||
        Heif.heif_image_handle_get_metadata(Handle, Id, Bytes.data()).code != heif_error_Ok)
        Bytes.clear();
    return Bytes;
}

void ReadMetadata(const THeifLibrary& Heif, const heif_image_handle* Handle, TIOParams& P) {
    const int Count = Heif.heif_image_handle_get_number_of_metadata_blocks(Handle, nullptr);
    std::vector<heif_item_id> Ids(size_t(std::max(Count, 0)));
    if (!Ids.empty())
        Ids.resize(size_t(Heif.heif_image_handle_get_list_of_metadata_block_IDs(
            Handle, nullptr, Ids.data(), Count)));
    bool ExifDone = false;
    for (heif_item_id Id : Ids) {
        const char* Type = Heif.heif_image_handle_get_metadata_type(Handle, Id);
        const char* ContentType = Heif.heif_image_handle_get_metadata_content_type(Handle, Id);
        if (!ExifDone && Type && std::strcmp(Type, "Exif") == 0) {
            // The Exif item opens with the offset of the TIFF header after these 4 bytes.
            const std::vector<uint8_t> Bytes = MetadataBytes(Heif, Handle, Id);
            if (Bytes.size() < 4) continue;
            const uint32_t Offset = uint32_t(Bytes[0]) << 24 | uint32_t(Bytes[1]) << 16 |
                                    uint32_t(Bytes[2]) << 8 | Bytes[3];
            if (Offset > Bytes.size() - 4) continue;
            ExifDone = ReadExifTiffBlock(Bytes.data() + 4 + Offset, Bytes.size() - 4 - Offset, P);
        } else if (P.XmpPacket.empty() && Type && std::strcmp(Type, "mime") == 0 && ContentType &&
                   std::strcmp(ContentType, "application/rdf+xml") == 0) {
            const std::vector<uint8_t> Bytes = MetadataBytes(Heif, Handle, Id);
            P.XmpPacket.assign(Bytes.begin(), Bytes.end());
        }
    }
    // libheif turns the picture by the file's own boxes; a second turn by the EXIF tag (or
    // XMP's) would be wrong, so the picture read is upright whatever the tags said.
    if (P.ExifPresent) P.SetTiffOrientation(1);
    if (!P.XmpPacket.empty()) P.XmpPacket = XmpWithOrientation(P.XmpPacket, 1);

    const heif_color_profile_type Profile = Heif.heif_image_handle_get_color_profile_type(Handle);
    if (Profile == heif_color_profile_type_prof || Profile == heif_color_profile_type_rICC) {
        std::vector<uint8_t> Icc(Heif.heif_image_handle_get_raw_color_profile_size(Handle));
        if (!Icc.empty() &&
            Heif.heif_image_handle_get_raw_color_profile(Handle, Icc.data()).code == heif_error_Ok)
            P.IccProfile = std::move(Icc);
    }
}

/// Undoes premultiplied alpha in place on interleaved RGBA rows.
void Unpremultiply(uint8_t* Pixels, int Stride, int Width, int Height) {
    for (int y = 0; y < Height; ++y) {
        uint8_t* p = Pixels + size_t(y) * size_t(Stride);
        for (int x = 0; x < Width; ++x, p += 4) {
            const int a = p[3];
            if (a == 0 || a == 255) continue;
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(255, (p[c] * 255 + a / 2) / a));
        }
    }
}

/// Copies interleaved RGB or RGBA rows into the picture (BGR) and its alpha plane.
void StorePixels(const uint8_t* Pixels, int Stride, bool WithAlpha, TPicture& Picture,
                 TProgressContext& Context) {
    const int W = Picture.Width(), H = Picture.Height();
    TPicture* Alpha = nullptr;
    if (WithAlpha) {
        Alpha = Picture.AlphaPlane();
        Alpha->SetAlphaAllOpaque(false);
    }
    const int Bpp = WithAlpha ? 4 : 3;
    Context.SetRows(H);
    for (int y = 0; y < H; ++y) {
        const uint8_t* s = Pixels + size_t(y) * size_t(Stride);
        uint8_t* Row = Picture.RowPointer(y);
        uint8_t* AlphaRow = Alpha ? Alpha->RowPointer(y) : nullptr;
        for (int x = 0; x < W; ++x, s += Bpp, Row += 3) {
            Row[0] = s[2];
            Row[1] = s[1];
            Row[2] = s[0];
            if (AlphaRow) AlphaRow[x] = s[3];
        }
        if (!Context.Step()) break;
    }
    Picture.ReleaseMappedRow();
    if (Alpha) {
        Alpha->ReleaseMappedRow();
        Alpha->RecheckOpaque();
    }
}

struct TDecodingOptionsFree {
    void operator()(heif_decoding_options* p) const {
        HeifLibrary()->heif_decoding_options_free(p);
    }
};

} // namespace

void ReadHeif(TStream& Stream, TPicture& Picture, TIOParams& P, TProgressContext& Context) {
    P.HeifBrand.clear();
    P.HeifBitDepth = 0;
    std::string Why;
    const THeifLibrary* Library = HeifLibrary(&Why);
    if (!Library) return Fail(Context, Why);
    const THeifLibrary& Heif = *Library;
    std::vector<uint8_t> Bytes;
    if (!ReadRestOfStream(Stream, Bytes))
        return Fail(Context, Stream.Remaining() > MaxInMemoryFileBytes ? "the file is too large"
                                                                       : "the file cannot be read");
    const int Probe = int(std::min<size_t>(Bytes.size(), 64));
    if (Bytes.size() < 12 || Heif.heif_check_filetype(Bytes.data(), Probe) == heif_filetype_no)
        return Fail(Context, "not a HEIF or AVIF file");
    char Brand[5] = {};
    Heif.heif_brand_to_fourcc(Heif.heif_read_main_brand(Bytes.data(), Probe), Brand);
    P.HeifBrand = Brand;
    for (const THeifCanvas& Canvas : DerivedCanvases(Bytes.data(), Bytes.size())) {
        if (TooLarge(Canvas.Width, Canvas.Height))
            return Fail(Context, TooLargeText(Canvas.Width, Canvas.Height));
        // A canvas of more pixels than the item's ispe size would be allocated all the same,
        // and the picture would come out larger than the file says it is. The pixel counts are
        // compared, as files written by libheif with a rotation give the grid's ispe turned.
        if (Canvas.IspeWidth > 0 && Canvas.IspeHeight > 0 &&
            uint64_t(Canvas.Width) * uint64_t(Canvas.Height) >
                uint64_t(Canvas.IspeWidth) * uint64_t(Canvas.IspeHeight))
            return Fail(Context,
                        "the canvas of a grid or overlay (" + std::to_string(Canvas.Width) + " x " +
                            std::to_string(Canvas.Height) + ") is larger than its header (" +
                            std::to_string(Canvas.IspeWidth) + " x " +
                            std::to_string(Canvas.IspeHeight) + ")");
    }

    THeifContext HeifFile(Heif.heif_context_alloc());
    if (!HeifFile) return Fail(Context, "not enough memory to open the file");
    Heif.heif_context_set_maximum_image_size_limit(HeifFile.get(), MaxHeifSide);
    heif_error Error = Heif.heif_context_read_from_memory_without_copy(HeifFile.get(), Bytes.data(),
                                                                       Bytes.size(), nullptr);
    if (Error.code != heif_error_Ok)
        return Fail(Context, HeifErrorText(Error, "damaged HEIF file"));

    const std::vector<heif_item_id> Ids = ImageOrder(Heif, HeifFile.get());
    if (Ids.empty()) return Fail(Context, "no image in the file");
    P.SetFrameCount(int32_t(Ids.size()));
    const int Wanted = P.HeifFrameIndex;
    if (Wanted < 0 || size_t(Wanted) >= Ids.size())
        return Fail(Context, "image " + std::to_string(Wanted) + " is not in the file (" +
                                 std::to_string(Ids.size()) + " images)");
    P.SetFrameIndex(Wanted);

    heif_image_handle* RawHandle = nullptr;
    Error = Heif.heif_context_get_image_handle(HeifFile.get(), Ids[size_t(Wanted)], &RawHandle);
    THeifHandle Handle(RawHandle);
    if (Error.code != heif_error_Ok || !Handle)
        return Fail(Context, HeifErrorText(Error, "damaged HEIF image"));

    // Sizes before decoding: the coded size (ispe), and the image's own.
    const int64_t CodedW = Heif.heif_image_handle_get_ispe_width(Handle.get());
    const int64_t CodedH = Heif.heif_image_handle_get_ispe_height(Handle.get());
    const int64_t ImageW = Heif.heif_image_handle_get_width(Handle.get());
    const int64_t ImageH = Heif.heif_image_handle_get_height(Handle.get());
    if (TooLarge(CodedW, CodedH) || TooLarge(ImageW, ImageH))
        return Fail(Context, TooLargeText(std::max(CodedW, ImageW), std::max(CodedH, ImageH)));
    if (ImageW <= 0 || ImageH <= 0) return Fail(Context, "the image has no size");
    P.SampleBits = 8;
    P.HeifBitDepth = Heif.heif_image_handle_get_luma_bits_per_pixel(Handle.get());
    const bool WithAlpha = Heif.heif_image_handle_has_alpha_channel(Handle.get()) != 0;
    ReadMetadata(Heif, Handle.get(), P);

    std::unique_ptr<heif_decoding_options, TDecodingOptionsFree> Options(
        Heif.heif_decoding_options_alloc());
    if (!Options) return Fail(Context, "not enough memory to decode the image");
    Options->convert_hdr_to_8bit = 1;
    heif_image* RawImage = nullptr;
    Error = Heif.heif_decode_image(
        Handle.get(), &RawImage, heif_colorspace_RGB,
        WithAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, Options.get());
    THeifImage Image(RawImage);
    if (Error.code != heif_error_Ok || !Image)
        return Fail(Context, HeifErrorText(Error, "the image cannot be decoded"));
    if (Context.Stopped()) return;

    // The decoded size is the one shown: a rotation swaps the sides, a crop shrinks them.
    int Stride = 0;
    uint8_t* Pixels = Heif.heif_image_get_plane(Image.get(), heif_channel_interleaved, &Stride);
    const int Bpp = WithAlpha ? 4 : 3;
    const int W = Heif.heif_image_get_width(Image.get(), heif_channel_interleaved);
    const int H = Heif.heif_image_get_height(Image.get(), heif_channel_interleaved);
    if (!Pixels || W <= 0 || H <= 0 || int64_t(W) * H > MaxReadPixels ||
        Heif.heif_image_get_bits_per_pixel(Image.get(), heif_channel_interleaved) != Bpp * 8 ||
        int64_t(Stride) < int64_t(W) * Bpp)
        return Fail(Context, "the decoded image does not match its header");
    P.PixelWidth = W;
    P.PixelHeight = H;
    if (WithAlpha && Heif.heif_image_is_premultiplied_alpha(Image.get()))
        Unpremultiply(Pixels, Stride, W, H);

    if (!Picture.Define(W, H, pk24RGB) || Picture.IsEmpty())
        return Fail(Context, "not enough memory for the picture");
    StorePixels(Pixels, Stride, WithAlpha, Picture, Context);
    P.ChannelCount = WithAlpha ? 4 : 3;
}

} // namespace korvo
