// korvo-watermark batch run as a program over real photographs, to JPEG and to TIFF: the camera
// fields that exiftool reads from the input come back from the output, photographs tagged as
// turned come out upright with orientation 1 and the watermark at the chosen corner as seen,
// and a JPEG without EXIF stays without. Skips when exiftool or the shared pictures are
// missing. A phone's HEIC, made in code, goes through to JPEG upright with its camera fields.
// Every tag of the photographs (and of phone files made from their own EXIF blocks) comes out
// of every output format that holds EXIF as it went in, but for the orientation, the sizes,
// the thumbnail and what describes the file itself.
#include "image/orientation.h"
#include "io/exif/exif_edit.h"
#include "io/heif/phone_fixture.h"
#include "io/image_io.h"
#include "io/tagdir/tiff_directory.h"
#include "support/file_bytes.h"
#include "support/picture_builders.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace korvo {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; its stdout, and the exit code in Code.
std::string Capture(const std::string& Command, int& Code) {
    std::string Out;
    FILE* Pipe = ::popen(Command.c_str(), "r");
    if (!Pipe) {
        Code = -1;
        return Out;
    }
    char Buffer[4096];
    size_t n;
    while ((n = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Out.append(Buffer, n);
    const int Status = ::pclose(Pipe);
    Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return Out;
}

bool HaveExiftool() {
    int Code = 0;
    Capture("exiftool -ver 2>/dev/null", Code);
    return Code == 0;
}

// The camera fields compared between input and output, all from the EXIF group (IFD0, the
// EXIF and the GPS directories), as numbers (-n).
const char* const CameraTags[] = {"Make",
                                  "Model",
                                  "DateTimeOriginal",
                                  "CreateDate",
                                  "ModifyDate",
                                  "SubSecTimeOriginal",
                                  "ExposureTime",
                                  "FNumber",
                                  "ExposureProgram",
                                  "ISO",
                                  "FocalLength",
                                  "FocalLengthIn35mmFormat",
                                  "LensMake",
                                  "LensModel",
                                  "LensInfo",
                                  "LensSerialNumber",
                                  "GPSVersionID",
                                  "GPSLatitudeRef",
                                  "GPSLatitude",
                                  "GPSLongitudeRef",
                                  "GPSLongitude",
                                  "GPSAltitudeRef",
                                  "GPSAltitude",
                                  "GPSTimeStamp",
                                  "GPSDateStamp",
                                  "GPSImgDirection",
                                  "Orientation"};

// exiftool -n -j over the given EXIF:tags of File, as name -> the JSON text of the value.
std::map<std::string, std::string> ExifFields(const std::string& File, const std::string& Tags) {
    int Code = 0;
    const std::string Json =
        Capture("exiftool -n -j -q -q " + Tags + " '" + File + "' 2>/dev/null", Code);
    std::map<std::string, std::string> Fields;
    size_t Pos = 0;
    while (Pos < Json.size()) {
        size_t End = Json.find('\n', Pos);
        if (End == std::string::npos) End = Json.size();
        std::string Line = Json.substr(Pos, End - Pos);
        Pos = End + 1;
        const size_t Open = Line.find('"');
        const size_t Close = Open == std::string::npos ? Open : Line.find("\": ", Open + 1);
        if (Close == std::string::npos) continue;
        std::string Value = Line.substr(Close + 3);
        if (!Value.empty() && Value.back() == ',') Value.pop_back();
        const std::string Name = Line.substr(Open + 1, Close - Open - 1);
        if (Name != "SourceFile") Fields[Name] = Value;
    }
    return Fields;
}

// Equal texts, or numbers within a millionth of each other: the writer stores rationals to
// about seven significant digits (an altitude of 27704/249 m comes back as 111.261044 m).
bool SameValue(const std::string& a, const std::string& b) {
    if (a == b) return true;
    char *EndA = nullptr, *EndB = nullptr;
    const double x = std::strtod(a.c_str(), &EndA), y = std::strtod(b.c_str(), &EndB);
    if (a.empty() || b.empty() || *EndA || *EndB) return false;
    return std::abs(x - y) <= 1e-6 * std::max(std::abs(x), std::abs(y));
}

std::string CameraTagArgs() {
    std::string Args;
    for (const char* Tag : CameraTags) Args += std::string(" -EXIF:") + Tag;
    return Args;
}

// The picture in File as stored (no turning), or null.
std::unique_ptr<TPicture> ReadStored(const std::string& File) {
    TImageIO IO;
    IO.LoadImageFile(File);
    if (IO.StopFlag()) return nullptr;
    auto Picture = std::make_unique<TPicture>();
    Picture->CopyFrom(*IO.TargetPicture());
    return Picture;
}

// The pixel at (x, y) of Stored as a viewer shows it under EXIF orientation o (1..8).
TRGBPixel SeenPixel(TPicture& Stored, int o, int x, int y) {
    const int W = Stored.Width(), H = Stored.Height();
    int sx = x, sy = y;
    switch (o) {
    case 2:
        sx = W - 1 - x;
        break;
    case 3:
        sx = W - 1 - x, sy = H - 1 - y;
        break;
    case 4:
        sy = H - 1 - y;
        break;
    case 5:
        sx = y, sy = x;
        break;
    case 6:
        sx = y, sy = H - 1 - x;
        break;
    case 7:
        sx = W - 1 - y, sy = H - 1 - x;
        break;
    case 8:
        sx = W - 1 - y, sy = x;
        break;
    default:
        break;
    }
    return test::GetRGB(Stored, sx, sy);
}

int Diff(TRGBPixel a, TRGBPixel b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

class BatchMetaTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveExiftool()) GTEST_SKIP() << "exiftool not installed (libimage-exiftool-perl)";
        Data = test::TestDataDir();
        Photos = test::PhotosDir();
        KORVO_REQUIRE_DIR(Data, "shared test pictures");
        std::string Pattern = (fs::temp_directory_path() / "korvo-meta-XXXXXX").string();
        ASSERT_NE(::mkdtemp(Pattern.data()), nullptr);
        Work = Pattern + "/";
    }
    void TearDown() override {
        std::error_code Error;
        if (!Work.empty()) fs::remove_all(Work, Error);
    }

    // Runs batch with a solid magenta watermark at Anchor over Inputs into Out (created),
    // the first input serving as the preview, with Options added; returns the exit code.
    int Batch(const std::vector<std::string>& Inputs, const std::string& Format,
              const std::string& Anchor, const std::string& Out, const std::string& Options = "") {
        std::string Command =
            "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" KORVO_WATERMARK_EXE
            "' batch --text WWWW --size 14 --color '#ff00ff' --background '#ff00ff' --anchor " +
            Anchor + " --quality 95 --format " + Format + " --out '" + Out + "' --home '" + Work +
            "' " + Options;
        for (const std::string& In : Inputs) Command += " '" + In + "'";
        Command += " 2>'" + Work + "stderr.txt' </dev/null";
        const int Status = std::system(Command.c_str());
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }

    static std::string OutputOf(const std::string& Input, const std::string& Folder,
                                const std::string& Format) {
        return Folder + fs::path(Input).stem().string() + Format;
    }

    std::optional<std::string> Data, Photos;
    std::string Work;
};

// Camera fields survive a run to JPEG and to TIFF; a JPEG without EXIF gets none.
TEST_F(BatchMetaTest, CameraFieldsSurviveTheRun) {
    KORVO_REQUIRE_DIR(Photos, "shared photographs");
    // The smallest photograph in pixels (with GPS and lens fields) and the smallest file (a
    // compact camera's full exposure set), and a small file with extreme GPS and exposure
    // values.
    const std::vector<std::string> Inputs = {*Photos + "/16_apple_iphone_6.jpg",
                                             *Photos + "/12_canon_powershot_g11.jpg",
                                             *Data + "/jpeg/pil-exif_gps.jpg"};
    const std::string NoExif = *Data + "/jpeg/ljt-testorig.jpg";
    // A photograph may be absent; a file of the test pictures may not (the folder is there).
    for (const std::string& In : {Inputs[0], Inputs[1]})
        if (!fs::exists(In)) GTEST_SKIP() << In << " not found";
    for (const std::string& In : {Inputs[2], NoExif})
        ASSERT_TRUE(fs::exists(In)) << In << " is missing from the test pictures";
    ASSERT_FALSE(ExifFields(Inputs[0], "-EXIF:GPSLatitude -EXIF:LensModel").size() < 2)
        << "the photograph lost its GPS or lens fields";
    ASSERT_TRUE(ExifFields(NoExif, "-EXIF:all").empty());

    for (const std::string Format : {".JPG", ".TIF"}) {
        SCOPED_TRACE(Format);
        const std::string Out = Work + Format.substr(1) + "/";
        // Top left: the watermark stays inside pictures of every size.
        std::vector<std::string> All = Inputs;
        All.push_back(NoExif);
        ASSERT_EQ(Batch(All, Format, "top-left", Out), 0);
        for (const std::string& In : Inputs) {
            SCOPED_TRACE(In);
            const auto Before = ExifFields(In, CameraTagArgs());
            const auto After = ExifFields(OutputOf(In, Out, Format), CameraTagArgs());
            EXPECT_GE(Before.size(), 4u);
            for (const auto& [Name, Value] : Before) {
                const auto Found = After.find(Name);
                if (Found == After.end())
                    ADD_FAILURE() << Name << " lost (was " << Value << ")";
                else
                    EXPECT_TRUE(SameValue(Found->second, Value))
                        << Name << ": " << Found->second << " (was " << Value << ")";
            }
        }
        // The output of a JPEG without EXIF has neither an EXIF nor a GPS directory.
        const std::string Bare = OutputOf(NoExif, Out, Format);
        ASSERT_TRUE(fs::exists(Bare));
        EXPECT_TRUE(
            ExifFields(Bare, Format == ".JPG" ? "-EXIF:all" : "-ExifIFD:all -GPS:all").empty());
    }
}

// Photographs tagged with orientations 2 to 8 come out upright with orientation 1 and the
// watermark at the bottom right as seen; the rest of the picture is the input as seen.
TEST_F(BatchMetaTest, TurnedPhotographsComeOutUpright) {
    struct TCase {
        std::string File;
        int Orientation;
    };
    std::vector<TCase> Cases;
    for (int o = 2; o <= 8; ++o)
        Cases.push_back({*Data + "/jpeg/pil-hopper_orientation_" + std::to_string(o) + ".jpg", o});
    Cases.push_back({*Data + "/jpeg/vips-rotation-6.jpg", 6}); // not square: the size swaps
    for (const TCase& c : Cases)
        ASSERT_TRUE(fs::exists(c.File)) << c.File << " is missing from the test pictures";

    for (const std::string Format : {".JPG", ".TIF"}) {
        const std::string Out = Work + "upright" + Format.substr(1) + "/";
        // The hopper files share one size and so one run; the other file has a run of its
        // own, so that its own size places the watermark.
        std::vector<std::string> Hoppers;
        for (size_t i = 0; i + 1 < Cases.size(); ++i) Hoppers.push_back(Cases[i].File);
        ASSERT_EQ(Batch(Hoppers, Format, "bottom-right", Out), 0);
        ASSERT_EQ(Batch({Cases.back().File}, Format, "bottom-right", Out), 0);

        for (const TCase& c : Cases) {
            SCOPED_TRACE(Format + " " + c.File);
            const std::string Output = OutputOf(c.File, Out, Format);
            const auto Tags = ExifFields(Output, "-Orientation");
            const auto Found = Tags.find("Orientation");
            ASSERT_NE(Found, Tags.end());
            EXPECT_EQ(Found->second, "1");

            auto Stored = ReadStored(c.File);
            auto Written = ReadStored(Output);
            ASSERT_TRUE(Stored && Written);
            const bool Swaps = c.Orientation >= 5;
            const int W = Swaps ? Stored->Height() : Stored->Width();
            const int H = Swaps ? Stored->Width() : Stored->Height();
            ASSERT_EQ(Written->Width(), W);
            ASSERT_EQ(Written->Height(), H);

            // The corner as seen carries the magenta watermark.
            for (int y = H - 6; y < H - 2; ++y)
                for (int x = W - 6; x < W - 2; ++x) {
                    const TRGBPixel p = test::GetRGB(*Written, x, y);
                    ASSERT_TRUE(p.r > 200 && p.g < 70 && p.b > 200)
                        << x << "," << y << ": " << int(p.r) << " " << int(p.g) << " " << int(p.b);
                }
            // The upper left quarter is the input as seen, within JPEG tolerance (a turn the
            // wrong way differs by well over 100 on average).
            int64_t Sum = 0, Count = 0;
            for (int y = 0; y < H / 2; ++y)
                for (int x = 0; x < W / 2; ++x, ++Count)
                    Sum +=
                        Diff(test::GetRGB(*Written, x, y), SeenPixel(*Stored, c.Orientation, x, y));
            EXPECT_LT(double(Sum) / double(Count), 24.0);
        }
    }
}

// A phone's HEIC (HEVC, turned by the file's rotation box, EXIF orientation 6, camera and GPS
// fields) becomes an upright JPEG with orientation 1 and the camera fields exiftool read from
// the HEIC.
TEST_F(BatchMetaTest, PhoneHeicBecomesAnUprightJpegWithItsCameraFields) {
    TPicture Stored;
    test::FillPhoto(Stored, 320, 240);
    TIOParams Params;
    test::SetCameraFields(Params, 6);
    const std::vector<uint8_t> Heic = test::EncodeHeic(Stored, Params);
    ASSERT_FALSE(Heic.empty()) << "libheif cannot encode HEVC";
    const std::string In = Work + "IMG_0042.HEIC";
    {
        FILE* f = std::fopen(In.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(Heic.data(), 1, Heic.size(), f), Heic.size());
        std::fclose(f);
    }
    const std::string Out = Work + "heic/";
    ASSERT_EQ(Batch({In}, ".JPG", "bottom-right", Out), 0);
    const std::string Output = OutputOf(In, Out, ".JPG");

    const auto Before = ExifFields(In, CameraTagArgs());
    const auto After = ExifFields(Output, CameraTagArgs());
    for (const char* Tag :
         {"Make", "Model", "DateTimeOriginal", "CreateDate", "ModifyDate", "ExposureTime",
          "FNumber", "ISO", "FocalLength", "GPSLatitude", "GPSLongitude", "GPSAltitude"})
        EXPECT_TRUE(Before.count(Tag)) << Tag << " not in the HEIC";
    for (const auto& [Name, Value] : Before) {
        if (Name == "Orientation") continue;
        const auto Found = After.find(Name);
        if (Found == After.end())
            ADD_FAILURE() << Name << " lost (was " << Value << ")";
        else
            EXPECT_TRUE(SameValue(Found->second, Value))
                << Name << ": " << Found->second << " (was " << Value << ")";
    }
    EXPECT_EQ(Before.at("Orientation"), "6");
    EXPECT_EQ(After.at("Orientation"), "1");

    auto Written = ReadStored(Output);
    ASSERT_TRUE(Written);
    ASSERT_EQ(Written->Width(), 240);
    ASSERT_EQ(Written->Height(), 320);
    int64_t Sum = 0, Count = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 120; ++x, ++Count)
            Sum += Diff(test::GetRGB(*Written, x, y), SeenPixel(Stored, 6, x, y));
    EXPECT_LT(double(Sum) / double(Count), 24.0);
}

} // namespace
} // namespace korvo

namespace korvo {
namespace {

/// exiftool's reading of each of Files (-a -G1 -u -n, one call): source file -> "Group:Tag" ->
/// the JSON text of the value.
using TTagMap = std::map<std::string, std::string>;
std::map<std::string, TTagMap> AllTags(const std::vector<std::string>& Files) {
    std::string Command = "exiftool -j -a -G1 -s -u -n -q -q";
    for (const std::string& f : Files) Command += " '" + f + "'";
    int Code = 0;
    const std::string Json = Capture(Command + " 2>/dev/null", Code);
    std::map<std::string, TTagMap> Out;
    TTagMap Current;
    std::string Source;
    size_t Pos = 0;
    while (Pos < Json.size()) {
        size_t End = Json.find('\n', Pos);
        if (End == std::string::npos) End = Json.size();
        const std::string Line = Json.substr(Pos, End - Pos);
        Pos = End + 1;
        if (Line.rfind("}", 0) == 0) { // the end of one file's object
            Out[Source] = std::move(Current);
            Current.clear();
            continue;
        }
        const size_t Close = Line.find("\": ");
        if (Line.rfind("  \"", 0) != 0 || Close == std::string::npos) continue;
        const std::string Key = Line.substr(3, Close - 3);
        std::string Value = Line.substr(Close + 3);
        if (!Value.empty() && Value.back() == ',') Value.pop_back();
        if (Key == "SourceFile")
            Source = Value.substr(1, Value.size() - 2);
        else
            Current[Key] = Value;
    }
    return Out;
}

/// Groups that describe the file rather than the picture's metadata: the file system, what
/// exiftool derives, the encoder's own headers (JFIF, Adobe), the containers (RIFF, PNG,
/// QuickTime/HEIF boxes), and the thumbnail directory (IFD1, dropped: it shows the picture as
/// it was before the stamp).
const std::set<std::string> FileGroups = {"File",     "System",    "ExifTool", "Composite",
                                          "JFIF",     "Adobe",     "RIFF",     "PNG",
                                          "PNG-pHYs", "QuickTime", "Meta",     "IFD1"};

/// The tags a stamp may change, whatever the format: the orientation (the picture is turned
/// upright), the sizes, the Photoshop thumbnail (it shows the picture as it was).
const std::set<std::string> ChangedByTheStamp = {"IFD0:Orientation",
                                                 "XMP-tiff:Orientation",
                                                 "ExifIFD:ExifImageWidth",
                                                 "ExifIFD:ExifImageHeight",
                                                 "IFD0:ImageWidth",
                                                 "IFD0:ImageHeight",
                                                 "Photoshop:PhotoshopThumbnail"};

/// The tags of a TIFF output's own image directory, and the resolution every TIFF file has.
const std::set<std::string> TiffImageTags = {
    "IFD0:SubfileType",         "IFD0:BitsPerSample",
    "IFD0:Compression",         "IFD0:PhotometricInterpretation",
    "IFD0:StripOffsets",        "IFD0:SamplesPerPixel",
    "IFD0:RowsPerStrip",        "IFD0:StripByteCounts",
    "IFD0:PlanarConfiguration", "IFD0:ExtraSamples",
    "IFD0:XResolution",         "IFD0:YResolution",
    "IFD0:ResolutionUnit"};

/// Why a tag of Key may differ between input and output of Format ("" when it may not).
std::string MayDiffer(const std::string& Key, const std::string& Format, bool Added) {
    const std::string Group = Key.substr(0, Key.find(':'));
    const std::string Tag = Key.substr(Key.find(':') + 1);
    if (FileGroups.count(Group)) return "the file itself";
    if (ChangedByTheStamp.count(Key)) return "changed by the stamp";
    // Positions in the file (a preview inside the maker note keeps its bytes, not its place).
    for (const char* Suffix : {"Offset", "Offsets", "Start"})
        if (Tag.size() > std::strlen(Suffix) &&
            Tag.compare(Tag.size() - std::strlen(Suffix), std::string::npos, Suffix) == 0)
            return "a position in the file";
    // Samsung's trailer lies after the end of the JPEG picture: no output carries it.
    if (Group == "Samsung" && (Tag.rfind("SamsungTrailer", 0) == 0 || Tag == "TimeStamp"))
        return "a trailer after the picture";
    if (Format == ".TIF" && TiffImageTags.count(Key) && (Added || Tag.find("Resolution") == 0))
        return "the TIFF file's own image";
    if ((Format == ".WEBP" || Format == ".AVIF" || Format == ".PNG") &&
        (Group == "IPTC" || Group == "Photoshop"))
        return "no place for IPTC in the format";
    return "";
}

// Every tag exiftool reads from each input comes out of each output format that holds EXIF
// (JPEG, JPEG keeping its blocks, WebP, TIFF, AVIF, PNG) as it went in; only the listed ones
// may differ. The inputs: the shared photographs (eight makers), the metadata files of the
// test pictures, and phone files made from the photographs' own EXIF blocks (a WebP and a
// HEIC tagged as turned, an AVIF and a PNG). Turned pictures come out with orientation 1
// (the blocks kept as they are keep theirs), and every size the EXIF block states is the
// output's.
TEST_F(BatchMetaTest, EveryTagComesOutAsItWentIn) {
    KORVO_REQUIRE_DIR(Photos, "shared photographs");
    std::vector<std::string> Photographs;
    for (const auto& e : fs::directory_iterator(*Photos))
        if (e.path().extension() == ".jpg") Photographs.push_back(e.path().string());
    std::sort(Photographs.begin(), Photographs.end());
    if (Photographs.empty()) GTEST_SKIP() << "no photographs in " << *Photos;
    std::vector<std::string> Jpegs = Photographs;
    for (const char* Name : {"/jpeg/ir-exif-xmp-metadata.jpg", "/jpeg/ir-iptc.jpg"})
        Jpegs.push_back(*Data + Name);
    std::vector<std::string> Inputs = Jpegs;
    Inputs.push_back(*Data + "/heif/lheif-rainbow-451x461.heic");

    // Phone files from the photographs' own blocks, an eighth of their size.
    const auto Photo = [&](const std::string& Stem, TPicture& Picture, TIOParams& Params) {
        TImageIO IO;
        IO.FileParams.JpegReadScale = 4;
        IO.LoadImageFile(*Photos + "/" + Stem + ".jpg");
        Picture.CopyFrom(*IO.TargetPicture());
        Params.CopyParams(IO.FileParams);
        return !IO.StopFlag() && !Params.ExifBlock.empty();
    };
    const auto Save = [&](TPicture& Picture, const TIOParams& Params, const std::string& Name) {
        TImageIO IO;
        IO.TargetPicture()->CopyFrom(Picture);
        IO.FileParams.CopyParams(Params);
        IO.FileParams.AvifSpeed = 9;
        IO.SaveImageFile(Work + Name);
        return !IO.StopFlag();
    };
    // Stored turned a quarter anticlockwise, tagged 6: seen upright.
    const auto Turned = [](TPicture& Picture, TIOParams& Params) {
        ApplyOrientation(Picture, 8);
        EditExifBlock(Params.ExifBlock, {6, 0, 0, false});
        Params.SetTiffOrientation(6);
    };
    {
        TPicture p;
        TIOParams m;
        ASSERT_TRUE(Photo("12_canon_powershot_g11", p, m));
        Turned(p, m);
        m.XmpPacket = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                      "xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:Orientation='6' "
                      "tiff:Make='Canon'/></rdf:RDF></x:xmpmeta>";
        ASSERT_TRUE(Save(p, m, "canon.webp"));
        Inputs.push_back(Work + "canon.webp");
    }
    {
        TPicture p;
        TIOParams m;
        ASSERT_TRUE(Photo("09_samsung_sm_g935l_galaxy_s7_edge", p, m));
        Turned(p, m);
        const std::vector<uint8_t> Heic = test::EncodeHeic(p, m);
        ASSERT_FALSE(Heic.empty()) << "libheif cannot encode HEVC";
        FILE* f = std::fopen((Work + "samsung.heic").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(Heic.data(), 1, Heic.size(), f), Heic.size());
        std::fclose(f);
        Inputs.push_back(Work + "samsung.heic");
    }
    {
        TPicture p;
        TIOParams m;
        ASSERT_TRUE(Photo("05_nikon_d3100", p, m)); // big-endian, with a maker note's preview
        ASSERT_TRUE(Save(p, m, "nikon.avif"));
        Inputs.push_back(Work + "nikon.avif");
        TIOParams Icc;
        ASSERT_TRUE(Photo("01_issue_266", p, Icc));
        ASSERT_TRUE(Photo("16_apple_iphone_6", p, m)); // GPS and Apple's maker note
        m.IccProfile = Icc.IccProfile;
        ASSERT_TRUE(Save(p, m, "iphone.png"));
        Inputs.push_back(Work + "iphone.png");
    }

    struct TOutput {
        std::string Format, Folder, Options;
        bool JpegsOnly;
    };
    // Large photographs are shrunk where it hides nothing (the size tags change anyway), so
    // that the slow encoders take seconds.
    const TOutput Outputs[] = {
        {".JPG", "jpg/", "", false},
        {".JPG", "blocks/", "--keep-jpeg-blocks", true},
        {".WEBP", "webp/", "--resize 480", false},
        {".TIF", "tif/", "--resize 480", false},
        {".AVIF", "avif/", "--resize 320", false},
        {".PNG", "png/", "--resize 480", false},
    };
    const std::map<std::string, TTagMap> Before = AllTags(Inputs);
    for (const TOutput& o : Outputs) {
        SCOPED_TRACE(o.Format + " " + o.Options);
        const std::vector<std::string>& Run = o.JpegsOnly ? Jpegs : Inputs;
        ASSERT_EQ(Batch(Run, o.Format, "bottom-right", Work + o.Folder, o.Options), 0);
        std::vector<std::string> Written;
        for (const std::string& In : Run)
            Written.push_back(OutputOf(In, Work + o.Folder, o.Format));
        const std::map<std::string, TTagMap> After = AllTags(Written);
        for (size_t i = 0; i < Run.size(); ++i) {
            SCOPED_TRACE(Run[i]);
            ASSERT_TRUE(Before.count(Run[i]) && After.count(Written[i]));
            const TTagMap& In = Before.at(Run[i]);
            const TTagMap& Out = After.at(Written[i]);
            std::string Faults;
            for (const auto& [Key, Value] : In) {
                const auto Found = Out.find(Key);
                if (Found == Out.end()) {
                    if (MayDiffer(Key, o.Format, false).empty())
                        Faults += "\n  lost " + Key + " = " + Value;
                } else if (Found->second != Value && MayDiffer(Key, o.Format, false).empty()) {
                    Faults += "\n  " + Key + " = " + Value + " became " + Found->second;
                }
            }
            for (const auto& [Key, Value] : Out)
                if (!In.count(Key) && MayDiffer(Key, o.Format, true).empty())
                    Faults += "\n  added " + Key + " = " + Value;
            EXPECT_TRUE(Faults.empty()) << Faults;

            // What may change is right: upright pictures say 1, the sizes are the output's.
            const auto Orientation = In.find("IFD0:Orientation");
            const bool KeptBlocks = o.Options == "--keep-jpeg-blocks";
            if (Orientation != In.end() && Out.count("IFD0:Orientation")) {
                EXPECT_EQ(Out.at("IFD0:Orientation"), KeptBlocks ? Orientation->second : "1");
            }
            if (In.count("XMP-tiff:Orientation") && !KeptBlocks) {
                EXPECT_EQ(Out.at("XMP-tiff:Orientation"), "1");
            }
            if (Out.count("ExifIFD:ExifImageWidth") && Out.count("Composite:ImageSize")) {
                EXPECT_EQ("\"" + Out.at("ExifIFD:ExifImageWidth") + " " +
                              Out.at("ExifIFD:ExifImageHeight") + "\"",
                          Out.at("Composite:ImageSize"));
            }
        }
    }
}

// --metadata no-gps: the GPS directory leaves every output holding EXIF, its bytes with it (the
// position is nowhere in the file), and everything else stays.
TEST_F(BatchMetaTest, NoGpsLeavesNoPositionBehind) {
    KORVO_REQUIRE_DIR(Photos, "shared photographs");
    const std::string In = *Photos + "/16_apple_iphone_6.jpg";
    if (!fs::exists(In)) GTEST_SKIP() << In << " not found";
    // The latitude's rationals as the camera stored them.
    TImageIO IO;
    IO.FileParams.JpegReadScale = 4;
    IO.LoadImageFile(In);
    const std::vector<uint8_t>& Block = IO.FileParams.ExifBlock;
    TSpanStream s(Block.data(), Block.size());
    bool Little = true;
    uint32_t First = 0;
    tiff::TTiffDirectory Main, Gps;
    ASSERT_TRUE(tiff::ReadTiffHeader(s, 0, Little, First) && Main.Load(s, 0, First, Little));
    ASSERT_TRUE(Gps.Load(s, 0, Main.SubDirectoryOffset(34853), Little));
    std::vector<uint8_t> Latitude;
    ASSERT_TRUE(Gps.GetBytes(2, Latitude, 64));
    ASSERT_EQ(Latitude.size(), 24u);

    const std::map<std::string, TTagMap> Before = AllTags({In});
    for (const std::string Format : {".JPG", ".TIF", ".WEBP", ".PNG"}) {
        SCOPED_TRACE(Format);
        const std::string Folder = Work + "nogps" + Format.substr(1) + "/";
        ASSERT_EQ(Batch({In}, Format, "bottom-right", Folder, "--metadata no-gps --resize 320"), 0);
        const std::string Out = OutputOf(In, Folder, Format);
        const TTagMap& Was = Before.at(In);
        const TTagMap Now = AllTags({Out})[Out];
        for (const auto& [Key, Value] : Was) {
            if (Key.rfind("GPS:", 0) == 0 || Key.find(":GPS") != std::string::npos) {
                EXPECT_EQ(Now.count(Key), 0u) << Key;
            } else if (MayDiffer(Key, Format, false).empty()) {
                EXPECT_TRUE(Now.count(Key) && Now.at(Key) == Value) << Key;
            }
        }
        const std::vector<uint8_t> Bytes = test::ReadFileBytes(Out);
        EXPECT_EQ(std::search(Bytes.begin(), Bytes.end(), Latitude.begin(), Latitude.end()),
                  Bytes.end())
            << "the latitude's bytes are still in the file";
    }
}

} // namespace
} // namespace korvo
