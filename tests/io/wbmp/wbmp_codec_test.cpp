// Wireless bitmap reader: multi-byte sizes, row padding, the 1-bit convention, and headers and
// rows the file cannot back, which fail without touching the picture or leaving stale rows.
#include "io/io_params.h"
#include "io/wbmp/wbmp_codec.h"

#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo::test {
namespace {

// Keeps the picture, params and status of one read together, so a test can check all three after
// Load returns.
struct TLoaded {
    std::unique_ptr<TPicture> Picture = std::make_unique<TPicture>();
    TIOParams Params;
    TIOStatus Status;
    // Folds the status into one comparable string: "ok", or "failed: " followed by the reason when
    // StopFlag is set.
    std::string Result() const { return Status.StopFlag ? "failed: " + Status.Reason : "ok"; }
};

// With Into, the reader fills that picture, so a test can check that a failed read leaves it
// untouched or that a re-read overwrites it. Params and status always land in r.
TLoaded Load(const std::vector<uint8_t>& Bytes, TPicture* Into = nullptr) {
    TLoaded r;
    TMemoryStream Stream(Bytes);
    TProgressContext Context;
    Context.Status = &r.Status;
    WbmpCodec().Read(Stream, Into ? *Into : *r.Picture, r.Params, Context);
    return r;
}

// Appends Fill copies of Value after the header. For example, the 300x2 case adds 76 bytes of
// 0xFF, two rows of 38 bytes.
std::vector<uint8_t> Concat(std::vector<uint8_t> Head, size_t Fill, uint8_t Value) {
    Head.insert(Head.end(), Fill, Value);
    return Head;
}

TEST(WbmpRead, SizesRowsAndFacts) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> File;
        int Width, Height;
        std::vector<uint8_t> Row0; // first bytes of the top picture row
    } Cases[] = {
        {"1x1 white", {0, 0, 1, 1, 0x80}, 1, 1, {0x80}},
        {"1x1 black", {0, 0, 1, 1, 0x00}, 1, 1, {0x00}},
        // 2 x 128 + 44 = 300: rows of 38 bytes; the bits past the right edge are cleared.
        {"300x2",
         Concat({0, 0, 0x82, 0x2C, 2}, 76, 0xFF),
         300,
         2,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x00}},
        {"9x2 padding", {0, 0, 9, 2, 0xAA, 0xC0, 0x55, 0x00}, 9, 2, {0xAA, 0x80, 0x00, 0x00}},
        {"four-byte height", Concat({0, 0, 1, 0x80, 0x80, 0x80, 0x03}, 3, 0x80), 1, 3, {0x80}},
    };
    // The size bytes keep their high bit set while more bytes follow. So 0x80 0x80 0x80 0x03 gives
    // a height of 3. In the 9x2 case the second byte 0xC0 keeps only its top bit, because only
    // pixel 9 lies on the row.
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TLoaded r = Load(c.File);
        ASSERT_EQ(r.Result(), "ok");
        TPicture& p = *r.Picture;
        ASSERT_EQ(p.PixelKind(), pk1g);
        EXPECT_EQ(p.Width(), c.Width);
        EXPECT_EQ(p.Height(), c.Height);
        const uint8_t* Row = p.RowPointer(0);
        // Only the first Row0.size() bytes of the top row are compared; in the 9x2 and 300x2
        // cases, those past the file's row bytes must be zero.
        EXPECT_EQ(std::vector<uint8_t>(Row, Row + c.Row0.size()), c.Row0);
        EXPECT_FALSE(p.HasAlphaPlane());
        EXPECT_EQ(r.Params.PixelWidth, c.Width);
        EXPECT_EQ(r.Params.PixelHeight, c.Height);
        EXPECT_EQ(r.Params.SampleBits, 1);
        EXPECT_EQ(r.Params.ChannelCount, 1);
        // Every case expects 300 in both resolution fields, whatever the picture size.
        EXPECT_EQ(r.Params.ResolutionX, 300);
        EXPECT_EQ(r.Params.ResolutionY, 300);
    }
}

// Bad headers and rows the file cannot back fail before the picture is touched.
TEST(WbmpRead, BadHeadersAndShortFilesFail) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> File;
        const char* Result;
    } Cases[] = {
        {"empty", {}, "failed: file ends inside the header"},
        {"type 1", {1, 0, 1, 1, 0x80}, "failed: not a type 0 wireless bitmap"},
        {"fixed header", {0, 0x20, 1, 1, 0x80}, "failed: unsupported wireless bitmap header"},
        {"zero width", {0, 0, 0, 1, 0x80}, "failed: zero width or height"},
        {"zero height", {0, 0, 1, 0}, "failed: zero width or height"},
        {"five-byte integer",
         {0, 0, 0x81, 0x80, 0x80, 0x80, 0x01, 1, 0},
         "failed: header integer longer than four bytes"},
        {"endless integer", {0, 0, 0xFF, 0xFF}, "failed: file ends inside the header"},
        {"huge",
         {0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0},
         "failed: picture too large"},
        {"rows missing",
         {0, 0, 16, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "failed: file ends before the last row"},
    };
    // The 16x3 case needs 2 bytes per row, 6 in all, but has 5. The huge case encodes 0xFF 0xFF
    // 0xFF 0x7F as 2^28 - 1 for each side. The zero-height case has no row bytes at all, yet must
    // fail on the size check, not the row check.
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        // Kept and Before are built the same way; only Kept is read into, so SamePixels shows a
        // failed read changed nothing.
        auto Kept = MakePicture(pk24RGB, 5, 4);
        auto Before = MakePicture(pk24RGB, 5, 4);
        TLoaded r = Load(c.File, Kept.get());
        EXPECT_EQ(r.Result(), c.Result);
        EXPECT_TRUE(SamePixels(*Kept, *Before));
    }
}

// A picture of the same size read again: every row comes from the new file.
TEST(WbmpRead, RereadLeavesNoStaleRows) {
    TPicture p;
    ASSERT_EQ(Load({0, 0, 8, 2, 0xFF, 0xFF}, &p).Result(), "ok");
    // Both files are 8x2, so the picture keeps its size. The second read must overwrite both rows
    // with 0x0F and 0x00 rather than keep the first file's 0xFF.
    ASSERT_EQ(Load({0, 0, 8, 2, 0x0F, 0x00}, &p).Result(), "ok");
    EXPECT_EQ(p.RowPointer(0)[0], 0x0F);
    EXPECT_EQ(p.RowPointer(1)[0], 0x00);
}

} // namespace
} // namespace korvo::test
