// The EXIF block of JPEG files (an APP1 marker: "Exif", NUL, NUL, then a TIFF structure whose
// offsets count from its own first byte): parsed into the metadata fields and kept as bytes on
// reading, written back edited (or built from the fields when none was read) on writing.
#pragma once

#include "io/codec.h"
#include "io/io_params.h"

#include <cstdint>
#include <vector>

namespace korvo {

/// Largest EXIF block one APP1 marker holds (the segment length counts itself).
constexpr size_t MaxExifBlockSize = 65533;

/// The JPEG reader's EXIF step, run once the saved markers are in JpegMarkers and the JFIF
/// density in ResolutionX/Y. Clears the metadata fields, sets TiffOrientation to 1, then parses
/// the first APP1 marker beginning with "Exif": the main directory, its EXIF and GPS
/// sub-directories (ExifPresent = 1 once the main directory is read), resolution and
/// orientation, and the second directory's JPEG thumbnail into ExifThumbnail (decoded with
/// ReadThumbnail, turned as that directory's orientation says). The block's bytes after the
/// signature go to ExifBlock (when its main directory lies whole in them), to be written back.
/// A JFIF density of 1 x 1 (an aspect ratio only, or no JFIF header) gives way to the EXIF
/// resolution; any other keeps the JFIF one. With JpegApplyExifOrientation set and an
/// orientation of 2 to 8, the picture is turned upright (TurnPictureUpright).
///
/// Everything is bounded by the marker: a damaged block loses what cannot be read (a
/// directory outside the block or in a loop is dropped) and the picture is never touched
/// except by the turn. A block whose header or main directory cannot be read is removed from
/// JpegMarkers, so that it is never written back.
void ReadJpegExifBlock(TPicture& Picture, TIOParams& Params, TReadProc ReadThumbnail);

/// The JPEG writer's EXIF step, only when ExifPresent is set: removes every APP1 marker
/// beginning with "Exif" from JpegMarkers (a saved block could contradict the one written) and
/// appends the carried block (ExifBlockToWrite: orientation TiffOrientation, the picture's
/// size, no thumbnail). Metadata without a carried block, and a carried block too large for one
/// marker, get a block built from the fields (BuildJpegExifBlock); when that would not fit one
/// marker the thumbnail is left out first, then the maker note, then the entries carried
/// without a field; a block that still does not fit is not written. Never fails the save.
void WriteJpegExifBlock(const TPicture& Picture, TIOParams& Params, TWriteProc WriteThumbnail);
/// The same for a picture of Width x Height that is not held in memory (0 x 0: the pixel
/// dimensions are written as the fields hold them).
void WriteJpegExifBlock(int Width, int Height, TIOParams& Params, TWriteProc WriteThumbnail);

/// Options of BuildJpegExifBlock: which parts to leave out.
struct TExifBlockOptions {
    bool DropThumbnail = false;
    bool DropMakerNote = false;
    bool DropOtherEntries = false;
};

/// The EXIF block for Params ("Exif", NUL, NUL, a little-endian TIFF structure): the main
/// directory with the tags of WriteExifTags, the sub-directories, and, when ExifThumbnail
/// holds a picture and WriteThumbnail is given, a second directory with the thumbnail coded
/// as JPEG (compression 6). Width and Height (when positive) are the size of the picture
/// the block goes with. Empty when ExifPresent is 0 or a write failed.
std::vector<uint8_t> BuildJpegExifBlock(const TIOParams& Params, int Width, int Height,
                                        TWriteProc WriteThumbnail,
                                        const TExifBlockOptions& Options = {});

} // namespace korvo
