// The EXIF and GPS fields of TIOParams to and from TIFF directories: the main directory of a
// TIFF structure (a TIFF file or the EXIF block of a JPEG file), its EXIF sub-directory (tag
// 34665) and its GPS sub-directory (tag 34853). Tag numbers, types and counts follow EXIF 2.3
// and TIFF 6.0.
#pragma once

#include "io/io_params.h"
#include "io/tagdir/tiff_directory.h"

namespace korvo {

constexpr uint16_t TagExifIfd = 34665;
constexpr uint16_t TagGpsIfd = 34853;

/// Fills the metadata fields from Main and the sub-directories it points to: the main
/// directory's texts (Make, Model, DateTime, Software, Artist, ImageDescription, Copyright),
/// the Windows XP texts, WhitePoint, PrimaryChromaticities, YCbCrCoefficients,
/// ReferenceBlackWhite, YCbCrPositioning, ExifResolutionUnit; the EXIF sub-directory (sets
/// ExifPresent) with its maker note and the entries that have no field (ExifOtherEntries); the
/// GPS sub-directory (GpsOtherEntries likewise). Fields of absent tags are left as they are
/// (ResetForRead gave them their defaults).
///
/// Every offset is bounded by Main's stream: a sub-directory outside it, one that is Main
/// itself or the other sub-directory (a loop), or one that cannot be read is dropped; the rest
/// is kept. The resolution and orientation of the main image are not touched here (the TIFF
/// reader sets them with its image fields; ReadExifResolutionAndOrientation does it for the
/// EXIF block of a JPEG file).
/// Stream is the one Main was loaded from.
void ReadExifTags(TStream& Stream, const tiff::TTiffDirectory& Main, TIOParams& Params);

/// Orientation (274, default 1) into TiffOrientation and ExifOrientation; XResolution and
/// YResolution (282, 283, times 2.54 when ResolutionUnit is 3) into ExifResolutionX/Y and,
/// truncated, ResolutionX/Y (0 for a missing tag); ResolutionUnit into ExifResolutionUnit.
void ReadExifResolutionAndOrientation(const tiff::TTiffDirectory& Main, TIOParams& Params);

/// Options of WriteExifTags beyond the fields.
struct TExifWriteOptions {
    /// Size of the picture written; when positive, PixelXDimension and PixelYDimension that
    /// are set (not 0) say this size instead of the one read.
    int PictureWidth = 0, PictureHeight = 0;
    /// Leave out the maker note and the entries carried without a field (to make a block fit).
    bool DropMakerNote = false;
    bool DropOtherEntries = false;
};

/// Adds the main-directory tags of the metadata to Main (description, resolution with unit
/// inch, orientation from TiffOrientation, software, the XP texts, artist, make, model, date,
/// white point and chromaticities, copyright), writes the EXIF sub-directory and, when
/// GpsVersionID or any other GPS field is set, the GPS sub-directory to Main's stream at its
/// current position, and adds the pointers 34665 and 34853 to them. A field holding 0 (or
/// empty, or -1 where that means absent) writes no tag: only what the metadata holds is
/// written, never a value nobody set. ExifVersion is always written (the standard requires
/// it). Nothing is written when ExifPresent is 0.
/// Returns false when a write to the stream came short (the sub-directories'; the main
/// directory's show in Main.Failed()).
bool WriteExifTags(tiff::TTiffDirectoryWriter& Main, const TIOParams& Params,
                   const TExifWriteOptions& Options = {});

} // namespace korvo
