// PictureToRGBA: the library's RGBA expansion with transparent colours zeroed, as hashed.
#include "support/picture_rgba.h"

#include "io/rgba_dump.h"

namespace korvo::test {

std::vector<uint8_t> PictureToRGBA(TPicture& Picture) {
    return korvo::PictureToRGBA(Picture, /*ZeroTransparent=*/true);
}

} // namespace korvo::test
