// The file dispatcher: which extension reaches which reader or writer, and the steps that
// wrap every load and save.
#include "dispatch_support.h"

#include "io/codec_table.h"
#include "io/image_io.h"
#include "io/rgba_dump.h"
#include "layers/view_io.h"
#include "support/file_bytes.h"
#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvo {
namespace {

namespace fs = std::filesystem;
using test::MakePicture;
using test::TTempDir;

// A 5 x 3 pk24RGB picture with a known pixel, to tell whether a load touched the target.
void MarkTarget(TImageIO& IO) {
    IO.TargetPicture()->Define(5, 3, pk24RGB);
    test::SetRGB(*IO.TargetPicture(), 4, 2, MakeRGB(1, 2, 3));
}

bool TargetUntouched(TImageIO& IO) {
    TPicture& P = *IO.TargetPicture();
    return P.Width() == 5 && P.Height() == 3 && test::GetRGB(P, 4, 2) == MakeRGB(1, 2, 3);
}

// Smooth colours, so that a lossy round trip can be held to a tight PSNR.
void FillSmooth(TPicture& P, int Width, int Height) {
    P.Define(Width, Height, pk24RGB);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            test::SetRGB(P, x, y,
                         MakeRGB(uint8_t(x * 255 / std::max(1, Width - 1)),
                                 uint8_t(y * 255 / std::max(1, Height - 1)), 128));
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double Sum = 0;
    for (size_t i = 0; i < a.size(); ++i) Sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (Sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (Sum / double(a.size())));
}

// PSNR of the luma (BT.601 weights) of two RGBA dumps.
double LumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double Sum = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        const double d = 0.299 * (double(a[i]) - b[i]) + 0.587 * (double(a[i + 1]) - b[i + 1]) +
                         0.114 * (double(a[i + 2]) - b[i + 2]);
        Sum += d * d;
    }
    if (Sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (Sum / double(a.size() / 4)));
}

TEST(FormatTables, RegistryListsEveryFormatInOrder) {
    std::vector<int32_t> Ids;
    for (const TFormatEntry& Entry : FormatRegistry()) Ids.push_back(Entry.FormatId);
    EXPECT_EQ(Ids, (std::vector<int32_t>{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                         16, 13, 14, 17, 18, 19, 20, 24, 25, 26, 27}));
    EXPECT_EQ(LowerExtension("/a.b/c.D/Photo.JPG"), ".jpg");
    EXPECT_EQ(LowerExtension("/a.b/noext"), "");
}

// The lists the window, batch and the README show come from the codecs: every listed
// extension reads, every output choice writes, and the README names exactly these.
TEST(FormatTables, ListsComeFromTheCodecs) {
    const std::vector<std::string> Listed = ListedExtensions();
    EXPECT_EQ(Listed, (std::vector<std::string>{".tif", ".gif", ".jpg", ".bmp", ".ico", ".cur",
                                                ".png", ".wbmp", ".jp2", ".j2k", ".heic", ".heif",
                                                ".avif", ".webp"}));
    for (const std::string& Extension : Listed) {
        const TFormatEntry* Entry = FindFormatByExtension(Extension);
        ASSERT_NE(Entry, nullptr) << Extension;
        ASSERT_NE(FindCodec(Entry->FormatId), nullptr) << Extension;
        EXPECT_NE(FindCodec(Entry->FormatId)->Read, nullptr) << Extension;
    }
    const std::vector<std::string> Choices = OutputChoices();
    EXPECT_EQ(Choices, (std::vector<std::string>{".JPG", ".GIF", ".BMP", ".PNG", ".TIF", ".WEBP",
                                                 ".AVIF"})); // positions are stored in settings
    for (const std::string& Choice : Choices) {
        const TCodecInfo* Codec = FindCodec(SaveFormatFor(Choice));
        ASSERT_NE(Codec, nullptr) << Choice;
        EXPECT_NE(Codec->Write, nullptr) << Choice;
    }

    std::ifstream In(std::string(KORVO_SOURCE_DIR) + "/README.md");
    std::stringstream Text;
    Text << In.rdbuf();
    std::string Readme = Text.str();
    std::replace(Readme.begin(), Readme.end(), '\n', ' ');
    std::string Extensions, Formats;
    for (const std::string& e : Listed) Extensions += (Extensions.empty() ? "(" : " ") + e;
    for (const std::string& c : Choices) Formats += (Formats.empty() ? "`--format " : "\\|") + c;
    EXPECT_NE(Readme.find(Extensions + ", any case)"), std::string::npos) << Extensions;
    EXPECT_NE(Readme.find(Formats + "`"), std::string::npos) << Formats;
}

TEST(SaveDispatch, ExtensionPicksTheWriterOrRefusesWithoutAFile) {
    struct TCase {
        const char* Name;
        int32_t Format; // 0: refused
        const char* Reason;
    } Cases[] = {
        {"a.jpg", fiJPEG, ""},
        {"b.JPG", fiJPEG, ""},
        {"c.JpEg", fiJPEG, ""},
        {"d.jif", fiJPEG, ""},
        {"e.jpe", fiJPEG, ""},
        {"f.png", fiPNG, ""},
        {"g.BMP", fiBMP, ""},
        {"h.dib", fiBMP, ""},
        {"i.rle", fiBMP, ""},
        {"j.jfif", 0, "unknown file extension"},
        {"noext", 0, "no file extension"},
        {"dir.d/noext", 0, "no file extension"},
        {"k.", 0, "unknown file extension"},
        {"l.tif", fiTIFF, ""},
        {"m.TIFF", fiTIFF, ""},
        {"n.gif", fiGIF, ""},
        {"o.xif", fiTIFF, ""}, // registry only: the TIFF writer
        {"p.pcx", 0, "not supported"},
        {"q.ico", 0, "not supported"},
        {"r.wbmp", 0, "not supported"},
        {"s.jp2", 0, "not supported"},
        {"t.cur", 0, "not supported"}, // read-only format
        {"u.pdf", 0, "not supported"},
        {"v.WebP", fiWEBP, ""},
        {"w.avif", fiAVIF, ""},
        {"x.heic", 0, "not supported"}, // read-only format
    };
    TTempDir Dir;
    fs::create_directory(Dir / "dir.d");
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TImageIO IO;
        FillSmooth(*IO.TargetPicture(), 6, 4);
        IO.SaveImageFile(Dir / c.Name);
        if (c.Format) {
            EXPECT_EQ(IO.ResultText(), "ok");
            EXPECT_TRUE(fs::is_regular_file(Dir / c.Name));
            EXPECT_EQ(IO.FileParams.SourceFormat, c.Format);
        } else {
            EXPECT_EQ(IO.ResultText(), std::string("failed: ") + c.Reason);
            EXPECT_FALSE(fs::exists(Dir / c.Name));
        }
    }
}

TEST(LoadDispatch, ExtensionPicksTheReaderOrRefusesLeavingTargetAlone) {
    struct TCase {
        const char* Name;
        const char* Result;
        bool Untouched; // refused before any reading: picture and FileParams stay
    } Cases[] = {
        {"in.bmp", "ok", false},
        {"IN.BMP", "ok", false},
        {"in.dib", "ok", false},
        {"in.tiff", "failed: not a TIFF file", false},
        {"in.xif", "failed: not a TIFF file", false},
        {"in.gif", "failed: not a GIF file", false},
        {"in.ico", "ok", false}, // a bitmap named .ico reads as one
        {"in.cur", "failed: not a cursor file", false},
        {"in.wbmp", "failed: not a type 0 wireless bitmap", false},
        {"in.j2k", "failed: not a JPEG 2000 file", false},
        {"in.heic", "failed: not a HEIF or AVIF file", false},
        {"in.avif", "failed: not a HEIF or AVIF file", false},
        {"in.webp", "failed: not a WebP file", false},
        {"in.pcx", "failed: not supported", true},
        {"in.ps", "failed: not supported", true}, // write-only format
        {"in.avi", "failed: not supported", true},
        {"in.jfif", "failed: unknown file extension", true},
        {"noext", "failed: no file extension", true},
        {"missing.bmp", "failed: No such file or directory", false},
        {"folder.bmp", "failed: Is a directory", false},
    };
    TTempDir Dir;
    // The files that read hold a bitmap; the others bytes without any known signature, so each
    // reaches the reader its extension names, and that reader refuses it.
    const std::vector<uint8_t> Bmp = test::BmpBytes(3, 2);
    const std::string JunkText = "Junk: no picture of any format begins like this.";
    const std::vector<uint8_t> Junk(JunkText.begin(), JunkText.end());
    for (const TCase& c : Cases)
        if (std::string(c.Name) != "missing.bmp" && std::string(c.Name) != "folder.bmp") {
            if (std::string(c.Result) == "ok")
                test::WriteBytes(Dir / c.Name, Bmp);
            else
                test::WriteBytes(Dir / c.Name, Junk);
        }
    fs::create_directory(Dir / "folder.bmp");

    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TImageIO IO;
        MarkTarget(IO);
        IO.FileParams.ExifMake = "kept";
        IO.LoadImageFile(Dir / c.Name);
        EXPECT_EQ(IO.ResultText(), c.Result);
        if (c.Untouched) {
            EXPECT_TRUE(TargetUntouched(IO));
            EXPECT_EQ(IO.FileParams.ExifMake, "kept");
            EXPECT_EQ(IO.FileParams.SourceFormat, fiNone);
        }
        if (IO.StopFlag()) {
            EXPECT_NE(IO.Message().find(c.Name), std::string::npos) << IO.Message();
        } else {
            EXPECT_EQ(IO.TargetPicture()->Width(), 3);
            EXPECT_EQ(IO.FileParams.SourceFormat, std::string(c.Name) == "in.ico" ? fiICO : fiBMP);
            EXPECT_EQ(IO.FileParams.SourceFileName, Dir / c.Name);
        }
    }
}

TEST(LoadDispatch, ASignatureTheExtensionsReaderRefusesGoesToTheReaderItFits) {
    TTempDir Dir;
    // One small picture in every format with a writer, each copied under other names.
    for (const char* Ext : {"jpg", "png", "gif", "bmp", "tif", "webp"}) {
        TImageIO IO;
        FillSmooth(*IO.TargetPicture(), 6, 4);
        IO.SaveImageFile(Dir / (std::string("src.") + Ext));
        ASSERT_EQ(IO.ResultText(), "ok") << Ext;
    }
    const std::string Junk = "Junk: no picture of any format begins like this.";
    test::WriteBytes(Dir / "junk.png", std::vector<uint8_t>(Junk.begin(), Junk.end()));
    const std::vector<uint8_t> Png = test::ReadFileBytes(Dir / "src.png");
    test::WriteBytes(Dir / "cut.png", std::vector<uint8_t>(Png.begin(), Png.begin() + 20));
    const struct {
        const char* Source; // copied to Name; null: Name is written above
        const char* Name;
        const char* Result; // how ResultText opens
        int32_t Format;     // SourceFormat after the load
        int32_t ByContent;  // FormatByContent
    } Cases[] = {
        {"src.jpg", "jpeg.png", "ok", fiJPEG, fiJPEG},
        {"src.png", "png.JPG", "ok", fiPNG, fiPNG},
        {"src.gif", "gif.bmp", "ok", fiGIF, fiGIF},
        {"src.bmp", "bmp.png", "ok", fiBMP, fiBMP},
        {"src.webp", "webp.tif", "ok", fiWEBP, fiWEBP},
        {"src.tif", "tif.webp", "ok", fiTIFF, fiTIFF},
        {"src.jpg", "jpeg.jpeg", "ok", fiJPEG, fiNone},
        {"src.bmp", "bmp.ico", "ok", fiICO, fiNone}, // the icon reader takes bitmaps itself
        {"src.png", "png.wbmp", "ok", fiPNG, fiPNG}, // no signature: the content decides
        // No signature that fits another reader, or the extension's own signature (a damaged
        // file): the extension's reader says why it failed.
        {nullptr, "junk.png", "failed: ", fiNone, fiNone},
        {nullptr, "cut.png", "failed: ", fiNone, fiNone},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Name);
        if (c.Source) fs::copy_file(Dir / c.Source, Dir / c.Name);
        TImageIO IO;
        IO.LoadImageFile(Dir / c.Name);
        EXPECT_EQ(IO.ResultText().rfind(c.Result, 0), 0u) << IO.ResultText();
        EXPECT_EQ(IO.FormatByContent(), c.ByContent);
        if (IO.StopFlag()) continue;
        EXPECT_EQ(IO.FileParams.SourceFormat, c.Format);
        EXPECT_EQ(IO.TargetPicture()->Width(), 6);
        EXPECT_EQ(IO.TargetPicture()->Height(), 4);
    }
}

TEST(LoadSteps, ResolutionComesFromTheFileOrDefaultsTo300) {
    struct TCase {
        int32_t PpmX, PpmY;
        int32_t DpiX, DpiY;
    } Cases[] = {
        {0, 0, 300, 300},       // none stored
        {3937, 7874, 100, 200}, // stored
        {39, 0, 300, 300},      // 1 dpi is below any usable resolution
    };
    TTempDir Dir;
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.PpmX);
        test::WriteBytes(Dir / "r.bmp", test::BmpBytes(2, 2, c.PpmX, c.PpmY));
        TImageIO IO;
        IO.FileParams.SetResolutionX(72); // an earlier file's resolution must not carry over
        IO.FileParams.SetResolutionY(72);
        IO.LoadImageFile(Dir / "r.bmp");
        ASSERT_EQ(IO.ResultText(), "ok");
        EXPECT_EQ(IO.FileParams.ResolutionX, c.DpiX);
        EXPECT_EQ(IO.FileParams.ResolutionY, c.DpiY);
        EXPECT_EQ(IO.FileParams.ExifResolutionX, c.DpiX);
    }
}

TEST(LoadSteps, AutoAdjustDPIStretchesTheShorterSide) {
    struct TCase {
        int W, H;
        int32_t PpmX, PpmY;
        int NewW, NewH, Dpi;
    } Cases[] = {
        {4, 2, 3937, 7874, 4, 1, 100}, // landscape: height follows the horizontal resolution
        {2, 4, 3937, 7874, 4, 4, 200}, // portrait: width follows the vertical resolution
        {3, 2, 3937, 3937, 3, 2, 100}, // equal: nothing to do
    };
    TTempDir Dir;
    for (const TCase& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
        test::WriteBytes(Dir / "a.bmp", test::BmpBytes(c.W, c.H, c.PpmX, c.PpmY));
        TImageIO IO;
        IO.AutoAdjustDPI = true;
        IO.LoadImageFile(Dir / "a.bmp");
        ASSERT_EQ(IO.ResultText(), "ok");
        EXPECT_EQ(IO.TargetPicture()->Width(), c.NewW);
        EXPECT_EQ(IO.TargetPicture()->Height(), c.NewH);
        EXPECT_EQ(IO.FileParams.PixelWidth, c.NewW);
        EXPECT_EQ(IO.FileParams.PixelHeight, c.NewH);
        EXPECT_EQ(IO.FileParams.ResolutionX, c.Dpi);
        EXPECT_EQ(IO.FileParams.ResolutionY, c.Dpi);
    }
}

TEST(LoadSteps, OldAlphaPlaneIsDroppedAndANewOneComesOnlyFromTheFile) {
    TTempDir Dir;
    for (bool FileHasAlpha : {false, true}) {
        SCOPED_TRACE(FileHasAlpha);
        TImageIO IO;
        FillSmooth(*IO.TargetPicture(), 4, 3);
        if (FileHasAlpha) {
            TPicture& Alpha = *IO.TargetPicture()->AlphaPlane();
            Alpha.RowPointer(1)[2] = 7;
            Alpha.SetAlphaAllOpaque(false);
        }
        IO.SaveImageFile(Dir / "a.png");
        ASSERT_EQ(IO.ResultText(), "ok");

        TImageIO Reader;
        Reader.TargetPicture()->Define(2, 2, pk24RGB);
        Reader.TargetPicture()->AlphaPlane()->FillAll(0);
        Reader.LoadImageFile(Dir / "a.png");
        ASSERT_EQ(Reader.ResultText(), "ok");
        ASSERT_EQ(Reader.TargetPicture()->HasAlphaPlane(), FileHasAlpha);
        if (FileHasAlpha) {
            EXPECT_EQ(Reader.TargetPicture()->AlphaPlane()->RowPointer(1)[2], 7);
        }
    }
}

TEST(SaveSteps, JpegConvertsTheTargetItselfOtherWritersLeaveIt) {
    struct TCase {
        TPixelKind Kind;
        const char* Ext;
        TPixelKind After;
    } Cases[] = {
        {pk8g, ".jpg", pk24RGB},    {pk8p, ".jpg", pk24RGB}, {pk1g, ".jpg", pk1g},
        {pk24RGB, ".jpg", pk24RGB}, {pk8g, ".bmp", pk8g},    {pk8p, ".bmp", pk8p},
        {pk8g, ".png", pk8g},
    };
    TTempDir Dir;
    for (const TCase& c : Cases) {
        SCOPED_TRACE(testing::Message() << PixelKindName(c.Kind) << c.Ext);
        TImageIO IO;
        IO.TargetPicture()->CopyFrom(*MakePicture(c.Kind, 9, 5));
        IO.SaveImageFile(Dir / (std::string("out") + c.Ext));
        EXPECT_EQ(IO.ResultText(), "ok");
        EXPECT_EQ(IO.TargetPicture()->PixelKind(), c.After);
    }
}

TEST(SaveSteps, EmptyTargetWritesNothingAndSavingTwiceReplaces) {
    TTempDir Dir;
    TImageIO IO;
    IO.SaveImageFile(Dir / "empty.bmp");
    EXPECT_EQ(IO.ResultText(), "failed: no picture to save");
    EXPECT_FALSE(fs::exists(Dir / "empty.bmp"));

    FillSmooth(*IO.TargetPicture(), 40, 30);
    IO.SaveImageFile(Dir / "twice.bmp");
    const auto Big = fs::file_size(Dir / "twice.bmp");
    FillSmooth(*IO.TargetPicture(), 4, 3);
    IO.SaveImageFile(Dir / "twice.bmp");
    EXPECT_EQ(IO.ResultText(), "ok");
    EXPECT_LT(fs::file_size(Dir / "twice.bmp"), Big);

    IO.SaveImageFile(Dir / "no-such-folder/x.bmp");
    EXPECT_EQ(IO.ResultText(), "failed: No such file or directory");
}

TEST(Events, ProgressEndsAt100FinishFiresAlwaysAndStopEndsALoad) {
    TTempDir Dir;
    test::WriteBytes(Dir / "p.bmp", test::BmpBytes(8, 50));
    struct TCase {
        const char* Name;
        bool StopAtFirstReport;
        const char* Result;
    } Cases[] = {
        {"p.bmp", false, "ok"},
        {"p.tif", false, "failed: No such file or directory"},
        {"p.bmp", true, "failed: stopped"},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TImageIO IO;
        int Last = -1, Finished = 0, Reports = 0;
        IO.OnProgress = [&](TImageIO& Sender, int Percent) {
            ++Reports;
            if (c.StopAtFirstReport) Sender.Stop();
            Last = Percent;
        };
        IO.OnFinishWork = [&](TImageIO&) { ++Finished; };
        IO.LoadImageFile(Dir / c.Name);
        EXPECT_EQ(IO.ResultText(), c.Result);
        EXPECT_EQ(Last, 100);
        EXPECT_EQ(Finished, 1);
        if (c.StopAtFirstReport) {
            EXPECT_LT(Reports, 50); // stopped long before the last row
        }
    }
}

// Save then load through the dispatcher with every writer in the codec table: exact for the
// lossless formats, a PSNR bound for JPEG.
TEST(RoundTrip, EveryWriterInTheCodecTable) {
    TTempDir Dir;
    int Writers = 0;
    for (const TFormatEntry& Entry : FormatRegistry()) {
        const TCodecInfo* Codec = FindCodec(Entry.FormatId);
        if (!Codec || !Codec->Write || !Codec->Read) continue;
        ++Writers;
        const std::string Ext =
            "." + std::string(Entry.Extensions.substr(0, Entry.Extensions.find(';')));
        for (auto [W, H] : {std::pair{1, 1}, {7, 5}, {64, 33}}) {
            SCOPED_TRACE(testing::Message() << Ext << " " << W << "x" << H);
            TImageIO Writer;
            Writer.FileParams.JpegQualityFactor = 95;
            Writer.FileParams.WebpLossless = 1;
            Writer.FileParams.AvifQuality = 95;
            FillSmooth(*Writer.TargetPicture(), W, H);
            Writer.SaveImageFile(Dir / ("rt" + Ext));
            ASSERT_EQ(Writer.ResultText(), "ok");
            TImageIO Reader;
            Reader.LoadImageFile(Dir / ("rt" + Ext));
            ASSERT_EQ(Reader.ResultText(), "ok");
            EXPECT_EQ(Reader.FileParams.SourceFormat, Entry.FormatId);
            const auto Before = PictureToRGBA(*Writer.TargetPicture());
            const auto After = PictureToRGBA(*Reader.TargetPicture());
            ASSERT_EQ(After.size(), Before.size());
            if (Entry.FormatId == fiJPEG || Entry.FormatId == fiAVIF) {
                // Luma is kept at full size: it must come back close. Chroma is stored at half
                // size (4:2:0, the library's default): a picture as small as 7x5 whose red
                // steps by 42 a pixel cannot keep it (libjpeg-turbo's own cjpeg | djpeg gives
                // 27.3 dB there), so the colour bound is looser. AV1 in AVIF subsamples
                // chroma the same way and keeps 24.5 dB of that 7x5 picture.
                EXPECT_GE(LumaPsnr(Before, After), 35.0);
                const double SmallBound = Entry.FormatId == fiAVIF ? 24.0 : 26.0;
                EXPECT_GE(Psnr(Before, After), W * H < 100 ? SmallBound : 35.0);
            } else if (Entry.FormatId == fiGIF && W * H > 256) {
                // GIF keeps at most 256 colours: these 2112 are reduced to a palette, without
                // dithering (about 29 dB here).
                EXPECT_GE(Psnr(Before, After), 26.0);
            } else {
                EXPECT_EQ(After, Before);
            }
        }
    }
    EXPECT_GE(Writers, 3); // at least BMP, JPEG, PNG
}

TEST(ViewBinding, LoadsIntoTheCurrentLayerAndRedraws) {
    TTempDir Dir;
    test::WriteBytes(Dir / "v.bmp", test::BmpBytes(6, 4));
    TLayerView View;
    int Redraws = 0;
    View.OnRedraw = [&] { ++Redraws; };
    View.AddLayer();
    Redraws = 0; // adding the layer redraws too; count the load's alone
    TImageIO IO;
    AttachImageIO(IO, View);
    IO.LoadImageFile(Dir / "v.bmp");
    EXPECT_EQ(View.GetLayer(1).Picture->Width(), 6);
    EXPECT_EQ(Redraws, 1);
    View.SetCurrentLayer(0);
    IO.LoadImageFile(Dir / "v.bmp");
    EXPECT_EQ(View.GetLayer(0).Picture->Width(), 6);
    EXPECT_EQ(IO.TargetPicture(), View.GetLayer(0).Picture);
    DetachImageIO(IO);
    EXPECT_NE(IO.TargetPicture(), View.GetLayer(0).Picture);
}

} // namespace
} // namespace korvo
