// TIOParams: the per-file parameters of one I/O component: options the caller sets before a
// save and facts (sizes, resolution, palette, metadata) the readers report.
#pragma once

#include "image/picture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

class TImageIO;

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
    fiHEIF = 25, // HEIF and HEIC files (read)
    fiAVIF = 26, // AV1 image files (read and write)
    fiWEBP = 27, // WebP (read and write)
};

/// The resolution a picture gets when its file gives none (dots per inch).
constexpr int32_t DefaultResolution = 300;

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

/// GIF LZW coders. The decoder reads one image's code size byte and data sub-blocks and writes
/// Width x Height indexes, row by row; it reports failure by leaving the stream where it was.
/// The encoder writes the code size byte, the sub-blocks and the terminator.
using TGifDecompressProc = void (*)(TStream& Stream, int Height, int Width, bool Interlaced,
                                    uint8_t* Pixels);
using TGifCompressProc = void (*)(TStream& Stream, int Height, int Width, bool Interlaced,
                                  const uint8_t* Pixels, int BitsPerPixel);

/// TIFF LZW coders, called once per row of a strip. The encoder's first call (State null)
/// starts the strip, a call with a null Row ends it and frees State. The decoder returns the
/// next decoded row of RowLength bytes, or null on an error; a call with a null Strip frees State.
using TTiffLzwCompressProc = void (*)(const uint8_t* Row, size_t Count, TStream& Stream,
                                      void*& State);
using TTiffLzwDecompressProc = const uint8_t* (*)(const uint8_t* Strip, size_t StripSize,
                                                  size_t RowLength, void*& State);

/// An EXIF or GPS directory entry that has no field of its own (lens make, model and serial,
/// for instance), carried from a read to the next write unchanged. Value holds Count values of
/// Type in little-endian order.
struct TExifEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    std::vector<uint8_t> Value;
};

/// The camera metadata (EXIF and GPS tags) a read fills and the next write puts back.
/// TIOParams inherits it so that codecs name the fields directly (FileParams.ExifMake) and
/// ResetForRead can give them all their defaults at once.
struct TExifMetadata {
    /// An EXIF block was read (or built) and is to be written.
    uint8_t ExifPresent = 0;
    /// The EXIF block as read: a TIFF structure ("II*\0" or "MM\0*", offsets counted from its
    /// first byte), from a JPEG APP1 marker, a TIFF file's camera directories, a HEIF or AVIF
    /// Exif item, a WebP EXIF chunk or a PNG eXIf chunk. Writers put it back with only what the
    /// written picture changes edited (see ExifBlockToWrite), so every tag, the maker note and
    /// the offsets inside it stay as the camera wrote them. The fields below describe the
    /// same metadata for reading (info, text tokens); they are written only for metadata
    /// without a block. Empty when no block was read.
    std::vector<uint8_t> ExifBlock;
    /// Shared by a plain copy of the object; CopyParams gives the copy a picture of its own.
    std::shared_ptr<TPicture> ExifThumbnail;
    /// Also written by SetTiffOrientation.
    int32_t ExifOrientation = 0;
    int32_t ExifResolutionUnit = 0; // 2 inch, 3 centimetre

    // EXIF main directory. Texts are byte strings, the XP texts UTF-16, rationals doubles.
    std::string ExifImageDescription, ExifSoftware, ExifArtist, ExifMake, ExifModel, ExifDateTime,
        ExifCopyright;
    std::u16string ExifXPTitle, ExifXPComment, ExifXPAuthor, ExifXPKeywords, ExifXPSubject;
    double ExifWhitePoint[2] = {0, 0};
    int32_t ExifYCbCrPositioning = 0;
    double ExifPrimaryChromaticities[6] = {0, 0, 0, 0, 0, 0};
    double ExifYCbCrCoefficients[3] = {0, 0, 0};
    double ExifReferenceBlackWhite[6] = {0, 0, 0, 0, 0, 0};

    // EXIF sub-directory. The fields marked "-1 absent" write no tag while -1.
    double ExifExposureTime = 0;
    double ExifFNumber = 0;
    int32_t ExifExposureProgram = 0;
    int32_t ExifISOSpeedRatings[2] = {0, 0};
    /// Values the ISOSpeedRatings tag was read with (1 or 2); 0: one value, or two when the
    /// second is not 0, and no tag at all while both are 0.
    int32_t ExifISOSpeedRatingsCount = 0;
    std::string ExifExifVersion;
    std::string ExifDateTimeOriginal, ExifDateTimeDigitized;
    double ExifCompressedBitsPerPixel = 0;
    double ExifShutterSpeedValue = 0;
    double ExifApertureValue = 0;
    double ExifBrightnessValue = 0;
    double ExifExposureBiasValue = 0;
    double ExifMaxApertureValue = 0;
    double ExifSubjectDistance = 0;
    int32_t ExifMeteringMode = 0;
    int32_t ExifLightSource = 0;
    int32_t ExifFlash = 0;
    double ExifFocalLength = 0;
    std::string ExifSubsecTime, ExifSubsecTimeOriginal, ExifSubsecTimeDigitized;
    std::string ExifFlashpixVersion;
    int32_t ExifColorSpace = 0;
    int32_t ExifPixelXDimension = 0, ExifPixelYDimension = 0;
    std::string ExifRelatedSoundFile;
    double ExifFocalPlaneXResolution = 0, ExifFocalPlaneYResolution = 0;
    int32_t ExifFocalPlaneResolutionUnit = 0;
    double ExifExposureIndex = 0;
    int32_t ExifSensingMethod = 0;
    int32_t ExifFileSource = 0;
    int32_t ExifSceneType = 0;
    int32_t ExifExposureMode = -1;          // -1 absent
    int32_t ExifWhiteBalance = -1;          // -1 absent
    double ExifDigitalZoomRatio = -1;       // -1 absent
    int32_t ExifFocalLengthIn35mmFilm = -1; // -1 absent
    int32_t ExifSceneCaptureType = -1;      // -1 absent
    int32_t ExifGainControl = -1;           // -1 absent
    int32_t ExifContrast = -1;              // -1 absent
    int32_t ExifSaturation = -1;            // -1 absent
    int32_t ExifSharpness = -1;             // -1 absent
    int32_t ExifSubjectDistanceRange = -1;  // -1 absent
    std::string ExifImageUniqueID;
    std::string ExifUserCommentCode; // the 8-byte character-code prefix
    std::string ExifUserComment;
    /// The maker note as a self-contained little-endian directory block; empty when none.
    std::vector<uint8_t> ExifMakerNote;
    /// ExifMakerNote holds the note's bytes as they were read (a note that is no plain
    /// directory, such as one with a maker's header); it is written back unchanged.
    uint8_t ExifMakerNoteRaw = 0;
    /// EXIF sub-directory entries without a field, carried unchanged.
    std::vector<TExifEntry> ExifOtherEntries;

    // GPS sub-directory, written when GpsVersionID is not empty.
    std::string GpsVersionID; // dotted text, "2.2.0.0"
    std::string GpsLatitudeRef;
    double GpsLatitude[3] = {0, 0, 0};
    std::string GpsLongitudeRef;
    double GpsLongitude[3] = {0, 0, 0};
    std::string
        GpsAltitudeRef; // the reference byte as decimal text: "0" above, "1" below sea level
    double GpsAltitude = 0;
    double GpsTimeStamp[3] = {0, 0, 0};
    std::string GpsSatellites;
    std::string GpsStatus;
    std::string GpsMeasureMode;
    double GpsDOP = 0;
    std::string GpsSpeedRef;
    double GpsSpeed = 0;
    std::string GpsTrackRef;
    double GpsTrack = 0;
    std::string GpsImgDirectionRef;
    double GpsImgDirection = 0;
    std::string GpsMapDatum;
    std::string GpsDestLatitudeRef;
    double GpsDestLatitude[3] = {0, 0, 0};
    std::string GpsDestLongitudeRef;
    double GpsDestLongitude[3] = {0, 0, 0};
    std::string GpsDestBearingRef;
    double GpsDestBearing = 0;
    std::string GpsDestDistanceRef;
    double GpsDestDistance = 0;
    std::string GpsDateStamp;
    /// GPS sub-directory entries without a field, carried unchanged.
    std::vector<TExifEntry> GpsOtherEntries;
};

/// One object per I/O component. Every member is a value (the EXIF thumbnail excepted, see
/// CopyParams), so settings and metadata travel from a read to the next write by plain
/// assignment. Fields are grouped per codec; the default of each is what ResetAll gives.
struct TIOParams : TExifMetadata {
    /// The component owning this object; null for a free-standing object. Kept by ResetAll
    /// and CopyParams.
    TImageIO* OwnerIO = nullptr;

    // --- general ---
    /// Bits per sample of the last file read (1, 4, 5, 8, 16); writers choose their depth by it.
    int32_t SampleBits = 8;
    std::string SourceFileName;
    /// Samples per pixel of the last file read: 1 grey or palette, 3 colour, 4 alpha or CMYK.
    int32_t ChannelCount = 3;
    int32_t PixelWidth = 0, PixelHeight = 0;
    /// Dots per inch. Set through SetResolutionX/Y, which keep the EXIF resolution in step.
    int32_t ResolutionX = DefaultResolution, ResolutionY = DefaultResolution;
    int32_t SourceFormat = fiNone;
    /// Image wanted from a multi-image file; SetFrameIndex passes it to every codec's index.
    int32_t FrameIndex = 0;
    /// Images found; SetFrameCount passes it to the TIFF and GIF counts.
    int32_t FrameCount = 0;
    /// Read only an embedded thumbnail; SetThumbnailOnly passes it to JpegExifThumbnailOnly.
    uint8_t ThumbnailOnly = 0;

    // --- TIFF ---
    /// 0 none, 1 CCITT MH, 2 G3 1-D, 3 G3 2-D, 4 G4, 5 LZW, 6 old JPEG, 7 JPEG, 8 PackBits,
    /// 9 and 10 deflate.
    uint8_t TiffCompression = 0;
    int32_t TiffFrameIndex = 0;
    int32_t TiffSubIndex = -1;
    /// 0 white is zero, 1 black is zero, 2 RGB, 3 palette, 4 mask, 5 CMYK, 6 YCbCr, 7 Lab.
    uint8_t TiffPhotometric = 2;
    int32_t TiffPlanar = 1;
    int32_t TiffX = 0, TiffY = 0;
    std::string TiffDocumentName, TiffImageDescription, TiffPageName;
    int32_t TiffPageNumber = -1, TiffPageCount = -1;
    /// Set through SetTiffOrientation, which writes ExifOrientation too.
    int32_t TiffOrientation = 1;
    /// Null: the built-in TIFF LZW coders.
    TTiffLzwDecompressProc TiffLzwDecompressor = nullptr;
    TTiffLzwCompressProc TiffLzwCompressor = nullptr;
    uint8_t TiffAutoOrient = 0;
    int32_t TiffJpegQuality = 80;
    uint8_t TiffJpegColorSpace = 2; // 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK
    int32_t TiffZipLevel = 1;       // 0 fastest, 1 default, 2 best
    int32_t TiffFrameCount = 0;
    int32_t TiffFillOrder = 1; // 1 most significant bit first, 2 least significant first
    uint8_t TiffLittleEndian = 1;

    // --- GIF ---
    std::string GifVersion = "GIF89a";
    int32_t GifFrameIndex = 0;
    int32_t GifLeft = 0, GifTop = 0;
    int32_t GifDelay = 0; // hundredths of a second
    uint8_t GifHasTransparency = 0;
    TRGBPixel GifTransparentColor = MakeRGB(0, 0, 0);
    uint8_t GifInterlaced = 0;
    int32_t GifScreenWidth = 0, GifScreenHeight = 0;
    TRGBPixel GifBackground = MakeRGB(0, 0, 0);
    int32_t GifAspect = 0;
    std::vector<std::string> GifComments;
    uint8_t GifDisposal = 2;
    /// Null: the built-in GIF LZW coders.
    TGifDecompressProc GifDecompressor = nullptr;
    TGifCompressProc GifCompressor = nullptr;
    int32_t GifFrameCount = 0;

    // --- JPEG ---
    uint8_t JpegStoredColorSpace = 2; // 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK
    int32_t JpegQualityFactor = 80;
    uint8_t JpegDctAlgorithm = 0; // 0 accurate integer, 1 fast integer, 2 float
    uint8_t JpegOptimizeTables = 0;
    int32_t JpegSmoothingFactor = 0;
    uint8_t JpegProgressiveScan = 0;
    uint8_t JpegReadScale = 1; // 0 auto, 1 full, 2 half, 3 quarter, 4 eighth
    /// The APPn and COM markers of the last JPEG file read, written back by the JPEG writer; a
    /// TIFF file's Photoshop resources come here too, as the APP13 block that holds them.
    std::vector<TJpegMarker> JpegMarkers;
    int32_t JpegScaleApplied = 1;
    int32_t JpegWarningCount = 0;
    int32_t JpegLastMessageCode = 0;
    int32_t JpegFullWidth = 0, JpegFullHeight = 0;
    uint8_t JpegApplyExifOrientation = 0;
    uint8_t JpegExifThumbnailOnly = 0;

    // --- JPEG 2000 writer ---
    uint8_t J2kColorSpace = 1;
    double J2kRate = 1.0;
    uint8_t J2kProgressionOrder = 0; // 0 layer-resolution-component-position, 1 resolution first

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

    // --- WebP ---
    /// Quality 1..100 of a lossy write (the scale of cwebp's -q).
    int32_t WebpQuality = 80;
    /// Write lossless (VP8L). Only the caller sets it: reading a lossless file does not.
    uint8_t WebpLossless = 0;
    /// Encoder effort on write, 0 fastest to 6 smallest file (cwebp's -m, default 4).
    int32_t WebpMethod = 4;
    /// Frame of an animated file to read (0 the first); set by SetFrameIndex.
    int32_t WebpFrameIndex = 0;
    /// Frames of the file read (1 for a still picture); set by SetFrameCount.
    int32_t WebpFrameCount = 0;
    /// Set by the reader: 0 mixed or animated, 1 lossy (VP8), 2 lossless (VP8L).
    uint8_t WebpBitstream = 0;
    /// Set by the reader: the file is an animation.
    uint8_t WebpAnimated = 0;
    /// After a read, turn the picture as its EXIF orientation says (TurnPictureUpright), as
    /// JpegApplyExifOrientation does for JPEG files.
    uint8_t WebpAutoOrient = 0;

    // --- HEIF and AVIF ---
    /// Quality 0..100 of an AVIF write (the scale of heif-enc's -q).
    int32_t AvifQuality = 80;
    /// AV1 encoder speed on write, 0 slowest (smallest file) to 9 fastest; 6 is the encoder's
    /// own default.
    int32_t AvifSpeed = 6;
    /// Top-level image to read: 0 the primary image, then the others in file order; set by
    /// SetFrameIndex.
    int32_t HeifFrameIndex = 0;
    /// Top-level images of the file read; set by SetFrameCount.
    int32_t HeifFrameCount = 0;
    /// Set by the reader: bits per luma sample in the file (8, 10, 12); pictures read are 8-bit.
    int32_t HeifBitDepth = 0;
    /// Set by the reader: the file's main brand ("heic", "avif", "mif1", ...).
    std::string HeifBrand;

    // --- metadata carried from a read to a write ---
    std::vector<TIptcRecord> IptcRecords;
    /// Set through SetExifResolutionX/Y, which keep ResolutionX/Y in step (and the other way
    /// round), so they are not part of the metadata ResetForRead clears.
    double ExifResolutionX = DefaultResolution, ExifResolutionY = DefaultResolution;

    std::string XmpPacket;
    /// Readers keep palette, grey and CMYK kinds instead of widening to pk24RGB.
    uint8_t KeepNativeFormat = 0;
    std::vector<TRGBPixel> Palette; // PaletteSize() entries
    int32_t IcoSizes[16][2] = {{64, 64}};
    int32_t IcoBitCounts[16] = {8};
    /// ICC profile bytes of the last file read (JPEG APP2, WebP ICCP chunk, HEIF colr).
    std::vector<uint8_t> IccProfile;

    int32_t PaletteSize() const { return int32_t(Palette.size()); }

    /// Every field to its default; OwnerIO stays.
    void ResetAll();
    /// Before every read: clears the metadata of the previous file (markers, IPTC, EXIF and
    /// GPS, XMP, ICC, GIF comments, PNG texts, TIFF page texts). Every other field keeps its
    /// value, so the caller's settings (JPEG quality, smoothing, ...) survive a read.
    void ResetForRead();
    /// Becomes a copy of Source, the EXIF thumbnail copied into a picture of its own. OwnerIO
    /// stays.
    void CopyParams(const TIOParams& Source);

    // --- setters with side effects ---
    /// Also stores the value in ExifResolutionX.
    void SetResolutionX(int32_t Value);
    /// Also stores the value in ExifResolutionY.
    void SetResolutionY(int32_t Value);
    /// Also sets ResolutionX to the value truncated toward zero.
    void SetExifResolutionX(double Value);
    /// Also sets ResolutionY to the value truncated toward zero.
    void SetExifResolutionY(double Value);
    /// Also writes the TIFF, GIF, ICO, CUR, WebP and HEIF frame indexes.
    void SetFrameIndex(int32_t Value);
    /// Also writes the TIFF, GIF, WebP and HEIF frame counts.
    void SetFrameCount(int32_t Value);
    /// Also writes JpegExifThumbnailOnly.
    void SetThumbnailOnly(uint8_t Value);
    /// Stores the choice in KeepNativeFormat.
    void SetNativePixelFormat(bool Value) { KeepNativeFormat = Value ? 1 : 0; }
    bool NativePixelFormat() const { return KeepNativeFormat != 0; }
    /// Also writes ExifOrientation.
    void SetTiffOrientation(int32_t Value);
};

} // namespace korvo
