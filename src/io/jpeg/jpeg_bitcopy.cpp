// The bit-copying writer of the block-keeping stamp: a baseline Huffman scan (ITU-T T.81
// Annex F) is decoded only as far as the MCU boundaries need, untouched MCUs are copied as
// bits, whole restart intervals as bytes, and touched MCUs are coded again with the file's
// own Huffman tables.
#include "io/jpeg/jpeg_blocks_internal.h"

#include <algorithm>
#include <cstring>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace korvo::jpeg {

namespace {

/// The first FF byte of Data[0, Size), or Size. Entropy-coded data hold one about every few
/// hundred bytes, so a plain word-at-a-time scan beats a library search started anew for each.
size_t FindFF(const uint8_t* Data, size_t Size) {
    size_t i = 0;
#ifdef __SSE2__
    const __m128i Ff = _mm_set1_epi8(char(0xFF));
    for (; i + 16 <= Size; i += 16) {
        const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + i));
        const int Mask = _mm_movemask_epi8(_mm_cmpeq_epi8(Bytes, Ff));
        if (Mask) return i + size_t(__builtin_ctz(unsigned(Mask)));
    }
#endif
    for (; i + 8 <= Size; i += 8) {
        uint64_t Word;
        std::memcpy(&Word, Data + i, 8);
        const uint64_t Inverse = ~Word; // an FF byte becomes a zero byte
        if ((Inverse - 0x0101010101010101ull) & ~Inverse & 0x8080808080808080ull) break;
    }
    for (; i < Size; ++i)
        if (Data[i] == 0xFF) return i;
    return Size;
}

/// One restart interval's entropy-coded bytes: Start up to End, the first byte of the marker
/// (or fill byte) that ends it.
struct TInterval {
    size_t Start = 0, End = 0;
};

/// Where the file goes: bytes gather in Buffer (the bit writer appends there) and go to the
/// stream in large pieces; long runs of the input go straight from it.
class TSink {
public:
    explicit TSink(TStream& Stream) : FStream(Stream) { Buffer.reserve(2 * FlushSize); }
    std::vector<uint8_t> Buffer;

    void Append(const uint8_t* Data, size_t Count) {
        if (Count < FlushSize) {
            Buffer.insert(Buffer.end(), Data, Data + Count);
            FlushIfFull();
            return;
        }
        Flush();
        Write(Data, Count);
    }
    void FlushIfFull() {
        if (Buffer.size() >= FlushSize) Flush();
    }
    void Flush() {
        Write(Buffer.data(), Buffer.size());
        Buffer.clear();
    }
    bool Failed() const { return FFailed; }

private:
    static constexpr size_t FlushSize = 64 * 1024;
    void Write(const uint8_t* Data, size_t Count) {
        if (!FFailed && Count && !FStream.WriteExact(Data, Count)) FFailed = true;
    }
    TStream& FStream;
    bool FFailed = false;
};

/// Copies destuffed bit ranges of one interval, in increasing order, into a bit writer.
class TBitCopier {
public:
    TBitCopier(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

    void Copy(TBitWriter& Writer, TSink& Out, uint64_t From, uint64_t To) {
        SkipTo(From / 8);
        uint64_t Bit = From;
        while (Bit < To) {
            const int Offset = int(Bit % 8);
            if (Offset == 0 && To - Bit >= 8 && Writer.Aligned()) {
                // Same phase on both sides: the stuffed bytes go over as they are.
                const uint64_t Count = (To - Bit) / 8;
                const size_t Begin = FPos;
                Advance(Count);
                Out.Append(FData + Begin, FPos - Begin);
                Bit += Count * 8;
                continue;
            }
            const int Take = int(std::min<uint64_t>(uint64_t(8 - Offset), To - Bit));
            const uint8_t Byte = FPos < FSize ? FData[FPos] : 0;
            Writer.Put(uint32_t(Byte >> (8 - Offset - Take)), Take);
            Bit += uint64_t(Take);
            if (Bit % 8 == 0) {
                Advance(1);
                if ((Bit & 0xFFFF) == 0) Out.FlushIfFull();
            }
        }
    }

private:
    /// Moves over Count destuffed bytes.
    void Advance(uint64_t Count) {
        while (Count > 0 && FPos < FSize) {
            const size_t Span = size_t(std::min<uint64_t>(Count, FSize - FPos));
            const size_t Ff = FindFF(FData + FPos, Span);
            if (Ff == Span) {
                FPos += Span;
                Count -= Span;
                FByte += Span;
                continue;
            }
            const size_t Step = Ff + 1;
            FPos += Step;
            if (FPos < FSize && FData[FPos] == 0) ++FPos; // the stuffed zero
            Count -= Step;
            FByte += Step;
        }
    }
    void SkipTo(uint64_t Byte) {
        if (Byte > FByte) Advance(Byte - FByte);
    }

    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;    // stuffed index of the current byte
    uint64_t FByte = 0; // its destuffed index
};

/// A DHT segment's payload with the Extended tables put in for the file's own.
bool RewriteHuffTables(const uint8_t* Data, size_t Size, const THuffSpec (&Tables)[2][4],
                       const bool (&Extended)[2][4], std::vector<uint8_t>& Out) {
    std::vector<uint8_t> Payload;
    for (size_t p = 0; p < Size;) {
        if (p + 17 > Size) return false;
        const int Class = Data[p] >> 4, Id = Data[p] & 15;
        int n = 0;
        for (int l = 1; l <= 16; ++l) n += Data[p + size_t(l)];
        if (Class > 1 || Id > 3 || p + 17 + size_t(n) > Size) return false;
        if (Extended[Class][Id]) {
            const THuffSpec& Spec = Tables[Class][Id];
            Payload.push_back(Data[p]);
            Payload.insert(Payload.end(), Spec.Bits + 1, Spec.Bits + 17);
            Payload.insert(Payload.end(), Spec.Values, Spec.Values + Spec.Count());
        } else {
            Payload.insert(Payload.end(), Data + p, Data + p + 17 + n);
        }
        p += 17 + size_t(n);
    }
    if (Payload.size() + 2 > 0xFFFF) return false;
    Out.push_back(0xFF);
    Out.push_back(0xC4);
    Out.push_back(uint8_t((Payload.size() + 2) >> 8));
    Out.push_back(uint8_t(Payload.size() + 2));
    Out.insert(Out.end(), Payload.begin(), Payload.end());
    return true;
}

/// The frame and table segments between the start of image and the scan's data, without the
/// APPn and COM markers (the prefix brings those), Huffman tables extended where Extended
/// says. False when they cannot be walked.
bool CopySegments(const uint8_t* File, size_t DataStart, const THuffSpec (&Tables)[2][4],
                  const bool (&Extended)[2][4], std::vector<uint8_t>& Out) {
    size_t p = 2;
    while (p < DataStart) {
        if (File[p] != 0xFF) return false;
        while (p < DataStart && File[p] == 0xFF) ++p;
        if (p + 3 > DataStart) return false;
        const uint8_t Code = File[p];
        const size_t Length = size_t(File[p + 1]) << 8 | File[p + 2];
        if (Length < 2 || p + 1 + Length > DataStart) return false;
        const bool Metadata = (Code >= 0xE0 && Code <= 0xEF) || Code == 0xFE;
        if (Code == 0xC4) {
            if (!RewriteHuffTables(File + p + 3, Length - 2, Tables, Extended, Out)) return false;
        } else if (!Metadata) {
            Out.push_back(0xFF);
            Out.insert(Out.end(), File + p, File + p + 1 + Length);
        }
        p += 1 + Length;
    }
    return p == DataStart;
}

/// The restart intervals of the scan from DataStart, and the code of the marker that ends it.
/// False with Reason when the restart markers are out of order or the data never end.
bool FindIntervals(const uint8_t* File, size_t Size, size_t DataStart,
                   std::vector<TInterval>& Intervals, uint8_t& EndCode, std::string& Reason) {
    Intervals.clear();
    size_t Start = DataStart, p = DataStart;
    for (;;) {
        const size_t q = p < Size ? p + FindFF(File + p, Size - p) : Size;
        if (q >= Size) {
            Reason = "the file ends inside the scan";
            return false;
        }
        size_t r = q + 1;
        while (r < Size && File[r] == 0xFF) ++r; // fill bytes before a marker
        if (r >= Size) {
            Reason = "the file ends inside the scan";
            return false;
        }
        const uint8_t Code = File[r];
        if (Code == 0 && r == q + 1) { // a stuffed FF inside the data
            p = r + 1;
            continue;
        }
        Intervals.push_back(TInterval{Start, q});
        if (Code >= 0xD0 && Code <= 0xD7) {
            if (Code != 0xD0 + (Intervals.size() - 1) % 8) {
                Reason = "restart markers out of order";
                return false;
            }
            Start = p = r + 1;
            continue;
        }
        EndCode = Code;
        return true;
    }
}

} // namespace

TBitCopyOutcome StampByCopyingBits(const uint8_t* File, size_t Size, const TFrame& Frame,
                                   const TScanCoding& Coding, const std::vector<uint8_t>& Flags,
                                   const std::vector<TStoredMark>& Marks,
                                   const std::vector<uint8_t>& Prefix, TStream& Output,
                                   std::string& Reason, TProgressContext& Context) {
    const int Components = Frame.Components;
    THuffDecoder DcDecode[4], AcDecode[4];
    THuffEncoder DcEncode[4], AcEncode[4];
    for (int c = 0; c < Components; ++c)
        if (!DcDecode[c].Build(Coding.DcSpec[c], false) ||
            !AcDecode[c].Build(Coding.AcSpec[c], true)) {
            Reason = "bad Huffman table";
            return bcDamaged;
        }

    std::vector<TInterval> Intervals;
    uint8_t EndCode = 0;
    if (!FindIntervals(File, Size, Coding.DataStart, Intervals, EndCode, Reason)) return bcDamaged;
    if (EndCode != 0xD9) {
        Reason = "more than one scan";
        return bcFallback;
    }
    const int64_t Count = Frame.McuCount();
    const int64_t PerInterval = Frame.RestartInterval ? Frame.RestartInterval : Count;
    if (int64_t(Intervals.size()) != (Count + PerInterval - 1) / PerInterval) {
        Reason = "restart markers missing";
        return bcDamaged;
    }

    // Decode the intervals that hold a needed MCU: the bit position of each MCU, the DC
    // predictors where recoding starts, the coefficients of the needed MCUs.
    TBlockStore Original;
    Original.Allocate(Flags, mfNeeded, Frame.BlocksPerMcu);
    // Bit positions are set for the MCUs of decoded intervals and read only for those.
    std::unique_ptr<uint64_t[]> McuBits(new uint64_t[size_t(Count)]);
    std::vector<uint64_t> EndBits(Intervals.size(), 0);
    std::vector<uint8_t> Decoded(Intervals.size(), 0);
    struct TPredictors {
        int Pred[4];
    };
    std::vector<TPredictors> RecodePred; // per recoded MCU, in order
    int Blocks[4];
    for (int c = 0; c < Components; ++c) Blocks[c] = Frame.H[c] * Frame.V[c];
    // Progress by MCU rows, whether an interval is decoded or passed over.
    Context.SetRows(Frame.McuRows);
    int64_t RowsReported = 0;
    for (size_t i = 0; i < Intervals.size(); ++i) {
        const int64_t First = int64_t(i) * PerInterval, Last = std::min(First + PerInterval, Count);
        bool Needed = false;
        for (int64_t m = First; m < Last && !Needed; ++m) Needed = Flags[size_t(m)] & mfNeeded;
        if (Needed) {
            Decoded[i] = 1;
            TBitReader Reader(File + Intervals[i].Start, Intervals[i].End - Intervals[i].Start);
            int Pred[4] = {};
            for (int64_t m = First; m < Last; ++m) {
                McuBits[size_t(m)] = Reader.Position();
                const uint8_t f = Flags[size_t(m)];
                if (f & mfRecode)
                    RecodePred.push_back(TPredictors{{Pred[0], Pred[1], Pred[2], Pred[3]}});
                bool Good = true;
                if (f & mfNeeded) {
                    int16_t* Values = Original.Mcu(m);
                    for (int c = 0; c < Components; ++c)
                        for (int b = 0; b < Blocks[c]; ++b, Values += 64)
                            Good &=
                                CodeBlock<true>(Reader, DcDecode[c], AcDecode[c], Pred[c], Values);
                } else {
                    for (int c = 0; c < Components; ++c)
                        for (int b = 0; b < Blocks[c]; ++b)
                            Good &= CodeBlock<false>(Reader, DcDecode[c], AcDecode[c], Pred[c],
                                                     nullptr);
                }
                if (!Good) {
                    Reason = "bad Huffman code in the scan";
                    return bcDamaged;
                }
                if (Reader.Overrun()) {
                    Reason = "the scan's data end early";
                    return bcDamaged;
                }
            }
            EndBits[i] = Reader.Position();
        }
        for (const int64_t Rows = Last / Frame.McusPerRow; RowsReported < Rows; ++RowsReported)
            if (!Context.Step()) return bcStopped;
    }

    TBlockStore New;
    if (!RecodeTouched(Frame, Original, Flags, Marks, New, Reason, Context))
        return Reason.empty() ? bcStopped : bcDamaged;

    // The symbols the recoded MCUs need. A table that lacks some gets them as new codes
    // (no present code changes, so the copied bits keep their meaning); a table without room
    // for them sends the file down the coefficient path before anything is written.
    bool DcUsed[4][12] = {}, AcUsed[4][256] = {};
    {
        size_t NextPred = 0;
        int Pred[4] = {};
        for (size_t i = 0; i < Intervals.size(); ++i) {
            if (!Decoded[i]) continue;
            const int64_t First = int64_t(i) * PerInterval;
            const int64_t Last = std::min(First + PerInterval, Count);
            bool AfterRecoded = false;
            for (int64_t m = First; m < Last; ++m) {
                const uint8_t f = Flags[size_t(m)];
                if (!(f & mfRecode)) {
                    AfterRecoded = false;
                    continue;
                }
                const TPredictors& Saved = RecodePred[NextPred++];
                if (!AfterRecoded) std::copy(Saved.Pred, Saved.Pred + 4, Pred);
                const int16_t* Values = (f & mfTouched) ? New.Mcu(m) : Original.Mcu(m);
                for (int c = 0; c < Components; ++c)
                    for (int b = 0; b < Blocks[c]; ++b, Values += 64)
                        if (!CountSymbols(Values, Pred[c], DcUsed[Coding.DcTable[c]],
                                          AcUsed[Coding.AcTable[c]])) {
                            Reason = "a marked block's value is out of the baseline range";
                            return bcFallback;
                        }
                AfterRecoded = true;
            }
        }
    }
    THuffSpec Tables[2][4];
    bool Extended[2][4] = {};
    for (int c = 0; c < Components; ++c) {
        Tables[0][Coding.DcTable[c]] = Coding.DcSpec[c];
        Tables[1][Coding.AcTable[c]] = Coding.AcSpec[c];
    }
    for (int Class = 0; Class < 2; ++Class)
        for (int Id = 0; Id < 4; ++Id) {
            THuffEncoder Present;
            if (!Present.Build(Tables[Class][Id])) continue;
            std::vector<uint8_t> Missing;
            const bool* Used = Class == 0 ? DcUsed[Id] : AcUsed[Id];
            for (int Symbol = 0; Symbol < (Class == 0 ? 12 : 256); ++Symbol)
                if (Used[Symbol] && !Present.Size[Symbol]) Missing.push_back(uint8_t(Symbol));
            if (Missing.empty()) continue;
            if (!ExtendHuffSpec(Tables[Class][Id], Missing)) {
                Reason = "the file's Huffman tables lack a code the marked blocks need";
                return bcFallback;
            }
            Extended[Class][Id] = true;
        }
    for (int c = 0; c < Components; ++c)
        if (!DcEncode[c].Build(Tables[0][Coding.DcTable[c]]) ||
            !AcEncode[c].Build(Tables[1][Coding.AcTable[c]])) {
            Reason = "bad Huffman table";
            return bcDamaged;
        }
    std::vector<uint8_t> Header = Prefix;
    if (!CopySegments(File, Coding.DataStart, Tables, Extended, Header)) {
        Reason = "the header's segments cannot be walked";
        return bcFallback;
    }

    TSink Out(Output);
    Out.Append(Header.data(), Header.size());
    size_t NextPred = 0;
    for (size_t i = 0; i < Intervals.size(); ++i) {
        const TInterval& I = Intervals[i];
        if (!Decoded[i]) {
            // The interval with its restart marker (and fill bytes) as it is.
            const size_t End = i + 1 < Intervals.size() ? Intervals[i + 1].Start : I.End;
            Out.Append(File + I.Start, End - I.Start);
            continue;
        }
        const int64_t First = int64_t(i) * PerInterval, Last = std::min(First + PerInterval, Count);
        TBitWriter Writer(Out.Buffer);
        TBitCopier Copier(File + I.Start, I.End - I.Start);
        int Pred[4] = {};
        bool AfterRecoded = false;
        for (int64_t m = First; m < Last;) {
            const uint8_t f = Flags[size_t(m)];
            if (f & mfRecode) {
                const TPredictors& Saved = RecodePred[NextPred++];
                if (!AfterRecoded) std::copy(Saved.Pred, Saved.Pred + 4, Pred);
                const int16_t* Values = (f & mfTouched) ? New.Mcu(m) : Original.Mcu(m);
                for (int c = 0; c < Components; ++c)
                    for (int b = 0; b < Blocks[c]; ++b, Values += 64)
                        EncodeBlock(Writer, DcEncode[c], AcEncode[c], Pred[c], Values);
                Out.FlushIfFull();
                AfterRecoded = true;
                ++m;
                continue;
            }
            int64_t Next = m + 1;
            while (Next < Last && !(Flags[size_t(Next)] & mfRecode)) ++Next;
            Copier.Copy(Writer, Out, McuBits[size_t(m)],
                        Next < Last ? McuBits[size_t(Next)] : EndBits[i]);
            AfterRecoded = false;
            m = Next;
        }
        Writer.Pad();
        if (i + 1 < Intervals.size()) {
            const uint8_t Restart[2] = {0xFF, uint8_t(0xD0 + i % 8)};
            Out.Append(Restart, 2);
        }
    }
    const uint8_t End[2] = {0xFF, 0xD9};
    Out.Append(End, 2);
    Out.Flush();
    if (Out.Failed()) {
        Reason = "short write: the disk may be full";
        return bcWriteFailed;
    }
    return bcWritten;
}

} // namespace korvo::jpeg
