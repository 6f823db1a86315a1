// The PNG lines of the shared test pictures' manifest: valid files load with the listed size and,
// where a hash is listed, the listed RGBA pixels; damaged ones end cleanly.
#include "io/png/png_internal.h"
#include "io/png/png_manifest_hash.h"

#include "support/picture_rgba.h"
#include "support/sha256.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

struct TManifestLine {
    std::string Path, Expect, Sha;
    int Width = -1, Height = -1;
};

std::vector<TManifestLine> PngLines(const std::string& Dir) {
    std::vector<TManifestLine> Lines;
    std::ifstream In(Dir + "/MANIFEST.tsv");
    std::string Line;
    std::getline(In, Line); // column names
    while (std::getline(In, Line)) {
        std::vector<std::string> Cols;
        std::stringstream ss(Line);
        for (std::string Col; std::getline(ss, Col, '\t');) Cols.push_back(Col);
        if (Cols.size() < 3 || Cols[1] != "png") continue;
        TManifestLine m;
        m.Path = Cols[0];
        m.Expect = Cols[2];
        if (Cols.size() > 3 && !Cols[3].empty()) m.Width = std::stoi(Cols[3]);
        if (Cols.size() > 4 && !Cols[4].empty()) m.Height = std::stoi(Cols[4]);
        if (Cols.size() > 6) m.Sha = Cols[6];
        Lines.push_back(m);
    }
    return Lines;
}

std::vector<uint8_t> ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

TEST(PngTestData, ManifestFilesLoadAsListed) {
    const auto Dir = TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "test data folder");
    const auto Lines = PngLines(*Dir);
    ASSERT_FALSE(Lines.empty());
    int Hashed = 0;
    for (const TManifestLine& m : Lines) {
        SCOPED_TRACE(m.Path + " (" + m.Expect + ")");
        const std::vector<uint8_t> Bytes = ReadFile(*Dir + "/" + m.Path);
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
            if (!m.Sha.empty()) {
                ExpectManifestHash(Picture, m.Path, m.Sha);
                ++Hashed;
            }
        }
    }
    EXPECT_GT(Hashed, 0);
}

} // namespace
} // namespace korvo::test
