// Huffman coding of 8x8 blocks as a baseline JPEG scan holds them (ITU-T T.81 Annex C and
// F.1.2): canonical tables, a bit reader that removes the stuffed zero bytes, a bit writer
// that inserts them, and one block's decoding and encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvo::jpeg {

/// Zig-zag position to natural (row-major) position; 16 extra entries of 63 catch a run that
/// passes the end of the block.
extern const uint8_t NaturalOrder[64 + 16];

/// A table as a DHT segment holds it: code counts per length 1..16 and the symbols.
struct THuffSpec {
    uint8_t Bits[17] = {}; // Bits[0] unused
    uint8_t Values[256] = {};
    int Count() const;
};

/// A table that lists every DC category (0..11) or every AC symbol: used where the symbols to
/// code are not known in advance.
THuffSpec CompleteDcSpec();
THuffSpec CompleteAcSpec();

/// Decoding side of one table: a 10-bit look-up for short codes, canonical search for longer.
struct THuffDecoder {
    static constexpr int LookBits = 10;
    uint16_t Look[1 << LookBits]; // length << 8 | symbol; 0: the code is longer
    /// Code and extra bits together when both fit the look-up: total length (bits 0-4), size
    /// of the extra bits (5-8) and, for AC tables, how far the position moves (9-13: run + 1,
    /// 16 for sixteen zeros, 0 for the end of block). 0: not in the look-up.
    uint16_t Fast[1 << LookBits];
    /// As Fast, for every code of at most LookBits bits whatever its extra bits (total length
    /// up to 26): enough to pass over a block.
    uint16_t Skip[1 << LookBits];
    bool Ac = false;
    int32_t MaxCode[18]; // largest code of each length, -1 when none
    int32_t ValueOffset[18];
    uint8_t Values[256];
    /// False when the counts describe no valid code (more codes than a length allows).
    bool Build(const THuffSpec& Spec, bool IsAc);
};

/// Encoding side of one table; Size 0 marks a symbol the table cannot code.
struct THuffEncoder {
    uint16_t Code[256];
    uint8_t Size[256];
    bool Build(const THuffSpec& Spec);
};

/// Reads the entropy-coded bytes of one restart interval (or of a whole scan without them),
/// from its first byte to the marker that ends it, with the stuffed zero after each FF removed.
/// Past the end it feeds zero bits and remembers that it did.
class TBitReader {
public:
    TBitReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

    /// Keeps at least 32 bits in the buffer.
    void Fill() {
        if (FPos + 8 <= FSize) {
            uint64_t Word;
            std::memcpy(&Word, FData + FPos, 8);
            // Eight bytes without FF need no destuffing: take the whole ones that fit.
            if (!HasFF(Word)) {
                const int Count = (64 - FBits) / 8;
                Word = __builtin_bswap64(Word);
                const int Keep = 64 - FBits - Count * 8;
                FAcc |= (Word >> FBits) & (~uint64_t(0) << Keep);
                FPos += size_t(Count);
                FBits += Count * 8;
                FLoaded += uint64_t(Count);
                FRealBytes += uint64_t(Count);
                return;
            }
        }
        while (FBits <= 56) {
            uint8_t b = 0;
            if (FPos < FSize) {
                b = FData[FPos++];
                if (b == 0xFF && FPos < FSize && FData[FPos] == 0) ++FPos;
                ++FRealBytes;
            }
            FAcc |= uint64_t(b) << (56 - FBits);
            FBits += 8;
            ++FLoaded;
        }
    }
    uint32_t Peek(int n) const { return uint32_t(FAcc >> (64 - n)); }
    void Skip(int n) {
        FAcc <<= n;
        FBits -= n;
    }
    uint32_t Get(int n) {
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    int BitsInBuffer() const { return FBits; }
    /// Bits read so far (stuffed bytes not counted).
    uint64_t Position() const { return FLoaded * 8 - uint64_t(FBits); }
    /// True once a read went past the last data bit.
    bool Overrun() const { return Position() > FRealBytes * 8; }

private:
    static bool HasFF(uint64_t Word) {
        const uint64_t Inverse = ~Word; // an FF byte becomes a zero byte
        return ((Inverse - 0x0101010101010101ull) & ~Inverse & 0x8080808080808080ull) != 0;
    }

    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
    uint64_t FAcc = 0;
    int FBits = 0;
    uint64_t FLoaded = 0, FRealBytes = 0;
};

/// Writes bits most significant first, an FF byte followed by a stuffed zero.
class TBitWriter {
public:
    explicit TBitWriter(std::vector<uint8_t>& Out) : FOut(Out) {}
    /// Appends the low Length bits of Value (Length <= 32).
    void Put(uint32_t Value, int Length) {
        FAcc = (FAcc << Length) | (Value & ((uint64_t(1) << Length) - 1));
        FBits += Length;
        while (FBits >= 8) {
            FBits -= 8;
            const uint8_t b = uint8_t(FAcc >> FBits);
            FOut.push_back(b);
            if (b == 0xFF) FOut.push_back(0);
        }
    }
    /// Completes the last byte with one bits, as a scan or interval ends.
    void Pad() {
        if (FBits) Put((1u << (8 - FBits)) - 1, 8 - FBits);
    }
    bool Aligned() const { return FBits == 0; }

private:
    std::vector<uint8_t>& FOut;
    uint64_t FAcc = 0;
    int FBits = 0;
};

// The decoding steps are inline: a scan's inner loop runs them for every block of the file.

/// The next symbol, or -1 for a code the table does not have. The buffer holds >= 16 bits.
inline int DecodeSymbol(TBitReader& Reader, const THuffDecoder& Table) {
    const uint16_t Entry = Table.Look[Reader.Peek(THuffDecoder::LookBits)];
    if (Entry) {
        Reader.Skip(Entry >> 8);
        return Entry & 0xFF;
    }
    int l = THuffDecoder::LookBits + 1;
    int32_t Code = int32_t(Reader.Peek(l));
    while (l <= 16 && Code > Table.MaxCode[l]) {
        ++l;
        Code = int32_t(Reader.Peek(l));
    }
    if (l > 16) return -1;
    Reader.Skip(l);
    const int Index = Table.ValueOffset[l] + Code;
    return Index >= 0 && Index < 256 ? Table.Values[Index] : -1;
}

/// The signed value of Size extra bits (F.2.2.1).
inline int ExtendBits(uint32_t Bits, int Size) {
    return Bits < (1u << (Size - 1)) ? int(Bits) - (1 << Size) + 1 : int(Bits);
}

/// One block, its values stored when Store is set.
template <bool Store>
inline bool CodeBlock(TBitReader& Reader, const THuffDecoder& Dc, const THuffDecoder& Ac, int& Pred,
                      int16_t* Out) {
    constexpr int Look = THuffDecoder::LookBits;
    if (Reader.BitsInBuffer() < 32) Reader.Fill();
    const uint32_t Peek = Reader.Peek(Look);
    if (const uint16_t e = Dc.Fast[Peek]) {
        const int Total = e & 31, Size = (e >> 5) & 15;
        Reader.Skip(Total);
        if (Size) Pred += ExtendBits((Peek >> (Look - Total)) & ((1u << Size) - 1), Size);
    } else {
        const int s = DecodeSymbol(Reader, Dc);
        if (s < 0 || s > 11) return false;
        if (s) Pred += ExtendBits(Reader.Get(s), s);
    }
    if (Store) Out[0] = int16_t(Pred);
    int k = 1;
    while (k < 64) {
        if (Reader.BitsInBuffer() < 26) Reader.Fill();
        const uint32_t Bits = Reader.Peek(Look);
        // Passing over a block needs only the lengths, so any short code takes the look-up.
        if (const uint16_t e = Store ? Ac.Fast[Bits] : Ac.Skip[Bits]) {
            const int Total = e & 31, Step = e >> 9;
            Reader.Skip(Total);
            if (Step == 0) break; // end of block
            if (Store) {
                const int Size = (e >> 5) & 15;
                if (Size) {
                    const int Position = k + Step - 1;
                    if (Position > 63) return false;
                    Out[NaturalOrder[Position]] =
                        int16_t(ExtendBits((Bits >> (Look - Total)) & ((1u << Size) - 1), Size));
                }
            }
            k += Step;
            continue;
        }
        const int rs = DecodeSymbol(Reader, Ac);
        if (rs < 0) return false;
        const int r = rs >> 4, Size = rs & 15;
        if (Size) {
            k += r;
            if (k > 63) return false;
            const int v = ExtendBits(Reader.Get(Size), Size);
            if (Store) Out[NaturalOrder[k]] = int16_t(v);
            ++k;
        } else {
            if (r != 15) break; // end of block
            k += 16;
        }
    }
    return k <= 64;
}

/// Decodes one block: Pred is the DC predictor of its component (updated), Out (64 zeroed
/// coefficients in natural order) receives the values, or nothing when null. False on a code
/// the table does not have or a run past the block's end.
bool DecodeBlock(TBitReader& Reader, const THuffDecoder& Dc, const THuffDecoder& Ac, int& Pred,
                 int16_t* Out);

/// Marks in DcUsed (12 entries) and AcUsed (256) the symbols EncodeBlock needs for Block
/// against Pred (updated). False when a value needs more bits than an 8-bit baseline scan
/// allows.
bool CountSymbols(const int16_t* Block, int& Pred, bool* DcUsed, bool* AcUsed);

/// Adds Missing symbols to Spec without changing the code of any symbol it has: the new ones
/// take 16-bit codes after the table's last code, in the room a table leaves below the
/// all-ones code. False when there is not enough room.
bool ExtendHuffSpec(THuffSpec& Spec, const std::vector<uint8_t>& Missing);

/// Encodes one block (natural order) against Pred (updated). False when a symbol is missing
/// from a table or a value needs more bits than an 8-bit baseline scan allows.
bool EncodeBlock(TBitWriter& Writer, const THuffEncoder& Dc, const THuffEncoder& Ac, int& Pred,
                 const int16_t* Block);

} // namespace korvo::jpeg
