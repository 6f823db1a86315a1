// The EXIF block carried from a read to a write as the bytes it was read with: a TIFF structure
// (EXIF 2.3, TIFF 6.0) edited in place where the written picture differs from the one read
// (orientation, size, thumbnail, GPS), so that every other tag, the maker note and every offset
// inside it stay as the camera wrote them.
#pragma once

#include "image/picture.h"
#include "image/stream.h"
#include "io/io_params.h"
#include "io/tagdir/tiff_directory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvo {

/// Largest EXIF block kept from a read. A JPEG marker holds at most 64 KiB; the other formats
/// hold more, and no camera writes blocks near this size.
constexpr size_t MaxCarriedExifBytes = size_t(4) << 20;

/// What a write changes in a carried block.
struct TExifBlockEdits {
    /// 1..8: the Orientation tag of the first directory says this; 0 leaves it alone.
    int Orientation = 0;
    /// Both positive: PixelXDimension and PixelYDimension of the EXIF directory, and
    /// ImageWidth and ImageLength of the first directory, say this size where they are.
    int Width = 0, Height = 0;
    /// The second directory (the thumbnail of the picture as it was read) leaves the block.
    bool DropThumbnail = true;
    /// The dimensions (with the size) become LONG even where they fit a SHORT: EXIF allows
    /// both, libtiff reads the EXIF directory of a TIFF file only with LONG ones.
    bool LongDimensions = false;
};

/// True when Data is a TIFF structure ("II*\0" or "MM\0*") whose first directory can be read.
bool IsExifTiffBlock(const uint8_t* Data, size_t Size);

/// Edits Block in place. Only the entries named in Edits change, and only where the block has
/// them: a tag that is missing is not added, a value of another type than the standard's is
/// left alone. SHORT dimensions too large for 16 bits become LONG (the entry keeps its place).
/// Dropping the thumbnail clears the first directory's link and zeroes the second directory
/// with its values and thumbnail bytes; when those make up the end of the block it is cut
/// there. Every offset and count is checked against the block before it is followed; bytes
/// that any other directory or value of the block uses are never zeroed. A block that is no
/// TIFF structure is left as it is.
void EditExifBlock(std::vector<uint8_t>& Block, const TExifBlockEdits& Edits);

/// Removes the GPS directory from Block: its pointer leaves the first directory (the entries
/// after it move up one place) and the directory and its values are zeroed, so that no trace
/// of the position stays. Bytes other parts of the block use are kept.
void DropExifBlockGps(std::vector<uint8_t>& Block);

/// The EXIF block a writer puts into a file for a picture of Width x Height whose viewers
/// should apply Orientation (1..8, or 0 to keep the block's): Params.ExifBlock edited
/// (EditExifBlock, thumbnail dropped), or, for metadata without a carried block (ExifPresent
/// set by other means), the block built from the fields (BuildExifTiffBlock) with that
/// orientation. Empty when there is no EXIF metadata.
std::vector<uint8_t> ExifBlockToWrite(const TIOParams& Params, int Width, int Height,
                                      int Orientation);

/// True for the tags of a TIFF directory that describe its image data (size, samples,
/// compression, strips and tiles, colour map, sub-images, the old JPEG tags of a thumbnail):
/// a directory that carries metadata to another image leaves them out.
bool IsImageDataTag(uint16_t Tag);

/// A block for the metadata of Main, a directory of a TIFF file read from Stream: its camera
/// tags (everything but the tags that describe the image data and the XMP, ICC, IPTC and
/// Photoshop blocks, which travel on their own) with the EXIF, GPS and interoperability
/// directories, every value copied as it is stored, in the file's byte order. A maker note
/// whose offsets count from the file's start is moved with its offsets adjusted. Empty when
/// Main has no EXIF directory or the block would pass MaxCarriedExifBytes.
std::vector<uint8_t> CopyExifBlock(TStream& Stream, const tiff::TTiffDirectory& Main);

/// Turns Picture upright when Params.TiffOrientation is 2..8 (the reader's step for a
/// picture whose viewers turn it by its EXIF orientation): the picture (alpha plane too), the
/// EXIF thumbnail, PixelWidth/PixelHeight and the EXIF pixel dimensions follow the turn, the
/// orientation becomes 1, and so does XMP's tiff:Orientation. False, leaving everything
/// alone, when there is nothing to turn or the turn failed.
bool TurnPictureUpright(TPicture& Picture, TIOParams& Params);

} // namespace korvo
