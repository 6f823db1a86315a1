// CCITT fax decoder: modified Huffman, group 3 one- and two-dimensional (ITU-T T.4) and
// group 4 (ITU-T T.6). Codes are looked up in flat tables indexed by the next 13 (run
// lengths) or 7 (modes) bits; rows are built as change lists and then filled bytewise.
#include "io/ccitt/ccitt.h"

#include "io/ccitt/ccitt_internal.h"
#include "io/ccitt/ccitt_tables.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace korvo {

using namespace ccitt;

namespace {

// ---- lookup tables ------------------------------------------------------------------

enum TRunKind : uint8_t { rkInvalid, rkTerminating, rkMakeUp, rkZeros };

struct TRunEntry {
    uint16_t Run;
    uint8_t Length;
    uint8_t Kind;
};

enum TMode : uint8_t { mdInvalid, mdPass, mdHorizontal, mdVertical, mdExtension, mdZeros };

struct TModeEntry {
    uint8_t Mode;
    uint8_t Length;
    int8_t Offset; // a1 - b1 for vertical modes
};

constexpr int RunBits = MaxRunCodeLength; // 13
constexpr int ModeBits = 7;

struct TTables {
    TRunEntry Run[2][1 << RunBits]; // [0] white, [1] black
    TModeEntry Mode[1 << ModeBits];
};

template <typename TEntry, size_t N>
void AddCode(TEntry (&Table)[N], int Bits, TCode Code, TEntry Entry) {
    const int Free = Bits - Code.Length;
    const size_t First = static_cast<size_t>(Code.Code) << Free;
    for (size_t i = 0; i < (size_t(1) << Free); ++i) Table[First + i] = Entry;
}

TTables BuildTables() {
    TTables T{};
    for (int Colour = 0; Colour < 2; ++Colour) {
        auto& Table = T.Run[Colour];
        const TCode* Term = Colour ? BlackTerminating : WhiteTerminating;
        for (int r = 0; r < 64; ++r)
            AddCode(Table, RunBits, Term[r],
                    TRunEntry{static_cast<uint16_t>(r), Term[r].Length, rkTerminating});
        for (int r = 64; r <= MaxMakeUpRun; r += 64) {
            const TCode c = MakeUpCode(r, Colour != 0);
            AddCode(Table, RunBits, c, TRunEntry{static_cast<uint16_t>(r), c.Length, rkMakeUp});
        }
        // No run code starts with eight zeros: such bits can only be fill and EOL.
        for (size_t i = 0; i < (size_t(1) << (RunBits - 8)); ++i)
            Table[i] = TRunEntry{0, 0, rkZeros};
    }
    AddCode(T.Mode, ModeBits, ModePass, TModeEntry{mdPass, ModePass.Length, 0});
    AddCode(T.Mode, ModeBits, ModeHorizontal, TModeEntry{mdHorizontal, ModeHorizontal.Length, 0});
    for (int d = -3; d <= 3; ++d) {
        const TCode c = ModeVertical[d + 3];
        AddCode(T.Mode, ModeBits, c, TModeEntry{mdVertical, c.Length, static_cast<int8_t>(d)});
    }
    T.Mode[1] = TModeEntry{mdExtension, 7, 0}; // 0000001xxx
    T.Mode[0] = TModeEntry{mdZeros, 0, 0};     // fill or EOL
    return T;
}

const TTables& Tables() {
    static const TTables T = BuildTables();
    return T;
}

// ---- bit reader ---------------------------------------------------------------------

/// Reads coded bits MSB first (after an optional per-byte reversal). Past the end of the
/// data it delivers zero bits, and Overrun() tells that some were consumed.
class TBitReader {
public:
    TBitReader(std::span<const uint8_t> Data, bool LsbFirst)
        : FData(Data.data()), FSize(Data.size()), FTotal(uint64_t(Data.size()) * 8),
          FReverse(LsbFirst) {}

    uint32_t Peek(int n) {
        if (FCount < n) Fill();
        return static_cast<uint32_t>(FAcc >> (64 - n));
    }
    void Skip(int n) {
        if (FCount < n) Fill();
        FAcc <<= n;
        FCount -= n;
        FPos += static_cast<uint64_t>(n);
    }
    /// Real (not padded) bits still unread.
    uint64_t BitsLeft() const { return FPos < FTotal ? FTotal - FPos : 0; }
    bool Overrun() const { return FPos > FTotal; }
    void AlignToByte() { Skip(static_cast<int>((8 - (FPos & 7)) & 7)); }

    /// Skips zero bits. True when a one bit follows inside the data (left unread).
    bool SkipZeros() {
        for (;;) {
            if (BitsLeft() == 0) return false;
            Fill();
            if (FAcc == 0) {
                Skip(std::min<int>(FCount, 56));
                continue;
            }
            const int Lead = std::countl_zero(FAcc);
            Skip(Lead);
            return !Overrun();
        }
    }

private:
    void Fill() {
        while (FCount <= 56) {
            uint8_t Byte = 0;
            if (FNext < FSize) {
                Byte = FData[FNext++];
                if (FReverse) Byte = ReversedBits[Byte];
            }
            FAcc |= uint64_t(Byte) << (56 - FCount);
            FCount += 8;
        }
    }

    const uint8_t* FData;
    size_t FSize;
    size_t FNext = 0;
    uint64_t FAcc = 0; // unread bits, left-aligned
    int FCount = 0;    // how many bits of FAcc are loaded
    uint64_t FPos = 0; // bits consumed
    uint64_t FTotal;
    bool FReverse;
};

// ---- row decoding -------------------------------------------------------------------

enum TRowResult { rrOk, rrRepaired, rrEolInRow, rrTruncated, rrBadCode };

// Results of ReadRun below zero.
constexpr int32_t RunEol = -1;
constexpr int32_t RunBad = -2;
constexpr int32_t RunTruncated = -3;

class TDecoder {
public:
    TDecoder(std::span<const uint8_t> Data, const TFaxOptions& Options, uint32_t Width)
        : FBits(Data, Options.LsbFirst), FTables(Tables()), FWidth(static_cast<int32_t>(Width)) {
        // Lists grow with the changes actually decoded, never with what Width claims.
        FCur.reserve(std::min<size_t>(Width, 8192) + ChangeSentinels);
        FRef.reserve(std::min<size_t>(Width, 8192) + ChangeSentinels);
        SetWhiteChanges(Width, FRef);
    }

    TBitReader& Bits() { return FBits; }

    enum TStart { stData, stEol, stEnd };

    /// Skips fill bits and EOL codes before a row. stEol when at least one EOL was met.
    TStart SkipEols() {
        bool SawEol = FEolPending;
        FEolPending = false;
        for (;;) {
            if (FBits.BitsLeft() == 0) return stEnd;
            const uint32_t v = FBits.Peek(12);
            if (v > 1) return SawEol ? stEol : stData;
            if (v == 1) {
                FBits.Skip(12);
            } else {
                // Twelve or more zeros: fill bits before an EOL, or padding at the end.
                if (!FBits.SkipZeros()) return stEnd;
                FBits.Skip(1);
            }
            SawEol = true;
        }
    }

    /// Scans forward to the next EOL and consumes it (the next row start knows it was
    /// met). False when there is none.
    bool FindEol() {
        while (FBits.BitsLeft() >= 12) {
            const uint32_t v = FBits.Peek(12);
            if (v <= 1) {
                if (v == 0 && !FBits.SkipZeros()) return false;
                FBits.Skip(v == 1 ? 12 : 1);
                FEolPending = true;
                return true;
            }
            FBits.Skip(1);
        }
        return false;
    }

    /// Reads the codes of one run of the given colour (make-up codes and a terminating code).
    int32_t ReadRun(int Colour) {
        const auto& Table = FTables.Run[Colour];
        int32_t Run = 0;
        for (;;) {
            const TRunEntry& e = Table[FBits.Peek(RunBits)];
            if (e.Kind == rkTerminating || e.Kind == rkMakeUp) {
                FBits.Skip(e.Length);
                if (FBits.Overrun()) return RunTruncated;
                // Longer runs than the row are cut later; the cap keeps the sum small.
                Run = std::min(Run + e.Run, FWidth + 1);
                if (e.Kind == rkTerminating) return Run;
                continue;
            }
            if (FBits.BitsLeft() < RunBits)
                return RunTruncated; // the code may be cut by the end of the data
            if (e.Kind == rkZeros && FBits.Peek(12) <= 1) return RunEol;
            return RunBad;
        }
    }

    /// One-dimensional row into FCur.
    TRowResult Decode1D() {
        FCur.clear();
        FA0 = 0;
        bool Repaired = false;
        int Colour = 0;
        while (FA0 < FWidth) {
            const int32_t Run = ReadRun(Colour);
            if (Run < 0) return RunFailure(Run);
            FA0 += Run;
            if (FA0 > FWidth) {
                FA0 = FWidth;
                Repaired = true;
            }
            if (FA0 < FWidth) PushChange(FA0);
            if (TooManyChanges()) return rrBadCode;
            Colour ^= 1;
        }
        return Repaired ? rrRepaired : rrOk;
    }

    /// Two-dimensional row into FCur, against FRef.
    TRowResult Decode2D() {
        FCur.clear();
        FA0 = -1;
        bool Repaired = false;
        int Colour = 0;
        size_t ib = 0;
        while (FA0 < FWidth) {
            const TModeEntry& m = FTables.Mode[FBits.Peek(ModeBits)];
            switch (m.Mode) {
            case mdPass:
                FBits.Skip(m.Length);
                ib = FindB1(FRef, ib, FA0, Colour);
                FA0 = FRef[ib + 1];
                break;
            case mdHorizontal: {
                FBits.Skip(m.Length);
                const int32_t Run1 = ReadRun(Colour);
                if (Run1 < 0) return RunFailure(Run1);
                const int32_t Start = std::max(FA0, 0);
                int32_t a1 = Start + Run1;
                if (a1 > FWidth) {
                    a1 = FWidth;
                    Repaired = true;
                }
                if (a1 < FWidth) PushChange(a1);
                // The second run's codes are read even when the first reached the end.
                FA0 = a1;
                const int32_t Run2 = ReadRun(Colour ^ 1);
                if (Run2 < 0) return RunFailure(Run2);
                int32_t a2 = a1 + Run2;
                if (a2 > FWidth) {
                    a2 = FWidth;
                    Repaired = true;
                }
                if (a2 < FWidth) PushChange(a2);
                FA0 = a2;
                break;
            }
            case mdVertical: {
                FBits.Skip(m.Length);
                ib = FindB1(FRef, ib, FA0, Colour);
                int32_t a1 = FRef[ib] + m.Offset;
                if (a1 < std::max(FA0, 0)) {
                    a1 = std::max(FA0, 0);
                    Repaired = true;
                } else if (a1 > FWidth) {
                    a1 = FWidth;
                    Repaired = true;
                }
                if (a1 < FWidth) PushChange(a1);
                FA0 = a1;
                Colour ^= 1;
                break;
            }
            case mdExtension:
                if (FBits.BitsLeft() < ModeUncompressed.Length) return rrTruncated;
                if (FBits.Peek(ModeUncompressed.Length) != ModeUncompressed.Code) return rrBadCode;
                FBits.Skip(ModeUncompressed.Length);
                switch (Uncompressed(Colour)) {
                case rrOk:
                    break;
                case rrRepaired:
                    Repaired = true;
                    break;
                case rrTruncated:
                    return rrTruncated;
                default:
                    return rrBadCode;
                }
                break;
            case mdZeros:
                if (FBits.BitsLeft() < 12) return rrTruncated;
                return FBits.Peek(12) <= 1 ? rrEolInRow : rrBadCode;
            default:
                return FBits.BitsLeft() < ModeBits ? rrTruncated : rrBadCode;
            }
            if (FBits.Overrun()) return rrTruncated;
            if (TooManyChanges()) return rrBadCode;
        }
        return Repaired ? rrRepaired : rrOk;
    }

    /// Makes FCur a complete change list after a row that ended early: what was decoded
    /// stays, the rest of the row is white (or, for an EOL inside the row, the colour of
    /// the run in progress).
    void CloseRow(bool KeepRunColour) {
        if (!KeepRunColour && (FCur.size() & 1) != 0) PushChange(std::clamp(FA0, 0, FWidth));
        if (!FCur.empty() && FCur.back() >= FWidth)
            FCur.pop_back(); // a change at the row's end changes nothing
        CloseChanges(static_cast<uint32_t>(FWidth), FCur);
    }

    /// The row just decoded becomes the reference of the next.
    void NextRow() { FRef.swap(FCur); }

    const std::vector<int32_t>& Current() const { return FCur; }

private:
    TRowResult RunFailure(int32_t Code) {
        if (Code == RunEol) return rrEolInRow;
        return Code == RunTruncated ? rrTruncated : rrBadCode;
    }

    /// Adds a change at x (never left of the last one). Zero-length runs stay in the list
    /// as two changes at the same place: some writers code the next row against such a
    /// reference (a pass to b2 = b1 = 0, say), so the changes must be kept as coded.
    void PushChange(int32_t x) { FCur.push_back(x); }

    /// A row can hold at most Width real changes; far more means endless zero-length runs.
    bool TooManyChanges() const { return FCur.size() > 2 * static_cast<size_t>(FWidth) + 64; }

    /// Uncompressed mode (T.4 section 4.2.1.3.4), entered at a0; Colour becomes the colour
    /// the exit code names.
    TRowResult Uncompressed(int& Colour) {
        int32_t Pos = std::max(FA0, 0);
        int Current = Colour;
        bool Repaired = false;
        auto Put = [&](int32_t Length, int Kind) {
            if (Length == 0) return;
            if (Kind != Current) {
                if (Pos < FWidth) PushChange(Pos);
                Current = Kind;
            }
            Pos += Length;
            if (Pos > FWidth) {
                Pos = FWidth;
                Repaired = true;
            }
        };
        for (;;) {
            if (FBits.BitsLeft() == 0) return rrTruncated;
            const uint32_t v = FBits.Peek(12);
            const int Zeros = v == 0 ? 12 : std::countl_zero(v) - 20;
            if (Zeros <= 4) { // Zeros white pixels, then one black
                FBits.Skip(Zeros + 1);
                Put(Zeros, 0);
                Put(1, 1);
            } else if (Zeros == 5) { // five white pixels
                FBits.Skip(6);
                Put(5, 0);
            } else if (Zeros <= 10) { // exit: Zeros - 6 white pixels, then the colour bit
                FBits.Skip(Zeros + 1);
                Put(Zeros - 6, 0);
                const int Next = static_cast<int>(FBits.Peek(1));
                FBits.Skip(1);
                if (FBits.Overrun()) return rrTruncated;
                if (Next != Current && Pos < FWidth) PushChange(Pos);
                Colour = Next;
                FA0 = Pos;
                return Repaired ? rrRepaired : rrOk;
            } else {
                return FBits.BitsLeft() < 12 ? rrTruncated : rrBadCode;
            }
            if (FBits.Overrun()) return rrTruncated;
            if (TooManyChanges()) return rrBadCode;
        }
    }

    TBitReader FBits;
    const TTables& FTables;
    int32_t FWidth;
    int32_t FA0 = 0;
    bool FEolPending = false; // FindEol consumed an EOL that starts the next row
    std::vector<int32_t> FCur;
    std::vector<int32_t> FRef;
};

// ---- row output ---------------------------------------------------------------------

void SetBits(uint8_t* Row, size_t Start, size_t End) {
    if (Start >= End) return;
    size_t First = Start >> 3;
    const size_t Last = (End - 1) >> 3;
    const auto Head = static_cast<uint8_t>(0xFF >> (Start & 7));
    const auto Tail = static_cast<uint8_t>(0xFF << (7 - ((End - 1) & 7)));
    if (First == Last) {
        Row[First] |= static_cast<uint8_t>(Head & Tail);
        return;
    }
    Row[First++] |= Head;
    if (Last > First) std::memset(Row + First, 0xFF, Last - First);
    Row[Last] |= Tail;
}

void WriteRow(const std::vector<int32_t>& Changes, uint32_t Width, bool OneIsWhite, uint8_t* Row,
              size_t Stride) {
    std::memset(Row, 0, Stride);
    const size_t n = Changes.size() - ChangeSentinels;
    for (size_t i = 0; i < n; i += 2) {
        const auto End = i + 1 < n ? static_cast<size_t>(Changes[i + 1]) : size_t(Width);
        SetBits(Row, static_cast<size_t>(Changes[i]), End);
    }
    if (OneIsWhite) {
        const size_t Bytes = (static_cast<size_t>(Width) + 7) / 8;
        for (size_t i = 0; i < Bytes; ++i) Row[i] = static_cast<uint8_t>(~Row[i]);
        if ((Width & 7) != 0) Row[Bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (Width & 7)));
    }
}

void WriteWhiteRow(uint32_t Width, bool OneIsWhite, uint8_t* Row, size_t Stride) {
    std::memset(Row, 0, Stride);
    if (OneIsWhite) SetBits(Row, 0, Width);
}

TFaxDecodeResult Failed(TFaxStatus Status, std::string_view Reason, uint32_t Rows,
                        uint32_t Repaired) {
    TFaxDecodeResult r;
    r.Rows = Rows;
    r.Status = Status;
    r.Reason = Reason;
    r.RepairedRows = Repaired;
    return r;
}

} // namespace

TFaxDecodeResult DecodeFax(std::span<const uint8_t> Data, const TFaxOptions& Options,
                           uint32_t Width, uint32_t RowCount, std::span<uint8_t> Out,
                           size_t Stride) {
    if (Width == 0 || RowCount == 0) return Failed(TFaxStatus::BadData, "empty fax strip", 0, 0);
    if (Width > MaxFaxWidth) return Failed(TFaxStatus::BadData, "fax row too wide", 0, 0);
    const size_t RowBytes = (static_cast<size_t>(Width) + 7) / 8;
    if (Stride < RowBytes || Out.size() / Stride < RowCount)
        return Failed(TFaxStatus::BadData, "fax output buffer too small", 0, 0);

    const TFaxScheme Scheme = Options.Scheme;
    const bool Group3 = Scheme == TFaxScheme::Group3OneD || Scheme == TFaxScheme::Group3TwoD;
    TDecoder Decoder(Data, Options, Width);
    TFaxDecodeResult Result;
    uint32_t y = 0; // rows written so far (decoded ones and a partial last one)

    while (Result.Rows < RowCount) {
        const TDecoder::TStart Start = Decoder.SkipEols();
        if (Start == TDecoder::stEnd) {
            Result.Status = TFaxStatus::Truncated;
            Result.Reason = "fax data ends before the last row";
            break;
        }
        if (Start == TDecoder::stEol && Scheme == TFaxScheme::Group4) {
            Result.Status = TFaxStatus::Truncated;
            Result.Reason = "fax end-of-block code before the last row";
            break;
        }
        bool TwoD = Scheme == TFaxScheme::Group4;
        if (Scheme == TFaxScheme::Group3TwoD) {
            TwoD = true;
            if (Start == TDecoder::stEol) {
                TwoD = Decoder.Bits().Peek(1) == 0; // the tag bit after the EOL
                Decoder.Bits().Skip(1);
            }
        }
        const uint64_t RowStart = Decoder.Bits().BitsLeft();
        TRowResult Row = TwoD ? Decoder.Decode2D() : Decoder.Decode1D();
        if (Decoder.Bits().BitsLeft() == RowStart) {
            // Nothing of the row was coded: an EOL right after the row's EOL (and tag bit),
            // as in RTC, is skipped; the end of the data there ends the strip.
            if (Row == rrEolInRow) continue;
            if (Row == rrTruncated) {
                Result.Status = TFaxStatus::Truncated;
                Result.Reason = "fax data ends before the last row";
                break;
            }
        }

        if (Row == rrBadCode && Group3 && Decoder.FindEol()) {
            Row = rrRepaired; // resume at the next EOL; what was decoded of this row stays
            Decoder.CloseRow(false);
        } else if (Row == rrOk || Row == rrRepaired || Row == rrEolInRow) {
            Decoder.CloseRow(true);
        } else {
            Decoder.CloseRow(false);
        }
        WriteRow(Decoder.Current(), Width, Options.OneIsWhite, Out.data() + y * Stride, Stride);
        ++y;
        if (Row == rrTruncated) {
            Result.Status = TFaxStatus::Truncated;
            Result.Reason = "fax data ends inside a row";
            break;
        }
        if (Row == rrBadCode) {
            Result.Status = TFaxStatus::BadData;
            Result.Reason = "invalid fax code";
            break;
        }
        if (Row != rrOk) ++Result.RepairedRows;
        ++Result.Rows;
        Decoder.NextRow();
        if (Scheme == TFaxScheme::ModifiedHuffman) Decoder.Bits().AlignToByte();
    }
    for (; y < RowCount; ++y)
        WriteWhiteRow(Width, Options.OneIsWhite, Out.data() + y * Stride, Stride);
    return Result;
}

} // namespace korvo
