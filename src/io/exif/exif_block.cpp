// The EXIF block as a bare TIFF structure: the form HEIF and WebP files carry.
#include "io/exif/exif_block.h"

#include "io/exif/exif_edit.h"
#include "io/exif/exif_jpeg.h"
#include "io/exif/exif_tags.h"
#include "io/tagdir/tiff_directory.h"

#include <cstring>

namespace korvo {

namespace {

constexpr uint8_t ExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

} // namespace

bool ReadExifTiffBlock(const uint8_t* Data, size_t Size, TIOParams& Params) {
    // Clears the metadata first, so a failed read leaves empty fields rather than those of an
    // earlier picture.
    static_cast<TExifMetadata&>(Params) = TExifMetadata();
    Params.TiffOrientation = 1;
    if (!Data) return false;
    if (Size >= sizeof ExifPrefix && std::memcmp(Data, ExifPrefix, sizeof ExifPrefix) == 0) {
        Data += sizeof ExifPrefix;
        Size -= sizeof ExifPrefix;
    }
    TSpanStream Stream(Data, Size);
    bool Little = true;
    uint32_t First = 0;
    tiff::TTiffDirectory Main;
    // A first offset below 8 would put the main directory inside the 8-byte header, so it is
    // rejected.
    if (!tiff::ReadTiffHeader(Stream, 0, Little, First) || First < 8 ||
        !Main.Load(Stream, 0, First, Little))
        return false;
    ReadExifTags(Stream, Main, Params);
    ReadExifResolutionAndOrientation(Main, Params);
    Params.ExifPresent = 1;
    // The bytes are kept only when their first directory lies whole in them, so later in-place
    // edits have a structure to follow.
    if (IsExifTiffBlock(Data, Size)) Params.ExifBlock.assign(Data, Data + Size);
    return true;
}

std::vector<uint8_t> BuildExifTiffBlock(const TIOParams& Params, int Width, int Height) {
    TExifBlockOptions Options;
    Options.DropThumbnail = true;
    std::vector<uint8_t> Block = BuildJpegExifBlock(Params, Width, Height, nullptr, Options);
    // A result no longer than the six prefix bytes holds no TIFF structure, so it gives an empty
    // block.
    if (Block.size() <= sizeof ExifPrefix) return {};
    Block.erase(Block.begin(), Block.begin() + sizeof ExifPrefix);
    return Block;
}

} // namespace korvo
