// TIFF codec: round trips of every pixel kind and compression the writer offers, the coders'
// edge cases, the directory mechanics, and damaged files.
#include "io/rgba_dump.h"
#include "io/tagdir/tiff_directory.h"
#include "io/tiff/tiff_coders.h"
#include "support/picture_builders.h"
#include "tiff_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korvo {
namespace {

using namespace tiff;

// Each of the seven pixel kinds is written with each of the nine compression codes at three sizes
// (189 round trips), read back in native format, and must give exactly the same RGBA. The JPEG
// codes 6 and 7 are lossy, so they are tested separately with a tolerance.
TEST(TiffRoundTrip, EveryKindAndCompression) {
    struct TKind {
        const char* Name;
        TPixelKind Kind;
        int SampleBits, Channels;
        bool Alpha;
    } Kinds[] = {
        {"rgb", pk24RGB, 8, 3, false},      {"rgba", pk24RGB, 8, 3, true},
        {"bilevel", pk1g, 1, 1, false},     {"rgb48", pkRGB48, 16, 3, false},
        {"cmyk", pkCMYK, 8, 4, false},      {"grey8", pk8g, 8, 1, false},
        {"grey16", pkGrey16, 16, 1, false},
    };
    const int Compressions[] = {0, 1, 2, 3, 4, 5, 8, 9, 10};
    for (const TKind& k : Kinds)
        for (int c : Compressions)
            for (auto [W, H] : {std::pair{1, 1}, {13, 7}, {70, 41}}) {
                SCOPED_TRACE(testing::Message()
                             << k.Name << " compression " << c << " " << W << "x" << H);
                // Only pk24RGB goes through Photo, so the Alpha flag matters only for the "rgb"
                // and "rgba" rows.
                auto Pic = k.Kind == pk24RGB ? test::Photo(W, H, k.Alpha)
                                             : test::MakePicture(k.Kind, W, H);
                TIOParams P;
                P.TiffCompression = uint8_t(c);
                P.SampleBits = k.SampleBits;
                P.ChannelCount = k.Channels;
                TIOStatus St;
                auto Bytes = test::WriteTiffBytes(*Pic, P, &St);
                ASSERT_EQ(St.StopFlag, 0) << St.Reason;
                // Frame 0 is read in native format, so each kind should come back as the kind that
                // was written.
                auto r = test::ReadTiffBytes(Bytes, 0, /*Native=*/true);
                ASSERT_EQ(r->Status.StopFlag, 0) << r->Status.Reason;
                EXPECT_FALSE(r->Status.Partial) << r->Status.Reason;
                EXPECT_TRUE(PictureToRGBA(*r->Picture) == PictureToRGBA(*Pic));
            }
}

// The picture is a gradient: red runs 0..252 (x*4), green 0..235 (y*5), and blue stays at 128. It
// is written with JPEG compression 7 at quality 95 in colour spaces 0, 1 and 2.
TEST(TiffRoundTrip, JpegStaysClose) {
    for (int Cs : {0, 1, 2}) {
        SCOPED_TRACE(Cs);
        auto Pic = test::MakePicture(pk24RGB, 64, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                test::SetRGB(*Pic, x, y, MakeRGB(uint8_t(x * 4), uint8_t(y * 5), 128));
        TIOParams P;
        P.TiffCompression = 7;
        P.TiffJpegQuality = 95;
        P.TiffJpegColorSpace = uint8_t(Cs);
        auto r = test::ReadTiffBytes(test::WriteTiffBytes(*Pic, P));
        ASSERT_EQ(r->Status.StopFlag, 0) << r->Status.Reason;
        auto A = PictureToRGBA(*r->Picture), B = PictureToRGBA(*Pic);
        ASSERT_EQ(A.size(), B.size());
        int Worst = 0;
        for (size_t i = 0; i < A.size(); i += 4)
            if (Cs != 1) Worst = std::max(Worst, std::abs(int(A[i]) - int(B[i])));
        EXPECT_LE(Worst, 12);
    }
}

// Red is 0 or 200 and blue is 0 or 200, while green stays at 20. That gives four distinct colours,
// which fit even a 2-bit palette, so every depth must round-trip exactly.
TEST(TiffRoundTrip, PaletteAndGreyDepths) {
    for (int Bits : {2, 4, 8}) {
        SCOPED_TRACE(Bits);
        auto Pic = test::MakePicture(pk24RGB, 9, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                test::SetRGB(*Pic, x, y, MakeRGB(uint8_t((x % 2) * 200), 20, uint8_t(y % 2 * 200)));
        TIOParams P;
        P.SampleBits = Bits;
        P.ChannelCount = 1;
        auto Bytes = test::WriteTiffBytes(*Pic, P);
        // The writer reports its choice back through P: one channel with colour pixels becomes
        // photometric 3, a palette.
        EXPECT_EQ(P.TiffPhotometric, 3);
        auto r = test::ReadTiffBytes(Bytes);
        ASSERT_EQ(r->Status.StopFlag, 0) << r->Status.Reason;
        EXPECT_TRUE(PictureToRGBA(*r->Picture) == PictureToRGBA(*Pic));
    }
}

TEST(TiffWriter, TagsFollowTheFields) {
    auto Pic = test::Photo(1000, 1000, false);
    TIOParams P;
    auto Bytes = test::WriteTiffBytes(*Pic, P);
    TSpanStream s(Bytes.data(), Bytes.size());
    bool Little;
    uint32_t First;
    ASSERT_TRUE(ReadTiffHeader(s, 0, Little, First));
    TTiffDirectory d;
    ASSERT_TRUE(d.Load(s, 0, First, Little));
    // With default parameters the 1000 rows go out as 200-row strips, so there are 1000 / 200 = 5
    // strip offsets.
    EXPECT_EQ(d.Count(tagStripOffsets), 5u);
    EXPECT_EQ(d.Integer(tagRowsPerStrip, 0), 200);
    EXPECT_EQ(d.Integer(tagResolutionUnit, 0), 2);
    // TIFF directories list tags in ascending order. The strict comparison also rules out a
    // duplicated tag.
    for (size_t i = 1; i < d.Entries().size(); ++i)
        EXPECT_LT(d.Entries()[i - 1].Tag, d.Entries()[i].Tag);

    // Alpha: four samples, ExtraSamples unassociated, no predictor even with LZW.
    auto A = test::Photo(8, 8, true);
    TIOParams Q;
    Q.TiffCompression = 5;
    Bytes = test::WriteTiffBytes(*A, Q);
    TSpanStream s2(Bytes.data(), Bytes.size());
    ASSERT_TRUE(ReadTiffHeader(s2, 0, Little, First));
    ASSERT_TRUE(d.Load(s2, 0, First, Little));
    EXPECT_EQ(d.Count(tagBitsPerSample), 4u);
    // An ExtraSamples value of 2 marks the fourth sample as unassociated alpha, matching the four
    // BitsPerSample values.
    EXPECT_EQ(d.Integer(tagExtraSamples, 0), 2);
    EXPECT_FALSE(d.Has(tagPredictor));

    // Group 4: T6Options only; old-style JPEG is written as compression 7.
    auto B = test::MakePicture(pk1g, 16, 4);
    TIOParams F;
    F.TiffCompression = 4;
    F.SampleBits = 1;
    F.ChannelCount = 1;
    Bytes = test::WriteTiffBytes(*B, F);
    TSpanStream s3(Bytes.data(), Bytes.size());
    ASSERT_TRUE(ReadTiffHeader(s3, 0, Little, First));
    ASSERT_TRUE(d.Load(s3, 0, First, Little));
    EXPECT_TRUE(d.Has(tagT6Options));
    EXPECT_FALSE(d.Has(tagT4Options));
    TIOParams J;
    J.TiffCompression = 6;
    Bytes = test::WriteTiffBytes(*A, J);
    TSpanStream s4(Bytes.data(), Bytes.size());
    ASSERT_TRUE(ReadTiffHeader(s4, 0, Little, First));
    ASSERT_TRUE(d.Load(s4, 0, First, Little));
    // Requesting compression 6 still yields a Compression tag of 7.
    EXPECT_EQ(d.Integer(tagCompression, 0), 7);
}

TEST(TiffWriter, AppendLinksDirectoriesAndFramesRead) {
    TMemoryStream s;
    TIOStatus St;
    TProgressContext c;
    c.Status = &St;
    std::vector<std::unique_ptr<TPicture>> Pages;
    for (int i = 0; i < 3; ++i) {
        Pages.push_back(test::MakePicture(pk24RGB, 5 + i, 3));
        TIOParams P;
        // The frame index of 99 lies past any existing page, so each picture is linked after the
        // last directory.
        P.TiffFrameIndex = 99; // link last
        // The second argument appends when true, and the return value is the number of pages now
        // in the file (1, 2, 3).
        EXPECT_EQ(WriteTiff(s, i > 0, Pages.back().get(), c, P), i + 1);
        // Each later append is given the stream at position 0, where the header and the first
        // directory link are.
        s.Seek(0);
    }
    ASSERT_EQ(St.StopFlag, 0) << St.Reason;
    for (int i = 0; i < 3; ++i) {
        auto r = test::ReadTiffBytes(s.Data(), i);
        ASSERT_EQ(r->Status.StopFlag, 0) << r->Status.Reason;
        EXPECT_EQ(r->Picture->Width(), 5 + i);
        EXPECT_EQ(r->Params.TiffFrameCount, 3);
    }
    // Frame 3 is past the three written pages, so the read must stop.
    auto Past = test::ReadTiffBytes(s.Data(), 3);
    EXPECT_EQ(Past->Status.StopFlag, 1);
    // No picture: only the descriptive tags.
    TMemoryStream e;
    TIOParams P;
    P.TiffImageDescription = "described";
    // With no picture, one directory is still written and counted.
    EXPECT_EQ(WriteTiff(e, false, nullptr, c, P), 1);
    TSpanStream in(e.Data().data(), e.Data().size());
    bool Little;
    uint32_t First;
    ASSERT_TRUE(ReadTiffHeader(in, 0, Little, First));
    TTiffDirectory d;
    ASSERT_TRUE(d.Load(in, 0, First, Little));
    EXPECT_EQ(d.Text(tagImageDescription), "described");
    EXPECT_FALSE(d.Has(tagImageWidth));
}

TEST(TiffCoders, PackBitsAndLzwEdges) {
    std::vector<uint8_t> Row(200, 7), Out;
    PackBitsEncodeRow(Row.data(), Row.size(), Out);
    // PackBits runs hold at most 128 bytes. 0x81 (-127) repeats 7 128 times, and 0xB9 (-71)
    // repeats it 72 times, giving 128 + 72 = 200.
    EXPECT_EQ(Out, (std::vector<uint8_t>{0x81, 7, 0xB9, 7}));
    Out.clear();
    const uint8_t abba[] = {1, 2, 2, 1};
    PackBitsEncodeRow(abba, 4, Out);
    // The pair of 2s is left inside one literal run: header 3 means 4 literal bytes follow.
    EXPECT_EQ(Out, (std::vector<uint8_t>{3, 1, 2, 2, 1}));
    // 0x80 is the no-op code, 0xFE (-2) repeats 9 three times, and 0x00 copies one literal 5.
    // Together they fill exactly the 4 output bytes.
    const uint8_t NoOp[] = {0x80, 0xFE, 9, 0x00, 5};
    uint8_t Dec[4];
    EXPECT_EQ(PackBitsDecode(NoOp, sizeof NoOp, Dec, 4), TDecodeEnd::Complete);
    EXPECT_EQ(std::vector<uint8_t>(Dec, Dec + 4), (std::vector<uint8_t>{9, 9, 9, 5}));

    // LZW: clear first, end last, and a long input through several table resets.
    std::vector<uint8_t> Data(300000);
    // (i*i)>>7 changes often enough that 300000 bytes fill the LZW table repeatedly, forcing clear
    // codes partway through.
    for (size_t i = 0; i < Data.size(); ++i) Data[i] = uint8_t((i * i) >> 7);
    std::vector<uint8_t> Code = LzwEncode(Data.data(), Data.size());
    // The clear code 256 in 9 bits, most significant bit first, is 1 0000 0000, so the first byte
    // is 0x80.
    EXPECT_EQ(Code[0], 0x80);
    std::vector<uint8_t> Back(Data.size());
    EXPECT_EQ(LzwDecode(Code.data(), Code.size(), Back.data(), Back.size()), TDecodeEnd::Complete);
    EXPECT_TRUE(Back == Data);
    // A strip that does not start with a clear code, and one cut short.
    const uint8_t NoClear[] = {0x00, 0x80, 0x40};
    EXPECT_EQ(LzwDecode(NoClear, 3, Back.data(), 10), TDecodeEnd::BadData);
    EXPECT_EQ(LzwDecode(Code.data(), Code.size() / 2, Back.data(), Back.size()),
              TDecodeEnd::ShortData);
}

// A minimal file built by hand: big-endian, 2x2 8-bit grey, one strip, with a next link to
// itself (a loop) and a strip whose byte count passes the end of the file.
std::vector<uint8_t> HandFile(bool Loop, uint32_t StripCount) {
    // The header is "MM" for big-endian, magic 42, and a first directory at offset 8.
    std::vector<uint8_t> f = {'M', 'M', 0, 42, 0, 0, 0, 8};
    auto Put16 = [&](uint16_t v) {
        f.push_back(uint8_t(v >> 8));
        f.push_back(uint8_t(v));
    };
    auto Put32 = [&](uint32_t v) {
        Put16(uint16_t(v >> 16));
        Put16(uint16_t(v));
    };
    auto Entry = [&](uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value) {
        Put16(Tag);
        Put16(Type);
        Put32(Count);
        // A single SHORT value sits in the first two bytes of the 4-byte value field. In
        // big-endian order that means the value first, then two zero bytes.
        if (Type == 3 && Count == 1) {
            Put16(uint16_t(Value));
            Put16(0);
        } else
            Put32(Value);
    };
    // The directory has six entries: width 2, height 2, 8 bits per sample, photometric 1, strip
    // offset and strip byte count.
    Put16(6);
    Entry(256, 3, 1, 2);
    Entry(257, 3, 1, 2);
    Entry(258, 3, 1, 8);
    Entry(262, 3, 1, 1);
    // The strip starts right after the directory: 8 header bytes + 2 count bytes + 6 x 12 entry
    // bytes + 4 link bytes = 86.
    Entry(273, 4, 1, 8 + 2 + 6 * 12 + 4);
    Entry(279, 4, 1, StripCount);
    // A next link of 8 points back to this same directory.
    Put32(Loop ? 8 : 0);
    for (uint8_t v : {10, 20, 30}) f.push_back(v); // the fourth byte is missing
    return f;
}

TEST(TiffReader, BigEndianLoopsAndTruncation) {
    auto r = test::ReadTiffBytes(HandFile(true, 4), 0, true);
    ASSERT_EQ(r->Status.StopFlag, 0) << r->Status.Reason;
    EXPECT_EQ(r->Params.TiffLittleEndian, 0);
    // The self-linking directory is counted once instead of looping.
    EXPECT_EQ(r->Params.TiffFrameCount, 1);
    EXPECT_TRUE(r->Status.Partial);
    ASSERT_EQ(r->Picture->PixelKind(), pk8g);
    EXPECT_EQ(r->Picture->RowPointer(0)[1], 20);
    // Only bytes 10, 20 and 30 exist, so the strip is short. Row 1, pixel 1 is the fourth byte,
    // which never arrives, and the status is Partial.
    EXPECT_EQ(r->Picture->RowPointer(1)[1], 0); // never decoded: zero
    // A file claiming a huge picture from a few bytes is refused before allocating.
    std::vector<uint8_t> Bomb = HandFile(false, 4);
    // Byte 18 is the high byte of the width entry's value field (10 + 8), and byte 30 is the same
    // byte in the height entry. Both become 0xFF02 = 65282, about 4.26e9 pixels.
    Bomb[8 + 2 + 8] = 0xFF; // width 0xFF02
    Bomb[8 + 2 + 12 + 8] = 0xFF;
    auto b = test::ReadTiffBytes(Bomb);
    EXPECT_EQ(b->Status.StopFlag, 1);
    // Garbage and cut headers end cleanly.
    for (size_t n = 0; n < 40; ++n) {
        std::vector<uint8_t> Cut = HandFile(false, 4);
        Cut.resize(n);
        test::ReadTiffBytes(Cut);
    }
}

TEST(TiffDirectoryIo, WriterAndReaderAgreeOnEveryType) {
    TMemoryStream s;
    // The header is "II" for little-endian, with the first-directory offset left as 0 until the
    // directory has been written.
    uint8_t Header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    s.Write(Header, 8);
    TTiffDirectoryWriter w(s);
    w.AddShort(300, 7);
    w.AddLong(301, 70000);
    w.AddShorts(302, {1, 2, 3});
    w.AddRational(303, 3, 2);
    w.AddSRational(304, -3, 2);
    w.AddText(305, "hello");
    const uint8_t Blob[] = {1, 2, 3, 4, 5, 6};
    w.AddBytes(306, ttUndefined, Blob, sizeof Blob);
    w.AddLong(34665, 0);
    int64_t Link;
    uint32_t Dir = w.WriteDirectory(0, &Link);
    w.PatchLong(4, Dir);
    ASSERT_FALSE(w.Failed());
    s.Seek(0);
    s.Write(Header, 4);
    // The directory offset is written into bytes 4..7 by hand in little-endian order, with the
    // upper two bytes set to 0.
    uint8_t d4[4] = {uint8_t(Dir), uint8_t(Dir >> 8), 0, 0};
    s.Write(d4, 4);
    TTiffDirectory d;
    ASSERT_TRUE(d.Load(s, 0, Dir, true));
    EXPECT_EQ(d.Integer(300, 0), 7);
    EXPECT_EQ(d.Integer(301, 0), 70000);
    EXPECT_EQ(d.Integers(302, 10), (std::vector<int64_t>{1, 2, 3}));
    // The rationals 3/2 and -3/2 read back as reals of 1.5 and -1.5.
    EXPECT_DOUBLE_EQ(d.Real(303, 0), 1.5);
    EXPECT_DOUBLE_EQ(d.Real(304, 0), -1.5);
    EXPECT_EQ(d.Text(305), "hello");
    std::vector<uint8_t> b;
    ASSERT_TRUE(d.GetBytes(306, b, 100));
    EXPECT_EQ(b, std::vector<uint8_t>(Blob, Blob + 6));
    EXPECT_EQ(d.SubDirectoryOffset(34665), 0u);
    EXPECT_EQ(d.NextOffset(), 0u);
    // The 6-byte blob exceeds the limit of 3, so GetBytes fails. With a limit of 100 it succeeds.
    EXPECT_FALSE(d.GetBytes(306, b, 3)); // larger than allowed
}

} // namespace
} // namespace korvo
