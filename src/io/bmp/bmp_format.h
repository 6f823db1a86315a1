// On-disk layout of the Windows bitmap format (BITMAPFILEHEADER, BITMAPCOREHEADER,
// BITMAPINFOHEADER and its V4/V5 extensions, OS/2 2.x BITMAPINFOHEADER2), as documented in the
// Microsoft Windows GDI reference ("Bitmap Storage", "Bitmap Compression"). Every field is
// little-endian; the structures are read and written through the byte helpers below, never by
// casting packed structs.
#pragma once

#include <cstdint>

namespace korvo::bmp {

// --- BITMAPFILEHEADER (14 bytes) ---
constexpr int FileHeaderSize = 14;
constexpr int FhType = 0;           // u16 "BM"
constexpr int FhFileSize = 2;       // u32
constexpr int FhReserved = 6;       // 2 x u16
constexpr int FhPixelOffset = 10;   // u32, from the file start
constexpr uint16_t TypeBM = 0x4D42; // 'B', 'M' read little-endian

// --- BITMAPCOREHEADER (OS/2 1.x, 12 bytes) ---
constexpr int CoreHeaderSize = 12;
constexpr int ChSize = 0;      // u32
constexpr int ChWidth = 4;     // u16
constexpr int ChHeight = 6;    // u16
constexpr int ChPlanes = 8;    // u16
constexpr int ChBitCount = 10; // u16

// --- BITMAPINFOHEADER (Windows 3.x, 40 bytes) and its extensions ---
constexpr int InfoHeaderSize = 40;
constexpr int Os2V2HeaderSize = 64; // OS/2 2.x: the 40 bytes, then OS/2-only fields
constexpr int V4HeaderSize = 108;
constexpr int V5HeaderSize = 124;
constexpr int IhSize = 0;             // u32
constexpr int IhWidth = 4;            // i32
constexpr int IhHeight = 8;           // i32, negative: rows stored top-down
constexpr int IhPlanes = 12;          // u16
constexpr int IhBitCount = 14;        // u16
constexpr int IhCompression = 16;     // u32
constexpr int IhImageSize = 20;       // u32
constexpr int IhXPelsPerMeter = 24;   // i32
constexpr int IhYPelsPerMeter = 28;   // i32
constexpr int IhColorsUsed = 32;      // u32
constexpr int IhColorsImportant = 36; // u32
// V2/V3/V4/V5 headers (52 bytes and more, not OS/2 2.x): the bit-field masks inside the header.
constexpr int IhRedMask = 40;
constexpr int IhGreenMask = 44;
constexpr int IhBlueMask = 48;
constexpr int IhAlphaMask = 52; // headers of 56 bytes and more

/// The most header bytes the reader interprets; longer headers are skipped past.
constexpr int MaxInterpretedHeader = 64;

// --- compression codes (biCompression) ---
constexpr uint32_t BiRgb = 0;
constexpr uint32_t BiRle8 = 1;
constexpr uint32_t BiRle4 = 2;
constexpr uint32_t BiBitFields = 3; // under an OS/2 2.x header: 1-D Huffman, not supported

// --- RLE escapes (a 0 count byte followed by one of these) ---
constexpr uint8_t RleEndOfLine = 0;
constexpr uint8_t RleEndOfBitmap = 1;
constexpr uint8_t RleDelta = 2;

/// Bytes of one stored row: bits rounded up to whole 32-bit words. -1 when it overflows.
constexpr int64_t FileRowLength(int64_t Width, int BitCount) {
    if (Width < 0 || Width > (int64_t(1) << 40)) return -1;
    return ((Width * BitCount + 31) / 32) * 4;
}

inline uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t GetI32(const uint8_t* p) {
    return int32_t(Get32(p));
}
inline void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace korvo::bmp
