// EXIF and GPS entries in the forms of the EXIF 2.3 standard: files with the forms older
// writers used still read the same, and converted photographs pass libtiff's and exiftool's
// checks (when the tools are installed).
#include "exif_test_util.h"
#include "io/exif/exif_tags.h"
#include "io/tagdir/tiff_directory.h"
#include "io/tiff/tiff_codec.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

namespace korvo {
namespace {

namespace fs = std::filesystem;
using namespace tiff;

/// A little-endian TIFF structure with a main directory pointing to the EXIF and GPS
/// directories that Fill makes, read back through ReadExifTags.
template <class TFill> TIOParams ReadHandMade(TFill Fill) {
    TMemoryStream Stream;
    const uint8_t Header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    Stream.Write(Header, sizeof Header);
    TTiffDirectoryWriter Exif(Stream), Gps(Stream), Main(Stream);
    Fill(Exif, Gps);
    Main.AddLong(TagExifIfd, Exif.WriteDirectory(0));
    Main.AddLong(TagGpsIfd, Gps.WriteDirectory(0));
    Main.AddShort(274, 1);
    Main.PatchLong(4, Main.WriteDirectory(0));

    TSpanStream In(Stream.Data().data(), Stream.Data().size());
    bool Little = false;
    uint32_t First = 0;
    TIOParams p;
    p.ResetForRead();
    TTiffDirectory Dir;
    if (ReadTiffHeader(In, 0, Little, First) && Dir.Load(In, 0, First, Little))
        ReadExifTags(In, Dir, p);
    return p;
}

TEST(ExifStandard, OldAndStandardFormsReadTheSame) {
    // Earlier writers: versions and references as ASCII without a terminator, FileSource and
    // SceneType as SHORT, the pixel dimensions as SHORT, an ImageUniqueID of its own length.
    const TIOParams Old = ReadHandMade([](TTiffDirectoryWriter& Exif, TTiffDirectoryWriter& Gps) {
        Exif.AddBytes(36864, ttAscii, "0220", 4);
        Exif.AddBytes(40960, ttAscii, "0100", 4);
        Exif.AddShort(41728, 3);
        Exif.AddShort(41729, 1);
        Exif.AddShort(40962, 4000);
        Exif.AddShort(40963, 3000);
        Exif.AddText(42016, "0123456789abcdef");
        Gps.AddBytes(0, ttByte, "\2\2\0\0", 4);
        Gps.AddBytes(1, ttAscii, "N", 1);
        Gps.AddBytes(3, ttAscii, "W", 1);
        Gps.AddBytes(5, ttAscii, "1", 1);
    });
    const TIOParams Standard = ReadHandMade([](TTiffDirectoryWriter& Exif,
                                               TTiffDirectoryWriter& Gps) {
        Exif.AddBytes(36864, ttUndefined, "0220", 4);
        Exif.AddBytes(40960, ttUndefined, "0100", 4);
        Exif.AddBytes(41728, ttUndefined, "\3", 1);
        Exif.AddBytes(41729, ttUndefined, "\1", 1);
        Exif.AddLong(40962, 4000);
        Exif.AddLong(40963, 3000);
        Exif.AddBytes(42016, ttAscii, std::string("0123456789abcdef").append(17, '\0').data(), 33);
        Gps.AddBytes(0, ttByte, "\2\2\0\0", 4);
        Gps.AddBytes(1, ttAscii, "N", 2); // with its terminator
        Gps.AddBytes(3, ttAscii, "W", 2);
        Gps.AddBytes(5, ttByte, "\1", 1);
    });
    for (const TIOParams* p : {&Old, &Standard}) {
        SCOPED_TRACE(p == &Old ? "old forms" : "standard forms");
        EXPECT_EQ(p->ExifPresent, 1);
        EXPECT_EQ(p->ExifExifVersion, "0220");
        EXPECT_EQ(p->ExifFlashpixVersion, "0100");
        EXPECT_EQ(p->ExifFileSource, 3);
        EXPECT_EQ(p->ExifSceneType, 1);
        EXPECT_EQ(p->ExifPixelXDimension, 4000);
        EXPECT_EQ(p->ExifPixelYDimension, 3000);
        EXPECT_EQ(p->ExifImageUniqueID, "0123456789abcdef");
        EXPECT_EQ(p->GpsVersionID, "2.2.0.0");
        EXPECT_EQ(p->GpsLatitudeRef, "N");
        EXPECT_EQ(p->GpsLongitudeRef, "W");
        EXPECT_EQ(p->GpsAltitudeRef, "1");
    }
}

// ---- checks by other readers ----

/// Runs Command and returns what it printed (its stdout; redirect as needed).
std::string Output(const std::string& Command) {
    std::string Text;
    if (FILE* Pipe = ::popen(Command.c_str(), "r")) {
        char Buffer[4096];
        for (size_t n; (n = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;)
            Text.append(Buffer, n);
        ::pclose(Pipe);
    }
    return Text;
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Out;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);)
        if (!Line.empty()) Out.push_back(Line);
    return Out;
}

/// exiftool's "Non-standard format/count" warnings of File, without the "Warning : " prefix.
std::set<std::string> FormatWarnings(const std::string& File) {
    std::set<std::string> Out;
    for (const std::string& Line :
         Lines(Output("exiftool -validate -warning -a -s3 '" + File + "' 2>&1"))) {
        const size_t At = Line.find("Non-standard ");
        if (At != std::string::npos) Out.insert(Line.substr(At));
    }
    return Out;
}

TEST(ExifStandard, ConvertedPhotosPassOtherReadersChecks) {
    const bool HaveTiffinfo = std::system("command -v tiffinfo > /dev/null 2>&1") == 0;
    if (!HaveTiffinfo && !test::HaveExiftool()) GTEST_SKIP() << "tiffinfo and exiftool absent";
    const auto Dir = test::PhotosDir();
    if (!Dir) GTEST_SKIP() << "no photographs found";
    // Cameras whose own values break a fixed count: an ImageUniqueID that is no 32-digit
    // number, a GPSDateStamp of 11 characters. Their text is kept, so libtiff still notes the
    // count; the types must be right all the same.
    const std::set<std::string> CameraCountFaults = {"09_samsung_sm_g935l_galaxy_s7_edge",
                                                     "16_apple_iphone_6"};
    int Checked = 0;
    for (const auto& Entry : fs::directory_iterator(*Dir)) {
        if (Entry.path().extension() != ".jpg") continue;
        const std::string File = Entry.path().string();
        const std::string Stem = Entry.path().stem().string();
        SCOPED_TRACE(File);
        TPicture Picture;
        TIOParams p;
        p.JpegReadScale = 4;
        ASSERT_EQ(test::ReadJpegBytes(test::ReadFileBytes(File), Picture, p).StopFlag, 0);
        if (!p.ExifPresent) continue;
        TMemoryStream Tiff;
        TIOStatus Status;
        TProgressContext Context;
        Context.Status = &Status;
        TiffCodec().Write(Tiff, Picture, p, Context);
        ASSERT_EQ(Status.StopFlag, 0) << Status.Reason;
        test::TTempFile TiffFile(Tiff.Data(), Stem + ".tif");
        test::TTempFile JpegFile(test::WriteJpegBytes(Picture, p), Stem + ".jpg");
        ++Checked;

        if (HaveTiffinfo) {
            for (const std::string& Line :
                 Lines(Output("tiffinfo -D '" + TiffFile.Path + "' 2>&1 >/dev/null"))) {
                // libtiff's own table gives GainControl as RATIONAL; EXIF has it SHORT.
                if (Line.find("\"GainControl\"") != std::string::npos &&
                    Line.find("Wrong data type 3") != std::string::npos)
                    continue;
                // libtiff's table of the EXIF directory lacks the pointer to the
                // interoperability directory, which is kept as the camera wrote it.
                if (Line.find("Unknown field with tag 40965") != std::string::npos) continue;
                if (CameraCountFaults.count(Stem) &&
                    Line.find("Wrong data type") == std::string::npos)
                    continue;
                ADD_FAILURE() << "tiffinfo: " << Line;
            }
        }
        if (test::HaveExiftool()) {
            // Only what the camera's own file already has may be noted.
            const std::set<std::string> Camera = FormatWarnings(File);
            for (const std::string* Written : {&TiffFile.Path, &JpegFile.Path})
                for (const std::string& w : FormatWarnings(*Written))
                    EXPECT_TRUE(Camera.count(w)) << "exiftool on " << *Written << ": " << w;
        }
    }
    if (Checked == 0) GTEST_SKIP() << "no photograph with EXIF data";
}

} // namespace
} // namespace korvo
