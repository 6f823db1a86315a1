// TPicture: allocation, row access in the three locations, alpha plane, palette, copies,
// canvas changes, fills and the raw picture stream.
#include "image/picture.h"

#include "image/temp_file.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/mman.h>

namespace korvo {

namespace {
// Set only when Define cannot create its temp file and cannot fall back to memory; it is per
// thread, so only the thread that made the failing call sees the message.
thread_local std::string AllocationProblem;
} // namespace

// Returns the last recorded problem and leaves an empty string behind, so a second call without a
// new failure returns empty.
std::string TakeAllocationProblem() {
    return std::exchange(AllocationProblem, std::string());
}

namespace {

// /proc/meminfo is read as key, value, unit triples; MemAvailable is in kB and half of it is
// returned in bytes: 8000000 kB gives 8000000 * 1024 / 2 = 4096000000. A missing file, a missing
// key or a non-positive value gives the fixed 33554432 bytes.
int64_t ReadMemoryThreshold() {
    std::ifstream MemInfo("/proc/meminfo");
    std::string Key;
    int64_t Value = 0;
    std::string Unit;
    while (MemInfo >> Key >> Value >> Unit) {
        if (Key == "MemAvailable:") return Value > 0 ? Value * 1024 / 2 : 33554432;
    }
    return 33554432;
}

} // namespace

// The result is cached in two atomics; Now is steady-clock milliseconds plus 1, so a stored ReadAt
// of 0 can only mean that no read has happened yet.
int64_t DefaultMemoryThreshold() {
    // Every picture object asks; the kernel is asked at most ten times a second.
    using TClock = std::chrono::steady_clock;
    static std::atomic<int64_t> Threshold{0}, ReadAt{0};
    const int64_t Now =
        std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now().time_since_epoch())
            .count() +
        1; // never 0, which stands for "not read yet"
    // The acquire load pairs with the release store below, so a caller that sees a fresh ReadAt
    // also sees the Threshold stored before it. Two callers that both find the value stale each
    // read the kernel and store their own result.
    const int64_t Last = ReadAt.load(std::memory_order_acquire);
    if (Last != 0 && Now - Last < 100) return Threshold.load(std::memory_order_relaxed);
    const int64_t Value = ReadMemoryThreshold();
    Threshold.store(Value, std::memory_order_relaxed);
    ReadAt.store(Now, std::memory_order_release);
    return Value;
}

namespace {

// Blocks this large are mapped straight from the kernel with every page in place: touching
// tens of megabytes of fresh pages one fault at a time costs more than a decoder's work on
// them. Smaller blocks come from the heap.
constexpr size_t MapFromBytes = size_t(4) << 20;

// Cleared through SetLargeBlocksMapped; while false, every block comes from calloc whatever its
// size.
std::atomic<bool> LargeBlocksMapped{true};

// MappedBytes reports how the block was obtained: the mapping length, or 0 for the heap. FreeBlock
// needs that value to choose munmap or free. Both paths hand out zeroed memory. With the 4 << 20 =
// 4194304-byte limit, a 1000 x 1000 24-bit picture (3000032 bytes) comes from calloc and a 2000 x
// 2000 one (12000032 bytes) is mapped. If the mapping fails, calloc is tried.
uint8_t* AllocateZeroed(size_t Bytes, size_t& MappedBytes) {
    MappedBytes = 0;
    if (Bytes >= MapFromBytes && LargeBlocksMapped.load(std::memory_order_relaxed)) {
        void* Block = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (Block != MAP_FAILED) {
            MappedBytes = Bytes;
            return static_cast<uint8_t*>(Block);
        }
    }
    return static_cast<uint8_t*>(std::calloc(Bytes, 1));
}

// MappedBytes must come from the same AllocateZeroed call. A null block with 0 goes to free, which
// ignores null.
void FreeBlock(uint8_t* Block, size_t MappedBytes) {
    if (MappedBytes)
        munmap(Block, MappedBytes);
    else
        std::free(Block);
}

} // namespace

void SetLargeBlocksMapped(bool On) {
    LargeBlocksMapped.store(On, std::memory_order_relaxed);
}

namespace {

// Twelve bytes with no terminating zero; it is always written and compared with sizeof, never as a
// string.
constexpr char RawMagic[12] = {'T', 'P', 'I', 'C', 'T', 'U', 'R', 'E', '_', 'R', 'A', 'W'};

// These are the kinds a canvas bitmap can hold. pkGrey16 is accepted, but SetupBitmap stores it as
// pk8g.
bool IsBitmapKind(TPixelKind Kind) {
    return Kind == pk1g || Kind == pk8p || Kind == pk8g || Kind == pk24RGB || Kind == pkGrey16;
}

// pk8p, pk8g and pkGrey16 (already mapped to pk8g by SetupBitmap) all get 8 bits.
int BitmapBitsFor(TPixelKind Kind) {
    return Kind == pk1g ? 1 : Kind == pk24RGB ? 24 : 8;
}

// Rounds up to the next multiple of 32: an address ending in 0x05 moves 27 bytes to 0x20. Define
// allocates 32 spare bytes, so Size bytes still fit after the aligned base.
uint8_t* AlignTo32(uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31));
}

// All 256 entries must be exactly (i, i, i). SyncWithBitmap uses this to tell a greyscale 8-bit
// bitmap (pk8g) from a palette one (pk8p).
bool IsGreyRamp(const std::vector<TRGBPixel>& Table) {
    if (Table.size() != 256) return false;
    for (int i = 0; i < 256; ++i)
        if (Table[i] != MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i))) return false;
    return true;
}

// Temporarily changes a picture's row access mode (read only for sources, write only for
// destinations) and restores it on scope exit.
class TAccessModeScope {
public:
    // Mode bit 1 makes a temp-file row be read from the file when it is mapped or pinned. Bit 2
    // makes it be written back when it is released or unpinned. A source gets 1 so nothing is
    // rewritten. A destination gets 2 so rows that will be overwritten are not read first.
    TAccessModeScope(TPicture& Picture, uint8_t Mode)
        : FPicture(Picture), FSaved(Picture.RowAccessMode) {
        Picture.RowAccessMode = Mode;
    }
    ~TAccessModeScope() { FPicture.RowAccessMode = FSaved; }

private:
    TPicture& FPicture;
    uint8_t FSaved;
};

// 16-bit samples are little-endian: low byte first.
uint16_t LoadSample16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
void StoreSample16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Writes Value into the pixels x1..x2 of one row by the FillAll rules of each kind.
void FillSpan(uint8_t* Row, TPixelKind Kind, int x1, int x2, double Value) {
    // Value is truncated toward zero. For colour kinds it is taken as a TColor and converted to a
    // pixel. Bits in pk1g rows run from the most significant end: x = 10 lands in byte 1 under
    // mask 0x80 >> 2 = 0x20. A nonzero value sets the bit.
    const int64_t v = int64_t(Value);
    const TRGBPixel Colour = ColorToPixel(TColor(v));
    switch (Kind) {
    case pk1g:
        for (int x = x1; x <= x2; ++x) {
            uint8_t Bit = uint8_t(0x80 >> (x & 7));
            if (v != 0)
                Row[x >> 3] |= Bit;
            else
                Row[x >> 3] &= uint8_t(~Bit);
        }
        break;
    case pk8p:
    case pk8g:
        // Only the low byte of v is kept, so a fill value of 300 stores 44.
        std::memset(Row + x1, int(uint8_t(v)), size_t(x2 - x1 + 1));
        break;
    case pkGrey16:
        for (int x = x1; x <= x2; ++x) StoreSample16(Row + 2 * x, uint16_t(v));
        break;
    case pk24RGB:
        for (int x = x1; x <= x2; ++x) std::memcpy(Row + 3 * x, &Colour, 3);
        break;
    case pk32f: {
        float f = float(Value);
        for (int x = x1; x <= x2; ++x) std::memcpy(Row + 4 * x, &f, 4);
        break;
    }
    case pkCMYK: {
        TCMYKPixel q = RGBToCMYK(Colour);
        uint8_t Bytes[4] = {q.c, q.m, q.y, q.k};
        for (int x = x1; x <= x2; ++x) std::memcpy(Row + 4 * x, Bytes, 4);
        break;
    }
    case pkRGB48: {
        uint8_t Bytes[6];
        // Multiplying by 257 stretches 8 bits onto 16: 255 becomes 65535 and 128 becomes 32896.
        StoreSample16(Bytes, uint16_t(Colour.r * 257));
        StoreSample16(Bytes + 2, uint16_t(Colour.g * 257));
        StoreSample16(Bytes + 4, uint16_t(Colour.b * 257));
        for (int x = x1; x <= x2; ++x) std::memcpy(Row + 6 * x, Bytes, 6);
        break;
    }
    case pkCIELab: {
        TLabPixel q = RGBToLab(Colour);
        // a and b are stored as raw bytes of signed values; PixelAsRGB reads them back as int8_t.
        uint8_t Bytes[3] = {q.L, uint8_t(q.a), uint8_t(q.b)};
        for (int x = x1; x <= x2; ++x) std::memcpy(Row + 3 * x, Bytes, 3);
        break;
    }
    case pkNoFormat:
        break;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and geometry

TPicture::TPicture() : MemoryThreshold(DefaultMemoryThreshold()) {}

// Frees the pixels and the alpha plane as well.
TPicture::~TPicture() {
    ReleasePixels(true);
}

// The bit count is rounded up to whole alignment units and turned into bytes. Width 100 at 24 bits
// with 32-bit alignment: 2400 bits, 75 units, 300 bytes. Width 10 at 1 bit: 10 bits, 1 unit, 4
// bytes. The result is -1 for a negative width, an alignment below 8, or a length past int32.
int64_t TPicture::RowLengthFor(int64_t Width, TPixelKind Kind, int AlignmentBits) {
    if (Width < 0 || AlignmentBits < 8) return -1;
    int64_t Bits = Width * BitsPerPixelOf(Kind);
    int64_t Length = (Bits + AlignmentBits - 1) / AlignmentBits * (AlignmentBits / 8);
    return Length > std::numeric_limits<int32_t>::max() ? -1 : Length;
}

// Const because it is called from SyncWithBitmap, which is itself const. A -1 from RowLengthFor is
// stored as a row length of 0.
void TPicture::SetGeometry(int Width, int Height, TPixelKind Kind) const {
    FWidth = Width;
    FHeight = Height;
    FKind = Kind;
    FBitsPerPixel = BitsPerPixelOf(Kind);
    FChannels = ChannelCountOf(Kind);
    FRowLength = int(std::max<int64_t>(0, RowLengthFor(Width, Kind, FRowAlignment)));
}

// Every geometry getter syncs first, so it reports the wrapped bitmap's current size and format
// rather than the cached ones.
int TPicture::Width() const {
    SyncWithBitmap();
    return FWidth;
}
int TPicture::Height() const {
    SyncWithBitmap();
    return FHeight;
}
int TPicture::BitsPerPixel() const {
    SyncWithBitmap();
    return FBitsPerPixel;
}
int TPicture::ChannelCount() const {
    SyncWithBitmap();
    return FChannels;
}
TPixelKind TPicture::PixelKind() const {
    SyncWithBitmap();
    return FKind;
}
int TPicture::RowLength() const {
    SyncWithBitmap();
    return FRowLength;
}

// A drawing surface may have resized or re-formatted the wrapped bitmap since the last query.
void TPicture::SyncWithBitmap() const {
    // Only pictures that live in a bitmap they can reach are synced. An 8-bit bitmap counts as
    // pk8g when this picture is an alpha plane or its colour table is a grey ramp. Every bit count
    // other than 1 and 8 is reported as pk24RGB.
    if (FLocation != stTBitmap || !FBitmap) return;
    TPixelKind Kind;
    switch (FBitmap->BitCount()) {
    case 1:
        Kind = pk1g;
        break;
    case 8:
        Kind = FIsAlphaPlane || IsGreyRamp(FBitmap->ColorTable) ? pk8g : pk8p;
        break;
    default:
        Kind = pk24RGB;
        break;
    }
    // On any change the cached geometry and row table are rebuilt. The alpha plane is resized
    // anchored top-left, with 255 in any new area. A pk8p palette is reloaded from the colour
    // table and padded with zero entries up to 256.
    if (FBitmap->Width() != FWidth || FBitmap->Height() != FHeight || Kind != FKind) {
        SetGeometry(FBitmap->Width(), FBitmap->Height(), Kind);
        if (FAlpha && (FAlpha->FWidth != FWidth || FAlpha->FHeight != FHeight)) {
            // The drawn area grew or shrank: the kept part keeps its alpha, new area is opaque.
            FAlpha->ChangeCanvasSize(FWidth, FHeight, 255, 255, 0, 0);
        }
        BuildRowTable();
        if (Kind == pk8p) {
            auto& Palette = const_cast<std::vector<TRGBPixel>&>(FPalette);
            Palette.assign(256, TRGBPixel{});
            std::copy_n(FBitmap->ColorTable.begin(),
                        std::min<size_t>(256, FBitmap->ColorTable.size()), Palette.begin());
        } else {
            const_cast<std::vector<TRGBPixel>&>(FPalette).clear();
        }
    } else if (FHeight > 0 && FRowTableOrigin != FBitmap->ScanLine(0)) {
        BuildRowTable();
    }
}

// FRowTableOrigin keeps row 0's address; SyncWithBitmap compares it with the bitmap's current row
// 0 to notice a reallocation.
void TPicture::BuildRowTable() const {
    FRowTable.resize(size_t(std::max(FHeight, 0)));
    for (int y = 0; y < FHeight; ++y) FRowTable[size_t(y)] = FBitmap->ScanLine(y);
    FRowTableOrigin = FHeight > 0 ? FBitmap->ScanLine(0) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Allocation

bool TPicture::Define(int Width, int Height, TPixelKind Kind) {
    // The same geometry with no pending reallocation keeps the existing pixels untouched, without
    // clearing them. CopyFrom, SetLocation and SetRowAlignment set FPendingRealloc to force a
    // fresh allocation.
    if (Width == this->Width() && Height == this->Height() && Kind == PixelKind() &&
        !FPendingRealloc)
        return true;
    // An empty request releases the pixels and succeeds. An invalid kind is treated as empty.
    const bool Empty = Width <= 0 || Height <= 0 || Kind == pkNoFormat || !IsValidPixelKind(Kind);
    int64_t Length = Empty ? 0 : RowLengthFor(Width, Kind, FRowAlignment);
    // Comparing Length with MaxPictureBytes / Height caps the total size without multiplying, so
    // no overflow can occur.
    if (!Empty && (Length < 0 || Length > MaxPictureBytes / Height)) return false;
    // Thrown before anything is released, so the picture is unchanged.
    if (!Empty && FLocation == stTBitmap && !IsBitmapKind(Kind))
        throw std::runtime_error(std::string(PixelKindName(Kind)) +
                                 " pixel format not allowed when Location=stTBitmap");

    // Release the old pixels; a wrapped bitmap that is not ours stays and is re-used.
    TBitmap* Wrapped = FBitmapNotOwned ? FBitmap : nullptr;
    // A bitmap this picture does not own is detached so that ReleasePixels does not delete it,
    // then attached again for SetupBitmap to resize.
    if (Wrapped) FBitmap = nullptr;
    ReleasePixels(true);
    if (Wrapped) {
        FBitmap = Wrapped;
        FBitmapNotOwned = true;
    }
    FAlphaAllOpaque = false;
    FPendingRealloc = false;
    if (Empty) return true;

    // pk8p starts with 256 zero entries; every other kind keeps the empty palette that
    // ReleasePixels left.
    if (Kind == pk8p) FPalette.assign(256, TRGBPixel{});
    SetGeometry(Width, Height, Kind);
    const int64_t Size = int64_t(FRowLength) * Height;

    // The storage follows the size. A temp-file picture smaller than MemoryThreshold moves to
    // memory, and a memory picture larger than it moves to a temp file. A size exactly equal to
    // the threshold stays where it is. The new location also applies to later Define calls.
    if (FLocation == stInTempFile && Size < MemoryThreshold)
        FLocation = stInMemory;
    else if (FLocation == stInMemory && Size > MemoryThreshold)
        FLocation = stInTempFile;

    if (FLocation == stInTempFile) {
        auto File = std::make_unique<TFileBuffer>();
        std::string Problem;
        if (File->Create(Size, &Problem)) {
            FFile = std::move(File);
        } else if (Size <= DefaultMemoryThreshold()) {
            FLocation = stInMemory; // small enough to live in memory instead
        } else {
            AllocationProblem = std::move(Problem);
            ReleasePixels(true);
            return false;
        }
    }
    if (FLocation == stInMemory) {
        // The 32 extra bytes leave room for AlignTo32 to move the base forward.
        FBlock = AllocateZeroed(size_t(Size) + 32, FBlockMapped);
        if (!FBlock) {
            ReleasePixels(true);
            return false;
        }
        FBase = AlignTo32(FBlock);
    }
    if (FLocation == stTBitmap) SetupBitmap(Kind);
    return true;
}

// Gives the canvas bitmap the format and size of the picture (pkGrey16 becomes pk8g).
void TPicture::SetupBitmap(TPixelKind Kind) {
    // A bitmap is created and owned only when none is wrapped. The alignment is fixed at 32 bits.
    // The geometry is then stored with the mapped kind, so a pkGrey16 request reads back as pk8g.
    if (!FBitmap) {
        FBitmap = new TBitmap();
        FBitmapNotOwned = false;
    }
    if (Kind == pkGrey16) Kind = pk8g;
    FRowAlignment = 32;
    int Width = FWidth, Height = FHeight;
    // The size is set to zero before the format changes and restored afterwards.
    FBitmap->SetSize(0, 0);
    FBitmap->SetFormat(BitmapBitsFor(Kind));
    if (Kind == pk8g) {
        FBitmap->ColorTable.resize(256);
        for (int i = 0; i < 256; ++i)
            FBitmap->ColorTable[size_t(i)] = MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i));
    } else if (Kind == pk8p) {
        FBitmap->ColorTable = FPalette;
    } else if (Kind == pk1g) {
        FBitmap->ColorTable = {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)};
    } else {
        FBitmap->ColorTable.clear();
    }
    FBitmap->SetSize(Width, Height);
    SetGeometry(Width, Height, Kind);
    BuildRowTable();
}

// Resets everything to an empty picture. Pinned and mapped temp-file rows are discarded without
// being written back; callers that need their bytes call ReleaseMappedRow or UnpinRow first. With
// DropAlpha false the alpha plane survives, but every call shown passes true.
void TPicture::ReleasePixels(bool DropAlpha) {
    FPinned.clear();
    FMappedRow.clear();
    FMappedRow.shrink_to_fit();
    FMappedRowIndex = -1;
    FFile.reset();
    FreeBlock(FBlock, FBlockMapped);
    FBlock = FBase = nullptr;
    FBlockMapped = 0;
    if (FBitmap && !FBitmapNotOwned) delete FBitmap;
    FBitmap = nullptr;
    FBitmapNotOwned = false;
    FRowTable.clear();
    FRowTableOrigin = nullptr;
    FPalette.clear();
    FWidth = FHeight = FBitsPerPixel = FChannels = FRowLength = 0;
    FKind = pkNoFormat;
    FAlphaAllOpaque = false;
    if (DropAlpha) FAlpha.reset();
}

// ---------------------------------------------------------------------------------------------
// Rows

void TPicture::ReleaseMappedRow() {
    // Only a temp-file picture ever has a mapped row. It is written back only under access-mode
    // bit 2, and the index is cleared either way.
    if (FMappedRowIndex < 0) return;
    if ((RowAccessMode & 2) && FFile)
        FFile->WriteAt(int64_t(FMappedRowIndex) * FRowLength, FMappedRow.data(),
                       size_t(FRowLength));
    FMappedRowIndex = -1;
}

// Memory rows are stored bottom-up: with a height of 3, row 0 sits at offset 2 * FRowLength. A
// temp-file picture has a single mapped-row buffer. Asking for another row writes the previous one
// back (mode bit 2) and reads the new one (mode bit 1). A pointer obtained earlier for a different
// row must therefore not be used after a later call; pinned rows are the exception.
uint8_t* TPicture::RowPointer(int Row) {
    switch (FLocation) {
    case stInMemory:
        assert(Row >= 0 && Row < FHeight);
        return FBase + size_t(FRowLength) * size_t(FHeight - 1 - Row);
    case stTBitmap:
        SyncWithBitmap();
        assert(Row >= 0 && Row < FHeight);
        return FRowTable[size_t(Row)];
    case stInTempFile:
        break;
    }
    assert(Row >= 0 && Row < FHeight);
    for (auto& Pinned : FPinned)
        if (Pinned.Row == Row) return Pinned.Buffer.data();
    if (Row == FMappedRowIndex) return FMappedRow.data();
    ReleaseMappedRow();
    FMappedRow.resize(size_t(FRowLength));
    if (RowAccessMode & 1)
        FFile->ReadAt(int64_t(Row) * FRowLength, FMappedRow.data(), FMappedRow.size());
    FMappedRowIndex = Row;
    return FMappedRow.data();
}

// Gives a temp-file row its own buffer, which stays valid until UnpinRow, so several rows can be
// held at once, as Scatter does with its 16-row bands. If the row is the mapped one, it is written
// back first so the pinned copy reads current bytes. Other locations just return the row pointer.
uint8_t* TPicture::PinRow(int Row) {
    if (FLocation != stInTempFile) return RowPointer(Row);
    for (auto& Pinned : FPinned)
        if (Pinned.Row == Row) return Pinned.Buffer.data();
    if (Row == FMappedRowIndex) ReleaseMappedRow();
    TPinnedRow Pinned{Row, std::vector<uint8_t>(size_t(FRowLength))};
    if (RowAccessMode & 1)
        FFile->ReadAt(int64_t(Row) * FRowLength, Pinned.Buffer.data(), Pinned.Buffer.size());
    FPinned.push_back(std::move(Pinned));
    return FPinned.back().Buffer.data();
}

// The buffer is written to the file under mode bit 2. A row that is not pinned, and any picture
// that does not use a temp file, is ignored.
void TPicture::UnpinRow(int Row) {
    if (FLocation != stInTempFile) return;
    auto It = std::find_if(FPinned.begin(), FPinned.end(),
                           [Row](const TPinnedRow& p) { return p.Row == Row; });
    if (It == FPinned.end()) return;
    if (RowAccessMode & 2)
        FFile->WriteAt(int64_t(Row) * FRowLength, It->Buffer.data(), It->Buffer.size());
    FPinned.erase(It);
}

// ---------------------------------------------------------------------------------------------
// Palette

int TPicture::PaletteCount() const {
    SyncWithBitmap();
    return int(FPalette.size());
}

TRGBPixel TPicture::PaletteEntry(int Index) const {
    SyncWithBitmap();
    // An index out of range returns a zero pixel instead of failing.
    if (Index < 0 || Index >= int(FPalette.size())) return TRGBPixel{};
    return FPalette[size_t(Index)];
}

void TPicture::SetPaletteEntry(int Index, TRGBPixel Color) {
    SyncWithBitmap();
    // Writes out of range are ignored. For a bitmap picture the whole palette is pushed to the
    // colour table.
    if (Index < 0 || Index >= int(FPalette.size())) return;
    FPalette[size_t(Index)] = Color;
    if (FLocation == stTBitmap) PushPaletteToBitmap();
}

void TPicture::PushPaletteToBitmap() {
    if (FLocation == stTBitmap && FBitmap && FKind == pk8p) FBitmap->ColorTable = FPalette;
}

// ---------------------------------------------------------------------------------------------
// Alpha plane

TPicture* TPicture::AlphaPlane() {
    // An alpha plane has no alpha plane of its own. The plane is created on first use: the
    // parent's size and threshold, pk8g, in memory when the parent is a bitmap, and filled with
    // 255, which also marks it all opaque. Its size is fixed at creation and tracked later by
    // ChangeCanvasSize and SyncWithBitmap.
    if (FIsAlphaPlane) return nullptr;
    if (!FAlpha) {
        auto Plane = std::make_unique<TPicture>();
        Plane->FIsAlphaPlane = true;
        Plane->MemoryThreshold = MemoryThreshold;
        Plane->FLocation = FLocation == stTBitmap ? stInMemory : FLocation;
        Plane->Define(Width(), Height(), pk8g);
        Plane->FillAll(255);
        FAlpha = std::move(Plane);
    }
    return FAlpha.get();
}

void TPicture::DiscardAlphaPlane(bool Flatten, TColor Color) {
    if (FIsAlphaPlane || !FAlpha) return;
    // Only pk24RGB pixels are blended onto the colour; other kinds just lose the plane.
    if (Flatten && PixelKind() == pk24RGB) FlattenOnto(ColorToPixel(Color));
    FAlpha.reset();
}

// Needs FAlpha to be set; only DiscardAlphaPlane calls it, after checking. Only the area both
// planes cover is blended. Pixel bytes are taken in the order blue, green, red.
void TPicture::FlattenOnto(TRGBPixel Bg) {
    TPicture& Alpha = *FAlpha;
    const int Rows = std::min(Height(), Alpha.Height());
    const int Columns = std::min(Width(), Alpha.Width());
    std::vector<uint8_t> AlphaRow(static_cast<size_t>(std::max(Alpha.RowLength(), 0)));
    for (int y = 0; y < Rows; ++y) {
        std::memcpy(AlphaRow.data(), Alpha.RowPointer(y), AlphaRow.size());
        uint8_t* p = RowPointer(y);
        for (int x = 0; x < Columns; ++x, p += 3) {
            int a = AlphaRow[size_t(x)];
            p[0] = BlendChannel(Bg.b, p[0], a);
            p[1] = BlendChannel(Bg.g, p[1], a);
            p[2] = BlendChannel(Bg.r, p[2], a);
        }
    }
}

void TPicture::RecheckOpaque() {
    // Read-only mode, so mapping temp-file rows never rewrites them. Every byte up to FRowLength
    // is checked, padding included, and the scan stops at the first byte that is not 255.
    TAccessModeScope ReadOnly(*this, 1);
    bool Opaque = true;
    for (int y = 0; y < Height() && Opaque; ++y) {
        const uint8_t* Row = RowPointer(y);
        for (int i = 0; i < FRowLength; ++i)
            if (Row[i] != 255) {
                Opaque = false;
                break;
            }
    }
    FAlphaAllOpaque = Opaque;
}

// ---------------------------------------------------------------------------------------------
// Copies

void TPicture::CopyRowsFrom(TPicture& Source) {
    // Two temp files with equal row length are copied whole. The source's mapped row is flushed
    // first so the file holds it. The destination's mapped row is dropped without being written,
    // because its contents were just replaced.
    if (FLocation == stInTempFile && Source.FLocation == stInTempFile && FFile && Source.FFile &&
        FRowLength == Source.FRowLength) {
        Source.ReleaseMappedRow();
        FMappedRowIndex = -1;
        FFile->CopyContentsFrom(*Source.FFile);
        return;
    }
    TAccessModeScope ReadOnly(Source, 1);
    TAccessModeScope WriteOnly(*this, 2);
    // Only the overlap is copied: the shorter row length and the smaller height.
    const size_t Bytes = size_t(std::min(RowLength(), Source.RowLength()));
    const int Rows = std::min(Height(), Source.Height());
    for (int y = 0; y < Rows; ++y) std::memcpy(RowPointer(y), Source.RowPointer(y), Bytes);
    ReleaseMappedRow();
}

void TPicture::CopyFrom(TPicture& Source) {
    if (&Source == this) return;
    // Forces Define to allocate anew even when the geometry matches. For a bitmap picture and an
    // empty source, nothing else happens.
    FPendingRealloc = true;
    if (FLocation == stTBitmap && Source.IsEmpty()) return;
    const int Width = Source.Width(), Height = Source.Height();
    const TPixelKind Kind = Source.PixelKind();
    if (FLocation != stTBitmap) {
        ReleasePixels(true);
        FRowAlignment = Source.FRowAlignment;
    }
    // When allocation fails the picture is left empty, and the alpha plane and palette are not
    // copied.
    if (!Define(Width, Height, Kind)) return;
    CopyRowsFrom(Source);
    if (!FIsAlphaPlane) {
        // The alpha plane is copied recursively, or dropped when the source has none, so both
        // pictures end up with the same alpha. Palette entries are copied after Define, which had
        // reset pk8p to 256 zero entries.
        if (Source.FAlpha)
            AlphaPlane()->CopyFrom(*Source.FAlpha);
        else
            DiscardAlphaPlane(false);
    }
    const int Entries = std::min(PaletteCount(), Source.PaletteCount());
    for (int i = 0; i < Entries; ++i) FPalette[size_t(i)] = Source.FPalette[size_t(i)];
    PushPaletteToBitmap();
    OneBitMethod = Source.OneBitMethod;
    FAlphaAllOpaque = Source.FAlphaAllOpaque;
}

void TPicture::CopyPixelsOnly(TPicture& Source) {
    if (&Source == this) return;
    // This picture's alpha plane is set aside, and the source's is hidden for the call. CopyFrom
    // then sees no alpha in the source and has none of its own to discard. The kept plane comes
    // back afterwards, so only the pixels change, and opacity is marked unknown.
    std::unique_ptr<TPicture> KeptAlpha = std::move(FAlpha);
    FAlpha.reset();
    {
        // Copy without touching the alpha plane: the source's plane is hidden for the call.
        std::unique_ptr<TPicture> SourceAlpha = std::move(Source.FAlpha);
        CopyFrom(Source);
        Source.FAlpha = std::move(SourceAlpha);
    }
    FAlpha = std::move(KeptAlpha);
    FAlphaAllOpaque = false;
}

// Moves the storage without copying pixels; bitmap pictures are excluded. The source's mapped row
// is written back so its file is complete. Its pinned rows are discarded. Afterwards the source is
// empty, holds no pointers to the moved storage, and will reallocate on its next Define.
void TPicture::TakeFrom(TPicture& Source) {
    if (&Source == this) return;
    assert(FLocation != stTBitmap && Source.FLocation != stTBitmap);
    Source.ReleaseMappedRow();
    Source.FPinned.clear();
    ReleasePixels(true);
    FFile = std::move(Source.FFile);
    FBlock = std::exchange(Source.FBlock, nullptr);
    FBlockMapped = std::exchange(Source.FBlockMapped, 0);
    FBase = std::exchange(Source.FBase, nullptr);
    FPalette = std::move(Source.FPalette);
    FAlpha = std::move(Source.FAlpha);
    FLocation = Source.FLocation;
    FRowAlignment = Source.FRowAlignment;
    FAlphaAllOpaque = Source.FAlphaAllOpaque;
    OneBitMethod = Source.OneBitMethod;
    SetGeometry(Source.FWidth, Source.FHeight, Source.FKind);
    FPendingRealloc = false;
    Source.ReleasePixels(true);
    Source.FPendingRealloc = true;
}

void TPicture::CopyFrom(const TBitmap& Source) {
    const int Width = Source.Width(), Height = Source.Height(), Bits = Source.BitCount();
    if (FLocation == stTBitmap) {
        // The picture keeps living in a canvas bitmap: 32 bits become 24 bits plus alpha.
        TBitmap* Target = VclBitmapOf();
        // A 32-bit source becomes 24-bit pixels plus an alpha plane. Any other bit count keeps its
        // format and colour table.
        const bool WithAlpha = Bits == 32;
        Target->SetSize(0, 0);
        Target->SetFormat(WithAlpha ? 24 : Bits);
        Target->ColorTable = Source.ColorTable;
        Target->SetSize(Width, Height);
        FPendingRealloc = false;
        SyncWithBitmap();
        if (!WithAlpha) {
            // Without alpha, rows are copied byte for byte, up to the shorter of the two line
            // lengths.
            for (int y = 0; y < Height; ++y)
                std::memcpy(Target->ScanLine(y), Source.ScanLine(y),
                            size_t(std::min(Target->BytesPerLine(), Source.BytesPerLine())));
            return;
        }
        TPicture* Alpha = AlphaPlane();
        bool AnyAlpha = false;
        for (int y = 0; y < Height; ++y) {
            const uint8_t* s = Source.ScanLine(y);
            uint8_t* d = Target->ScanLine(y);
            uint8_t* a = Alpha->RowPointer(y);
            for (int x = 0; x < Width; ++x, s += 4, d += 3) {
                std::memcpy(d, s, 3);
                a[x] = s[3];
                AnyAlpha |= s[3] != 0;
            }
        }
        // When every fourth byte is 0, the plane is discarded and the picture is treated as having
        // no alpha. Otherwise opacity is measured.
        if (AnyAlpha)
            Alpha->RecheckOpaque();
        else
            DiscardAlphaPlane(false);
        return;
    }
    // A 1-bit source with no colour table, or with exactly black then white, stays pk1g and its
    // bits are copied as they are. Any other 1-bit table unpacks to pk8p indices. 4 and 8 bits
    // become pk8p. Every other depth becomes pk24RGB.
    const bool Monochrome =
        Source.ColorTable.empty() ||
        (Source.ColorTable.size() == 2 && Source.ColorTable[0] == MakeRGB(0, 0, 0) &&
         Source.ColorTable[1] == MakeRGB(255, 255, 255));
    const TPixelKind Kind = Bits == 1                ? (Monochrome ? pk1g : pk8p)
                            : Bits == 4 || Bits == 8 ? pk8p
                                                     : pk24RGB;
    ReleasePixels(true);
    if (!Define(Width, Height, Kind)) return;
    if (Kind == pk8p)
        for (size_t i = 0; i < std::min<size_t>(256, Source.ColorTable.size()); ++i)
            FPalette[i] = Source.ColorTable[i];
    TAccessModeScope WriteOnly(*this, 2);
    for (int y = 0; y < Height; ++y) {
        const uint8_t* s = Source.ScanLine(y);
        uint8_t* d = RowPointer(y);
        if (Kind == pk1g) {
            std::memcpy(d, s, size_t(std::min(FRowLength, Source.BytesPerLine())));
            continue;
        }
        for (int x = 0; x < Width; ++x) {
            switch (Bits) {
            case 1:
                d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
                break;
            case 4:
                // Even x takes the high nibble: x = 5 reads byte 2, low nibble.
                d[x] = (x & 1) ? s[x >> 1] & 15 : s[x >> 1] >> 4;
                break;
            case 8:
                d[x] = s[x];
                break;
            case 15:
            case 16: {
                uint16_t v = LoadSample16(s + 2 * x);
                uint8_t* p = d + 3 * x;
                if (Bits == 15) {
                    // Pixel bytes are blue, green, red. A 5-bit channel is shifted left by 3, so
                    // 31 becomes 248. The 6-bit green of 16-bit pixels is shifted by 2, so 63
                    // becomes 252.
                    p[2] = uint8_t(((v >> 10) & 31) << 3);
                    p[1] = uint8_t(((v >> 5) & 31) << 3);
                } else {
                    p[2] = uint8_t((v >> 11) << 3);
                    p[1] = uint8_t(((v >> 5) & 63) << 2);
                }
                p[0] = uint8_t((v & 31) << 3);
                break;
            }
            case 24:
                std::memcpy(d + 3 * x, s + 3 * x, 3);
                break;
            default:
                // Depths of 32 bits or any other value keep the first three of every four bytes.
                std::memcpy(d + 3 * x, s + 4 * x, 3);
                break;
            }
        }
    }
    ReleaseMappedRow();
}

// ---------------------------------------------------------------------------------------------
// Canvas size, blocks and fills

void TPicture::ResizeTo(int NewWidth, int NewHeight, double FillValue, int HAlign, int VAlign) {
    // A new picture of the new size is filled with FillValue and the kept block is copied in. It
    // then replaces this one's storage, or for a bitmap picture is copied into the resized bitmap.
    // If the new picture cannot be allocated, this one stays as it was.
    const int w = Width(), h = Height();
    if (NewWidth == w && NewHeight == h) return;
    const bool Grows = NewWidth > w || NewHeight > h;
    const bool WasOpaque = FAlphaAllOpaque;
    TPicture Resized;
    Resized.MemoryThreshold = MemoryThreshold;
    Resized.FIsAlphaPlane = FIsAlphaPlane;
    Resized.FLocation = FLocation == stTBitmap ? stInMemory : FLocation;
    Resized.SetRowAlignment(FRowAlignment);
    if (!Resized.Define(NewWidth, NewHeight, PixelKind())) return;
    Resized.FPalette = FPalette;
    Resized.FillAll(FillValue);
    // Align 0 anchors left or top, 1 centres, 2 anchors right or bottom. The shift applies to the
    // source when shrinking and to the destination when growing. Old 100, new 60, align 1: the
    // source starts at 20. Old 60, new 100, align 2: the destination starts at 40.
    auto Offsets = [](int Old, int New, int Align, int& Src, int& Dst) {
        Src = Dst = 0;
        int Shift = Align == 1 ? std::abs(New - Old) / 2 : Align == 2 ? std::abs(New - Old) : 0;
        (New < Old ? Src : Dst) = Shift;
    };
    int sx, sy, dx, dy;
    Offsets(w, NewWidth, HAlign, sx, dx);
    Offsets(h, NewHeight, VAlign, sy, dy);
    CopyBlock(Resized, sx, sy, dx, dy, std::min(w, NewWidth), std::min(h, NewHeight));

    if (FLocation == stTBitmap) {
        FBitmap->SetSize(NewWidth, NewHeight);
        SyncWithBitmap();
        TAccessModeScope ReadOnly(Resized, 1);
        for (int y = 0; y < NewHeight; ++y)
            std::memcpy(RowPointer(y), Resized.RowPointer(y), size_t(FRowLength));
    } else {
        // TakeFrom would replace the alpha plane with Resized's, which has none, so it is kept
        // aside; ChangeCanvasSize resizes it separately.
        std::unique_ptr<TPicture> Alpha = std::move(FAlpha);
        const uint8_t KeptOneBitMethod = OneBitMethod;
        TakeFrom(Resized);
        OneBitMethod = KeptOneBitMethod;
        FAlpha = std::move(Alpha);
    }
    // The picture stays marked opaque only if it was, and either nothing grew or the new area was
    // filled with at least 255.
    FAlphaAllOpaque = WasOpaque && (!Grows || FillValue >= 255);
}

void TPicture::ChangeCanvasSize(int NewWidth, int NewHeight, double FillValue,
                                double AlphaFillValue, int HAlign, int VAlign) {
    // Negative sizes become 0, which leaves an empty picture.
    NewWidth = std::max(NewWidth, 0);
    NewHeight = std::max(NewHeight, 0);
    ResizeTo(NewWidth, NewHeight, FillValue, HAlign, VAlign);
    if (FAlpha) FAlpha->ResizeTo(NewWidth, NewHeight, AlphaFillValue, HAlign, VAlign);
}

void TPicture::CopyBlock(TPicture& Dest, int SrcX, int SrcY, int DestX, int DestY, int Width,
                         int Height) {
    const int SW = this->Width(), SH = this->Height(), DW = Dest.Width(), DH = Dest.Height();
    if (SW <= 0 || SH <= 0 || DW <= 0 || DH <= 0) return;
    // A negative destination moves the source start and shrinks the block: DestX -5, SrcX 0, Width
    // 20 becomes SrcX 5, Width 15, DestX 0. The block is then cut to what fits in both pictures.
    if (DestX < 0) {
        SrcX -= DestX;
        Width += DestX;
        DestX = 0;
    }
    if (DestY < 0) {
        SrcY -= DestY;
        Height += DestY;
        DestY = 0;
    }
    DestX = std::min(DestX, DW - 1);
    DestY = std::min(DestY, DH - 1);
    SrcX = std::clamp(SrcX, 0, SW - 1);
    SrcY = std::clamp(SrcY, 0, SH - 1);
    Width = std::min({Width, SW - SrcX, DW - DestX});
    Height = std::min({Height, SH - SrcY, DH - DestY});
    if (Width <= 0 || Height <= 0) return;

    const TPixelKind SK = PixelKind(), DK = Dest.PixelKind();
    const bool BitToBit = SK == pk1g && DK == pk1g;
    const bool BitToRGB = SK == pk1g && DK == pk24RGB;
    // Only equal kinds are copied, plus 1-bit to 24-bit, where a set bit becomes white (255) and a
    // clear bit black. Any other pair copies nothing.
    if (!BitToBit && !BitToRGB && SK != DK) return;
    const int Bytes = BitsPerPixelOf(SK) / 8;

    TAccessModeScope ReadOnly(*this, 1);
    std::vector<uint8_t> Line(static_cast<size_t>(RowLength()));
    for (int y = 0; y < Height; ++y) {
        // The source row is copied out first: source and destination may be one temp-file
        // picture, whose row pointers do not survive each other.
        std::memcpy(Line.data(), RowPointer(SrcY + y), Line.size());
        uint8_t* d = Dest.RowPointer(DestY + y);
        if (BitToBit || BitToRGB) {
            for (int x = 0; x < Width; ++x) {
                int sx = SrcX + x, dx = DestX + x;
                bool Set = (Line[size_t(sx >> 3)] >> (7 - (sx & 7))) & 1;
                if (BitToRGB) {
                    std::memset(d + 3 * dx, Set ? 255 : 0, 3);
                } else {
                    uint8_t Bit = uint8_t(0x80 >> (dx & 7));
                    if (Set)
                        d[dx >> 3] |= Bit;
                    else
                        d[dx >> 3] &= uint8_t(~Bit);
                }
            }
        } else {
            std::memcpy(d + size_t(DestX) * Bytes, Line.data() + size_t(SrcX) * Bytes,
                        size_t(Width) * Bytes);
        }
    }
    // Writes the last destination row back when the destination uses a temp file.
    Dest.ReleaseMappedRow();
}

void TPicture::ShiftRegion(int x1, int y1, int x2, int y2, int DestX, int DestY, double FillValue) {
    // The region is inclusive. It is saved to its own picture before the fill, so a destination
    // that overlaps the source still receives the original pixels.
    if (x2 < x1 || y2 < y1 || IsEmpty()) return;
    TPicture Saved;
    Saved.MemoryThreshold = MemoryThreshold;
    if (!Saved.Define(x2 - x1 + 1, y2 - y1 + 1, PixelKind())) return;
    CopyBlock(Saved, x1, y1, 0, 0, x2 - x1 + 1, y2 - y1 + 1);
    FillBox(x1, y1, x2, y2, FillValue);
    Saved.CopyBlock(*this, 0, 0, DestX, DestY, x2 - x1 + 1, y2 - y1 + 1);
}

void TPicture::FillBox(int x1, int y1, int x2, int y2, double Value) {
    // Clipped to the picture. The rows keep the current access mode: only part of each row
    // changes, so a temp-file row must be read before the fill.
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, Width() - 1);
    y2 = std::min(y2, Height() - 1);
    if (x2 < x1 || y2 < y1) return;
    const TPixelKind Kind = PixelKind();
    for (int y = y1; y <= y2; ++y) FillSpan(RowPointer(y), Kind, x1, x2, Value);
    ReleaseMappedRow();
}

void TPicture::FillAll(double Value) {
    const TPixelKind Kind = PixelKind();
    const int64_t v = int64_t(Value);
    const int W = Width(), H = Height();
    // Write-only mode, because every row is overwritten in full. The 8-bit kinds fill the whole
    // row, padding included.
    TAccessModeScope WriteOnly(*this, 2);
    for (int y = 0; y < H; ++y) {
        uint8_t* Row = RowPointer(y);
        if (Kind == pk8p || Kind == pk8g)
            std::memset(Row, int(uint8_t(v)), size_t(FRowLength));
        else if (W > 0)
            FillSpan(Row, Kind, 0, W - 1, Value);
    }
    ReleaseMappedRow();
    const TRGBPixel c = ColorToPixel(TColor(v));
    // The opacity flag records whether the value means fully opaque for the kind: any nonzero bit,
    // byte 255, 65535, exactly 1.0 for floats, or white for the colour kinds.
    switch (Kind) {
    case pk1g:
        FAlphaAllOpaque = v != 0;
        break;
    case pk8p:
    case pk8g:
        FAlphaAllOpaque = uint8_t(v) == 255;
        break;
    case pkGrey16:
        FAlphaAllOpaque = uint16_t(v) == 65535;
        break;
    case pk32f:
        FAlphaAllOpaque = Value == 1.0;
        break;
    default:
        FAlphaAllOpaque = c == MakeRGB(255, 255, 255);
        break;
    }
}

TRGBPixel TPicture::PixelAsRGB(int x, int y) {
    // Coordinates outside the picture give a zero pixel.
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return TRGBPixel{};
    TAccessModeScope ReadOnly(*this, 1);
    const uint8_t* Row = RowPointer(y);
    switch (PixelKind()) {
    case pk1g: {
        uint8_t v = ((Row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
        return MakeRGB(v, v, v);
    }
    case pk8p:
        return PaletteEntry(Row[x]);
    case pk8g:
        return MakeRGB(Row[x], Row[x], Row[x]);
    case pkGrey16: {
        // Only the high byte of the little-endian sample is used.
        uint8_t v = Row[2 * x + 1];
        return MakeRGB(v, v, v);
    }
    case pk24RGB:
        return TRGBPixel{Row[3 * x], Row[3 * x + 1], Row[3 * x + 2]};
    case pk32f: {
        float f;
        std::memcpy(&f, Row + 4 * x, 4);
        // NaN reads as black: every value converted to a byte must lie in 0..1.
        const double v = f >= 0.0f ? (f <= 1.0f ? double(f) : 1.0) : 0.0;
        const uint8_t g = uint8_t(v * 255);
        return MakeRGB(g, g, g);
    }
    case pkCMYK: {
        const uint8_t* p = Row + 4 * x;
        return CMYKToRGB(TCMYKPixel{p[0], p[1], p[2], p[3]});
    }
    case pkRGB48: {
        const uint8_t* p = Row + 6 * x;
        // Each channel keeps the high byte of its 16-bit sample.
        return MakeRGB(p[1], p[3], p[5]);
    }
    case pkCIELab: {
        const uint8_t* p = Row + 3 * x;
        return LabToRGB(TLabPixel{p[0], int8_t(p[1]), int8_t(p[2])});
    }
    case pkNoFormat:
        break;
    }
    return TRGBPixel{};
}

void TPicture::InvertBits() {
    // Only whole two-byte words are inverted: in a 5-byte row, bytes 0 to 3 change.
    const int Words = RowLength() / 2;
    for (int y = 0; y < Height(); ++y) {
        uint8_t* Row = RowPointer(y);
        for (int i = 0; i < Words * 2; ++i) Row[i] = uint8_t(~Row[i]);
    }
    ReleaseMappedRow();
}

// ---------------------------------------------------------------------------------------------
// Locations

void TPicture::WrapVclBitmap(TBitmap* Bitmap, bool ReleaseFirst) {
    // The bitmap stays owned by the caller. With ReleaseFirst the alpha plane is dropped; without
    // it, it is kept.
    if (!Bitmap) return;
    std::unique_ptr<TPicture> Alpha = std::move(FAlpha);
    ReleasePixels(true);
    if (!ReleaseFirst) FAlpha = std::move(Alpha);
    FBitmap = Bitmap;
    FBitmapNotOwned = true;
    FLocation = stTBitmap;
    FRowAlignment = 32;
    FPendingRealloc = false;
    // A kind of pkNoFormat and a size of -1 can never match the bitmap, so SyncWithBitmap always
    // reloads the geometry, the palette and the row table.
    FKind = pkNoFormat; // forces the geometry to be read from the bitmap
    FWidth = FHeight = -1;
    SyncWithBitmap();
}

TBitmap* TPicture::VclBitmapOf() {
    // Moving to a bitmap throws for kinds a bitmap cannot hold.
    if (FLocation != stTBitmap || !FBitmap) SetLocation(stTBitmap);
    return FBitmap;
}

void TPicture::SetLocation(TStorageKind Location) {
    if (Location == FLocation && (Location != stTBitmap || FBitmap)) return;
    const int W = Width(), H = Height();
    const TPixelKind Kind = PixelKind();
    if (Location == stTBitmap && Kind != pkNoFormat && !IsBitmapKind(Kind))
        throw std::runtime_error(std::string(PixelKindName(Kind)) +
                                 " pixel format not allowed when Location=stTBitmap");
    TPicture Saved;
    // The temporary copy uses an unlimited threshold, so Define always keeps it in memory.
    Saved.MemoryThreshold = std::numeric_limits<int64_t>::max();
    Saved.FLocation = stInMemory;
    Saved.SetRowAlignment(FRowAlignment);
    if (!IsEmpty()) {
        Saved.Define(W, H, Kind);
        Saved.CopyRowsFrom(*this);
        Saved.FPalette = FPalette;
    }
    // The alpha plane is kept as it is, in its own location.
    std::unique_ptr<TPicture> Alpha = std::move(FAlpha);
    ReleasePixels(true);
    FLocation = Location;
    FPendingRealloc = true;
    if (Location == stTBitmap) {
        // An empty picture still gets an owned, empty bitmap. The early return above then sees a
        // bitmap and does not rebuild the next time.
        if (Kind == pkNoFormat || W <= 0 || H <= 0) {
            FBitmap = new TBitmap();
            FBitmapNotOwned = false;
            BuildRowTable();
        } else {
            Define(W, H, Kind);
        }
    } else {
        // Define can still move the picture between memory and a temp file, depending on the
        // threshold.
        Define(W, H, Kind);
    }
    if (!Saved.IsEmpty()) {
        CopyRowsFrom(Saved);
        const size_t Entries = std::min(FPalette.size(), Saved.FPalette.size());
        std::copy_n(Saved.FPalette.begin(), Entries, FPalette.begin());
        PushPaletteToBitmap();
    }
    FAlpha = std::move(Alpha);
}

void TPicture::SetRowAlignment(int Bits) {
    // Only multiples of 8 from 8 to 1024 are accepted, and bitmaps stay at 32. An empty picture
    // just stores the value.
    if (Bits < 8 || Bits > 1024 || Bits % 8 != 0 || Bits == FRowAlignment) return;
    if (FLocation == stTBitmap) return;
    FPendingRealloc = true;
    if (IsEmpty()) {
        FRowAlignment = Bits;
        return;
    }
    // A temp-file picture that holds pixels keeps its current alignment; only the
    // pending-reallocation flag is set.
    if (FLocation != stInMemory) return;
    TPicture Realigned;
    Realigned.MemoryThreshold = MemoryThreshold;
    Realigned.FLocation = stInMemory;
    Realigned.FRowAlignment = Bits;
    if (!Realigned.Define(Width(), Height(), PixelKind())) return;
    Realigned.CopyRowsFrom(*this);
    Realigned.FPalette = FPalette;
    std::unique_ptr<TPicture> Alpha = std::move(FAlpha);
    const uint8_t KeptOneBitMethod = OneBitMethod;
    const bool Opaque = FAlphaAllOpaque;
    // TakeFrom clears the pending flag, and it is set again below. The alpha plane, OneBitMethod
    // and opacity survive the swap.
    TakeFrom(Realigned);
    OneBitMethod = KeptOneBitMethod;
    FAlphaAllOpaque = Opaque;
    FAlpha = std::move(Alpha);
    FPendingRealloc = true;
}

// ---------------------------------------------------------------------------------------------
// Raw picture stream

bool TPicture::WriteRawStream(TStream& Stream) {
    SyncWithBitmap();
    // Layout: magic, int32 version 0, palette count, 3 bytes per entry, width, height, kind byte,
    // opaque byte, display settings, alignment, rows, alpha flag byte, then for an alpha plane its
    // rows and its opaque byte. The chain stops at the first failed write.
    bool Ok = Stream.WriteExact(RawMagic, sizeof RawMagic);
    Ok = Ok && Stream.WriteValue(int32_t(0));
    const int32_t Count = int32_t(FPalette.size());
    Ok = Ok && Stream.WriteValue(Count);
    if (Count > 0) Ok = Ok && Stream.WriteExact(FPalette.data(), size_t(Count) * 3);
    Ok = Ok && Stream.WriteValue(int32_t(FWidth)) && Stream.WriteValue(int32_t(FHeight));
    Ok = Ok && Stream.WriteValue(uint8_t(FKind)) && Stream.WriteValue(uint8_t(FAlphaAllOpaque));
    Ok = Ok && Stream.WriteValue(QuantizeColors) && Stream.WriteValue(DisplayRangeLow) &&
         Stream.WriteValue(DisplayRangeHigh) && Stream.WriteExact(ChannelOffsets, 16) &&
         Stream.WriteValue(uint8_t(ChannelOffsetsEnabled)) && Stream.WriteValue(DisplayContrast) &&
         Stream.WriteValue(int32_t(FRowAlignment));
    {
        TAccessModeScope ReadOnly(*this, 1);
        // pkNoFormat pictures write no rows.
        for (int y = 0; Ok && y < FHeight && FKind != pkNoFormat; ++y)
            Ok = Stream.WriteExact(RowPointer(y), size_t(FRowLength));
    }
    const bool WithAlpha = FAlpha != nullptr;
    Ok = Ok && Stream.WriteValue(uint8_t(WithAlpha));
    if (WithAlpha) {
        TPicture& Alpha = *FAlpha;
        TAccessModeScope ReadOnly(Alpha, 1);
        for (int y = 0; Ok && y < Alpha.Height(); ++y)
            Ok = Stream.WriteExact(Alpha.RowPointer(y), size_t(Alpha.RowLength()));
        Ok = Ok && Stream.WriteValue(uint8_t(Alpha.FAlphaAllOpaque));
    }
    return Ok;
}

bool TPicture::ReadRawStream(TStream& Stream) {
    char Magic[sizeof RawMagic];
    if (!Stream.ReadExact(Magic, sizeof Magic) || std::memcmp(Magic, RawMagic, sizeof Magic) != 0)
        return false;
    int32_t Version = 0, Count = 0;
    // Any non-negative version is accepted. A palette is limited to 256 entries.
    if (!Stream.ReadValue(Version) || Version < 0) return false;
    if (!Stream.ReadValue(Count) || Count < 0 || Count > 256) return false;
    std::vector<TRGBPixel> Palette(static_cast<size_t>(Count));
    if (Count > 0 && !Stream.ReadExact(Palette.data(), size_t(Count) * 3)) return false;

    int32_t W = 0, H = 0, Quantize = 0, Contrast = 0, Alignment = 0;
    uint8_t KindByte = 0, Opaque = 0, OffsetsEnabled = 0;
    double Low = 0, High = 0;
    int32_t Offsets[4];
    if (!Stream.ReadValue(W) || !Stream.ReadValue(H) || !Stream.ReadValue(KindByte) ||
        !Stream.ReadValue(Opaque) || !Stream.ReadValue(Quantize) || !Stream.ReadValue(Low) ||
        !Stream.ReadValue(High) || !Stream.ReadExact(Offsets, sizeof Offsets) ||
        !Stream.ReadValue(OffsetsEnabled) || !Stream.ReadValue(Contrast) ||
        !Stream.ReadValue(Alignment))
        return false;
    if (W < 0 || H < 0 || !IsValidPixelKind(KindByte) || Alignment < 8 || Alignment > 1024 ||
        Alignment % 8 != 0)
        return false;
    const auto Kind = TPixelKind(KindByte);
    // Remaining() below 0 means the length is unknown, and the check is skipped. The +1 is the
    // alpha flag byte that must follow the rows. 100 x 50 pk8g at 32-bit alignment needs 100 * 50
    // + 1 = 5001 bytes.
    const bool HasRows = W > 0 && H > 0 && Kind != pkNoFormat;
    const int64_t Length = HasRows ? RowLengthFor(W, Kind, Alignment) : 0;
    if (Length < 0 || (HasRows && Length > MaxPictureBytes / H)) return false;
    // Refuse before allocating when the stream cannot hold the rows it announces.
    const int64_t Left = Stream.Remaining();
    if (Left >= 0 && HasRows && Left < Length * H + 1) return false;

    // Everything is read into a separate picture first. Any failure before the end returns false
    // and leaves this picture as it was.
    TPicture Read;
    Read.MemoryThreshold = MemoryThreshold;
    // Read is still empty here, so SetRowAlignment only stores the alignment.
    Read.SetRowAlignment(Alignment);
    if (!Read.Define(W, H, Kind)) return false;
    // Entries beyond the new picture's palette, which has 256 entries for pk8p and none otherwise,
    // are dropped.
    for (size_t i = 0; i < std::min(Palette.size(), Read.FPalette.size()); ++i)
        Read.FPalette[i] = Palette[i];
    {
        TAccessModeScope WriteOnly(Read, 2);
        for (int y = 0; HasRows && y < H; ++y)
            if (!Stream.ReadExact(Read.RowPointer(y), size_t(Read.FRowLength))) return false;
        Read.ReleaseMappedRow();
    }
    uint8_t WithAlpha = 0;
    if (!Stream.ReadValue(WithAlpha)) return false;
    if (WithAlpha) {
        TPicture& Alpha = *Read.AlphaPlane();
        const int64_t AlphaLeft = Stream.Remaining();
        // The +1 is the alpha plane's opaque byte.
        if (AlphaLeft >= 0 && AlphaLeft < int64_t(Alpha.RowLength()) * Alpha.Height() + 1)
            return false;
        TAccessModeScope WriteOnly(Alpha, 2);
        for (int y = 0; y < Alpha.Height(); ++y)
            if (!Stream.ReadExact(Alpha.RowPointer(y), size_t(Alpha.RowLength()))) return false;
        Alpha.ReleaseMappedRow();
        uint8_t AlphaOpaque = 0;
        if (!Stream.ReadValue(AlphaOpaque)) return false;
        Alpha.FAlphaAllOpaque = AlphaOpaque != 0;
    }

    // Everything arrived: only now does this picture change.
    if (FLocation == stTBitmap) {
        CopyFrom(Read);
    } else {
        const uint8_t KeptOneBitMethod = OneBitMethod;
        TakeFrom(Read);
        OneBitMethod = KeptOneBitMethod;
    }
    FAlphaAllOpaque = Opaque != 0;
    QuantizeColors = Quantize;
    DisplayRangeLow = Low;
    DisplayRangeHigh = High;
    std::memcpy(ChannelOffsets, Offsets, sizeof Offsets);
    ChannelOffsetsEnabled = OffsetsEnabled != 0;
    DisplayContrast = Contrast;
    return true;
}

} // namespace korvo
