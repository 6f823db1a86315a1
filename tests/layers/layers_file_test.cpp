// The layers file: round trip of every field and picture, old versions, damaged files.
#include "layers/layer_view.h"

#include "support/picture_builders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvo {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, named from the random seed and the test name, so runs
// and tests never share a file; TearDown deletes the whole folder.
class LayersFileTest : public testing::Test {
protected:
    void SetUp() override {
        Folder =
            fs::temp_directory_path() /
            ("korvo-layers-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Folder);
        File = (Folder / "WMtemp.lyr").string();
    }
    void TearDown() override { fs::remove_all(Folder); }

    // Reads the whole saved file as raw bytes so tests can inspect or patch exact offsets.
    std::vector<uint8_t> Bytes() {
        std::ifstream In(File, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
    }
    // Truncates the file before writing, so shorter damaged data never leaves old bytes behind.
    void Rewrite(const std::vector<uint8_t>& Data) {
        std::ofstream Out(File, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
    }

    fs::path Folder;
    std::string File;
};

// A preview-like view: a photo as layer 0 and a watermark with alpha and every field set.
void BuildView(TLayerView& View) {
    View.Picture().CopyFrom(*test::MakePicture(pk24RGB, 25, 18));
    View.AddLayer();
    View.Picture().CopyFrom(*test::MakePicture(pk8p, 7, 5));
    View.Picture().SetPaletteEntry(9, MakeRGB(1, 2, 3));
    // One alpha value of 40 at row 2, column 3; the plane is then marked as not all opaque, and
    // both facts must survive.
    View.Picture().AlphaPlane()->RowPointer(2)[3] = 40;
    View.Picture().AlphaPlane()->SetAlphaAllOpaque(false);
    TLayer& Mark = View.CurrentLayer();
    Mark.Visible = false, Mark.FrameVisible = false, Mark.Opacity = 99;
    Mark.Left = -4, Mark.Top = 11, Mark.ClipToBase = true, Mark.Fixed = true;
    Mark.Magnifier = true, Mark.Magnification = 3.5, Mark.MagnifierShape = 1;
    Mark.MagnifierSource = 0, Mark.BlendMode = 2, Mark.DisplayWidth = 14;
    Mark.DisplayHeight = 10, Mark.ScaleFilter = rfLanczos3, Mark.UseScaleFilter = true;
    Mark.Name = "水印", Mark.ExtraData = {1, 2, 3}, Mark.IsMaskLayer = false;
    Mark.Selectable = true, Mark.DimOutside = true;
    Mark.DrawnBox = TRect{1, 2, 3, 4};
}

// Target starts with four layers; a successful load replaces them all with the file's two and
// restores the current index.
TEST_F(LayersFileTest, RoundTripRestoresEveryFieldAndPicture) {
    TLayerView Source;
    BuildView(Source);
    ASSERT_TRUE(Source.SaveLayersFile(File));
    EXPECT_EQ(Source.CurrentLayerIndex(), 1);

    TLayerView Target;
    for (int i = 0; i < 3; ++i) Target.AddLayer();
    ASSERT_TRUE(Target.LoadLayersFile(File));
    ASSERT_EQ(Target.LayerCount(), 2);
    EXPECT_EQ(Target.CurrentLayerIndex(), 1);
    const TLayer& a = Source.GetLayer(1);
    const TLayer& b = Target.GetLayer(1);
    EXPECT_EQ(b.Visible, a.Visible);
    EXPECT_EQ(b.FrameVisible, a.FrameVisible);
    EXPECT_EQ(b.Opacity, 99);
    EXPECT_EQ(b.Left, -4);
    EXPECT_EQ(b.Top, 11);
    EXPECT_TRUE(b.ClipToBase && b.Fixed && b.Magnifier && b.DimOutside && b.UseScaleFilter);
    EXPECT_EQ(b.Magnification, 3.5);
    EXPECT_EQ(b.MagnifierShape, 1);
    EXPECT_EQ(b.MagnifierSource, 0);
    EXPECT_EQ(b.BlendMode, 2);
    EXPECT_EQ(b.DisplayWidth, 14);
    EXPECT_EQ(b.DisplayHeight, 10);
    EXPECT_EQ(b.ScaleFilter, rfLanczos3);
    EXPECT_EQ(b.Name, "水印");
    EXPECT_EQ(b.ExtraData, (std::vector<uint8_t>{1, 2, 3}));
    // DrawnBox was set to 1, 2, 3, 4 but comes back empty, so it is not kept in the file.
    EXPECT_EQ(b.DrawnBox, TRect{});
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(test::SamePixels(*Source.GetLayer(i).Picture, *Target.GetLayer(i).Picture));
    }
    TPicture& Mark = *Target.GetLayer(1).Picture;
    EXPECT_EQ(Mark.PaletteEntry(9), MakeRGB(1, 2, 3));
    ASSERT_TRUE(Mark.HasAlphaPlane());
    EXPECT_EQ(Mark.AlphaPlane()->RowPointer(2)[3], 40);
    EXPECT_FALSE(Mark.AlphaPlane()->AlphaAllOpaque());
}

// The header is 25 bytes: the 13-byte magic, a 4-byte version at 13, a 4-byte code at 17, and the
// 4-byte layer count at 21.
TEST_F(LayersFileTest, SingleLayerFileLayout) {
    TLayerView Source;
    Source.Picture().Define(2, 2, pk24RGB);
    ASSERT_TRUE(Source.SaveLayersFile(File));
    std::vector<uint8_t> b = Bytes();
    ASSERT_GT(b.size(), 25u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 13), "PICTURELAYERS");
    EXPECT_EQ(b[13], 6); // version
    EXPECT_EQ((std::vector<uint8_t>(b.begin() + 17, b.begin() + 25)),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0})); // code -1, 1 layer
    // The record starts at 25; an empty name is the four bytes 0, 0, 0, 0 after the filter
    // fields, at record offset 38. The record is 57 bytes.
    EXPECT_EQ((std::vector<uint8_t>(b.begin() + 25 + 38, b.begin() + 25 + 42)),
              (std::vector<uint8_t>{0, 0, 0, 0}));
    uint32_t Offset;
    std::memcpy(&Offset, b.data() + 25 + 49, 4);
    // The payload offset sits at record offset 49; with one 57-byte record, the payload begins
    // right after it at 82.
    EXPECT_EQ(Offset, 25u + 57u);
    // The payload: its size, then a zlib stream (0x78 header).
    EXPECT_EQ(b[Offset + 4], 0x78);
}

// The two-layer file is rebuilt as version 2 by hand to check that loading an older layout works.
TEST_F(LayersFileTest, OldVersionKeepsFieldsItDoesNotHold) {
    TLayerView Source;
    Source.Picture().Define(3, 3, pk24RGB);
    Source.AddLayer();
    ASSERT_TRUE(Source.SaveLayersFile(File));
    // Re-encode as version 2: drop the fields introduced later from both records.
    std::vector<uint8_t> v6 = Bytes(), v2(v6.begin(), v6.begin() + 25);
    v2[13] = 2;
    const size_t Record6 = 57, Record2 = 43;
    for (size_t i = 0; i < 2; ++i) {
        const uint8_t* r = v6.data() + 25 + i * Record6;
        // A version-2 record is 26 + 9 + 8 = 43 bytes: it drops record byte 26 and bytes 36 to 48
        // of the 57-byte record, and keeps the last eight bytes, which start with the payload
        // offset.
        v2.insert(v2.end(), r, r + 26);                    // through MagnifierShape
        v2.insert(v2.end(), r + 27, r + 36);               // BlendMode, display size
        v2.insert(v2.end(), r + Record6 - 8, r + Record6); // offset, patched below
    }
    const size_t PayloadStart6 = 25 + 2 * Record6;
    // The payloads now start 2 x (57 - 43) = 28 bytes earlier (139 instead of 167), so each stored
    // offset, now at record offset 35, is reduced by 28.
    const size_t Shift = PayloadStart6 - (25 + 2 * Record2);
    v2.insert(v2.end(), v6.begin() + long(PayloadStart6), v6.end());
    for (size_t i = 0; i < 2; ++i) {
        uint32_t Offset;
        std::memcpy(&Offset, v2.data() + 25 + i * Record2 + 35, 4);
        Offset -= uint32_t(Shift);
        std::memcpy(v2.data() + 25 + i * Record2 + 35, &Offset, 4);
    }
    Rewrite(v2);

    TLayerView Target;
    Target.Picture().Define(3, 3, pk24RGB);
    // Name and Selectable are not in a version-2 record, so the loader must leave the existing
    // layer 0's values in place.
    Target.GetLayer(0).Name = "kept";
    Target.GetLayer(0).Selectable = false;
    ASSERT_TRUE(Target.LoadLayersFile(File));
    EXPECT_EQ(Target.LayerCount(), 2);
    EXPECT_EQ(Target.GetLayer(0).Name, "kept");
    EXPECT_FALSE(Target.GetLayer(0).Selectable);
}

TEST_F(LayersFileTest, DamagedFilesAreRefusedAndLeaveTheViewAlone) {
    TLayerView Source;
    BuildView(Source);
    ASSERT_TRUE(Source.SaveLayersFile(File));
    const std::vector<uint8_t> Good = Bytes();
    // Copies the good file and overwrites bytes starting at Offset, so each case damages exactly
    // one spot.
    auto With = [&](size_t Offset, std::vector<uint8_t> Value) {
        std::vector<uint8_t> b = Good;
        std::copy(Value.begin(), Value.end(), b.begin() + long(Offset));
        return b;
    };
    struct Case {
        const char* Name;
        std::vector<uint8_t> Data;
    } Cases[] = {
        {"last magic byte", With(12, {'X'})},
        {"version 0", With(13, {0, 0, 0, 0})},
        {"huge count", With(21, {0xFF, 0xFF, 0xFF, 0x0F})},
        {"negative count", With(21, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"truncated record", std::vector<uint8_t>(Good.begin(), Good.begin() + 60)},
        {"payload offset beyond the file", With(25 + 49, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"truncated payload", std::vector<uint8_t>(Good.begin(), Good.end() - 30)},
        {"damaged zlib data", With(Good.size() - 40, {0xDE, 0xAD, 0xBE, 0xEF, 0, 0})},
        {"empty file", {}},
    };
    // For every case the load must fail with a reason and leave the target's two layers, the
    // opacity of 12 and layer 0's pixels as they were.
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        Rewrite(c.Data);
        TLayerView Target;
        Target.Picture().CopyFrom(*test::MakePicture(pk24RGB, 4, 4));
        Target.AddLayer();
        Target.CurrentLayer().Opacity = 12;
        std::string Reason;
        EXPECT_FALSE(Target.LoadLayersFile(File, &Reason));
        EXPECT_FALSE(Reason.empty());
        EXPECT_EQ(Target.LayerCount(), 2);
        EXPECT_EQ(Target.GetLayer(1).Opacity, 12);
        EXPECT_TRUE(
            test::SamePixels(*Target.GetLayer(0).Picture, *test::MakePicture(pk24RGB, 4, 4)));
    }
    std::string Reason;
    TLayerView Target;
    // A file that does not exist fails the same way and still fills in a reason.
    EXPECT_FALSE(Target.LoadLayersFile((Folder / "missing.lyr").string(), &Reason));
    EXPECT_FALSE(Reason.empty());
}

} // namespace
} // namespace korvo
