// CCITT fax encoder: modified Huffman, group 3 one- and two-dimensional (ITU-T T.4)
// and group 4 (ITU-T T.6), one row per call.
#include "io/ccitt/ccitt.h"

#include "io/ccitt/ccitt_internal.h"
#include "io/ccitt/ccitt_tables.h"

#include <algorithm>
#include <cstdlib>

namespace korvo {

using namespace ccitt;

// The width is clamped to 1..MaxFaxWidth. Reservations stop at 8192 changes plus sentinels, and
// longer lists grow as rows need.
TFaxEncoder::TFaxEncoder(const TFaxOptions& Options, uint32_t Width)
    : FOptions(Options), FWidth(std::clamp<uint32_t>(Width, 1, MaxFaxWidth)) {
    FCur.reserve(std::min<size_t>(FWidth, 8192) + ChangeSentinels);
    FRef.reserve(std::min<size_t>(FWidth, 8192) + ChangeSentinels);
}

// Bits gather most significant first in FAcc, and each full byte is written out, bit-reversed when
// LsbFirst. For example, 5 pending bits plus a 4-bit code give 9: one byte goes out and 1 bit
// stays.
void TFaxEncoder::PutBits(uint32_t Code, int Length, std::vector<uint8_t>& Out) {
    FAcc = (FAcc << Length) | Code;
    FAccBits += Length;
    // FBitCount counts every bit written so far, so that PutEol can align EOLs.
    FBitCount += static_cast<size_t>(Length);
    while (FAccBits >= 8) {
        FAccBits -= 8;
        const auto Byte = static_cast<uint8_t>(FAcc >> FAccBits);
        Out.push_back(FOptions.LsbFirst ? ReversedBits[Byte] : Byte);
    }
    // Only the bits not yet written are kept, so FAcc never holds more than 7 bits between calls.
    FAcc &= (uint64_t(1) << FAccBits) - 1;
}

void TFaxEncoder::PadToByte(std::vector<uint8_t>& Out) {
    if (FAccBits > 0) PutBits(0, 8 - FAccBits, Out);
}

void TFaxEncoder::PutEol(std::vector<uint8_t>& Out) {
    if (FOptions.ByteAlignedEol) {
        // Zero fill so that the EOL's last bit is the last bit of a byte.
        const int Fill = static_cast<int>((8 - (FBitCount + Eol.Length) % 8) % 8);
        // For example, with 10 bits written and a 12-bit EOL, 22 % 8 = 6, so 2 fill bits bring the
        // total to 24.
        if (Fill > 0) PutBits(0, Fill, Out);
    }
    PutBits(Eol.Code, Eol.Length, Out);
}

// A run is coded as 2560-run make-up codes, then one make-up code for a multiple of 64, then a
// terminating code for 0..63. For example, 3000 becomes 2560, then 384 and 56.
void TFaxEncoder::PutRun(int Run, bool Black, std::vector<uint8_t>& Out) {
    while (Run > MaxMakeUpRun) {
        const TCode c = MakeUpCode(MaxMakeUpRun, Black);
        PutBits(c.Code, c.Length, Out);
        Run -= MaxMakeUpRun;
    }
    if (Run >= 64) {
        const TCode c = MakeUpCode(Run & ~63, Black);
        PutBits(c.Code, c.Length, Out);
        Run &= 63;
    }
    const TCode c = Black ? BlackTerminating[Run] : WhiteTerminating[Run];
    PutBits(c.Code, c.Length, Out);
}

void TFaxEncoder::Code1D(std::vector<uint8_t>& Out) {
    // n changes give n + 1 runs, which alternate starting with white. A row that starts black
    // therefore begins with a white run of 0.
    const size_t n = FCur.size() - ChangeSentinels;
    int32_t Pos = 0;
    for (size_t i = 0; i <= n; ++i) {
        const int32_t End = i < n ? FCur[i] : static_cast<int32_t>(FWidth);
        PutRun(End - Pos, (i & 1) != 0, Out);
        Pos = End;
    }
}

void TFaxEncoder::Code2D(std::vector<uint8_t>& Out) {
    const auto Width = static_cast<int32_t>(FWidth);
    // a0 = -1 stands for a white pixel before the row, so the first horizontal run uses max(a0,
    // 0).
    int32_t a0 = -1;
    int Colour = 0; // colour at a0: 0 white, 1 black
    size_t ia = 0;  // index of a1 in FCur
    size_t ib = 0;  // index of b1 in FRef
    while (a0 < Width) {
        while (FCur[ia] <= a0) ++ia;
        const int32_t a1 = FCur[ia];
        // The sentinels let a2 and b2 be read past the last change without bounds checks.
        const int32_t a2 = FCur[ia + 1];
        ib = FindB1(FRef, ib, a0, Colour);
        const int32_t b1 = FRef[ib];
        const int32_t b2 = FRef[ib + 1];
        // Pass mode is used when b2 lies left of a1. Vertical mode is used when a1 is within 3 of
        // b1: a1 = 10 and b1 = 12 pick index 1. Otherwise horizontal mode codes the runs a0..a1
        // and a1..a2.
        if (b2 < a1) {
            PutBits(ModePass.Code, ModePass.Length, Out);
            a0 = b2;
        } else if (std::abs(a1 - b1) <= 3) {
            const TCode c = ModeVertical[a1 - b1 + 3];
            PutBits(c.Code, c.Length, Out);
            a0 = a1;
            Colour ^= 1;
        } else {
            PutBits(ModeHorizontal.Code, ModeHorizontal.Length, Out);
            PutRun(a1 - std::max(a0, 0), Colour != 0, Out);
            PutRun(a2 - a1, Colour == 0, Out);
            a0 = a2;
        }
    }
}

void TFaxEncoder::EncodeRow(const uint8_t* Row, std::vector<uint8_t>& Out) {
    // Row must hold (FWidth + 7) / 8 bytes. With OneIsWhite it is inverted into FScratch first.
    const size_t Bytes = (FWidth + 7) / 8;
    if (FOptions.OneIsWhite) {
        FScratch.resize(Bytes);
        for (size_t i = 0; i < Bytes; ++i) FScratch[i] = static_cast<uint8_t>(~Row[i]);
        Row = FScratch.data();
    }
    FindChanges(Row, FWidth, FCur);

    switch (FOptions.Scheme) {
    case TFaxScheme::ModifiedHuffman:
        Code1D(Out);
        PadToByte(Out);
        break;
    case TFaxScheme::Group3OneD:
        PutEol(Out);
        Code1D(Out);
        break;
    case TFaxScheme::Group3TwoD:
        PutEol(Out);
        if (FFirstRow) {
            // This tag bit after the EOL marks a one-dimensional row (1) or a two-dimensional row
            // (0).
            PutBits(1, 1, Out);
            Code1D(Out);
        } else {
            PutBits(0, 1, Out);
            Code2D(Out);
        }
        break;
    case TFaxScheme::Group4:
        // A group 4 strip's first row is coded against an all-white reference.
        if (FFirstRow) SetWhiteChanges(FWidth, FRef);
        Code2D(Out);
        break;
    }
    FFirstRow = false;
    // The row just coded becomes the reference for the next row.
    FRef.swap(FCur);
}

void TFaxEncoder::Finish(std::vector<uint8_t>& Out) {
    switch (FOptions.Scheme) {
    case TFaxScheme::ModifiedHuffman:
    case TFaxScheme::Group3OneD:
        break;
    case TFaxScheme::Group3TwoD:
        PutEol(Out);
        break;
    case TFaxScheme::Group4:
        // Two EOLs end a group 4 strip.
        PutBits(Eol.Code, Eol.Length, Out);
        PutBits(Eol.Code, Eol.Length, Out);
        break;
    }
    PadToByte(Out);
    // State is reset so that the next EncodeRow starts a new strip.
    FAcc = 0;
    FAccBits = 0;
    FBitCount = 0;
    FFirstRow = true;
    FRef.clear();
}

void EncodeFax(const TFaxOptions& Options, uint32_t Width, uint32_t RowCount,
               std::span<const uint8_t> Rows, size_t Stride, std::vector<uint8_t>& Out) {
    // An out-of-range width writes nothing, not even the closing codes.
    if (Width == 0 || Width > MaxFaxWidth) return;
    const size_t Bytes = (static_cast<size_t>(Width) + 7) / 8;
    TFaxEncoder Encoder(Options, Width);
    for (uint32_t y = 0; y < RowCount; ++y) {
        const size_t Offset = static_cast<size_t>(y) * Stride;
        if (Offset > Rows.size() || Rows.size() - Offset < Bytes)
            break; // rows missing from the buffer are not coded
        Encoder.EncodeRow(Rows.data() + Offset, Out);
    }
    Encoder.Finish(Out);
}

} // namespace korvo
