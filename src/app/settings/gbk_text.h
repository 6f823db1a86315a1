// Conversion between the program's UTF-8 text and the GBK code page of the settings file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvo {

/// The GBK bytes of UTF-8 text; nothing when the text is not valid UTF-8 or holds a character
/// GBK cannot express.
std::optional<std::string> Utf8ToGbk(std::string_view Utf8);

/// The UTF-8 text of GBK bytes. Bytes that are no GBK character each become U+FFFD, so the
/// result is always valid UTF-8.
std::string GbkToUtf8(std::string_view Gbk);

} // namespace korvo
