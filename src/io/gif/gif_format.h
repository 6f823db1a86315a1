// On-disk constants of the GIF format (GIF89a, CompuServe 1990): block introducers, extension
// labels and the packed-field bits the codec reads and writes.
#pragma once

#include <cstdint>

namespace korvo::gif {

constexpr uint8_t ExtensionIntroducer = 0x21; // '!'
constexpr uint8_t ImageSeparator = 0x2C;      // ','
constexpr uint8_t Trailer = 0x3B;             // ';'

constexpr uint8_t GraphicControlLabel = 0xF9;
constexpr uint8_t CommentLabel = 0xFE;
constexpr uint8_t ApplicationLabel = 0xFF;

// The application extension that carries the loop count (Netscape 2.0, and the same block
// under the name some tools write), and its sub-block: 1, then the count, 0 without end.
constexpr char LoopApplication[] = "NETSCAPE2.0";
constexpr char LoopApplicationTwin[] = "ANIMEXTS1.0";
constexpr int ApplicationIdSize = 11;
constexpr uint8_t LoopSubBlockId = 1;

constexpr int HeaderSize = 13;         // signature, version, logical screen descriptor
constexpr int ImageDescriptorSize = 9; // after the separator

// Logical screen descriptor and image descriptor packed fields.
constexpr uint8_t TablePresent = 0x80;
constexpr uint8_t InterlacedFlag = 0x40;
constexpr uint8_t TableSizeMask = 0x07;

// LZW: codes are at most 12 bits wide, so a table has at most 4096 entries.
constexpr int MaxCodeBits = 12;
constexpr int MaxCodes = 1 << MaxCodeBits;
constexpr int MinCodeSize = 2;
constexpr int MaxCodeSize = 11;

/// Data sub-blocks the encoder writes hold at most this many bytes.
constexpr int EncoderBlockSize = 254;

} // namespace korvo::gif
