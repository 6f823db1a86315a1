// Agreement with libtiff's command-line tools (Debian libtiff-tools): files this writer makes
// pass tiffinfo -D cleanly and decode with libtiff to our pixels; the lossless files of the
// shared test pictures decode here as libtiff decodes them. Skipped when the tools are absent.
#include "io/rgba_dump.h"
#include "support/file_bytes.h"
#include "support/picture_builders.h"
#include "support/test_paths.h"
#include "tiff_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace korvo {
namespace {

namespace fs = std::filesystem;

bool HaveTool(const char* Name) {
    return std::system((std::string("command -v ") + Name + " >/dev/null 2>&1").c_str()) == 0;
}

void WriteFile(const fs::path& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// Runs a command; returns its exit status and its output (stdout and stderr).
int RunTool(const std::string& Command, std::string& Output) {
    fs::path Log =
        fs::temp_directory_path() / ("korvo-tiff-" + std::to_string(::getpid()) + ".log");
    int rc = std::system((Command + " >'" + Log.string() + "' 2>&1").c_str());
    std::vector<uint8_t> b = test::ReadFileBytes(Log);
    Output.assign(b.begin(), b.end());
    fs::remove(Log);
    return rc;
}

struct TTempDir {
    fs::path Path;
    TTempDir() {
        Path = fs::temp_directory_path() /
               ("korvo-tiff-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
        fs::create_directories(Path);
    }
    ~TTempDir() { fs::remove_all(Path); }
};

TEST(TiffLibtiff, WrittenFilesPassTiffinfoAndDecodeAlike) {
    if (!HaveTool("tiffinfo") || !HaveTool("tiffcp")) GTEST_SKIP() << "libtiff-tools not installed";
    TTempDir Dir;
    struct TCase {
        const char* Name;
        TPixelKind Kind;
        int Compression, SampleBits, Channels;
        bool Alpha;
        bool Lossy;
    } Cases[] = {
        {"rgb-none", pk24RGB, 0, 8, 3, false, false},
        {"rgb-lzw", pk24RGB, 5, 8, 3, false, false},
        {"rgba-lzw", pk24RGB, 5, 8, 3, true, false},
        {"rgba-none", pk24RGB, 0, 8, 3, true, false},
        {"rgba-deflate", pk24RGB, 9, 8, 3, true, false},
        {"rgb-packbits", pk24RGB, 8, 8, 3, false, false},
        {"rgb-deflate", pk24RGB, 9, 8, 3, false, false},
        {"palette8-lzw", pk24RGB, 5, 8, 1, false, false},
        {"palette4", pk24RGB, 0, 4, 1, false, false},
        {"bilevel-g4", pk1g, 4, 1, 1, false, false},
        {"bilevel-g3", pk1g, 2, 1, 1, false, false},
        {"bilevel-g3-2d", pk1g, 3, 1, 1, false, false},
        {"bilevel-mh", pk1g, 1, 1, 1, false, false},
        {"bilevel-none", pk1g, 0, 1, 1, false, false},
        {"rgb-jpeg", pk24RGB, 7, 8, 3, false, true},
        {"rgb-jpeg-old", pk24RGB, 6, 8, 3, false, true},
        {"rgb48", pkRGB48, 0, 16, 3, false, false},
        {"cmyk", pkCMYK, 5, 8, 4, false, false},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        auto Pic =
            c.Kind == pk24RGB ? test::Photo(61, 37, c.Alpha) : test::MakePicture(c.Kind, 61, 37);
        TIOParams P;
        P.TiffCompression = uint8_t(c.Compression);
        P.SampleBits = c.SampleBits;
        P.ChannelCount = c.Channels;
        TIOStatus St;
        std::vector<uint8_t> Bytes = test::WriteTiffBytes(*Pic, P, &St);
        ASSERT_EQ(St.StopFlag, 0) << St.Reason;
        fs::path File = Dir.Path / (std::string(c.Name) + ".tif");
        WriteFile(File, Bytes);
        std::string Out;
        EXPECT_EQ(RunTool("tiffinfo -D '" + File.string() + "'", Out), 0) << Out;
        EXPECT_EQ(Out.find("Warning"), std::string::npos) << Out;
        EXPECT_EQ(Out.find("Error"), std::string::npos) << Out;
        // libtiff's uncompressed copy must hold the pixels our reader finds in our file.
        fs::path Plain = Dir.Path / (std::string(c.Name) + "-plain.tif");
        ASSERT_EQ(RunTool("tiffcp -c none '" + File.string() + "' '" + Plain.string() + "'", Out),
                  0)
            << Out;
        auto Ours = test::ReadTiffBytes(Bytes);
        auto Theirs = test::ReadTiffBytes(test::ReadFileBytes(Plain));
        ASSERT_EQ(Ours->Status.StopFlag, 0) << Ours->Status.Reason;
        ASSERT_EQ(Theirs->Status.StopFlag, 0) << Theirs->Status.Reason;
        auto A = PictureToRGBA(*Ours->Picture), B = PictureToRGBA(*Theirs->Picture);
        ASSERT_EQ(A.size(), B.size());
        if (!c.Lossy) {
            EXPECT_TRUE(A == B);
        } else {
            double Err = 0;
            for (size_t i = 0; i < A.size(); ++i)
                Err += (double(A[i]) - B[i]) * (double(A[i]) - B[i]);
            double Psnr = Err == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(A.size()) / Err);
            EXPECT_GE(Psnr, 35.0);
        }
    }
}

// libtiff's LZW, one strip per picture: noise fills the table many times over (clear codes
// mid-strip, every code width) and flat bands make long strings and the code-equals-count case.
TEST(TiffLibtiff, LibtiffLzwStripsDecodeAlike) {
    if (!HaveTool("tiffcp")) GTEST_SKIP() << "libtiff-tools not installed";
    TTempDir Dir;
    auto Pic = test::MakePicture(pk24RGB, 301, 203);
    uint32_t Seed = 12345;
    for (int y = 0; y < Pic->Height(); ++y)
        for (int x = 0; x < Pic->Width(); ++x) {
            Seed = Seed * 1103515245u + 12345u;
            const uint8_t v = (y / 20) % 2 ? uint8_t(Seed >> 24) : uint8_t(x / 50 * 40);
            test::SetRGB(*Pic, x, y, MakeRGB(v, uint8_t(v ^ 0x5A), uint8_t(y)));
        }
    TIOParams P;
    P.TiffCompression = 0;
    TIOStatus St;
    const std::vector<uint8_t> Plain = test::WriteTiffBytes(*Pic, P, &St);
    ASSERT_EQ(St.StopFlag, 0) << St.Reason;
    WriteFile(Dir.Path / "plain.tif", Plain);
    const std::vector<uint8_t> Want = PictureToRGBA(*test::ReadTiffBytes(Plain)->Picture);
    for (const char* Scheme : {"lzw", "lzw:2"}) {
        SCOPED_TRACE(Scheme);
        const fs::path File = Dir.Path / "lzw.tif";
        std::string Out;
        ASSERT_EQ(RunTool(std::string("tiffcp -r 1000 -c ") + Scheme + " '" +
                              (Dir.Path / "plain.tif").string() + "' '" + File.string() + "'",
                          Out),
                  0)
            << Out;
        auto Read = test::ReadTiffBytes(test::ReadFileBytes(File));
        ASSERT_EQ(Read->Status.StopFlag, 0) << Read->Status.Reason;
        EXPECT_FALSE(Read->Status.Partial) << Read->Status.Reason;
        EXPECT_TRUE(PictureToRGBA(*Read->Picture) == Want);
    }
}

// Separate planes of a single sample are the chunky layout: a bilevel, 4-bit or 8-bit grey
// picture marked "planar" reads as it does unmarked (it once read blank below 8 bits).
TEST(TiffReader, SingleSamplePlanarFilesReadAsChunky) {
    for (const int Bits : {1, 4, 8}) {
        SCOPED_TRACE(Bits);
        auto Pic = test::MakePicture(Bits == 1 ? pk1g : pk8g, 37, 11);
        TIOParams P;
        P.TiffCompression = 0;
        P.SampleBits = Bits;
        P.ChannelCount = 1;
        TIOStatus St;
        const std::vector<uint8_t> Chunky = test::WriteTiffBytes(*Pic, P, &St);
        ASSERT_EQ(St.StopFlag, 0) << St.Reason;
        // PlanarConfiguration (284) set to 2 in the little-endian file's one directory.
        std::vector<uint8_t> Planar = Chunky;
        ASSERT_EQ(Planar[0], 'I');
        const auto Get = [&](size_t At, int Bytes) {
            uint32_t v = 0;
            for (int i = Bytes - 1; i >= 0; --i) v = v << 8 | Planar[At + size_t(i)];
            return v;
        };
        const size_t Ifd = Get(4, 4);
        bool Found = false;
        for (size_t e = 0; e < Get(Ifd, 2); ++e) {
            const size_t Entry = Ifd + 2 + 12 * e;
            if (Get(Entry, 2) == 284) Planar[Entry + 8] = 2, Found = true;
        }
        ASSERT_TRUE(Found);
        auto Read = test::ReadTiffBytes(Planar);
        ASSERT_EQ(Read->Status.StopFlag, 0) << Read->Status.Reason;
        EXPECT_TRUE(PictureToRGBA(*Read->Picture) ==
                    PictureToRGBA(*test::ReadTiffBytes(Chunky)->Picture));
    }
}

// The lossless files of the shared test pictures: our decode equals our decode of libtiff's
// uncompressed copy (which takes compression, predictor, fill order and tiles out of play).
TEST(TiffLibtiff, SharedFilesDecodeAsLibtiffDecodesThem) {
    if (!HaveTool("tiffcp")) GTEST_SKIP() << "libtiff-tools not installed";
    const auto Data = test::TestDataDir();
    KORVO_REQUIRE_DIR(Data, "test data");
    TTempDir Dir;
    int Compared = 0;
    for (const auto& Entry : fs::directory_iterator(*Data + "/tiff")) {
        const std::string Name = Entry.path().filename().string();
        std::vector<uint8_t> Bytes = test::ReadFileBytes(Entry.path());
        auto Ours = test::ReadTiffBytes(Bytes);
        if (Ours->Status.StopFlag || Ours->Status.Partial) continue;
        if (int64_t(Ours->Picture->Width()) * Ours->Picture->Height() > (int64_t(1) << 22))
            continue; // keep the suite quick: the big pages are covered by the manifest test
        int C = Ours->Params.TiffCompression;
        if (C == 6 || C == 7 || C == 11) continue;       // lossy or not ours to compare
        if (Ours->Params.TiffPhotometric == 6) continue; // libtiff keeps YCbCr samples as they are
        fs::path Plain = Dir.Path / "plain.tif";
        std::string Out;
        if (RunTool("tiffcp -c none -p contig '" + Entry.path().string() + "' '" + Plain.string() +
                        "'",
                    Out) != 0)
            continue;
        auto Theirs = test::ReadTiffBytes(test::ReadFileBytes(Plain));
        if (Theirs->Status.StopFlag) continue;
        SCOPED_TRACE(Name);
        ++Compared;
        EXPECT_TRUE(PictureToRGBA(*Ours->Picture) == PictureToRGBA(*Theirs->Picture));
    }
    EXPECT_GT(Compared, 40);
}

} // namespace
} // namespace korvo
