// Huffman tables, block decoding and block encoding of baseline JPEG scans (ITU-T T.81).
#include "io/jpeg/jpeg_entropy.h"

#include <cstring>

namespace korvo::jpeg {

const uint8_t NaturalOrder[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

int THuffSpec::Count() const {
    int n = 0;
    for (int l = 1; l <= 16; ++l) n += Bits[l];
    return n;
}

THuffSpec CompleteDcSpec() {
    // The codes are 0000 to 1011, so category 5 gets 0101 and the all-ones code stays free.
    THuffSpec Spec; // twelve 4-bit codes
    Spec.Bits[4] = 12;
    for (int i = 0; i < 12; ++i) Spec.Values[i] = uint8_t(i);
    return Spec;
}

THuffSpec CompleteAcSpec() {
    // 2 + 16 x 10 = 162 symbols take the 8-bit codes 0 to 161. The last is run 15, size 10, symbol
    // 0xFA.
    THuffSpec Spec; // end of block, sixteen zeros, and every run/size pair: 162 8-bit codes
    int n = 0;
    Spec.Values[n++] = 0x00;
    Spec.Values[n++] = 0xF0;
    for (int Run = 0; Run < 16; ++Run)
        for (int Size = 1; Size <= 10; ++Size) Spec.Values[n++] = uint8_t(Run << 4 | Size);
    Spec.Bits[8] = uint8_t(n);
    return Spec;
}

namespace {

/// The canonical codes of Annex C: lengths and codes in symbol-list order. False when a
/// length holds more codes than it can.
bool CanonicalCodes(const THuffSpec& Spec, uint8_t* Sizes, uint16_t* Codes, int& Count) {
    Count = 0;
    // Values has 256 entries, so the counts may list no more symbols than that.
    for (int l = 1; l <= 16; ++l)
        for (int i = 0; i < Spec.Bits[l]; ++i) {
            if (Count >= 256) return false;
            Sizes[Count++] = uint8_t(l);
        }
    uint32_t Code = 0;
    int k = 0;
    // Codes of one length are consecutive, and the next length continues from the doubled next
    // code (Annex C). Example: Bits[2] = 3 gives 00, 01, 10; Code becomes 3, then 6 for the first
    // 3-bit code.
    for (int l = 1; l <= 16; ++l) {
        while (k < Count && Sizes[k] == l) Codes[k++] = uint16_t(Code++);
        // Every code of this length must fit in l bits, the all-ones code left unused.
        if (Code >= (1u << l)) return false;
        Code <<= 1;
    }
    return true;
}

} // namespace

bool THuffDecoder::Build(const THuffSpec& Spec, bool IsAc) {
    Ac = IsAc;
    uint8_t Sizes[257];
    uint16_t Codes[257];
    int Count = 0;
    if (!CanonicalCodes(Spec, Sizes, Codes, Count)) return false;
    std::memset(Look, 0, sizeof(Look));
    std::memset(Fast, 0, sizeof(Fast));
    std::memset(Skip, 0, sizeof(Skip));
    std::memcpy(Values, Spec.Values, sizeof(Values));
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
        if (Spec.Bits[l]) {
            // This offset makes Values[ValueOffset[l] + code] the symbol of an l-bit code.
            // Example: 3-bit codes from 110 stored from index 2 give offset -4, so code 111 reads
            // index 3.
            ValueOffset[l] = k - Codes[k];
            k += Spec.Bits[l];
            MaxCode[l] = Codes[k - 1];
        } else {
            // With -1, any code of this length is greater than MaxCode, so DecodeSymbol moves on
            // to the next length.
            MaxCode[l] = -1;
            ValueOffset[l] = 0;
        }
    }
    MaxCode[17] = 0x7FFFFFFF; // ends the search
    ValueOffset[0] = 0;
    MaxCode[0] = -1;
    for (int i = 0; i < Count; ++i) {
        // Sizes ascend, so after the first code longer than LookBits none fits. An s-bit code
        // fills all 2^(10-s) entries that begin with it. Example: 3-bit 101 fills entries 640 to
        // 767.
        if (Sizes[i] > LookBits) break;
        const int Shift = LookBits - Sizes[i];
        const int First = Codes[i] << Shift;
        const uint8_t Symbol = Spec.Values[i];
        for (int j = 0; j < (1 << Shift); ++j) Look[First + j] = uint16_t(Sizes[i] << 8 | Symbol);
        // For AC symbols, Step is run + 1 for a value, 16 for ZRL (0xF0) and 0 for end of block.
        // Any other size-0 AC symbol, or a DC category above 11, is left out of both tables.
        const int Size = IsAc ? Symbol & 15 : Symbol;
        const int Total = Sizes[i] + Size;
        int Step = 0;
        if (IsAc) {
            if (Size)
                Step = (Symbol >> 4) + 1;
            else if (Symbol == 0xF0)
                Step = 16;
            else if (Symbol != 0)
                continue; // not a baseline symbol: the slow path refuses it
        } else if (Size > 11) {
            continue;
        }
        // Skip is filled even when the extra bits exceed the peek, since passing over a block
        // needs only lengths. The largest total, 10 + 15 = 25, fits bits 0-4.
        for (int j = 0; j < (1 << Shift); ++j) Skip[First + j] = uint16_t(Total | Step << 9);
        // CodeBlock takes the extra bits from the same 10-bit peek. So a 4-bit code with 5 extra
        // bits (9) goes into Fast, while one with 7 extra bits (11) does not.
        if (Total > LookBits) continue;
        for (int j = 0; j < (1 << Shift); ++j)
            Fast[First + j] = uint16_t(Total | Size << 5 | Step << 9);
    }
    return true;
}

bool THuffEncoder::Build(const THuffSpec& Spec) {
    uint8_t Sizes[257];
    uint16_t Codes[257];
    int Count = 0;
    // Both tables are cleared before validation, so after a false return every Size is 0 and no
    // symbol can be coded.
    std::memset(Size, 0, sizeof(Size));
    std::memset(Code, 0, sizeof(Code));
    if (!CanonicalCodes(Spec, Sizes, Codes, Count)) return false;
    for (int i = 0; i < Count; ++i) {
        const uint8_t Symbol = Spec.Values[i];
        if (Size[Symbol]) continue; // a repeated symbol keeps its first code
        Size[Symbol] = Sizes[i];
        Code[Symbol] = Codes[i];
    }
    return true;
}

namespace {

inline int BitLength(unsigned v) {
    // __builtin_clz(0) is undefined, hence the explicit 0. Example: 5 gives 3.
    return v ? 32 - __builtin_clz(v) : 0;
}

} // namespace

bool DecodeBlock(TBitReader& Reader, const THuffDecoder& Dc, const THuffDecoder& Ac, int& Pred,
                 int16_t* Out) {
    // A null Out selects the instantiation that only advances the reader and the predictor.
    return Out ? CodeBlock<true>(Reader, Dc, Ac, Pred, Out)
               : CodeBlock<false>(Reader, Dc, Ac, Pred, nullptr);
}

bool EncodeBlock(TBitWriter& Writer, const THuffEncoder& Dc, const THuffEncoder& Ac, int& Pred,
                 const int16_t* Block) {
    int Diff = Block[0] - Pred;
    // Pred takes the new DC before any check, so after a false return it already holds this
    // block's value.
    Pred = Block[0];
    int Magnitude = Diff < 0 ? -Diff : Diff;
    int Bits = BitLength(unsigned(Magnitude));
    if (Bits > 11 || !Dc.Size[Bits]) return false;
    Writer.Put(Dc.Code[Bits], Dc.Size[Bits]);
    // A negative difference is sent as the low Bits bits of Diff - 1. Example: -3 has 2 bits and
    // -4 ends in 00, which ExtendBits(0, 2) turns back into 0 - 4 + 1 = -3.
    if (Bits) Writer.Put(uint32_t(Diff < 0 ? Diff - 1 : Diff), Bits);
    int Run = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = Block[NaturalOrder[k]];
        if (v == 0) {
            ++Run;
            continue;
        }
        // Each full sixteen zeros before a value costs one ZRL code. Example: 20 zeros, then a
        // value, gives one ZRL and then symbol run 4.
        while (Run > 15) {
            if (!Ac.Size[0xF0]) return false;
            Writer.Put(Ac.Code[0xF0], Ac.Size[0xF0]);
            Run -= 16;
        }
        Magnitude = v < 0 ? -v : v;
        Bits = BitLength(unsigned(Magnitude));
        const int Symbol = Run << 4 | Bits;
        if (Bits > 10 || !Ac.Size[Symbol]) return false;
        Writer.Put(Ac.Code[Symbol], Ac.Size[Symbol]);
        Writer.Put(uint32_t(v < 0 ? v - 1 : v), Bits);
        Run = 0;
    }
    // Trailing zeros end with a single end-of-block code. A block whose last coefficient is
    // non-zero needs none.
    if (Run > 0) {
        if (!Ac.Size[0x00]) return false;
        Writer.Put(Ac.Code[0x00], Ac.Size[0x00]);
    }
    return true;
}

bool CountSymbols(const int16_t* Block, int& Pred, bool* DcUsed, bool* AcUsed) {
    // This walks the block exactly as EncodeBlock does, so it marks the same symbols and advances
    // Pred the same way, without needing any table.
    const int Diff = Block[0] - Pred;
    Pred = Block[0];
    int Bits = BitLength(unsigned(Diff < 0 ? -Diff : Diff));
    if (Bits > 11) return false;
    DcUsed[Bits] = true;
    int Run = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = Block[NaturalOrder[k]];
        if (v == 0) {
            ++Run;
            continue;
        }
        for (; Run > 15; Run -= 16) AcUsed[0xF0] = true;
        Bits = BitLength(unsigned(v < 0 ? -v : v));
        if (Bits > 10) return false;
        AcUsed[Run << 4 | Bits] = true;
        Run = 0;
    }
    if (Run > 0) AcUsed[0x00] = true;
    return true;
}

bool ExtendHuffSpec(THuffSpec& Spec, const std::vector<uint8_t>& Missing) {
    if (Missing.empty()) return true;
    const int Count = Spec.Count();
    if (Count + int(Missing.size()) > 256) return false;
    // The next free code at length 16 once every present code is assigned (Annex C order).
    uint32_t Code = 0;
    // Annex C order leaves Code as the first free 16-bit code. Example: CompleteDcSpec (twelve
    // 4-bit codes) gives 12 << 12 = 49152.
    for (int l = 1; l <= 16; ++l) {
        Code += Spec.Bits[l];
        if (l < 16) Code <<= 1;
    }
    // New codes Code .. Code + n - 1 must stay below the all-ones code.
    if (Code + Missing.size() > 0xFFFF) return false;
    if (int(Spec.Bits[16]) + int(Missing.size()) > 255) return false;
    // The new symbols are placed after every existing value at length 16. Canonical assignment
    // gives earlier indices the same codes as before, so codes already in use do not change.
    std::copy(Missing.begin(), Missing.end(), Spec.Values + Count);
    Spec.Bits[16] = uint8_t(Spec.Bits[16] + Missing.size());
    return true;
}

} // namespace korvo::jpeg
