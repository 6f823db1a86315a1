// CCITT bilevel coders (ITU-T T.4 modified Huffman and group 3, ITU-T T.6 group 4)
// for TIFF compressions 2, 3 and 4. Pure byte-buffer in, byte-buffer out; no streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvo {

/// The coding scheme, as TIFF names it.
enum class TFaxScheme : uint8_t {
    /// TIFF compression 2: one-dimensional, every row starts on a byte, no EOL.
    ModifiedHuffman,
    /// TIFF compression 3, T4Options bit 0 clear: one-dimensional rows with EOLs.
    Group3OneD,
    /// TIFF compression 3, T4Options bit 0 set: EOL + tag bit, then a 1-D or 2-D row.
    Group3TwoD,
    /// TIFF compression 4: two-dimensional rows, the first reference row all white.
    Group4,
};

/// Framing and polarity of one strip or tile.
///
/// Polarity of the packed rows handed in and out (MSB of each byte = leftmost pixel):
/// by default a set bit is a pixel of the runs the codes call black, a clear bit one of
/// the runs they call white (every coded row starts with a white run). That is the raw
/// TIFF sample value, so PhotometricInterpretation 0 (WhiteIsZero) shows it as black on
/// white and 1 (BlackIsZero) shows it inverted. With OneIsWhite the rows use 1 for white
/// and 0 for black instead (the pk1g convention), on both the decoding and encoding side.
struct TFaxOptions {
    TFaxScheme Scheme = TFaxScheme::Group4;
    /// TIFF FillOrder 2: the coded bits sit least significant bit first in each byte.
    bool LsbFirst = false;
    /// TIFF T4Options bit 2 (group 3 only): the encoder adds zero fill bits before every EOL
    /// so that each EOL ends on a byte boundary. The decoder accepts fill bits either way.
    bool ByteAlignedEol = false;
    /// Rows use 1 for white and 0 for black (see above).
    bool OneIsWhite = false;
};

enum class TFaxStatus : uint8_t {
    Ok,        ///< every row asked for was decoded
    Truncated, ///< the data (or an end-of-block code) ended before the last row
    BadData,   ///< an invalid code that cannot be skipped; decoding stopped there
};

struct TFaxDecodeResult {
    /// Rows decoded completely, counted from the first; always <= the rows asked for.
    uint32_t Rows = 0;
    TFaxStatus Status = TFaxStatus::Ok;
    /// Short English reason when Status is not Ok (static text, never empty then).
    std::string_view Reason;
    /// Rows that were decoded but repaired: a run passing the row's end was cut, a row
    /// ended early by an EOL was completed in the colour of its last run, or group 3
    /// data with an invalid code was resumed at the next EOL. Counted in Rows.
    uint32_t RepairedRows = 0;
};

/// Decodes the coded bytes of one strip or tile into RowCount packed rows of Width pixels.
///
/// Row r is written to Out[r * Stride ...], (Width + 7) / 8 bytes of it; the unused bits of
/// a row's last byte and the bytes between (Width + 7) / 8 and Stride are cleared. When the
/// data ends early (Truncated) or holds a code that cannot be skipped (BadData), the row in
/// progress keeps what was decoded of it and is white from there on, and every later row
/// is white; Rows counts only the rows before it. Reads only inside Data, writes only
/// inside Out, and always finishes: every step consumes coded bits or moves along the row.
/// Fails with BadData (nothing written) when Width or RowCount is 0, Width is above 2^28,
/// Stride < (Width + 7) / 8, or Out holds fewer than RowCount * Stride bytes.
///
/// Tolerated: fill bits and EOL codes before any row (in group 4 an EOL is the end-of-block
/// code and ends the strip); bits after the last row (padding, RTC, EOFB); group 3 rows
/// with or without EOLs (without an EOL, a group 3 two-dimensional row is taken as
/// two-dimensional). Repaired and counted in RepairedRows: see TFaxDecodeResult.
TFaxDecodeResult DecodeFax(std::span<const uint8_t> Data, const TFaxOptions& Options,
                           uint32_t Width, uint32_t RowCount, std::span<uint8_t> Out,
                           size_t Stride);

/// Encodes rows of one strip or tile, one call per row, then Finish once.
///
/// Output per scheme:
/// - ModifiedHuffman: each row's codes start on a byte boundary; no EOL codes.
/// - Group3OneD: EOL before every row (as TIFF readers expect for compression 3), rows
///   bit-continuous; Finish pads with zero bits to a whole byte.
/// - Group3TwoD: EOL + tag bit 1 + one-dimensional code for the first row, EOL + tag bit 0 +
///   two-dimensional code against the previous row for every later row; Finish writes one
///   EOL and pads with zero bits.
/// - Group4: every row two-dimensional against the previous one (an all-white row before
///   the first); Finish writes EOFB (two EOLs) and pads with zero bits.
/// With LsbFirst every output byte has its bit order reversed.
class TFaxEncoder {
public:
    /// Width is the row length in pixels, 1 to 2^28 (values outside are clamped).
    TFaxEncoder(const TFaxOptions& Options, uint32_t Width);

    /// Appends the code of one row: (Width + 7) / 8 bytes at Row, MSB = leftmost pixel,
    /// polarity as TFaxOptions says; bits past Width in the last byte are ignored.
    void EncodeRow(const uint8_t* Row, std::vector<uint8_t>& Out);

    /// Ends the strip (see above) and appends the remaining bytes. Afterwards the encoder
    /// starts a fresh strip: the next row is coded as a first row.
    void Finish(std::vector<uint8_t>& Out);

private:
    void PutBits(uint32_t Code, int Length, std::vector<uint8_t>& Out);
    void PutRun(int Run, bool Black, std::vector<uint8_t>& Out);
    void PutEol(std::vector<uint8_t>& Out);
    void PadToByte(std::vector<uint8_t>& Out);
    void Code1D(std::vector<uint8_t>& Out);
    void Code2D(std::vector<uint8_t>& Out);

    TFaxOptions FOptions;
    uint32_t FWidth;
    uint64_t FAcc = 0;    // pending bits, right-aligned
    int FAccBits = 0;     // how many of them
    size_t FBitCount = 0; // bits written in this strip, for EOL alignment
    bool FFirstRow = true;
    std::vector<uint8_t> FScratch; // inverted row when OneIsWhite
    std::vector<int32_t> FCur;     // changing elements of the row being coded
    std::vector<int32_t> FRef;     // changing elements of the reference row
};

/// Convenience: codes RowCount rows found at Rows[r * Stride] as one strip (every row, then
/// Finish) and appends the bytes to Out. Writes nothing when Width is 0 or above 2^28; rows
/// that Rows does not hold completely are not coded.
void EncodeFax(const TFaxOptions& Options, uint32_t Width, uint32_t RowCount,
               std::span<const uint8_t> Rows, size_t Stride, std::vector<uint8_t>& Out);

} // namespace korvo
