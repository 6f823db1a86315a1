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
