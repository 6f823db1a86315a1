// The PNG lines of the shared test pictures' manifest: valid files load with the listed size and,
// where a hash is listed, the listed RGBA pixels; damaged ones end cleanly.
#include "io/png/png_internal.h"
#include "io/rgba_dump.h"

#include "support/file_bytes.h"
#include "support/manifest.h"
#include "support/picture_rgba.h"
#include "support/sha256.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo::test {
namespace {

TEST(PngTestData, ManifestFilesLoadAsListed) {
    const auto Dir = TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test data folder");
    const auto Lines = ManifestEntries(*Dir, "png");
    ASSERT_FALSE(Lines.empty());
    int Hashed = 0;
    for (const TManifestEntry& m : Lines) {
        SCOPED_TRACE(m.Path + " (" + m.Expect + ")");
        const std::vector<uint8_t> Bytes = ReadFileBytes(*Dir + "/" + m.Path);
        ASSERT_FALSE(Bytes.empty());
        for (uint8_t Native : {0, 1}) {
            TPicture Picture;
            TIOParams Params;
            Params.KeepNativeFormat = Native;
            TIOStatus Status;
            TProgressContext Context;
            Context.Status = &Status;
            ReadPngFromMemory(Bytes.data(), Bytes.size(), Picture, Params, Context);
            if (Status.StopFlag || Status.Partial) {
                EXPECT_FALSE(Status.Reason.empty());
            }
            if (m.Expect != "valid") continue; // damaged: ending cleanly is enough
            ASSERT_EQ(Status.StopFlag, 0) << Status.Reason;
            EXPECT_FALSE(Status.Partial) << Status.Reason;
            ASSERT_EQ(Picture.Width(), m.Width);
            ASSERT_EQ(Picture.Height(), m.Height);
            if (!m.RgbaSha256.empty()) {
                EXPECT_EQ(Sha256Hex(korvo::PictureToRGBA(Picture, /*ZeroTransparent=*/true)),
                          m.RgbaSha256);
                ++Hashed;
            }
        }
    }
    EXPECT_GT(Hashed, 0);
}

} // namespace
} // namespace korvo::test
