// The general-purpose TIFF coders: LZW (TIFF 6.0 section 13, and the old least-significant-
// bit-first variant early writers made), PackBits (section 9) and deflate (zlib, Adobe
// technical note), plus the bit reversal FillOrder 2 asks for.
#pragma once

#include "image/stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvo::tiff {

/// How a decoder ended.
enum class TDecodeEnd {
    Complete,  // the output was filled
    ShortData, // the data ended before the output was full (the rest stays 0)
    BadData,   // the data is corrupt; what was decoded before the fault is kept
};

/// The built-in LZW encoder in the shape of TIOParams::TiffLzwCompressor: one call per row,
/// the first call (State null) starts the strip with a clear code, a call with Row null writes
/// the last code and the end code, flushes and frees State. Codes are written most
/// significant bit first; the table is reset before a 13-bit code could be needed.
void TiffLzwCompressRow(const uint8_t* Row, size_t Count, TStream& Stream, void*& State);

/// The built-in LZW decoder in the shape of TIOParams::TiffLzwDecompressor: returns the next
/// row of RowLength bytes of the strip (a row cut off by the end of the data is completed with
/// zeros), null when nothing more can be decoded or the data is bad. A call with Strip null
/// frees State.
const uint8_t* TiffLzwDecompressRow(const uint8_t* Strip, size_t StripSize, size_t RowLength,
                                    void*& State);

/// Decodes a whole LZW strip into Out (its size is the number of bytes wanted). Recognises
/// old-style strips (codes least significant bit first) by their first two bytes. A first code
/// that is not a clear code, a code beyond the table, or a table overflow is BadData; codes
/// that run past the end of the data read as zero bits.
TDecodeEnd LzwDecode(const uint8_t* Data, size_t Size, uint8_t* Out, size_t OutSize);

/// Encodes Data as one whole LZW strip (clear code first, end code last).
std::vector<uint8_t> LzwEncode(const uint8_t* Data, size_t Size);

/// PackBits: decodes into Out (size = bytes wanted); output beyond it is dropped. Consumed
/// receives the input bytes used.
TDecodeEnd PackBitsDecode(const uint8_t* Data, size_t Size, uint8_t* Out, size_t OutSize,
                          size_t* Consumed = nullptr);
/// PackBits of one row: runs of 4 to 128 equal bytes as runs, everything else as literals of
/// at most 128 bytes. Appends to Out.
void PackBitsEncodeRow(const uint8_t* Row, size_t Count, std::vector<uint8_t>& Out);

/// Inflates a zlib (or raw deflate fallback) stream into Out (size = bytes wanted). Data after
/// the output is full is ignored, so the allocation never grows with the compressed data.
TDecodeEnd InflateStrip(const uint8_t* Data, size_t Size, uint8_t* Out, size_t OutSize);

/// A zlib stream written to a TStream as it is fed: Level 0 fastest (zlib 1), 1 default,
/// 2 best (zlib 9).
class TDeflateWriter {
public:
    TDeflateWriter(TStream& Stream, int ZipLevel);
    ~TDeflateWriter();
    TDeflateWriter(const TDeflateWriter&) = delete;
    TDeflateWriter& operator=(const TDeflateWriter&) = delete;
    /// False after a zlib error or a short write.
    bool Write(const uint8_t* Data, size_t Size);
    bool Finish();

private:
    bool Pump(int Flush);
    struct TState;
    TState* FState;
    TStream& FStream;
    bool FOk = true;
};

/// Reverses the bit order of every byte (FillOrder 2 to 1 and back).
void ReverseBits(uint8_t* Data, size_t Size);

} // namespace korvo::tiff
