// CCITT fax coders: round trips of every scheme, hand-built code words from the T.4 and
// T.6 tables in both directions, and damaged input that must end cleanly.
#include "io/ccitt/ccitt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace korvo {
namespace {

/// Bytes from a written bit string ("0011 1..."; spaces ignored), zero-padded to a byte.
std::vector<uint8_t> Bits(const std::string& Text) {
    std::vector<uint8_t> Out;
    int n = 0;
    for (char c : Text) {
        if (c != '0' && c != '1') continue;
        // A new zero byte is started every eight bits, so the first bit lands in the top bit and a
        // partial last byte is zero-padded; for example "101" gives the single byte 0xA0.
        if (n % 8 == 0) Out.push_back(0);
        if (c == '1') Out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return Out;
}

// Mirrors the bit order inside each byte, so an MSB-first string from Bits becomes the same bit
// stream stored in LSB-first fill order; for example 0xA0 becomes 0x05 and 0x01 becomes 0x80.
std::vector<uint8_t> Reversed(std::vector<uint8_t> Bytes) {
    for (auto& b : Bytes) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
        b = r;
    }
    return Bytes;
}

// Label for SCOPED_TRACE messages; "?" is reached only for a value outside the four listed
// schemes.
const char* SchemeName(TFaxScheme s) {
    switch (s) {
    case TFaxScheme::ModifiedHuffman:
        return "modified Huffman";
    case TFaxScheme::Group3OneD:
        return "group 3 1-D";
    case TFaxScheme::Group3TwoD:
        return "group 3 2-D";
    case TFaxScheme::Group4:
        return "group 4";
    }
    return "?";
}

// The scheme list that every per-scheme loop below walks.
constexpr TFaxScheme AllSchemes[] = {TFaxScheme::ModifiedHuffman, TFaxScheme::Group3OneD,
                                     TFaxScheme::Group3TwoD, TFaxScheme::Group4};

// Pixels rounded up to whole bytes, widened before adding 7 so a width near the uint32_t limit
// cannot wrap; width 13 gives 2 and width 1728 gives 216.
size_t RowBytes(uint32_t Width) {
    return (static_cast<size_t>(Width) + 7) / 8;
}

/// A packed picture (1 = black), padding bits clear.
struct TRows {
    uint32_t Width = 0;
    uint32_t Height = 0;
    std::vector<uint8_t> Data;
    // Assumes Data holds at least y + 1 rows of RowBytes(Width) bytes.
    uint8_t* Row(uint32_t y) { return Data.data() + y * RowBytes(Width); }
    // Only ever adds black bits; pixel 12 of a 13-wide row sets mask 0x08 in byte 1.
    void Set(uint32_t x, uint32_t y) { Row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
};

enum class TPattern { White, Black, Alternating, Noise, Runs };

/// Rows that exercise the coders: Runs copies the previous row shifted by -3..3 half the
/// time (vertical and pass modes) and draws fresh runs of 1 to 3000 pixels otherwise.
TRows MakeRows(uint32_t Width, uint32_t Height, TPattern Pattern, unsigned Seed) {
    // Data starts zeroed, so the picture is white with clear padding and only black pixels need
    // setting.
    TRows r{Width, Height, std::vector<uint8_t>(RowBytes(Width) * Height)};
    // A seeded generator keeps each picture reproducible from the seed in the trace.
    std::mt19937 Rng(Seed);
    // Prev and Cur hold one byte (0 or 1) per pixel and are packed into r only at the end of each
    // row.
    std::vector<uint8_t> Prev(Width), Cur(Width);
    for (uint32_t y = 0; y < Height; ++y) {
        switch (Pattern) {
        case TPattern::White:
            std::fill(Cur.begin(), Cur.end(), 0);
            break;
        case TPattern::Black:
            std::fill(Cur.begin(), Cur.end(), 1);
            break;
        case TPattern::Alternating:
            // A checkerboard in which every run is one pixel long and each row starts with the
            // opposite colour of the row above.
            for (uint32_t x = 0; x < Width; ++x) Cur[x] = static_cast<uint8_t>((x + y) & 1);
            break;
        case TPattern::Noise:
            for (uint32_t x = 0; x < Width; ++x) Cur[x] = static_cast<uint8_t>(Rng() & 1);
            break;
        case TPattern::Runs:
            if (y > 0 && Rng() % 2 == 0) {
                // Each pixel copies Prev[x - Shift], clamped to the row, so the row above moves
                // right by Shift and the edge pixel repeats; with Shift 2, pixels 0 to 2 all copy
                // Prev[0] and pixel 3 copies Prev[1].
                const int Shift = static_cast<int>(Rng() % 7) - 3;
                for (uint32_t x = 0; x < Width; ++x) {
                    const int s =
                        std::clamp(static_cast<int>(x) - Shift, 0, static_cast<int>(Width) - 1);
                    Cur[x] = Prev[static_cast<size_t>(s)];
                }
            } else {
                uint8_t Colour = static_cast<uint8_t>(Rng() & 1);
                for (uint32_t x = 0; x < Width;) {
                    // Kinds 0 to 5 (six in ten) give runs of 1 to 6, kinds 6 to 8 give 1 to 80,
                    // and kind 9 gives up to 3000, which reaches make-up and extended make-up
                    // codes on wide rows.
                    const uint32_t Kind = Rng() % 10;
                    uint32_t Run = Kind < 6   ? 1 + Rng() % 6
                                   : Kind < 9 ? 1 + Rng() % 80
                                              : 1 + Rng() % 3000;
                    // Because x < Width, Width - x cannot underflow, and the last run is cut to
                    // end exactly at the row's end.
                    Run = std::min(Run, Width - x);
                    std::fill_n(Cur.begin() + x, Run, Colour);
                    x += Run;
                    Colour ^= 1;
                }
            }
            break;
        }
        for (uint32_t x = 0; x < Width; ++x)
            if (Cur[x]) r.Set(x, y);
        // Kept for the next row's shifted copy.
        Prev = Cur;
    }
    return r;
}

struct TDecoded {
    TFaxDecodeResult Result;
    std::vector<uint8_t> Rows;
};

TDecoded Decode(const std::vector<uint8_t>& Data, const TFaxOptions& Options, uint32_t Width,
                uint32_t Height) {
    TDecoded d;
    // 0xCD marks bytes the decoder never wrote, so a missed row or padding byte shows up as a
    // mismatch.
    d.Rows.assign(RowBytes(Width) * Height, 0xCD);
    d.Result = DecodeFax(Data, Options, Width, Height, d.Rows, RowBytes(Width));
    return d;
}

TEST(CcittCoder, RoundTripsEverySchemeFillOrderAndPattern) {
    const uint32_t Widths[] = {1, 7, 8, 13, 64, 1728, 5000};
    const TPattern Patterns[] = {TPattern::White, TPattern::Black, TPattern::Alternating,
                                 TPattern::Noise, TPattern::Runs};
    unsigned Seed = 1;
    for (TFaxScheme Scheme : AllSchemes)
        for (bool Lsb : {false, true})
            for (uint32_t Width : Widths)
                for (TPattern Pattern : Patterns) {
                    // The two widest widths use 12 rows to keep the runtime down.
                    const uint32_t Height = Width > 1000 ? 12 : 40;
                    // Seed is advanced before use, so every combination draws its own picture,
                    // starting at seed 2.
                    TRows Rows = MakeRows(Width, Height, Pattern, ++Seed);
                    TFaxOptions Options;
                    Options.Scheme = Scheme;
                    Options.LsbFirst = Lsb;
                    // Byte-aligned EOLs on every other picture (only group 3 uses them).
                    Options.ByteAlignedEol = (Seed & 1) != 0;
                    std::vector<uint8_t> Coded;
                    EncodeFax(Options, Width, Height, Rows.Data, RowBytes(Width), Coded);
                    const TDecoded d = Decode(Coded, Options, Width, Height);
                    SCOPED_TRACE(testing::Message()
                                 << SchemeName(Scheme) << (Lsb ? " lsb" : " msb") << " width "
                                 << Width << " pattern " << static_cast<int>(Pattern));
                    EXPECT_EQ(d.Result.Status, TFaxStatus::Ok) << d.Result.Reason;
                    EXPECT_EQ(d.Result.Rows, Height);
                    EXPECT_EQ(d.Result.RepairedRows, 0u);
                    // Compares whole bytes, so the decoder must also leave the padding bits clear.
                    EXPECT_TRUE(d.Rows == Rows.Data);
                }
}

TEST(CcittCoder, OneIsWhiteInvertsBothSidesAndClearsPadding) {
    TRows Rows = MakeRows(13, 9, TPattern::Runs, 7);
    std::vector<uint8_t> Inverted = Rows.Data;
    for (size_t i = 0; i < Inverted.size(); ++i)
        Inverted[i] = static_cast<uint8_t>(~Inverted[i] & (i % 2 == 0 ? 0xFF : 0xF8));
    for (TFaxScheme Scheme : AllSchemes) {
        SCOPED_TRACE(SchemeName(Scheme));
        TFaxOptions Plain;
        Plain.Scheme = Scheme;
        TFaxOptions White = Plain;
        White.OneIsWhite = true;
        std::vector<uint8_t> A, B;
        // Coding the original plainly and the inverted copy with OneIsWhite must give identical
        // bytes, and decoding with OneIsWhite must give back the inverted rows with padding still
        // clear.
        EncodeFax(Plain, 13, 9, Rows.Data, 2, A);
        EncodeFax(White, 13, 9, Inverted, 2, B);
        EXPECT_EQ(A, B);
        EXPECT_EQ(Decode(A, White, 13, 9).Rows, Inverted);
    }
}

/// A row description for the code-word table: hexadecimal bytes of each row.
std::vector<uint8_t> Hex(const std::string& Text) {
    std::vector<uint8_t> Out;
    // Reads two hex digits at a time; a space at position i steps back one so that the += 2 lands
    // one past it, and a trailing odd digit is ignored; "0F00 0780" gives 0F 00 07 80.
    for (size_t i = 0; i + 1 < Text.size(); i += 2) {
        if (Text[i] == ' ') {
            --i;
            continue;
        }
        Out.push_back(static_cast<uint8_t>(std::stoi(Text.substr(i, 2), nullptr, 16)));
    }
    return Out;
}

// Eleven zeros and a one, the 12-bit EOL code word; two in a row close a group 4 strip. The
// trailing space is ignored by Bits.
const std::string Eol = "000000000001 ";

struct TCodeCase {
    const char* Name;
    TFaxScheme Scheme;
    bool ByteAlignedEol;
    uint32_t Width;
    uint32_t Height;
    std::string Code;      // the coded bits
    std::string Rows;      // the rows, hexadecimal
    // False for codings that the decoder must accept but the encoder does not produce from these
    // rows.
    bool EncoderWritesIt;  // the encoder produces exactly Code from Rows
    // Number of rows the decoder reports as repaired for this input.
    uint32_t RepairedRows; // expected when decoding
};

TEST(CcittCoder, HandBuiltCodeWordsBothFillOrders) {
    // As a worked example, the "black make-up 64 + 36" case codes a white run of 0, black make-up
    // 64 and black terminating 36; 100 pixels fill 13 bytes, written as 24 F digits plus F0 so the
    // last four pixels are black and the padding is clear.
    const TCodeCase Cases[] = {
        {"G4 white rows are V0 then EOFB", TFaxScheme::Group4, false, 8, 2, "1 1" + Eol + Eol,
         "00 00", true, 0},
        {"G4 horizontal, vertical right and pass", TFaxScheme::Group4, false, 16, 3,
         "001 1011 011 1  011 011 1  0001 1" + Eol + Eol, "0F00 0780 0000", true, 0},
        {"G3 2-D starts with EOL and tag 1", TFaxScheme::Group3TwoD, false, 8, 2,
         Eol + "1 10011 " + Eol + "0 001 0111 10 1 " + Eol, "00 38", true, 0},
        {"G3 1-D has an EOL before each row", TFaxScheme::Group3OneD, false, 8, 2,
         Eol + "10011" + Eol + "10011", "00 00", true, 0},
        {"G3 1-D byte-aligned EOLs", TFaxScheme::Group3OneD, true, 8, 2,
         "0000" + Eol + "10011 0000000" + Eol + "10011", "00 00", true, 0},
        {"MH rows start on a byte", TFaxScheme::ModifiedHuffman, false, 10, 2,
         "0111 10 1100 000000 0111 10 1100", "3800 3800", true, 0},
        {"MH row starting black: white 0 first", TFaxScheme::ModifiedHuffman, false, 4, 1,
         "00110101 011", "F0", true, 0},
        {"MH white make-up 1728", TFaxScheme::ModifiedHuffman, false, 1728, 1, "010011011 00110101",
         std::string(432, '0'), true, 0},
        {"MH black make-up 64 + 36", TFaxScheme::ModifiedHuffman, false, 100, 1,
         "00110101 0000001111 000011010100", std::string(24, 'F') + "F0", true, 0},
        {"MH extended make-up 2560 + 384 + 56 white", TFaxScheme::ModifiedHuffman, false, 3000, 1,
         "000000011111 00110111 01011001", std::string(750, '0'), true, 0},
        {"MH extended make-up 1984 + 16 black", TFaxScheme::ModifiedHuffman, false, 2000, 1,
         "00110101 000000010010 0000010111", std::string(500, 'F'), true, 0},
        {"G3 1-D without EOLs", TFaxScheme::Group3OneD, false, 8, 2, "10011 10011", "00 00", false,
         0},
        {"G4 reference keeps zero-length runs coded at the row start", TFaxScheme::Group4, false, 8,
         2, "001 00110101 0000110111  001 0111 10  1   0001 001 000111 010 1" + Eol + Eol, "38 40",
         false, 0},
        {"G4 uncompressed mode", TFaxScheme::Group4, false, 8, 1,
         "0000001111 1 01 000001 0000001 0" + Eol + Eol, "A0", false, 0},
        {"G3 EOL inside a row keeps the run's colour", TFaxScheme::Group3OneD, false, 16, 2,
         Eol + "1011" + Eol + "101010", "0FFF 0000", false, 1},
        {"G3 invalid code resumes at the next EOL", TFaxScheme::Group3OneD, false, 8, 3,
         Eol + "10011" + Eol + "000000001000 1111" + Eol + "0111 10 1000", "00 00 38", false, 1},
    };
    for (const TCodeCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> Code = Bits(c.Code);
        const std::vector<uint8_t> Rows = Hex(c.Rows);
        // Catches a mistyped table row: the hex text must fill exactly Width by Height rows.
        ASSERT_EQ(Rows.size(), RowBytes(c.Width) * c.Height);
        for (bool Lsb : {false, true}) {
            TFaxOptions Options;
            Options.Scheme = c.Scheme;
            Options.LsbFirst = Lsb;
            Options.ByteAlignedEol = c.ByteAlignedEol;
            // The table is written MSB-first, so for LsbFirst the same bits are stored mirrored in
            // each byte, and the encoder must produce those mirrored bytes too.
            const std::vector<uint8_t> Stored = Lsb ? Reversed(Code) : Code;
            const TDecoded d = Decode(Stored, Options, c.Width, c.Height);
            EXPECT_EQ(d.Result.Status, TFaxStatus::Ok) << d.Result.Reason;
            EXPECT_EQ(d.Result.Rows, c.Height);
            EXPECT_EQ(d.Result.RepairedRows, c.RepairedRows);
            EXPECT_EQ(d.Rows, Rows);
            if (c.EncoderWritesIt) {
                std::vector<uint8_t> Coded;
                EncodeFax(Options, c.Width, c.Height, Rows, RowBytes(c.Width), Coded);
                // Exact byte equality also requires the encoder to zero-pad its last byte the same
                // way Bits does.
                EXPECT_EQ(Coded, Stored);
            }
        }
    }
}

TEST(CcittCoder, EncoderStripsAreIndependentAndAppend) {
    // Finish starts a new strip: the second strip codes its first row as a first row.
    TRows Rows = MakeRows(40, 6, TPattern::Runs, 3);
    for (TFaxScheme Scheme : AllSchemes) {
        SCOPED_TRACE(SchemeName(Scheme));
        TFaxOptions Options;
        Options.Scheme = Scheme;
        TFaxEncoder Encoder(Options, 40);
        // A byte placed in front shows that EncodeRow and Finish append to the vector rather than
        // overwrite it.
        std::vector<uint8_t> First = {0x55}; // existing bytes stay in front
        for (uint32_t y = 0; y < 3; ++y) Encoder.EncodeRow(Rows.Row(y), First);
        Encoder.Finish(First);
        std::vector<uint8_t> Second;
        for (uint32_t y = 3; y < 6; ++y) Encoder.EncodeRow(Rows.Row(y), Second);
        Encoder.Finish(Second);
        ASSERT_EQ(First[0], 0x55);
        First.erase(First.begin());
        // Each strip decodes on its own as a 3-row picture, which only works if Finish left no
        // reference row or bit state for the second strip.
        const TDecoded a = Decode(First, Options, 40, 3);
        const TDecoded b = Decode(Second, Options, 40, 3);
        EXPECT_EQ(a.Result.Status, TFaxStatus::Ok);
        EXPECT_EQ(b.Result.Status, TFaxStatus::Ok);
        EXPECT_TRUE(std::equal(a.Rows.begin(), a.Rows.end(), Rows.Data.begin()));
        EXPECT_TRUE(std::equal(b.Rows.begin(), b.Rows.end(), Rows.Data.begin() + 15));
    }
}

TEST(CcittCoder, TruncatedDataKeepsWholeRowsAndWhitensTheRest) {
    // Width 300 gives 38 bytes per row; the last byte holds pixels 296 to 299 in its top four
    // bits, hence the 0xF0 masks below.
    const uint32_t Width = 300, Height = 8;
    TRows Rows = MakeRows(Width, Height, TPattern::Runs, 11);
    const size_t Stride = RowBytes(Width);
    for (TFaxScheme Scheme : AllSchemes)
        for (bool OneIsWhite : {false, true}) {
            TFaxOptions Options;
            Options.Scheme = Scheme;
            Options.OneIsWhite = OneIsWhite;
            std::vector<uint8_t> Expected = Rows.Data;
            if (OneIsWhite) {
                for (size_t i = 0; i < Expected.size(); ++i)
                    Expected[i] = static_cast<uint8_t>(~Expected[i] &
                                                       (i % Stride + 1 < Stride ? 0xFF : 0xF0));
            }
            std::vector<uint8_t> Coded;
            EncodeFax(Options, Width, Height, Expected, Stride, Coded);
            // Every prefix is tried, from empty input up to one byte short of the full strip.
            for (size_t Cut = 0; Cut < Coded.size(); ++Cut) {
                SCOPED_TRACE(testing::Message() << SchemeName(Scheme) << " cut at " << Cut
                                                << (OneIsWhite ? " one-is-white" : ""));
                const std::vector<uint8_t> Part(Coded.begin(),
                                                Coded.begin() + static_cast<ptrdiff_t>(Cut));
                const TDecoded d = Decode(Part, Options, Width, Height);
                // Cutting the data may give any status except BadData; a Truncated result must
                // also carry a reason.
                ASSERT_NE(d.Result.Status, TFaxStatus::BadData) << d.Result.Reason;
                if (d.Result.Status == TFaxStatus::Truncated) {
                    EXPECT_FALSE(d.Result.Reason.empty());
                }
                // Only the rows reported as finished must match exactly; the row in progress may
                // be partly written.
                const size_t Good = d.Result.Rows * Stride;
                ASSERT_TRUE(std::equal(d.Rows.begin(),
                                       d.Rows.begin() + static_cast<ptrdiff_t>(Good),
                                       Expected.begin()));
                // Past the row in progress everything is white.
                for (uint32_t y = d.Result.Rows + 1; y < Height; ++y) {
                    std::vector<uint8_t> Row(d.Rows.begin() + y * Stride,
                                             d.Rows.begin() + (y + 1) * Stride);
                    std::vector<uint8_t> WhiteRow(Stride, 0);
                    if (OneIsWhite) {
                        std::fill(WhiteRow.begin(), WhiteRow.end(), 0xFF);
                        // Under OneIsWhite, a white row is all one bits except the four padding
                        // bits of its last byte.
                        WhiteRow.back() = 0xF0;
                    }
                    ASSERT_EQ(Row, WhiteRow) << "row " << y;
                }
            }
        }
}

TEST(CcittCoder, GarbageEndsCleanlyWithinBounds) {
    std::mt19937 Rng(5);
    std::vector<std::vector<uint8_t>> Inputs = {
        {}, std::vector<uint8_t>(100, 0x00), std::vector<uint8_t>(100, 0xFF)};
    for (size_t n : {1u, 2u, 3u, 7u, 64u, 5000u}) {
        std::vector<uint8_t> Random(n);
        for (auto& b : Random) b = static_cast<uint8_t>(Rng());
        Inputs.push_back(Random);
    }
    const uint32_t Width = 203, Height = 50;
    // Width 203 needs 26 bytes; three extra bytes per row check that the decoder zeroes the gap up
    // to the stride.
    const size_t Stride = RowBytes(Width) + 3;
    for (const auto& Input : Inputs)
        for (TFaxScheme Scheme : AllSchemes)
            for (bool Lsb : {false, true}) {
                SCOPED_TRACE(testing::Message() << SchemeName(Scheme) << " bytes " << Input.size()
                                                << (Lsb ? " lsb" : ""));
                TFaxOptions Options;
                Options.Scheme = Scheme;
                Options.LsbFirst = Lsb;
                // Exactly Height rows of room: sanitizers catch any write past it.
                std::vector<uint8_t> Out(Stride * Height, 0xCD);
                const TFaxDecodeResult r = DecodeFax(Input, Options, Width, Height, Out, Stride);
                EXPECT_LE(r.Rows, Height);
                // A reason is given exactly when the status is not Ok.
                EXPECT_EQ(r.Status == TFaxStatus::Ok, r.Reason.empty());
                for (uint32_t y = 0; y < Height; ++y) {
                    // Padding bits of the last byte and the bytes up to the stride are clear.
                    EXPECT_EQ(Out[y * Stride + 25] & 0x1F, 0);
                    for (size_t i = RowBytes(Width); i < Stride; ++i)
                        EXPECT_EQ(Out[y * Stride + i], 0);
                }
            }
}

TEST(CcittCoder, FlippedBitsInValidStripsEndCleanly) {
    // Damage that keeps most codes valid reaches the repair paths: runs past the row's end,
    // vertical codes left of a0, EOLs inside rows, uncompressed mode, resynchronisation.
    const uint32_t Width = 150, Height = 30;
    const size_t Stride = RowBytes(Width);
    TRows Rows = MakeRows(Width, Height, TPattern::Runs, 21);
    std::mt19937 Rng(9);
    for (TFaxScheme Scheme : AllSchemes) {
        TFaxOptions Options;
        Options.Scheme = Scheme;
        std::vector<uint8_t> Coded;
        EncodeFax(Options, Width, Height, Rows.Data, Stride, Coded);
        for (int Trial = 0; Trial < 300; ++Trial) {
            std::vector<uint8_t> Damaged = Coded;
            // The trials cycle through one to four flipped bits in random bytes of the valid
            // strip.
            for (int Flips = 1 + Trial % 4; Flips > 0; --Flips)
                Damaged[Rng() % Damaged.size()] ^= static_cast<uint8_t>(1 << (Rng() % 8));
            std::vector<uint8_t> Out(Stride * Height);
            const TFaxDecodeResult r = DecodeFax(Damaged, Options, Width, Height, Out, Stride);
            ASSERT_LE(r.Rows, Height) << SchemeName(Scheme) << " trial " << Trial;
            // Repaired rows are counted among the decoded rows, never beyond them.
            ASSERT_LE(r.RepairedRows, r.Rows);
            // Width 150 gives 19 bytes per row; the last byte holds pixels 144 to 149 in its top
            // six bits, so its low two bits (0x03) are padding and must stay clear despite the
            // damage.
            for (uint32_t y = 0; y < Height; ++y) ASSERT_EQ(Out[y * Stride + Stride - 1] & 0x03, 0);
        }
    }
}

TEST(CcittCoder, EndCodesBeforeTheLastRowReportTruncation) {
    std::string Rtc; // return to control: six EOLs, each with tag bit 1 in 2-D data
    // The space after each tag is ignored by Bits, so Rtc is six EOL-plus-tag groups back to back.
    for (int i = 0; i < 6; ++i) Rtc += Eol + "1 ";
    struct {
        TFaxScheme Scheme;
        std::string Code;
        std::string_view Reason;
    } const Cases[] = {
        {TFaxScheme::Group4, "1" + Eol + Eol + "1", "fax end-of-block code before the last row"},
        {TFaxScheme::Group3TwoD, Eol + "1 10011 " + Rtc, "fax data ends before the last row"},
        {TFaxScheme::Group3OneD, Eol + "10011" + Eol + Eol + Eol,
         "fax data ends before the last row"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(SchemeName(c.Scheme));
        TFaxOptions Options;
        Options.Scheme = c.Scheme;
        // Width 8 gives one byte per row. In each case one all-white row is coded before the end
        // code, so Rows is 1 and all three bytes are zero: the decoded row and the two rows
        // whitened after it.
        const TDecoded d = Decode(Bits(c.Code), Options, 8, 3);
        EXPECT_EQ(d.Result.Status, TFaxStatus::Truncated);
        EXPECT_EQ(d.Result.Reason, c.Reason);
        EXPECT_EQ(d.Result.Rows, 1u);
        EXPECT_EQ(d.Result.RepairedRows, 0u);
        EXPECT_EQ(d.Rows, std::vector<uint8_t>(3, 0));
    }
}

TEST(CcittCoder, InvalidCodesFailWhereNoEolCanResume) {
    // Eight zeros and a one match no code; group 4 and modified Huffman have no EOL to
    // resume at, so decoding stops there and later rows stay white.
    for (TFaxScheme Scheme : {TFaxScheme::Group4, TFaxScheme::ModifiedHuffman}) {
        SCOPED_TRACE(SchemeName(Scheme));
        TFaxOptions Options;
        Options.Scheme = Scheme;
        // Group 4 decodes two white rows (one V0 each); modified Huffman decodes one row of white
        // 8 padded by three zeros to the byte boundary, so in both cases the invalid code arrives
        // before row 4.
        const std::string Start = Scheme == TFaxScheme::Group4 ? "1 1 " : "10011 000 ";
        const TDecoded d = Decode(Bits(Start + "000000001000 1111 1111"), Options, 8, 4);
        EXPECT_EQ(d.Result.Status, TFaxStatus::BadData);
        EXPECT_EQ(d.Result.Reason, "invalid fax code");
        EXPECT_LT(d.Result.Rows, 4u);
        EXPECT_EQ(d.Rows.back(), 0);
    }
}

TEST(CcittCoder, RefusesUnusableArguments) {
    // A valid group 4 strip for 8 by 2, so every refusal below comes from the arguments alone.
    const std::vector<uint8_t> Data = Bits("1 1" + Eol + Eol);
    std::vector<uint8_t> Out(8, 0xCD);
    TFaxOptions Options;
    struct {
        uint32_t Width, Height;
        size_t Stride, OutSize;
    } const Cases[] = {{0, 2, 1, 8}, {8, 0, 1, 8}, {17, 2, 2, 8},
                       {8, 9, 1, 8}, {8, 2, 4, 7}, {(1u << 28) + 1, 1, (1u << 25) + 1, 8}};
    for (const auto& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << " stride " << c.Stride);
        const TFaxDecodeResult r =
            DecodeFax(Data, Options, c.Width, c.Height, std::span(Out).first(c.OutSize), c.Stride);
        EXPECT_EQ(r.Status, TFaxStatus::BadData);
        EXPECT_EQ(r.Rows, 0u);
        // A refused call must leave the output untouched.
        EXPECT_EQ(Out, std::vector<uint8_t>(8, 0xCD));
    }
}

} // namespace
} // namespace korvo
