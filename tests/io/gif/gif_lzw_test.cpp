// The built-in LZW coders: round trips over depths, shapes and interlace, the table limits
// real files lean on (deferred clear, code sizes up to 11), and damaged code streams.
#include "gif_test_util.h"

#include <gtest/gtest.h>

#include <random>

namespace korvo {
namespace {

using test::TCodePacker;

std::vector<uint8_t> Encode(const std::vector<uint8_t>& Pixels, int W, int H, int Bits,
                            bool Interlaced) {
    TMemoryStream Out;
    GifLzwCompress(Out, H, W, Interlaced, Pixels.data(), Bits);
    return Out.Data();
}

TEST(GifLzw, RoundTripsEveryDepthShapeAndInterlace) {
    struct TCase {
        int W, H, Bits;
        bool Interlaced;
        const char* Pattern; // "random", "flat", "ramp"
    } Cases[] = {
        {1, 1, 1, false, "random"},     {7, 5, 2, true, "random"}, {97, 61, 4, true, "random"},
        {300, 200, 8, false, "random"}, // many clear codes: the table fills again and again
        {1000, 50, 8, false, "flat"},   // strings grow to the longest the table holds
        {64, 64, 8, true, "ramp"},      {3, 9, 3, true, "ramp"},   {255, 1, 5, false, "ramp"},
    };
    std::mt19937 Random(7);
    for (const TCase& c : Cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " bits " +
                     std::to_string(c.Bits) + " " + c.Pattern);
        std::vector<uint8_t> Pixels(static_cast<size_t>(c.W) * size_t(c.H));
        for (size_t i = 0; i < Pixels.size(); ++i) {
            const int Value = std::string(c.Pattern) == "random" ? int(Random())
                              : std::string(c.Pattern) == "flat" ? 1
                                                                 : int(i * 7 + i / 13);
            Pixels[i] = uint8_t(Value & ((1 << c.Bits) - 1));
        }
        const std::vector<uint8_t> Data = Encode(Pixels, c.W, c.H, c.Bits, c.Interlaced);
        ASSERT_FALSE(Data.empty());
        EXPECT_EQ(Data[0], std::max(c.Bits, 2)); // code size byte
        // Sub-blocks of at most 254 bytes, then the terminator ends the data.
        size_t At = 1;
        while (At < Data.size() && Data[At] != 0) {
            EXPECT_LE(Data[At], 254);
            At += size_t(Data[At]) + 1;
        }
        EXPECT_EQ(At, Data.size() - 1);

        TMemoryStream In(Data);
        std::vector<uint8_t> Decoded(Pixels.size(), 0xAA);
        const TGifLzwResult Result = DecodeGifLzw(In, c.H, c.W, c.Interlaced, Decoded.data());
        EXPECT_EQ(Result.Outcome, TGifLzwResult::lzDone) << Result.Reason;
        EXPECT_EQ(Result.PixelsWritten, int64_t(Pixels.size()));
        EXPECT_EQ(Decoded, Pixels);
        EXPECT_EQ(In.Position(), In.Size());
    }
}

/// Codes as the decoder reads them: the width grows when the next free code reaches it.
struct TCodeModel {
    int CodeSize, Bits, NextFree, Limit;
    explicit TCodeModel(int Size)
        : CodeSize(Size), Bits(Size + 1), NextFree((1 << Size) + 2), Limit(1 << (Size + 1)) {}
    void Added() {
        if (NextFree < 4096) ++NextFree;
        if (NextFree == Limit && Bits < 12) {
            ++Bits;
            Limit <<= 1;
        }
    }
};

TEST(GifLzw, KeepsDecodingAFullTableWithoutAClearCode) {
    // Clear, then literal 0 again and again: every code after the first adds an entry until
    // the table holds 4096; 500 more 12-bit codes follow with no clear code (a deferred clear).
    TCodePacker Codes(2);
    TCodeModel Model(2);
    Codes.Put(4, Model.Bits); // clear
    Codes.Put(0, Model.Bits);
    int Pixels = 1;
    while (Model.NextFree < 4096) {
        Codes.Put(0, Model.Bits);
        Model.Added();
        ++Pixels;
    }
    for (int i = 0; i < 500; ++i, ++Pixels) Codes.Put(i % 2 ? 1 : 0, 12);
    Codes.Put(5, 12); // end
    const std::vector<uint8_t> Data = Codes.Data();
    TMemoryStream In(Data);
    std::vector<uint8_t> Out(size_t(Pixels), 0xAA);
    const TGifLzwResult Result = DecodeGifLzw(In, 1, Pixels, false, Out.data());
    ASSERT_EQ(Result.Outcome, TGifLzwResult::lzDone) << Result.Reason;
    EXPECT_EQ(Result.PixelsWritten, Pixels);
    EXPECT_EQ(Out[size_t(Pixels) - 1], 1);
    EXPECT_EQ(Out[size_t(Pixels) - 2], 0);
}

TEST(GifLzw, CodeSizesTwoToElevenDecodeOthersFail) {
    struct TCase {
        int CodeSize;
        bool Valid;
    } Cases[] = {{1, false}, {2, true}, {8, true}, {10, true}, {11, true}, {12, false}};
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.CodeSize);
        TCodePacker Codes(c.CodeSize);
        TCodeModel Model(c.CodeSize);
        const int Clear = 1 << c.CodeSize;
        Codes.Put(Clear, Model.Bits);
        bool First = true; // the first code after a clear adds no entry
        for (int Literal : {3, 1, 2, 3}) {
            Codes.Put(Literal, Model.Bits);
            if (!First) Model.Added();
            First = false;
        }
        Codes.Put(Clear + 1, Model.Bits);
        std::vector<uint8_t> Data = {0x55}; // a byte before the image data
        const std::vector<uint8_t> Image = Codes.Data();
        Data.insert(Data.end(), Image.begin(), Image.end());
        TMemoryStream In(Data);
        In.Seek(1);
        std::vector<uint8_t> Out(4, 0xAA);
        const TGifLzwResult Result = DecodeGifLzw(In, 2, 2, false, Out.data());
        if (c.Valid) {
            EXPECT_EQ(Result.Outcome, TGifLzwResult::lzDone) << Result.Reason;
            EXPECT_EQ(Out, (std::vector<uint8_t>{3, 1, 2, 3}));
        } else {
            EXPECT_EQ(Result.Outcome, TGifLzwResult::lzFailed);
            EXPECT_EQ(In.Position(), 1); // put back where it was
        }
    }
}

TEST(GifLzw, DamagedDataFailsOrStopsWithoutTouchingUnreachedPixels) {
    // A code beyond the next free one is a failure, through both entry points.
    TCodePacker Bad(2);
    Bad.Put(4, 3);
    Bad.Put(1, 3);
    Bad.Put(7, 3); // next free is 6
    const std::vector<uint8_t> BadData = Bad.Data();
    {
        TMemoryStream In(BadData);
        std::vector<uint8_t> Out(4, 0);
        EXPECT_EQ(DecodeGifLzw(In, 2, 2, false, Out.data()).Outcome, TGifLzwResult::lzFailed);
        EXPECT_EQ(In.Position(), 0);
        GifLzwDecompress(In, 2, 2, false, Out.data());
        EXPECT_EQ(In.Position(), 0);
    }
    // Data cut short, interlaced or not: the pixels written are counted, the rest untouched.
    for (bool Interlaced : {false, true}) {
        SCOPED_TRACE(Interlaced);
        std::vector<uint8_t> Pixels(static_cast<size_t>(40) * 40);
        for (size_t i = 0; i < Pixels.size(); ++i) Pixels[i] = uint8_t((i * 31 + i / 40) % 200);
        std::vector<uint8_t> Data = Encode(Pixels, 40, 40, 8, Interlaced);
        Data.resize(Data.size() / 2);
        TMemoryStream In(Data);
        std::vector<uint8_t> Out(Pixels.size(), 0xEE);
        const TGifLzwResult Result = DecodeGifLzw(In, 40, 40, Interlaced, Out.data());
        EXPECT_EQ(Result.Outcome, TGifLzwResult::lzShort);
        ASSERT_GT(Result.PixelsWritten, 0);
        ASSERT_LT(Result.PixelsWritten, int64_t(Pixels.size()));
        for (int64_t n = 0; n < int64_t(Pixels.size()); ++n) {
            const int Row = int(n / 40);
            const size_t At =
                size_t(Interlaced ? GifInterlacedRow(Row, 40) : Row) * 40 + size_t(n % 40);
            if (n < Result.PixelsWritten)
                ASSERT_EQ(Out[At], Pixels[At]) << n;
            else
                ASSERT_EQ(Out[At], 0xEE) << n;
        }
    }
}

} // namespace
} // namespace korvo
