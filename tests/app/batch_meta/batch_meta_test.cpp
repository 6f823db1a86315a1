// korvo-watermark batch run as a program over real photographs, to JPEG and to TIFF: the camera
// fields that exiftool reads from the input come back from the output, photographs tagged as
// turned come out upright with orientation 1 and the watermark at the chosen corner as seen,
// and a JPEG without EXIF stays without. Skips when exiftool or the shared pictures are
// missing. A phone's HEIC, made in code, goes through to JPEG upright with its camera fields.
#include "io/heif/phone_fixture.h"
#include "io/image_io.h"
#include "support/picture_builders.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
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
    // the first input serving as the preview; returns the exit code.
    int Batch(const std::vector<std::string>& Inputs, const std::string& Format,
              const std::string& Anchor, const std::string& Out) {
        std::string Command =
            "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" KORVO_WATERMARK_EXE
            "' batch --text WWWW --size 14 --color '#ff00ff' --background '#ff00ff' --anchor " +
            Anchor + " --quality 95 --format " + Format + " --out '" + Out + "' --home '" + Work +
            "'";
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
