// TPicture: the one in-memory picture type: pixels of one kind, optional alpha plane and palette,
// stored in memory, in a temporary file with rows mapped one at a time, or in a canvas bitmap.
#pragma once

#include "image/bitmap.h"
#include "image/pixel.h"
#include "image/stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

/// Where the pixels of a picture live.
enum TStorageKind : uint8_t {
    stInMemory = 0,   // one zeroed heap block, 32-byte aligned base, rows bottom-up
    stInTempFile = 1, // a temporary file "IMG-XXXXXXXX.tmp", rows top-down, mapped on access
    stTBitmap = 2,    // a TBitmap that a drawing surface can draw on
};

/// Largest picture byte count Define accepts (rows x row length). Larger requests are refused
/// before anything is allocated.
constexpr int64_t MaxPictureBytes = int64_t(1) << 40;

/// Half of the memory the system reports as available (MemAvailable), at least 1 byte;
/// 32 MiB when the figure cannot be read. The figure is at most a tenth of a second old.
int64_t DefaultMemoryThreshold();

/// How pixel blocks of several megabytes are allocated, for the whole process. On (the
/// default): mapped from the kernel with every page in place, the cheapest way for a process
/// that reads a picture or two. Off: from the heap, for a process that handles picture after
/// picture and has the heap keep freed blocks for the next one.
void SetLargeBlocksMapped(bool On);

/// Why the last Define on this thread could not place a picture too large for memory in a
/// temporary file ("the temporary folder /tmp has 120 MB free, the picture needs 900 MB"), or
/// empty; taking it clears it. Readers report such a failure as running out of memory; the
/// caller that wants the real reason asks here.
std::string TakeAllocationProblem();

class TFileBuffer;

/// The picture. Rows are numbered 0 (top) to Height-1 and reached only through RowPointer.
/// Pixels after Define are 0. Not thread-safe: even reading a row of a temp-file picture
/// changes its state.
class TPicture {
public:
    TPicture();
    ~TPicture();
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    // --- geometry (in the stTBitmap location re-read from the bitmap on every query) ---
    int Width() const;
    int Height() const;
    int BitsPerPixel() const;
    int ChannelCount() const;
    TPixelKind PixelKind() const;
    /// Bytes per row, padding included: rows are padded to the row alignment (32 bits default).
    int RowLength() const;
    bool IsEmpty() const { return Width() <= 0 || Height() <= 0 || PixelKind() == pkNoFormat; }
    TStorageKind Location() const { return FLocation; }
    int RowAlignment() const { return FRowAlignment; }
    bool IsAlphaPlane() const { return FIsAlphaPlane; }

    /// Byte count of one row for a width, kind and alignment (in bits); -1 when it overflows.
    static int64_t RowLengthFor(int64_t Width, TPixelKind Kind, int AlignmentBits = 32);

    // --- allocation ---
    /// (Re)allocates Width x Height pixels of Kind, all 0. Keeps the pixels when nothing changes
    /// and no re-allocation is pending. Drops the alpha plane otherwise. Returns false, leaving
    /// the picture untouched, when the byte count overflows or passes MaxPictureBytes; returns
    /// false with an empty picture when the memory cannot be had. Sizes <= 0 or pkNoFormat
    /// leave an empty picture. Throws std::runtime_error for a kind the stTBitmap location
    /// cannot hold ("pk32f pixel format not allowed when Location=stTBitmap").
    bool Define(int Width, int Height, TPixelKind Kind);
    /// Frees all storage; with DropAlpha the alpha plane too.
    void ReleasePixels(bool DropAlpha);

    // --- rows ---
    /// Address of the first byte of a row. In the temp-file location valid until the next
    /// RowPointer call on this picture; elsewhere until the next re-allocation.
    uint8_t* RowPointer(int Row);
    /// A row that stays valid until UnpinRow (temp-file location); RowPointer elsewhere.
    uint8_t* PinRow(int Row);
    void UnpinRow(int Row);
    /// Bit 0: rows are read from the backing store when mapped; bit 1: written back on release.
    uint8_t RowAccessMode = 3;
    /// Temp-file location: writes the row mapped by RowPointer back (access mode bit 1) and
    /// unmaps it. Elsewhere nothing to do.
    void ReleaseMappedRow();

    // --- palette (pk8p: 256 entries; other kinds: none) ---
    int PaletteCount() const;
    TRGBPixel PaletteEntry(int Index) const;
    void SetPaletteEntry(int Index, TRGBPixel Color);

    // --- alpha plane ---
    /// The alpha plane, created filled with 255 when absent; null for an alpha plane itself.
    TPicture* AlphaPlane();
    bool HasAlphaPlane() const { return FAlpha != nullptr; }
    /// Frees the alpha plane; with Flatten a pk24RGB picture is first blended onto Color.
    void DiscardAlphaPlane(bool Flatten = false, TColor Color = 0);
    /// On an alpha plane: true only while every byte of every row (padding included) is 255.
    bool AlphaAllOpaque() const { return FAlphaAllOpaque; }
    void SetAlphaAllOpaque(bool Value) { FAlphaAllOpaque = Value; }
    /// Rescans every byte of every row and sets AlphaAllOpaque from the data.
    void RecheckOpaque();

    // --- copies and conversions ---
    /// Becomes a copy of Source: size, kind, alignment, pixels, alpha plane, palette.
    void CopyFrom(TPicture& Source);
    /// Becomes a copy of a bitmap's pixels (1, 4, 8, 15, 16, 24 or 32 bits).
    void CopyFrom(const TBitmap& Source);
    /// Copies like CopyFrom but leaves this picture's alpha plane alone.
    void CopyPixelsOnly(TPicture& Source);
    /// Takes over Source's pixels, palette, alpha plane and settings without copying; Source
    /// is left empty. Both must not be in the stTBitmap location.
    void TakeFrom(TPicture& Source);
    /// Converts the pixels to another kind (same size, alpha plane unchanged).
    void ConvertTo(TPixelKind Kind);

    // --- editing ---
    /// New canvas size; Align 0 = left/top, 1 = centre, 2 = right/bottom.
    void ChangeCanvasSize(int NewWidth, int NewHeight, double FillValue, double AlphaFillValue,
                          int HAlign, int VAlign);
    void ShiftRegion(int x1, int y1, int x2, int y2, int DestX, int DestY, double FillValue);
    /// Copies a block of this picture into Dest (same kind, or pk1g into pk24RGB), clipped.
    void CopyBlock(TPicture& Dest, int SrcX, int SrcY, int DestX, int DestY, int Width, int Height);
    void FillBox(int x1, int y1, int x2, int y2, double Value);
    void FillAll(double Value);
    TRGBPixel PixelAsRGB(int x, int y);
    /// Complements every bit of every row (the photographic negative); alpha untouched.
    void InvertBits();

    // --- locations ---
    /// Wraps a bitmap owned by the caller (stTBitmap location).
    void WrapVclBitmap(TBitmap* Bitmap, bool ReleaseFirst);
    /// Moves the pixels into a canvas bitmap (when not there yet) and returns it.
    TBitmap* VclBitmapOf();
    void SetLocation(TStorageKind Location);
    void SetRowAlignment(int Bits);

    // --- raw picture stream "TPICTURE_RAW" ---
    bool WriteRawStream(TStream& Stream);
    /// Reads a raw stream. Returns false and leaves the picture unchanged on a wrong magic,
    /// a negative version, absurd header values or a stream that ends early.
    bool ReadRawStream(TStream& Stream);

    // --- settings ---
    /// Byte size above which pixels go to a temporary file.
    int64_t MemoryThreshold;
    /// 0 = plain heap block, 1 = zero-filled block, 2 = heap below 1 MiB else zero-filled block.
    /// Every block is zero-filled here, so the modes differ only in name.
    uint8_t AllocMethod = 2;
    /// Reduction to pk1g: 0 = ordered dither, 1 = threshold at the mean.
    uint8_t OneBitMethod = 1;
    /// Colours asked of the quantizer when converting to pk8p.
    int32_t QuantizeColors = 256;
    /// Values shown as black and white when pk32f and pkGrey16 pictures are rendered.
    double DisplayRangeLow = 0, DisplayRangeHigh = 0;
    /// Red, green, blue offsets added before display (the fourth is stored, never applied).
    int32_t ChannelOffsets[4] = {0, 0, 0, 0};
    bool ChannelOffsetsEnabled = false;
    int32_t DisplayContrast = 0;
    /// On an undo copy: the view layer it was taken from, -1 when none.
    int32_t SourceLayerIndex = -1;
    int32_t Reserved = -1;

    /// True when the rendering settings above change how the picture is displayed.
    bool HasDisplayAdjustments() const { return ChannelOffsetsEnabled || DisplayContrast != 0; }

private:
    void SyncWithBitmap() const;
    void SetGeometry(int Width, int Height, TPixelKind Kind) const;
    void BuildRowTable() const;
    void SetupBitmap(TPixelKind Kind);
    void CopyRowsFrom(TPicture& Source);
    void CopySettingsFrom(const TPicture& Source);
    void PushPaletteToBitmap();
    void ConvertInBitmap(TPixelKind Kind);
    void FlattenOnto(TRGBPixel Background);
    void ResizeTo(int NewWidth, int NewHeight, double FillValue, int HAlign, int VAlign);

    std::unique_ptr<TFileBuffer> FFile;
    std::vector<uint8_t> FMappedRow;
    int FMappedRowIndex = -1;
    struct TPinnedRow {
        int Row;
        std::vector<uint8_t> Buffer;
    };
    std::vector<TPinnedRow> FPinned;

    std::vector<TRGBPixel> FPalette;
    std::unique_ptr<TPicture> FAlpha;
    uint8_t* FBlock = nullptr;
    size_t FBlockMapped = 0; // bytes of FBlock mapped straight from the kernel; 0: from the heap
    uint8_t* FBase = nullptr;

    TBitmap* FBitmap = nullptr;
    bool FBitmapNotOwned = false;
    mutable std::vector<uint8_t*> FRowTable;
    mutable const uint8_t* FRowTableOrigin = nullptr;

    mutable int FWidth = 0, FHeight = 0, FBitsPerPixel = 0, FChannels = 0, FRowLength = 0;
    mutable TPixelKind FKind = pkNoFormat;
    bool FIsAlphaPlane = false;
    TStorageKind FLocation = stInTempFile;
    bool FAlphaAllOpaque = false;
    int FRowAlignment = 32;
    bool FPendingRealloc = true;
};

} // namespace korvo
