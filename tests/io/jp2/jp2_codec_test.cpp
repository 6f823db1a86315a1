// JPEG 2000 reader: recognition by the bytes whatever the extension, precision scaling, 1-bit
// grey, subsampled chroma placed by its origin, alpha, the JP2 resolution box, sizes refused
// before decoding, OpenJPEG errors, and every JPEG 2000 file of the shared test data (silently).
// Fixtures are made in code with OpenJPEG's encoder, lossless, so pixels compare exactly.
#include "io/image_io.h"
#include "io/io_params.h"
#include "io/jp2/jp2_codec.h"
#include "io/rgba_dump.h"

#include "io/dispatch/dispatch_support.h"
#include "support/file_bytes.h"
#include "support/manifest.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

/// One component of a fixture: its precision, subsampling and sample at (column, row) of the
/// component's own grid.
struct TComponent {
    int Precision = 8;
    int Dx = 1, Dy = 1;
    std::function<int(int, int)> Sample = [](int, int) { return 0; };
    bool Alpha = false;
};

struct TFixture {
    int Width = 4, Height = 4; // image area on the reference grid
    int X0 = 0, Y0 = 0;        // its origin
    OPJ_COLOR_SPACE ColorSpace = OPJ_CLRSPC_UNSPECIFIED;
    bool Jp2 = true; // false: a bare code stream
    std::vector<TComponent> Components;
};

/// Encodes the fixture losslessly with OpenJPEG and returns the file's bytes.
std::vector<uint8_t> Encode(const TFixture& f, const std::string& Scratch) {
    std::vector<opj_image_cmptparm_t> Params(f.Components.size());
    for (size_t i = 0; i < Params.size(); ++i) {
        const TComponent& c = f.Components[i];
        Params[i] = {};
        Params[i].dx = OPJ_UINT32(c.Dx);
        Params[i].dy = OPJ_UINT32(c.Dy);
        Params[i].x0 = OPJ_UINT32(f.X0);
        Params[i].y0 = OPJ_UINT32(f.Y0);
        Params[i].w = OPJ_UINT32((f.X0 + f.Width + c.Dx - 1) / c.Dx - (f.X0 + c.Dx - 1) / c.Dx);
        Params[i].h = OPJ_UINT32((f.Y0 + f.Height + c.Dy - 1) / c.Dy - (f.Y0 + c.Dy - 1) / c.Dy);
        Params[i].prec = OPJ_UINT32(c.Precision);
    }
    opj_image_t* Image = opj_image_create(OPJ_UINT32(Params.size()), Params.data(), f.ColorSpace);
    if (!Image) return {};
    Image->x0 = OPJ_UINT32(f.X0);
    Image->y0 = OPJ_UINT32(f.Y0);
    Image->x1 = OPJ_UINT32(f.X0 + f.Width);
    Image->y1 = OPJ_UINT32(f.Y0 + f.Height);
    for (size_t i = 0; i < Params.size(); ++i) {
        opj_image_comp_t& c = Image->comps[i];
        c.alpha = f.Components[i].Alpha ? 1 : 0;
        for (OPJ_UINT32 y = 0; y < c.h; ++y)
            for (OPJ_UINT32 x = 0; x < c.w; ++x)
                c.data[y * c.w + x] = f.Components[i].Sample(int(x), int(y));
    }
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = 0; // lossless
    p.cp_disto_alloc = 1;
    p.numresolution = 1;
    p.tcp_mct = 0;
    opj_codec_t* Codec = opj_create_compress(f.Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_stream_t* Stream = opj_stream_create_default_file_stream(Scratch.c_str(), OPJ_FALSE);
    const bool Ok = Codec && Stream && opj_setup_encoder(Codec, &p, Image) &&
                    opj_start_compress(Codec, Image, Stream) && opj_encode(Codec, Stream) &&
                    opj_end_compress(Codec, Stream);
    if (Stream) opj_stream_destroy(Stream);
    if (Codec) opj_destroy_codec(Codec);
    opj_image_destroy(Image);
    return Ok ? ReadFileBytes(Scratch) : std::vector<uint8_t>();
}

struct TLoaded {
    std::unique_ptr<TPicture> Picture = std::make_unique<TPicture>();
    TIOParams Params;
    TIOStatus Status;
    std::string Result() const { return Status.StopFlag ? "failed: " + Status.Reason : "ok"; }
    uint32_t Rgba(int x, int y) {
        const std::vector<uint8_t> v = PictureToRGBA(*Picture);
        const size_t i = (size_t(y) * size_t(Picture->Width()) + size_t(x)) * 4;
        return uint32_t(v[i]) << 24 | uint32_t(v[i + 1]) << 16 | uint32_t(v[i + 2]) << 8 | v[i + 3];
    }
};

TLoaded Load(const std::vector<uint8_t>& Bytes, bool CodeStreamName = false) {
    TLoaded r;
    TMemoryStream Stream(Bytes);
    TProgressContext Context;
    Context.Status = &r.Status;
    (CodeStreamName ? J2kCodec() : Jp2Codec()).Read(Stream, *r.Picture, r.Params, Context);
    return r;
}

class Jp2Read : public testing::Test {
protected:
    TTempDir Dir;
    std::vector<uint8_t> Make(const TFixture& f) {
        std::vector<uint8_t> b = Encode(f, Dir / (f.Jp2 ? "scratch.jp2" : "scratch.j2k"));
        EXPECT_FALSE(b.empty()) << "the encoder failed";
        return b;
    }
};

// Grey of any precision keeps its top 8 bits; 1-bit grey reads as pk1g; RGB and an alpha
// channel map one to one.
TEST_F(Jp2Read, PrecisionsAndChannels) {
    struct TCase {
        const char* Name;
        TFixture Fixture;
        TPixelKind Kind;
        int SampleBits, Channels;
        uint32_t Pixel10; // RGBA of picture pixel (1, 0)
    };
    auto Grey = [](int Precision, int Value) {
        TFixture f;
        f.Components = {{Precision, 1, 1, [=](int x, int) { return x == 1 ? Value : 0; }}};
        return f;
    };
    TFixture Rgba;
    Rgba.ColorSpace = OPJ_CLRSPC_SRGB;
    Rgba.Components = {{8, 1, 1, [](int, int) { return 10; }},
                       {8, 1, 1, [](int, int) { return 20; }},
                       {8, 1, 1, [](int, int) { return 30; }},
                       {8, 1, 1, [](int x, int) { return x == 1 ? 0 : 255; }, true}};
    TFixture Unspecified3 = Rgba;
    Unspecified3.ColorSpace = OPJ_CLRSPC_UNSPECIFIED;
    Unspecified3.Jp2 = false;
    Unspecified3.Components.pop_back();
    const TCase Cases[] = {
        {"12-bit grey", Grey(12, 0xABC), pk24RGB, 12, 1, 0xABABABFFu},
        {"4-bit grey", Grey(4, 0xA), pk24RGB, 4, 1, 0xA0A0A0FFu},
        {"16-bit grey", Grey(16, 0x1234), pk24RGB, 16, 1, 0x121212FFu},
        {"1-bit grey", Grey(1, 1), pk1g, 1, 1, 0xFFFFFFFFu},
        {"RGB with alpha", Rgba, pk24RGB, 8, 3, 0x0A141E00u},
        {"three unspecified components", Unspecified3, pk24RGB, 8, 3, 0x0A141EFFu},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TLoaded r = Load(Make(c.Fixture));
        ASSERT_EQ(r.Result(), "ok");
        EXPECT_EQ(r.Picture->PixelKind(), c.Kind);
        EXPECT_EQ(r.Picture->Width(), 4);
        EXPECT_EQ(r.Params.SampleBits, c.SampleBits);
        EXPECT_EQ(r.Params.ChannelCount, c.Channels);
        EXPECT_EQ(r.Params.PixelWidth, 4);
        EXPECT_EQ(r.Rgba(1, 0), c.Pixel10);
        EXPECT_EQ(r.Rgba(0, 0) & 0xFF, 0xFFu);
        EXPECT_EQ(r.Params.ResolutionX, 300);
    }
}

// Subsampled chroma covers its block, placed by the image origin: with the image starting at
// grid position 1 the first chroma sample lies at grid 2 and 3, picture columns 1 and 2 (and
// column 0, left of it); sample k covers columns 2k + 1 and 2k + 2. Rows likewise.
TEST_F(Jp2Read, SubsampledChromaFollowsTheOrigin) {
    TFixture f;
    f.Width = 6, f.Height = 4, f.X0 = 1, f.Y0 = 1;
    f.ColorSpace = OPJ_CLRSPC_SYCC;
    f.Components = {{8, 1, 1, [](int, int) { return 128; }},
                    {8, 2, 2, [](int, int) { return 128; }},
                    {8, 2, 2, [](int x, int y) { return 128 + 10 * x + 40 * y; }}};
    TLoaded r = Load(Make(f));
    ASSERT_EQ(r.Result(), "ok");
    ASSERT_EQ(r.Picture->Width(), 6);
    ASSERT_EQ(r.Picture->Height(), 4);
    EXPECT_EQ(r.Params.ChannelCount, 3);
    // Red = Y + round(1.402 x (Cr - 128)).
    const int Columns[6] = {0, 0, 0, 1, 1, 2}, Rows[4] = {0, 0, 0, 1};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const int Cr = 10 * Columns[x] + 40 * Rows[y];
            const int Red = std::min(255, 128 + int(std::nearbyint(1.402 * Cr)));
            EXPECT_EQ(r.Rgba(x, y) >> 24, uint32_t(Red)) << x << "," << y;
        }
}

// The bytes decide between a JP2 file and a bare code stream, not the name.
TEST_F(Jp2Read, RecognisedByTheBytesWhateverTheName) {
    TFixture f;
    f.Components = {{8, 1, 1, [](int x, int y) { return x * 16 + y; }}};
    const std::vector<uint8_t> Jp2 = Make(f);
    f.Jp2 = false;
    const std::vector<uint8_t> Stream = Make(f);
    ASSERT_EQ(Jp2[4], 'j');
    ASSERT_EQ(Stream[0], 0xFF);
    for (const auto* Bytes : {&Jp2, &Stream})
        for (bool CodeStreamName : {false, true}) {
            TLoaded r = Load(*Bytes, CodeStreamName);
            ASSERT_EQ(r.Result(), "ok");
            EXPECT_EQ(r.Rgba(3, 2), 0x323232FFu);
        }
    WriteBytes(Dir / "stream.jp2", Stream);
    WriteBytes(Dir / "file.j2k", Jp2);
    for (const char* Name : {"stream.jp2", "file.j2k"}) {
        TImageIO IO;
        IO.LoadImageFile(Dir / Name);
        EXPECT_EQ(IO.ResultText(), "ok") << Name;
    }
    EXPECT_EQ(Load({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Result(),
              "failed: not a JPEG 2000 file");
}

// The capture resolution box of a JP2 header gives the resolution; without one it is 300.
TEST_F(Jp2Read, ResolutionBox) {
    TFixture f;
    f.Components = {{8, 1, 1, [](int, int) { return 7; }}};
    std::vector<uint8_t> File = Make(f);
    // Append "res " holding "resc" (3780 pixels per metre across, 11811 down) to the jp2h box.
    size_t At = 0;
    while (At + 8 <= File.size() && std::string(File.begin() + std::ptrdiff_t(At) + 4,
                                                File.begin() + std::ptrdiff_t(At) + 8) != "jp2h")
        At += size_t(File[At]) << 24 | size_t(File[At + 1]) << 16 | size_t(File[At + 2]) << 8 |
              File[At + 3];
    ASSERT_LT(At + 8, File.size());
    const uint32_t Length = uint32_t(File[At]) << 24 | uint32_t(File[At + 1]) << 16 |
                            uint32_t(File[At + 2]) << 8 | File[At + 3];
    const std::vector<uint8_t> Res = {0, 0, 0,    26,   'r', 'e', 's', ' ',  0,
                                      0, 0, 18,   'r',  'e', 's', 'c', 0x2E, 0x23,
                                      0, 1, 0x0E, 0xC4, 0,   1,   0,   0};
    File.insert(File.begin() + std::ptrdiff_t(At + Length), Res.begin(), Res.end());
    File[At + 3] = uint8_t(Length + 26); // jp2h boxes of fixtures are short
    TLoaded r = Load(File);
    ASSERT_EQ(r.Result(), "ok");
    EXPECT_EQ(r.Params.ResolutionX, 96);
    EXPECT_EQ(r.Params.ResolutionY, 300);
}

// Sizes the file cannot back are refused before OpenJPEG allocates; its own errors carry its
// message; nothing is printed.
TEST_F(Jp2Read, RefusalsAndErrors) {
    TFixture f;
    f.Jp2 = false;
    f.Components = {{8, 1, 1, [](int x, int) { return x; }}};
    const std::vector<uint8_t> Good = Make(f);
    auto WithSize = [&](uint32_t Width, uint32_t Height) {
        std::vector<uint8_t> b = Good;
        // SIZ: FF51, Lsiz, Rsiz, then Xsiz at 8, Ysiz at 12, ..., XTsiz at 24, YTsiz at 28.
        for (int k = 0; k < 4; ++k) {
            b[size_t(8 + k)] = b[size_t(24 + k)] = uint8_t(Width >> (24 - 8 * k));
            b[size_t(12 + k)] = b[size_t(28 + k)] = uint8_t(Height >> (24 - 8 * k));
        }
        return b;
    };
    // 4000 x 4000 in 16 x 16 tiles: 62500 tiles, each needing a tile-part the file lacks.
    std::vector<uint8_t> Tiled = WithSize(4000, 4000);
    for (const size_t At : {24u, 28u})
        Tiled[At] = Tiled[At + 1] = Tiled[At + 2] = 0, Tiled[At + 3] = 16;
    struct TCase {
        const char* Name;
        std::vector<uint8_t> File;
        const char* ResultStart;
    } Cases[] = {
        {"many tiles without their data", Tiled,
         "failed: picture size does not match the data in the file"},
        {"too many pixels", WithSize(40000, 40000), "failed: picture too large"},
        {"size without data", WithSize(20000, 20000),
         "failed: picture size does not match the data in the file"},
        {"header cut", std::vector<uint8_t>(Good.begin(), Good.begin() + 20),
         "failed: bad JPEG 2000 header: "},
        {"data cut", std::vector<uint8_t>(Good.begin(), Good.end() - 8),
         "failed: JPEG 2000 decoding failed"},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        TLoaded r = Load(c.File);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(r.Result().rfind(c.ResultStart, 0), 0u) << r.Result();
        EXPECT_TRUE(r.Picture->IsEmpty());
    }
}

// Every JPEG 2000 file of the shared test data loads or ends cleanly without printing; the
// dispatcher's manifest test checks the sizes.
TEST(Jp2TestData, EveryFileEndsCleanlyAndSilently) {
    const auto Dir = TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test data");
    int Files = 0;
    for (const TManifestEntry& Entry : ManifestEntries(*Dir, "jp2")) {
        ++Files;
        SCOPED_TRACE(Entry.Path);
        // Read through the codec directly: some test names carry extensions the dispatcher
        // does not know (.jph, .jpf).
        TFileStream Stream(*Dir + "/" + Entry.Path, TFileStream::fmOpenRead);
        ASSERT_TRUE(Stream.IsOpen());
        TLoaded r;
        TProgressContext Context;
        Context.Status = &r.Status;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        J2kCodec().Read(Stream, *r.Picture, r.Params, Context);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (r.Status.StopFlag) {
            EXPECT_FALSE(r.Status.Reason.empty());
            EXPECT_NE(Entry.Expect, "valid") << r.Result();
        } else if (Entry.Width) {
            EXPECT_EQ(r.Picture->Width(), Entry.Width);
            EXPECT_EQ(r.Picture->Height(), Entry.Height);
        }
    }
    EXPECT_GT(Files, 0);
}

} // namespace
} // namespace korvo::test
