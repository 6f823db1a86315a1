// The BMP lines of the shared test pictures' manifest: valid files load with the listed size
// and, where a hash is listed, the listed RGBA pixels; damaged ones end cleanly.
#include "bmp_test_util.h"

#include "support/file_bytes.h"
#include "support/manifest.h"
#include "support/picture_rgba.h"
#include "support/sha256.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace korvo::test {
namespace {

TEST(BmpTestData, ManifestFilesLoadAsListed) {
    const auto Dir = TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test data folder");
    const auto Lines = ManifestEntries(*Dir, "bmp");
    ASSERT_FALSE(Lines.empty());
    int Hashed = 0;
    for (const TManifestEntry& m : Lines) {
        SCOPED_TRACE(m.Path + " (" + m.Expect + ")");
        const std::vector<uint8_t> Bytes = ReadFileBytes(*Dir + "/" + m.Path);
        ASSERT_FALSE(Bytes.empty());
        for (uint8_t UseAlpha : {0, 1}) {
            TIOParams p;
            p.BmpUseAlpha = UseAlpha;
            TBmpRead r = ReadBmpBytes(Bytes, p);
            if (r.Status.StopFlag || r.Status.Partial) {
                EXPECT_FALSE(r.Status.Reason.empty());
            }
            if (m.Expect != "valid") continue; // questionable and invalid: ending cleanly is enough
            ASSERT_EQ(r.Status.StopFlag, 0) << r.Status.Reason;
            ASSERT_EQ(r.Picture->Width(), m.Width);
            ASSERT_EQ(r.Picture->Height(), m.Height);
            if (!m.RgbaSha256.empty() && UseAlpha == 0) {
                EXPECT_EQ(Sha256Hex(PictureToRGBA(*r.Picture)), m.RgbaSha256);
                ++Hashed;
            }
        }
    }
    EXPECT_GT(Hashed, 0);
}

} // namespace
} // namespace korvo::test
