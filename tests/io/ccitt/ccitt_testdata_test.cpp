// Decodes the fax strips of the shared TIFF samples (made by other writers) and compares
// the pixels with the published hashes. A minimal directory walk finds the strips; the
// TIFF reader proper is tested elsewhere.
#include "io/ccitt/ccitt.h"
#include "support/file_bytes.h"
#include "support/manifest.h"
#include "support/sha256.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace korvo {
namespace {

/// The first directory's tags as arrays of numbers (SHORT and LONG values only).
class TMiniTiff {
public:
    explicit TMiniTiff(std::vector<uint8_t> Bytes) : FBytes(std::move(Bytes)) {
        // Byte 0 selects the byte order ('I' little-endian, 'M' big-endian) and bytes 4 to 7 give
        // the first directory's offset; the two bytes between are not checked.
        if (FBytes.size() < 8 || (FBytes[0] != 'I' && FBytes[0] != 'M')) return;
        FBig = FBytes[0] == 'M';
        const uint32_t Ifd = U32(4);
        if (Ifd + 2 > FBytes.size()) return;
        const uint32_t Count = U16(Ifd);
        // Entries are 12 bytes (tag, type, count, value or offset), and reading stops at the first
        // entry that does not fit inside the file.
        for (uint32_t i = 0; i < Count && Ifd + 2 + (i + 1) * 12 <= FBytes.size(); ++i) {
            const uint32_t e = Ifd + 2 + i * 12;
            const uint16_t Type = U16(e + 2);
            const uint32_t n = U32(e + 4);
            // TIFF type 3 is SHORT and type 4 is LONG; entries of any other type are skipped.
            const uint32_t Size = Type == 3 ? 2 : Type == 4 ? 4 : 0;
            if (Size == 0 || n > FBytes.size()) continue;
            // Values that fit in four bytes sit in the entry's own value field, otherwise that
            // field is an offset; two SHORTs are inline, while three SHORTs or two LONGs are not.
            const uint32_t At = n * Size <= 4 ? e + 8 : U32(e + 8);
            // Summed in 64 bits so that a large offset cannot wrap past the size check.
            if (At + uint64_t(n) * Size > FBytes.size()) continue;
            // A tag that appears twice gets its values appended after the first entry's values.
            auto& Values = FTags[U16(e)];
            for (uint32_t k = 0; k < n; ++k)
                Values.push_back(Size == 2 ? U16(At + 2 * k) : U32(At + 4 * k));
        }
    }

    uint32_t Tag(uint16_t Id, uint32_t Default) const {
        auto It = FTags.find(Id);
        // Tags with no entry, or an entry with no values, give Default.
        return It == FTags.end() || It->second.empty() ? Default : It->second[0];
    }
    std::vector<uint32_t> Tags(uint16_t Id) const {
        auto It = FTags.find(Id);
        return It == FTags.end() ? std::vector<uint32_t>() : It->second;
    }
    const std::vector<uint8_t>& Bytes() const { return FBytes; }

private:
    // Callers must keep At + 1 inside FBytes; there is no bounds check here.
    uint32_t U16(uint32_t At) const {
        return FBig ? (FBytes[At] << 8) | FBytes[At + 1] : FBytes[At] | (FBytes[At + 1] << 8);
    }
    uint32_t U32(uint32_t At) const {
        return FBig ? (U16(At) << 16) | U16(At + 2) : U16(At) | (U16(At + 2) << 16);
    }

    std::vector<uint8_t> FBytes;
    bool FBig = false;
    std::map<uint16_t, std::vector<uint32_t>> FTags;
};

/// rgba_sha256 of each TIFF manifest line, by path.
std::map<std::string, std::string> ManifestHashes(const std::string& Dir) {
    std::map<std::string, std::string> Out;
    // A path listed twice keeps the hash of its last line.
    for (const test::TManifestEntry& Entry : test::ManifestEntries(Dir, "tiff"))
        Out[Entry.Path] = Entry.RgbaSha256;
    return Out;
}

struct TSample {
    const char* Path;
    bool Valid; // decodes completely; false: questionable, only has to end cleanly
    bool Hash;  // compare with the published hash (skipped for the largest pages)
};

TEST(CcittTestData, FaxStripsOfSharedTiffSamplesDecodeToPublishedPixels) {
    const auto Dir = test::TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "shared test data");
    const auto Hashes = ManifestHashes(*Dir);
    const TSample Samples[] = {
        {"tiff/ir-fax4.tiff", true, true},              // group 4, BlackIsZero
        {"tiff/pil-g4-fillorder-test.tif", true, true}, // group 4, FillOrder 2
        {"tiff/pil-compression.tif", true, true},       // modified Huffman
        {"tiff/pil-hopper_g4.tif", true, true},
        {"tiff/pil-g4_orientation_1.tif", true, true},
        {"tiff/tif-testfax4.tiff", true, true}, // codes against zero-length reference runs
        {"tiff/pil-pport_g4.tif", true, false},
        {"tiff/pil-g4-multi.tiff", true, false},
        {"tiff/tif-testfax3_bug54_1dnoEOL.tif", false, false}, // group 3 1-D without EOLs
        {"tiff/tif-testfax3_bug_513.tiff", false, false},
    };
    for (const TSample& s : Samples) {
        SCOPED_TRACE(s.Path);
        const TMiniTiff Tiff(test::ReadFileBytes(*Dir + "/" + s.Path));
        // These are the standard TIFF tags ImageWidth, ImageLength and Compression, where 2 means
        // modified Huffman, 3 group 3 and 4 group 4.
        const uint32_t Width = Tiff.Tag(256, 0), Height = Tiff.Tag(257, 0);
        const uint32_t Compression = Tiff.Tag(259, 0);
        ASSERT_TRUE(Width > 0 && Height > 0 && Compression >= 2 && Compression <= 4);
        TFaxOptions Options;
        Options.Scheme = Compression == 2         ? TFaxScheme::ModifiedHuffman
                         : Compression == 4       ? TFaxScheme::Group4
                         : (Tiff.Tag(292, 0) & 1) ? TFaxScheme::Group3TwoD
                                                  : TFaxScheme::Group3OneD;
        // FillOrder (tag 266) of 2 stores the first bit in the low bit of each byte; if the tag is
        // absent, it defaults to 1.
        Options.LsbFirst = Tiff.Tag(266, 1) == 2;
        // RowsPerStrip defaults to the whole height and is capped at it.
        const uint32_t RowsPerStrip = std::min(Tiff.Tag(278, Height), Height);
        const auto Offsets = Tiff.Tags(273), Counts = Tiff.Tags(279);
        ASSERT_EQ(Offsets.size(), Counts.size());
        // There must be one strip per RowsPerStrip rows, rounded up; for example, height 100 with
        // 30 rows per strip needs 4 strips, and the last one holds 10 rows.
        ASSERT_EQ(Offsets.size(), (Height + RowsPerStrip - 1) / RowsPerStrip);

        const size_t Stride = (Width + 7) / 8;
        std::vector<uint8_t> Picture(Stride * Height);
        const auto Start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < Offsets.size(); ++i) {
            const uint32_t y = static_cast<uint32_t>(i) * RowsPerStrip;
            const uint32_t Rows = std::min(RowsPerStrip, Height - y);
            ASSERT_LE(uint64_t(Offsets[i]) + Counts[i], Tiff.Bytes().size());
            const auto Strip = std::span(Tiff.Bytes()).subspan(Offsets[i], Counts[i]);
            const TFaxDecodeResult r = DecodeFax(Strip, Options, Width, Rows,
                                                 std::span(Picture).subspan(y * Stride), Stride);
            // Questionable samples are decoded only to show that they end cleanly; their status is
            // not checked.
            if (s.Valid) {
                EXPECT_EQ(r.Status, TFaxStatus::Ok) << "strip " << i << ": " << r.Reason;
                EXPECT_EQ(r.Rows, Rows);
            }
        }
        const double Ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start)
                .count();
        // The decoding time is recorded as a test property for the report, not asserted.
        RecordProperty(std::string(s.Path) + " ms", std::to_string(Ms));

        const auto Hash = Hashes.find(s.Path);
        // Hashing is skipped when the sample opts out, the manifest lacks the path, or its hash is
        // empty.
        if (!s.Hash || Hash == Hashes.end() || Hash->second.empty()) continue;
        // The decoded bit is the sample value: black under WhiteIsZero, white under BlackIsZero.
        const bool OneIsBlack = Tiff.Tag(262, 0) != 1;
        // Every channel starts at 255, opaque white, and black pixels only get their colour bytes
        // zeroed, so alpha stays 255.
        std::vector<uint8_t> Rgba(size_t(Width) * Height * 4, 255);
        uint8_t* p = Rgba.data();
        for (uint32_t y = 0; y < Height; ++y)
            for (uint32_t x = 0; x < Width; ++x, p += 4) {
                // Pixel x is bit 7 - x % 8 of byte x / 8, first pixel in the top bit.
                const bool One = (Picture[y * Stride + x / 8] >> (7 - x % 8)) & 1;
                if (One == OneIsBlack) p[0] = p[1] = p[2] = 0;
            }
        EXPECT_EQ(test::Sha256Hex(Rgba), Hash->second);
    }
}

} // namespace
} // namespace korvo
