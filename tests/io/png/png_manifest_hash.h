// The PNG pixel-hash check of the shared test data manifest, with the lines whose listed hash
// leaves a transparency chunk out.
#pragma once

#include "io/rgba_dump.h"
#include "support/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::test {

/// Grey PNGs of 1, 2 or 4 bits whose tRNS grey value is not 0. Their listed hash was made by a
/// decoder that compared the chunk's sample with the grey levels already scaled to 8 bits, so
/// it never matched and those files came out opaque; libpng, like our reader, makes the pixels
/// of that level transparent.
inline bool ManifestHashIgnoresGreyTransparency(std::string_view Path) {
    constexpr std::string_view Files[] = {
        "png/ipng-pngsuite-tbbn0g04.png",          "png/lpng-pngsuite-interlaced-iftbbn0g04.png",
        "png/lpng-testpngs-gray-1-tRNS.png",       "png/lpng-testpngs-gray-2-tRNS.png",
        "png/lpng-testpngs-gray-4-tRNS.png",
    };
    return std::find(std::begin(Files), std::end(Files), Path) != std::end(Files);
}

/// Expects Picture to hash to the manifest's Sha: its RGBA with the colour of transparent
/// pixels zeroed. For the lines above the hash is compared with the colours alone (alpha taken
/// as 255), and some pixels must be transparent.
inline void ExpectManifestHash(TPicture& Picture, std::string_view Path, const std::string& Sha) {
    if (!ManifestHashIgnoresGreyTransparency(Path)) {
        EXPECT_EQ(Sha256Hex(korvo::PictureToRGBA(Picture, /*ZeroTransparent=*/true)), Sha);
        return;
    }
    std::vector<uint8_t> Rgba = korvo::PictureToRGBA(Picture);
    bool SomeTransparent = false;
    for (size_t i = 3; i < Rgba.size(); i += 4) {
        SomeTransparent = SomeTransparent || Rgba[i] == 0;
        Rgba[i] = 255;
    }
    EXPECT_TRUE(SomeTransparent) << "the tRNS grey level must be transparent";
    EXPECT_EQ(Sha256Hex(Rgba), Sha);
}

} // namespace korvo::test
