// Value conversions of the EXIF fields.
#include "io/exif/exif_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvo::exif {
namespace {

TEST(ExifValues, DoubleToRationalTable) {
    const struct {
        double Value;
        int64_t Numerator;
        uint32_t Denominator;
        bool Signed = true;
    } Cases[] = {
        {1.0 / 3, 333333, 1000000},
        {5000.5, 500050000, 100000}, // one division: 5000.5e6 passes 2147483640
        {0, 0, 1000000},
        {-0.7, -700000, 1000000}, // signed numerator for ExposureBiasValue and friends
        {-5000.5, -500050000, 100000},
        {0.0000005, 0, 1000000},                        // 0.5 rounds to the even 0
        {0.0000015, 2, 1000000},                        // 1.5 rounds to the even 2
        {2147483640.5, 2147483640, 1},                  // denominator 1: ties to even
        {3e9, std::numeric_limits<int32_t>::max(), 1},  // too large: nearest representable
        {-3e9, std::numeric_limits<int32_t>::min(), 1}, // and never a denominator of 0
        {std::nan(""), 0, 1},
        {3e9, 3000000000, 1, false}, // RATIONAL holds up to 4294967295
        {5e9, 4294967295, 1, false},
        {-1, 0, 1000000, false},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Value);
        const TRational32 r = DoubleToRational(c.Value, c.Signed);
        EXPECT_EQ(r.Numerator, c.Numerator);
        EXPECT_EQ(r.Denominator, c.Denominator);
    }
}

TEST(ExifValues, RationalToDoubleIsSigned) {
    EXPECT_DOUBLE_EQ(RationalToDouble(1, 4), 0.25);
    EXPECT_DOUBLE_EQ(RationalToDouble(0xFFFFFFFFu, 1), -1.0); // two's complement numerator
    EXPECT_DOUBLE_EQ(RationalToDouble(uint32_t(-700000), 1000000), -0.7);
    EXPECT_DOUBLE_EQ(RationalToDouble(7, 0), 7.0); // zero denominator counts as 1
    // What the writer makes the reader gets back.
    for (double v : {-2.5, 0.025, 111.2610442, 51.7624, 1e-6})
        EXPECT_NEAR(RationalToDouble(uint32_t(DoubleToRational(v).Numerator),
                                     DoubleToRational(v).Denominator),
                    v, 1e-6);
}

TEST(ExifValues, GpsVersionBothWays) {
    const uint8_t Bytes[4] = {2, 2, 0, 0};
    EXPECT_EQ(GpsVersionToText(Bytes, 4), "2.2.0.0");
    const struct {
        const char* Text;
        std::array<uint8_t, 4> Bytes;
    } Cases[] = {
        {"2.2.0.0", {2, 2, 0, 0}}, {"2.3", {2, 3, 0, 0}},       {"x.1.y.9", {0, 1, 0, 9}},
        {"", {0, 0, 0, 0}},        {"2.2.0.0.7", {2, 2, 0, 0}},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(GpsVersionToBytes(c.Text), c.Bytes);
    }
}

TEST(ExifValues, UserCommentAndXpTexts) {
    std::string Code, Comment;
    const std::vector<uint8_t> Tag = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'};
    SplitUserComment(Tag, Code, Comment);
    EXPECT_EQ(Code, std::string("ASCII\0\0\0", 8));
    EXPECT_EQ(Comment, "hi");
    EXPECT_EQ(JoinUserComment(Code, Comment), Tag);
    EXPECT_TRUE(JoinUserComment(Code, "").empty());
    SplitUserComment({}, Code, Comment);
    EXPECT_TRUE(Code.empty() && Comment.empty());

    const std::u16string Text = u"Título 水印";
    const std::vector<uint8_t> Bytes = XpTextToBytes(Text);
    EXPECT_EQ(Bytes.size(), Text.size() * 2 + 2);
    EXPECT_EQ(XpTextFromBytes(Bytes), Text);
    EXPECT_EQ(XpTextFromBytes({'a', 0, 'b'}), u"a"); // an odd last byte is dropped

    EXPECT_EQ(DecimalTextToByte("1"), 1);
    EXPECT_EQ(DecimalTextToByte(std::string(1, '\1')), 1);
    EXPECT_EQ(DecimalTextToByte("0"), 0);
    EXPECT_EQ(ByteToDecimalText(1), "1");
}

} // namespace
} // namespace korvo::exif
