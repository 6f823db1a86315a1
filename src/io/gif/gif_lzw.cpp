// The built-in GIF LZW coders (GIF89a, appendix F): variable-length codes of 3 to 12 bits,
// least significant bit first, in data sub-blocks.
#include "io/gif/gif_format.h"
#include "io/gif/gif_internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace korvo {

using namespace gif;

// Subtracts each pass's row count from Index until it falls inside a pass; with Height 10 the
// passes hold rows 0,8 | 4 | 2,6 | 1,3,5,7,9, so Index 3 leaves 1 after pass 0, 0 after pass 1,
// and lands on row 2.
int GifInterlacedRow(int Index, int Height) {
    // Pass p starts at row Start[p] and steps Step[p]; passes follow each other.
    static constexpr int Start[4] = {0, 4, 2, 1};
    static constexpr int Step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p) {
        // Ceiling division counts the pass's rows; a pass starting past the last row has none
        // (Height 3 gives pass 1 nothing).
        const int Rows = Height > Start[p] ? (Height - Start[p] + Step[p] - 1) / Step[p] : 0;
        if (Index < Rows) return Start[p] + Index * Step[p];
        Index -= Rows;
    }
    return Height - 1; // past the last row: never asked for by the coders
}

// A sub-block is a length byte and that many bytes; the zero terminator is consumed, and a short
// read keeps what arrived and stops, so cut data returns what was there.
std::vector<uint8_t> ReadSubBlocks(TStream& Stream) {
    std::vector<uint8_t> Data;
    for (;;) {
        uint8_t Length = 0;
        if (Stream.Read(&Length, 1) != 1 || Length == 0) break;
        const size_t Old = Data.size();
        Data.resize(Old + Length);
        const size_t Got = Stream.Read(Data.data() + Old, Length);
        Data.resize(Old + Got);
        if (Got != Length) break;
    }
    return Data;
}

namespace {

/// The string table: each code's prefix code, last byte, first byte and length.
struct TLzwTable {
    // Each string is stored as its prefix code plus one byte; First and Length let a new entry and
    // its output size be known without walking the chain.
    std::array<uint16_t, MaxCodes> Prefix{};
    std::array<uint8_t, MaxCodes> Suffix{};
    std::array<uint8_t, MaxCodes> First{};
    std::array<uint16_t, MaxCodes> Length{};
};

} // namespace

// All sub-blocks are read before decoding, so on success the stream ends past the terminator,
// whether or not an end code came early; only a failure seeks back to Start.
TGifLzwResult DecodeGifLzw(TStream& Stream, int Height, int Width, bool Interlaced,
                           uint8_t* Pixels) {
    TGifLzwResult Result;
    const int64_t Start = Stream.Position();
    auto FailWith = [&](const char* Reason) {
        Stream.Seek(Start);
        Result.Outcome = TGifLzwResult::lzFailed;
        Result.Reason = Reason;
        return Result;
    };
    uint8_t CodeSize = 0;
    if (Stream.Read(&CodeSize, 1) != 1) return FailWith("image data missing");
    if (CodeSize < MinCodeSize || CodeSize > MaxCodeSize) return FailWith("bad LZW code size");
    const std::vector<uint8_t> Data = ReadSubBlocks(Stream);

    // Negative sizes count as zero; a zero-pixel image returns lzDone with its data consumed.
    const int64_t Total = int64_t(std::max(Width, 0)) * std::max(Height, 0);
    if (Total == 0) return Result;
    // No data but pixels due gives lzShort with PixelsWritten 0.
    if (Data.empty()) {
        Result.Outcome = TGifLzwResult::lzShort;
        return Result;
    }

    // Interlaced data is decoded in pass order first, then its rows are put in place.
    std::vector<uint8_t> PassOrder;
    uint8_t* Out = Pixels;
    // A single-row image is the same in both orders, so it is decoded in place.
    if (Interlaced && Height > 1) {
        PassOrder.resize(static_cast<size_t>(Total));
        Out = PassOrder.data();
    }

    // The four 4096-entry tables take about 24 KiB, so they go on the heap.
    auto Table = std::make_unique<TLzwTable>();
    // With code size 8: Clear 256, End 257, first free code 258, codes start 9 bits wide.
    const int Clear = 1 << CodeSize, End = Clear + 1;
    for (int c = 0; c < Clear; ++c) {
        Table->Suffix[size_t(c)] = Table->First[size_t(c)] = uint8_t(c);
        Table->Length[size_t(c)] = 1;
    }
    int CodeBits = CodeSize + 1, NextFree = Clear + 2, Limit = 1 << CodeBits;
    int Previous = -1;
    bool AfterClear = false;
    int64_t Pos = 0;
    size_t ByteIndex = 0;
    uint32_t Bits = 0;
    int BitCount = 0;
    // Holds a string that runs past the last pixel; no string is longer than the table.
    std::array<uint8_t, MaxCodes> Spill{};

    // Writes the string of Code at Pos; bytes beyond the last pixel are dropped.
    auto Emit = [&](int Code) {
        const int Length = Table->Length[size_t(Code)];
        // A string that does not fit is built in Spill and only its part up to Total is copied:
        // Total 10, Pos 8, Length 4 puts two bytes in pixels 8 and 9 and leaves Pos at 12, so
        // later strings copy nothing.
        uint8_t* Target = Pos + Length <= Total ? Out + Pos : Spill.data();
        // Walks the prefix chain from the last byte back, filling Target from its end.
        for (int i = Length - 1, c = Code; i >= 0; --i) {
            Target[i] = Table->Suffix[size_t(c)];
            c = Table->Prefix[size_t(c)];
        }
        if (Target == Spill.data() && Pos < Total)
            std::memcpy(Out + Pos, Spill.data(), size_t(Total - Pos));
        Pos += Length;
    };
    auto Add = [&](int PrefixCode, uint8_t Byte) {
        Table->Prefix[size_t(NextFree)] = uint16_t(PrefixCode);
        Table->Suffix[size_t(NextFree)] = Byte;
        Table->First[size_t(NextFree)] = Table->First[size_t(PrefixCode)];
        Table->Length[size_t(NextFree)] = uint16_t(Table->Length[size_t(PrefixCode)] + 1);
        ++NextFree;
        // Width grows once NextFree reaches 2^CodeBits (code size 2: 3-bit codes become 4-bit when
        // NextFree hits 8), never past 12 bits.
        if (NextFree == Limit && CodeBits < MaxCodeBits) {
            ++CodeBits;
            Limit <<= 1;
        }
    };

    for (;;) {
        // Bits are taken least significant first; at most CodeBits + 7 bits are held, well inside
        // 32.
        while (BitCount < CodeBits && ByteIndex < Data.size()) {
            Bits |= uint32_t(Data[ByteIndex++]) << BitCount;
            BitCount += 8;
        }
        if (BitCount < CodeBits) break; // a code cut by the end of the data is dropped
        const int Code = int(Bits & ((1u << CodeBits) - 1));
        Bits >>= CodeBits;
        BitCount -= CodeBits;

        if (Code == Clear) {
            CodeBits = CodeSize + 1;
            NextFree = Clear + 2;
            Limit = 1 << CodeBits;
            Previous = -1;
            AfterClear = true;
            continue;
        }
        // An end code ends decoding; it fails only when it follows a clear directly and data bytes
        // remain.
        if (Code == End) {
            if (AfterClear && ByteIndex < Data.size()) return FailWith("LZW data after its end");
            break;
        }
        AfterClear = false;
        // The first code after the start or a clear is emitted without adding an entry; a code not
        // yet defined is read as 0.
        if (Previous < 0) {
            const int First = Code < NextFree ? Code : 0;
            Emit(First);
            Previous = First;
            continue;
        }
        if (Code < NextFree) {
            Emit(Code);
            // A full table stays as it is until a clear code (a deferred clear).
            if (NextFree < MaxCodes) Add(Previous, Table->First[size_t(Code)]);
        } else if (Code == NextFree && NextFree < MaxCodes) {
            // The code being defined now: its string is the previous one plus the previous one's
            // first byte (previous "ab" gives "aba"), so it is added before Emit can read it.
            Add(Previous, Table->First[size_t(Previous)]);
            Emit(Code);
        } else {
            // A code above NextFree, or NextFree itself once the table is full.
            return FailWith("bad LZW code");
        }
        Previous = Code;
    }

    // Pos can run past Total through the spill.
    Result.PixelsWritten = std::min(Pos, Total);
    if (Result.PixelsWritten < Total) Result.Outcome = TGifLzwResult::lzShort;
    // Row r in pass order goes to GifInterlacedRow(r); with Width 10 and 25 pixels reached, rows 0
    // and 1 are copied whole, row 2 gets 5 pixels, and the copying stops there.
    if (!PassOrder.empty()) {
        const size_t RowBytes = size_t(Width);
        for (int r = 0; r < Height; ++r) {
            const int64_t Reached =
                std::clamp<int64_t>(Result.PixelsWritten - int64_t(r) * Width, 0, Width);
            if (Reached == 0) break;
            std::memcpy(Pixels + size_t(GifInterlacedRow(r, Height)) * RowBytes,
                        PassOrder.data() + size_t(r) * RowBytes, size_t(Reached));
        }
    }
    return Result;
}

// The result is dropped; a caller of the GifDecompressor signature sees a failure only as the
// stream back at its start.
void GifLzwDecompress(TStream& Stream, int Height, int Width, bool Interlaced, uint8_t* Pixels) {
    DecodeGifLzw(Stream, Height, Width, Interlaced, Pixels);
}

namespace {

/// Packs codes least significant bit first into sub-blocks of EncoderBlockSize bytes.
class TCodeWriter {
public:
    explicit TCodeWriter(TStream& Stream) : FStream(Stream) {}
    // New bits go above the held ones; whole bytes leave at once, so at most 7 bits wait.
    void Put(int Code, int CodeBits) {
        FBits |= uint32_t(Code) << FBitCount;
        FBitCount += CodeBits;
        while (FBitCount >= 8) {
            PutByte(uint8_t(FBits));
            FBits >>= 8;
            FBitCount -= 8;
        }
    }
    /// Writes the last bits, the last sub-block and the block terminator.
    void Finish() {
        // Remaining bits go out zero-padded in one last byte.
        if (FBitCount > 0) PutByte(uint8_t(FBits));
        FBits = 0;
        FBitCount = 0;
        Flush();
        const uint8_t Terminator = 0;
        FStream.Write(&Terminator, 1);
    }

private:
    void PutByte(uint8_t Byte) {
        FBlock[FUsed++] = Byte;
        if (FUsed == EncoderBlockSize) Flush();
    }
    void Flush() {
        // An empty block is not written: a zero length byte would read as the terminator.
        if (FUsed == 0) return;
        const uint8_t Length = uint8_t(FUsed);
        FStream.Write(&Length, 1);
        FStream.Write(FBlock.data(), FUsed);
        FUsed = 0;
    }

    TStream& FStream;
    std::array<uint8_t, EncoderBlockSize> FBlock{};
    size_t FUsed = 0;
    uint32_t FBits = 0;
    int FBitCount = 0;
};

/// Open-addressing map from (prefix code, byte) to the code of that string.
class TCodeMap {
public:
    TCodeMap() { Clear(); }
    // -1 marks an empty slot; a key is never negative since Prefix is below 4096.
    void Clear() { FKeys.fill(-1); }
    int Find(int Prefix, uint8_t Byte) const {
        const int32_t Key = (Prefix << 8) | Byte;
        // Linear probing always ends: at most 4096 keys sit in 8192 slots, so an empty slot
        // exists.
        for (size_t h = Hash(Key);; h = (h + 1) & (Size - 1)) {
            if (FKeys[h] == Key) return FCodes[h];
            if (FKeys[h] < 0) return -1;
        }
    }
    void Insert(int Prefix, uint8_t Byte, int Code) {
        const int32_t Key = (Prefix << 8) | Byte;
        size_t h = Hash(Key);
        while (FKeys[h] >= 0) h = (h + 1) & (Size - 1);
        FKeys[h] = Key;
        FCodes[h] = int16_t(Code);
    }

private:
    static constexpr size_t Size = 8192; // twice the largest table: probes stay short
    // The top 13 bits of the 32-bit product pick one of the 8192 slots.
    static size_t Hash(int32_t Key) { return (uint32_t(Key) * 2654435761u >> 19) & (Size - 1); }
    std::array<int32_t, Size> FKeys;
    std::array<int16_t, Size> FCodes{};
};

} // namespace

void GifLzwCompress(TStream& Stream, int Height, int Width, bool Interlaced, const uint8_t* Pixels,
                    int BitsPerPixel) {
    // Code size is 2 to 8: a 1-bit image still uses code size 2 (Clear 4, End 5).
    const uint8_t CodeSize = uint8_t(std::clamp(BitsPerPixel, MinCodeSize, 8));
    Stream.Write(&CodeSize, 1);
    // Mask keeps indexes below Clear so no pixel becomes a control code; with code size 2, index 6
    // is written as 2.
    const int Clear = 1 << CodeSize, End = Clear + 1, Mask = Clear - 1;
    const int InitialBits = CodeSize + 1;
    int CodeBits = InitialBits, NextFree = Clear + 2;
    TCodeWriter Writer(Stream);
    auto Map = std::make_unique<TCodeMap>();

    // After each code: back to the initial width after a clear, else one bit more once the
    // next free code no longer fits.
    bool ClearPending = false;
    // Each code goes out at the current width before it changes; when NextFree is already 8 with
    // code size 2, that code still takes 3 bits and those after it 4.
    auto Output = [&](int Code) {
        Writer.Put(Code, CodeBits);
        // The clear code itself keeps the old width; the codes after it start at InitialBits
        // again.
        if (ClearPending) {
            CodeBits = InitialBits;
            ClearPending = false;
        } else if (NextFree > (1 << CodeBits) - 1 && CodeBits < MaxCodeBits) {
            ++CodeBits;
        }
    };

    Output(Clear);
    int Current = -1;
    for (int r = 0; r < std::max(Height, 0); ++r) {
        // Pixels are taken in pass order so the data decodes through the same row mapping.
        const int y = Interlaced ? GifInterlacedRow(r, Height) : r;
        const uint8_t* Row = Pixels + size_t(y) * size_t(Width);
        for (int x = 0; x < Width; ++x) {
            const uint8_t Pixel = uint8_t(Row[x] & Mask);
            // Only the very first pixel starts a string here; Current never returns to -1.
            if (Current < 0) {
                Current = Pixel;
                continue;
            }
            const int Found = Map->Find(Current, Pixel);
            if (Found >= 0) {
                Current = Found;
                continue;
            }
            // The longest match goes out and, while the table has room, that string plus Pixel
            // gets the next code.
            Output(Current);
            if (NextFree < MaxCodes) {
                Map->Insert(Current, Pixel, NextFree++);
            } else {
                ClearPending = true;
                Output(Clear);
                Map->Clear();
                NextFree = Clear + 2;
            }
            Current = Pixel;
        }
    }
    // An image with no pixels writes only the clear and end codes.
    if (Current >= 0) Output(Current);
    Output(End);
    Writer.Finish();
}

} // namespace korvo
