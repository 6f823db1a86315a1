// JSON strings for the command line's output: what info prints and the lines of a batch report.
#include "app/json_text.h"

#include <cstdio>

namespace korvo::cli {

void AppendJsonString(std::string& Out, std::string_view Text) {
    Out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(Text.data());
    const size_t n = Text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        char Escape[8];
        if (c == '"' || c == '\\') {
            Out += '\\';
            Out += char(c);
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(Escape, sizeof Escape, "\\u%04x", c);
            Out += Escape;
            ++i;
            continue;
        }
        if (c < 0x80) {
            Out += char(c);
            ++i;
            continue;
        }
        // Length of a well-formed UTF-8 sequence starting here, 0 when there is none.
        size_t Len = c >= 0xC2 && c <= 0xDF   ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
        // Lead bytes 0xC0, 0xC1 and those from 0xF5 up give Len 0, because they only start
        // overlong or out-of-range sequences; a sequence cut off by the end of the text is escaped
        // byte by byte.
        if (Len && i + Len <= n) {
            for (size_t k = 1; k < Len; ++k)
                if ((p[i + k] & 0xC0) != 0x80) Len = 0;
            // E0 followed by a byte below A0 is overlong, and ED followed by a byte above 9F would
            // encode a surrogate.
            if (Len == 3 && ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] > 0x9F)))
                Len = 0;
            // F0 followed by a byte below 90 is overlong, and F4 followed by a byte above 8F goes
            // past U+10FFFF.
            if (Len == 4 && ((c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] > 0x8F)))
                Len = 0;
        } else {
            Len = 0;
        }
        if (Len) {
            Out.append(Text.substr(i, Len));
            i += Len;
        } else {
            std::snprintf(Escape, sizeof Escape, "\\u%04x", c);
            Out += Escape;
            ++i;
        }
    }
    Out += '"';
}

std::string JsonString(std::string_view Text) {
    std::string Out;
    AppendJsonString(Out, Text);
    return Out;
}

} // namespace korvo::cli
