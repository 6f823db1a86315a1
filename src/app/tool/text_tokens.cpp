// Expanding the tokens of the watermark text for one picture.
#include "app/tool/text_tokens.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace korvo {

namespace {

enum TTokenKind {
    tkName,
    tkNumber,
    tkDate,
    tkTaken,
    tkCamera,
    tkShutter,
    tkAperture,
    tkIso,
    tkFocal,
    tkLens,
};

struct TTokenName {
    std::string_view Name;
    TTokenKind Kind;
};

// There are ten kinds with two spellings each, a Chinese one and an English one. Names compare
// exactly, case included: "ISO" and "iso" are tokens, "Iso" is not.
constexpr std::array<TTokenName, 20> TokenNames = {{
    {"文件名", tkName},   {"name", tkName},         {"序号", tkNumber},    {"n", tkNumber},
    {"日期", tkDate},     {"date", tkDate},         {"拍摄日期", tkTaken}, {"taken", tkTaken},
    {"相机", tkCamera},   {"camera", tkCamera},     {"快门", tkShutter},   {"shutter", tkShutter},
    {"光圈", tkAperture}, {"aperture", tkAperture}, {"ISO", tkIso},        {"iso", tkIso},
    {"焦距", tkFocal},    {"focal", tkFocal},       {"镜头", tkLens},      {"lens", tkLens},
}};

// The value of the token between braces (Inside), or false when Inside names none.
bool TokenValue(std::string_view Inside, const TTokenValues& v, std::string& Out) {
    std::string_view Name = Inside;
    int Width = 0;
    const size_t Colon = Inside.find(':');
    // After a colon, exactly one digit 1 to 9 must follow: "n:3" gives width 3, while "n:", "n:0"
    // and "n:03" make no token.
    if (Colon != std::string_view::npos) {
        const std::string_view Digits = Inside.substr(Colon + 1);
        if (Digits.size() != 1 || !std::isdigit(uint8_t(Digits[0])) || Digits[0] == '0')
            return false;
        Width = Digits[0] - '0';
        Name = Inside.substr(0, Colon);
    }
    for (const TTokenName& t : TokenNames) {
        if (t.Name != Name) continue;
        // A width is allowed only on the number, so "{date:2}" stays literal text.
        if (Width && t.Kind != tkNumber) return false;
        switch (t.Kind) {
        case tkName:
            Out = v.Name;
            break;
        case tkNumber: {
            Out = std::to_string(v.Number);
            // Number 7 with width 3 gives "007". Numbers longer than the width are not cut.
            if (Out.size() < size_t(Width)) Out.insert(0, size_t(Width) - Out.size(), '0');
            break;
        }
        case tkDate:
            Out = v.Date;
            break;
        case tkTaken:
            Out = v.Taken;
            break;
        case tkCamera:
            Out = v.Camera;
            break;
        case tkShutter:
            Out = v.Shutter;
            break;
        case tkAperture:
            Out = v.Aperture;
            break;
        case tkIso:
            Out = v.Iso;
            break;
        case tkFocal:
            Out = v.Focal;
            break;
        case tkLens:
            Out = v.Lens;
            break;
        }
        return true;
    }
    return false;
}

// An EXIF text without the NULs and blanks cameras pad it with.
std::string Clean(std::string_view Text) {
    // The text is cut at the first NUL, and the blanks on both ends are then dropped.
    const size_t Nul = Text.find('\0');
    if (Nul != std::string_view::npos) Text = Text.substr(0, Nul);
    while (!Text.empty() && std::isspace(uint8_t(Text.back()))) Text.remove_suffix(1);
    while (!Text.empty() && std::isspace(uint8_t(Text.front()))) Text.remove_prefix(1);
    return std::string(Text);
}

// "2023:05:01 12:34:56" -> "2023-05-01"; anything else (a blank or damaged date) -> "".
std::string DateOf(std::string_view ExifDate) {
    const std::string d = Clean(ExifDate);
    // Anything after the tenth character, such as the time, is ignored. A year of "0000" is taken
    // as an empty date and gives "".
    if (d.size() < 10 || d[4] != ':' || d[7] != ':') return {};
    for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(uint8_t(d[i]))) return {};
    if (d.compare(0, 4, "0000") == 0) return {};
    return d.substr(0, 4) + "-" + d.substr(5, 2) + "-" + d.substr(8, 2);
}

bool StartsWithIgnoringCase(std::string_view Text, std::string_view Prefix) {
    if (Prefix.size() > Text.size()) return false;
    for (size_t i = 0; i < Prefix.size(); ++i)
        if (std::tolower(uint8_t(Text[i])) != std::tolower(uint8_t(Prefix[i]))) return false;
    return true;
}

// A number with one decimal at most, the ".0" of a whole number left out: 8, 5.6, 4.2.
std::string OneDecimal(double Value) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f", Value);
    std::string Out = Text;
    // Rounding comes before the ".0" is dropped: 8.0 -> "8", 4.96 -> "5.0" -> "5", 5.6 -> "5.6".
    if (Out.size() > 2 && Out.compare(Out.size() - 2, 2, ".0") == 0) Out.resize(Out.size() - 2);
    return Out;
}

// A value a tag can sensibly hold: positive, finite and not absurdly large.
bool Usable(double Value) {
    // NaN and infinities fail isfinite; zero and negative values fail the sign test.
    return std::isfinite(Value) && Value > 0 && Value < 1e6;
}

std::string ShutterText(double Seconds) {
    if (!Usable(Seconds)) return {};
    // The threshold sits just above 0.25, so a quarter second stored slightly over 0.25 still
    // gives "1/4 s". 0.004 gives "1/250 s" and 0.5 gives "0.5 s".
    if (Seconds < 0.25001) return "1/" + std::to_string(std::lround(1 / Seconds)) + " s";
    return OneDecimal(Seconds) + " s";
}

std::string ApertureText(double FNumber, double ApexAperture) {
    // APEX: f-number = 2^(Av / 2), for cameras that give only the aperture value.
    if (!Usable(FNumber) && Usable(ApexAperture) && ApexAperture < 64)
        FNumber = std::pow(2.0, ApexAperture / 2);
    return Usable(FNumber) ? "f/" + OneDecimal(FNumber) : std::string();
}

// The lens model (EXIF tag 0xA434, ASCII), which has no field of its own.
std::string LensModel(const TExifMetadata& Exif) {
    constexpr uint16_t LensModelTag = 0xA434, Ascii = 2;
    // The first entry with this tag and the ASCII type wins. Clean removes the NUL that ends the
    // value.
    for (const TExifEntry& e : Exif.ExifOtherEntries)
        if (e.Tag == LensModelTag && e.Type == Ascii)
            return Clean(
                std::string_view(reinterpret_cast<const char*>(e.Value.data()), e.Value.size()));
    return {};
}

} // namespace

bool HasTokens(std::string_view Text) {
    const TTokenValues None;
    std::string Ignored;
    // An unknown brace pair does not end the search: in "{x} {n}" the search moves on to the next
    // "{" and finds {n}.
    for (size_t Open = Text.find('{'); Open != std::string_view::npos;
         Open = Text.find('{', Open + 1)) {
        const size_t Close = Text.find('}', Open + 1);
        // A "{" with no "}" after it ends the search, since no later "{" could find one either.
        if (Close == std::string_view::npos) return false;
        if (TokenValue(Text.substr(Open + 1, Close - Open - 1), None, Ignored)) return true;
    }
    return false;
}

std::string ExpandTokens(std::string_view Text, const TTokenValues& Values) {
    std::string Out;
    Out.reserve(Text.size());
    size_t i = 0;
    while (i < Text.size()) {
        const size_t Open = Text.find('{', i);
        if (Open == std::string_view::npos) break;
        Out.append(Text.substr(i, Open - i));
        const size_t Close = Text.find('}', Open + 1);
        std::string Value;
        if (Close != std::string_view::npos &&
            TokenValue(Text.substr(Open + 1, Close - Open - 1), Values, Value)) {
            Out += Value;
            i = Close + 1;
        } else {
            // Only the "{" is copied, and scanning resumes right after it. So "{{n}" gives "{"
            // followed by the number, and a token's own "}" is never copied twice.
            Out += '{';
            i = Open + 1;
        }
    }
    // The text after the last "{" handled is copied as it is.
    Out.append(Text.substr(std::min(i, Text.size())));
    return Out;
}

TTokenValues TokenValuesOf(std::string_view Path, int Number, const TExifMetadata& Exif,
                           std::string Today) {
    TTokenValues v;
    // Only "/" separates folders here.
    const size_t Slash = Path.find_last_of('/');
    std::string_view Name = Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
    const size_t Dot = Name.find_last_of('.');
    // The extension is cut at the last dot: "a.b.jpg" -> "a.b". A name starting with its only dot,
    // ".profile", stays whole.
    if (Dot != std::string_view::npos && Dot > 0) Name = Name.substr(0, Dot);
    v.Name = std::string(Name);
    v.Number = Number;
    v.Date = std::move(Today);
    for (const std::string* Date :
         {&Exif.ExifDateTimeOriginal, &Exif.ExifDateTimeDigitized, &Exif.ExifDateTime}) {
        v.Taken = DateOf(*Date);
        if (!v.Taken.empty()) break;
    }
    // Many cameras repeat the make in the model ("Canon" + "Canon EOS 80D"): it is said once.
    const std::string Make = Clean(Exif.ExifMake), Model = Clean(Exif.ExifModel);
    // When the model does not start with the whole make, both are written: "NIKON CORPORATION" and
    // "NIKON D750" give "NIKON CORPORATION NIKON D750".
    if (Make.empty() || StartsWithIgnoringCase(Model, Make))
        v.Camera = Model;
    else
        v.Camera = Model.empty() ? Make : Make + " " + Model;
    v.Shutter = ShutterText(Exif.ExifExposureTime);
    v.Aperture = ApertureText(Exif.ExifFNumber, Exif.ExifApertureValue);
    // Only the first ISO value is used; zero counts as none given.
    if (Exif.ExifISOSpeedRatings[0] > 0) v.Iso = std::to_string(Exif.ExifISOSpeedRatings[0]);
    if (Usable(Exif.ExifFocalLength)) v.Focal = OneDecimal(Exif.ExifFocalLength) + " mm";
    v.Lens = LensModel(Exif);
    return v;
}

std::string TodayText() {
    const std::time_t Now = std::time(nullptr);
    std::tm Local{};
    // localtime_r is the POSIX reentrant form, so concurrent calls do not share one result buffer.
    localtime_r(&Now, &Local);
    char Text[16];
    std::strftime(Text, sizeof Text, "%Y-%m-%d", &Local);
    return Text;
}

} // namespace korvo
