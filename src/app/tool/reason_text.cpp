// ChineseReason: a table of the English phrases of reasons and their Chinese, and a matcher
// that translates a reason phrase by phrase.
#include "app/tool/reason_text.h"

#include <vector>

namespace korvo {

namespace {

// An English phrase and its Chinese. "{}" in the English stands for a detail (a number, a
// name) that the Chinese carries over at its own "{}", in the same order.
struct TPhrase {
    // Both views point at string literals in the table, so they outlive every call. The order of
    // the table matters only on ties, where ChineseReason keeps the first phrase of the greatest
    // matched length. A Chinese placeholder is either "{}" or one digit in braces.
    std::string_view English, Chinese;
};

// clang-format off
constexpr TPhrase Phrases[] = {
    // The batch run and the window's run-wide checks.
    {"cannot read", "无法读取"},
    {"cannot write", "无法写入"},
    {"the output would replace the picture itself", "输出文件会覆盖原图片"},
    {"the watermark layers reach too far", "水印图层超出图片太多"},
    {"the output would be {} x {} pixels", "输出图片将有 {} x {} 像素"},
    {"the watermark would be larger than {} pixels", "水印将大于 {} 像素"},
    {"out of memory", "内存不足"},
    {"'{}' is no folder", "'{}' 不是文件夹"},
    {"'{}' cannot be written", "'{}' 无法写入"},
    {"'{}' is a file, not a folder", "'{}' 是文件, 不是文件夹"},
    {"read only in part", "只读取了一部分"},
    {"cannot create the folder", "无法创建文件夹"},
    {"cannot load the layers file", "无法载入水印文件"},
    {"stopped", "已停止"},
    {"cannot hide the invisible mark", "无法加入隐形水印"},
    {"the picture is too small to mark", "图片太小, 无法加入隐形水印"},
    // Why a JPEG picture did not keep its blocks.
    {"the output format is not JPEG", "输出格式不是 JPEG"},
    {"the invisible mark changes every block", "隐形水印会改变每个数据块"},
    {"the picture layer is moved, scaled or not opaque", "图片图层被移动, 缩放或不是不透明的"},
    {"a watermark layer is scaled, blended or masked", "水印图层被缩放, 混合或带有遮罩"},
    {"only 8-bit samples keep their blocks", "只有 8 位采样的 JPEG 文件能保留原有数据块"},
    {"only grey, YCbCr and RGB files keep their blocks",
     "只有灰度, YCbCr 和 RGB 的 JPEG 文件能保留原有数据块"},
    // The layers file.
    {"not a layers file", "不是水印图层文件"},
    {"bad version", "版本号错误"},
    {"newer layers file version", "水印文件的版本较新"},
    {"truncated header", "文件头不完整"},
    {"truncated layer record", "图层记录不完整"},
    {"bad layer count", "图层数错误"},
    {"bad layer size", "图层尺寸错误"},
    {"damaged layer payload", "图层数据损坏"},
    {"layer payload outside the file", "图层数据超出文件"},
    {"unsupported payload code", "不支持的图层数据编码"},
    {"cannot compress a layer picture", "无法压缩图层图片"},
    {"cannot serialise a layer picture", "无法保存图层图片"},
    // Files, the dispatcher and saving.
    {"no target picture", "没有目标图片"},
    {"no file name", "没有文件名"},
    {"not a file name", "不是文件名"},
    {"not a picture file", "不是图片文件"},
    {"a FIFO", "命名管道"},
    {"a socket", "套接字"},
    {"a device", "设备"},
    {"not a regular file", "不是普通文件"},
    {"not supported", "不支持此格式"},
    {"not yet supported", "暂不支持此格式"},
    {"no file extension", "文件没有扩展名"},
    {"unknown file extension", "未知的文件扩展名"},
    {"the file is empty", "文件是空的"},
    {"read failed", "读取失败"},
    {"write failed", "写入失败"},
    {"write error", "写入错误"},
    {"short write", "写入不完整"},
    {"the disk may be full", "磁盘可能已满"},
    {"fewer bytes written than asked (disk full?)", "写入的字节数不足 (磁盘已满?)"},
    {"cannot write the whole file", "无法写入整个文件"},
    {"cannot write the file", "无法写入文件"},
    {"cannot read the file", "无法读取文件"},
    {"the file cannot be read", "文件无法读取"},
    {"file size unknown", "文件大小未知"},
    {"file too large", "文件太大"},
    {"the file is too large", "文件太大"},
    {"no picture in the file", "文件中没有图片"},
    {"no picture to save", "没有可保存的图片"},
    {"no picture to write", "没有可保存的图片"},
    {"unexpected error in the reader", "读取时发生意外错误"},
    {"unexpected error in the writer", "写入时发生意外错误"},
    {"the output name is a folder", "输出文件名是一个文件夹"},
    {"the output name is a FIFO, not a picture file", "输出文件名是命名管道, 不是图片文件"},
    {"the output name is a device, not a picture file", "输出文件名是设备, 不是图片文件"},
    {"the output name is a socket, not a picture file", "输出文件名是套接字, 不是图片文件"},
    {"the temporary folder {} has {} MB free, the picture needs {} MB",
     "临时文件夹 {} 只有 {} MB 可用空间, 图片需要 {} MB"},
    {"cannot create a temporary file in {}", "无法在 {} 中创建临时文件"},
    {"cannot create a temporary file", "无法创建临时文件"},
    {"cannot size a temporary file", "无法设定临时文件的大小"},
    // Sizes, memory and conversions.
    {"picture too large", "图片太大"},
    {"the picture is too large", "图片太大"},
    {"empty picture", "图片是空的"},
    {"zero width or height", "宽度或高度为零"},
    {"the image has no size", "图像没有尺寸"},
    {"not enough memory", "内存不足"},
    {"not enough memory for the picture", "内存不足, 无法容纳图片"},
    {"not enough memory for the file", "内存不足, 无法读入文件"},
    {"not enough memory for the output", "内存不足, 无法生成输出图片"},
    {"not enough memory for the marked region", "内存不足, 无法处理标记区域"},
    {"not enough memory for the PNG conversion", "内存不足, 无法转换 PNG"},
    {"not enough memory for the AVIF image", "内存不足, 无法处理 AVIF 图像"},
    {"not enough memory to open the file", "内存不足, 无法打开文件"},
    {"not enough memory to decode the image", "内存不足, 无法解码图像"},
    {"not enough memory to decode the WebP picture", "内存不足, 无法解码 WebP 图片"},
    {"not enough memory to encode the WebP picture", "内存不足, 无法编码 WebP 图片"},
    {"not enough memory to write the file", "内存不足, 无法写入文件"},
    {"not enough memory to write the WebP file", "内存不足, 无法写入 WebP 文件"},
    {"not enough memory to turn a mark", "内存不足, 无法旋转水印"},
    {"the picture cannot be converted to RGB", "图片无法转换为 RGB"},
    {"cannot convert the picture to colour", "无法将图片转换为彩色"},
    // Damaged or cut-off files, whatever the format.
    {"file is truncated", "文件不完整"},
    {"file ends early", "文件提前结束"},
    {"the rest of the picture is missing", "图片的其余部分缺失"},
    {"file ends before the last row", "文件在最后一行之前结束"},
    {"file ends before its end chunk", "文件在结束块之前结束"},
    {"file ends in a colour table", "文件在颜色表中结束"},
    {"file ends in the colour table", "文件在颜色表中结束"},
    {"file ends inside the colour map", "文件在颜色表中结束"},
    {"file ends in an image descriptor", "文件在图像描述块中结束"},
    {"file ends in the GIF header", "文件在 GIF 文件头中结束"},
    {"file ends inside the bit-field masks", "文件在位域掩码中结束"},
    {"file ends inside the bitmap header", "文件在位图信息头中结束"},
    {"file ends inside the header", "文件在文件头中结束"},
    {"file ends inside the icon directory", "文件在图标目录中结束"},
    {"file ends inside the icon header", "文件在图标头中结束"},
    {"file too small for the picture size", "文件比图片尺寸所需的小"},
    {"picture size does not match the data in the file", "图片尺寸与文件中的数据不符"},
    {"image data ends early", "图像数据提前结束"},
    {"image data missing", "缺少图像数据"},
    {"image data too short for the picture size", "图像数据比图片尺寸所需的短"},
    {"image has no pixels", "图像没有像素"},
    {"image has no data offsets", "图像没有数据偏移"},
    {"image directory cannot be read", "无法读取图像目录"},
    {"no image directory", "没有图像目录"},
    {"no image in the file", "文件中没有图像"},
    {"no images in the file", "文件中没有图像"},
    {"no image of the directory lies inside the file", "目录中的图像都不在文件范围内"},
    {"no image with that index", "没有该序号的图像"},
    {"image {} is not in the file ({} images)", "文件中没有第 {} 幅图像 (共 {} 幅)"},
    {"frame {} is not in the file ({} frames)", "文件中没有第 {} 帧 (共 {} 帧)"},
    {"frame {} is not in the file (1 frame)", "文件中没有第 {} 帧 (共 1 帧)"},
    {"pixel data offset past the end of the file", "像素数据的位置超出文件末尾"},
    {"cannot seek to the pixel data", "无法定位到像素数据"},
    {"header integer longer than four bytes", "文件头中的整数超过四个字节"},
    // BMP, GIF, icons, wireless bitmaps.
    {"not a BMP file", "不是 BMP 文件"},
    {"bad bitmap header size", "位图信息头大小错误"},
    {"bad bitmap height", "位图高度错误"},
    {"negative bitmap width", "位图宽度为负数"},
    {"unsupported bit count", "不支持的位深度"},
    {"unsupported BMP compression {} with {} bits per pixel",
     "不支持的 BMP 压缩方式 {} (每像素 {} 位)"},
    {"RLE data ends before the end of the picture", "RLE 数据在图片结束前结束"},
    {"RLE run passes end of row", "RLE 数据超出行尾"},
    {"cannot complete the BMP headers", "无法写完 BMP 文件头"},
    {"cannot convert the picture for BMP output", "无法为 BMP 输出转换图片"},
    {"cannot write the BMP file (disk full?)", "无法写入 BMP 文件 (磁盘已满?)"},
    {"picture too large for an OS/2 1.x bitmap header", "图片太大, OS/2 1.x 位图信息头容纳不下"},
    {"not a GIF file", "不是 GIF 文件"},
    {"bad LZW code size", "LZW 码长错误"},
    {"bad LZW code", "LZW 编码错误"},
    {"bad LZW data", "LZW 数据错误"},
    {"LZW data after its end", "LZW 数据结束后仍有数据"},
    {"logical screen too large", "逻辑屏幕太大"},
    {"picture too large for GIF", "图片太大, GIF 无法保存"},
    {"cannot convert the picture for GIF", "无法为 GIF 转换图片"},
    {"cannot write the GIF file (disk full?)", "无法写入 GIF 文件 (磁盘已满?)"},
    {"not an icon file", "不是图标文件"},
    {"not a cursor file", "不是光标文件"},
    {"bad icon image header size", "图标图像头大小错误"},
    {"bad icon image size", "图标图像大小错误"},
    {"cannot read the icon image", "无法读取图标图像"},
    {"compressed icon images are not supported", "不支持压缩的图标图像"},
    {"icon image has no bit count", "图标图像没有位深度"},
    {"icon image header cut short", "图标图像头不完整"},
    {"not a type 0 wireless bitmap", "不是类型 0 的 WBMP 图片"},
    {"unsupported wireless bitmap header", "不支持的 WBMP 文件头"},
    // JPEG.
    {"not a JPEG file (no start of image)", "不是 JPEG 文件 (没有图像起始标记)"},
    {"bad JPEG data", "JPEG 数据错误"},
    {"JPEG data ends early", "JPEG 数据提前结束"},
    {"JPEG data does not match the image", "JPEG 数据与图像不符"},
    {"JPEG encoding failed", "JPEG 编码失败"},
    {"JPEG data of this sample size is not supported", "不支持此采样精度的 JPEG 数据"},
    {"no data after the start of image", "图像起始标记之后没有数据"},
    {"no scan in the file", "文件中没有扫描数据"},
    {"more than one scan", "不止一个扫描"},
    {"bad Huffman code in the scan", "扫描数据中有错误的霍夫曼编码"},
    {"bad Huffman table", "霍夫曼表错误"},
    {"a quantisation table is missing", "缺少量化表"},
    {"restart markers missing", "缺少重启标记"},
    {"restart markers out of order", "重启标记顺序错误"},
    {"the file ends inside the scan", "文件在扫描数据中结束"},
    {"the scan's data end early", "扫描数据提前结束"},
    {"the header's segments cannot be walked", "无法遍历文件头的各段"},
    {"a metadata marker over 65533 bytes was not written", "超过 65533 字节的元数据段未写入"},
    // libjpeg's own messages.
    {"Premature end of JPEG file", "JPEG 文件提前结束"},
    {"Corrupt JPEG data", "JPEG 数据损坏"},
    {"premature end of data segment", "数据段提前结束"},
    {"bad Huffman code", "霍夫曼编码错误"},
    {"{} extraneous bytes before marker 0x{}", "标记 0x{1} 之前有 {0} 个多余字节"},
    {"found marker 0x{} instead of RST{}", "发现标记 0x{} 而不是 RST{}"},
    {"Not a JPEG file: starts with 0x{} 0x{}", "不是 JPEG 文件: 开头为 0x{} 0x{}"},
    {"Invalid JPEG file structure", "JPEG 文件结构无效"},
    {"two SOI markers", "两个 SOI 标记"},
    {"missing SOS marker", "缺少 SOS 标记"},
    {"SOS before SOF", "SOS 标记在 SOF 之前"},
    {"Unsupported JPEG data precision", "不支持的 JPEG 数据精度"},
    {"Unsupported marker type", "不支持的标记类型"},
    {"Bogus Huffman table definition", "霍夫曼表定义错误"},
    {"Bogus DQT index", "量化表序号错误"},
    {"Bogus marker length", "标记长度错误"},
    {"Empty JPEG image (DNL not supported)", "空的 JPEG 图像 (不支持 DNL)"},
    {"Invalid component ID {} in SOS", "SOS 中的分量号 {} 无效"},
    {"Invalid progressive parameters", "渐进参数无效"},
    {"Huffman table 0x{} was not defined", "霍夫曼表 0x{} 未定义"},
    {"Quantization table 0x{} was not defined", "量化表 0x{} 未定义"},
    {"Maximum supported image dimension is {} pixels", "最大支持的图像尺寸为 {} 像素"},
    {"Sampling factors too large for interleaved scan", "交错扫描的采样因子太大"},
    {"Unsupported color conversion request", "不支持的颜色转换"},
    // PNG (our reader and libpng's messages) and zlib.
    {"Error on creating PNG", "无法创建 PNG"},
    {"PNG library error", "PNG 库错误"},
    {"cannot create the PNG reader", "无法创建 PNG 读取器"},
    {"unexpected PNG row layout", "意外的 PNG 行布局"},
    {"Not a PNG file", "不是 PNG 文件"},
    {"PNG file corrupted by ASCII conversion", "PNG 文件在按文本方式传输时损坏"},
    {"CRC error", "CRC 校验错误"},
    {"Invalid IHDR data", "IHDR 数据无效"},
    {"missing IHDR", "缺少 IHDR"},
    {"invalid chunk type", "数据块类型无效"},
    {"duplicate", "重复出现"},
    {"out of place", "位置错误"},
    {"bad adaptive filter value", "自适应滤波值错误"},
    {"PNG unsigned integer out of range", "PNG 无符号整数超出范围"},
    {"Not enough image data", "图像数据不足"},
    {"Too much image data", "图像数据过多"},
    {"Read Error", "读取错误"},
    {"incorrect data check", "数据校验错误"},
    {"incorrect header check", "数据头校验错误"},
    {"invalid distance too far back", "压缩数据的距离无效"},
    // TIFF.
    {"not a TIFF file", "不是 TIFF 文件"},
    {"BigTIFF files are not supported", "不支持 BigTIFF 文件"},
    {"compression not supported", "不支持此压缩方式"},
    {"predictor not supported", "不支持此预测器"},
    {"photometric interpretation not supported", "不支持此光度解释"},
    {"sample size not supported", "不支持此采样位数"},
    {"samples of different sizes", "各采样的位数不一致"},
    {"planar data of this sample size is not supported", "不支持此采样位数的平面数据"},
    {"YCbCr layout not supported", "不支持此 YCbCr 布局"},
    {"bad tile size", "分块大小错误"},
    {"strip or tile too large", "条带或分块太大"},
    {"strip or tile data missing", "缺少条带或分块数据"},
    {"corrupt compressed data", "压缩数据损坏"},
    {"more directory entries than the file can hold", "目录项超出文件所能容纳的数量"},
    {"more components than the file can hold", "分量超出文件所能容纳的数量"},
    {"LZMA compression is not supported", "不支持 LZMA 压缩"},
    {"WebP compression is not supported", "不支持 WebP 压缩"},
    {"unsupported colour space", "不支持的色彩空间"},
    {"invalid fax code", "传真编码无效"},
    {"fax data ends before the last row", "传真数据在最后一行之前结束"},
    {"fax data ends inside a row", "传真数据在行中结束"},
    {"fax end-of-block code before the last row", "最后一行之前出现传真块结束码"},
    {"fax compression of a picture that is not bilevel", "传真压缩只适用于黑白图片"},
    {"empty fax strip", "传真条带是空的"},
    {"fax row too wide", "传真行太宽"},
    // JPEG 2000 (OpenJPEG's own words follow ours).
    {"not a JPEG 2000 file", "不是 JPEG 2000 文件"},
    {"JPEG 2000 needs OpenJPEG, which cannot be loaded", "JPEG 2000 需要 OpenJPEG, 但无法载入它"},
    {"bad JPEG 2000 header", "JPEG 2000 文件头错误"},
    {"JPEG 2000 decoding failed", "JPEG 2000 解码失败"},
    {"bad JPEG 2000 component", "JPEG 2000 分量错误"},
    {"JPEG 2000 component without data", "JPEG 2000 分量没有数据"},
    {"JPEG 2000 image without colour components", "JPEG 2000 图像没有颜色分量"},
    {"empty JPEG 2000 image", "JPEG 2000 图像是空的"},
    {"cannot start the JPEG 2000 decoder", "无法启动 JPEG 2000 解码器"},
    {"unsupported JPEG 2000 colour space", "不支持的 JPEG 2000 色彩空间"},
    // WebP.
    {"not a WebP file", "不是 WebP 文件"},
    {"damaged WebP header", "WebP 文件头损坏"},
    {"damaged WebP data", "WebP 数据损坏"},
    {"damaged WebP animation", "WebP 动画损坏"},
    {"damaged WebP animation frame {}", "WebP 动画第 {} 帧损坏"},
    {"WebP decoding failed", "WebP 解码失败"},
    {"WebP encoding failed", "WebP 编码失败"},
    {"WebP library mismatch", "WebP 库版本不符"},
    {"unsupported WebP feature", "不支持的 WebP 特性"},
    {"invalid WebP decoding parameter", "WebP 解码参数无效"},
    {"invalid WebP settings", "WebP 设置无效"},
    {"the WebP file ends early", "WebP 文件提前结束"},
    {"the WebP file cannot be assembled", "无法组装 WebP 文件"},
    {"the WebP file would pass 4 GiB", "WebP 文件将超过 4 GiB"},
    {"the WebP metadata chunks cannot be added", "无法添加 WebP 元数据块"},
    {"WebP pictures are at most 16383 pixels wide and high", "WebP 图片的宽和高最多 16383 像素"},
    {"WebP pictures are at most 16383 pixels wide and high; this one is {}",
     "WebP 图片的宽和高最多 16383 像素, 这张是 {}"},
    // HEIF and AVIF (our words, then libheif's).
    {"not a HEIF or AVIF file", "不是 HEIF 或 AVIF 文件"},
    {"HEIF and AVIF need libheif, which cannot be loaded",
     "HEIF 和 AVIF 需要 libheif, 但无法载入它"},
    {"damaged HEIF file", "HEIF 文件损坏"},
    {"damaged HEIF image", "HEIF 图像损坏"},
    {"AV1 encoding failed", "AV1 编码失败"},
    {"AVIF pictures are at most 65536 pixels wide and high", "AVIF 图片的宽和高最多 65536 像素"},
    {"invalid AVIF encoder settings", "AVIF 编码设置无效"},
    {"libheif has no AV1 encoder", "libheif 没有 AV1 编码器"},
    {"the AVIF file cannot be written", "无法写入 AVIF 文件"},
    {"the image cannot be decoded", "无法解码图像"},
    {"the decoded image does not match its header", "解码后的图像与文件头不符"},
    {"the colour profile cannot be stored", "无法保存色彩配置文件"},
    {"the metadata cannot be stored", "无法保存元数据"},
    {"Invalid input", "输入无效"},
    {"Unsupported feature", "不支持的特性"},
    {"Unsupported filetype", "不支持的文件类型"},
    {"Unsupported image type", "不支持的图像类型"},
    {"Decoder plugin generated an error", "解码插件出错"},
    {"Memory allocation error", "内存分配错误"},
    {"Unspecified", "未指明"},
    {"End of data", "数据已结束"},
    {"No '{}' box", "没有 '{}' 盒"},
    {"Non-existing item ID referenced", "引用了不存在的项目"},
    {"No properties assigned to item", "项目没有属性"},
    {"Invalid grid data", "网格数据无效"},
    // The system's reasons (strerror), capitalised or not.
    {"No such file or directory", "文件或文件夹不存在"},
    {"Permission denied", "没有权限"},
    {"Operation not permitted", "不允许此操作"},
    {"No space left on device", "磁盘空间不足"},
    {"Disk quota exceeded", "超出磁盘配额"},
    {"Is a directory", "这是一个文件夹"},
    {"Not a directory", "不是文件夹"},
    {"Read-only file system", "文件系统只读"},
    {"Input/output error", "输入/输出错误"},
    {"Too many open files", "打开的文件太多"},
    {"File name too long", "文件名太长"},
    {"Cannot allocate memory", "内存不足"},
    {"Device or resource busy", "设备或资源忙"},
    {"No such device", "没有这个设备"},
    {"Stale file handle", "文件句柄已失效"},
    {"Transport endpoint is not connected", "网络连接已断开"},
};
// clang-format on

char Lower(char c) {
    // Only ASCII letters are lowered. Other bytes, including every byte of a multi-byte UTF-8
    // character, are left alone, so case is ignored for A-Z and nothing else.
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// ASCII letters and digits only; punctuation, spaces and non-ASCII bytes end a word.
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An empty Prefix matches any Text, and a Text shorter than Prefix never matches.
bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
    if (Text.size() < Prefix.size()) return false;
    for (size_t i = 0; i < Prefix.size(); ++i)
        if (Lower(Text[i]) != Lower(Prefix[i])) return false;
    return true;
}

// Each start from From on is tried in turn, so the first occurrence at or after From is found. The
// result is npos when Part fits nowhere, including when From lies past the end.
size_t FindNoCase(std::string_view Text, std::string_view Part, size_t From) {
    for (size_t i = From; i + Part.size() <= Text.size(); ++i)
        if (StartsWithNoCase(Text.substr(i), Part)) return i;
    return std::string_view::npos;
}

// Matches English at the start of Text: its words must match (case ignored), each "{}" takes
// the shortest run of at least one character (never a ": ") up to the words that follow it, or,
// at the end of the phrase, up to the next ": " or the end. The match must end at the end of a
// word. Returns the length of Text matched (0 for none) and the details the "{}" took.
size_t Match(std::string_view English, std::string_view Text,
             std::vector<std::string_view>& Details) {
    // p walks English and t walks Text. Each pass takes an optional "{}" and then the literal
    // words up to the next "{}" or the phrase's end. Trace "'{}' is no folder" on "'photos' is no
    // folder: x": the first pass matches "'" and t becomes 1. The second finds "' is no folder"
    // from index 2 at 7, takes "photos" as the detail and ends at t 21, before a ':', so 21 is
    // returned.
    Details.clear();
    size_t p = 0, t = 0;
    while (p < English.size()) {
        const bool Hole = English.substr(p, 2) == "{}";
        if (Hole) p += 2;
        // Words runs from p to the next "{}", or to the phrase's end when there is none; it is
        // empty when the phrase ends in "{}".
        const size_t NextHole = English.find("{}", p);
        const std::string_view Words =
            English.substr(p, NextHole == std::string_view::npos ? NextHole : NextHole - p);
        if (Hole) {
            // The search after a hole starts one past t, so a detail has at least one character,
            // and the first occurrence wins. For example, "the output would be {} x {} pixels" on
            // "the output would be 20000 x 30000 pixels" takes "20000", then "30000". There is no
            // going back: if the text after that first occurrence does not fit, the phrase fails
            // even where a later occurrence would have fitted.
            size_t End = Words.empty() ? Text.find(": ", t) : FindNoCase(Text, Words, t + 1);
            // A hole that ends the phrase takes the rest of the text when no ": " follows.
            if (Words.empty() && End == std::string_view::npos) End = Text.size();
            // End equal to t means a ": " right at the hole, which would be an empty detail, so
            // the phrase fails.
            if (End == std::string_view::npos || End <= t) return 0;
            // A detail never spans a ": ": that starts the next part of the reason.
            const std::string_view Detail = Text.substr(t, End - t);
            // Words found only after a ": " would make the detail run into the next part of the
            // reason, so the phrase is refused instead.
            if (Detail.find(": ") != std::string_view::npos) return 0;
            // Details keep the order of the holes in the English, which is the order Fill's plain
            // "{}" takes them in.
            Details.push_back(Detail);
            t = End;
        }
        // After a hole the words were just found at t, so this holds there. It is the real test
        // for the words before a phrase's first hole.
        if (!StartsWithNoCase(Text.substr(t), Words)) return 0;
        t += Words.size();
        p += Words.size();
    }
    // The match fails when it ends between two word characters. This stops "duplicate" from
    // matching the start of "duplicated" and "a device" from matching "a devices". A match of
    // nothing also counts as none.
    if (t == 0 || (t < Text.size() && IsWordChar(Text[t]) && IsWordChar(Text[t - 1]))) return 0;
    return t;
}

// Chinese with its "{}" filled from Details in order; "{0}", "{1}" take a detail by number,
// for a language that names them in another order.
std::string Fill(std::string_view Chinese, const std::vector<std::string_view>& Details) {
    // Chinese is copied byte by byte. '{' is a single ASCII byte that never occurs inside a
    // multi-byte UTF-8 character, so the scan cannot split one.
    std::string Out;
    // Next is the detail the next plain "{}" takes.
    size_t Next = 0;
    for (size_t i = 0; i < Chinese.size(); ++i) {
        if (Chinese[i] == '{' && i + 1 < Chinese.size()) {
            size_t Index = Next;
            size_t Close = i + 1;
            // Only one digit is read, so at most ten details can be named by number.
            if (Chinese[Close] >= '0' && Chinese[Close] <= '9')
                Index = size_t(Chinese[Close++] - '0');
            if (Close < Chinese.size() && Chinese[Close] == '}') {
                // A placeholder with no detail for it is dropped and writes nothing.
                if (Index < Details.size()) Out += Details[Index];
                // A numbered placeholder moves the count only when it names the next detail, so a
                // "{}" after "{0}" takes detail 1. With details "5" and "C4", the extraneous-bytes
                // phrase's "{1}" writes C4 and leaves the count at 0; its "{0}" then writes 5 and
                // moves the count to 1.
                if (Index == Next) ++Next;
                i = Close;
                continue;
            }
        }
        // A '{' that does not open a placeholder, such as one at the very end, is copied as it is.
        Out += Chinese[i];
    }
    return Out;
}

} // namespace

// The reason is translated segment by segment. At each point every table entry is tried and the
// longest match translated; then the text up to and including the next ": " is copied unchanged.
// So "cannot read: Permission denied" gives "无法读取", then ": ", then "没有权限". A segment that no
// entry matches stays in English.
std::string ChineseReason(std::string_view Reason) {
    std::string Out;
    std::vector<std::string_view> Details, Best;
    while (!Reason.empty()) {
        // The longest known phrase at this point, so "not enough memory for the file" wins
        // over "not enough memory".
        const TPhrase* Found = nullptr;
        size_t Length = 0;
        // Ties keep the earlier entry, since only a strictly longer match replaces the one found.
        for (const TPhrase& Phrase : Phrases) {
            const size_t n = Match(Phrase.English, Reason, Details);
            if (n > Length) {
                Found = &Phrase;
                Length = n;
                // Details is refilled by the next Match call, so the winner's details are copied.
                // They still point into the caller's text, which remove_prefix does not alter.
                Best = Details;
            }
        }
        if (Found) {
            Out += Fill(Found->Chinese, Best);
            Reason.remove_prefix(Length);
        }
        // What follows up to the next ": " is a detail nobody knows: kept as it is.
        const size_t Colon = Reason.find(": ");
        // Each pass removes at least one character, either by the match or by this copy, so the
        // loop ends.
        const size_t Keep = Colon == std::string_view::npos ? Reason.size() : Colon + 2;
        Out += Reason.substr(0, Keep);
        Reason.remove_prefix(Keep);
    }
    return Out;
}

} // namespace korvo
