// JPEG-compressed TIFF data (compression 7, TIFF technical note 2; and the old compression 6
// layouts) through libjpeg-turbo, from and to memory.
#include "io/jpeg/jpeg_internal.h"
#include "io/tiff/tiff_internal.h"

#include <cstring>

namespace korvo::tiff {

namespace {

// Plain C state only: a longjmp out of the library skips no destructor.
struct TDecodeJob {
    // The library's decompressor state, kept inside the job so the setjmp handler in RunDecode can
    // destroy it.
    jpeg_decompress_struct Info;
    jpeg::TJpegError Error;
    const uint8_t* Data;
    size_t Size;
    int Components;
    bool RgbData;
    int Width, Height;
    uint8_t* Out;
    uint8_t* Row; // one output row of the JPEG's width (allocated by the caller)
    size_t RowSize;
    // Highest row index copied into Out plus one; it survives a library error, so a partial decode
    // still reports its rows.
    int Rows;
    // The JPEG's own output size, reported back even when it does not match the block.
    int JpegWidth, JpegHeight;
};

// Returns false after a library error (Job.Error.Message holds it).
bool RunDecode(TDecodeJob& Job) {
    // InitJpegError makes library errors jump back to the setjmp below rather than end the
    // process.
    Job.Info.err = jpeg::InitJpegError(Job.Error);
    // setjmp returns nonzero only after a library error jumped back here; the decompressor is
    // destroyed and whatever Rows already counts stays as it is.
    if (setjmp(Job.Error.Jump)) {
        jpeg_destroy_decompress(&Job.Info);
        return false;
    }
    jpeg_create_decompress(&Job.Info);
    jpeg_mem_src(&Job.Info, Job.Data, static_cast<unsigned long>(Job.Size));
    jpeg_read_header(&Job.Info, TRUE);
    if (Job.Components == 1)
        Job.Info.out_color_space = JCS_GRAYSCALE;
    else if (Job.Components == 4) {
        Job.Info.out_color_space = Job.Info.jpeg_color_space == JCS_YCCK ? JCS_CMYK : JCS_CMYK;
    } else {
        // With RgbData, declaring the stream RGB keeps the library from applying a YCbCr-to-RGB
        // transform to its three components.
        if (Job.RgbData && Job.Info.num_components == 3) Job.Info.jpeg_color_space = JCS_RGB;
        Job.Info.out_color_space = JCS_RGB;
    }
    // The output size must be known before the checks below and before any scanline is read.
    jpeg_calc_output_dimensions(&Job.Info);
    Job.JpegWidth = int(Job.Info.output_width);
    Job.JpegHeight = int(Job.Info.output_height);
    // A component count other than asked, or a row wider than the caller's row buffer, would make
    // the copies below overrun their buffers, so the block is refused with a message of its own.
    if (int(Job.Info.output_components) != Job.Components ||
        size_t(Job.Info.output_width) * size_t(Job.Components) > Job.RowSize) {
        jpeg_destroy_decompress(&Job.Info);
        std::strcpy(Job.Error.Message, "JPEG data does not match the image");
        return false;
    }
    jpeg_start_decompress(&Job.Info);
    // Only the part of each JPEG row that fits the block is copied: a 70-pixel-wide JPEG in a
    // 64-pixel block of 3 components copies 192 bytes a row.
    size_t Copy =
        size_t(std::min<int>(Job.Width, int(Job.Info.output_width))) * size_t(Job.Components);
    while (Job.Info.output_scanline < Job.Info.output_height) {
        JSAMPROW Rows[1] = {Job.Row};
        int y = int(Job.Info.output_scanline);
        if (jpeg_read_scanlines(&Job.Info, Rows, 1) != 1) break;
        // Rows at or below Height are still read so the library advances, but they are not stored.
        if (y < Job.Height) {
            std::memcpy(Job.Out + size_t(y) * size_t(Job.Width) * size_t(Job.Components), Job.Row,
                        Copy);
            Job.Rows = y + 1;
        }
    }
    // jpeg_finish_decompress raises an error when not every scanline was read, which the early
    // break above allows; aborting ends the decode either way.
    jpeg_abort_decompress(&Job.Info);
    jpeg_destroy_decompress(&Job.Info);
    return true;
}

// The compression counterpart of TDecodeJob, plain data for the same setjmp reason; Buffer and
// BufferSize receive the memory destination's output.
struct TEncodeJob {
    jpeg_compress_struct Info;
    jpeg::TJpegError Error;
    const uint8_t* Pixels;
    int Width, Height, Components;
    bool YCbCr;
    int Quality;
    unsigned char* Buffer;
    unsigned long BufferSize;
};

bool RunEncode(TEncodeJob& Job) {
    Job.Info.err = jpeg::InitJpegError(Job.Error);
    if (setjmp(Job.Error.Jump)) {
        jpeg_destroy_compress(&Job.Info);
        return false;
    }
    jpeg_create_compress(&Job.Info);
    // jpeg_mem_dest allocates and grows Buffer itself; EncodeJpegBlock releases it with free.
    jpeg_mem_dest(&Job.Info, &Job.Buffer, &Job.BufferSize);
    Job.Info.image_width = JDIMENSION(Job.Width);
    Job.Info.image_height = JDIMENSION(Job.Height);
    Job.Info.input_components = Job.Components;
    Job.Info.in_color_space = Job.Components == 1   ? JCS_GRAYSCALE
                              : Job.Components == 4 ? JCS_CMYK
                                                    : JCS_RGB;
    jpeg_set_defaults(&Job.Info);
    // Three components are stored as YCbCr, where libjpeg's defaults subsample the chroma 2x2, or
    // as RGB with 1x1 sampling on every component.
    if (Job.Components == 3) {
        jpeg_set_colorspace(&Job.Info, Job.YCbCr ? JCS_YCbCr : JCS_RGB);
        if (!Job.YCbCr)
            for (int c = 0; c < 3; ++c) {
                Job.Info.comp_info[c].h_samp_factor = 1;
                Job.Info.comp_info[c].v_samp_factor = 1;
            }
    }
    if (Job.Components == 4) Job.Info.write_Adobe_marker = FALSE;
    Job.Info.write_JFIF_header = FALSE;
    // TRUE limits the quantisation tables to baseline 8-bit values.
    jpeg_set_quality(&Job.Info, Job.Quality, TRUE);
    // TRUE writes a complete stream with all its tables, not an abbreviated one.
    jpeg_start_compress(&Job.Info, TRUE);
    size_t Stride = size_t(Job.Width) * size_t(Job.Components);
    while (Job.Info.next_scanline < Job.Info.image_height) {
        JSAMPROW Row[1] = {
            const_cast<JSAMPROW>(Job.Pixels + size_t(Job.Info.next_scanline) * Stride)};
        jpeg_write_scanlines(&Job.Info, Row, 1);
    }
    jpeg_finish_compress(&Job.Info);
    jpeg_destroy_compress(&Job.Info);
    return true;
}

} // namespace

int DecodeJpegBlock(const uint8_t* Data, size_t Size, const std::vector<uint8_t>& Tables,
                    int Components, bool RgbData, int Width, int Height, uint8_t* Out,
                    std::string& Reason, int* JpegWidth, int* JpegHeight) {
    // Abbreviated streams: the tables (without their end-of-image marker) go in front of the
    // image data (without its start-of-image marker).
    std::vector<uint8_t> Joined;
    // Joined only with tables of at least four bytes and data starting with a start-of-image
    // marker: tables FF D8 ... FF D9 and data FF D8 ... FF D9 become FF D8, the tables, the scan
    // data, FF D9.
    if (Tables.size() >= 4 && Size >= 2 && Data[0] == 0xFF && Data[1] == 0xD8) {
        size_t t = Tables.size();
        if (Tables[t - 2] == 0xFF && Tables[t - 1] == 0xD9) t -= 2;
        Joined.reserve(t + Size - 2);
        Joined.insert(Joined.end(), Tables.begin(), Tables.begin() + long(t));
        Joined.insert(Joined.end(), Data + 2, Data + Size);
        Data = Joined.data();
        Size = Joined.size();
    }
    // The widest row the library may hand back: JPEG width is at most 65535.
    std::vector<uint8_t> Row(size_t(65536) * size_t(Components));
    auto Job = std::make_unique<TDecodeJob>();
    // The job is zero-filled before its fields are set, so Rows, the reported sizes and the error
    // message start empty.
    std::memset(Job.get(), 0, sizeof(TDecodeJob));
    Job->Data = Data;
    Job->Size = Size;
    Job->Components = Components;
    Job->RgbData = RgbData;
    Job->Width = Width;
    Job->Height = Height;
    Job->Out = Out;
    Job->Row = Row.data();
    Job->RowSize = Row.size();
    // An empty library message falls back to a generic reason.
    if (!RunDecode(*Job)) Reason = Job->Error.Message[0] ? Job->Error.Message : "bad JPEG data";
    if (JpegWidth) *JpegWidth = Job->JpegWidth;
    if (JpegHeight) *JpegHeight = Job->JpegHeight;
    // The rows decoded before any failure are returned, so the caller can tell a partial block
    // from a complete one.
    return Job->Rows;
}

bool EncodeJpegBlock(const uint8_t* Pixels, int Width, int Height, int Components, bool YCbCr,
                     int Quality, std::vector<uint8_t>& Out, std::string& Reason) {
    auto Job = std::make_unique<TEncodeJob>();
    std::memset(Job.get(), 0, sizeof(TEncodeJob));
    Job->Pixels = Pixels;
    Job->Width = Width;
    Job->Height = Height;
    Job->Components = Components;
    Job->YCbCr = YCbCr;
    // Quality is clamped to 1..100: 0 becomes 1, 150 becomes 100.
    Job->Quality = Quality < 1 ? 1 : Quality > 100 ? 100 : Quality;
    bool Ok = RunEncode(*Job);
    if (Ok)
        Out.assign(Job->Buffer, Job->Buffer + Job->BufferSize);
    else
        Reason = Job->Error.Message[0] ? Job->Error.Message : "JPEG encoding failed";
    // The library's buffer is freed on success and failure alike, after its bytes were copied to
    // Out.
    std::free(Job->Buffer);
    return Ok;
}

} // namespace korvo::tiff
