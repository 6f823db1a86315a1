// Value conversions of the EXIF and GPS fields.
#include "io/exif/exif_values.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace korvo::exif {

// Casting both to int32_t reads a RATIONAL word that holds two's complement as a negative number:
// numerator 4294967295 over 2 gives -0.5, and over 0 it gives -1.
double RationalToDouble(uint32_t Numerator, uint32_t Denominator) {
    const auto n = static_cast<int32_t>(Numerator);
    const auto d = static_cast<int32_t>(Denominator);
    return d == 0 ? double(n) : double(n) / double(d);
}

// For 3000.5 the product 3000.5 x 1000000 passes the limit, so the denominator drops to 100000 and
// the result is 300050000/100000.
TRational32 DoubleToRational(double Value, bool Signed) {
    if (std::isnan(Value)) return {};
    constexpr double Limit = 2147483640.0;
    uint32_t d = 1000000;
    // Stops at 1: a value too large even for denominator 1 is clamped below instead of
    // getting a denominator of 0.
    while (d > 1 && std::fabs(Value) * d > Limit) d /= 10;
    double n = std::nearbyint(Value * d); // the default rounding mode: to nearest, ties to even
    // Infinities also end up here: the loop leaves denominator 1, and the clamps turn them into
    // the ends of the chosen range.
    n = std::fmax(n, Signed ? double(std::numeric_limits<int32_t>::min()) : 0.0);
    n = std::fmin(n, Signed ? double(std::numeric_limits<int32_t>::max())
                            : double(std::numeric_limits<uint32_t>::max()));
    // After the clamps, n fits int64_t whichever range was used.
    return {static_cast<int64_t>(n), d};
}

std::string GpsVersionToText(const uint8_t* Bytes, size_t Count) {
    std::string Text;
    for (size_t i = 0; i < Count; ++i) {
        if (i) Text += '.';
        Text += std::to_string(Bytes[i]);
    }
    return Text;
}

// For "2.2" the result is 2,2,0,0: after the second part Start is 4, past the size 3, so the loop
// ends. For "2.x.1" the result is 2,0,1,0.
std::array<uint8_t, 4> GpsVersionToBytes(const std::string& Text) {
    std::array<uint8_t, 4> Bytes{0, 0, 0, 0};
    size_t Start = 0;
    for (size_t i = 0; i < 4 && Start <= Text.size(); ++i) {
        size_t Dot = Text.find('.', Start);
        if (Dot == std::string::npos) Dot = Text.size();
        unsigned Value = 0;
        const char* First = Text.data() + Start;
        const char* Last = Text.data() + Dot;
        auto [End, Error] = std::from_chars(First, Last, Value);
        // An empty part, as in "2..0", makes from_chars report an error, so that byte is 0.
        Bytes[i] = Error == std::errc() && End == Last ? uint8_t(Value) : 0;
        Start = Dot + 1;
    }
    return Bytes;
}

// Split is capped at the size, so a tag shorter than 8 bytes is never read past its end.
void SplitUserComment(const std::vector<uint8_t>& Bytes, std::string& Code, std::string& Comment) {
    const size_t Split = Bytes.size() < 8 ? Bytes.size() : 8;
    Code.assign(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Split));
    Comment.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(Split), Bytes.end());
}

// Code "ASCII" becomes its 5 bytes and 3 zeros, followed by the comment bytes.
std::vector<uint8_t> JoinUserComment(const std::string& Code, const std::string& Comment) {
    if (Comment.empty()) return {};
    std::vector<uint8_t> Bytes(8, 0);
    for (size_t i = 0; i < Code.size() && i < 8; ++i) Bytes[i] = uint8_t(Code[i]);
    Bytes.insert(Bytes.end(), Comment.begin(), Comment.end());
    return Bytes;
}

// Bytes 65,0,0,0,7 give one character 65: the odd 7 is never read, and the zero character is
// trimmed.
std::u16string XpTextFromBytes(const std::vector<uint8_t>& Bytes) {
    std::u16string Text;
    Text.reserve(Bytes.size() / 2);
    for (size_t i = 0; i + 1 < Bytes.size(); i += 2)
        Text += char16_t(Bytes[i] | (Bytes[i + 1] << 8));
    while (!Text.empty() && Text.back() == 0) Text.pop_back();
    return Text;
}

std::vector<uint8_t> XpTextToBytes(const std::u16string& Text) {
    if (Text.empty()) return {};
    std::vector<uint8_t> Bytes;
    Bytes.reserve(Text.size() * 2 + 2);
    for (char16_t c : Text) {
        Bytes.push_back(uint8_t(c & 0xFF));
        Bytes.push_back(uint8_t(c >> 8));
    }
    Bytes.push_back(0);
    Bytes.push_back(0);
    return Bytes;
}

std::string ByteToDecimalText(uint8_t Value) {
    return std::to_string(Value);
}

// "1" gives 1. "300" fails the range test and, having three characters, gives 0. An empty text
// also gives 0.
uint8_t DecimalTextToByte(const std::string& Text) {
    unsigned Value = 0;
    auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (!Text.empty() && Error == std::errc() && End == Text.data() + Text.size() && Value < 256)
        return uint8_t(Value);
    if (Text.size() == 1) return uint8_t(Text[0]);
    return 0;
}

} // namespace korvo::exif
