// Pieces of the block-keeping stamp that its two ways of writing the file share: the frame
// layout, the per-MCU plan, coefficient stores and the recoding of the touched MCUs.
#pragma once

#include "image/picture.h"
#include "image/stream.h"
#include "io/codec.h"
#include "io/jpeg/jpeg_entropy.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace korvo::jpeg {

/// The frame as the block code sees it. A lone component has a one-block MCU whatever its
/// sampling factors say (a non-interleaved scan), so H and V are 1 for it.
struct TFrame {
    int Width = 0, Height = 0;
    int Components = 0;
    int H[4] = {}, V[4] = {};
    int QuantIndex[4] = {};
    uint16_t Quant[4][64] = {}; // natural order, by table number
    int McuWidth = 0, McuHeight = 0, McusPerRow = 0, McuRows = 0;
    int BlocksPerMcu = 0;
    int RestartInterval = 0;
    J_COLOR_SPACE ColorSpace = JCS_UNKNOWN; // as coded in the file
    int64_t McuCount() const { return int64_t(McusPerRow) * McuRows; }
};

/// Per-MCU flags of the plan.
enum : uint8_t {
    mfTouched = 1, // a mark gives one of its pixels a non-zero weight: coded anew
    mfNeeded = 2,  // its coefficients are read (touched MCUs and their eight neighbours)
    mfRecode = 4,  // its bits are written anew (touched MCUs, and the MCU after a touched run
                   // whose first blocks' DC differences change)
};

/// Coefficients of some MCUs: blocks in scan order (each component's H x V blocks, rows
/// first), 64 values each in natural order.
struct TBlockStore {
    int BlocksPerMcu = 0;
    std::vector<int32_t> Slot; // per MCU, -1 when not held
    std::vector<int16_t> Values;

    /// Makes room for every MCU whose Flags have one of the bits of Mask, zeroed.
    void Allocate(const std::vector<uint8_t>& Flags, uint8_t Mask, int Blocks);
    int16_t* Mcu(int64_t m) {
        return Values.data() + size_t(Slot[size_t(m)]) * size_t(BlocksPerMcu) * 64;
    }
    const int16_t* Mcu(int64_t m) const {
        return Values.data() + size_t(Slot[size_t(m)]) * size_t(BlocksPerMcu) * 64;
    }
};

/// A mark turned into the stored frame.
struct TStoredMark {
    std::shared_ptr<TPicture> Owned; // the turned copy, when the file has an orientation
    TPicture* Picture = nullptr;
    int Left = 0, Top = 0;
    int Opacity = 255;
    bool UseAlpha = true;
};

/// Computes the new coefficients of every touched MCU into New (allocated here) from the
/// original coefficients of the needed MCUs in Original: touched MCUs are decoded with their
/// neighbours as the library decodes the whole file, the marks are drawn with DrawScaled, and
/// the MCUs are coded again with the frame's quantisation tables and sampling. False with
/// Reason when the library fails or memory runs out; stops early (false, no reason) when
/// Context is stopped.
bool RecodeTouched(const TFrame& Frame, const TBlockStore& Original,
                   const std::vector<uint8_t>& Flags, const std::vector<TStoredMark>& Marks,
                   TBlockStore& New, std::string& Reason, TProgressContext& Context);

/// What the bit-copying writer needs of the file beyond the frame.
struct TScanCoding {
    THuffSpec DcSpec[4], AcSpec[4];       // per component
    int DcTable[4] = {}, AcTable[4] = {}; // the table numbers the scan gives each component
    size_t DataStart = 0;                 // first entropy-coded byte of the scan
};

enum TBitCopyOutcome : uint8_t { bcWritten, bcFallback, bcDamaged, bcStopped, bcWriteFailed };

/// Writes the file to Output: Prefix (start of image and metadata), the frame and table
/// segments of File as they are, then the scan with untouched MCUs copied as bits, touched
/// ones recoded (RecodeTouched), then end of image. Nothing is written unless the whole file
/// can be: bcFallback (with Reason) when the scan cannot be written this way (a missing
/// Huffman code, a second scan), and the caller takes the coefficient path; bcDamaged with
/// Reason for entropy data that cannot be decoded. bcWriteFailed when the stream refused data.
TBitCopyOutcome StampByCopyingBits(const uint8_t* File, size_t Size, const TFrame& Frame,
                                   const TScanCoding& Coding, const std::vector<uint8_t>& Flags,
                                   const std::vector<TStoredMark>& Marks,
                                   const std::vector<uint8_t>& Prefix, TStream& Output,
                                   std::string& Reason, TProgressContext& Context);

} // namespace korvo::jpeg
