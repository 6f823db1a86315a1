// The window's Chinese for the short English reasons the image library, the layers file and
// the batch run give when a picture fails, is skipped or is read only in part. The command
// line keeps the English.
#pragma once

#include <string>
#include <string_view>

namespace korvo {

/// English Reason in Chinese. Known phrases are translated wherever they start the text or
/// follow a ": " (so "cannot read: file is truncated" and a library's "IDAT: CRC error" both
/// come out Chinese); numbers, names and other details inside a known phrase are carried over;
/// whatever is not known (a third-party library's own words, a path) is kept as it is. Letter
/// case is ignored, as system messages come both capitalised and not.
std::string ChineseReason(std::string_view Reason);

} // namespace korvo
