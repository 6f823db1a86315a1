// The invisible mark: its code and transform, what embedding changes, the ID read back after
// every attack the mark is made for (done in code: resampling, turning, the JPEG and WebP
// writers), and no mark found where there is none.
#include "image/invisible/invisible_mark.h"

#include "image/alpha_transform.h"
#include "image/draw_scaled.h"
#include "image/invisible/fft.h"
#include "image/invisible/payload_code.h"
#include "image/invisible/tile_pattern.h"
#include "io/codec_table.h"
#include "io/image_io.h"
#include "support/manifest.h"
#include "support/picture_builders.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace korvo {
namespace {

using namespace invisible;

TEST(InvisiblePayloadTest, TheCodeCorrectsErrorsAndTheCheckRefusesOtherKeysAndNoise) {
    const uint64_t Key = KeySeed("test key");
    // A fixed seed makes the noise, and so the result, the same on every run.
    std::mt19937 Random(7);
    for (const uint32_t Id : {1u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(Id);
        // The coded form holds one entry per coded bit. Its length must be CodedBits, because the
        // decoder reads exactly that many soft values.
        const std::vector<uint8_t> Coded = EncodePayload(Id, Key);
        ASSERT_EQ(Coded.size(), size_t(CodedBits));
        // Soft values with noise and a tenth of the bits turned the wrong way.
        std::normal_distribution<float> Noise(0, 0.6f);
        std::vector<float> Soft(Coded.size());
        for (size_t i = 0; i < Soft.size(); ++i)
            Soft[i] = (Coded[i] ? 1.0f : -1.0f) * (i % 10 == 3 ? -0.5f : 1.0f) + Noise(Random);
        const TDecodedPayload Read = DecodePayload(Soft, Key);
        EXPECT_TRUE(Read.CheckPassed);
        EXPECT_EQ(Read.Id, Id);
        EXPECT_GT(Read.Agreement, 0.8);
        // The same soft values decoded under a different key must fail the check.
        EXPECT_FALSE(DecodePayload(Soft, Key + 1).CheckPassed);
    }
    // Pure noise: the check passes about once in 2^24 tries.
    int Passed = 0;
    std::normal_distribution<float> Noise(0, 1);
    for (int Try = 0; Try < 2000; ++Try) {
        std::vector<float> Soft(CodedBits);
        for (float& v : Soft) v = Noise(Random);
        Passed += DecodePayload(Soft, Key).CheckPassed;
    }
    // In 2000 tries of pure Gaussian soft values, the check must pass for none.
    EXPECT_EQ(Passed, 0);
}

TEST(InvisibleFftTest, TransformsInvertAndTheAutocorrelationMatchesItsSum) {
    constexpr int N = 16;
    std::mt19937 Random(3);
    std::uniform_real_distribution<float> Value(-1, 1);
    std::vector<float> Real(N * N);
    for (float& v : Real) v = Value(Random);
    std::vector<TComplex> Data(Real.begin(), Real.end());
    Fft2D(Data, N, N, false);
    // Running the forward and then the inverse transform must give back the real inputs within
    // 1e-5, so the pair restores the original scale. The imaginary parts are not checked.
    Fft2D(Data, N, N, true);
    for (size_t i = 0; i < Real.size(); ++i) EXPECT_NEAR(Data[i].real(), Real[i], 1e-5);
    const std::vector<float> R = Autocorrelate(Real, N);
    for (const auto& [dx, dy] : {std::pair{0, 0}, {3, 0}, {0, 5}, {7, 9}, {15, 1}}) {
        double Sum = 0;
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
                Sum += Real[size_t(y * N + x)] * Real[size_t((y + dy) % N * N + (x + dx) % N)];
        EXPECT_NEAR(R[size_t(dy * N + dx)], Sum, 1e-3) << dx << "," << dy;
    }
}

// A picture with what photographs have: a flat sky, smooth shading and busy texture at several
// scales, made from a fixed seed.
void MakeScene(TPicture& Picture, int W, int H) {
    Picture.Define(W, H, pk24RGB);
    // A fixed seed makes every call build the same scene, including the one made again in the
    // unmarked-pictures test.
    std::mt19937 Random(11);
    std::uniform_int_distribution<int> Grain(-12, 12);
    for (int y = 0; y < H; ++y) {
        uint8_t* p = Picture.RowPointer(y);
        for (int x = 0; x < W; ++x, p += 3) {
            int v;
            if (y < H / 3) {
                // The top third is a smooth sky without grain. It falls from 200 by 40 / H per
                // row, to about 187 where it ends.
                v = 200 - y * 40 / H; // sky
            } else {
                const double fx = double(x) / W, fy = double(y) / H;
                // The lower part adds slow shading of amplitude 50, fine stripes of amplitude 30
                // and grain of up to 12 to a base of 110.
                v = int(110 +
                        50 * std::sin(fx * 23 + std::sin(fy * 17) * 3) *
                            std::cos(fy * 31 + fx * 5) +
                        30 * std::sin((fx + fy) * 160)) +
                    Grain(Random);
            }
            // The channels are offset by -20, 0 and +15 from the grey value and clamped to 0..255.
            p[0] = uint8_t(std::clamp(v - 20, 0, 255));
            p[1] = uint8_t(std::clamp(v, 0, 255));
            p[2] = uint8_t(std::clamp(v + 15, 0, 255));
        }
    }
}

// The picture written by a codec at a quality and read back.
void Reencode(TPicture& Picture, int32_t Format, int Quality) {
    const TCodecInfo* Codec = FindCodec(Format);
    // An ASSERT here returns only from this helper. The failure is still recorded, but the caller
    // goes on with the picture unchanged.
    ASSERT_TRUE(Codec && Codec->Read && Codec->Write);
    TIOParams Params;
    // The same quality is set for both JPEG and WebP, so one helper serves either codec.
    Params.JpegQualityFactor = Quality;
    Params.WebpQuality = Quality;
    TIOStatus Status;
    TProgressContext Context;
    Context.Status = &Status;
    TMemoryStream Stream;
    Codec->Write(Stream, Picture, Params, Context);
    ASSERT_FALSE(Status.StopFlag) << Status.Reason;
    ASSERT_TRUE(Stream.Seek(0));
    TPicture Read;
    Codec->Read(Stream, Read, Params, Context);
    ASSERT_FALSE(Status.StopFlag) << Status.Reason;
    Picture.TakeFrom(Read);
}

void Resize(TPicture& Picture, double Factor) {
    TPicture Small;
    // Each edge is rounded and kept at 1 pixel or more. For example, 1800 x 1200 at 0.5 becomes
    // 900 x 600.
    ResamplePicture(Picture, Small, std::max(1, int(std::lround(Picture.Width() * Factor))),
                    std::max(1, int(std::lround(Picture.Height() * Factor))), rfLanczos3);
    Picture.TakeFrom(Small);
}

void Crop(TPicture& Picture, double Left, double Top, double Width, double Height) {
    TPicture Part;
    // Sizes and offsets are fractions of the picture, truncated. For example, 0.1, 0.1, 0.8, 0.8
    // on 1800 x 1200 copies a 1440 x 960 block starting at (180, 120).
    const int W = int(Picture.Width() * Width), H = int(Picture.Height() * Height);
    Part.Define(W, H, pk24RGB);
    Picture.CopyBlock(Part, int(Picture.Width() * Left), int(Picture.Height() * Top), 0, 0, W, H);
    Picture.TakeFrom(Part);
}

// The attacks the mark is made to survive, as photo-sharing sites and editors do them.
struct TAttack {
    const char* Name;
    std::function<void(TPicture&)> Apply;
};
const TAttack Attacks[] = {
    {"none", [](TPicture&) {}},
    {"JPEG 50", [](TPicture& p) { Reencode(p, fiJPEG, 50); }},
    {"half size, JPEG 85",
     [](TPicture& p) {
         Resize(p, 0.5);
         Reencode(p, fiJPEG, 85);
     }},
    {"10 % off every side, JPEG 85",
     [](TPicture& p) {
         Crop(p, 0.1, 0.1, 0.8, 0.8);
         Reencode(p, fiJPEG, 85);
     }},
    {"top-left 70 %, JPEG 85",
     [](TPicture& p) {
         Crop(p, 0, 0, 0.7, 0.7);
         Reencode(p, fiJPEG, 85);
     }},
    {"3 degrees turned on white, JPEG 85",
     [](TPicture& p) {
         TPicture Turned;
         ASSERT_TRUE(RotateWithAlpha(p, Turned, 3));
         // Corners uncovered by the turn are filled white when the alpha plane is dropped.
         Turned.DiscardAlphaPlane(true, RGBToColor(255, 255, 255));
         p.TakeFrom(Turned);
         Reencode(p, fiJPEG, 85);
     }},
    {"brightness +15 %, contrast -10 %, JPEG 85",
     [](TPicture& p) {
         for (int y = 0; y < p.Height(); ++y) {
             uint8_t* Row = p.RowPointer(y);
             for (int x = 0; x < p.Width() * 3; ++x)
                 Row[x] = uint8_t(std::clamp((Row[x] - 127.5) * 0.9 + 127.5 + 38, 0.0, 255.0));
         }
         Reencode(p, fiJPEG, 85);
     }},
    {"longer edge 1080, JPEG 75",
     [](TPicture& p) {
         // The factor never goes above 1, so only pictures with an edge longer than 1080 shrink.
         // For example, 1800 x 1200 becomes 1080 x 720.
         Resize(p, std::min(1.0, 1080.0 / std::max(p.Width(), p.Height())));
         Reencode(p, fiJPEG, 75);
     }},
    {"60 % size, WebP 75",
     [](TPicture& p) {
         Resize(p, 0.6);
         Reencode(p, fiWEBP, 75);
     }},
};

// The pictures the attacks run on: a scene made in code and two camera photos, read at half
// size to keep the test quick (at least 1632 x 1224: still far larger than the mark's grid).
struct TSubject {
    std::string Name;
    std::unique_ptr<TPicture> Picture;
};
std::vector<TSubject> Subjects() {
    std::vector<TSubject> Out;
    Out.push_back({"scene", std::make_unique<TPicture>()});
    MakeScene(*Out.back().Picture, 1800, 1200);
    // The scene is always present. Each photo is added only when the photo directory is known and
    // the file loads without stopping.
    if (const auto Photos = test::PhotosDir())
        for (const char* Name : {"16_apple_iphone_6.jpg", "05_nikon_d3100.jpg"}) {
            TImageIO IO;
            IO.FileParams.JpegReadScale = 2;
            IO.LoadImageFile(*Photos + "/" + Name);
            if (IO.StopFlag()) continue;
            auto Picture = std::make_unique<TPicture>();
            Picture->TakeFrom(*IO.TargetPicture());
            Out.push_back({Name, std::move(Picture)});
        }
    return Out;
}

TEST(InvisibleMarkTest, TheIdIsReadBackAfterEveryAttack) {
    std::vector<TSubject> Pictures = Subjects();
    // A missing photo is recorded as a failure, but the test still runs on the subjects it has.
    if (Pictures.size() < 3) ADD_FAILURE() << "the camera photos were not found";
    const uint32_t Id = 2718281828u;
    for (TSubject& s : Pictures) {
        SCOPED_TRACE(s.Name);
        const TInvisibleEmbedding Embedding = EmbedInvisibleMark(*s.Picture, Id, "shop key");
        ASSERT_TRUE(Embedding.Done) << Embedding.Problem;
        // A PSNR of at least 40 limits how much embedding may change the picture.
        EXPECT_GE(Embedding.Psnr, 40);
        for (const TAttack& a : Attacks) {
            SCOPED_TRACE(a.Name);
            TPicture Copy;
            // Each attack works on a new copy of the marked picture, so attacks never build on
            // each other.
            Copy.CopyFrom(*s.Picture);
            a.Apply(Copy);
            const TInvisibleDetection Found = DetectInvisibleMark(Copy, "shop key");
            EXPECT_TRUE(Found.Found) << "sync score " << Found.SyncScore;
            if (Found.Found) {
                EXPECT_EQ(Found.Id, Id);
                EXPECT_GT(Found.Confidence, 0.1);
            }
        }
        // Another key reads nothing.
        EXPECT_FALSE(DetectInvisibleMark(*s.Picture, "").Found);
    }
}

// In these cases, a 16-pixel edge is accepted and a 15-pixel edge is refused. ID 0 and the pk1g
// and pkRGB48 kinds are refused too.
TEST(InvisibleMarkTest, EmbeddingRefusesWhatItCannotMarkAndBarelyTouchesFlatAreas) {
    struct TCase {
        TPixelKind Kind;
        int W, H;
        uint32_t Id;
        bool Done;
    } Cases[] = {
        {pk24RGB, 16, 16, 1, true},
        {pk8g, 700, 500, 9, true},
        {pk24RGB, 15, 300, 1, false},
        {pk24RGB, 300, 300, 0, false},
        {pk1g, 300, 300, 1, false},
        {pkRGB48, 300, 300, 1, false},
        // A strip: its grid keeps a bounded longer edge.
        {pk8g, 30000, 16, 3, true},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(testing::Message() << PixelKindName(c.Kind) << " " << c.W << "x" << c.H);
        const std::unique_ptr<TPicture> Picture = test::MakePicture(c.Kind, c.W, c.H);
        const std::unique_ptr<TPicture> Before = test::MakePicture(c.Kind, c.W, c.H);
        const TInvisibleEmbedding e = EmbedInvisibleMark(*Picture, c.Id, "");
        EXPECT_EQ(e.Done, c.Done) << e.Problem;
        // Problem is empty exactly when the embedding was done.
        EXPECT_EQ(e.Problem.empty(), c.Done);
        if (!c.Done) {
            // A refused embedding must leave every pixel as it was.
            EXPECT_TRUE(test::SamePixels(*Picture, *Before));
        } else {
            // A picture marked with the empty key must read as unmarked under a different key.
            EXPECT_FALSE(DetectInvisibleMark(*Picture, "other key").Found);
        }
    }
    // On a flat grey wall the mark changes no pixel by more than one grey level, equally in
    // every channel.
    TPicture Wall;
    Wall.Define(1200, 800, pk24RGB);
    Wall.FillAll(RGBToColor(128, 128, 128));
    ASSERT_TRUE(EmbedInvisibleMark(Wall, 77, "").Done);
    int Changed = 0;
    for (int y = 0; y < Wall.Height(); ++y) {
        const uint8_t* p = Wall.RowPointer(y);
        for (int x = 0; x < Wall.Width(); ++x, p += 3) {
            // Each channel may differ from 128 by at most 1, and all three must stay equal, so the
            // grey stays neutral.
            ASSERT_LE(std::abs(p[0] - 128), 1);
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
            Changed += p[0] != 128;
        }
    }
    // At least one changed pixel shows that the mark was written at all.
    EXPECT_GT(Changed, 0);
}

// Every valid JPEG and PNG test picture of at least 64 x 64, the photos unmarked and the scene:
// none holds a mark.
TEST(InvisibleMarkTest, NoMarkIsFoundInUnmarkedPictures) {
    const auto TestData = test::TestDataDir();
    KORVO_REQUIRE_DIR(TestData, "the test pictures");
    std::vector<std::string> Files;
    for (const char* Format : {"jpeg", "png"})
        for (const test::TManifestEntry& e : test::ManifestEntries(*TestData, Format))
            if (e.Expect == "valid" && e.Width.value_or(0) >= 64 && e.Height.value_or(0) >= 64)
                Files.push_back(*TestData + "/" + e.Path);
    int Tried = 0;
    for (const std::string& File : Files) {
        TImageIO IO;
        IO.LoadImageFile(File);
        if (IO.StopFlag()) continue;
        TPicture& Picture = *IO.TargetPicture();
        // Pictures of a kind that cannot carry a mark are converted to pk24RGB, so detection still
        // runs on them.
        if (!CanCarryInvisibleMark(Picture.PixelKind())) Picture.ConvertTo(pk24RGB);
        const TInvisibleDetection Found = DetectInvisibleMark(Picture, "");
        EXPECT_FALSE(Found.Found) << File << ": ID " << Found.Id;
        // Beyond the yes or no answer, the sync score must stay below 6.
        EXPECT_LT(Found.SyncScore, 6) << File;
        ++Tried;
    }
    // The subjects are built anew here and never marked.
    for (TSubject& s : Subjects()) {
        EXPECT_FALSE(DetectInvisibleMark(*s.Picture, "").Found) << s.Name;
        ++Tried;
    }
    // More than 50 pictures must be checked, so a nearly empty data directory cannot pass
    // unnoticed.
    EXPECT_GT(Tried, 50);
}

} // namespace
} // namespace korvo
