// Stamping marks onto a JPEG file without decoding and re-encoding the rest of it: only the
// MCUs a mark touches are coded again, every other block keeps its coefficients.
#pragma once

#include "image/picture.h"
#include "io/codec.h"
#include "io/io_params.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

/// What the header of a JPEG file says about taking it through StampJpegBlocks.
struct TJpegGeometry {
    int StoredWidth = 0, StoredHeight = 0;
    /// The EXIF orientation, 1 to 8 (1 when there is no EXIF block or the tag is out of range).
    int Orientation = 1;
    /// The size as a viewer honouring the orientation shows the picture.
    int UprightWidth = 0, UprightHeight = 0;
    /// The MCU in stored pixels, and the restart interval in MCUs (0: none).
    int McuWidth = 0, McuHeight = 0;
    int RestartInterval = 0;
    uint8_t StoredColorSpace = 2; // as JpegStoredColorSpace: 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK
    bool Progressive = false;
    bool Arithmetic = false;
    /// StampJpegBlocks can take the file (8-bit grey, YCbCr or RGB, any coding process the
    /// library decodes).
    bool CanKeepBlocks = false;
    /// The file is one interleaved baseline Huffman scan, so untouched data can be copied as
    /// bits; otherwise the coefficients go through the library.
    bool CanCopyBits = false;
    /// Why CanKeepBlocks, or else CanCopyBits, is false; empty when both hold.
    std::string Reason;
};

/// Reads the header of the JPEG file at the stream's position (markers up to the first scan;
/// no entropy-coded data) into Geometry. False, with Reason, when it is no readable JPEG file.
/// The stream's position afterwards is undefined.
bool ReadJpegGeometry(TStream& Stream, TJpegGeometry& Geometry, std::string* Reason = nullptr);

/// One mark laid out on the picture as it is seen (upright): its top-left pixel at Left, Top.
/// It may lie partly or wholly outside the picture; what is outside is clipped. The picture
/// is drawn as DrawScaled draws a layer at its own size: each pixel d becomes
/// d + floor((s - d) x a / 256), a = min(Opacity, alpha) where the alpha plane takes part
/// (UseAlpha, and a plane of the picture's size that is not marked all opaque), a = Opacity
/// otherwise. The picture is only read (DrawScaled maps its rows, hence not const).
struct TJpegMark {
    TPicture* Picture = nullptr;
    int Left = 0, Top = 0;
    int Opacity = 255;
    bool UseAlpha = true;
};

enum TJpegBlocksMethod : uint8_t {
    jbAuto,         // bit copying where the file allows it, the coefficient path otherwise
    jbCoefficients, // always the library's coefficient read and write
};

struct TJpegBlocksOptions {
    TJpegBlocksMethod Method = jbAuto;
};

/// What a stamp did.
struct TJpegBlocksResult {
    bool CopiedBits = false;    // the bit-copying path wrote the file
    int64_t McuCount = 0;       // MCUs of the picture
    int64_t McusStamped = 0;    // MCUs coded again because a mark touches them
    std::string FallbackReason; // why bit copying was not used, when it was not
};

/// Writes to Output the JPEG file of Input (read from its position to its end) with Marks
/// drawn on it. The file keeps its quantisation tables, sampling factors, colour space,
/// restart interval, stored orientation and every block of every MCU no mark touches (a
/// mark touches an MCU when it gives a pixel of it a non-zero weight). Touched MCUs are
/// decoded as the library decodes the whole file (neighbouring blocks included), merged with
/// the marks and coded again with the file's own tables.
///
/// Metadata: FileParams receives what the JPEG reader reports of the file (saved markers,
/// IPTC, XMP, ICC, EXIF fields, resolution, colour space, sizes; the picture is not turned
/// upright) and the output carries them as the JPEG writer writes them, the EXIF block
/// rebuilt, its orientation kept. The other FileParams settings (quality, smoothing, ...) do
/// not apply.
///
/// Failures set StopFlag with a reason and write nothing: a file the geometry query refuses,
/// damaged or truncated data, a write error (the output may then hold a part of the file).
/// Progress goes to Context per MCU row.
void StampJpegBlocks(TStream& Input, TStream& Output, const std::vector<TJpegMark>& Marks,
                     TIOParams& FileParams, TProgressContext& Context,
                     const TJpegBlocksOptions& Options = {}, TJpegBlocksResult* Result = nullptr);

} // namespace korvo
