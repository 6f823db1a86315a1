// The EXIF block as HEIF files (the Exif item), WebP files (the EXIF chunk) and PNG files (the
// eXIf chunk) store it: a bare TIFF structure whose offsets count from its own first byte, read
// into the metadata fields, and built from them for metadata that came without a block.
#pragma once

#include "io/io_params.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvo {

/// Fills the EXIF and GPS fields, the EXIF resolution and the orientation from Data, a TIFF
/// structure ("II*\0" or "MM\0*"). A leading "Exif", NUL, NUL (written by some tools) is
/// skipped. ExifPresent becomes 1 once the main directory is read, and the bytes (without the
/// prefix) are kept in ExifBlock when its directory lies whole in them (IsExifTiffBlock). The
/// fields are cleared first, TiffOrientation starts at 1. Thumbnails are not decoded.
/// Everything is bounded by Size; false, with the fields cleared, when the header or the main
/// directory cannot be read.
bool ReadExifTiffBlock(const uint8_t* Data, size_t Size, TIOParams& Params);

/// The fields as a little-endian TIFF structure without the "Exif" prefix or a thumbnail, for
/// a picture of Width x Height (when positive). Empty when ExifPresent is 0 or it cannot be
/// built.
std::vector<uint8_t> BuildExifTiffBlock(const TIOParams& Params, int Width, int Height);

} // namespace korvo
