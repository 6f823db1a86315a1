// The dispatcher's tables. Every codec of the program is listed here by hand: a static
// library drops objects nobody references, so codecs never register themselves.
#include "io/codec_table.h"

#include "io/bmp/bmp_codec.h"
#include "io/gif/gif_codec.h"
#include "io/heif/heif_codec.h"
#include "io/ico/ico_codec.h"
#include "io/io_params.h"
#include "io/jp2/jp2_codec.h"
#include "io/jpeg/jpeg_codec.h"
#include "io/png/png_codec.h"
#include "io/tiff/tiff_codec.h"
#include "io/wbmp/wbmp_codec.h"
#include "io/webp/webp_codec.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace korvo {

namespace {

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Every format known by extension, in registry order. JPEG 2000 code streams come after the
// wireless bitmap, so a lookup walks them in this order too.
constexpr TFormatEntry Registry[] = {
    {fiTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true},
    {fiGIF, "CompuServe Bitmap", "GIF", true, true},
    {fiJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true},
    {fiPCX, "PaintBrush", "PCX", true, true},
    {fiBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true},
    {fiICO, "Windows Icon", "ICO", true, true},
    {fiCUR, "Windows Cursor", "CUR", true, false},
    {fiPNG, "Portable Network Graphics", "PNG", true, true},
    {fiWMF, "Windows Metafile", "WMF", true, false},
    {fiEMF, "Enhanced Windows Metafile", "EMF", true, false},
    {fiTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true},
    {fiPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true},
    {fiWBMP, "Wireless Bitmap", "WBMP", true, true},
    {fiJP2, "JPEG2000", "JP2", true, true},
    {fiJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true},
    {fiPS, "PostScript Level 2", "PS;EPS", false, true},
    {fiPDF, "Adobe PDF", "PDF", false, true},
    {fiDCX, "Multipage PCX", "DCX", true, true},
    {fiRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", true, false},
    {fiPSD, "Photoshop PSD", "PSD", true, true},
    {fiHEIF, "High Efficiency Image File", "HEIC;HEIF;HIF", true, false},
    {fiAVIF, "AV1 Image File", "AVIF", true, true},
    {fiWEBP, "Google WebP", "WEBP", true, true},
};

// Output extensions, compared in this order; the first match decides the writer.
struct TSaveRow {
    std::string_view Extensions; // lower case, with dots, separated by ";"
    int32_t FormatId;
};

constexpr TSaveRow SaveTable[] = {
    {".jpg;.jpeg;.jpe;.jif", fiJPEG},
    {".jp2", fiJP2},
    {".j2k;.jpc;.j2c", fiJ2K},
    {".pcx", fiPCX},
    {".dcx", fiDCX},
    {".gif", fiGIF},
    {".tif;.tiff;.fax;.g3f;.g3n", fiTIFF},
    {".png", fiPNG},
    {".bmp;.dib;.rle", fiBMP},
    {".tga;.targa;.vda;.icb;.vst;.win", fiTGA},
    {".pxm;.pbm;.pgm;.ppm", fiPXM},
    {".ico", fiICO},
    {".wbmp", fiWBMP},
    {".ps;.eps", fiPS},
    {".pdf", fiPDF},
    {".psd", fiPSD},
    {".webp", fiWEBP},
    {".avif", fiAVIF},
};

// True when the ";"-separated List holds Item (any case).
bool ListHolds(std::string_view List, std::string_view Item) {
    while (!List.empty()) {
        size_t Cut = List.find(';');
        std::string_view Entry = List.substr(0, Cut);
        if (SameText(Entry, Item)) return true;
        if (Cut == std::string_view::npos) break;
        List.remove_prefix(Cut + 1);
    }
    return false;
}

struct TCodecRow {
    int32_t FormatId;
    TCodecInfo (*Codec)();
};

// The codecs of this program, one row a format id they serve.
constexpr TCodecRow CodecRows[] = {
    {fiTIFF, TiffCodec}, {fiGIF, GifCodec}, {fiJPEG, JpegCodec}, {fiBMP, BmpCodec},
    {fiICO, IcoCodec},   {fiCUR, CurCodec}, {fiPNG, PngCodec},   {fiWBMP, WbmpCodec},
    {fiJP2, Jp2Codec},   {fiJ2K, J2kCodec}, {fiHEIF, HeifCodec}, {fiAVIF, AvifCodec},
    {fiWEBP, WebpCodec},
};

// The output formats offered, in the window's order: its position is stored in the settings,
// so new formats go at the end.
constexpr int32_t OutputOrder[] = {fiJPEG, fiGIF, fiBMP, fiPNG, fiTIFF, fiWEBP, fiAVIF};

} // namespace

std::vector<std::string> ListedExtensions() {
    std::vector<std::string> Extensions;
    for (const TCodecRow& Row : CodecRows) {
        std::string_view List = FindCodec(Row.FormatId)->ListExtensions;
        while (!List.empty()) {
            const size_t Cut = List.find(';');
            Extensions.emplace_back(List.substr(0, Cut));
            List.remove_prefix(Cut == std::string_view::npos ? List.size() : Cut + 1);
        }
    }
    return Extensions;
}

std::vector<std::string> OutputChoices() {
    std::vector<std::string> Choices;
    for (const int32_t FormatId : OutputOrder)
        Choices.emplace_back(FindCodec(FormatId)->OutputChoice);
    return Choices;
}

std::span<const TFormatEntry> FormatRegistry() {
    return Registry;
}

const TFormatEntry* FindFormatByExtension(std::string_view Extension) {
    if (!Extension.empty() && Extension.front() == '.') Extension.remove_prefix(1);
    if (Extension.empty()) return nullptr;
    for (const TFormatEntry& Entry : Registry)
        if (ListHolds(Entry.Extensions, Extension)) return &Entry;
    return nullptr;
}

int32_t SaveFormatFor(std::string_view Extension) {
    if (Extension.size() < 2 || Extension.front() != '.') return fiNone;
    for (const TSaveRow& Row : SaveTable)
        if (ListHolds(Row.Extensions, Extension)) return Row.FormatId;
    const TFormatEntry* Entry = FindFormatByExtension(Extension);
    return Entry && Entry->CanWrite ? Entry->FormatId : fiNone;
}

const TCodecInfo* FindCodec(int32_t FormatId) {
    // Built on first use and never changed: the one global of the dispatcher, read-only.
    static const struct TTable {
        TCodecInfo Infos[std::size(CodecRows)];
        TTable() {
            for (size_t i = 0; i < std::size(CodecRows); ++i) {
                Infos[i] = CodecRows[i].Codec();
                Infos[i].FormatId = CodecRows[i].FormatId;
            }
        }
    } Table;
    for (const TCodecInfo& Info : Table.Infos)
        if (Info.FormatId == FormatId) return &Info;
    return nullptr;
}

bool IsPlannedReader(int32_t FormatId) {
    switch (FormatId) {
    case fiTIFF:
    case fiGIF:
    case fiJPEG:
    case fiBMP:
    case fiICO:
    case fiCUR:
    case fiPNG:
    case fiWBMP:
    case fiJP2:
    case fiJ2K:
    case fiHEIF:
    case fiAVIF:
    case fiWEBP:
        return true;
    default:
        return false;
    }
}

bool IsPlannedWriter(int32_t FormatId) {
    switch (FormatId) {
    case fiJPEG:
    case fiGIF:
    case fiBMP:
    case fiPNG:
    case fiTIFF:
    case fiAVIF:
    case fiWEBP:
        return true;
    default:
        return false;
    }
}

namespace {

bool Opens(std::span<const uint8_t> Head, std::string_view Signature, size_t At = 0) {
    return Head.size() >= At + Signature.size() &&
           std::equal(Signature.begin(), Signature.end(), Head.begin() + long(At),
                      [](char a, uint8_t b) { return uint8_t(a) == b; });
}

bool IsJpegStart(std::span<const uint8_t> Head, size_t At) {
    return Opens(Head, "\xFF\xD8\xFF", At);
}

bool IsTiff(std::span<const uint8_t> Head) {
    // Classic (42) and BigTIFF (43), either byte order.
    return Opens(Head, std::string_view("II*\0", 4)) || Opens(Head, std::string_view("MM\0*", 4)) ||
           Opens(Head, std::string_view("II+\0", 4)) || Opens(Head, std::string_view("MM\0+", 4));
}

bool IsWebp(std::span<const uint8_t> Head) {
    return Opens(Head, "RIFF") && Opens(Head, "WEBP", 8);
}

constexpr std::string_view Jp2Signature("\0\0\0\x0CjP  \r\n\x87\n", 12);
constexpr std::string_view CodeStreamStart("\xFF\x4F\xFF\x51", 4);

// The main brand of an ISO base media file's type box ("ftyp" at offset 4); empty when there
// is none.
std::string_view MainBrand(std::span<const uint8_t> Head) {
    if (!Opens(Head, "ftyp", 4) || Head.size() < 12) return {};
    return {reinterpret_cast<const char*>(Head.data()) + 8, 4};
}

} // namespace

int32_t FormatBySignature(std::span<const uint8_t> Head) {
    if (IsJpegStart(Head, 0)) return fiJPEG;
    if (Opens(Head, "\x89PNG\r\n\x1A\n")) return fiPNG;
    if (Opens(Head, "GIF87a") || Opens(Head, "GIF89a")) return fiGIF;
    if (Opens(Head, "BM")) return fiBMP;
    if (IsTiff(Head)) return fiTIFF;
    if (IsWebp(Head)) return fiWEBP;
    if (Opens(Head, Jp2Signature)) return fiJP2;
    if (Opens(Head, CodeStreamStart)) return fiJ2K;
    const std::string_view Brand = MainBrand(Head);
    if (Brand == "avif" || Brand == "avis") return fiAVIF;
    for (const std::string_view Heif :
         {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"})
        if (Brand == Heif) return fiHEIF;
    return fiNone;
}

bool SignatureFits(int32_t FormatId, std::span<const uint8_t> Head) {
    switch (FormatId) {
    case fiJPEG:
        for (size_t At = 0; At < 100; ++At)
            if (IsJpegStart(Head, At)) return true;
        return false;
    case fiPNG:
        return Opens(Head, "\x89PNG\r\n\x1A\n");
    case fiGIF:
        return Opens(Head, "GIF");
    case fiBMP:
        return Opens(Head, "BM");
    case fiICO: // an icon, a cursor, or a bitmap saved under an icon's name
        return Opens(Head, "BM") || Opens(Head, std::string_view("\0\0\1\0", 4)) ||
               Opens(Head, std::string_view("\0\0\2\0", 4));
    case fiCUR:
        return Opens(Head, std::string_view("\0\0\1\0", 4)) ||
               Opens(Head, std::string_view("\0\0\2\0", 4));
    case fiTIFF:
        return IsTiff(Head);
    case fiWEBP:
        return IsWebp(Head);
    case fiWBMP: // type 0 is all a wireless bitmap's header says of itself
        return !Head.empty() && (Head[0] & 0x7F) == 0;
    case fiJP2:
    case fiJ2K: // one reader for both, told apart by the signature
        return Opens(Head, Jp2Signature) || Opens(Head, CodeStreamStart);
    case fiHEIF:
    case fiAVIF: // one reader for both
        return !MainBrand(Head).empty();
    default:
        return true;
    }
}

std::string LowerExtension(std::string_view FileName) {
    size_t Slash = FileName.find_last_of('/');
    std::string_view Base = Slash == std::string_view::npos ? FileName : FileName.substr(Slash + 1);
    size_t Dot = Base.find_last_of('.');
    if (Dot == std::string_view::npos) return {};
    std::string Ext(Base.substr(Dot));
    for (char& c : Ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return Ext;
}

} // namespace korvo
