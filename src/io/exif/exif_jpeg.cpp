// The EXIF block of JPEG files: parsing into the metadata fields, writing back the block read or
// one built from the fields.
#include "io/exif/exif_jpeg.h"

#include "image/orientation.h"
#include "io/exif/exif_edit.h"
#include "io/exif/exif_tags.h"
#include "io/tagdir/tiff_directory.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace korvo {

using namespace tiff;

namespace {

constexpr uint8_t MarkerAPP1 = 0xE1;
constexpr size_t SignatureSize = 6; // "Exif", NUL, NUL
constexpr uint16_t TagCompression = 259;
constexpr uint16_t TagJpegOffset = 513;
constexpr uint16_t TagJpegLength = 514;

bool IsExifBlock(const TJpegMarker& m) {
    return m.Code == MarkerAPP1 && m.Data.size() >= SignatureSize &&
           std::memcmp(m.Data.data(), "Exif", 4) == 0;
}

/// Hides the EXIF blocks of a thumbnail's own header ("Exif" becomes "Xxif"), so that
/// decoding a thumbnail never starts on a thumbnail inside it.
void HideNestedExif(std::vector<uint8_t>& Jpeg) {
    size_t i = 2; // after FF D8
    while (i + 4 <= Jpeg.size() && Jpeg[i] == 0xFF) {
        const uint8_t Code = Jpeg[i + 1];
        if (Code == 0xDA || Code == 0xD9) break; // start of scan, end of image
        if (Code == 0xFF) {
            ++i; // fill byte
            continue;
        }
        const size_t Length = size_t(Jpeg[i + 2]) << 8 | Jpeg[i + 3];
        if (Length < 2) break;
        if (Code == MarkerAPP1 && Length >= 6 && i + 8 <= Jpeg.size() &&
            std::memcmp(&Jpeg[i + 4], "Exif", 4) == 0)
            Jpeg[i + 4] = 'X';
        i += 2 + Length;
    }
}

/// The JPEG thumbnail of the block's second directory, decoded and turned as that directory
/// says; null when there is none or it cannot be read.
std::shared_ptr<TPicture> ReadThumbnail(TStream& Stream, const TTiffDirectory& Main,
                                        uint32_t Avoid1, uint32_t Avoid2, TReadProc Reader) {
    if (!Reader) return nullptr;
    const uint32_t Offset = Main.NextOffset();
    if (Offset == 0 || Offset == Main.Offset() || Offset == Avoid1 || Offset == Avoid2)
        return nullptr;
    TTiffDirectory Dir;
    if (!Dir.Load(Stream, Main.Base(), Offset, Main.LittleEndian())) return nullptr;
    if (Dir.Integer(TagCompression, 6) != 6) return nullptr; // only JPEG thumbnails are kept
    const int64_t Start = Dir.Integer(TagJpegOffset, -1);
    const int64_t Length = Dir.Integer(TagJpegLength, -1);
    if (Start < 0 || Length < 4 || Start > Stream.Size() || Length > Stream.Size() - Start)
        return nullptr;
    std::vector<uint8_t> Jpeg(static_cast<size_t>(Length));
    if (!Stream.Seek(Main.Base() + Start) || !Stream.ReadExact(Jpeg.data(), Jpeg.size()))
        return nullptr;
    if (Jpeg[0] != 0xFF || Jpeg[1] != 0xD8) return nullptr;
    HideNestedExif(Jpeg);

    TSpanStream Source(Jpeg.data(), Jpeg.size());
    auto Thumbnail = std::make_shared<TPicture>();
    TIOParams ThumbParams;
    TIOStatus Status;
    TProgressContext Context;
    Context.Status = &Status;
    Reader(Source, *Thumbnail, ThumbParams, Context);
    if (Status.StopFlag || Thumbnail->IsEmpty()) return nullptr;
    ApplyOrientation(*Thumbnail, int(Dir.Integer(274, 1)));
    return Thumbnail;
}

} // namespace

void ReadJpegExifBlock(TPicture& Picture, TIOParams& Params, TReadProc ReadThumbnailProc) {
    static_cast<TExifMetadata&>(Params) = TExifMetadata();
    Params.TiffOrientation = 1;
    // The first block whose header and main directory can be read; damaged ones before it
    // leave the marker list, so that they are never written back.
    auto& Markers = Params.JpegMarkers;
    std::unique_ptr<TSpanStream> Source;
    TTiffDirectory Main;
    for (auto Block = std::find_if(Markers.begin(), Markers.end(), IsExifBlock);
         Block != Markers.end(); Block = std::find_if(Block, Markers.end(), IsExifBlock)) {
        Source = std::make_unique<TSpanStream>(Block->Data.data() + SignatureSize,
                                               Block->Data.size() - SignatureSize);
        bool Little = true;
        uint32_t First = 0;
        if (ReadTiffHeader(*Source, 0, Little, First) && First >= 8 &&
            Main.Load(*Source, 0, First, Little))
            break;
        Source.reset();
        Block = Markers.erase(Block);
    }
    if (!Source) return;
    TStream& Stream = *Source;

    const int32_t JfifX = Params.ResolutionX, JfifY = Params.ResolutionY;
    ReadExifTags(Stream, Main, Params);
    ReadExifResolutionAndOrientation(Main, Params);
    Params.ExifPresent = 1;
    if (JfifX != 1 || JfifY != 1) {
        Params.SetResolutionX(JfifX);
        Params.SetResolutionY(JfifY);
    }
    Params.ExifThumbnail = ReadThumbnail(Stream, Main, Main.SubDirectoryOffset(TagExifIfd),
                                         Main.SubDirectoryOffset(TagGpsIfd), ReadThumbnailProc);
    const TJpegMarker& Block = *std::find_if(Markers.begin(), Markers.end(), IsExifBlock);
    if (IsExifTiffBlock(Block.Data.data() + SignatureSize, Block.Data.size() - SignatureSize))
        Params.ExifBlock.assign(Block.Data.begin() + SignatureSize, Block.Data.end());
    if (Params.JpegApplyExifOrientation) TurnPictureUpright(Picture, Params);
}

std::vector<uint8_t> BuildJpegExifBlock(const TIOParams& Params, int Width, int Height,
                                        TWriteProc WriteThumbnail,
                                        const TExifBlockOptions& Options) {
    if (!Params.ExifPresent) return {};
    TMemoryStream Stream;
    const uint8_t Head[SignatureSize + 8] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0, 0, 0, 0};
    if (!Stream.WriteExact(Head, sizeof(Head))) return {};

    TTiffDirectoryWriter Main(Stream, true, SignatureSize);
    TExifWriteOptions Tags;
    Tags.PictureWidth = Width;
    Tags.PictureHeight = Height;
    Tags.DropMakerNote = Options.DropMakerNote;
    Tags.DropOtherEntries = Options.DropOtherEntries;
    if (!WriteExifTags(Main, Params, Tags)) return {};

    // The thumbnail, coded before the main directory so that its bytes can follow it.
    std::vector<uint8_t> Thumbnail;
    if (!Options.DropThumbnail && WriteThumbnail && Params.ExifThumbnail &&
        !Params.ExifThumbnail->IsEmpty()) {
        TMemoryStream Coded;
        TIOParams ThumbParams;
        TIOStatus Status;
        TProgressContext Context;
        Context.Status = &Status;
        WriteThumbnail(Coded, *Params.ExifThumbnail, ThumbParams, Context);
        if (!Status.StopFlag) Thumbnail = std::move(Coded.Data());
    }

    int64_t Link = -1;
    const uint32_t MainOffset = Main.WriteDirectory(0, &Link);
    Main.PatchLong(SignatureSize + 4, MainOffset);
    if (!Thumbnail.empty()) {
        TTiffDirectoryWriter Second(Stream, true, SignatureSize);
        Second.AddShort(TagCompression, 6);
        Second.AddRational(282, 72, 1);
        Second.AddRational(283, 72, 1);
        Second.AddShort(296, 2);
        const uint32_t Start = Second.AlignEven();
        Second.WriteData(Thumbnail.data(), Thumbnail.size());
        Second.AddLong(TagJpegOffset, Start);
        Second.AddLong(TagJpegLength, uint32_t(Thumbnail.size()));
        const uint32_t SecondOffset = Second.WriteDirectory(0);
        Main.PatchLong(Link, SecondOffset);
        if (Second.Failed()) return {};
    }
    if (Main.Failed()) return {};
    return std::move(Stream.Data());
}

void WriteJpegExifBlock(const TPicture& Picture, TIOParams& Params, TWriteProc WriteThumbnail) {
    WriteJpegExifBlock(Picture.IsEmpty() ? 0 : Picture.Width(),
                       Picture.IsEmpty() ? 0 : Picture.Height(), Params, WriteThumbnail);
}

void WriteJpegExifBlock(int Width, int Height, TIOParams& Params, TWriteProc WriteThumbnail) {
    if (!Params.ExifPresent) return;
    // Every saved block goes: the one written replaces them (a second block could contradict
    // it, with an orientation the picture no longer has).
    auto& Markers = Params.JpegMarkers;
    Markers.erase(std::remove_if(Markers.begin(), Markers.end(), IsExifBlock), Markers.end());
    if (!Params.ExifBlock.empty()) {
        std::vector<uint8_t> Block =
            ExifBlockToWrite(Params, Width, Height, Params.TiffOrientation);
        if (Block.size() <= MaxExifBlockSize - SignatureSize) {
            Block.insert(Block.begin(), {'E', 'x', 'i', 'f', 0, 0});
            Markers.push_back(TJpegMarker{MarkerAPP1, std::move(Block)});
            return;
        }
        // A block from another format too large for one marker: built anew from the fields,
        // smaller and smaller as below.
    }
    // Smaller and smaller blocks until one fits: without the thumbnail, without the maker
    // note, without the entries carried without a field.
    const TExifBlockOptions Tries[] = {
        {false, false, false}, {true, false, false}, {true, true, false}, {true, true, true}};
    for (const TExifBlockOptions& Options : Tries) {
        std::vector<uint8_t> Block =
            BuildJpegExifBlock(Params, Width, Height, WriteThumbnail, Options);
        if (Block.empty()) return;
        if (Block.size() <= MaxExifBlockSize) {
            Markers.push_back(TJpegMarker{MarkerAPP1, std::move(Block)});
            return;
        }
    }
}

} // namespace korvo
