// The JPEG EXIF block: every field through a rebuilt block and back, the size limit of one
// APP1 marker, the resolution rule, and damaged blocks.
#include "exif_test_util.h"
#include "io/exif/exif_jpeg.h"
#include "io/exif/exif_tags.h"
#include "io/exif/metadata_drop.h"
#include "io/tagdir/tiff_directory.h"
#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace korvo {
namespace {

using test::MakePicture;

/// Equal byte blocks; on a difference, where it starts.
void ExpectSameBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // A four-iterator std::mismatch stops at the shorter block, so blocks of different sizes also
    // fail here and report where the shorter one ends.
    const auto Diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    EXPECT_TRUE(Diff.first == a.end() && Diff.second == b.end())
        << "sizes " << a.size() << " and " << b.size() << ", first difference at "
        << (Diff.first - a.begin());
}

/// Metadata with a distinct value in every field.
void FillEveryField(TIOParams& p) {
    // Each field gets a value distinct from its neighbours, so a value written under the wrong tag
    // or in the wrong directory shows up in the round-trip tests.
    p.ExifPresent = 1;
    p.SetTiffOrientation(1);
    p.SetExifResolutionX(72);
    p.SetExifResolutionY(96);
    p.ExifImageDescription = "description";
    p.ExifSoftware = "Korvo";
    p.ExifArtist = "artist";
    p.ExifMake = "Canon";
    p.ExifModel = "EOS 5D";
    p.ExifDateTime = "2024:01:02 03:04:05";
    p.ExifCopyright = "(c) someone";
    p.ExifXPTitle = u"标题";
    p.ExifXPComment = u"comment";
    p.ExifXPAuthor = u"author";
    p.ExifXPKeywords = u"a;b";
    p.ExifXPSubject = u"subject";
    p.ExifWhitePoint[0] = 0.3127;
    p.ExifWhitePoint[1] = 0.329;
    p.ExifYCbCrPositioning = 2;
    // Chromaticities become 0.1 up to 0.6, so index 5 must read back as 0.6. Coefficients become
    // 0.299, 1.299 and 2.299. Black and white references step by 51, from 0 to 255.
    for (int i = 0; i < 6; ++i) p.ExifPrimaryChromaticities[i] = 0.1 * (i + 1);
    for (int i = 0; i < 3; ++i) p.ExifYCbCrCoefficients[i] = 0.299 + i;
    for (int i = 0; i < 6; ++i) p.ExifReferenceBlackWhite[i] = i * 51;
    p.ExifExposureTime = 0.004;
    p.ExifFNumber = 5.6;
    p.ExifExposureProgram = 3;
    p.ExifISOSpeedRatings[0] = 100;
    // The count says how many ISO values are meaningful. With a count of 1 the entry is written
    // with one SHORT, not two.
    p.ExifISOSpeedRatingsCount = 1;
    p.ExifExifVersion = "0230";
    p.ExifDateTimeOriginal = "2024:01:02 03:04:05";
    p.ExifDateTimeDigitized = "2024:01:02 03:04:06";
    p.ExifCompressedBitsPerPixel = 4;
    p.ExifShutterSpeedValue = 7.965784;
    p.ExifApertureValue = 4.970854;
    p.ExifBrightnessValue = -1.25;
    p.ExifExposureBiasValue = -0.666667;
    p.ExifMaxApertureValue = 3.625;
    p.ExifSubjectDistance = 2.5;
    p.ExifMeteringMode = 5;
    p.ExifLightSource = 4;
    p.ExifFlash = 16;
    p.ExifFocalLength = 50;
    p.ExifSubsecTime = "12";
    p.ExifSubsecTimeOriginal = "34";
    p.ExifSubsecTimeDigitized = "56";
    p.ExifFlashpixVersion = "0100";
    p.ExifColorSpace = 65535;
    p.ExifPixelXDimension = 4000;
    p.ExifPixelYDimension = 70000; // a LONG
    p.ExifRelatedSoundFile = "SND00001.WAV";
    p.ExifFocalPlaneXResolution = 3849.211;
    p.ExifFocalPlaneYResolution = 3908.141;
    p.ExifFocalPlaneResolutionUnit = 2;
    p.ExifExposureIndex = 200;
    p.ExifSensingMethod = 2;
    p.ExifFileSource = 3;
    p.ExifSceneType = 1;
    p.ExifExposureMode = 0; // 0 is a value, -1 absent
    p.ExifWhiteBalance = 1;
    // DigitalZoomRatio (tag 41988) at -1 must produce no entry; the type test checks this with
    // Has.
    p.ExifDigitalZoomRatio = -1; // absent: no entry
    p.ExifFocalLengthIn35mmFilm = 80;
    p.ExifSceneCaptureType = 2;
    p.ExifGainControl = -1;
    p.ExifContrast = 1;
    p.ExifSaturation = 2;
    p.ExifSharpness = 0;
    p.ExifSubjectDistanceRange = 3;
    // The 16 characters are padded to 32 and then terminated, which gives the count of 33 in the
    // type test.
    p.ExifImageUniqueID = "0123456789abcdef"; // short: padded to 33
    // The string is built with an explicit length because the character code contains NUL bytes,
    // which a plain literal would cut short. Its 8 bytes plus the 9 of the comment give
    // UserComment a count of 17.
    p.ExifUserCommentCode = std::string("ASCII\0\0\0", 8);
    p.ExifUserComment = "a comment";
    // A maker note as stored: 2 entries, one SHORT inline, one ASCII of 6 bytes after them.
    p.ExifMakerNote = {2,   0,                                        //
                       1,   0,   3,   0,   1,   0, 0, 0, 42, 0, 0, 0, //
                       2,   0,   2,   0,   6,   0, 0, 0, 26, 0, 0, 0, //
                       'n', 'o', 't', 'e', '!', 0};
    // Each unknown entry is tag, TIFF type, count and raw value bytes. Type 7 is UNDEFINED with 4
    // bytes, type 5 is one RATIONAL of 8 bytes (50/1 little-endian), and type 2 is ASCII with 6
    // bytes including the NUL.
    p.ExifOtherEntries = {{37121, 7, 4, {1, 2, 3, 0}},                  // ComponentsConfiguration
                          {42034, 5, 1, {50, 0, 0, 0, 1, 0, 0, 0}},     // LensSpecification
                          {42036, 2, 6, {'L', 'e', 'n', 's', '1', 0}}}; // LensModel
    // The dotted version text is stored as the four bytes 2, 2, 0, 0 of GPSVersionID.
    p.GpsVersionID = "2.2.0.0";
    p.GpsLatitudeRef = "N";
    p.GpsLatitude[0] = 51;
    p.GpsLatitude[1] = 45;
    p.GpsLatitude[2] = 44.67;
    p.GpsLongitudeRef = "W";
    p.GpsLongitude[0] = 0;
    p.GpsLongitude[1] = 19;
    p.GpsLongitude[2] = 4.41;
    // The altitude reference is kept as text here but is written as a single BYTE (GPS tag 5).
    p.GpsAltitudeRef = "1";
    p.GpsAltitude = 12.5;
    p.GpsTimeStamp[0] = 13;
    p.GpsTimeStamp[1] = 5;
    p.GpsTimeStamp[2] = 12.05;
    p.GpsSatellites = "5";
    p.GpsStatus = "A";
    p.GpsMeasureMode = "3";
    p.GpsDOP = 1.5;
    p.GpsSpeedRef = "K";
    p.GpsSpeed = 0.87;
    p.GpsTrackRef = "T";
    p.GpsTrack = 10;
    p.GpsImgDirectionRef = "M";
    p.GpsImgDirection = 23.25;
    p.GpsMapDatum = "WGS-84";
    p.GpsDestLatitudeRef = "S";
    p.GpsDestLatitude[0] = 1;
    p.GpsDestLongitudeRef = "E";
    p.GpsDestLongitude[0] = 2;
    p.GpsDestBearingRef = "T";
    p.GpsDestBearing = 203.25;
    p.GpsDestDistanceRef = "K";
    p.GpsDestDistance = 3;
    p.GpsDateStamp = "2014:09:25";
    // Unknown GPS entries use the same tag, type, count and bytes layout as the EXIF ones: tag 27,
    // UNDEFINED, 3 bytes.
    p.GpsOtherEntries = {{27, 7, 3, {'G', 'P', 'S'}}}; // GPSProcessingMethod
}

/// Reads Block (with its "Exif" signature) into fresh parameters, the way the JPEG reader does.
TIOParams ReadBlock(const std::vector<uint8_t>& Block, TPicture* Picture = nullptr,
                    int JfifResolution = 1) {
    // ResetForRead clears the parameters first, as a real read would, so nothing left over from a
    // default-constructed object counts as read metadata.
    TIOParams p;
    p.ResetForRead();
    // These two calls stand in for the JFIF density, which the resolution rule weighs against the
    // EXIF resolution. A density of 1 means aspect ratio only.
    p.SetResolutionX(JfifResolution);
    p.SetResolutionY(JfifResolution);
    // 0xE1 is the APP1 marker. The block goes in as the reader would have collected it from the
    // file.
    p.JpegMarkers.push_back(TJpegMarker{0xE1, Block});
    TPicture Empty;
    // The codec's Read function is what decodes an embedded JPEG thumbnail. Without a caller
    // picture, a local empty one is passed.
    ReadJpegExifBlock(Picture ? *Picture : Empty, p, JpegCodec().Read);
    return p;
}

// Writes every field, reads the block back, spot-checks values of each kind, and then checks that
// rebuilding from what was read gives identical bytes.
TEST(ExifBlock, EveryFieldSurvivesARebuiltBlock) {
    TIOParams In;
    FillEveryField(In);
    // A 16 by 12 thumbnail goes through the codec's writer on build and its reader on read, and
    // its size is checked at the end.
    In.ExifThumbnail = std::shared_ptr<TPicture>(MakePicture(pk24RGB, 16, 12).release());
    const std::vector<uint8_t> Block = BuildJpegExifBlock(In, 0, 0, JpegCodec().Write);
    // More than 100 bytes means real directories were written, not just a signature and a header.
    ASSERT_GT(Block.size(), 100u);

    // ReadBlock uses a JFIF density of 1, so the EXIF resolution is the one that ends up in
    // ResolutionX and ResolutionY.
    const TIOParams Out = ReadBlock(Block);
    EXPECT_EQ(Out.ExifPresent, 1);
    EXPECT_EQ(Out.ExifMake, "Canon");
    EXPECT_EQ(Out.ExifXPTitle, u"标题");
    EXPECT_DOUBLE_EQ(Out.ExifPrimaryChromaticities[5], 0.6);
    EXPECT_EQ(Out.ExifYCbCrPositioning, 2);
    EXPECT_EQ(Out.ResolutionX, 72); // JFIF 1 x 1 gives way to the EXIF resolution
    EXPECT_EQ(Out.ResolutionY, 96);
    // Unit 2 (inch) is read back even though FillEveryField never sets a unit, so the builder
    // writes it along with the resolutions.
    EXPECT_EQ(Out.ExifResolutionUnit, 2);
    EXPECT_DOUBLE_EQ(Out.ExifExposureTime, 0.004);
    EXPECT_EQ(Out.ExifISOSpeedRatings[0], 100);
    EXPECT_EQ(Out.ExifISOSpeedRatingsCount, 1); // written with the count read, not "100 0"
    EXPECT_EQ(Out.ExifExifVersion, "0230");
    EXPECT_NEAR(Out.ExifBrightnessValue, -1.25, 1e-6);
    EXPECT_NEAR(Out.ExifExposureBiasValue, -0.666667, 1e-6);
    EXPECT_EQ(Out.ExifColorSpace, 65535);
    EXPECT_EQ(Out.ExifPixelYDimension, 70000);
    EXPECT_EQ(Out.ExifExposureMode, 0);
    EXPECT_EQ(Out.ExifDigitalZoomRatio, -1);
    EXPECT_EQ(Out.ExifGainControl, -1);
    EXPECT_EQ(Out.ExifSubjectDistanceRange, 3);
    EXPECT_EQ(Out.ExifUserCommentCode, In.ExifUserCommentCode);
    EXPECT_EQ(Out.ExifUserComment, "a comment");
    // After a read, the maker note holds bytes whose internal offsets count from the note itself.
    // Comparing it with In's note checks the ASCII entry's offset of 26 survived.
    EXPECT_EQ(Out.ExifMakerNoteRaw, 0);
    EXPECT_EQ(Out.ExifMakerNote, In.ExifMakerNote); // re-based to the block's own start
    ASSERT_EQ(Out.ExifOtherEntries.size(), 3u);
    // Unknown entries are matched by tag rather than position, so the order they come back in does
    // not matter. The type, count and bytes must match exactly.
    for (const TExifEntry& e : In.ExifOtherEntries) {
        SCOPED_TRACE(e.Tag);
        const auto Found = std::find_if(Out.ExifOtherEntries.begin(), Out.ExifOtherEntries.end(),
                                        [&](const TExifEntry& o) { return o.Tag == e.Tag; });
        ASSERT_NE(Found, Out.ExifOtherEntries.end());
        EXPECT_EQ(Found->Type, e.Type);
        EXPECT_EQ(Found->Count, e.Count);
        EXPECT_EQ(Found->Value, e.Value);
    }
    EXPECT_EQ(Out.GpsVersionID, "2.2.0.0");
    EXPECT_EQ(Out.GpsAltitudeRef, "1");
    EXPECT_DOUBLE_EQ(Out.GpsLatitude[2], 44.67);
    EXPECT_EQ(Out.GpsDestLongitudeRef, "E"); // tag 21
    EXPECT_DOUBLE_EQ(Out.GpsDestDistance, 3);
    EXPECT_EQ(Out.GpsDateStamp, "2014:09:25");
    ASSERT_EQ(Out.GpsOtherEntries.size(), 1u);
    ASSERT_TRUE(Out.ExifThumbnail);
    EXPECT_EQ(Out.ExifThumbnail->Width(), 16);
    EXPECT_EQ(Out.ExifThumbnail->Height(), 12);

    // Nothing is lost on the way: what was read rebuilds the same block (the thumbnail, coded
    // again with loss, aside).
    TIOParams Again;
    // CopyParams brings every read field into a fresh object. Building from it and from In with no
    // thumbnail writer must give byte-identical blocks, so any field dropped or changed on read
    // shows up as a byte difference.
    Again.CopyParams(Out);
    ExpectSameBytes(BuildJpegExifBlock(Again, 0, 0, nullptr),
                    BuildJpegExifBlock(In, 0, 0, nullptr));
}

// Parses the built block with the TIFF directory reader and checks each entry's tag, type and
// count against a fixed table. It also checks the required ExifVersion, absent fields and the
// rational encoding.
TEST(ExifBlock, TypesOnDiskFollowTheExifStandard) {
    TIOParams In;
    FillEveryField(In);
    std::vector<uint8_t> Block = BuildJpegExifBlock(In, 0, 0, nullptr);
    // Skips the 6-byte "Exif" signature, so that all TIFF offsets below count from the byte-order
    // mark.
    TSpanStream s(Block.data() + 6, Block.size() - 6);
    bool Little = false;
    uint32_t First = 0;
    // The writer's byte order is little-endian. The hand edits in the other tests rely on this
    // when they poke low bytes first.
    ASSERT_TRUE(tiff::ReadTiffHeader(s, 0, Little, First));
    EXPECT_TRUE(Little);
    tiff::TTiffDirectory Main, Exif, Gps;
    ASSERT_TRUE(Main.Load(s, 0, First, Little));
    // The EXIF and GPS directories are found through their pointer entries (tags 34665 and 34853)
    // in the main directory.
    ASSERT_TRUE(Exif.Load(s, 0, Main.SubDirectoryOffset(TagExifIfd), Little));
    ASSERT_TRUE(Gps.Load(s, 0, Main.SubDirectoryOffset(TagGpsIfd), Little));
    using namespace tiff;
    // Every entry the writer makes from a field, with the type and count EXIF 2.3 gives it
    // (texts count their terminator).
    const struct {
        // ASCII counts include the NUL: "description" is 11 characters, so 12. The 19-character
        // date-time gives 20. XPTitle is two UTF-16 units, 4 bytes plus a 2-byte terminator, so 6.
        // The rebuilt maker note is 2 + 2 × 12 + 6 = 32. UserComment is 8 code bytes plus 9 text
        // bytes, so 17.
        const TTiffDirectory* Dir;
        uint16_t Tag, Type;
        uint32_t Count;
    } Cases[] = {
        {&Main, 270, ttAscii, 12},       // ImageDescription
        {&Main, 271, ttAscii, 6},        // Make
        {&Main, 272, ttAscii, 7},        // Model
        {&Main, 274, ttShort, 1},        // Orientation
        {&Main, 282, ttRational, 1},     // XResolution
        {&Main, 283, ttRational, 1},     // YResolution
        {&Main, 296, ttShort, 1},        // ResolutionUnit
        {&Main, 305, ttAscii, 6},        // Software
        {&Main, 306, ttAscii, 20},       // DateTime
        {&Main, 315, ttAscii, 7},        // Artist
        {&Main, 318, ttRational, 2},     // WhitePoint
        {&Main, 319, ttRational, 6},     // PrimaryChromaticities
        {&Main, 529, ttRational, 3},     // YCbCrCoefficients
        {&Main, 531, ttShort, 1},        // YCbCrPositioning
        {&Main, 532, ttRational, 6},     // ReferenceBlackWhite
        {&Main, 33432, ttAscii, 12},     // Copyright
        {&Main, 34665, ttLong, 1},       // ExifIFD pointer
        {&Main, 34853, ttLong, 1},       // GPSInfo pointer
        {&Main, 40091, ttByte, 6},       // XPTitle, UTF-16 with its terminator
        {&Exif, 33434, ttRational, 1},   // ExposureTime
        {&Exif, 33437, ttRational, 1},   // FNumber
        {&Exif, 34850, ttShort, 1},      // ExposureProgram
        {&Exif, 34855, ttShort, 1},      // ISOSpeedRatings with the count it had
        {&Exif, 36864, ttUndefined, 4},  // ExifVersion
        {&Exif, 36867, ttAscii, 20},     // DateTimeOriginal
        {&Exif, 36868, ttAscii, 20},     // DateTimeDigitized
        {&Exif, 37122, ttRational, 1},   // CompressedBitsPerPixel
        {&Exif, 37377, ttSRational, 1},  // ShutterSpeedValue
        {&Exif, 37378, ttRational, 1},   // ApertureValue
        {&Exif, 37379, ttSRational, 1},  // BrightnessValue
        {&Exif, 37380, ttSRational, 1},  // ExposureBiasValue
        {&Exif, 37381, ttRational, 1},   // MaxApertureValue
        {&Exif, 37382, ttRational, 1},   // SubjectDistance
        {&Exif, 37383, ttShort, 1},      // MeteringMode
        {&Exif, 37384, ttShort, 1},      // LightSource
        {&Exif, 37385, ttShort, 1},      // Flash
        {&Exif, 37386, ttRational, 1},   // FocalLength
        {&Exif, 37500, ttUndefined, 32}, // MakerNote, rebuilt
        {&Exif, 37510, ttUndefined, 17}, // UserComment
        {&Exif, 37520, ttAscii, 3},      // SubsecTime
        {&Exif, 37521, ttAscii, 3},      // SubsecTimeOriginal
        {&Exif, 37522, ttAscii, 3},      // SubsecTimeDigitized
        {&Exif, 40960, ttUndefined, 4},  // FlashpixVersion
        {&Exif, 40961, ttShort, 1},      // ColorSpace
        {&Exif, 40962, ttLong, 1},       // PixelXDimension: LONG even when it fits a SHORT
        {&Exif, 40963, ttLong, 1},       // PixelYDimension
        {&Exif, 40964, ttAscii, 13},     // RelatedSoundFile
        {&Exif, 41486, ttRational, 1},   // FocalPlaneXResolution
        {&Exif, 41487, ttRational, 1},   // FocalPlaneYResolution
        {&Exif, 41488, ttShort, 1},      // FocalPlaneResolutionUnit
        {&Exif, 41493, ttRational, 1},   // ExposureIndex
        {&Exif, 41495, ttShort, 1},      // SensingMethod
        {&Exif, 41728, ttUndefined, 1},  // FileSource
        {&Exif, 41729, ttUndefined, 1},  // SceneType
        {&Exif, 41986, ttShort, 1},      // ExposureMode
        {&Exif, 41987, ttShort, 1},      // WhiteBalance
        {&Exif, 41989, ttShort, 1},      // FocalLengthIn35mmFilm
        {&Exif, 41990, ttShort, 1},      // SceneCaptureType
        {&Exif, 41992, ttShort, 1},      // Contrast
        {&Exif, 41993, ttShort, 1},      // Saturation
        {&Exif, 41994, ttShort, 1},      // Sharpness
        {&Exif, 41996, ttShort, 1},      // SubjectDistanceRange
        {&Exif, 42016, ttAscii, 33},     // ImageUniqueID: 32 characters and the terminator
        {&Gps, 0, ttByte, 4},            // GPSVersionID: bytes 2, 2, 0, 0
        {&Gps, 1, ttAscii, 2},           // GPSLatitudeRef "N" and its terminator
        {&Gps, 2, ttRational, 3},        // GPSLatitude
        {&Gps, 3, ttAscii, 2},           // GPSLongitudeRef
        {&Gps, 4, ttRational, 3},        // GPSLongitude
        {&Gps, 5, ttByte, 1},            // GPSAltitudeRef
        {&Gps, 6, ttRational, 1},        // GPSAltitude
        {&Gps, 7, ttRational, 3},        // GPSTimeStamp
        {&Gps, 8, ttAscii, 2},           // GPSSatellites
        {&Gps, 9, ttAscii, 2},           // GPSStatus
        {&Gps, 10, ttAscii, 2},          // GPSMeasureMode
        {&Gps, 11, ttRational, 1},       // GPSDOP
        {&Gps, 12, ttAscii, 2},          // GPSSpeedRef
        {&Gps, 13, ttRational, 1},       // GPSSpeed
        {&Gps, 14, ttAscii, 2},          // GPSTrackRef
        {&Gps, 15, ttRational, 1},       // GPSTrack
        {&Gps, 16, ttAscii, 2},          // GPSImgDirectionRef
        {&Gps, 17, ttRational, 1},       // GPSImgDirection
        {&Gps, 18, ttAscii, 7},          // GPSMapDatum
        {&Gps, 19, ttAscii, 2},          // GPSDestLatitudeRef
        {&Gps, 20, ttRational, 3},       // GPSDestLatitude
        {&Gps, 21, ttAscii, 2},          // GPSDestLongitudeRef
        {&Gps, 22, ttRational, 3},       // GPSDestLongitude
        {&Gps, 23, ttAscii, 2},          // GPSDestBearingRef
        {&Gps, 24, ttRational, 1},       // GPSDestBearing
        {&Gps, 25, ttAscii, 2},          // GPSDestDistanceRef
        {&Gps, 26, ttRational, 1},       // GPSDestDistance
        {&Gps, 29, ttAscii, 11},         // GPSDateStamp
    };
    // SCOPED_TRACE puts the tag in any failure message. ASSERT_NE stops the loop at the first
    // missing entry, so a missing tag is reported before its type and count are checked.
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Tag);
        const TTiffEntry* e = c.Dir->Find(c.Tag);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Type, c.Type);
        EXPECT_EQ(e->Count, c.Count);
        // Every ASCII value ends with its terminator.
        if (e->Type == ttAscii) {
            std::vector<uint8_t> Bytes;
            // The 65536-byte cap is only a read limit and is far above any text here.
            ASSERT_TRUE(c.Dir->GetBytes(c.Tag, Bytes, 1 << 16));
            EXPECT_EQ(Bytes.back(), 0);
        }
    }
    // ExifVersion is stored as 4 UNDEFINED bytes with no terminator but still reads as text.
    // FileSource is one UNDEFINED byte whose integer is 3. PixelXDimension is 4000, written as
    // LONG.
    EXPECT_EQ(Exif.Text(36864), "0230");
    EXPECT_EQ(Exif.Integer(41728, 0), 3);
    EXPECT_EQ(Exif.Integer(40962, 0), 4000);
    // Text gives back the 16 characters set, so the padding up to 32 does not appear in the read
    // text.
    EXPECT_EQ(Exif.Text(42016), In.ExifImageUniqueID);

    // ExifVersion is required: metadata without one says the version the directory follows.
    In.ExifExifVersion.clear();
    // The block is rebuilt without ExifVersion, and the writer must still emit the 4-byte version
    // "0230".
    Block = BuildJpegExifBlock(In, 0, 0, nullptr);
    TSpanStream s2(Block.data() + 6, Block.size() - 6);
    ASSERT_TRUE(Main.Load(s2, 0, First, Little));
    ASSERT_TRUE(Exif.Load(s2, 0, Main.SubDirectoryOffset(TagExifIfd), Little));
    const TTiffEntry* Version = Exif.Find(36864);
    ASSERT_NE(Version, nullptr);
    EXPECT_EQ(Version->Type, ttUndefined);
    EXPECT_EQ(Version->Count, 4u);
    EXPECT_EQ(Exif.Text(36864), "0230");
    EXPECT_EQ(Gps.Integers(0, 4), (std::vector<int64_t>{2, 2, 0, 0}));
    // DigitalZoomRatio was -1 and must be absent. ExposureMode was 0 and must be present, so 0 is
    // not treated as "unset".
    EXPECT_FALSE(Exif.Has(41988)); // -1: absent
    EXPECT_TRUE(Exif.Has(41986));  // 0: written
    tiff::TTiffRational r;
    // 0.004 s is written as 4000/1000000, with a fixed denominator of one million rather than the
    // reduced 1/250.
    ASSERT_TRUE(Exif.GetRational(33434, r));
    EXPECT_EQ(r.Numerator, 4000);
    EXPECT_EQ(r.Denominator, 1000000);
}

// A JFIF density of 1 (aspect ratio only) gives way to the EXIF resolution. A real JFIF density
// such as 200 wins over it. Centimetre units are converted to per inch.
TEST(ExifBlock, ResolutionRule) {
    TIOParams In;
    In.ExifPresent = 1;
    In.SetExifResolutionX(72);
    In.SetExifResolutionY(72);
    const std::vector<uint8_t> Block = BuildJpegExifBlock(In, 0, 0, nullptr);
    EXPECT_EQ(ReadBlock(Block, nullptr, 1).ResolutionX, 72);    // JFIF aspect ratio only
    EXPECT_EQ(ReadBlock(Block, nullptr, 200).ResolutionX, 200); // JFIF density wins

    // ResolutionUnit 3 (centimetre): 100 per cm reads as 254 per inch.
    std::vector<uint8_t> Cm = Block;
    // Cm is a copy, so the hand edits below leave Block untouched for the two reads above.
    TSpanStream s(Cm.data() + 6, Cm.size() - 6);
    bool Little;
    uint32_t First;
    ASSERT_TRUE(tiff::ReadTiffHeader(s, 0, Little, First));
    tiff::TTiffDirectory Main;
    ASSERT_TRUE(Main.Load(s, 0, First, Little));
    for (const tiff::TTiffEntry& e : Main.Entries()) {
        // Entry position in the block: 6 signature bytes, the directory offset, 2 bytes of entry
        // count, then 12 bytes per entry. For example, entry 3 of a directory at 8 sits at 6 + 8 +
        // 2 + 36 = 52.
        const size_t At = 6 + First + 2 + size_t(&e - Main.Entries().data()) * 12;
        // The value field starts 8 bytes into an entry. A SHORT sits inline and little-endian, so
        // its first byte is the unit, now 3 (centimetre).
        if (e.Tag == 296) Cm[At + 8] = 3;
        if (e.Tag == 282) { // point the value at a rational 100/1 written over the header's
            // The RATIONAL does not fit in 4 bytes, so the value field holds its offset.
            // Overwriting the low byte of the little-endian numerator turns 72/1 into 100/1.
            const uint32_t Offset = Main.Get32(e.ValueField);
            Cm[6 + Offset] = 100;
        }
    }
    const TIOParams p = ReadBlock(Cm);
    EXPECT_EQ(p.ExifResolutionUnit, 3);
    // 100 per cm × 2.54 = 254 per inch. That beats the default JFIF density of 1, so it reaches
    // ResolutionX.
    EXPECT_EQ(p.ResolutionX, 254);
    // Y keeps its numerator of 72, which as per cm reads as 72 × 2.54 = 182.88 per inch.
    EXPECT_NEAR(p.ExifResolutionY, 72 * 2.54, 1e-9);
}

// One APP1 segment holds at most 65535 bytes, including its 2 length bytes. When the full block
// would not fit, the writer drops the thumbnail first and then the maker note, without reporting
// an error.
TEST(ExifBlock, FitsOneMarkerDroppingThumbnailThenMakerNote) {
    auto Picture = MakePicture(pk24RGB, 32, 32);
    TIOParams p;
    FillEveryField(p);
    // A 160 by 120 thumbnail is large enough that it must go in the 60000-byte case.
    p.ExifThumbnail = std::shared_ptr<TPicture>(MakePicture(pk24RGB, 160, 120).release());
    p.ExifMakerNoteRaw = 1;

    const struct {
        size_t MakerNote;
        bool Thumbnail, Note;
    } Cases[] = {{100, true, true}, {60000, false, true}, {64000, false, false}};
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.MakerNote);
        // The maker note is c.MakerNote filler bytes. With 100 bytes, everything fits. At 60000
        // only the thumbnail must go. At 64000 the note must go as well.
        p.ExifMakerNote.assign(c.MakerNote, 0x5A);
        TIOStatus Status;
        // The write must not stop or give a reason: dropping parts to fit is silent.
        const std::vector<uint8_t> File = test::WriteJpegBytes(*Picture, p, &Status);
        EXPECT_EQ(Status.StopFlag, 0);
        EXPECT_TRUE(Status.Reason.empty()) << Status.Reason;
        TPicture Back;
        TIOParams q;
        ASSERT_EQ(test::ReadJpegBytes(File, Back, q).StopFlag, 0);
        EXPECT_EQ(q.ExifPresent, 1);
        EXPECT_EQ(q.ExifMake, "Canon");
        EXPECT_EQ(bool(q.ExifThumbnail), c.Thumbnail);
        EXPECT_EQ(q.ExifMakerNote.size(), c.Note ? c.MakerNote : 0);
        // PixelXDimension comes from the 32-pixel picture being written, not from the 4000 in the
        // parameters.
        EXPECT_EQ(q.ExifPixelXDimension, 32); // the size written, not the one read
    }
}

// A JPEG written without EXIF reads as ExifPresent 0. Writing that picture again must not produce
// an APP1 EXIF block.
TEST(ExifBlock, NoExifReadNoneWritten) {
    auto Picture = MakePicture(pk24RGB, 8, 8);
    TIOParams p;
    std::vector<uint8_t> File = test::WriteJpegBytes(*Picture, p);
    TPicture Back;
    TIOParams q;
    ASSERT_EQ(test::ReadJpegBytes(File, Back, q).StopFlag, 0);
    EXPECT_EQ(q.ExifPresent, 0);
    File = test::WriteJpegBytes(Back, q);
    // The search covers the four letters without the literal's NUL. Not finding them means no EXIF
    // signature was written.
    EXPECT_EQ(std::search(File.begin(), File.end(), "Exif", "Exif" + 4), File.end());
}

// Entries that mean "unknown" must keep their exact bytes through read and rewrite, and must not
// turn into zero values that other readers would take as real.
TEST(ExifBlock, GpsPlaceholdersComeOutAsTheyWentIn) {
    // A camera without a fix: unknown rationals (0/0), empty references, status "V" (void).
    const auto Rationals = [](uint16_t Tag, uint32_t Count, uint32_t Numerator) {
        // Type 5 is RATIONAL: Count pairs of 4-byte numerator and denominator, all zero at first.
        // Only the low byte of each numerator is set, which gives Numerator/0.
        TExifEntry e{Tag, 5, Count, std::vector<uint8_t>(size_t(Count) * 8, 0)};
        for (uint32_t i = 0; i < Count; ++i) e.Value[i * 8] = uint8_t(Numerator);
        return e;
    };
    const std::vector<TExifEntry> Placeholders = {
        {1, 2, 2, {0, 0}},   // GPSLatitudeRef ""
        Rationals(2, 3, 0),  // GPSLatitude 0/0 0/0 0/0
        Rationals(6, 1, 0),  // GPSAltitude 0/0
        Rationals(7, 3, 0),  // GPSTimeStamp 0/0 0/0 0/0
        Rationals(11, 1, 7), // GPSDOP 7/0
        {18, 2, 1, {0}},     // GPSMapDatum ""
    };
    auto Picture = MakePicture(pk24RGB, 8, 8);
    TIOParams p;
    p.ExifPresent = 1;
    p.GpsVersionID = "2.2.0.0";
    p.GpsAltitudeRef = "0";
    p.GpsStatus = "V";
    p.GpsOtherEntries = Placeholders;
    // 0x9206 is 37382, SubjectDistance, here passed as an unknown entry holding 0/0.
    p.ExifOtherEntries = {Rationals(0x9206, 1, 0)}; // SubjectDistance 0/0
    std::vector<uint8_t> File = test::WriteJpegBytes(*Picture, p);
    // Pass 0 reads the first file. Pass 1 reads the file rewritten from pass 0's result, so a
    // placeholder lost on rewrite fails the second pass.
    for (int Pass = 0; Pass < 2; ++Pass) { // read back, and again after a rewrite
        SCOPED_TRACE(Pass);
        TPicture Back;
        TIOParams q;
        ASSERT_EQ(test::ReadJpegBytes(File, Back, q).StopFlag, 0);
        EXPECT_EQ(q.GpsStatus, "V");
        EXPECT_EQ(q.GpsAltitudeRef, "0");
        EXPECT_EQ(q.GpsAltitude, 0);
        // A zero denominator gives 0 in the numeric field, while the raw 7/0 is kept in
        // GpsOtherEntries.
        EXPECT_EQ(q.GpsDOP, 0); // not the numerator of 7/0
        ASSERT_EQ(q.GpsOtherEntries.size(), Placeholders.size());
        for (size_t i = 0; i < Placeholders.size(); ++i) {
            EXPECT_EQ(q.GpsOtherEntries[i].Tag, Placeholders[i].Tag);
            EXPECT_EQ(q.GpsOtherEntries[i].Count, Placeholders[i].Count);
            EXPECT_EQ(q.GpsOtherEntries[i].Value, Placeholders[i].Value);
        }
        ASSERT_EQ(q.ExifOtherEntries.size(), 1u);
        EXPECT_EQ(q.ExifSubjectDistance, 0);
        // File now holds what was read, written back, for the next pass to read.
        File = test::WriteJpegBytes(Back, q);
    }
    // The external tool check only runs when the tool is installed; otherwise the test ends here.
    if (!test::HaveExiftool()) return;
    // Other readers see unknown values, never a position or "0 m above sea level".
    const test::TTempFile Out(File, "gps-placeholders.jpg");
    auto Tags = test::Exiftool(Out.Path);
    EXPECT_EQ(Tags["GPSStatus"], "V");
    EXPECT_EQ(Tags["GPSAltitude"], "undef");
    // No digit 1 to 9 means the latitude is shown with no real position.
    EXPECT_EQ(Tags["GPSLatitude"].find_first_of("123456789"), std::string::npos)
        << Tags["GPSLatitude"];
}

/// Offsets inside a block built from every field, for the damage cases.
struct TLayout {
    // Each offset is the one stored in the TIFF data, counted from the byte-order mark, so block
    // positions add 6.
    uint32_t Main = 0, Exif = 0, Gps = 0;
};

// Return values are not checked here because Good is a block the builder has just made.
TLayout LayoutOf(const std::vector<uint8_t>& Block) {
    TSpanStream s(Block.data() + 6, Block.size() - 6);
    bool Little;
    TLayout l;
    tiff::ReadTiffHeader(s, 0, Little, l.Main);
    tiff::TTiffDirectory Main;
    Main.Load(s, 0, l.Main, Little);
    l.Exif = Main.SubDirectoryOffset(TagExifIfd);
    l.Gps = Main.SubDirectoryOffset(TagGpsIfd);
    return l;
}

void Put32(std::vector<uint8_t>& b, size_t At, uint32_t v) {
    // Writes v least significant byte first, matching the writer's little-endian order.
    for (int i = 0; i < 4; ++i) b[At + size_t(i)] = uint8_t(v >> (8 * i));
}

/// Position (in the block) of the value field of Tag in the directory at Offset.
size_t ValueFieldOf(const std::vector<uint8_t>& b, uint32_t Offset, uint16_t Tag) {
    // The entry count is little-endian, and entries are 12 bytes each after the 2-byte count.
    const size_t Dir = 6 + Offset;
    const size_t Count = b[Dir] | b[Dir + 1] << 8;
    for (size_t i = 0; i < Count; ++i)
        if ((b[Dir + 2 + i * 12] | b[Dir + 3 + i * 12] << 8) == Tag) return Dir + 2 + i * 12 + 8;
    // 0 means the tag is absent. None of the tags asked for here are missing from a block built
    // from every field.
    return 0;
}

// Each case damages one part of a good block and states whether the EXIF and GPS directories
// should still be read. The picture must load whole every time, and whatever was read must rebuild
// into a block that reads back the same.
TEST(ExifBlock, DamagedBlocksEndCleanlyAndKeepThePicture) {
    TIOParams In;
    FillEveryField(In);
    // A thumbnail is included so the next-directory link after the main directory exists for the
    // loop case to damage.
    In.ExifThumbnail = std::shared_ptr<TPicture>(MakePicture(pk24RGB, 16, 16).release());
    const std::vector<uint8_t> Good = BuildJpegExifBlock(In, 0, 0, JpegCodec().Write);
    const TLayout l = LayoutOf(Good);

    using TDamage = void (*)(std::vector<uint8_t>&, const TLayout&);
    const struct {
        const char* Name;
        TDamage Damage;
        bool ExifKept, GpsKept;
    } Cases[] = {
        {"EXIF pointer past the end",
         [](auto& b, const TLayout& l) {
             // The offset is far past the end of the block, so the EXIF directory is lost but the
             // GPS one is still read.
             Put32(b, ValueFieldOf(b, l.Main, TagExifIfd), 0x7FFFFFF0);
         },
         false, true},
        {"EXIF pointer loops to the main directory",
         [](auto& b, const TLayout& l) { Put32(b, ValueFieldOf(b, l.Main, TagExifIfd), l.Main); },
         false, true},
        {"GPS pointer loops to the EXIF directory",
         [](auto& b, const TLayout& l) { Put32(b, ValueFieldOf(b, l.Main, TagGpsIfd), l.Exif); },
         true, false},
        {"thumbnail directory is the main one",
         [](auto& b, const TLayout& l) {
             // The 4 bytes after the last entry are the next-directory offset. Pointing it at the
             // main directory makes a loop.
             const size_t Dir = 6 + l.Main, Count = b[Dir] | b[Dir + 1] << 8;
             Put32(b, Dir + 2 + Count * 12, l.Main);
         },
         true, true},
        {"huge entry count in the EXIF directory",
         [](auto& b, const TLayout& l) { b[6 + l.Exif] = 0xFF, b[7 + l.Exif] = 0xFF; }, false,
         true},
        {"huge value count",
         [](auto& b, const TLayout& l) {
             // Four bytes before the value field is the count field. UserComment then claims
             // 0xFFFFFFFF bytes, far more than the block holds.
             Put32(b, ValueFieldOf(b, l.Exif, 37510) - 4, 0xFFFFFFFF);
         },
         true, true},
        {"maker note offset past the end",
         [](auto& b, const TLayout& l) { Put32(b, ValueFieldOf(b, l.Exif, 37500), 0xFFFFFF00); },
         true, true},
        {"block cut in half", [](auto& b, const TLayout&) { b.resize(b.size() / 2); }, false,
         false},
        {"block of the signature only", [](auto& b, const TLayout&) { b.resize(6); }, false, false},
        {"bad byte order mark", [](auto& b, const TLayout&) { b[6] = 'X'; }, false, false},
    };
    auto Picture = MakePicture(pk24RGB, 24, 16);
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> Block = Good;
        // The damage sees the shared layout of the good block, so after resize or overwrite some
        // offsets may point outside.
        c.Damage(Block, l);
        TIOParams p;
        p.ExifPresent = 1;
        p.JpegMarkers.push_back(TJpegMarker{0xE1, Block});
        // Through the codec: a JPEG carrying the damaged block still loads whole.
        TIOParams w;
        w.JpegMarkers.push_back(TJpegMarker{0xE1, Block});
        TIOStatus Status;
        // The raw marker is handed to the writer too, but it does not carry it into the file.
        const std::vector<uint8_t> File = test::WriteJpegBytes(*Picture, w, &Status);
        TPicture Back;
        TIOParams r;
        // The writer drops the raw block; put it in the file by hand for the read.
        std::vector<uint8_t> WithBlock(File.begin(), File.begin() + 2);
        // The APP1 segment goes right after the 2-byte start marker. Its big-endian length counts
        // the payload plus 2, so a 1000-byte block gets length 1002, bytes 0x03 0xEA.
        WithBlock.insert(WithBlock.end(),
                         {0xFF, 0xE1, uint8_t((Block.size() + 2) >> 8), uint8_t(Block.size() + 2)});
        WithBlock.insert(WithBlock.end(), Block.begin(), Block.end());
        WithBlock.insert(WithBlock.end(), File.begin() + 2, File.end());
        // The damaged block is now read from a complete JPEG, the way a file from disk would be.
        const TIOStatus Read = test::ReadJpegBytes(WithBlock, Back, r);
        EXPECT_EQ(Read.StopFlag, 0) << Read.Reason;
        EXPECT_EQ(Back.Width(), 24);
        // DateTimeOriginal lives only in the EXIF directory and GpsLatitudeRef only in the GPS
        // one, so each shows whether its directory was read.
        EXPECT_EQ(r.ExifDateTimeOriginal.empty(), !c.ExifKept);
        EXPECT_EQ(r.GpsLatitudeRef.empty(), !c.GpsKept);
        // What was read rebuilds a clean block that reads back the same.
        const std::vector<uint8_t> Rebuilt = BuildJpegExifBlock(r, 0, 0, JpegCodec().Write);
        if (!r.ExifPresent) { // nothing readable: the damaged block is not written back
            EXPECT_TRUE(Rebuilt.empty());
            const std::vector<uint8_t> Again = test::WriteJpegBytes(Back, r);
            EXPECT_EQ(std::search(Again.begin(), Again.end(), "Exif", "Exif" + 4), Again.end());
            continue;
        }
        // A rebuilt block must read cleanly on its own, and rebuilding twice without thumbnails
        // must give the same bytes.
        TIOParams Again = ReadBlock(Rebuilt);
        EXPECT_EQ(Again.ExifMake, r.ExifMake);
        ExpectSameBytes(BuildJpegExifBlock(Again, 0, 0, nullptr),
                        BuildJpegExifBlock(r, 0, 0, nullptr));
    }
}

// Random bytes changed all over a good block: every read ends, and whatever it read
// rebuilds into a block that reads back cleanly.
TEST(ExifBlock, RandomDamageNeverCrashes) {
    // Flips 1 to 8 random bytes in a good block, 400 times. Each read must end, and anything read
    // must rebuild into a block that reads back as present.
    TIOParams In;
    FillEveryField(In);
    In.ExifThumbnail = std::shared_ptr<TPicture>(MakePicture(pk24RGB, 8, 8).release());
    const std::vector<uint8_t> Good = BuildJpegExifBlock(In, 0, 0, JpegCodec().Write);
    // The fixed seed makes every run damage the same bytes, so a failure can be reproduced.
    std::mt19937 Random(12345);
    for (int Round = 0; Round < 400; ++Round) {
        std::vector<uint8_t> Block = Good;
        // Random() % 8 is 0 to 7, so each round changes 1 to 8 bytes.
        const int Changes = 1 + int(Random() % 8);
        // Only positions past the 6-byte signature change, so the reader always gets past the
        // signature check.
        for (int i = 0; i < Changes; ++i)
            Block[6 + Random() % (Block.size() - 6)] = uint8_t(Random());
        const TIOParams p = ReadBlock(Block);
        // A round whose damage makes the whole block unreadable has nothing to rebuild.
        if (!p.ExifPresent) continue;
        const std::vector<uint8_t> Rebuilt = BuildJpegExifBlock(p, 0, 0, JpegCodec().Write);
        ASSERT_FALSE(Rebuilt.empty());
        ASSERT_EQ(ReadBlock(Rebuilt).ExifPresent, 1);
    }
}

} // namespace
} // namespace korvo

namespace korvo {
namespace {

// A TIFF file whose EXIF directory has a thousand entries all pointing at the same megabyte:
// what is kept stays bounded instead of a gigabyte being allocated.
TEST(ExifTiffDirectory, ManyEntriesOverOneLargeSpanStayBounded) {
    // A thousand entries of one million bytes each would claim about a gigabyte. The file is only
    // 0x10000 + 1000000 bytes, and the span ends exactly at its end.
    const uint32_t Count = 1000, Span = 1000000, SpanAt = 0x10000;
    std::vector<uint8_t> File(SpanAt + Span, 0);
    auto Put16 = [&](size_t At, uint16_t v) {
        File[At] = uint8_t(v), File[At + 1] = uint8_t(v >> 8);
    };
    // A little-endian TIFF header: "II", magic 42, then first directory offset 8.
    const uint8_t Head[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    std::copy(std::begin(Head), std::end(Head), File.begin());
    // The main directory at 8 holds a 2-byte count, then its one 12-byte entry at 10 to 21, then
    // the zero next-directory offset at 22 to 25.
    Put16(8, 1); // the main directory: one entry, the EXIF pointer
    Put16(10, TagExifIfd);
    Put16(12, tiff::ttLong);
    Put32(File, 14, 1);
    // The LONG value is the EXIF directory's offset, 26, right after the main directory.
    Put32(File, 18, 26);
    Put16(26, uint16_t(Count));
    for (uint32_t i = 0; i < Count; ++i) {
        // The EXIF entries run from 28 to 28 + 12000 = 12028, well before the shared span at
        // 0x10000 (65536).
        const size_t e = 28 + i * 12;
        Put16(e, uint16_t(50000 + i));
        Put16(e + 2, tiff::ttUndefined);
        Put32(File, e + 4, Span);
        // Every entry points at the same offset, so each one alone is valid, but together they add
        // up to a billion bytes.
        Put32(File, e + 8, SpanAt);
    }
    TSpanStream Stream(File.data(), File.size());
    tiff::TTiffDirectory Main;
    ASSERT_TRUE(Main.Load(Stream, 0, 8, true));
    TIOParams p;
    // ReadExifTags follows the main directory's EXIF pointer in the stream and fills p from it.
    ReadExifTags(Stream, Main, p);
    EXPECT_EQ(p.ExifPresent, 1);
    size_t Total = 0;
    for (const TExifEntry& e : p.ExifOtherEntries) Total += e.Value.size();
    EXPECT_GE(p.ExifOtherEntries.size(), 1u);
    // At least one entry is kept, but the bytes kept across all unknown entries stay within 1 MiB
    // (1048576).
    EXPECT_LE(Total, size_t(1) << 20);
}

// XmpWithoutGps removes GPS properties of the EXIF namespace, whatever prefix binds it, both as
// attributes and as elements. Everything else is left byte for byte, including names under other
// namespaces and text it cannot parse.
TEST(ExifBlock, XmpLosesItsGpsPropertiesAndKeepsTheRest) {
    const struct {
        const char* In;
        const char* Out;
    } Cases[] = {
        // Attributes, in either quote, among others.
        {"<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='51,30N'"
         " exif:ExposureTime=\"1/100\" exif:GPSAltitude = \"20/1\"/>",
         "<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:ExposureTime="
         "\"1/100\"/>"},
        // Elements, with nested content and empty.
        {"<d xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n <exif:GPSLatitude>51,30N"
         "</exif:GPSLatitude>\n <exif:GPSTimeStamp><rdf:Seq><rdf:li>1</rdf:li></rdf:Seq>"
         "</exif:GPSTimeStamp>\n <exif:GPSVersionID/>\n <exif:Flash>1</exif:Flash>\n</d>",
         "<d xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n <exif:Flash>1</exif:Flash>\n</d>"},
        // Another prefix for the namespace; the same names elsewhere stay.
        {"<d xmlns:e='http://ns.adobe.com/exif/1.0/' xmlns:my='urn:x' e:GPSSpeed='3' "
         "my:GPSLatitude='9' e:GPSAreaInformation='x'/>",
         "<d xmlns:e='http://ns.adobe.com/exif/1.0/' xmlns:my='urn:x' my:GPSLatitude='9'/>"},
        {"<d exif:Make='x'/>", "<d exif:Make='x'/>"},
        {"", ""},
        // Damaged: an unclosed element or value is left as it is.
        {"<exif:GPSLatitude>51", "<exif:GPSLatitude>51"},
        {"<d exif:GPSLatitude='51/>", "<d exif:GPSLatitude='51/>"},
    };
    // Output is compared as exact strings, so the spacing and quotes around removed properties
    // must be removed with them, as the expected texts show.
    for (const auto& c : Cases) EXPECT_EQ(XmpWithoutGps(c.In), c.Out) << c.In;
}

} // namespace
} // namespace korvo
