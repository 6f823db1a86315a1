// The window's Chinese for the reasons of failed, skipped and partly read pictures: phrases,
// details carried over, unknown parts kept, and every reason the readers give for the damaged
// test pictures.
#include "app/tool/reason_text.h"

#include "io/image_io.h"
#include "support/manifest.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

TEST(ReasonTextTest, PhrasesDetailsAndUnknownParts) {
    struct TCase {
        const char* English;
        const char* Chinese;
    } Cases[] = {
        {"cannot read: file is truncated", "无法读取: 文件不完整"},
        {"the output would replace the picture itself", "输出文件会覆盖原图片"},
        // Numbers after a phrase and details inside one are carried over.
        {"cannot read: unsupported bit count 7", "无法读取: 不支持的位深度 7"},
        {"unsupported BMP compression 3 with 16 bits per pixel",
         "不支持的 BMP 压缩方式 3 (每像素 16 位)"},
        {"the watermark layers reach too far: the output would be 40000 x 30 pixels",
         "水印图层超出图片太多: 输出图片将有 40000 x 30 像素"},
        {"'/srv/out' is no folder", "'/srv/out' 不是文件夹"},
        {"WebP pictures are at most 16383 pixels wide and high; this one is 20000 x 9",
         "WebP 图片的宽和高最多 16383 像素, 这张是 20000 x 9"},
        // The longest phrase wins; details can change places; none spans a ": ".
        {"not enough memory for the file", "内存不足, 无法读入文件"},
        {"Corrupt JPEG data: 12 extraneous bytes before marker 0xd9",
         "JPEG 数据损坏: 标记 0xd9 之前有 12 个多余字节"},
        // The system's words, capitalised or not.
        {"cannot write: no space left on device", "无法写入: 磁盘空间不足"},
        {"No such file or directory", "文件或文件夹不存在"},
        // Unknown parts are kept; known ones after them are still translated.
        {"cannot read: IDAT: CRC error", "无法读取: IDAT: CRC 校验错误"},
        {"cannot read: bad JPEG 2000 header: Error with SIZ marker: illegal tile offset",
         "无法读取: JPEG 2000 文件头错误: Error with SIZ marker: illegal tile offset"},
        {"HEIF and AVIF need libheif, which cannot be loaded: libheif.so.1: cannot open shared "
         "object file: No such file or directory",
         "HEIF 和 AVIF 需要 libheif, 但无法载入它: libheif.so.1: cannot open shared object file: "
         "文件或文件夹不存在"},
        {"something new: file is truncated", "something new: 文件不完整"},
        {"something new", "something new"},
        {"read failedly", "read failedly"}, // a phrase ends at a word's end
        {"", ""},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.English);
        EXPECT_EQ(ChineseReason(c.English), c.Chinese);
    }
}

bool HasChinese(const std::string& Text) {
    // U+4E00..U+9FFF start with the bytes E4..E9 in UTF-8.
    for (const char c : Text)
        if (uint8_t(c) >= 0xE4 && uint8_t(c) <= 0xE9) return true;
    return false;
}

// Every reason the readers give for the damaged and doubtful test pictures says something in
// Chinese, so no failure reaches the window in English alone.
TEST(ReasonTextTest, EveryReasonOfTheDamagedTestPicturesIsTranslated) {
    const auto Dir = test::TestDataDir();
    KORVO_REQUIRE_DIR(Dir, "the test pictures");
    int Checked = 0;
    for (const char* Format : {"bmp", "gif", "ico", "cur", "jpeg", "png", "tiff", "wbmp", "jp2",
                               "webp", "heif", "avif"}) {
        for (const test::TManifestEntry& Entry : test::ManifestEntries(*Dir, Format)) {
            if (Entry.Expect == "valid") continue;
            TImageIO IO;
            IO.LoadImageFile(*Dir + "/" + Entry.Path);
            if (!IO.StopFlag() && !IO.Status.Partial) continue;
            ++Checked;
            const std::string Chinese = ChineseReason(IO.Status.Reason);
            EXPECT_TRUE(HasChinese(Chinese))
                << Entry.Path << ": " << IO.Status.Reason << " -> " << Chinese;
        }
    }
    EXPECT_GT(Checked, 100);
}

} // namespace
} // namespace korvo
