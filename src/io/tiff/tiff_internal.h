// Pieces the TIFF reader and writer share, and the entry points other code may call (the
// EXIF block of JPEG files is a TIFF structure).
#pragma once

#include "io/codec.h"
#include "io/io_params.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::tiff {

/// TIFF 6.0 tag numbers the codec uses.
enum TTiffTag : uint16_t {
    tagNewSubfileType = 254,
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometric = 262,
    tagFillOrder = 266,
    tagDocumentName = 269,
    tagImageDescription = 270,
    tagMake = 271,
    tagModel = 272,
    tagStripOffsets = 273,
    tagOrientation = 274,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagStripByteCounts = 279,
    tagXResolution = 282,
    tagYResolution = 283,
    tagPlanarConfig = 284,
    tagPageName = 285,
    tagXPosition = 286,
    tagYPosition = 287,
    tagT4Options = 292,
    tagT6Options = 293,
    tagResolutionUnit = 296,
    tagPageNumber = 297,
    tagSoftware = 305,
    tagDateTime = 306,
    tagArtist = 315,
    tagPredictor = 317,
    tagColorMap = 320,
    tagTileWidth = 322,
    tagTileLength = 323,
    tagTileOffsets = 324,
    tagTileByteCounts = 325,
    tagCleanFaxData = 327,
    tagSubIFDs = 330,
    tagInkSet = 332,
    tagExtraSamples = 338,
    tagSampleFormat = 339,
    tagJpegTables = 347,
    tagJpegProc = 512,
    tagJpegInterchange = 513,
    tagJpegInterchangeLength = 514,
    tagYCbCrCoefficients = 529,
    tagYCbCrSubSampling = 530,
    tagYCbCrPositioning = 531,
    tagXmp = 700,
    tagIptc = 33723,
    tagPhotoshop = 34377,
    tagExifIfd = 34665,
    tagIccProfile = 34675,
    tagGpsIfd = 34853,
};

/// Reads image TiffFrameIndex (or its sub-image TiffSubIndex) of the TIFF file at the stream's
/// start into Picture and fills the TIFF fields of Params.
void ReadTiff(TStream& Stream, TPicture& Picture, TIOParams& Params, TProgressContext& Context);

/// Writes Picture (or, when Picture is null, only the descriptive tags) as one little-endian
/// TIFF image. Without Append the file starts at the stream position; a picture with a carried
/// EXIF block (Params.ExifBlock) starts the file with the edited block in its own byte order,
/// and the image's directory holds the block's first-directory tags (see ExifBlockToWrite).
/// The IPTC records go to tag 33723. With Append the stream
/// must hold a little-endian TIFF file, and the new directory is linked after directory
/// TiffFrameIndex (first when it is 0... see the writer). Returns the number of images in the
/// file after the write, 0 on failure (StopFlag set).
int WriteTiff(TStream& Stream, bool Append, TPicture* Picture, TProgressContext& Context,
              TIOParams& Params);

/// Decodes one JPEG stream (a strip or tile of compression 7, or an old-style JPEG image)
/// into Out as Width x Height chunky 8-bit samples of Components each (1 grey, 3 RGB, 4
/// CMYK). Tables (the JPEGTables tag) may be empty. RgbData: the JPEG holds RGB, not YCbCr.
/// Returns rows decoded; Reason is set on a library error.
int DecodeJpegBlock(const uint8_t* Data, size_t Size, const std::vector<uint8_t>& Tables,
                    int Components, bool RgbData, int Width, int Height, uint8_t* Out,
                    std::string& Reason, int* JpegWidth = nullptr, int* JpegHeight = nullptr);

/// Encodes Height rows of Width chunky 8-bit pixels of Components (1 grey, 3 RGB, 4 CMYK)
/// as a complete JPEG stream; YCbCr: store 3 components as YCbCr (2x2 subsampled).
bool EncodeJpegBlock(const uint8_t* Pixels, int Width, int Height, int Components, bool YCbCr,
                     int Quality, std::vector<uint8_t>& Out, std::string& Reason);

} // namespace korvo::tiff
