// The EXIF block carried as read: the edits a write makes (orientation, sizes, thumbnail, GPS)
// change only their own bytes in either byte order, damaged blocks are never read or written
// out of bounds, a TIFF file's camera directories become a block whose maker note still reads,
// and XMP's orientation is edited in place.
#include "io/exif/exif_block.h"
#include "io/exif/exif_edit.h"
#include "io/exif/exif_tags.h"
#include "io/exif/metadata_drop.h"
#include "io/tagdir/tiff_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace korvo {
namespace {

using namespace tiff;

constexpr uint16_t TagMakerNote = 37500;

/// Where the parts of a block made by MakeBlock lie.
struct TEditLayout {
    uint32_t Main = 0, Exif = 0, Gps = 0, Interop = 0, Second = 0;
    uint32_t Thumbnail = 0, ThumbnailSize = 0;
    uint32_t Note = 0; // offset of the maker note's bytes
};

/// The entries and values a camera writes, in either byte order: a main directory (Make,
/// Orientation, resolution), an EXIF directory with SHORT pixel dimensions, a maker note that
/// is a directory whose value offsets count from the TIFF header, an interoperability
/// directory, a GPS directory, and a second directory with a JPEG thumbnail at the end.
std::vector<uint8_t> MakeBlock(bool Little, TEditLayout& l, uint32_t NoteBase = 0) {
    TMemoryStream s;
    const uint8_t Header[8] = {Little ? uint8_t('I') : uint8_t('M'),
                               Little ? uint8_t('I') : uint8_t('M'),
                               Little ? uint8_t(42) : uint8_t(0),
                               Little ? uint8_t(0) : uint8_t(42),
                               0,
                               0,
                               0,
                               0};
    s.WriteExact(Header, 8);
    // Padding: the maker note lands at NoteBase when asked.
    if (NoteBase > 8) {
        const std::vector<uint8_t> Pad(NoteBase - 8, 0);
        s.WriteExact(Pad.data(), Pad.size());
    }
    TTiffDirectoryWriter Interop(s, Little);
    Interop.AddText(1, "R98");
    l.Interop = Interop.WriteDirectory(0);

    // The maker note: one SHORT inline, one ASCII value after the entries, its offset counted
    // from the TIFF header (as Canon and Panasonic notes do).
    TTiffDirectoryWriter Exif(s, Little);
    l.Note = Exif.AlignEven();
    std::vector<uint8_t> Note(2 + 2 * 12 + 4 + 8, 0);
    Exif.Put16(Note.data(), 2);
    Exif.Put16(Note.data() + 2, 1), Exif.Put16(Note.data() + 4, ttShort);
    Exif.Put32(Note.data() + 6, 1), Exif.Put16(Note.data() + 10, 42);
    Exif.Put16(Note.data() + 14, 2), Exif.Put16(Note.data() + 16, ttAscii);
    Exif.Put32(Note.data() + 18, 8), Exif.Put32(Note.data() + 22, l.Note + 30);
    std::memcpy(Note.data() + 30, "Sensor!", 8);
    Exif.AddBytes(TagMakerNote, ttUndefined, Note.data(), Note.size());
    Exif.AddRational(33434, 1, 60); // ExposureTime, stored as the camera did
    Exif.AddShort(40962, 4000);     // PixelXDimension
    Exif.AddShort(40963, 3000);     // PixelYDimension
    Exif.AddLong(40965, l.Interop);
    l.Exif = Exif.WriteDirectory(0);

    TTiffDirectoryWriter Gps(s, Little);
    Gps.AddText(1, "N");
    Gps.AddRationals(2, {{51, 1}, {45, 1}, {4467, 100}});
    l.Gps = Gps.WriteDirectory(0);

    TTiffDirectoryWriter Main(s, Little);
    Main.AddText(271, "Canon");
    Main.AddShort(274, 6);
    Main.AddRational(282, 72, 1);
    Main.AddLong(TagExifIfd, l.Exif);
    Main.AddLong(TagGpsIfd, l.Gps);
    int64_t Link = -1;
    l.Main = Main.WriteDirectory(0, &Link);
    Main.PatchLong(4, l.Main);

    TTiffDirectoryWriter Second(s, Little);
    Second.AddShort(259, 6);
    const std::vector<uint8_t> Thumbnail = {0xFF, 0xD8, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xD9};
    l.Thumbnail = Second.AlignEven();
    l.ThumbnailSize = uint32_t(Thumbnail.size());
    Second.WriteData(Thumbnail.data(), Thumbnail.size());
    Second.AddLong(513, l.Thumbnail);
    Second.AddLong(514, l.ThumbnailSize);
    l.Second = Second.WriteDirectory(0);
    Main.PatchLong(Link, l.Second);
    return s.Data();
}

TIOParams Parse(const std::vector<uint8_t>& Block) {
    TIOParams p;
    ReadExifTiffBlock(Block.data(), Block.size(), p);
    return p;
}

/// The value field of Tag in the directory at Dir, or 0.
size_t FieldOf(const std::vector<uint8_t>& b, bool Little, uint32_t Dir, uint16_t Tag) {
    auto U16 = [&](size_t p) { return Little ? b[p] | b[p + 1] << 8 : b[p] << 8 | b[p + 1]; };
    for (int i = 0; i < U16(Dir); ++i)
        if (U16(Dir + 2 + 12 * size_t(i)) == Tag) return Dir + 2 + 12 * size_t(i) + 8;
    return 0;
}

// Orientation, sizes (one past 16 bits: the SHORT becomes a LONG in its place) and the
// thumbnail: every other byte of the block stays, in both byte orders, and the block ends
// where the thumbnail began.
TEST(ExifEdit, EditsChangeOnlyTheirOwnBytes) {
    for (const bool Little : {true, false}) {
        SCOPED_TRACE(Little ? "II" : "MM");
        TEditLayout l;
        const std::vector<uint8_t> Original = MakeBlock(Little, l);
        std::vector<uint8_t> Block = Original;
        EditExifBlock(Block, {1, 70000, 3000, true});

        ASSERT_EQ(Block.size(), size_t(l.Thumbnail)) << "the thumbnail's bytes end the block";
        const size_t Orientation = FieldOf(Original, Little, l.Main, 274);
        const size_t X = FieldOf(Original, Little, l.Exif, 40962);
        const size_t Link = l.Main + 2 + 5 * 12;
        std::vector<size_t> Changed;
        for (size_t i = 0; i < Block.size(); ++i)
            if (Block[i] != Original[i]) Changed.push_back(i);
        for (const size_t i : Changed) {
            SCOPED_TRACE(i);
            const bool Allowed = (i >= Orientation && i < Orientation + 2) ||
                                 (i >= X - 6 && i < X - 4) || // the type: SHORT to LONG
                                 (i >= X && i < X + 4) || (i >= Link && i < Link + 4) ||
                                 i >= l.Second; // the zeroed second directory
            EXPECT_TRUE(Allowed);
        }
        const TIOParams p = Parse(Block);
        EXPECT_EQ(p.TiffOrientation, 1);
        EXPECT_EQ(p.ExifPixelXDimension, 70000);
        EXPECT_EQ(p.ExifPixelYDimension, 3000);
        EXPECT_EQ(p.ExifMake, "Canon");
        EXPECT_EQ(p.GpsLatitudeRef, "N");
        EXPECT_EQ(p.ExifMakerNote, Parse(Original).ExifMakerNote);

        // Edits that change nothing leave every byte.
        std::vector<uint8_t> Same = Original;
        EditExifBlock(Same, {6, 4000, 3000, false});
        EXPECT_EQ(Same, Original);
    }
}

// GPS leaves the block: the pointer goes, the entries after it move up, the directory and its
// values are zeroed; everything else still reads.
TEST(ExifEdit, GpsLeavesNoTrace) {
    for (const bool Little : {true, false}) {
        SCOPED_TRACE(Little ? "II" : "MM");
        TEditLayout l;
        const std::vector<uint8_t> Original = MakeBlock(Little, l);
        std::vector<uint8_t> Block = Original;
        DropExifBlockGps(Block);
        ASSERT_EQ(Block.size(), Original.size());
        // From the end of the EXIF directory (five entries) to the end of the GPS one (two):
        // the latitude's values, then the directory.
        EXPECT_TRUE(std::all_of(Block.begin() + l.Exif + 2 + 5 * 12 + 4,
                                Block.begin() + l.Gps + 2 + 2 * 12 + 4,
                                [](uint8_t b) { return b == 0; }));
        const TIOParams p = Parse(Block);
        EXPECT_TRUE(p.GpsLatitudeRef.empty());
        EXPECT_EQ(p.GpsLatitude[2], 0);
        EXPECT_EQ(p.ExifMake, "Canon");
        EXPECT_EQ(p.TiffOrientation, 6);
        EXPECT_DOUBLE_EQ(p.ExifExposureTime, 1.0 / 60);
        EXPECT_EQ(p.ExifMakerNote, Parse(Original).ExifMakerNote);
        TSpanStream s(Block.data(), Block.size());
        TTiffDirectory Main;
        ASSERT_TRUE(Main.Load(s, 0, l.Main, Little));
        EXPECT_EQ(Main.Entries().size(), 4u);
        EXPECT_FALSE(Main.Has(TagGpsIfd));
        EXPECT_EQ(Main.NextOffset(), l.Second) << "the link moved with the entries";
    }
}

/// Puts a 32-bit value in the block's byte order.
void Put32(std::vector<uint8_t>& b, bool Little, size_t At, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[At + size_t(Little ? i : 3 - i)] = uint8_t(v >> (8 * i));
}

// Damaged blocks: the edits stay inside the block, never zero what another directory uses,
// and never make it larger.
TEST(ExifEdit, DamagedBlocksAreEditedWithinBounds) {
    const bool Little = true;
    TEditLayout l;
    const std::vector<uint8_t> Good = MakeBlock(Little, l);
    using TDamage = void (*)(std::vector<uint8_t>&, const TEditLayout&);
    const struct {
        const char* Name;
        TDamage Damage;
        bool MakeKept; // the Make text reads after every edit
    } Cases[] = {
        {"thumbnail directory is the main one",
         [](auto& b, const TEditLayout& l) { Put32(b, true, l.Main + 2 + 5 * 12, l.Main); }, true},
        {"thumbnail directory is the EXIF one",
         [](auto& b, const TEditLayout& l) { Put32(b, true, l.Main + 2 + 5 * 12, l.Exif); }, true},
        {"thumbnail over the main directory",
         [](auto& b, const TEditLayout& l) { Put32(b, true, FieldOf(b, true, l.Second, 513), 8); },
         true},
        {"thumbnail past the end",
         [](auto& b, const TEditLayout& l) {
             Put32(b, true, FieldOf(b, true, l.Second, 513), 0xFFFFFFF0);
         },
         true},
        {"GPS pointer at the EXIF directory",
         [](auto& b, const TEditLayout& l) {
             Put32(b, true, FieldOf(b, true, l.Main, TagGpsIfd), l.Exif);
         },
         true},
        {"GPS pointer past the end",
         [](auto& b, const TEditLayout& l) {
             Put32(b, true, FieldOf(b, true, l.Main, TagGpsIfd), 0x7FFFFFFF);
         },
         true},
        {"GPS values over the main directory",
         [](auto& b, const TEditLayout& l) { Put32(b, true, FieldOf(b, true, l.Gps, 2), l.Main); },
         true},
        {"huge count in the main directory",
         [](auto& b, const TEditLayout& l) { b[l.Main] = 0xFF, b[l.Main + 1] = 0xFF; }, false},
        {"huge count in the EXIF directory",
         [](auto& b, const TEditLayout& l) { b[l.Exif] = 0xFF, b[l.Exif + 1] = 0xFF; }, true},
        {"block cut before the main directory's link",
         [](auto& b, const TEditLayout& l) { b.resize(l.Main + 2 + 5 * 12 + 2); }, true},
        {"block of the header only", [](auto& b, const TEditLayout&) { b.resize(8); }, false},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> Block = Good;
        c.Damage(Block, l);
        const size_t Before = Block.size();
        EditExifBlock(Block, {1, 100, 200, true});
        DropExifBlockGps(Block);
        EXPECT_LE(Block.size(), Before);
        if (c.MakeKept) {
            EXPECT_EQ(Parse(Block).ExifMake, "Canon");
        }
    }

    // Random damage: every edit ends within the block.
    std::mt19937 Random(2024);
    for (int Round = 0; Round < 2000; ++Round) {
        std::vector<uint8_t> Block = Good;
        for (int i = 1 + int(Random() % 6); i > 0; --i)
            Block[8 + Random() % (Block.size() - 8)] = uint8_t(Random());
        const size_t Before = Block.size();
        EditExifBlock(Block, {int(Random() % 9), int(Random() % 70000), 7, Random() % 2 == 0});
        DropExifBlockGps(Block);
        ASSERT_LE(Block.size(), Before);
    }
}

// The block of a TIFF file's camera directories: image-data tags left out, values as stored,
// and a maker note whose offsets count from the file's start still reads the same after the
// move.
TEST(ExifEdit, TiffMetadataBecomesABlockWithItsMakerNote) {
    for (const bool Little : {true, false}) {
        SCOPED_TRACE(Little ? "II" : "MM");
        TEditLayout l;
        // The note far from where it lands in the block.
        std::vector<uint8_t> File = MakeBlock(Little, l, 5000);
        TSpanStream s(File.data(), File.size());
        TTiffDirectory Main;
        ASSERT_TRUE(Main.Load(s, 0, l.Main, Little));
        const std::vector<uint8_t> Block = CopyExifBlock(s, Main);
        ASSERT_FALSE(Block.empty());
        EXPECT_LT(Block.size(), 1000u);
        EXPECT_TRUE(IsExifTiffBlock(Block.data(), Block.size()));
        const TIOParams Was = Parse(File), Now = Parse(Block);
        EXPECT_EQ(Now.ExifMake, "Canon");
        EXPECT_EQ(Now.TiffOrientation, 6);
        EXPECT_DOUBLE_EQ(Now.ExifExposureTime, 1.0 / 60);
        EXPECT_EQ(Now.GpsLatitudeRef, "N");
        ASSERT_FALSE(Was.ExifMakerNote.empty());
        EXPECT_EQ(Now.ExifMakerNoteRaw, 0) << "the moved note is still a readable directory";
        EXPECT_EQ(Now.ExifMakerNote, Was.ExifMakerNote);
        // The thumbnail directory is no metadata of the image.
        TSpanStream b(Block.data(), Block.size());
        bool BlockLittle;
        uint32_t First;
        TTiffDirectory BlockMain;
        ASSERT_TRUE(ReadTiffHeader(b, 0, BlockLittle, First));
        EXPECT_EQ(BlockLittle, Little);
        ASSERT_TRUE(BlockMain.Load(b, 0, First, Little));
        EXPECT_EQ(BlockMain.NextOffset(), 0u);
    }
}

TEST(ExifEdit, XmpOrientationIsEditedInPlace) {
    const struct {
        const char* In;
        const char* Out;
    } Cases[] = {
        {R"(<rdf:Description xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Orientation="6"/>)",
         R"(<rdf:Description xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Orientation="1"/>)"},
        {"<tiff:Orientation> 8 </tiff:Orientation><tiff:Make>X</tiff:Make>",
         "<tiff:Orientation> 1 </tiff:Orientation><tiff:Make>X</tiff:Make>"},
        {R"(<x xmlns:t="http://ns.adobe.com/tiff/1.0/" t:Orientation = '3' tiff:Orientation="3"/>)",
         R"(<x xmlns:t="http://ns.adobe.com/tiff/1.0/" t:Orientation = '1' tiff:Orientation="3"/>)"},
        {R"(<x exif:Orientation="6" tiff:OrientationX="6"/><tiff:Orientation/>)",
         R"(<x exif:Orientation="6" tiff:OrientationX="6"/><tiff:Orientation/>)"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.In);
        EXPECT_EQ(XmpWithOrientation(c.In, 1), c.Out);
    }
}

} // namespace
} // namespace korvo
