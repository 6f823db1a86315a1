// GBK <-> UTF-8 through the C library's iconv.
#include "app/settings/gbk_text.h"

#include <cerrno>
#include <iconv.h>

namespace korvo {

namespace {

// One iconv descriptor for the length of one conversion.
class TConverter {
public:
    TConverter(const char* To, const char* From) : FHandle(iconv_open(To, From)) {}
    ~TConverter() {
        if (Valid()) iconv_close(FHandle);
    }
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;
    bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }

    /// Converts In completely. On a byte sequence that cannot be converted: with Replacement
    /// given, that is appended and one input byte skipped; without, false.
    bool Run(std::string_view In, std::string& Out, const char* Replacement) {
        if (!Valid()) return false;
        char* Src = const_cast<char*>(In.data());
        size_t SrcLeft = In.size();
        char Buffer[1024];
        while (SrcLeft > 0) {
            char* Dst = Buffer;
            size_t DstLeft = sizeof Buffer;
            const size_t r = iconv(FHandle, &Src, &SrcLeft, &Dst, &DstLeft);
            Out.append(Buffer, size_t(Dst - Buffer));
            if (r != size_t(-1)) continue;
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (a sequence cut off at the end).
            if (!Replacement) return false;
            Out += Replacement;
            ++Src, --SrcLeft;
            iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        }
        char* Dst = Buffer;
        size_t DstLeft = sizeof Buffer;
        iconv(FHandle, nullptr, nullptr, &Dst, &DstLeft);
        Out.append(Buffer, size_t(Dst - Buffer));
        return true;
    }

private:
    iconv_t FHandle;
};

} // namespace

std::optional<std::string> Utf8ToGbk(std::string_view Utf8) {
    std::string Out;
    TConverter Converter("GBK", "UTF-8");
    if (!Converter.Run(Utf8, Out, nullptr)) return std::nullopt;
    return Out;
}

std::string GbkToUtf8(std::string_view Gbk) {
    std::string Out;
    TConverter Converter("UTF-8", "GBK");
    if (!Converter.Valid()) {
        // No GBK support at all: keep ASCII, mark the rest.
        for (const char c : Gbk)
            Out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "\xEF\xBF\xBD";
        return Out;
    }
    Converter.Run(Gbk, Out, "\xEF\xBF\xBD");
    return Out;
}

} // namespace korvo
