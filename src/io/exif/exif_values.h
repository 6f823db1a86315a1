// Value conversions of the EXIF and GPS fields: rationals both ways, the GPS version, the user
// comment with its character-code prefix and the UTF-16 Windows XP texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::exif {

/// A rational as written: the numerator fits the entry type (int32 for SRATIONAL, uint32 for
/// RATIONAL), the denominator is never 0.
struct TRational32 {
    int64_t Numerator = 0;
    uint32_t Denominator = 1;
};

/// Numerator / denominator, both taken as signed 32-bit values (SRATIONAL entries, and the
/// signed tags in RATIONAL entries of files that stored them in two's complement); a zero
/// denominator counts as 1.
double RationalToDouble(uint32_t Numerator, uint32_t Denominator);

/// The rational written for Value: the denominator starts at 1000000 and is divided by 10
/// while |Value| x denominator passes 2147483640; the numerator is Value x denominator rounded
/// to nearest, ties to even. Values too large even for denominator 1 become the nearest
/// representable one: the numerator is clamped to the int32 range (Signed, for SRATIONAL) or
/// to 0..4294967295 (RATIONAL), never leaving a denominator of 0. NaN becomes 0/1.
TRational32 DoubleToRational(double Value, bool Signed = true);

/// The four version bytes as dotted decimal text ("2.2.0.0").
std::string GpsVersionToText(const uint8_t* Bytes, size_t Count);
/// The text split at "."; each part parsed as a decimal integer (0 when it is not one) becomes
/// one byte. Missing parts are 0, parts past the fourth are ignored.
std::array<uint8_t, 4> GpsVersionToBytes(const std::string& Text);

/// UserComment bytes split into the 8-byte character-code prefix and the comment. Fewer than
/// 8 bytes all go to the code.
void SplitUserComment(const std::vector<uint8_t>& Bytes, std::string& Code, std::string& Comment);
/// The tag's bytes: Code (padded with zeros or cut to 8 bytes) followed by Comment; empty when
/// Comment is empty.
std::vector<uint8_t> JoinUserComment(const std::string& Code, const std::string& Comment);

/// A Windows XP text (BYTE entry holding UTF-16LE) without its terminating zeros; an odd last
/// byte is dropped.
std::u16string XpTextFromBytes(const std::vector<uint8_t>& Bytes);
/// UTF-16LE bytes with one terminating zero character (2 x length + 2 bytes); empty when Text is.
std::vector<uint8_t> XpTextToBytes(const std::u16string& Text);

/// A text held as the reference byte of GPSAltitudeRef: the decimal value ("0", "1"). On
/// writing, a decimal text gives its value; a one-character text that is no digit gives its
/// byte (for texts read as bytes by older code); anything else 0.
std::string ByteToDecimalText(uint8_t Value);
uint8_t DecimalTextToByte(const std::string& Text);

} // namespace korvo::exif
