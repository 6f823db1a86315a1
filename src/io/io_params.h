// TIOParams: the per-file parameters of one I/O component: options the caller sets before a
// save and facts (sizes, resolution, palette, metadata) the readers report.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

/// Format ids stored in SourceFormat.
enum TFormatId : int32_t {
    fiNone = 0,
    fiTIFF = 1,
    fiGIF = 2,
    fiJPEG = 3,
    fiPCX = 4,
    fiBMP = 5,
    fiICO = 6,
    fiCUR = 7,
    fiPNG = 8,
    fiWMF = 9,
    fiEMF = 10,
    fiTGA = 11,
    fiPXM = 12,
    fiJP2 = 13,
    fiJ2K = 14,
    fiAVI = 15,
    fiWBMP = 16,
    fiPS = 17,
    fiPDF = 18,
    fiDCX = 19,
    fiRAW = 20,
    fiPSD = 24,
};

/// One APPn or COM marker of a JPEG file, kept from a read for the next write.
struct TJpegMarker {
    uint8_t Code = 0; // 0xE0..0xEF, 0xFE
    std::vector<uint8_t> Data;
};

/// One IPTC record (APP13 / Photoshop 8BIM 0x0404).
struct TIptcRecord {
    uint8_t Record = 2;
    uint8_t DataSet = 0;
    std::string Value;
};

struct TIOParams {

    // --- general ---
    int32_t SampleBits = 8;
    std::string SourceFileName;
    int32_t ChannelCount = 3;
    int32_t PixelWidth = 0, PixelHeight = 0;
    int32_t ResolutionX = 300, ResolutionY = 300;
    int32_t SourceFormat = fiNone;
    int32_t FrameIndex = 0;
    int32_t FrameCount = 0;
    uint8_t ThumbnailOnly = 0;

    // --- JPEG ---
    uint8_t JpegStoredColorSpace = 2; // 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK
    int32_t JpegQualityFactor = 80;
    uint8_t JpegDctAlgorithm = 0; // 0 accurate integer, 1 fast integer, 2 float
    uint8_t JpegOptimizeTables = 0;
    int32_t JpegSmoothingFactor = 0;
    uint8_t JpegProgressiveScan = 0;
    uint8_t JpegReadScale = 1; // 0 auto, 1 full, 2 half, 3 quarter, 4 eighth
    std::vector<TJpegMarker> JpegMarkers;
    int32_t JpegScaleApplied = 1;
    int32_t JpegWarningCount = 0;
    int32_t JpegLastMessageCode = 0;
    int32_t JpegFullWidth = 0, JpegFullHeight = 0;
    uint8_t JpegApplyExifOrientation = 0;
    uint8_t JpegExifThumbnailOnly = 0;

    // --- BMP ---
    uint8_t BmpHeaderKind = 1; // 0 other, 1 Windows 40-byte, 2 OS/2 1.x 12-byte, 3 OS/2 2.x 64-byte
    uint8_t BmpRunLength = 0;
    uint8_t BmpUseAlpha = 0;

    // --- ICO and CUR ---
    int32_t IcoFrameIndex = 0;
    TRGBPixel IcoBackground = MakeRGB(255, 255, 255);
    int32_t CurFrameIndex = 0;
    int32_t CurHotSpotX = 0, CurHotSpotY = 0;
    TRGBPixel CurBackground = MakeRGB(255, 255, 255);

    // --- PNG ---
    uint8_t PngInterlaced = 0;
    TRGBPixel PngBackground = MakeRGB(0, 0, 0);
    uint8_t PngFilterKind = 0; // 0 none, 1 sub, 2 Paeth
    int32_t PngDeflateLevel = 5;
    std::vector<std::string> PngTextKeys, PngTextValues;

    // --- metadata carried from a read to a write ---
    std::vector<TIptcRecord> IptcRecords;
    uint8_t ExifPresent = 0;
    std::shared_ptr<TPicture> ExifThumbnail;
    int32_t ExifOrientation = 0;
    double ExifResolutionX = 0, ExifResolutionY = 0;
    int32_t ExifResolutionUnit = 0;
    std::string XmpPacket;
    uint8_t KeepNativeFormat = 0;
    std::vector<TRGBPixel> Palette; // PaletteSize() entries
    int32_t IcoSizes[16][2] = {{64, 64}};
    int32_t IcoBitCounts[16] = {8};
    std::vector<uint8_t> IccProfile; // ICC profile bytes of the last JPEG (APP2) read

    int32_t PaletteSize() const { return int32_t(Palette.size()); }

    /// Every field to its default.
    void ResetAll();
    /// Before every read: clears the metadata of the previous file only.
    void ResetForRead();
    /// Setters with their side effects.
    void SetResolutionX(int32_t Value) {
        ResolutionX = Value;
        ExifResolutionX = Value;
    }
    void SetResolutionY(int32_t Value) {
        ResolutionY = Value;
        ExifResolutionY = Value;
    }
};

} // namespace korvo
