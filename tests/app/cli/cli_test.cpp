// korvo-watermark convert and info, run as a separate process: exit codes, messages, what is
// left on disk, the JSON report and the pixel dump.
#include "io/image_io.h"
#include "io/rgba_dump.h"
#include "support/picture_builders.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace korvo {
namespace {

namespace fs = std::filesystem;

// The fixture gives each test its own fresh scratch folder, made by mkdtemp and removed in
// TearDown. Run fills Out and Err from the child process. Listing lets tests assert that nothing
// stray was left behind.
class CliTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the string's writable buffer
        // is passed. A null result means no folder was made, and the test stops.
        std::string Template = (fs::temp_directory_path() / "korvo-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(Template.data()), nullptr);
        Dir = Template;
    }
    void TearDown() override {
        // The error_code overload reports failure through Ignored instead of throwing from
        // TearDown.
        std::error_code Ignored;
        fs::remove_all(Dir, Ignored);
    }

    std::string Path(const std::string& Name) const { return (Dir / Name).string(); }

    /// Runs the program with Args (each quoted), keeping stdout and stderr; returns the exit code.
    /// Env ("NAME=value ") is set for the program alone.
    int Run(const std::vector<std::string>& Args, const std::string& Env = "") {
        // KORVO_WATERMARK_EXE is a string literal joined at compile time. Env goes in front so the
        // shell sets those variables for this one command only. Single quotes around each argument
        // keep spaces and leading dashes intact.
        std::string Command = Env + "'" KORVO_WATERMARK_EXE "'";
        for (const std::string& a : Args) Command += " '" + a + "'";
        // Both streams go to files in the scratch folder. They are read back and deleted straight
        // away so that Listing never sees them.
        Command += " >'" + Path("stdout.txt") + "' 2>'" + Path("stderr.txt") + "'";
        const int Status = std::system(Command.c_str());
        Out = Slurp(Path("stdout.txt"));
        Err = Slurp(Path("stderr.txt"));
        fs::remove(Path("stdout.txt"));
        fs::remove(Path("stderr.txt"));
        // std::system returns a wait status, not the exit code. A child that did not exit
        // normally, for instance one killed by a signal, maps to -1, which never matches an
        // expected 0, 1 or 2.
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }

    static std::string Slurp(const std::string& FileName) {
        std::ifstream In(FileName, std::ios::binary);
        std::stringstream s;
        // Copies the whole file through its stream buffer, bytes as they are.
        s << In.rdbuf();
        return s.str();
    }

    /// Writes a smooth W x H picture (so a lossy round trip can be bounded) to FileName.
    void WritePicture(const std::string& FileName, int W, int H) {
        TImageIO IO;
        TPicture& P = *IO.TargetPicture();
        // The gradient runs from 0 at the left to 255 at the right, so for W = 33, column 16 gets
        // 16 * 255 / 32 = 127. The divisors W - 1 and H - 1 require both sizes to be at least 2.
        P.Define(W, H, pk24RGB);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                test::SetRGB(P, x, y,
                             MakeRGB(uint8_t(x * 255 / (W - 1)), uint8_t(y * 255 / (H - 1)), 90));
        IO.SaveImageFile(FileName);
        ASSERT_EQ(IO.ResultText(), "ok");
    }

    static std::vector<uint8_t> LoadRGBA(const std::string& FileName) {
        TImageIO IO;
        IO.LoadImageFile(FileName);
        EXPECT_EQ(IO.ResultText(), "ok") << FileName;
        // The picture comes back as RGBA bytes, so pictures of any pixel kind can be compared byte
        // for byte.
        return PictureToRGBA(*IO.TargetPicture());
    }

    /// Names in the scratch folder, hidden temporaries included.
    std::vector<std::string> Listing() const {
        std::vector<std::string> Names;
        // The directory iterator skips "." and "..". Sorting by bytes puts capitals first, so
        // "out.JPG" comes before "out.bmp" in the expected lists.
        for (const auto& e : fs::directory_iterator(Dir)) Names.push_back(e.path().filename());
        std::sort(Names.begin(), Names.end());
        return Names;
    }

    fs::path Dir;
    std::string Out, Err;
};

// PSNR is 10 * log10(255^2 * n / sum of squared differences). For example, a mean squared error of
// 6.5 gives 10 * log10(65025 / 6.5), about 40 dB. Identical inputs would divide by zero, so they
// return 99, which matches the "exact" marker in the case tables. Callers assert equal sizes
// first, because only a's length is walked.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double Sum = 0;
    for (size_t i = 0; i < a.size(); ++i) Sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return Sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / Sum);
}

TEST_F(CliTest, ConvertRoundTripsExactlyOrWithinAPsnrBound) {
    WritePicture(Path("in.bmp"), 33, 17);
    const std::vector<uint8_t> Original = LoadRGBA(Path("in.bmp"));
    struct TCase {
        const char* Out;
        std::vector<std::string> Options;
        double MinPsnr; // 99: exact
    } Cases[] = {
        {"out.png", {}, 99},
        {"out.bmp", {}, 99},
        {"out.JPG", {"--quality", "95", "--smoothing", "0"}, 35},
        {"low.jpg", {"--quality", "10"}, 20},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Out);
        std::vector<std::string> Args = {"convert", Path("in.bmp"), Path(c.Out)};
        Args.insert(Args.end(), c.Options.begin(), c.Options.end());
        // ASSERT stops the test here, so a failed convert is not followed by loading a file that
        // does not exist.
        ASSERT_EQ(Run(Args), 0) << Err;
        EXPECT_EQ(Err, "");
        const std::vector<uint8_t> Converted = LoadRGBA(Path(c.Out));
        ASSERT_EQ(Converted.size(), Original.size());
        // 99 means an exact byte comparison instead of a PSNR bound.
        if (c.MinPsnr == 99)
            EXPECT_EQ(Converted, Original);
        else
            EXPECT_GE(Psnr(Converted, Original), c.MinPsnr);
    }
    // Quality reaches the writer: the low-quality file is the smaller one.
    EXPECT_LT(fs::file_size(Path("low.jpg")), fs::file_size(Path("out.JPG")));
    // Only the input and the four outputs remain, so no hidden temporary files were left behind.
    EXPECT_EQ(Listing(),
              (std::vector<std::string>{"in.bmp", "low.jpg", "out.JPG", "out.bmp", "out.png"}));
}

// Every failure must exit with 1, name the offending file on stderr, and leave the folder exactly
// as it was, old files included.
TEST_F(CliTest, FailuresExitOneNameTheFileAndLeaveNoOutput) {
    WritePicture(Path("in.bmp"), 8, 8);
    std::ofstream(Path("bad.png")) << "not a picture";
    std::ofstream(Path("kept.png")) << "old";
    // A folder under an image name makes the final write into that path fail.
    fs::create_directory(Path("folder.png"));
    struct TCase {
        std::string In, Out, Named; // Named: the file the message must name
    } Cases[] = {
        {Path("missing.bmp"), Path("a.png"), "missing.bmp"},
        {Path("bad.png"), Path("b.png"), "bad.png"},
        {Path("in.bmp"), Path("c.jfif"), "c.jfif"},
        {Path("in.bmp"), Path("d.pcx"), "d.pcx"}, // a format without a writer here
        {Path("in.bmp"), Path("no-folder/e.png"), "e.png"},
        {Path("in.bmp"), Path("folder.png"), "folder.png"},
        {Path("missing.bmp"), Path("kept.png"), "missing.bmp"}, // an old output stays as it was
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.In + " -> " + c.Out);
        EXPECT_EQ(Run({"convert", c.In, c.Out}), 1);
        EXPECT_NE(Err.find(c.Named), std::string::npos) << Err;
        // The listing after each case shows that neither the output nor any hidden temporary was
        // created.
        EXPECT_EQ(Listing(),
                  (std::vector<std::string>{"bad.png", "folder.png", "in.bmp", "kept.png"}));
    }
    EXPECT_EQ(Slurp(Path("kept.png")), "old");
}

TEST_F(CliTest, PartialLoadWarnsAndStillConverts) {
    WritePicture(Path("cut.bmp"), 40, 40);
    // Halving the file leaves the header whole but cuts the pixel data short, which makes the load
    // partial rather than failed.
    fs::resize_file(Path("cut.bmp"), fs::file_size(Path("cut.bmp")) / 2);
    EXPECT_EQ(Run({"convert", Path("cut.bmp"), Path("out.png")}), 0);
    EXPECT_NE(Err.find("warning"), std::string::npos) << Err;
    EXPECT_NE(Err.find("cut.bmp"), std::string::npos) << Err;
    EXPECT_TRUE(fs::is_regular_file(Path("out.png")));
    EXPECT_EQ(Run({"info", Path("cut.bmp")}), 0);
    // info still exits with 0 and reports the partial load with its reason after "partial: ".
    EXPECT_NE(Out.find("\"LoadResult\": \"partial: "), std::string::npos) << Out;
}

TEST_F(CliTest, BadUsageExitsTwo) {
    WritePicture(Path("in.bmp"), 4, 4);
    // These cases cover a missing output, an extra operand, --quality without a value,
    // out-of-range values (0 and 101), trailing junk, an unknown option, info with no file,
    // --pixels with no path, and two files given to info.
    const std::vector<std::vector<std::string>> Cases = {
        {},
        {"frobnicate"},
        {"convert", Path("in.bmp")},
        {"convert", Path("in.bmp"), Path("a.png"), Path("b.png")},
        {"convert", Path("in.bmp"), Path("a.jpg"), "--quality"},
        {"convert", Path("in.bmp"), Path("a.jpg"), "--quality", "0"},
        {"convert", Path("in.bmp"), Path("a.jpg"), "--quality", "12x"},
        {"convert", Path("in.bmp"), Path("a.jpg"), "--smoothing", "101"},
        {"convert", Path("in.bmp"), Path("a.jpg"), "--fast"},
        {"info"},
        {"info", Path("in.bmp"), "--pixels"},
        {"info", Path("in.bmp"), Path("in.bmp")},
    };
    for (const auto& Args : Cases) {
        SCOPED_TRACE(testing::PrintToString(Args));
        EXPECT_EQ(Run(Args), 2);
        EXPECT_NE(Err.find("usage:"), std::string::npos);
    }
    // A usage error writes nothing at all, not even a partial output.
    EXPECT_EQ(Listing(), std::vector<std::string>{"in.bmp"});
}

TEST_F(CliTest, HelpAndVersionAnswerOnStdoutAndExitZero) {
    const struct {
        std::vector<std::string> Args;
        std::string Usage; // how stdout opens
    } Cases[] = {
        {{"--help"}, "usage: korvo-watermark [--home DIR]\n"},
        {{"-h"}, "usage: korvo-watermark [--home DIR]\n"},
        {{"convert", "--help"}, "usage: korvo-watermark convert IN OUT"},
        {{"info", "-h"}, "usage: korvo-watermark info FILE"},
        {{"batch", "--text", "x", "--help"}, "usage: korvo-watermark batch "},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        EXPECT_EQ(Run(c.Args), 0) << Err;
        // rfind with position 0 is a starts-with test on stdout.
        EXPECT_EQ(Out.rfind(c.Usage, 0), 0u) << Out;
        EXPECT_EQ(Err, "");
    }
    // The whole usage names every public subcommand, and no internal one.
    Run({"--help"});
    // The spaces around each name keep them from matching inside longer words.
    for (const char* Command : {" convert ", " info ", " batch ", "--version"})
        EXPECT_NE(Out.find(Command), std::string::npos) << Command;
    EXPECT_EQ(Out.find("demo"), std::string::npos) << Out;

    EXPECT_EQ(Run({"--version"}), 0);
    // KORVO_VERSION is joined as a literal, so the output must be exactly this one line.
    EXPECT_EQ(Out, "korvo-watermark " KORVO_VERSION "\n");
    // After "--" a "-h" is a file name.
    EXPECT_EQ(Run({"info", "--", "-h"}), 1);
    EXPECT_NE(Err.find("cannot read '-h'"), std::string::npos) << Err;
}

TEST_F(CliTest, InfoReportsTheLoadAsJsonAndDumpsRGBA) {
    WritePicture(Path("in.png"), 7, 3);
    ASSERT_EQ(Run({"info", Path("in.png"), "--pixels", Path("px.rgba")}), 0) << Err;
    for (const char* Key :
         {"\"LoadResult\": \"ok\"", "\"Width\": 7", "\"Height\": 3", "\"PixelKind\": \"pk24RGB\"",
          "\"HasAlpha\": false", "\"PixelWidth\": 7", "\"PixelHeight\": 3", "\"SampleBits\": ",
          "\"ChannelCount\": ", "\"ResolutionX\": ", "\"ResolutionY\": ", "\"SourceFormat\": 8"})
        EXPECT_NE(Out.find(Key), std::string::npos) << Key << "\n" << Out;
    EXPECT_EQ(Out.front(), '{');
    // Stdout holds exactly one JSON object with a trailing newline.
    EXPECT_EQ(Out.substr(Out.size() - 2), "}\n");
    // DetectedFormat is absent when the file's content matches its extension, and it is reported
    // below once they differ.
    EXPECT_EQ(Out.find("DetectedFormat"), std::string::npos) << Out;
    // A PNG saved under a JPEG name is read by its content, and info says so.
    fs::copy_file(Path("in.png"), Path("png.jpg"));
    ASSERT_EQ(Run({"info", Path("png.jpg")}), 0) << Err;
    EXPECT_NE(Out.find("\"DetectedFormat\": \"Portable Network Graphics\""), std::string::npos)
        << Out;
    EXPECT_NE(Out.find("\"Width\": 7"), std::string::npos) << Out;
    const std::string Pixels = Slurp(Path("px.rgba"));
    const std::vector<uint8_t> Expected = LoadRGBA(Path("in.png"));
    // 7 * 3 * 4 = 84 bytes: four bytes per pixel and no header.
    ASSERT_EQ(Pixels.size(), size_t(7 * 3 * 4));
    // The size was asserted first, so this three-iterator std::equal cannot read past the end of
    // Pixels.
    EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(),
                           reinterpret_cast<const uint8_t*>(Pixels.data())));

    EXPECT_EQ(Run({"info", Path("missing.png"), "--pixels", Path("px2.rgba")}), 1);
    // Even when the load fails, info still prints its JSON, with the system's reason in
    // LoadResult.
    EXPECT_NE(Out.find("\"LoadResult\": \"failed: No such file or directory\""), std::string::npos)
        << Out;
    EXPECT_NE(Err.find("missing.png"), std::string::npos);
    // No pixel dump is written when the load failed.
    EXPECT_FALSE(fs::exists(Path("px2.rgba")));
}

// libheif with its codec libraries, and OpenJPEG, are costly to load: only the files that need
// them bring them in.
TEST_F(CliTest, CodecLibrariesAreLoadedOnlyForTheirFiles) {
    // These pictures are written inside the test process. Only the child process's loader trace
    // below is examined.
    for (const char* Name : {"in.png", "in.webp", "in.avif"}) WritePicture(Path(Name), 16, 8);
    const auto Data = test::TestDataDir();
    KORVO_REQUIRE_DIR(Data, "KORVO_TESTDATA");
    const struct {
        std::string File;
        bool Heif, Jp2;
    } Cases[] = {
        {Path("in.png"), false, false},
        {Path("in.webp"), false, false},
        {Path("in.avif"), true, false},
        {*Data + "/jp2/opj-basn6a08.jp2", false, true},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.File);
        // The dynamic loader names every library it opens on stderr.
        ASSERT_EQ(Run({"info", c.File}, "LD_DEBUG=files "), 0) << Err;
        // Finding libc proves the trace is active, so a missing libheif line really means libheif
        // was not opened.
        EXPECT_NE(Err.find("file=libc.so.6"), std::string::npos) << "no loader trace";
        EXPECT_EQ(Err.find("file=libheif.so.1") != std::string::npos, c.Heif);
        EXPECT_EQ(Err.find("file=libopenjp2.so.7") != std::string::npos, c.Jp2);
    }
}

// A libheif.so.1 that is no library, found first on the library path, stands for a missing or
// broken libheif: HEIF and AVIF reads and writes fail with the reason, the rest works.
TEST_F(CliTest, WithoutLibheifHeifFilesFailWithTheReasonAndOtherFormatsWork) {
    WritePicture(Path("in.avif"), 16, 8);
    WritePicture(Path("in.png"), 16, 8);
    fs::create_directory(Path("lib"));
    std::ofstream(Path("lib/libheif.so.1")) << "not a library\n";
    const std::string Env = "LD_LIBRARY_PATH='" + Path("lib") + "' ";
    const std::string Reason = "HEIF and AVIF need libheif, which cannot be loaded: ";

    EXPECT_EQ(Run({"info", Path("in.avif")}, Env), 1);
    // Only the prefix is matched, because the loader's own error text follows the colon.
    EXPECT_NE(Out.find("\"LoadResult\": \"failed: " + Reason), std::string::npos) << Out;
    EXPECT_EQ(Run({"convert", Path("in.png"), Path("out.avif")}, Env), 1);
    EXPECT_NE(Err.find(Reason), std::string::npos) << Err;
    // The failed write leaves no output file behind.
    EXPECT_FALSE(fs::exists(Path("out.avif")));
    EXPECT_EQ(Run({"convert", Path("in.png"), Path("out.webp")}, Env), 0) << Err;
}

TEST_F(CliTest, TiffCompressionNamesReachTheWriterAndFramesPickThePage) {
    WritePicture(Path("rgb.bmp"), 33, 17);
    {
        TImageIO IO;
        // A 37 x 11 one-bit gray picture, the only kind of source used below for the fax
        // compressions.
        IO.TargetPicture()->CopyFrom(*test::MakePicture(pk1g, 37, 11));
        IO.FileParams.SampleBits = 1; // the writers take the depth from the parameters
        IO.FileParams.ChannelCount = 1;
        IO.SaveImageFile(Path("bw.bmp"));
        ASSERT_EQ(IO.ResultText(), "ok");
    }
    struct TCase {
        const char* Name;
        const char* Source;
        // The match below includes a trailing comma, so a code such as 5 cannot match a longer
        // number that begins with it.
        int Code;       // TiffCompression the reader reports for the written file
        double MinPsnr; // 99: exact
    } Cases[] = {
        {"none", "rgb.bmp", 0, 99},    {"lzw", "rgb.bmp", 5, 99},  {"packbits", "rgb.bmp", 8, 99},
        {"deflate", "rgb.bmp", 9, 99}, {"jpeg", "rgb.bmp", 7, 30}, {"lzw", "bw.bmp", 5, 99},
        {"fax3", "bw.bmp", 2, 99},     {"fax4", "bw.bmp", 4, 99},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + c.Source);
        // The name joins the compression and the source, for example "lzw-bw.bmp.tif", so the two
        // lzw cases do not overwrite each other.
        const std::string File = Path(std::string(c.Name) + "-" + c.Source + ".tif");
        ASSERT_EQ(Run({"convert", Path(c.Source), File, "--compression", c.Name}), 0) << Err;
        ASSERT_EQ(Run({"info", File}), 0) << Err;
        EXPECT_NE(Out.find("\"TiffCompression\": " + std::to_string(c.Code) + ","),
                  std::string::npos)
            << Out;
        const std::vector<uint8_t> Original = LoadRGBA(Path(c.Source));
        const std::vector<uint8_t> Converted = LoadRGBA(File);
        ASSERT_EQ(Converted.size(), Original.size());
        if (c.MinPsnr == 99)
            EXPECT_EQ(Converted, Original);
        else
            EXPECT_GE(Psnr(Converted, Original), c.MinPsnr);
    }
    // An unknown compression name is a usage error (2), not a write failure (1).
    EXPECT_EQ(Run({"convert", Path("rgb.bmp"), Path("x.tif"), "--compression", "lzma"}), 2);

    // --frame reads that page of a three-page file (10 x 10, 10 x 10, 20 x 20) for both commands.
    const auto Data = test::TestDataDir();
    KORVO_REQUIRE_DIR(Data, "KORVO_TESTDATA");
    const std::string Multi = *Data + "/tiff/pil-multipage.tiff";
    // Frames count from 0, so frame 2 is the third page, the 20 x 20 one. --frame is also accepted
    // before the operands.
    ASSERT_EQ(Run({"convert", "--frame", "2", Multi, Path("page2.tif")}), 0) << Err;
    ASSERT_EQ(Run({"info", Path("page2.tif")}), 0) << Err;
    EXPECT_NE(Out.find("\"Width\": 20,"), std::string::npos) << Out;
    ASSERT_EQ(Run({"info", "--frame", "1", Multi, "--pixels", Path("p1.rgba")}), 0) << Err;
    EXPECT_NE(Out.find("\"FrameCount\": 3,"), std::string::npos) << Out;
    ASSERT_EQ(Run({"info", Multi, "--pixels", Path("p0.rgba")}), 0) << Err;
    // Without --frame the first page is read: 10 x 10 x 4 = 400 bytes.
    EXPECT_EQ(Slurp(Path("p0.rgba")).size(), size_t(10 * 10 * 4));
    // Pages 0 and 1 have the same size, so differing bytes show that --frame 1 really read another
    // page.
    EXPECT_NE(Slurp(Path("p0.rgba")), Slurp(Path("p1.rgba")));
    // Frame 3 does not exist in a three-page file, so the load fails with 1 rather than a usage
    // error.
    EXPECT_EQ(Run({"info", "--frame", "3", Multi}), 1);
    EXPECT_NE(Err.find("pil-multipage.tiff"), std::string::npos) << Err;
}

// --lossless and --quality reach the WebP writer, --speed the AVIF writer; info reports what the
// readers found; --frame picks a HEIF top-level image.
TEST_F(CliTest, WebpAndAvifOptionsReachTheWritersAndInfoReportsThem) {
    WritePicture(Path("in.bmp"), 64, 48);
    const std::vector<uint8_t> Original = LoadRGBA(Path("in.bmp"));
    struct TCase {
        std::vector<std::string> Options;
        const char* Output;
        const char* Fact; // in info's JSON
        double MinPsnr;   // 99: exact
    } Cases[] = {
        {{"--lossless"}, "a.webp", "\"WebpBitstream\": 2,", 99},
        {{"--quality", "90"}, "b.webp", "\"WebpBitstream\": 1,", 35},
        {{"--quality", "90", "--speed", "9"}, "c.avif", "\"HeifBrand\": \"avif\",", 35},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Output);
        std::vector<std::string> Args = {"convert", Path("in.bmp"), Path(c.Output)};
        Args.insert(Args.end(), c.Options.begin(), c.Options.end());
        ASSERT_EQ(Run(Args), 0) << Err;
        ASSERT_EQ(Run({"info", Path(c.Output)}), 0) << Err;
        EXPECT_NE(Out.find(c.Fact), std::string::npos) << Out;
        EXPECT_NE(Out.find("\"FrameCount\": 1,"), std::string::npos) << Out;
        const std::vector<uint8_t> Converted = LoadRGBA(Path(c.Output));
        if (c.MinPsnr == 99) {
            EXPECT_EQ(Converted, Original);
        } else {
            EXPECT_GE(Psnr(Converted, Original), c.MinPsnr);
        }
    }
    // 10 is just past the accepted 0 to 9, so this is a usage error with exit code 2.
    EXPECT_EQ(Run({"convert", Path("in.bmp"), Path("d.avif"), "--speed", "10"}), 2);
    EXPECT_NE(Err.find("--speed needs a whole number from 0 to 9"), std::string::npos) << Err;

    const auto Data = test::TestDataDir();
    KORVO_REQUIRE_DIR(Data, "KORVO_TESTDATA");
    const std::string Heic = *Data + "/heif/lheif-example.heic";
    // This file holds two top-level images, and --frame 1 selects the second of them.
    ASSERT_EQ(Run({"info", "--frame", "1", Heic}), 0) << Err;
    EXPECT_NE(Out.find("\"FrameCount\": 2,"), std::string::npos) << Out;
    EXPECT_NE(Out.find("\"HeifFrameIndex\": 1"), std::string::npos) << Out;
    // Index 2 is one past the last image, and the message gives the image count.
    EXPECT_EQ(Run({"info", "--frame", "2", Heic}), 1);
    EXPECT_NE(Err.find("image 2 is not in the file (2 images)"), std::string::npos) << Err;
}

} // namespace
} // namespace korvo
