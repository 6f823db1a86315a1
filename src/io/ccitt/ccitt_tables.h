// Code tables of ITU-T T.4 (run lengths, two-dimensional modes) shared by the fax
// encoder and decoder, and the bit-order helpers both use.
#pragma once

#include <array>
#include <cstdint>

namespace korvo::ccitt {

/// One code word: its bits right-aligned in Code, Length bits long.
struct TCode {
    uint16_t Code;
    uint8_t Length;
};

/// Builds a code word from its written form ("0011"), so the tables below read like T.4.
consteval TCode B(const char* Bits) {
    uint16_t Code = 0;
    uint8_t Length = 0;
    for (; *Bits; ++Bits, ++Length)
        Code = static_cast<uint16_t>((Code << 1) | (*Bits == '1' ? 1 : 0));
    return {Code, Length};
}

// T.4 table 2: terminating codes, run lengths 0..63.
inline constexpr TCode WhiteTerminating[64] = {
    B("00110101"), B("000111"),   B("0111"),     B("1000"),     B("1011"),     B("1100"),
    B("1110"),     B("1111"),     B("10011"),    B("10100"),    B("00111"),    B("01000"),
    B("001000"),   B("000011"),   B("110100"),   B("110101"),   B("101010"),   B("101011"),
    B("0100111"),  B("0001100"),  B("0001000"),  B("0010111"),  B("0000011"),  B("0000100"),
    B("0101000"),  B("0101011"),  B("0010011"),  B("0100100"),  B("0011000"),  B("00000010"),
    B("00000011"), B("00011010"), B("00011011"), B("00010010"), B("00010011"), B("00010100"),
    B("00010101"), B("00010110"), B("00010111"), B("00101000"), B("00101001"), B("00101010"),
    B("00101011"), B("00101100"), B("00101101"), B("00000100"), B("00000101"), B("00001010"),
    B("00001011"), B("01010010"), B("01010011"), B("01010100"), B("01010101"), B("00100100"),
    B("00100101"), B("01011000"), B("01011001"), B("01011010"), B("01011011"), B("01001010"),
    B("01001011"), B("00110010"), B("00110011"), B("00110100"),
};

inline constexpr TCode BlackTerminating[64] = {
    B("0000110111"),   B("010"),          B("11"),           B("10"),           B("011"),
    B("0011"),         B("0010"),         B("00011"),        B("000101"),       B("000100"),
    B("0000100"),      B("0000101"),      B("0000111"),      B("00000100"),     B("00000111"),
    B("000011000"),    B("0000010111"),   B("0000011000"),   B("0000001000"),   B("00001100111"),
    B("00001101000"),  B("00001101100"),  B("00000110111"),  B("00000101000"),  B("00000010111"),
    B("00000011000"),  B("000011001010"), B("000011001011"), B("000011001100"), B("000011001101"),
    B("000001101000"), B("000001101001"), B("000001101010"), B("000001101011"), B("000011010010"),
    B("000011010011"), B("000011010100"), B("000011010101"), B("000011010110"), B("000011010111"),
    B("000001101100"), B("000001101101"), B("000011011010"), B("000011011011"), B("000001010100"),
    B("000001010101"), B("000001010110"), B("000001010111"), B("000001100100"), B("000001100101"),
    B("000001010010"), B("000001010011"), B("000000100100"), B("000000110111"), B("000000111000"),
    B("000000100111"), B("000000101000"), B("000001011000"), B("000001011001"), B("000000101011"),
    B("000000101100"), B("000001011010"), B("000001100110"), B("000001100111"),
};

// T.4 table 3: make-up codes, run lengths 64..1728 in steps of 64 (index = run / 64 - 1).
inline constexpr TCode WhiteMakeUp[27] = {
    B("11011"),     B("10010"),     B("010111"),    B("0110111"),   B("00110110"),  B("00110111"),
    B("01100100"),  B("01100101"),  B("01101000"),  B("01100111"),  B("011001100"), B("011001101"),
    B("011010010"), B("011010011"), B("011010100"), B("011010101"), B("011010110"), B("011010111"),
    B("011011000"), B("011011001"), B("011011010"), B("011011011"), B("010011000"), B("010011001"),
    B("010011010"), B("011000"),    B("010011011"),
};

inline constexpr TCode BlackMakeUp[27] = {
    B("0000001111"),    B("000011001000"),  B("000011001001"),  B("000001011011"),
    B("000000110011"),  B("000000110100"),  B("000000110101"),  B("0000001101100"),
    B("0000001101101"), B("0000001001010"), B("0000001001011"), B("0000001001100"),
    B("0000001001101"), B("0000001110010"), B("0000001110011"), B("0000001110100"),
    B("0000001110101"), B("0000001110110"), B("0000001110111"), B("0000001010010"),
    B("0000001010011"), B("0000001010100"), B("0000001010101"), B("0000001011010"),
    B("0000001011011"), B("0000001100100"), B("0000001100101"),
};

// T.4 table 3 (extended): make-up codes 1792..2560 in steps of 64, common to both colours
// (index = run / 64 - 28).
inline constexpr TCode ExtendedMakeUp[13] = {
    B("00000001000"),  B("00000001100"),  B("00000001101"),  B("000000010010"), B("000000010011"),
    B("000000010100"), B("000000010101"), B("000000010110"), B("000000010111"), B("000000011100"),
    B("000000011101"), B("000000011110"), B("000000011111"),
};

inline constexpr TCode Eol = B("000000000001");

// T.4 table 4: two-dimensional mode codes.
inline constexpr TCode ModePass = B("0001");
inline constexpr TCode ModeHorizontal = B("001");
/// Vertical modes, index = a1 - b1 + 3 (VL3 .. V0 .. VR3).
inline constexpr TCode ModeVertical[7] = {
    B("0000010"), B("000010"), B("010"), B("1"), B("011"), B("000011"), B("0000011"),
};
/// Extension code that enters uncompressed mode (T.4 table 5, "111" after 0000001).
inline constexpr TCode ModeUncompressed = B("0000001111");

/// Longest run-length code (black make-up codes of 13 bits).
inline constexpr int MaxRunCodeLength = 13;
/// Longest make-up run a single code carries.
inline constexpr int MaxMakeUpRun = 2560;

/// The code for a make-up run (a multiple of 64, 64..2560) of one colour.
constexpr TCode MakeUpCode(int Run, bool Black) {
    const int i = Run / 64;
    if (i <= 27) return Black ? BlackMakeUp[i - 1] : WhiteMakeUp[i - 1];
    return ExtendedMakeUp[i - 28];
}

/// Reverses the bit order of every byte value (FillOrder 2).
inline constexpr std::array<uint8_t, 256> ReversedBits = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (v & (1 << b)) r |= 0x80 >> b;
        t[static_cast<size_t>(v)] = static_cast<uint8_t>(r);
    }
    return t;
}();

} // namespace korvo::ccitt
