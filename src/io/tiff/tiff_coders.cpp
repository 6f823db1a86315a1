// TIFF LZW, PackBits and deflate coders.
#include "io/tiff/tiff_coders.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace korvo::tiff {

namespace {

// Codes 256 and 257 are the clear and end codes, 258 is the first code the table assigns, and 4096
// entries are all that 12-bit codes can name.
constexpr int LzwClear = 256;
constexpr int LzwEnd = 257;
constexpr int LzwFirst = 258;
constexpr int LzwTableSize = 4096;

// ---------------------------------------------------------------------------------------------
// LZW decoder: resumable, so it serves both the whole-strip and the row-by-row interface.
class TLzwDecoder {
public:
    // Each of the 256 roots is a one-byte string with no prefix (-1), so every prefix chain ends
    // on a root.
    TLzwDecoder(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {
        // New-style strips start with a clear code written most significant bit first (0x80);
        // old-style ones with the clear code least significant bit first (0x00, then bit 0 set).
        FOldStyle = Size >= 2 && Data[0] == 0 && (Data[1] & 1);
        // New-style data widens one code early (at table count 511), old-style at 512; a clear
        // code resets to the same values.
        FLimit = FOldStyle ? 512 : 511;
        for (int i = 0; i < 256; ++i) {
            FPrefix[i] = -1;
            FSuffix[i] = uint8_t(i);
            FFirst[i] = uint8_t(i);
            FLength[i] = 1;
        }
    }

    // Produces up to n bytes; returns how many. End() tells why it stopped short. A string that
    // fits goes straight to Out; only one that straddles the end waits in FPending.
    size_t Read(uint8_t* Out, size_t n) {
        // Each pass drains pending bytes first, then stops on an error or end code, then tries the
        // fast path, and otherwise decodes one code.
        size_t Done = 0;
        while (Done < n) {
            if (FPendingPos < FPending.size()) {
                size_t k = std::min(n - Done, FPending.size() - FPendingPos);
                std::memcpy(Out + Done, FPending.data() + FPendingPos, k);
                FPendingPos += k;
                Done += k;
                continue;
            }
            // Pending bytes are still handed out after an error or end code, because this check
            // comes after the drain above.
            if (FEnd != TDecodeEnd::Complete || FFinished) break;
            // The fast path needs room for the longest possible string; when it decodes nothing,
            // NextCode handles the code it stopped on.
            if (n - Done >= LzwTableSize) {
                const size_t k = ReadFast(Out + Done, n - Done);
                Done += k;
                if (k) continue;
            }
            const int Code = NextCode();
            if (Code < 0) break;
            const size_t Len = FLength[Code];
            // A string that does not fit goes to FPending; for example, with 3 bytes of room and a
            // 5-byte string, the next pass copies 3 bytes and keeps 2 for the next call.
            if (Len <= n - Done) {
                if (!Emit(Code, Out + Done)) break;
                Done += Len;
            } else {
                FPending.resize(Len);
                FPendingPos = 0;
                if (!Emit(Code, FPending.data())) {
                    FPending.clear();
                    break;
                }
            }
        }
        return Done;
    }

    TDecodeEnd End() const { return FEnd; }

private:
    // The common case in a tight loop on local copies of the state: new-style codes that are
    // neither clear nor end codes, while the data holds three more bytes and the output room
    // for the longest string. Stops before anything else, leaving that code to NextCode.
    size_t ReadFast(uint8_t* Out, size_t n) {
        // Old-style bit order and the first code after a clear (FOld < 0) are left to NextCode.
        if (FOldStyle || FOld < 0) return 0;
        const uint8_t* const Data = FData;
        uint64_t BitPos = FBitPos;
        int Width = FWidth, Limit = FLimit, Count = FCount, Old = FOld;
        size_t Done = 0;
        // Both limits keep the three-byte fetch inside the data and the longest string inside Out,
        // so the loop body needs no other bounds checks.
        while (n - Done >= size_t(LzwTableSize) && (BitPos >> 3) + 3 <= FSize) {
            const size_t Byte = size_t(BitPos >> 3);
            const uint32_t v = uint32_t(Data[Byte]) << 16 | uint32_t(Data[Byte + 1]) << 8 |
                               uint32_t(Data[Byte + 2]);
            // Most significant bit first within a 24-bit window; for example, at bit offset 3 with
            // width 9, the shift is 24 - 3 - 9 = 12.
            const int Code = int((v >> (24 - int(BitPos & 7) - Width)) & ((1u << Width) - 1));
            // Code == Count is allowed (the string being defined right now); a full table is left
            // to Add, which reports the overflow.
            if (Code == LzwClear || Code == LzwEnd || Code > Count || Count >= LzwTableSize) break;
            BitPos += uint64_t(Width);
            FPrefix[Count] = int16_t(Old);
            // The new entry is added before Code is expanded, so Code == Count expands to Old's
            // string plus Old's first byte.
            FSuffix[Count] = Code < Count ? FFirst[Code] : FFirst[Old];
            FFirst[Count] = FFirst[Old];
            FLength[Count] = uint16_t(FLength[Old] + 1);
            // For example, after the entry at 510 is added the count becomes 511, so the width
            // becomes 10 and the limit 1023.
            if (++Count >= Limit && Width < 12) {
                ++Width;
                Limit = (1 << Width) - 1;
            }
            uint8_t* const Dst = Out + Done;
            const int Len = FLength[Code];
            int c = Code;
            // The prefix chain is walked from the last byte back to the root, filling Dst from its
            // end.
            for (int i = Len - 1; i > 0; --i) {
                Dst[i] = FSuffix[c];
                c = FPrefix[c];
            }
            Dst[0] = FSuffix[c];
            Done += size_t(Len);
            Old = Code;
        }
        // The local copies go back to the members, so NextCode continues exactly where the fast
        // loop stopped.
        FBitPos = BitPos;
        FWidth = Width;
        FLimit = Limit;
        FCount = Count;
        FOld = Old;
        return Done;
    }

    // Returns -1 once the bit position has passed the data, which NextCode reports as ShortData.
    int GetCode() {
        if (FBitPos >= uint64_t(FSize) * 8) return -1;
        const size_t Byte = size_t(FBitPos >> 3);
        const int Shift = int(FBitPos & 7);
        if (Byte + 3 <= FSize) { // a code of at most 12 bits at any bit offset lies in 3 bytes
            const uint32_t Mask = (1u << FWidth) - 1;
            FBitPos += uint64_t(FWidth);
            // Old-style data packs codes least significant bit first, so the bytes are assembled
            // in little-endian order and shifted right by the bit offset.
            if (FOldStyle)
                return int(((uint32_t(FData[Byte]) | uint32_t(FData[Byte + 1]) << 8 |
                             uint32_t(FData[Byte + 2]) << 16) >>
                            Shift) &
                           Mask);
            return int(((uint32_t(FData[Byte]) << 16 | uint32_t(FData[Byte + 1]) << 8 |
                         uint32_t(FData[Byte + 2])) >>
                        (24 - Shift - FWidth)) &
                       Mask);
        }
        // Near the end: bits past the data read as zero.
        int Code = 0;
        // A code that runs past the data is padded with zero bits, and the position still
        // advances, so the next call returns -1.
        for (int i = 0; i < FWidth; ++i) {
            uint64_t p = FBitPos + uint64_t(i);
            int Bit = 0;
            if (p < uint64_t(FSize) * 8) {
                uint8_t b = FData[p >> 3];
                Bit = FOldStyle ? (b >> (p & 7)) & 1 : (b >> (7 - (p & 7))) & 1;
            }
            if (FOldStyle)
                Code |= Bit << i;
            else
                Code = (Code << 1) | Bit;
        }
        FBitPos += uint64_t(FWidth);
        return Code;
    }

    // Writes the string of Code (FLength[Code] bytes) to Dst, last byte first. The table is
    // consistent by construction: an entry's prefix is an older entry one byte shorter, so
    // FLength[Code] - 1 steps always end on a single-byte root.
    bool Emit(int Code, uint8_t* Dst) {
        // Always succeeds; the bool lets callers treat Emit like the other steps.
        int c = Code;
        for (int i = FLength[Code] - 1; i > 0; --i) {
            Dst[i] = FSuffix[c];
            c = FPrefix[c];
        }
        Dst[0] = FSuffix[c];
        return true;
    }

    // Appends Prefix's string plus Byte, recording its first byte and length so that Emit and the
    // KwKwK case need no chain walk.
    bool Add(int Prefix, uint8_t Byte) {
        if (FCount >= LzwTableSize) {
            // Old-style writers let the table run full without a clear code; the entries
            // past 4095 could never be named by a 12-bit code, so they are simply not kept.
            if (FOldStyle) return true;
            FEnd = TDecodeEnd::BadData; // table overflow
            return false;
        }
        FPrefix[FCount] = int16_t(Prefix);
        FSuffix[FCount] = Byte;
        FFirst[FCount] = FFirst[Prefix];
        FLength[FCount] = FLength[Prefix] + 1;
        ++FCount;
        // New-style widens when the count reaches 2^width - 1, old-style at 2^width; with 9 bits
        // that is 511 against 512.
        if (FCount >= FLimit && FWidth < 12) {
            ++FWidth;
            FLimit = FOldStyle ? (1 << FWidth) : (1 << FWidth) - 1;
        }
        return true;
    }

    // Reads the next code and updates the table; returns the code whose string comes next, or
    // -1 when decoding stops. A table overflow still yields the code just read (its string is
    // whole), and decoding stops after it.
    int NextCode() {
        int Code = GetCode();
        if (Code < 0) {
            FEnd = TDecodeEnd::ShortData;
            return -1;
        }
        if (Code == LzwEnd) {
            FFinished = true;
            return -1;
        }
        // Every clear code resets the table to the 258 roots and specials at width 9; the first
        // code after it must be a root and is emitted without adding an entry.
        if (Code == LzwClear) {
            // Consecutive clear codes are allowed.
            while (Code == LzwClear) {
                FCount = LzwFirst;
                FWidth = 9;
                FLimit = FOldStyle ? 512 : 511;
                Code = GetCode();
            }
            if (Code < 0) {
                FEnd = TDecodeEnd::ShortData;
                return -1;
            }
            if (Code == LzwEnd) {
                FFinished = true;
                return -1;
            }
            if (Code > 255) {
                FEnd = TDecodeEnd::BadData;
                return -1;
            }
            FOld = Code;
            return Code;
        }
        if (FOld < 0 || Code > FCount) { // no clear code first, or a code beyond the table
            FEnd = TDecodeEnd::BadData;
            return -1;
        }
        // A code below the count names a known string, so the new entry is Old plus that string's
        // first byte; Code == FCount is the string just being defined.
        if (Code < FCount) {
            Add(FOld, FFirst[Code]);
        } else if (!Add(FOld, FFirst[FOld])) {
            return -1;
        }
        FOld = Code;
        return Code;
    }

    const uint8_t* FData;
    size_t FSize;
    bool FOldStyle = false;
    bool FFinished = false;
    TDecodeEnd FEnd = TDecodeEnd::Complete;
    // Read position in bits from the start of the data.
    uint64_t FBitPos = 0;
    int FWidth = 9;
    int FLimit = 511; // the table count at which the code width grows (512 for old-style)
    int FCount = LzwFirst;
    // The previous code; -1 until a clear code has been read.
    int FOld = -1;
    int16_t FPrefix[LzwTableSize];
    uint8_t FSuffix[LzwTableSize];
    uint8_t FFirst[LzwTableSize];
    uint16_t FLength[LzwTableSize];
    // The remainder of a string that did not fit the caller's buffer, handed out from FPendingPos
    // on the next Read.
    std::vector<uint8_t> FPending;
    size_t FPendingPos = 0;
};

// Row-by-row state: one decoder running through the whole strip, plus a row buffer whose data the
// row call returns.
struct TLzwRowState {
    TLzwDecoder Decoder;
    std::vector<uint8_t> Row;
    TLzwRowState(const uint8_t* Data, size_t Size) : Decoder(Data, Size) {}
};

// ---------------------------------------------------------------------------------------------
// LZW encoder (open-addressing hash of 5003 slots).
constexpr int HashSize = 5003;

// Writes new-style LZW most significant bit first, to Memory when it is set, else to Stream,
// through a 254-byte buffer; Keys holds (byte << 12) + prefix code, with -1 marking an empty slot.
struct TLzwEncoder {
    TStream* Stream = nullptr;
    uint32_t Acc = 0;
    int AccBits = 0;
    int Width = 9;
    int MaxCode = 511;
    int NextFree = LzwFirst;
    int Prefix = -1;
    int32_t Keys[HashSize];
    int16_t Codes[HashSize];
    uint8_t Buffer[254];
    size_t BufferFill = 0;
    std::vector<uint8_t>* Memory = nullptr; // set: output goes here instead of Stream

    // Only Keys is cleared; a stale Codes value is never read because lookups go through Keys.
    void ClearTable() {
        std::fill(std::begin(Keys), std::end(Keys), -1);
        Width = 9;
        MaxCode = 511;
        NextFree = LzwFirst;
    }
    void FlushBuffer() {
        if (!BufferFill) return;
        if (Memory)
            Memory->insert(Memory->end(), Buffer, Buffer + BufferFill);
        else
            Stream->Write(Buffer, BufferFill);
        BufferFill = 0;
    }
    void PutByte(uint8_t b) {
        Buffer[BufferFill++] = b;
        if (BufferFill == sizeof(Buffer)) FlushBuffer();
    }
    // Acc keeps only the fewer than 8 bits still unwritten, so with at most 12-bit codes it never
    // holds more than 19 bits.
    void PutCode(int Code) {
        Acc = (Acc << Width) | uint32_t(Code);
        AccBits += Width;
        while (AccBits >= 8) {
            PutByte(uint8_t(Acc >> (AccBits - 8)));
            AccBits -= 8;
        }
        Acc &= (1u << AccBits) - 1;
    }
    // After a code went out and its entry was counted: grow the width, or reset at a full table.
    void AfterAdd() {
        // At 4094 assigned codes a clear code goes out at the current width; otherwise the width
        // grows once NextFree passes MaxCode, for example from 9 to 10 bits when NextFree reaches
        // 512.
        if (NextFree == LzwTableSize - 2) {
            PutCode(LzwClear);
            ClearTable();
        } else if (NextFree > MaxCode) {
            ++Width;
            MaxCode = (1 << Width) - 1;
        }
    }
    void Start() {
        ClearTable();
        PutCode(LzwClear);
    }
    void Feed(const uint8_t* Row, size_t Count) {
        size_t i = 0;
        // The first byte of the whole stream starts the current string; Prefix persists across
        // calls, so rows fed one after another form one continuous stream.
        if (Prefix < 0 && Count > 0) Prefix = Row[i++];
        for (; i < Count; ++i) {
            int b = Row[i];
            // The slot stays below 4096 and inside the 5003 slots; the step is the secondary probe
            // distance, and 1 for slot 0.
            int32_t Key = (int32_t(b) << 12) + Prefix;
            int Slot = (b << 4) ^ Prefix;
            int Step = Slot == 0 ? 1 : HashSize - Slot;
            bool Found = false;
            // At most 4094 - 258 strings are stored between clears, fewer than 5003 slots, so
            // probing always reaches an empty slot.
            while (Keys[Slot] >= 0) {
                if (Keys[Slot] == Key) {
                    Prefix = Codes[Slot];
                    Found = true;
                    break;
                }
                Slot -= Step;
                if (Slot < 0) Slot += HashSize;
            }
            // On a miss the current string's code goes out, the extended string takes the next
            // free code, and the new byte starts the next string.
            if (Found) continue;
            PutCode(Prefix);
            Keys[Slot] = Key;
            Codes[Slot] = int16_t(NextFree++);
            AfterAdd();
            Prefix = b;
        }
    }
    // Counting an entry for the last code keeps the width in step with the decoder, which adds one
    // entry per code it reads; the final partial byte is padded with zero bits.
    void Finish() {
        if (Prefix >= 0) {
            PutCode(Prefix);
            ++NextFree;
            AfterAdd();
        }
        PutCode(LzwEnd);
        if (AccBits > 0) PutByte(uint8_t(Acc << (8 - AccBits)));
        AccBits = 0;
        FlushBuffer();
    }
};

} // namespace

// The first call with State null creates the encoder and writes a clear code; a call with Row null
// writes the end code, flushes, frees the state and sets State to null.
void TiffLzwCompressRow(const uint8_t* Row, size_t Count, TStream& Stream, void*& State) {
    auto* e = static_cast<TLzwEncoder*>(State);
    if (!Row) {
        if (e) {
            e->Finish();
            delete e;
        }
        State = nullptr;
        return;
    }
    if (!e) {
        e = new TLzwEncoder;
        e->Stream = &Stream;
        e->Start();
        State = e;
    }
    e->Stream = &Stream;
    e->Feed(Row, Count);
}

// Encodes a whole buffer in memory: a clear code, the data, the last string and the end code.
std::vector<uint8_t> LzwEncode(const uint8_t* Data, size_t Size) {
    std::vector<uint8_t> Out;
    auto e = std::make_unique<TLzwEncoder>();
    e->Memory = &Out;
    e->Start();
    e->Feed(Data, Size);
    e->Finish();
    return Out;
}

// Only the first call (State null) uses Strip and StripSize; later calls continue the same
// decoder. The row is zero-filled, so a short row ends in zeros. Null comes back only when no byte
// could be decoded, and the returned row is overwritten by the next call.
const uint8_t* TiffLzwDecompressRow(const uint8_t* Strip, size_t StripSize, size_t RowLength,
                                    void*& State) {
    auto* s = static_cast<TLzwRowState*>(State);
    if (!Strip) {
        delete s;
        State = nullptr;
        return nullptr;
    }
    if (!s) {
        s = new TLzwRowState(Strip, StripSize);
        State = s;
    }
    s->Row.assign(RowLength, 0);
    size_t Got = s->Decoder.Read(s->Row.data(), RowLength);
    if (Got == 0 && RowLength > 0) return nullptr;
    return s->Row.data();
}

// Complete only when OutSize bytes came out; an early end code counts as ShortData.
TDecodeEnd LzwDecode(const uint8_t* Data, size_t Size, uint8_t* Out, size_t OutSize) {
    auto d = std::make_unique<TLzwDecoder>(Data, Size);
    size_t Got = d->Read(Out, OutSize);
    if (Got == OutSize) return TDecodeEnd::Complete;
    return d->End() == TDecodeEnd::BadData ? TDecodeEnd::BadData : TDecodeEnd::ShortData;
}

// ---------------------------------------------------------------------------------------------
// PackBits

TDecodeEnd PackBitsDecode(const uint8_t* Data, size_t Size, uint8_t* Out, size_t OutSize,
                          size_t* Consumed) {
    // A header of 0..127 copies n + 1 literal bytes, -1..-127 repeats the next byte 1 - n times
    // (0xFD gives 4 copies), and -128 is skipped. A literal cut short by OutSize still consumes
    // its whole input.
    size_t i = 0, o = 0;
    while (o < OutSize && i < Size) {
        int n = int8_t(Data[i++]);
        if (n >= 0) {
            size_t k = size_t(n) + 1;
            size_t Avail = std::min(k, Size - i);
            size_t Copy = std::min(Avail, OutSize - o);
            std::memcpy(Out + o, Data + i, Copy);
            o += Copy;
            i += Avail;
        } else if (n != -128) {
            // A repeat header with no data byte after it ends decoding.
            if (i >= Size) break;
            size_t k = size_t(1 - n);
            size_t Copy = std::min(k, OutSize - o);
            std::memset(Out + o, Data[i++], Copy);
            o += Copy;
        }
    }
    if (Consumed) *Consumed = i;
    return o == OutSize ? TDecodeEnd::Complete : TDecodeEnd::ShortData;
}

// Runs of 4 to 128 equal bytes become repeat packets; shorter runs join the pending literal, which
// is written in packets of at most 128 bytes.
void PackBitsEncodeRow(const uint8_t* Row, size_t Count, std::vector<uint8_t>& Out) {
    size_t i = 0, LitStart = 0;
    auto FlushLiteral = [&](size_t End) {
        while (LitStart < End) {
            size_t n = std::min<size_t>(End - LitStart, 128);
            Out.push_back(uint8_t(n - 1));
            Out.insert(Out.end(), Row + LitStart, Row + LitStart + n);
            LitStart += n;
        }
    };
    while (i < Count) {
        size_t r = 1;
        while (i + r < Count && r < 128 && Row[i + r] == Row[i]) ++r;
        if (r >= 4) {
            FlushLiteral(i);
            // For a run of 128 the header is 1 - 128 = -127.
            Out.push_back(uint8_t(1 - int(r)));
            Out.push_back(Row[i]);
            i += r;
            LitStart = i;
        } else {
            ++i;
            if (i - LitStart == 128) FlushLiteral(i);
        }
    }
    FlushLiteral(Count);
}

// ---------------------------------------------------------------------------------------------
// Deflate

static TDecodeEnd InflateWith(const uint8_t* Data, size_t Size, uint8_t* Out, size_t OutSize,
                              int WindowBits, size_t& Produced) {
    // zlib counts are uInt, so input and output go in chunks of at most 2^30 bytes.
    z_stream z{};
    Produced = 0;
    if (inflateInit2(&z, WindowBits) != Z_OK) return TDecodeEnd::BadData;
    z.next_in = const_cast<Bytef*>(Data);
    z.next_out = Out;
    TDecodeEnd End = TDecodeEnd::ShortData;
    size_t InLeft = Size, OutLeft = OutSize;
    for (;;) {
        uInt InChunk = uInt(std::min<size_t>(InLeft, 1u << 30));
        uInt OutChunk = uInt(std::min<size_t>(OutLeft, 1u << 30));
        z.avail_in = InChunk;
        z.avail_out = OutChunk;
        int r = inflate(&z, Z_NO_FLUSH);
        InLeft -= InChunk - z.avail_in;
        OutLeft -= OutChunk - z.avail_out;
        // Filling the output counts as complete even when the deflate stream goes on; stream end
        // or exhausted input before that is ShortData.
        if (OutLeft == 0) {
            End = TDecodeEnd::Complete;
            break;
        }
        if (r == Z_STREAM_END) break;
        if (r == Z_BUF_ERROR && InLeft == 0) break;
        if (r != Z_OK && r != Z_BUF_ERROR) {
            End = TDecodeEnd::BadData;
            break;
        }
        if (InLeft == 0 && z.avail_in == 0 && r == Z_BUF_ERROR) break;
    }
    Produced = OutSize - OutLeft;
    inflateEnd(&z);
    return End;
}

// A window of 15 expects the zlib wrapper; -15 retries as raw deflate, and only when the first
// attempt failed without producing any byte.
TDecodeEnd InflateStrip(const uint8_t* Data, size_t Size, uint8_t* Out, size_t OutSize) {
    if (OutSize == 0) return TDecodeEnd::Complete;
    size_t Produced;
    TDecodeEnd e = InflateWith(Data, Size, Out, OutSize, 15, Produced);
    if (e == TDecodeEnd::BadData && Produced == 0) {
        // Some writers store raw deflate data without the zlib wrapper.
        e = InflateWith(Data, Size, Out, OutSize, -15, Produced);
    }
    return e;
}

// The z_stream and a 64 KiB output buffer, kept together behind one pointer.
struct TDeflateWriter::TState {
    z_stream Z{};
    uint8_t Buffer[65536];
};

TDeflateWriter::TDeflateWriter(TStream& Stream, int ZipLevel)
    : FState(new TState), FStream(Stream) {
    // ZipLevel 0 or below gives level 1, 1 gives zlib's default, and anything higher gives 9.
    int Level = ZipLevel <= 0 ? 1 : ZipLevel == 1 ? Z_DEFAULT_COMPRESSION : 9;
    if (deflateInit(&FState->Z, Level) != Z_OK) FOk = false;
}

TDeflateWriter::~TDeflateWriter() {
    deflateEnd(&FState->Z);
    delete FState;
}

// With Z_NO_FLUSH, output is written until the input is used up and the buffer is not filled; with
// Z_FINISH, until Z_STREAM_END. A short write clears FOk, but the loop goes on.
bool TDeflateWriter::Pump(int Flush) {
    z_stream& z = FState->Z;
    for (;;) {
        z.next_out = FState->Buffer;
        z.avail_out = sizeof(FState->Buffer);
        int r = deflate(&z, Flush);
        if (r == Z_STREAM_ERROR) return FOk = false;
        size_t n = sizeof(FState->Buffer) - z.avail_out;
        if (n && !FStream.WriteExact(FState->Buffer, n)) FOk = false;
        if (Flush == Z_FINISH) {
            if (r == Z_STREAM_END) return FOk;
        } else if (z.avail_in == 0 && z.avail_out != 0) {
            return FOk;
        }
    }
}

// Once a write or zlib call has failed, every later Write returns false at once.
bool TDeflateWriter::Write(const uint8_t* Data, size_t Size) {
    if (!FOk) return false;
    z_stream& z = FState->Z;
    while (Size > 0) {
        uInt Chunk = uInt(std::min<size_t>(Size, 1u << 30));
        z.next_in = const_cast<Bytef*>(Data);
        z.avail_in = Chunk;
        if (!Pump(Z_NO_FLUSH)) return false;
        Data += Chunk;
        Size -= Chunk;
    }
    return FOk;
}

// Finish writes the rest of the compressed data; the destructor only releases zlib's state.
bool TDeflateWriter::Finish() {
    if (!FOk) return false;
    FState->Z.avail_in = 0;
    return Pump(Z_FINISH);
}

// Reverses the bit order of each byte through a table built once; for example, 0x01 becomes 0x80
// and 0x06 becomes 0x60.
void ReverseBits(uint8_t* Data, size_t Size) {
    static const auto Table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b)) r |= 0x80 >> b;
            t[size_t(i)] = uint8_t(r);
        }
        return t;
    }();
    for (size_t i = 0; i < Size; ++i) Data[i] = Table[Data[i]];
}

} // namespace korvo::tiff
