// Fuzz target: the EXIF block of a JPEG file on its own. The input is the TIFF structure that
// follows "Exif", NUL, NUL in the APP1 marker; it is parsed with its sub-directories and
// thumbnail, then the block rebuilt from the fields must parse again. The block as read is also
// edited the way writers edit it (orientation, sizes, thumbnail, GPS) and must stay a block
// that reads, no larger than it was; read as a TIFF file, its camera directories copied into a
// block of their own must read too.
#include "fuzz/fuzz_support.h"
#include "io/exif/exif_block.h"
#include "io/exif/exif_edit.h"
#include "io/exif/exif_jpeg.h"
#include "io/exif/exif_tags.h"
#include "io/jpeg/jpeg_codec.h"

#include <algorithm>
#include <vector>

namespace {

korvo::TJpegMarker ExifMarker(const uint8_t* Data, size_t Size) {
    korvo::TJpegMarker Marker;
    Marker.Code = 0xE1;
    Marker.Data = {'E', 'x', 'i', 'f', 0, 0};
    Marker.Data.insert(Marker.Data.end(), Data,
                       Data + std::min(Size, korvo::MaxExifBlockSize - Marker.Data.size()));
    return Marker;
}

/// The carried block edited as a writer would, with edits chosen by the input's hash.
void EditLikeAWriter(std::vector<uint8_t> Block, uint64_t Options) {
    using namespace korvo;
    const bool Readable = IsExifTiffBlock(Block.data(), Block.size());
    const size_t Before = Block.size();
    TExifBlockEdits Edits;
    Edits.Orientation = int(Options >> 1 & 15);
    Edits.Width = int(Options >> 5 & 0x1FFFF);
    Edits.Height = int(Options >> 22 & 0xFFFF);
    Edits.DropThumbnail = (Options >> 38 & 1) != 0;
    Edits.LongDimensions = (Options >> 39 & 1) != 0;
    EditExifBlock(Block, Edits);
    if (Options >> 40 & 1) DropExifBlockGps(Block);
    if (Block.size() > Before) fuzz::Violation("an edit made the block larger");
    if (Readable && !IsExifTiffBlock(Block.data(), Block.size()))
        fuzz::Violation("an edit broke the block's first directory");
    TIOParams Again;
    if (Readable && !ReadExifTiffBlock(Block.data(), Block.size(), Again))
        fuzz::Violation("the edited block does not read");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    fuzz::Setup();
    const uint64_t Options = fuzz::InputHash(Data, Size);
    TPicture Picture;
    Picture.Define(5, 3, pk24RGB);
    TIOParams Params;
    Params.JpegApplyExifOrientation = Options & 1;
    Params.JpegMarkers.push_back(ExifMarker(Data, Size));
    ReadJpegExifBlock(Picture, Params, JpegCodec().Read);
    if (!Params.ExifPresent) return 0;
    if (Picture.Width() * Picture.Height() != 15) fuzz::Violation("the turn lost pixels");

    EditLikeAWriter(Params.ExifBlock, Options);
    // The block as a TIFF file: its camera directories copied into a block of their own.
    {
        TSpanStream Stream(Data, Size);
        bool Little = true;
        uint32_t First = 0;
        tiff::TTiffDirectory Main;
        if (tiff::ReadTiffHeader(Stream, 0, Little, First) && Main.Load(Stream, 0, First, Little)) {
            const std::vector<uint8_t> Copy = CopyExifBlock(Stream, Main);
            if (!Copy.empty() && !IsExifTiffBlock(Copy.data(), Copy.size()))
                fuzz::Violation("the copied block has no readable first directory");
            if (Copy.size() > MaxCarriedExifBytes) fuzz::Violation("the copied block is too large");
        }
    }

    // The writer's step drops what does not fit one marker; whatever it writes reads back.
    WriteJpegExifBlock(Picture, Params, JpegCodec().Write);
    const auto Written = std::find_if(Params.JpegMarkers.begin(), Params.JpegMarkers.end(),
                                      [](const TJpegMarker& m) { return m.Code == 0xE1; });
    if (Written == Params.JpegMarkers.end()) return 0;
    if (Written->Data.size() > MaxExifBlockSize) fuzz::Violation("the block passes one marker");
    TIOParams Again;
    Again.JpegMarkers.push_back(*Written);
    ReadJpegExifBlock(Picture, Again, JpegCodec().Read);
    if (!Again.ExifPresent) fuzz::Violation("the written block does not read back");
    return 0;
}
