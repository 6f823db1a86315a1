// Stamping marks onto a JPEG file while keeping the blocks they do not touch: the header and
// geometry query, the marks turned into the stored frame, the plan of touched MCUs, their
// recoding through small in-memory files the library decodes and encodes, and the
// coefficient path (jpeg_read_coefficients / jpeg_write_coefficients).
#include "io/jpeg/jpeg_blocks.h"

#include "image/draw_scaled.h"
#include "image/orientation.h"
#include "io/exif/exif_jpeg.h"
#include "io/jpeg/jpeg_blocks_internal.h"
#include "io/jpeg/jpeg_internal.h"
#include "io/picture_size.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace korvo {

// JpegRead and JpegWrite are declared here because their addresses are passed on: ReadHeader hands
// JpegRead to ReadJpegExifBlock, and StampJpegBlocks hands JpegWrite to WriteJpegExifBlock.
void JpegRead(TStream& Stream, TPicture& Picture, TIOParams& FileParams, TProgressContext& Context);
void JpegWrite(TStream& Stream, TPicture& Picture, TIOParams& FileParams,
               TProgressContext& Context);

namespace jpeg {

// Gives each MCU whose flags share a bit with Mask the next free slot, in MCU order. MCUs without
// that bit get no storage. For example, with Flags {0, Mask, 0, Mask} the slots are {-1, 0, -1,
// 1}, and Values holds 2 × Blocks × 64 coefficients.
void TBlockStore::Allocate(const std::vector<uint8_t>& Flags, uint8_t Mask, int Blocks) {
    BlocksPerMcu = Blocks;
    // A slot of -1 means the MCU has no values. BuildRegionFile, ReadAllCoefficients and
    // WriteAllCoefficients each test for a negative slot before they touch an MCU.
    Slot.assign(Flags.size(), -1);
    int32_t Count = 0;
    for (size_t m = 0; m < Flags.size(); ++m)
        if (Flags[m] & Mask) Slot[m] = Count++;
    // The size is worked out in size_t, so a large picture's product does not overflow int. Every
    // coefficient starts at zero.
    Values.assign(size_t(Count) * size_t(Blocks) * 64, 0);
}

namespace {

// ---------------------------------------------------------------------------------------
// Small in-memory files: the region decoder and encoder.

void PutWord(std::vector<uint8_t>& Out, unsigned v) {
    // Writes a 16-bit value high byte first, the byte order of JPEG segment fields; bits above 16
    // are dropped.
    Out.push_back(uint8_t(v >> 8));
    Out.push_back(uint8_t(v));
}

// Length is the payload alone. The segment's length field also counts its own two bytes. For
// example, a DQT with one 8-bit table has a 65-byte payload and the field reads 67.
void PutMarker(std::vector<uint8_t>& Out, uint8_t Code, size_t Length) {
    Out.push_back(0xFF);
    Out.push_back(Code);
    PutWord(Out, unsigned(Length + 2));
}

// The DHT payload is one class/id byte, the 16 code-length counts Bits[1..16], then Count() symbol
// values. That makes 17 + Count bytes; Bits[0] is never written.
void PutHuffTable(std::vector<uint8_t>& Out, int Class, int Id, const THuffSpec& Spec) {
    PutMarker(Out, 0xC4, 17 + size_t(Spec.Count()));
    Out.push_back(uint8_t(Class << 4 | Id));
    for (int l = 1; l <= 16; ++l) Out.push_back(Spec.Bits[l]);
    Out.insert(Out.end(), Spec.Values, Spec.Values + Spec.Count());
}

/// A baseline file of the MCUs Rows0..Rows1 x Cols0..Cols1 of Original (all held), Width x
/// Height pixels, with the frame's tables and sampling and Huffman tables that code anything.
bool BuildRegionFile(const TFrame& Frame, const TBlockStore& Original, int Row0, int Row1, int Col0,
                     int Col1, int Width, int Height, std::vector<uint8_t>& Out) {
    Out.clear();
    Out.push_back(0xFF);
    Out.push_back(0xD8);
    // Only the quantisation tables that some component refers to are written.
    bool Used[4] = {};
    for (int c = 0; c < Frame.Components; ++c) Used[Frame.QuantIndex[c]] = true;
    bool Wide = false;
    for (int t = 0; t < 4; ++t) {
        if (!Used[t]) continue;
        // Any entry above 255 needs 16-bit precision: the high nibble 0x10 in the table byte and
        // two bytes per entry. Such a table is not baseline, so the frame becomes SOF1 (0xC1)
        // instead of SOF0 (0xC0).
        const bool Sixteen = *std::max_element(Frame.Quant[t], Frame.Quant[t] + 64) > 255;
        Wide = Wide || Sixteen;
        PutMarker(Out, 0xDB, 1 + 64 * (Sixteen ? 2 : 1));
        Out.push_back(uint8_t((Sixteen ? 0x10 : 0) | t));
        for (int k = 0; k < 64; ++k) {
            // DQT entries are stored in zigzag order, while Frame.Quant is in natural order.
            // NaturalOrder gives the natural index of the k-th zigzag entry.
            const uint16_t q = Frame.Quant[t][NaturalOrder[k]];
            if (Sixteen) Out.push_back(uint8_t(q >> 8));
            Out.push_back(uint8_t(q));
        }
    }
    // The SOF payload is precision, height, width and component count (6 bytes), then id, sampling
    // byte and table index (3 bytes) per component.
    PutMarker(Out, Wide ? 0xC1 : 0xC0, 6 + 3 * size_t(Frame.Components));
    // The precision is 8 bits, the only precision DescribeHeader lets keep blocks.
    Out.push_back(8);
    PutWord(Out, unsigned(Height));
    PutWord(Out, unsigned(Width));
    Out.push_back(uint8_t(Frame.Components));
    for (int c = 0; c < Frame.Components; ++c) {
        // The component ids are renumbered 1..n. The scan selectors below use the same numbers, so
        // the original file's ids do not need to carry over.
        Out.push_back(uint8_t(c + 1));
        Out.push_back(uint8_t(Frame.H[c] << 4 | Frame.V[c]));
        Out.push_back(uint8_t(Frame.QuantIndex[c]));
    }
    // Every component shares DC table 0 and AC table 0; the 0x00 selector byte in the scan header
    // says so. The complete tables code any symbol, so a block can only fail to encode for reasons
    // EncodeBlock itself checks.
    const THuffSpec Dc = CompleteDcSpec(), Ac = CompleteAcSpec();
    PutHuffTable(Out, 0, 0, Dc);
    PutHuffTable(Out, 1, 0, Ac);
    // The scan header lists every component in frame order, then Ss = 0, Se = 63, Ah/Al = 0: one
    // interleaved sequential scan, with no restart interval.
    PutMarker(Out, 0xDA, 4 + 2 * size_t(Frame.Components));
    Out.push_back(uint8_t(Frame.Components));
    for (int c = 0; c < Frame.Components; ++c) {
        Out.push_back(uint8_t(c + 1));
        Out.push_back(0x00);
    }
    Out.push_back(0);
    Out.push_back(63);
    Out.push_back(0);

    THuffEncoder DcCode, AcCode;
    if (!DcCode.Build(Dc) || !AcCode.Build(Ac)) return false;
    TBitWriter Writer(Out);
    // The DC predictors start at zero, as at the start of any scan. Without restart markers they
    // carry across the whole rectangle.
    int Pred[4] = {};
    for (int r = Row0; r <= Row1; ++r)
        for (int col = Col0; col <= Col1; ++col) {
            // m indexes the full frame. The rectangle's MCUs are emitted in raster order, which is
            // the region file's own raster order. Its pixel width spans exactly Col1 - Col0 + 1
            // MCUs, the last possibly cut at the frame edge.
            const int64_t m = int64_t(r) * Frame.McusPerRow + col;
            // An MCU of the rectangle that Original does not hold makes the build fail. PlanBands
            // flags every decoded rectangle mfNeeded, so a store allocated on mfNeeded holds them.
            if (Original.Slot[size_t(m)] < 0) return false;
            const int16_t* Block = Original.Mcu(m);
            for (int c = 0; c < Frame.Components; ++c)
                for (int b = 0; b < Frame.H[c] * Frame.V[c]; ++b, Block += 64)
                    if (!EncodeBlock(Writer, DcCode, AcCode, Pred[c], Block)) return false;
        }
    // Pad ends the entropy-coded data on a byte boundary before the end-of-image marker.
    Writer.Pad();
    Out.push_back(0xFF);
    Out.push_back(0xD9);
    return true;
}

/// Decodes a region file into Picture (defined with the region's size, pk24RGB) as the JPEG
/// reader decodes: the frame's colour space, accurate integer DCT, fancy upsampling.
struct TRegionDecodeJob {
    // Jumped and Failure are written after setjmp. They live in the job, reached by reference,
    // rather than as non-volatile locals of the decoding function. The language leaves such locals
    // indeterminate after a longjmp.
    jpeg_decompress_struct Info;
    TJpegError Error;
    const uint8_t* Data;
    size_t Size;
    J_COLOR_SPACE Space;
    TPicture* Picture;
    bool Jumped;
    const char* Failure;
};

void DecodeRegionFile(TRegionDecodeJob& Job) {
    jpeg_decompress_struct& Info = Job.Info;
    // The error block is installed and setjmp armed before the library is created. A library error
    // from any later call returns here and sets Jumped.
    Info.err = InitJpegError(Job.Error);
    if (setjmp(Job.Error.Jump)) {
        Job.Jumped = true;
        return;
    }
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, Job.Data, static_cast<unsigned long>(Job.Size));
    jpeg_read_header(&Info, TRUE);
    // The region file carries no JFIF or Adobe marker. The colour space is therefore set from the
    // frame, not left to the library's guess from the component ids; otherwise an RGB-stored frame
    // could be decoded as YCbCr.
    Info.jpeg_color_space = Job.Space;
    // Three bytes per pixel, in blue, green, red order, are written straight into the picture's
    // rows.
    Info.out_color_space = JCS_EXT_BGR;
    Info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&Info);
    // The Picture was defined with the region's size. A different output size or component count
    // would make the row copy below read or write the wrong amount, so it is refused.
    if (int(Info.output_width) != Job.Picture->Width() ||
        int(Info.output_height) != Job.Picture->Height() || Info.output_components != 3) {
        Job.Failure = "the region decodes to another size";
        return;
    }
    // The image is decoded one scanline at a time, directly into the picture row of the same
    // index.
    while (Info.output_scanline < Info.output_height) {
        JSAMPROW Row = Job.Picture->RowPointer(int(Info.output_scanline));
        if (jpeg_read_scanlines(&Info, &Row, 1) != 1) {
            Job.Failure = "the region decoder delivered no row";
            return;
        }
    }
    Job.Picture->ReleaseMappedRow();
    jpeg_finish_decompress(&Info);
}

/// Encodes Width x Height pixels of Picture from X, Y with the frame's colour space, sampling
/// and quantisation tables, as the JPEG writer encodes (accurate integer DCT, no smoothing).
struct TRegionEncodeJob {
    jpeg_compress_struct Info;
    TJpegError Error;
    const TFrame* Frame;
    TPicture* Picture;
    int X, Y, Width, Height;
    unsigned char* Buffer; // the library's, freed by the caller
    unsigned long BufferSize;
    bool Jumped;
};

void EncodeRegionFile(TRegionEncodeJob& Job) {
    jpeg_compress_struct& Info = Job.Info;
    const TFrame& Frame = *Job.Frame;
    Info.err = InitJpegError(Job.Error);
    if (setjmp(Job.Error.Jump)) {
        Job.Jumped = true;
        return;
    }
    jpeg_create_compress(&Info);
    // Buffer starts null with size zero (the job is value-initialized), so the library allocates
    // the output itself. EncodeRegion frees it with free.
    jpeg_mem_dest(&Info, &Job.Buffer, &Job.BufferSize);
    Info.image_width = JDIMENSION(Job.Width);
    Info.image_height = JDIMENSION(Job.Height);
    Info.input_components = 3;
    Info.in_color_space = JCS_EXT_BGR;
    // The defaults come first. Each later call overrides part of them, and the order matters.
    jpeg_set_defaults(&Info);
    // jpeg_set_colorspace resets each component's sampling factors and table numbers. That is why
    // the frame's own values are set only after it.
    jpeg_set_colorspace(&Info, Frame.ColorSpace);
    for (int t = 0; t < 4; ++t) {
        unsigned Basic[64];
        // jpeg_add_quant_table takes natural order, which Frame.Quant is in. A scale of 100 keeps
        // each value as given. force_baseline FALSE keeps entries above 255 instead of clamping
        // them. Zero entries become 1.
        for (int k = 0; k < 64; ++k) Basic[k] = Frame.Quant[t][k] ? Frame.Quant[t][k] : 1;
        jpeg_add_quant_table(&Info, t, Basic, 100, FALSE);
    }
    // Each component takes the original sampling and table index. Each region MCU then has the
    // same block layout as the file's, and its coefficients can go back MCU by MCU.
    for (int c = 0; c < Frame.Components; ++c) {
        Info.comp_info[c].h_samp_factor = Frame.H[c];
        Info.comp_info[c].v_samp_factor = Frame.V[c];
        Info.comp_info[c].quant_tbl_no = Frame.QuantIndex[c];
    }
    Info.dct_method = JDCT_ISLOW;
    // Neither marker is needed: the buffer is only read back for its coefficients.
    Info.write_JFIF_header = FALSE;
    Info.write_Adobe_marker = FALSE;
    jpeg_start_compress(&Info, TRUE);
    while (Info.next_scanline < Info.image_height) {
        // Only the inner Width × Height rectangle is encoded. It starts X pixels (3 bytes each)
        // into each row and Y rows down inside the larger decoded region.
        JSAMPROW Row = Job.Picture->RowPointer(Job.Y + int(Info.next_scanline)) + Job.X * 3;
        jpeg_write_scanlines(&Info, &Row, 1);
    }
    Job.Picture->ReleaseMappedRow();
    jpeg_finish_compress(&Info);
}

/// Reads the coefficients of a region file into Out: Rows x Cols MCUs in raster order, each
/// in scan order as TBlockStore keeps them.
struct TRegionCoefficientJob {
    jpeg_decompress_struct Info;
    TJpegError Error;
    const uint8_t* Data;
    size_t Size;
    const TFrame* Frame;
    int Rows, Cols;
    int16_t* Out;
    bool Jumped;
    const char* Failure;
};

void ReadRegionCoefficients(TRegionCoefficientJob& Job) {
    jpeg_decompress_struct& Info = Job.Info;
    const TFrame& Frame = *Job.Frame;
    Info.err = InitJpegError(Job.Error);
    if (setjmp(Job.Error.Jump)) {
        Job.Jumped = true;
        return;
    }
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, Job.Data, static_cast<unsigned long>(Job.Size));
    jpeg_read_header(&Info, TRUE);
    // The copy loop indexes Arrays by frame component. A file with another component count would
    // index past them, so it is refused first.
    if (Info.num_components != Frame.Components) {
        Job.Failure = "the region codes another number of components";
        return;
    }
    jvirt_barray_ptr* Arrays = jpeg_read_coefficients(&Info);
    auto* Common = reinterpret_cast<j_common_ptr>(&Info);
    int16_t* Out = Job.Out;
    // Each MCU, in raster order, gets its blocks component by component, each component as V rows
    // of H blocks. With 4:2:0 (luma 2×2, chroma 1×1) that is Y00, Y01, Y10, Y11, Cb, Cr: six
    // blocks of 64 values each.
    for (int r = 0; r < Job.Rows; ++r)
        for (int col = 0; col < Job.Cols; ++col)
            for (int c = 0; c < Frame.Components; ++c)
                for (int j = 0; j < Frame.V[c]; ++j) {
                    // This fetches one block row, read-only, of component c: block row r·V + j,
                    // block column col·H + i. The arrays are in the region's own coordinates, so r
                    // and col start at zero.
                    JBLOCKARRAY Row = (*Info.mem->access_virt_barray)(
                        Common, Arrays[c], JDIMENSION(r * Frame.V[c] + j), 1, FALSE);
                    for (int i = 0; i < Frame.H[c]; ++i, Out += 64)
                        std::memcpy(Out, Row[0][col * Frame.H[c] + i], 64 * sizeof(int16_t));
                }
    jpeg_finish_decompress(&Info);
}

// A library error wins over a Failure set by the job's own checks. Reason is written only when
// something failed.
bool Failed(const TJpegError& Error, bool Jumped, const char* Failure, std::string& Reason) {
    if (Jumped) {
        Reason = Error.Message;
        return true;
    }
    if (Failure) {
        Reason = Failure;
        return true;
    }
    return false;
}

/// Decodes the MCU rectangle of Original into Region (pk24RGB, Width x Height).
bool DecodeRegion(const TFrame& Frame, const TBlockStore& Original, int Row0, int Row1, int Col0,
                  int Col1, TPicture& Region, std::string& Reason) {
    std::vector<uint8_t> File;
    if (!BuildRegionFile(Frame, Original, Row0, Row1, Col0, Col1, Region.Width(), Region.Height(),
                         File)) {
        Reason = "a block of the picture cannot be coded again";
        return false;
    }
    // make_unique value-initializes the job, so Jumped starts false and Failure and every pointer
    // start null.
    auto Job = std::make_unique<TRegionDecodeJob>();
    Job->Data = File.data();
    Job->Size = File.size();
    Job->Space = Frame.ColorSpace;
    Job->Picture = &Region;
    DecodeRegionFile(*Job);
    // The library state is destroyed whether decoding finished, failed a check or jumped out.
    jpeg_destroy_decompress(&Job->Info);
    return !Failed(Job->Error, Job->Jumped, Job->Failure, Reason);
}

/// Encodes Width x Height pixels of Region from X, Y and reads back their coefficients:
/// Rows x Cols MCUs into Out.
bool EncodeRegion(const TFrame& Frame, TPicture& Region, int X, int Y, int Width, int Height,
                  int Rows, int Cols, std::vector<int16_t>& Out, std::string& Reason) {
    auto Encode = std::make_unique<TRegionEncodeJob>();
    Encode->Frame = &Frame;
    Encode->Picture = &Region;
    Encode->X = X, Encode->Y = Y, Encode->Width = Width, Encode->Height = Height;
    EncodeRegionFile(*Encode);
    // Destroying the compressor leaves the memory destination's buffer alone. That buffer is read
    // below and freed by TFree.
    jpeg_destroy_compress(&Encode->Info);
    struct TFree {
        unsigned char* Buffer;
        ~TFree() { std::free(Buffer); }
    } Free{Encode->Buffer};
    if (Failed(Encode->Error, Encode->Jumped, nullptr, Reason)) return false;

    // Out receives Rows × Cols MCUs of BlocksPerMcu blocks each, zeroed, in the layout
    // ReadRegionCoefficients writes.
    Out.assign(size_t(Rows) * size_t(Cols) * size_t(Frame.BlocksPerMcu) * 64, 0);
    auto Read = std::make_unique<TRegionCoefficientJob>();
    // After jpeg_finish_compress the library has set BufferSize to the bytes it wrote.
    Read->Data = Encode->Buffer;
    Read->Size = Encode->BufferSize;
    Read->Frame = &Frame;
    Read->Rows = Rows;
    Read->Cols = Cols;
    Read->Out = Out.data();
    ReadRegionCoefficients(*Read);
    jpeg_destroy_decompress(&Read->Info);
    return !Failed(Read->Error, Read->Jumped, Read->Failure, Reason);
}

} // namespace

// ---------------------------------------------------------------------------------------
// The plan: which MCUs the marks touch, and the bands they are recoded in.

namespace {

/// Rows of touched MCUs recoded together, and the rectangle decoded for them (one MCU more
/// on every side where the picture goes on: the library's upsampling reaches into it).
struct TBand {
    int Row0, Row1, Col0, Col1;     // touched rows and the columns they span
    int DRow0, DRow1, DCol0, DCol1; // decoded rectangle
};

/// The bands of the touched MCUs (at most 256 pixel rows each), with their decoded rectangles
/// flagged mfNeeded; every MCU whose bits are written anew flagged mfRecode.
std::vector<TBand> PlanBands(const TFrame& Frame, std::vector<uint8_t>& Flags) {
    std::vector<TBand> Bands;
    const int Rows = Frame.McuRows, Cols = Frame.McusPerRow;
    // A band spans at most 256 pixel rows, and at least one MCU row. With 16-pixel MCUs that is 16
    // MCU rows; with 512-pixel MCUs it is still 1.
    const int MaxBandRows = std::max(1, 256 / Frame.McuHeight);
    // RowSpan finds the leftmost and rightmost touched MCU of row r. On a row with none it leaves
    // c0 = Cols and c1 = -1 and returns false.
    auto RowSpan = [&](int r, int& c0, int& c1) {
        c0 = Cols, c1 = -1;
        const uint8_t* Row = Flags.data() + size_t(r) * size_t(Cols);
        for (int c = 0; c < Cols; ++c)
            if (Row[c] & mfTouched) {
                c0 = std::min(c0, c);
                c1 = c;
            }
        return c1 >= 0;
    };
    // A band starts at a row with a touched MCU. It grows downward while the next row also has one
    // and the band is below the row limit. Its columns are the union of the rows' spans.
    for (int r = 0; r < Rows;) {
        int c0, c1;
        if (!RowSpan(r, c0, c1)) {
            ++r;
            continue;
        }
        // For example, if row 3 is touched in columns 2..5 and row 4 in 4..7, the band is rows
        // 3..4, columns 2..7. MCU (3, 6) is then inside the band but untouched.
        TBand Band{r, r, c0, c1, 0, 0, 0, 0};
        while (Band.Row1 + 1 < Rows && Band.Row1 - Band.Row0 + 1 < MaxBandRows &&
               RowSpan(Band.Row1 + 1, c0, c1)) {
            ++Band.Row1;
            Band.Col0 = std::min(Band.Col0, c0);
            Band.Col1 = std::max(Band.Col1, c1);
        }
        // The decoded rectangle is the band grown by one MCU on each side, clipped to the frame.
        Band.DRow0 = std::max(Band.Row0 - 1, 0);
        Band.DRow1 = std::min(Band.Row1 + 1, Rows - 1);
        Band.DCol0 = std::max(Band.Col0 - 1, 0);
        Band.DCol1 = std::min(Band.Col1 + 1, Cols - 1);
        // mfNeeded makes the stores keep these MCUs, so BuildRegionFile finds every MCU of the
        // decoded rectangle.
        for (int y = Band.DRow0; y <= Band.DRow1; ++y)
            for (int x = Band.DCol0; x <= Band.DCol1; ++x)
                Flags[size_t(y) * size_t(Cols) + size_t(x)] |= mfNeeded;
        Bands.push_back(Band);
        // The next search starts below the band. A band cut off by the row limit is followed
        // directly by a new band.
        r = Band.Row1 + 1;
    }
    // The MCU after each touched run is written anew too (its first blocks' DC differences
    // refer to recoded blocks) unless a restart interval begins there.
    const int64_t Count = Frame.McuCount();
    // One extra MCU is enough. The recoded follower keeps its own DC values, so the predictors it
    // leaves behind, and the bits of everything after it, are unchanged. mfNeeded is added because
    // recoding it needs its coefficients. For example, with a restart interval of 4, a touched MCU
    // 3 flags nothing more, since MCU 4 starts an interval with reset predictors; a touched MCU 2
    // flags MCU 3.
    for (int64_t m = 0; m < Count; ++m) {
        if (!(Flags[size_t(m)] & mfTouched)) continue;
        Flags[size_t(m)] |= mfRecode;
        const int64_t Next = m + 1;
        if (Next < Count && !(Flags[size_t(Next)] & mfTouched) &&
            !(Frame.RestartInterval && Next % Frame.RestartInterval == 0))
            Flags[size_t(Next)] |= mfRecode | mfNeeded;
    }
    return Bands;
}

/// Flags (mfTouched) every MCU in which the mark gives a pixel of the picture a non-zero
/// weight, as DrawScaled weighs them: its opacity, and its alpha where the plane takes part.
void FlagTouched(const TFrame& Frame, const TStoredMark& Mark, std::vector<uint8_t>& Flags) {
    TPicture& Picture = *Mark.Picture;
    // The opacity is clamped to 0..255. At zero, or with an empty picture, no pixel gets weight
    // and nothing is flagged.
    const int Opacity = std::clamp(Mark.Opacity, 0, 255);
    if (Opacity == 0 || Picture.IsEmpty()) return;
    const int w = Picture.Width(), h = Picture.Height();
    // The mark is clipped to the frame. The far edges are summed in 64 bits, so a mark near the
    // int limit does not overflow.
    const int x0 = std::max(Mark.Left, 0), y0 = std::max(Mark.Top, 0);
    const int x1 = int(std::min<int64_t>(int64_t(Mark.Left) + w, Frame.Width)) - 1;
    const int y1 = int(std::min<int64_t>(int64_t(Mark.Top) + h, Frame.Height)) - 1;
    if (x1 < x0 || y1 < y0) return;
    TPicture* Alpha = Picture.HasAlphaPlane() ? Picture.AlphaPlane() : nullptr;
    // The alpha plane is used only when the mark asks for it, the plane exists, is not all opaque
    // and has the picture's size. Otherwise every pixel of the rectangle has the opacity as its
    // weight.
    const bool UseAlpha = Mark.UseAlpha && Alpha && !Alpha->AlphaAllOpaque() &&
                          Alpha->Width() == w && Alpha->Height() == h;
    const int MW = Frame.McuWidth, MH = Frame.McuHeight;
    auto Flag = [&](int x, int y) {
        // Flag maps a frame pixel to its MCU, in raster MCU order.
        Flags[size_t(y / MH) * size_t(Frame.McusPerRow) + size_t(x / MW)] |= mfTouched;
    };
    if (!UseAlpha) {
        // Without alpha, each MCU the clipped rectangle overlaps is flagged. For example, with
        // 16-pixel MCUs and x from 10 to 40, MCU columns 0..2 are flagged.
        for (int y = y0 / MH; y <= y1 / MH; ++y)
            for (int x = x0 / MW; x <= x1 / MW; ++x) Flag(x * MW, y * MH);
        return;
    }
    for (int y = y0; y <= y1; ++y) {
        // The alpha row and column are taken relative to the mark's top-left corner, which may lie
        // outside the frame.
        const uint8_t* A = Alpha->RowPointer(y - Mark.Top);
        for (int x = x0; x <= x1;) {
            if (A[x - Mark.Left] == 0) {
                ++x;
                continue;
            }
            Flag(x, y);
            // Once an MCU is flagged, the scan jumps to the first pixel of the next MCU column.
            // For example, with MW = 16, x = 21 goes on to 32.
            x = (x / MW + 1) * MW; // the rest of this MCU's row adds nothing
        }
    }
    Alpha->ReleaseMappedRow();
}

/// The orientation whose turn undoes Orientation's.
int InverseOrientation(int Orientation) {
    // Orientations 6 and 8 turn a quarter in opposite senses, so each undoes the other. Every
    // other EXIF value is its own inverse.
    return Orientation == 6 ? 8 : Orientation == 8 ? 6 : Orientation;
}

/// The marks in the stored frame: position mapped, picture turned (a copy) when the file has
/// an orientation. False when memory for a turned copy cannot be had.
bool StoreMarks(const std::vector<TJpegMark>& Marks, const TJpegGeometry& Geometry,
                std::vector<TStoredMark>& Out) {
    Out.clear();
    const int o = Geometry.Orientation;
    for (const TJpegMark& Mark : Marks) {
        // A null or empty picture cannot touch a block and is dropped.
        if (!Mark.Picture || Mark.Picture->IsEmpty()) continue;
        // Wholly outside: nothing to draw (and no corner arithmetic that could overflow).
        if (Mark.Left >= Geometry.UprightWidth || Mark.Top >= Geometry.UprightHeight ||
            int64_t(Mark.Left) + Mark.Picture->Width() <= 0 ||
            int64_t(Mark.Top) + Mark.Picture->Height() <= 0)
            continue;
        TStoredMark Stored;
        Stored.Opacity = Mark.Opacity;
        Stored.UseAlpha = Mark.UseAlpha;
        Stored.Picture = Mark.Picture;
        const int w = Mark.Picture->Width(), h = Mark.Picture->Height();
        int ax, ay, bx, by;
        // The mark's upright top-left and bottom-right pixels are mapped into stored coordinates.
        // After a turn or mirror the upright top-left may land at any stored corner. The smaller
        // coordinate of each pair gives the stored rectangle's top-left.
        StoredPixelOf(o, Geometry.StoredWidth, Geometry.StoredHeight, Mark.Left, Mark.Top, ax, ay);
        StoredPixelOf(o, Geometry.StoredWidth, Geometry.StoredHeight, Mark.Left + w - 1,
                      Mark.Top + h - 1, bx, by);
        Stored.Left = std::min(ax, bx);
        Stored.Top = std::min(ay, by);
        // Orientations 2..8 change the layout. The picture is copied and turned by the inverse
        // orientation, so its pixels lie as in the stored frame; the caller's picture stays as it
        // is. Owned keeps the copy alive for as long as Picture points at it.
        if (o >= 2 && o <= 8) {
            Stored.Owned = std::make_shared<TPicture>();
            Stored.Owned->MemoryThreshold = Mark.Picture->MemoryThreshold;
            Stored.Owned->CopyFrom(*Mark.Picture);
            // The source is not empty, so an empty copy means the copy could not be made. That
            // case and a failed turn both report as a failure.
            if (Stored.Owned->IsEmpty() || !ApplyOrientation(*Stored.Owned, InverseOrientation(o)))
                return false;
            Stored.Picture = Stored.Owned.get();
        }
        Out.push_back(std::move(Stored));
    }
    return true;
}

} // namespace

bool RecodeTouched(const TFrame& Frame, const TBlockStore& Original,
                   const std::vector<uint8_t>& Flags, const std::vector<TStoredMark>& Marks,
                   TBlockStore& New, std::string& Reason, TProgressContext& Context) {
    // The bands are planned on a copy, so the caller's Flags stay unchanged. Planning is
    // repeatable: running it on flags that are already planned sets no new bits.
    std::vector<uint8_t> Plan = Flags;
    const std::vector<TBand> Bands = PlanBands(Frame, Plan);
    // New holds coefficients only for touched MCUs. Recoded followers keep their original values.
    New.Allocate(Flags, mfTouched, Frame.BlocksPerMcu);
    const int MW = Frame.McuWidth, MH = Frame.McuHeight;
    std::vector<int16_t> Coefficients;
    // Region is kept from band to band and defined anew for each band.
    TPicture Region; // kept from band to band: most have the same size
    for (const TBand& Band : Bands) {
        if (Context.Stopped()) return false;
        // This is the decoded rectangle in pixels, cut at the right and bottom edges of the frame.
        const int px = Band.DCol0 * MW, py = Band.DRow0 * MH;
        const int pw = std::min((Band.DCol1 + 1) * MW, Frame.Width) - px;
        const int ph = std::min((Band.DRow1 + 1) * MH, Frame.Height) - py;
        if (!Region.Define(pw, ph, pk24RGB)) {
            Reason = "not enough memory for the marked region";
            return false;
        }
        if (!DecodeRegion(Frame, Original, Band.DRow0, Band.DRow1, Band.DCol0, Band.DCol1, Region,
                          Reason))
            return false;
        // Each mark is drawn unscaled at its stored position, shifted into the region's
        // coordinates, with its opacity and alpha choice.
        for (const TStoredMark& Mark : Marks) {
            TPicture& Source = *Mark.Picture;
            TDrawRequest R;
            R.SrcW = Source.Width(), R.SrcH = Source.Height();
            R.DstX = Mark.Left - px, R.DstY = Mark.Top - py;
            R.DstW = R.SrcW, R.DstH = R.SrcH;
            R.Opacity = Mark.Opacity;
            R.UseAlpha = Mark.UseAlpha;
            DrawScaled(Source, Region, R);
        }
        // Only the band's inner rectangle is encoded. The decoded margin around it serves only the
        // library's upsampling, and its offset inside Region is (ix - px, iy - py).
        const int ix = Band.Col0 * MW, iy = Band.Row0 * MH;
        const int iw = std::min((Band.Col1 + 1) * MW, Frame.Width) - ix;
        const int ih = std::min((Band.Row1 + 1) * MH, Frame.Height) - iy;
        const int Rows = Band.Row1 - Band.Row0 + 1, Cols = Band.Col1 - Band.Col0 + 1;
        if (!EncodeRegion(Frame, Region, ix - px, iy - py, iw, ih, Rows, Cols, Coefficients,
                          Reason))
            return false;
        const size_t McuValues = size_t(Frame.BlocksPerMcu) * 64;
        for (int r = 0; r < Rows; ++r)
            for (int c = 0; c < Cols; ++c) {
                const int64_t m =
                    int64_t(Band.Row0 + r) * Frame.McusPerRow + int64_t(Band.Col0 + c);
                // The band's rectangle can include untouched MCUs, such as (3, 6) in the PlanBands
                // example. Their fresh coefficients are discarded, so their original bits survive.
                if (!(Flags[size_t(m)] & mfTouched)) continue;
                std::memcpy(New.Mcu(m),
                            Coefficients.data() +
                                (size_t(r) * size_t(Cols) + size_t(c)) * McuValues,
                            McuValues * sizeof(int16_t));
            }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Header, geometry, and the coefficient path.

namespace {

/// The header of a file in memory as the library reads it; markers saved when asked.
struct THeaderJob {
    jpeg_decompress_struct Info;
    TJpegError Error;
    const uint8_t* Data;
    size_t Size;
    bool SaveMarkers;
    bool Jumped;
};

void ReadHeaderJob(THeaderJob& Job) {
    jpeg_decompress_struct& Info = Job.Info;
    Info.err = InitJpegError(Job.Error);
    if (setjmp(Job.Error.Jump)) {
        Job.Jumped = true;
        return;
    }
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, Job.Data, static_cast<unsigned long>(Job.Size));
    // With metadata wanted, COM and all sixteen APPn markers are saved whole. Otherwise only APP1
    // is saved, for the EXIF orientation.
    if (Job.SaveMarkers) {
        jpeg_save_markers(&Info, JPEG_COM, 0xFFFF);
        for (int i = 0; i < 16; ++i) jpeg_save_markers(&Info, JPEG_APP0 + i, 0xFFFF);
    } else {
        jpeg_save_markers(&Info, JPEG_APP0 + 1, 0xFFFF); // the EXIF block, for the orientation
    }
    // With TRUE, a file without an image is an error. Reading stops at the first scan header,
    // which DataStart relies on.
    jpeg_read_header(&Info, TRUE);
}

/// Finds FF D8 FF at one of the first 100 positions, as the JPEG reader does.
size_t FindStartOfImage(const uint8_t* Data, size_t Size) {
    // The three bytes must fit, and only offsets 0..99 are tried. size_t(-1) means none was found.
    for (size_t i = 0; i + 3 <= Size && i < 100; ++i)
        if (Data[i] == 0xFF && Data[i + 1] == 0xD8 && Data[i + 2] == 0xFF) return i;
    return size_t(-1);
}

// These are the stored colour-space codes reported in TJpegGeometry and TIOParams. Every space not
// listed, YCbCr among them, maps to 2.
uint8_t StoredColorSpaceOf(J_COLOR_SPACE Space) {
    switch (Space) {
    case JCS_GRAYSCALE:
        return 1;
    case JCS_RGB:
        return 0;
    case JCS_CMYK:
        return 3;
    case JCS_YCCK:
        return 4;
    default:
        return 2;
    }
}

/// Fills Geometry, Frame and Coding from a header the library has read.
void DescribeHeader(const jpeg_decompress_struct& Info, int Orientation, TJpegGeometry& Geometry,
                    TFrame& Frame, TScanCoding& Coding) {
    Geometry = TJpegGeometry();
    Geometry.StoredWidth = int(Info.image_width);
    Geometry.StoredHeight = int(Info.image_height);
    // An orientation outside 1..8 counts as 1.
    Geometry.Orientation = Orientation >= 1 && Orientation <= 8 ? Orientation : 1;
    const bool Swap = OrientationSwapsSides(Geometry.Orientation);
    Geometry.UprightWidth = Swap ? Geometry.StoredHeight : Geometry.StoredWidth;
    Geometry.UprightHeight = Swap ? Geometry.StoredWidth : Geometry.StoredHeight;
    Geometry.RestartInterval = int(Info.restart_interval);
    Geometry.StoredColorSpace = StoredColorSpaceOf(Info.jpeg_color_space);
    Geometry.Progressive = Info.progressive_mode != 0;
    Geometry.Arithmetic = Info.arith_code != 0;

    Frame = TFrame();
    Frame.Width = Geometry.StoredWidth;
    Frame.Height = Geometry.StoredHeight;
    Frame.Components = Info.num_components;
    Frame.RestartInterval = Geometry.RestartInterval;
    Frame.ColorSpace = Info.jpeg_color_space;
    int MaxH = 1, MaxV = 1;
    // A component count outside 1..4 leaves the sampling fields and BlocksPerMcu as TFrame sets
    // them. ColourOk below then turns such files away.
    if (Frame.Components >= 1 && Frame.Components <= 4) {
        for (int c = 0; c < Frame.Components; ++c) {
            const jpeg_component_info& Comp = Info.comp_info[c];
            // A one-component scan is non-interleaved: each MCU is a single block whatever
            // sampling the header declares, so it counts as 1×1.
            Frame.H[c] = Frame.Components == 1 ? 1 : Comp.h_samp_factor;
            Frame.V[c] = Frame.Components == 1 ? 1 : Comp.v_samp_factor;
            // The mask keeps table indices in 0..3, the range of Frame's arrays.
            Frame.QuantIndex[c] = Comp.quant_tbl_no & 3;
            MaxH = std::max(MaxH, Frame.H[c]);
            MaxV = std::max(MaxV, Frame.V[c]);
            Frame.BlocksPerMcu += Frame.H[c] * Frame.V[c];
        }
    }
    for (int t = 0; t < 4; ++t)
        if (Info.quant_tbl_ptrs[t])
            for (int k = 0; k < 64; ++k) Frame.Quant[t][k] = Info.quant_tbl_ptrs[t]->quantval[k];
    // An MCU is 8 pixels times the largest sampling factor. With 4:2:0 it is 16×16, and a
    // 100-pixel-wide picture has 7 MCUs per row.
    Frame.McuWidth = 8 * MaxH;
    Frame.McuHeight = 8 * MaxV;
    Frame.McusPerRow = (Frame.Width + Frame.McuWidth - 1) / Frame.McuWidth;
    Frame.McuRows = (Frame.Height + Frame.McuHeight - 1) / Frame.McuHeight;
    Geometry.McuWidth = Frame.McuWidth;
    Geometry.McuHeight = Frame.McuHeight;

    const bool ColourOk =
        (Info.jpeg_color_space == JCS_GRAYSCALE && Frame.Components == 1) ||
        ((Info.jpeg_color_space == JCS_YCbCr || Info.jpeg_color_space == JCS_RGB) &&
         Frame.Components == 3);
    bool QuantOk = true;
    for (int c = 0; c < Frame.Components; ++c)
        QuantOk = QuantOk && Info.quant_tbl_ptrs[Frame.QuantIndex[c]] != nullptr;
    // The first failing test gives the reason. Any reason turns CanKeepBlocks off.
    if (Info.data_precision != 8)
        Geometry.Reason = "only 8-bit samples keep their blocks";
    else if (!ColourOk)
        Geometry.Reason = "only grey, YCbCr and RGB files keep their blocks";
    else if (!QuantOk)
        Geometry.Reason = "a quantisation table is missing";
    else if (PictureSizeProblem(TPictureSize{Frame.Width, Frame.Height}))
        Geometry.Reason = "picture too large";
    Geometry.CanKeepBlocks = Geometry.Reason.empty();
    if (!Geometry.CanKeepBlocks) return;

    // Bit copying: one interleaved sequential Huffman scan of every component in frame order.
    const char* NoCopy = nullptr;
    // The scan fields checked here belong to the first scan, the one whose header jpeg_read_header
    // stopped at.
    if (Info.progressive_mode)
        NoCopy = "progressive file";
    else if (Info.arith_code)
        NoCopy = "arithmetic-coded file";
    else if (Info.comps_in_scan != Frame.Components)
        NoCopy = "the components are in separate scans";
    else if (Info.Ss != 0 || Info.Se != 63 || Info.Ah != 0 || Info.Al != 0)
        NoCopy = "unusual scan parameters";
    // Each scan position must hold the component with the same index, so scan order equals frame
    // order. That is the order in which the bit copier decodes and recodes blocks.
    for (int i = 0; !NoCopy && i < Info.comps_in_scan; ++i) {
        const jpeg_component_info* Comp = Info.cur_comp_info[i];
        if (Comp->component_index != i) {
            NoCopy = "the scan lists the components in another order";
            break;
        }
        const JHUFF_TBL* Dc = Info.dc_huff_tbl_ptrs[Comp->dc_tbl_no & 3];
        const JHUFF_TBL* Ac = Info.ac_huff_tbl_ptrs[Comp->ac_tbl_no & 3];
        if (!Dc || !Ac) {
            NoCopy = "the file relies on default Huffman tables";
            break;
        }
        // The scan position equals the component index here. The table numbers and their 17
        // code-length bytes and 256 symbols are stored per component.
        Coding.DcTable[i] = Comp->dc_tbl_no & 3;
        Coding.AcTable[i] = Comp->ac_tbl_no & 3;
        std::memcpy(Coding.DcSpec[i].Bits, Dc->bits, 17);
        std::memcpy(Coding.DcSpec[i].Values, Dc->huffval, 256);
        std::memcpy(Coding.AcSpec[i].Bits, Ac->bits, 17);
        std::memcpy(Coding.AcSpec[i].Values, Ac->huffval, 256);
    }
    // When bit copying is ruled out, CanKeepBlocks stays true and only Reason changes; the
    // coefficient path remains open.
    Geometry.CanCopyBits = NoCopy == nullptr;
    if (NoCopy) Geometry.Reason = NoCopy;
}

/// The EXIF orientation of the saved APP1 markers (1 when there is none).
int OrientationOf(const jpeg_decompress_struct& Info) {
    // A throwaway TIOParams is read with orientation turned off, so the EXIF block is only read
    // and nothing is turned.
    TIOParams Params;
    TakeSavedMarkers(Info, Params);
    TPicture None;
    Params.JpegApplyExifOrientation = 0;
    ReadJpegExifBlock(None, Params, nullptr);
    return Params.ExifPresent ? Params.TiffOrientation : 1;
}

/// A file's bytes, not zeroed before they are read.
struct TFileBytes {
    std::unique_ptr<uint8_t[]> Bytes;
    size_t Size = 0;
};

bool ReadWholeStream(TStream& Stream, TFileBytes& Data, std::string& Reason) {
    // Files over 2 GiB are refused, whether their length is known up front or found while reading.
    constexpr int64_t MaxFileBytes = int64_t(1) << 31;
    const int64_t Remaining = Stream.Remaining();
    if (Remaining > MaxFileBytes) {
        Reason = "file too large";
        return false;
    }
    // When the remaining length is known, one buffer is allocated. Size is what Read actually
    // delivered, which can be less.
    if (Remaining >= 0) {
        Data.Bytes.reset(new (std::nothrow) uint8_t[size_t(Remaining) + 1]);
        if (!Data.Bytes) {
            Reason = "not enough memory for the file";
            return false;
        }
        Data.Size = Stream.Read(Data.Bytes.get(), size_t(Remaining));
        return true;
    }
    // When the length is unknown, the stream is read in 64 KiB chunks until Read returns nothing.
    // The cap is checked before each chunk is added.
    std::vector<uint8_t> All;
    uint8_t Chunk[64 * 1024];
    for (;;) {
        const size_t n = Stream.Read(Chunk, sizeof(Chunk));
        if (n == 0) break;
        if (int64_t(All.size() + n) > MaxFileBytes) {
            Reason = "file too large";
            return false;
        }
        All.insert(All.end(), Chunk, Chunk + n);
    }
    Data.Bytes.reset(new uint8_t[All.size() + 1]);
    std::copy(All.begin(), All.end(), Data.Bytes.get());
    Data.Size = All.size();
    return true;
}

/// Everything the coefficient path touches: plain C state and pointers.
struct TCoefficientJob {
    jpeg_decompress_struct In;
    jpeg_compress_struct Out;
    TJpegError InError, OutError;
    const uint8_t* Data;
    size_t Size;
    jvirt_barray_ptr* Arrays;
    const TFrame* Frame;
    TBlockStore* Original; // filled from the file
    const TBlockStore* New;
    const TJpegMarker* const* Markers;
    size_t MarkerCount;
    UINT16 DensityX, DensityY;
    unsigned char* Initial; // the output buffer, allocated by the caller for the whole file
    unsigned char* Buffer;  // Initial, or a larger one the library had to allocate
    unsigned long BufferSize;
    // OutCreated tells the cleanup whether the compressor exists and needs destroying.
    bool InJumped, OutJumped, OutCreated;
};

/// Reads every coefficient of the file and copies the needed MCUs into Original.
void ReadAllCoefficients(TCoefficientJob& Job) {
    // The decompressor and its coefficient arrays must outlive this function. WriteAllCoefficients
    // changes those arrays and writes them out, and StampJpegBlocks' cleanup destroys them
    // afterwards.
    jpeg_decompress_struct& Info = Job.In;
    Info.err = InitJpegError(Job.InError);
    if (setjmp(Job.InError.Jump)) {
        Job.InJumped = true;
        return;
    }
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, Job.Data, static_cast<unsigned long>(Job.Size));
    jpeg_read_header(&Info, TRUE);
    Job.Arrays = jpeg_read_coefficients(&Info);
    const TFrame& Frame = *Job.Frame;
    TBlockStore& Store = *Job.Original;
    auto* Common = reinterpret_cast<j_common_ptr>(&Info);
    // Only MCUs with a slot in Original, the ones flagged mfNeeded, are copied out.
    for (int r = 0; r < Frame.McuRows; ++r)
        for (int col = 0; col < Frame.McusPerRow; ++col) {
            const int64_t m = int64_t(r) * Frame.McusPerRow + col;
            if (Store.Slot[size_t(m)] < 0) continue;
            int16_t* Out = Store.Mcu(m);
            for (int c = 0; c < Frame.Components; ++c)
                for (int j = 0; j < Frame.V[c]; ++j) {
                    JBLOCKARRAY Row = (*Info.mem->access_virt_barray)(
                        Common, Job.Arrays[c], JDIMENSION(r * Frame.V[c] + j), 1, FALSE);
                    for (int i = 0; i < Frame.H[c]; ++i, Out += 64)
                        std::memcpy(Out, Row[0][col * Frame.H[c] + i], 64 * sizeof(int16_t));
                }
        }
}

/// Puts the new blocks into the arrays and writes the file with the input's parameters.
void WriteAllCoefficients(TCoefficientJob& Job) {
    jpeg_decompress_struct& In = Job.In;
    jpeg_compress_struct& Info = Job.Out;
    Info.err = InitJpegError(Job.OutError);
    if (setjmp(Job.OutError.Jump)) {
        Job.OutJumped = true;
        return;
    }
    const TFrame& Frame = *Job.Frame;
    const TBlockStore& New = *Job.New;
    auto* Common = reinterpret_cast<j_common_ptr>(&In);
    // The new blocks go into the input's arrays, opened writable, before the compressor exists.
    // Untouched MCUs keep the file's coefficients exactly.
    for (int r = 0; r < Frame.McuRows; ++r)
        for (int col = 0; col < Frame.McusPerRow; ++col) {
            const int64_t m = int64_t(r) * Frame.McusPerRow + col;
            if (New.Slot[size_t(m)] < 0) continue;
            const int16_t* Block = New.Mcu(m);
            for (int c = 0; c < Frame.Components; ++c)
                for (int j = 0; j < Frame.V[c]; ++j) {
                    JBLOCKARRAY Row = (*In.mem->access_virt_barray)(
                        Common, Job.Arrays[c], JDIMENSION(r * Frame.V[c] + j), 1, TRUE);
                    for (int i = 0; i < Frame.H[c]; ++i, Block += 64)
                        std::memcpy(Row[0][col * Frame.H[c] + i], Block, 64 * sizeof(int16_t));
                }
        }

    jpeg_create_compress(&Info);
    Job.OutCreated = true;
    // The library writes into Initial. If that runs out it allocates a larger buffer, updates
    // Buffer and BufferSize, and frees only the buffers it allocated itself.
    jpeg_mem_dest(&Info, &Job.Buffer, &Job.BufferSize); // starts in Initial
    // Dimensions, sampling and quantisation tables come from the input, and so do the restart
    // interval and the coding type. A progressive file is written with the library's simple
    // progression.
    jpeg_copy_critical_parameters(&In, &Info);
    // These JFIF fields (version 1.1, density in dots per inch) are used when the library writes a
    // JFIF marker.
    Info.JFIF_major_version = 1;
    Info.JFIF_minor_version = 1;
    Info.density_unit = 1;
    Info.X_density = Job.DensityX;
    Info.Y_density = Job.DensityY;
    Info.restart_interval = In.restart_interval;
    Info.arith_code = In.arith_code;
    if (In.progressive_mode) jpeg_simple_progression(&Info);
    // The library accepts extra markers only after jpeg_write_coefficients and before the data.
    // The metadata is therefore written in this gap, in the given order.
    jpeg_write_coefficients(&Info, Job.Arrays);
    for (size_t i = 0; i < Job.MarkerCount; ++i) {
        const TJpegMarker& m = *Job.Markers[i];
        jpeg_write_marker(&Info, m.Code, m.Data.data(), unsigned(m.Data.size()));
    }
    jpeg_finish_compress(&Info);
}

// Values below 2 mean none and give DefaultResolution. Others are capped at 65535. For example, 0
// gives the default, 300 stays 300, and 100000 becomes 65535.
UINT16 Density(int32_t Value) {
    return UINT16(Value < 2 ? DefaultResolution : std::clamp<int32_t>(Value, 1, 65535));
}

/// Start of image, the writer's JFIF or Adobe marker and the metadata markers, as the JPEG
/// writer puts them before the frame.
std::vector<uint8_t> BuildPrefix(const TFrame& Frame, const TIOParams& Params,
                                 const std::vector<const TJpegMarker*>& Markers) {
    // Grey and YCbCr frames get a JFIF APP0; any other frame gets an Adobe APP14.
    std::vector<uint8_t> Out = {0xFF, 0xD8};
    if (Frame.ColorSpace == JCS_GRAYSCALE || Frame.ColorSpace == JCS_YCbCr) {
        // The JFIF payload is 14 bytes: the identifier with its zero (5), version 1.1 (2), unit 1
        // (1), two densities (4) and a 0×0 thumbnail (2).
        PutMarker(Out, 0xE0, 14);
        const uint8_t Jfif[] = {'J', 'F', 'I', 'F', 0, 1, 1, 1};
        Out.insert(Out.end(), Jfif, Jfif + sizeof(Jfif));
        PutWord(Out, Density(Params.ResolutionX));
        PutWord(Out, Density(Params.ResolutionY));
        Out.push_back(0);
        Out.push_back(0);
    } else {
        // The Adobe payload is 12 bytes: the identifier (5), version 100 (2), two zero flag words
        // (4) and transform 0, the value for samples stored without colour conversion.
        PutMarker(Out, 0xEE, 12);
        const uint8_t Adobe[] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
        Out.insert(Out.end(), Adobe, Adobe + sizeof(Adobe));
    }
    for (const TJpegMarker* m : Markers) {
        PutMarker(Out, m->Code, m->Data.size());
        Out.insert(Out.end(), m->Data.begin(), m->Data.end());
    }
    return Out;
}

struct THeader {
    TJpegGeometry Geometry;
    TFrame Frame;
    TScanCoding Coding;
};

/// Reads the header of the file in memory; with Params, also its metadata as the JPEG
/// reader reports them (nothing turned upright). False with Reason when the library refuses.
bool ReadHeader(const uint8_t* Data, size_t Size, TIOParams* Params, THeader& Header,
                std::string& Reason) {
    auto Job = std::make_unique<THeaderJob>();
    Job->Data = Data;
    Job->Size = Size;
    Job->SaveMarkers = Params != nullptr;
    ReadHeaderJob(*Job);
    // TDestroy destroys the library state on every return below, after a jump included.
    struct TDestroy {
        jpeg_decompress_struct* Info;
        ~TDestroy() { jpeg_destroy_decompress(Info); }
    } Destroy{&Job->Info};
    if (Job->Jumped) {
        Reason = Job->Error.Message;
        return false;
    }
    const jpeg_decompress_struct& Info = Job->Info;
    int Orientation = 1;
    // With Params, the metadata is read as the JPEG reader reads it, into the caller's parameters.
    if (Params) {
        TIOParams& p = *Params;
        p.ResetForRead();
        p.SetResolutionX(0);
        p.SetResolutionY(0);
        TakeSavedMarkers(Info, p);
        SetResolutionFromDensity(Info, p);
        p.Palette.clear();
        p.SampleBits = 8;
        p.ChannelCount = int32_t(Info.num_components);
        p.JpegStoredColorSpace = StoredColorSpaceOf(Info.jpeg_color_space);
        p.JpegProgressiveScan = Info.progressive_mode ? 1 : 0;
        p.JpegFullWidth = p.PixelWidth = int32_t(Info.image_width);
        p.JpegFullHeight = p.PixelHeight = int32_t(Info.image_height);
        p.JpegScaleApplied = 1;
        ParseMetadataMarkers(p);
        TPicture None;
        // Orientation application is switched off while the EXIF block is read, so nothing is
        // turned. The caller's setting is then restored.
        const uint8_t Apply = p.JpegApplyExifOrientation;
        p.JpegApplyExifOrientation = 0;
        ReadJpegExifBlock(None, p, &JpegRead);
        p.JpegApplyExifOrientation = Apply;
        if (p.ResolutionX < 2) p.SetResolutionX(DefaultResolution);
        if (p.ResolutionY < 2) p.SetResolutionY(DefaultResolution);
        if (p.ExifPresent) Orientation = p.TiffOrientation;
    } else {
        Orientation = OrientationOf(Info);
    }
    DescribeHeader(Info, Orientation, Header.Geometry, Header.Frame, Header.Coding);
    // The memory source's unread byte count tells how far the header went. For example, with a
    // size of 10000 and 7000 bytes left, the scan data begin at offset 3000.
    Header.Coding.DataStart = Size - Info.src->bytes_in_buffer;
    return true;
}

} // namespace
} // namespace jpeg

using namespace jpeg;

bool ReadJpegGeometry(TStream& Stream, TJpegGeometry& Geometry, std::string* Reason) {
    // The header alone: read in growing pieces until the library finds the first scan.
    std::string Why;
    std::vector<uint8_t> Data;
    const int64_t Start = Stream.Position();
    // Each retry reads four times more from the same start: 64 KiB, 256 KiB and so on up to 64
    // MiB.
    size_t Want = 64 * 1024;
    for (;;) {
        Data.resize(Want);
        Stream.Seek(Start);
        Data.resize(Stream.Read(Data.data(), Want));
        const size_t Soi = FindStartOfImage(Data.data(), Data.size());
        if (Soi == size_t(-1)) {
            Why = "not a JPEG file (no start of image)";
            break;
        }
        THeader Header;
        // The header counts as read only if the scan data begin inside the bytes read. A header
        // cut off at the end of a piece is retried with a larger one.
        if (ReadHeader(Data.data() + Soi, Data.size() - Soi, nullptr, Header, Why) &&
            Header.Coding.DataStart < Data.size() - Soi) {
            Geometry = Header.Geometry;
            return true;
        }
        // A short read means the whole file is in memory, so a larger piece cannot help.
        if (Data.size() < Want || Want >= (size_t(1) << 26)) break; // the whole file was read
        Want *= 4;
    }
    // When no piece yielded a header and no reason was recorded, the file is reported as having no
    // scan.
    if (Why.empty()) Why = "no scan in the file";
    Geometry = TJpegGeometry();
    Geometry.Reason = Why;
    if (Reason) *Reason = Why;
    return false;
}

void StampJpegBlocks(TStream& Input, TStream& Output, const std::vector<TJpegMark>& Marks,
                     TIOParams& FileParams, TProgressContext& Context,
                     const TJpegBlocksOptions& Options, TJpegBlocksResult* Result) {
    TJpegBlocksResult Local;
    // Results go to the caller's Result when one is given, otherwise to a local. Either way they
    // are reset first.
    TJpegBlocksResult& R = Result ? *Result : Local;
    R = TJpegBlocksResult();
    if (Context.Stopped()) return;
    std::string Reason;
    TFileBytes File;
    if (!ReadWholeStream(Input, File, Reason)) return Fail(Context, Reason);
    // From here on Data and Size start at the start-of-image marker, which may lie up to 99 bytes
    // into the file.
    const size_t Soi = FindStartOfImage(File.Bytes.get(), File.Size);
    if (Soi == size_t(-1)) return Fail(Context, "not a JPEG file (no start of image)");
    const uint8_t* Data = File.Bytes.get() + Soi;
    const size_t Size = File.Size - Soi;

    THeader Header;
    if (!ReadHeader(Data, Size, &FileParams, Header, Reason)) return Fail(Context, Reason);
    const TJpegGeometry& Geometry = Header.Geometry;
    const TFrame& Frame = Header.Frame;
    if (!Geometry.CanKeepBlocks) return Fail(Context, Geometry.Reason);
    // As the JPEG reader: a file far too small for its stated size is refused before its
    // blocks are allocated (even a flat picture costs about a bit per 8x8 block).
    const int64_t Pixels = int64_t(Frame.Width) * Frame.Height;
    // For example, 8000 × 6000 = 48 million pixels is over 2^24, and 48e6 / 1024 is about 46875. A
    // file of fewer bytes than that is refused.
    if (Pixels > (int64_t(1) << 24) && Pixels / 1024 > int64_t(Size))
        return Fail(Context, "picture too large");

    std::vector<TStoredMark> Stored;
    if (!StoreMarks(Marks, Geometry, Stored))
        return Fail(Context, "not enough memory to turn a mark");
    std::vector<uint8_t> Flags(size_t(Frame.McuCount()), 0);
    for (const TStoredMark& Mark : Stored) FlagTouched(Frame, Mark, Flags);
    // Planning sets mfNeeded and mfRecode on Flags for both paths. The band list is dropped here;
    // RecodeTouched plans it again on a copy.
    PlanBands(Frame, Flags);
    R.McuCount = Frame.McuCount();
    R.McusStamped =
        std::count_if(Flags.begin(), Flags.end(), [](uint8_t f) { return (f & mfTouched) != 0; });

    // Metadata as the JPEG writer writes it; the stored orientation stays.
    RefreshMetadataMarkers(FileParams);
    // The EXIF block is written with the stored width and height, since the blocks are not turned.
    WriteJpegExifBlock(Frame.Width, Frame.Height, FileParams, &JpegWrite);
    bool Oversized = false;
    // Oversized is set when a metadata marker cannot be written. It is reported only at the end,
    // as a partial result.
    const std::vector<const TJpegMarker*> Markers =
        MarkersInWritingOrder(FileParams, Frame.ColorSpace != JCS_RGB, Oversized);

    bool Done = false;
    // Bit copying is tried only on the automatic method when the header allows it. Every
    // bcFallback return happens before any byte is written, so the coefficient path can still
    // write the whole file. A stop ends quietly; damage or a failed write ends with Fail.
    if (Options.Method == jbAuto && Geometry.CanCopyBits) {
        const std::vector<uint8_t> Prefix = BuildPrefix(Frame, FileParams, Markers);
        switch (StampByCopyingBits(Data, Size, Frame, Header.Coding, Flags, Stored, Prefix, Output,
                                   Reason, Context)) {
        case bcWritten:
            Done = true;
            R.CopiedBits = true;
            break;
        case bcWriteFailed:
            return Fail(Context, Reason);
        case bcDamaged:
            return Fail(Context, Reason);
        case bcStopped:
            return;
        case bcFallback:
            R.FallbackReason = Reason;
            break;
        }
    } else {
        // When bit copying is not tried, the reason is either the explicit method or
        // Geometry.Reason, which then says why bit copying is ruled out.
        R.FallbackReason =
            Options.Method == jbCoefficients ? "coefficient path asked for" : Geometry.Reason;
    }

    if (!Done) {
        // Original keeps only the MCUs flagged mfNeeded: the decoded rectangles and the recoded
        // followers.
        TBlockStore Original;
        Original.Allocate(Flags, mfNeeded, Frame.BlocksPerMcu);
        auto Job = std::make_unique<TCoefficientJob>();
        Job->Data = Data;
        Job->Size = Size;
        Job->Frame = &Frame;
        Job->Original = &Original;
        // The cleanup runs on every return below. It destroys the compressor only if it was
        // created and always destroys the decompressor. It frees a buffer the library grew into,
        // then the caller's initial buffer; free does nothing on null.
        struct TDestroy {
            TCoefficientJob* Job;
            ~TDestroy() {
                if (Job->OutCreated) jpeg_destroy_compress(&Job->Out);
                jpeg_destroy_decompress(&Job->In);
                if (Job->Buffer != Job->Initial) std::free(Job->Buffer);
                std::free(Job->Initial);
            }
        } Destroy{Job.get()};
        ReadAllCoefficients(*Job);
        if (Job->InJumped) return Fail(Context, Job->InError.Message);
        // Data the library only warned about, such as corrupt entropy data, is refused as well.
        if (Job->InError.DataWarnings) return Fail(Context, Job->InError.FirstDataWarning);
        TBlockStore New;
        // A false result with an empty Reason means the user stopped, so nothing is reported.
        if (!RecodeTouched(Frame, Original, Flags, Stored, New, Reason, Context)) {
            if (!Reason.empty()) Fail(Context, Reason);
            return;
        }
        Job->New = &New;
        Job->Markers = Markers.data();
        Job->MarkerCount = Markers.size();
        // Room for the whole file up front, so the library never grows the buffer by copying.
        const size_t Room = Size + Size / 8 + 65536;
        Job->Initial = Job->Buffer = static_cast<unsigned char*>(std::malloc(Room));
        if (!Job->Initial) return Fail(Context, "not enough memory for the output");
        Job->BufferSize = static_cast<unsigned long>(Room);
        Job->DensityX = Density(FileParams.ResolutionX);
        Job->DensityY = Density(FileParams.ResolutionY);
        WriteAllCoefficients(*Job);
        if (Job->OutJumped) return Fail(Context, Job->OutError.Message);
        // A stop asked for during encoding still prevents the output from being written.
        if (Context.Stopped()) return;
        // After jpeg_finish_compress, Buffer and BufferSize describe exactly the bytes written.
        if (!Output.WriteExact(Job->Buffer, Job->BufferSize))
            return Fail(Context, "short write: the disk may be full");
    }

    // The oversized-marker notice is given after either path has written the file.
    if (Oversized) Partial(Context, "a metadata marker over 65533 bytes was not written");
}

} // namespace korvo
