// The TIFF reader (TIFF 6.0, both byte orders): directory chain and sub-images, strips and
// tiles, chunky and planar data, the compressions none, CCITT (modified Huffman, group 3,
// group 4), LZW, JPEG (new and old style), PackBits and deflate, the horizontal predictor,
// grey, RGB, palette, CMYK, YCbCr and CIE L*a*b* pixels of 1 to 16 bits (and 32-bit samples),
// alpha, orientation, resolution and the text fields.
#include "io/ccitt/ccitt.h"
#include "io/exif/exif_edit.h"
#include "io/exif/exif_tags.h"
#include "io/jpeg/jpeg_internal.h"
#include "io/picture_size.h"
#include "io/tagdir/tiff_directory.h"
#include "io/tiff/tiff_coders.h"
#include "io/tiff/tiff_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace korvo::tiff {

namespace {

// Largest strip or tile, in decoded bytes; a bigger one is refused before it is allocated.
constexpr int64_t MaxBlockBytes = int64_t(1) << 31;
// Largest ratio of decoded picture bytes to file bytes believed before allocating: a small
// file claiming a huge picture is refused rather than zero-filled at gigabytes.
constexpr int64_t MaxExpansion = 4096;

// Per-read state: the directory's decoded fields, the chosen picture kind, an alpha buffer and the
// truncation note, shared by the steps Run calls in order.
struct TReader {
    TStream& Stream;
    TPicture& Picture;
    TIOParams& Params;
    TProgressContext& Context;
    TTiffDirectory Dir;
    // Clamped to 0 when the stream cannot report its size; every offset check compares against it.
    int64_t StreamSize = 0;

    // These defaults are overwritten by ReadFields before any decoding.
    int Width = 0, Height = 0;
    int Samples = 1, Bits = 1;
    int Photometric = 2, Planar = 1, Compression = 1, Predictor = 1;
    int FillOrder = 1, SampleFormat = 1, InkSet = 1;
    int64_t RowsPerStrip = 0;
    int TileWidth = 0, TileLength = 0;
    int SubH = 2, SubV = 2; // YCbCr subsampling
    uint32_t T4Options = 0;
    int AlphaSample = -1; // sample index of the alpha, -1 none
    // True for premultiplied alpha (ExtraSamples 1); PutRow then divides the colour by it.
    bool Associated = false;
    // Samples carrying colour: 3 for RGB, YCbCr and Lab, 4 for separated, else 1; the sample right
    // after them is the alpha candidate.
    int ColourSamples = 1;
    std::vector<TRGBPixel> ColorMap;
    std::vector<uint8_t> JpegTables;
    int GreyShift = 8; // 16-bit grey to 8 bits
    // Chosen by DefinePicture; PixelColour and PutRow write rows in its layout.
    TPixelKind Kind = pk24RGB;
    std::vector<uint8_t> Alpha; // Width x Height when the image has an alpha sample
    // Set by NoteShort; Run reports a partial read once the picture is finished.
    bool Truncated = false;
    std::string TruncatedReason;
    // Byte order from the file header; every multi-byte sample and predictor sum follows it.
    bool FileLittle = true;

    TReader(TStream& s, TPicture& p, TIOParams& f, TProgressContext& c)
        : Stream(s), Picture(p), Params(f), Context(c) {}

    // Only the first reason is kept, so the report names the earliest fault.
    void NoteShort(const char* Reason) {
        if (!Truncated) TruncatedReason = Reason;
        Truncated = true;
    }

    // --- sample access -------------------------------------------------------------------
    uint32_t Sample(const uint8_t* Row, size_t Index, int BitsPer) const {
        // Index counts samples, not bytes; 8, 16 and 32 bits are read directly, other sizes bit by
        // bit.
        switch (BitsPer) {
        case 8:
            return Row[Index];
        case 16: {
            const uint8_t* p = Row + Index * 2;
            return FileLittle ? uint32_t(p[0] | (p[1] << 8)) : uint32_t((p[0] << 8) | p[1]);
        }
        case 32: {
            const uint8_t* p = Row + Index * 4;
            return FileLittle ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                                    (uint32_t(p[3]) << 24)
                              : (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                                    (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        }
        default: {
            // Packed samples are read most significant bit first: with 4 bits, sample 3 starts at
            // bit 12, the low nibble of Row[1].
            uint64_t Bit = uint64_t(Index) * uint64_t(BitsPer);
            uint32_t v = 0;
            for (int i = 0; i < BitsPer; ++i, ++Bit)
                v = (v << 1) | ((Row[Bit >> 3] >> (7 - (Bit & 7))) & 1);
            return v;
        }
        }
    }

    // A sample scaled to 8 bits.
    uint8_t To8(uint32_t v, int BitsPer) const {
        if (BitsPer == 8) return uint8_t(v);
        // 16-bit values keep their top bits: with GreyShift 8, 0xABCD gives 0xAB; with a shift of
        // 4 the result is clamped, so 0xABCD gives 255.
        if (BitsPer == 16) return uint8_t(std::min<uint32_t>(v >> GreyShift, 255));
        if (BitsPer == 32) {
            // Floats are taken as 0..1: zero, negatives and NaN give 0, 1 or more gives 255, 0.5
            // gives 128.
            if (SampleFormat == 3) {
                float f;
                std::memcpy(&f, &v, 4);
                if (!(f > 0)) return 0;
                return f >= 1 ? 255 : uint8_t(f * 255.0f + 0.5f);
            }
            if (SampleFormat == 2) return uint8_t((int32_t(v) >> 23) > 0 ? (int32_t(v) >> 23) : 0);
            // Unsigned 32-bit samples keep their top byte.
            return uint8_t(v >> 24);
        }
        // Other sizes are scaled with rounding: 4 bits with v = 7 gives (7 x 255 + 7) / 15 = 119.
        uint32_t Max = (1u << BitsPer) - 1;
        return uint8_t((v * 255 + Max / 2) / Max);
    }

    // --- one decoded row (chunky layout) into the picture -----------------------------------
    // How the samples of a decoded row are laid out.
    struct TLayout {
        int Photometric, Samples, Bits;
    };

    // A bilevel row into a pk1g row; white-is-zero and transparency-mask data are inverted.
    void PutBilevelRow(const uint8_t* Src, const TLayout& L, uint8_t* Dst, int x0, int Count) {
        const int S = L.Samples;
        // Photometric 0 (white is zero) and 4 (transparency mask) are inverted, so a set bit means
        // the same as in photometric 1 data.
        bool Invert = L.Photometric == 0 || L.Photometric == 4;
        int i = 0;
        // The byte-wide path needs a byte-aligned destination column and one 1-bit sample a pixel;
        // it copies eight pixels a byte and leaves a tail of fewer than eight to the bit loop.
        if (S == 1 && L.Bits == 1 && x0 % 8 == 0) { // whole bytes at once
            const uint8_t Flip = Invert ? 0xFF : 0;
            for (; i + 8 <= Count; i += 8) Dst[(x0 + i) >> 3] = uint8_t(Src[i >> 3] ^ Flip);
        }
        for (; i < Count; ++i) {
            int x = x0 + i;
            uint32_t v = Sample(Src, size_t(i) * size_t(S), 1);
            if (Invert) v ^= 1;
            // Bits are both set and cleared because a block may share a destination byte with
            // pixels written from another block.
            if (v)
                Dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
            else
                Dst[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        }
    }

    // The pixel of Src whose first sample is s0 as colour r, g, b; kinds that keep the file's
    // samples (pkGrey16, pk8p, pkCMYK, pkRGB48) get them written at column x of Dst instead.
    void PixelColour(const uint8_t* Src, const TLayout& L, size_t s0, uint8_t* Dst, int x,
                     uint8_t& r, uint8_t& g, uint8_t& b) const {
        const int S = L.Samples;
        // Photometric picks the conversion; any value other than 0, 1, 3, 5, 6 and 8 falls to the
        // RGB case.
        switch (L.Photometric) {
        case 0:
        case 1: {
            uint32_t v = Sample(Src, s0, L.Bits);
            // pkGrey16 keeps the full 16-bit value, low byte first in the picture row, inverted
            // for white-is-zero.
            if (Kind == pkGrey16) {
                uint16_t w = uint16_t(L.Photometric == 0 ? 65535 - v : v);
                Dst[x * 2] = uint8_t(w);
                Dst[x * 2 + 1] = uint8_t(w >> 8);
                break;
            }
            g = To8(v, L.Bits);
            if (L.Photometric == 0) g = uint8_t(255 - g);
            r = b = g;
            break;
        }
        case 3: {
            uint32_t v = Sample(Src, s0, L.Bits);
            // pk8p keeps the index itself, clamped to 255; otherwise the colour map gives the
            // colour, black for an index beyond the map.
            if (Kind == pk8p) {
                Dst[x] = uint8_t(std::min<uint32_t>(v, 255));
                break;
            }
            TRGBPixel c = v < ColorMap.size() ? ColorMap[v] : TRGBPixel{};
            r = c.r;
            g = c.g;
            b = c.b;
            break;
        }
        case 5: {
            // pkCMYK stores four bytes a pixel as 255 minus each 8-bit sample; other kinds convert
            // the same values through CMYKToRGB.
            if (Kind == pkCMYK) {
                for (int k = 0; k < 4; ++k)
                    Dst[x * 4 + k] =
                        uint8_t(255 - To8(Sample(Src, s0 + size_t(k), L.Bits), L.Bits));
                break;
            }
            TCMYKPixel q{uint8_t(255 - To8(Sample(Src, s0, L.Bits), L.Bits)),
                         uint8_t(255 - To8(Sample(Src, s0 + 1, L.Bits), L.Bits)),
                         uint8_t(255 - To8(Sample(Src, s0 + 2, L.Bits), L.Bits)),
                         uint8_t(255 - To8(Sample(Src, s0 + 3, L.Bits), L.Bits))};
            TRGBPixel c = CMYKToRGB(q);
            r = c.r;
            g = c.g;
            b = c.b;
            break;
        }
        case 6: { // YCbCr without subsampling (ITU-R BT.601 coefficients)
            double Y = To8(Sample(Src, s0, L.Bits), L.Bits);
            double Cb = To8(Sample(Src, s0 + 1, L.Bits), L.Bits) - 128.0;
            double Cr = To8(Sample(Src, s0 + 2, L.Bits), L.Bits) - 128.0;
            auto Clamp = [](double v) {
                return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
            };
            r = Clamp(Y + 1.402 * Cr);
            g = Clamp(Y - 0.344136 * Cb - 0.714136 * Cr);
            b = Clamp(Y + 1.772 * Cb);
            break;
        }
        case 8: { // CIE L*a*b*, 8-bit
            TLabPixel q;
            // L* is rescaled from 0..255 to 0..250 (255 gives 250); a* and b* are read as signed
            // bytes.
            q.L = uint8_t(Sample(Src, s0, 8) * 250 / 255);
            q.a = int8_t(uint8_t(Sample(Src, s0 + 1, 8)));
            q.b = int8_t(uint8_t(Sample(Src, s0 + 2, 8)));
            TRGBPixel c = LabToRGB(q);
            r = c.r;
            g = c.g;
            b = c.b;
            break;
        }
        default: { // RGB
            // pkRGB48 copies three 16-bit samples, low byte first, six bytes a pixel.
            if (Kind == pkRGB48) {
                for (int k = 0; k < 3; ++k) {
                    uint32_t v = Sample(Src, s0 + size_t(k), 16);
                    Dst[x * 6 + k * 2] = uint8_t(v);
                    Dst[x * 6 + k * 2 + 1] = uint8_t(v >> 8);
                }
                break;
            }
            // A single 16-bit RGB sample is 5-5-5 colour: each 5-bit field is multiplied by 8, so
            // 31 becomes 248.
            if (S == 1 && L.Bits == 16) { // 5-5-5 packed colour
                uint32_t v = Sample(Src, s0, 16);
                r = uint8_t(((v >> 10) & 31) * 8);
                g = uint8_t(((v >> 5) & 31) * 8);
                b = uint8_t((v & 31) * 8);
                break;
            }
            // With fewer than three samples the first is repeated as grey.
            r = To8(Sample(Src, s0, L.Bits), L.Bits);
            g = S > 1 ? To8(Sample(Src, s0 + 1, L.Bits), L.Bits) : r;
            b = S > 2 ? To8(Sample(Src, s0 + 2, L.Bits), L.Bits) : r;
            break;
        }
        }
    }

    // Count pixels of Src go to picture row y from column x0. Layout describes Src.
    void PutRow(const uint8_t* Src, const TLayout& L, int y, int x0, int Count) {
        // Rows outside the picture and columns past its right edge are dropped, so blocks
        // overhanging the image need no trimming by the caller.
        if (y < 0 || y >= Height || x0 >= Width) return;
        Count = std::min(Count, Width - x0);
        uint8_t* Dst = Picture.RowPointer(y);
        uint8_t* A = Alpha.empty() ? nullptr : Alpha.data() + size_t(y) * size_t(Width);
        const int S = L.Samples;
        // Bilevel pictures take no alpha and no colour conversion.
        if (Kind == pk1g) return PutBilevelRow(Src, L, Dst, x0, Count);
        const bool UsesAlpha = AlphaSample >= 0 && AlphaSample < S && A;
        // The fast path applies only when no alpha is written; extra samples are skipped by
        // stepping Src by S.
        if (Kind == pk24RGB && L.Photometric == 2 && L.Bits == 8 && S >= 3 && !UsesAlpha) {
            // The common 8-bit RGB row: only the byte order changes.
            uint8_t* d = Dst + size_t(x0) * 3;
            // pk24RGB rows hold b, g, r.
            for (int i = 0; i < Count; ++i, d += 3, Src += S) {
                d[0] = Src[2];
                d[1] = Src[1];
                d[2] = Src[0];
            }
            return;
        }
        for (int i = 0; i < Count; ++i) {
            int x = x0 + i;
            size_t s0 = size_t(i) * size_t(S);
            uint8_t r = 0, g = 0, b = 0;
            int a = -1;
            PixelColour(Src, L, s0, Dst, x, r, g, b);
            // The alpha is stored for every pixel, opaque or not; FinishPicture decides whether
            // the picture gets it.
            if (AlphaSample >= 0 && AlphaSample < S && A) {
                a = To8(Sample(Src, s0 + size_t(AlphaSample), L.Bits), L.Bits);
                A[x] = uint8_t(a);
                // Associated alpha is divided out: r = 100 with a = 128 gives 100 x 255 / 128 =
                // 199; alpha 0 and 255 leave the colour as it is.
                if (Associated && a > 0 && a < 255) {
                    r = uint8_t(std::min(255, r * 255 / a));
                    g = uint8_t(std::min(255, g * 255 / a));
                    b = uint8_t(std::min(255, b * 255 / a));
                }
            }
            // Kinds PixelColour already wrote (pkGrey16, pk8p, pkCMYK, pkRGB48) need nothing more
            // here.
            switch (Kind) {
            case pk24RGB:
                Dst[x * 3] = b;
                Dst[x * 3 + 1] = g;
                Dst[x * 3 + 2] = r;
                break;
            case pk8g:
                Dst[x] = g;
                break;
            default:
                break;
            }
        }
    }

    // --- fetching and decoding one strip or tile -------------------------------------------
    std::vector<int64_t> Offsets, ByteCounts;

    // Reads block Index's bytes; false when it has none inside the file.
    bool ReadBlockBytes(size_t Index, std::vector<uint8_t>& Raw) {
        // An index beyond the offsets list, an offset of 0 or one past the end of the file: no
        // data.
        if (Index >= Offsets.size()) return false;
        int64_t Off = Offsets[Index];
        if (Off <= 0 || Off >= StreamSize) return false;
        int64_t Count = Index < ByteCounts.size() ? ByteCounts[Index] : 0;
        // A missing, zero or overlong byte count is replaced by the rest of the file from the
        // offset, so a wrong count still yields the data that exists.
        if (Count <= 0 || Count > StreamSize - Off) Count = StreamSize - Off;
        Raw.resize(size_t(Count));
        if (!Stream.Seek(Off) || !Stream.ReadExact(Raw.data(), Raw.size())) return false;
        // Bit reversal is done on the raw bytes, before any decompression.
        if (FillOrder == 2) ReverseBits(Raw.data(), Raw.size());
        return true;
    }

    // Undoes the horizontal predictor on Rows rows of RowBytes holding Width pixels of S samples.
    void UndoPredictor(uint8_t* Data, int Rows, size_t RowBytes, int W, int S) {
        // Only predictor 2 is undone; CheckDecodable lets through only 1 and 2.
        if (Predictor != 2) return;
        for (int y = 0; y < Rows; ++y) {
            uint8_t* p = Data + size_t(y) * RowBytes;
            // Each sample adds the one S samples to its left, row by row, wrapping at the sample
            // size; the first pixel of a row is kept.
            if (Bits == 8 && S == 3 && W > 0) { // RGB: the running sums stay in registers
                uint8_t r = p[0], g = p[1], b = p[2];
                for (size_t i = 3; i < size_t(W) * 3; i += 3) {
                    p[i] = r = uint8_t(r + p[i]);
                    p[i + 1] = g = uint8_t(g + p[i + 1]);
                    p[i + 2] = b = uint8_t(b + p[i + 2]);
                }
            } else if (Bits == 8) {
                for (size_t i = size_t(S); i < size_t(W) * size_t(S); ++i)
                    p[i] = uint8_t(p[i] + p[i - size_t(S)]);
            } else if (Bits == 16) {
                for (size_t i = size_t(S); i < size_t(W) * size_t(S); ++i) {
                    uint8_t* c = p + i * 2;
                    uint8_t* q = c - size_t(S) * 2;
                    // 16-bit sums are computed and written back in the file's byte order.
                    if (FileLittle) {
                        uint16_t v = uint16_t((c[0] | (c[1] << 8)) + (q[0] | (q[1] << 8)));
                        c[0] = uint8_t(v);
                        c[1] = uint8_t(v >> 8);
                    } else {
                        uint16_t v = uint16_t(((c[0] << 8) | c[1]) + ((q[0] << 8) | q[1]));
                        c[0] = uint8_t(v >> 8);
                        c[1] = uint8_t(v);
                    }
                }
            } else if (Bits == 32) {
                // 32-bit sums wrap modulo 2^32 and keep the file's byte order.
                for (size_t i = size_t(S); i < size_t(W) * size_t(S); ++i) {
                    uint32_t v = Sample(p, i, 32) + Sample(p, i - size_t(S), 32);
                    uint8_t* c = p + i * 4;
                    for (int k = 0; k < 4; ++k)
                        c[k] = uint8_t(FileLittle ? v >> (8 * k) : v >> (8 * (3 - k)));
                }
            }
        }
    }

    // Decodes block Index (BlockWidth pixels, Rows rows, RowBytes each; S samples a pixel in
    // it) into Out, which holds Rows x RowBytes bytes and starts zeroed. Returns false after a
    // failure that ends the read (StopFlag set).
    bool DecodeBlock(size_t Index, int BlockWidth, int Rows, size_t RowBytes, int S,
                     std::vector<uint8_t>& Out) {
        std::vector<uint8_t> Raw;
        size_t OutSize = size_t(Rows) * RowBytes;
        // Out is zeroed first, so any part no decoder reaches stays 0.
        Out.assign(OutSize, 0);
        // Missing data is not fatal: the block stays zero and the read goes on with a partial
        // note.
        if (!ReadBlockBytes(Index, Raw)) {
            NoteShort("strip or tile data missing");
            return true;
        }
        TDecodeEnd End = TDecodeEnd::Complete;
        switch (Compression) {
        case 1: {
            // Uncompressed data is copied as far as it goes; a shorter block counts as short data.
            size_t n = std::min(OutSize, Raw.size());
            std::memcpy(Out.data(), Raw.data(), n);
            if (n < OutSize) End = TDecodeEnd::ShortData;
            break;
        }
        case 2:
        case 3:
        case 4: {
            TFaxOptions o;
            // Compression 3 with bit 0 of T4Options set is two-dimensional group 3.
            o.Scheme = Compression == 2   ? TFaxScheme::ModifiedHuffman
                       : Compression == 4 ? TFaxScheme::Group4
                       : (T4Options & 1)  ? TFaxScheme::Group3TwoD
                                          : TFaxScheme::Group3OneD;
            TFaxDecodeResult r =
                DecodeFax(Raw, o, uint32_t(BlockWidth), uint32_t(Rows), Out, RowBytes);
            if (r.Status == TFaxStatus::Truncated)
                End = TDecodeEnd::ShortData;
            else if (r.Status == TFaxStatus::BadData)
                End = TDecodeEnd::BadData;
            // Rows the fax decoder never reached are white there; keep them zero.
            if (r.Rows < uint32_t(Rows))
                std::fill(Out.begin() + long(size_t(r.Rows) * RowBytes), Out.end(), uint8_t(0));
            break;
        }
        case 5:
            // A decompressor other than the built-in one is called once per row with the whole
            // block; the built-in or an unset one means LzwDecode decodes the block in one call.
            if (Params.TiffLzwDecompressor && Params.TiffLzwDecompressor != &TiffLzwDecompressRow) {
                void* State = nullptr;
                for (int y = 0; y < Rows; ++y) {
                    const uint8_t* p =
                        Params.TiffLzwDecompressor(Raw.data(), Raw.size(), RowBytes, State);
                    if (!p) {
                        End = TDecodeEnd::BadData;
                        break;
                    }
                    std::memcpy(Out.data() + size_t(y) * RowBytes, p, RowBytes);
                }
                // The final call with null data frees State, also after a failed row.
                Params.TiffLzwDecompressor(nullptr, 0, 0, State);
            } else {
                End = LzwDecode(Raw.data(), Raw.size(), Out.data(), OutSize);
            }
            break;
        // Compressions 8 and 32946 are both deflate.
        case 8:
        case 32946:
            End = InflateStrip(Raw.data(), Raw.size(), Out.data(), OutSize);
            break;
        case 32773:
            End = PackBitsDecode(Raw.data(), Raw.size(), Out.data(), OutSize);
            break;
        default:
            // Fail sets StopFlag, and the false return ends ReadBlocks.
            Fail(Context, "compression not supported");
            return false;
        }
        // Short or bad data does not stop the read: the decoded part is kept and the first reason
        // noted.
        if (End == TDecodeEnd::ShortData)
            NoteShort("image data ends early");
        else if (End == TDecodeEnd::BadData)
            NoteShort("corrupt compressed data");
        // The predictor runs over the whole block, decoded part and zeros alike.
        UndoPredictor(Out.data(), Rows, RowBytes, BlockWidth, S);
        return true;
    }

    // YCbCr with subsampling: the decoded blocks of SubH x SubV luma samples plus Cb and Cr
    // become 8-bit RGB rows.
    void YCbCrToRGB(const uint8_t* In, size_t InSize, int W, int Rows, std::vector<uint8_t>& Out) {
        // Out starts black; blocks beyond InSize leave their pixels so.
        Out.assign(size_t(W) * size_t(Rows) * 3, 0);
        // Example: W = 5 with SubH = 2 gives 3 blocks across; each block holds SubH x SubV luma
        // bytes then Cb and Cr, 6 bytes for 2 x 2.
        int BlocksX = (W + SubH - 1) / SubH, BlocksY = (Rows + SubV - 1) / SubV;
        size_t BlockSize = size_t(SubH * SubV + 2);
        auto Clamp = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); };
        for (int by = 0; by < BlocksY; ++by)
            for (int bx = 0; bx < BlocksX; ++bx) {
                size_t o = (size_t(by) * size_t(BlocksX) + size_t(bx)) * BlockSize;
                if (o + BlockSize > InSize) return;
                double Cb = In[o + BlockSize - 2] - 128.0, Cr = In[o + BlockSize - 1] - 128.0;
                for (int j = 0; j < SubV; ++j)
                    for (int i = 0; i < SubH; ++i) {
                        int x = bx * SubH + i, y = by * SubV + j;
                        // Luma samples of a block overhanging the right or bottom edge are
                        // skipped.
                        if (x >= W || y >= Rows) continue;
                        double Y = In[o + size_t(j * SubH + i)];
                        uint8_t* p = Out.data() + (size_t(y) * size_t(W) + size_t(x)) * 3;
                        p[0] = Clamp(Y + 1.402 * Cr);
                        p[1] = Clamp(Y - 0.344136 * Cb - 0.714136 * Cr);
                        p[2] = Clamp(Y + 1.772 * Cb);
                    }
            }
    }

    // Reads the image data of the blocks (strips: BlockW = Width, BlocksAcross = 1).
    void ReadBlocks(int BlockW, int BlockH, bool Tiled) {
        // Example: Width 100 with 64-pixel tiles gives 2 tiles across; strips are always one
        // across.
        const int Across = Tiled ? (Width + BlockW - 1) / BlockW : 1;
        const int Down = (Height + BlockH - 1) / BlockH;
        const size_t PerPlane = size_t(Across) * size_t(Down);
        const bool Jpeg = Compression == 7;
        // Subsampled YCbCr goes through YCbCrToRGB only for chunky non-JPEG data; JPEG blocks are
        // converted by the library.
        const bool SubsampledYCbCr =
            !Jpeg && Photometric == 6 && (SubH != 1 || SubV != 1) && Planar == 1;
        const int PlaneSamples = Planar == 2 ? 1 : Samples;
        // Bytes per row of one block, rounded up: 10 pixels of one 1-bit sample take 2 bytes.
        const size_t RowBytes = (size_t(BlockW) * size_t(PlaneSamples) * size_t(Bits) + 7) / 8;
        TLayout L{Photometric, Samples, Bits};
        std::vector<uint8_t> Block, Chunky, Plane;
        // Progress counts image rows.
        Context.SetRows(Height);
        for (int by = 0; by < Down; ++by) {
            int y0 = by * BlockH;
            // Strips: the last one may be short; tiles are always full size.
            int Rows = Tiled ? BlockH : std::min(BlockH, Height - y0);
            for (int bx = 0; bx < Across; ++bx) {
                size_t Index = size_t(by) * size_t(Across) + size_t(bx);
                int x0 = bx * BlockW;
                const uint8_t* Src = nullptr;
                TLayout Use = L;
                size_t SrcRowBytes = RowBytes;
                if (Jpeg) {
                    std::vector<uint8_t> Raw;
                    // JPEG blocks are decoded to 8-bit chunky samples: 4 for separated, 1 for
                    // grey, 3 otherwise; Photometric 2 tells the decoder the stream holds RGB.
                    int Comps = Photometric == 5 ? 4 : (Photometric <= 1 ? 1 : 3);
                    Chunky.assign(size_t(BlockW) * size_t(Rows) * size_t(Comps), 0);
                    if (!ReadBlockBytes(Index, Raw)) {
                        NoteShort("strip or tile data missing");
                    } else {
                        std::string Why;
                        int Got =
                            DecodeJpegBlock(Raw.data(), Raw.size(), JpegTables, Comps,
                                            Photometric == 2, BlockW, Rows, Chunky.data(), Why);
                        // Fewer rows than asked is noted as partial; an error message marks the
                        // block as bad rather than short.
                        if (Got < Rows)
                            NoteShort(Why.empty() ? "JPEG data ends early" : "bad JPEG data");
                    }
                    // The library has already turned YCbCr into RGB, so the rows are handed on as
                    // photometric 2.
                    Use = TLayout{Photometric == 6 ? 2 : Photometric, Comps, 8};
                    if (Comps == 4 && Photometric == 5) {
                        // JPEG CMYK holds ink amounts as they are.
                    }
                    Src = Chunky.data();
                    SrcRowBytes = size_t(BlockW) * size_t(Comps);
                } else if (SubsampledYCbCr) {
                    // The subsampled block is decoded as a single row: BlockW 5 and 4 rows with 2
                    // x 2 subsampling give 3 x 2 blocks of 6 bytes, 36 bytes; with a width of 1
                    // UndoPredictor changes nothing.
                    int bw = (BlockW + SubH - 1) / SubH, bh = (Rows + SubV - 1) / SubV;
                    size_t Size = size_t(bw) * size_t(bh) * size_t(SubH * SubV + 2);
                    // A false return means the read has failed; the rest of the image is not read.
                    if (!DecodeBlock(Index, 1, 1, Size, 1, Block)) return;
                    YCbCrToRGB(Block.data(), Block.size(), BlockW, Rows, Chunky);
                    Use = TLayout{2, 3, 8};
                    Src = Chunky.data();
                    SrcRowBytes = size_t(BlockW) * 3;
                } else if (Planar == 2 && Samples > 1) {
                    // One block a sample; interleave them (whole bytes a sample only). With
                    // one sample the planes are the chunky layout, whatever its bits.
                    size_t BytesPer = size_t(Bits / 8);
                    Chunky.assign(size_t(BlockW) * size_t(Rows) * size_t(Samples) * BytesPer, 0);
                    for (int s = 0; s < Samples; ++s) {
                        // Planes follow one another in the offset list: sample s of block Index is
                        // entry s x PerPlane + Index.
                        if (!DecodeBlock(size_t(s) * PerPlane + Index, BlockW, Rows, RowBytes, 1,
                                         Plane))
                            return;
                        for (int y = 0; y < Rows; ++y)
                            for (int x = 0; x < BlockW; ++x)
                                std::memcpy(
                                    Chunky.data() + ((size_t(y) * size_t(BlockW) + size_t(x)) *
                                                         size_t(Samples) +
                                                     size_t(s)) *
                                                        BytesPer,
                                    Plane.data() + size_t(y) * RowBytes + size_t(x) * BytesPer,
                                    BytesPer);
                    }
                    Src = Chunky.data();
                    SrcRowBytes = size_t(BlockW) * size_t(Samples) * BytesPer;
                } else {
                    // Chunky data is used straight from the decoded block with the row size
                    // computed above.
                    if (!DecodeBlock(Index, BlockW, Rows, RowBytes, Samples, Block)) return;
                    Src = Block.data();
                }
                // Rows past the image's bottom, from full-size tiles, are not written.
                for (int y = 0; y < Rows && y0 + y < Height; ++y)
                    PutRow(Src + size_t(y) * SrcRowBytes, Use, y0 + y, x0, BlockW);
            }
            // Progress steps once per image row after the whole row of blocks; a false Step ends
            // the read.
            for (int y = 0; y < Rows && y0 + y < Height; ++y)
                if (!Context.Step()) return;
        }
    }

    // An interchange-format stream from the old-style JPEG tags: quantisation (519), DC (520)
    // and AC (521) tables at offsets, restart interval (515), then every strip's entropy data.
    std::vector<uint8_t> BuildOldJpegStream(int Comps) {
        // Starts with start-of-image; Segment writes a marker, a big-endian length counting its
        // own two bytes, then the body.
        std::vector<uint8_t> J = {0xFF, 0xD8};
        auto Segment = [&](uint8_t Marker, const std::vector<uint8_t>& Body) {
            size_t Len = Body.size() + 2;
            J.insert(J.end(), {0xFF, Marker, uint8_t(Len >> 8), uint8_t(Len)});
            J.insert(J.end(), Body.begin(), Body.end());
        };
        auto Fetch = [&](int64_t Off, size_t n, std::vector<uint8_t>& Out) {
            Out.resize(n);
            return Off > 0 && Off + int64_t(n) <= StreamSize && Stream.Seek(Off) &&
                   Stream.ReadExact(Out.data(), n);
        };
        std::vector<int64_t> Q = Dir.Integers(519, 4), Dc = Dir.Integers(520, 4),
                             Ac = Dir.Integers(521, 4);
        if (Q.empty() || Dc.empty() || Ac.empty()) return {};
        std::vector<uint8_t> b;
        for (size_t i = 0; i < Q.size(); ++i) {
            // Each quantisation table is 64 bytes at its offset; the byte put in front gives 8-bit
            // precision and table number i.
            if (!Fetch(Q[i], 64, b)) return {};
            b.insert(b.begin(), uint8_t(i));
            Segment(0xDB, b);
        }
        for (int Class = 0; Class < 2; ++Class) {
            const std::vector<int64_t>& T = Class ? Ac : Dc;
            for (size_t i = 0; i < T.size(); ++i) {
                std::vector<uint8_t> Counts;
                // A Huffman table at its offset is 16 code counts by length, then as many values
                // as their sum, at most 256; the body's first byte holds the class (0 DC, 1 AC) in
                // its high nibble and the table number in its low one.
                if (!Fetch(T[i], 16, Counts)) return {};
                size_t n = 0;
                for (uint8_t c : Counts) n += c;
                if (n > 256 || !Fetch(T[i] + 16, n, b)) return {};
                std::vector<uint8_t> Body = {uint8_t((Class << 4) | int(i))};
                Body.insert(Body.end(), Counts.begin(), Counts.end());
                Body.insert(Body.end(), b.begin(), b.end());
                Segment(0xC4, Body);
            }
        }
        int64_t Restart = Dir.Integer(515, 0);
        // A restart interval in 1..65535 adds a DRI segment.
        if (Restart > 0 && Restart < 65536)
            Segment(0xDD, {uint8_t(Restart >> 8), uint8_t(Restart)});
        // Baseline frame header: 8-bit precision, height and width big-endian, then the component
        // count; the components follow.
        std::vector<uint8_t> Sof = {8,
                                    uint8_t(Height >> 8),
                                    uint8_t(Height),
                                    uint8_t(Width >> 8),
                                    uint8_t(Width),
                                    uint8_t(Comps)};
        std::vector<uint8_t> Sos = {uint8_t(Comps)};
        for (int c = 0; c < Comps; ++c) {
            // Only the first component of YCbCr data gets the subsampling factors, the rest 1 x 1;
            // each component uses table c or the last one given, so three components with one
            // quantisation table all use table 0.
            uint8_t Sampling = c == 0 && Photometric == 6 ? uint8_t((SubH << 4) | SubV) : 0x11;
            Sof.insert(Sof.end(), {uint8_t(c + 1), Sampling,
                                   uint8_t(std::min<size_t>(size_t(c), Q.size() - 1))});
            Sos.insert(Sos.end(),
                       {uint8_t(c + 1), uint8_t((std::min<size_t>(size_t(c), Dc.size() - 1) << 4) |
                                                std::min<size_t>(size_t(c), Ac.size() - 1))});
        }
        // Spectral selection 0 to 63 and no successive approximation: a single baseline scan.
        Sos.insert(Sos.end(), {0, 63, 0});
        Segment(0xC0, Sof);
        Segment(0xDA, Sos);
        // Every strip's entropy data is concatenated into the one scan; a strip without data is
        // skipped.
        for (size_t i = 0; i < Offsets.size(); ++i) {
            std::vector<uint8_t> Raw;
            if (ReadBlockBytes(i, Raw)) J.insert(J.end(), Raw.begin(), Raw.end());
        }
        J.insert(J.end(), {0xFF, 0xD9});
        return J;
    }

    // Compression 6: the JPEG stream at the interchange offset, completed by the strips when
    // it holds only tables; or each strip as a JPEG stream of its own.
    void ReadOldJpeg() {
        int Comps = Photometric <= 1 ? 1 : (Photometric == 5 ? 4 : 3);
        std::vector<uint8_t> Data;
        int64_t Off = Dir.Integer(tagJpegInterchange, 0);
        Context.SetRows(Height);
        // The whole picture is decoded into one zeroed buffer, then handed row by row to PutRow.
        std::vector<uint8_t> Pixels(size_t(Width) * size_t(Height) * size_t(Comps), 0);
        int Got = 0;
        std::string Why;
        if (Off > 0 && Off < StreamSize) {
            int64_t Len = Dir.Integer(tagJpegInterchangeLength, 0);
            // A missing or overlong length means the rest of the file.
            if (Len <= 0 || Len > StreamSize - Off) Len = StreamSize - Off;
            Data.resize(size_t(Len));
            // A failed read leaves Data empty, which then takes the tables-only path with only the
            // strips.
            if (!Stream.Seek(Off) || !Stream.ReadExact(Data.data(), Data.size())) Data.clear();
            bool HasScan = false;
            // A start-of-scan marker anywhere means the stream is complete on its own.
            for (size_t i = 0; i + 1 < Data.size(); ++i)
                if (Data[i] == 0xFF && Data[i + 1] == 0xDA) {
                    HasScan = true;
                    break;
                }
            // The trailing end-of-image is removed so the strips' scan data can follow, and one is
            // added after them.
            if (!HasScan) {
                // Tables only: the strips carry the scan.
                if (Data.size() >= 2 && Data[Data.size() - 2] == 0xFF && Data.back() == 0xD9)
                    Data.resize(Data.size() - 2);
                for (size_t i = 0; i < Offsets.size(); ++i) {
                    std::vector<uint8_t> Raw;
                    if (ReadBlockBytes(i, Raw)) Data.insert(Data.end(), Raw.begin(), Raw.end());
                }
                Data.push_back(0xFF);
                Data.push_back(0xD9);
            }
            // The tables are already in the stream, so none are passed.
            Got = DecodeJpegBlock(Data.data(), Data.size(), {}, Comps, false, Width, Height,
                                  Pixels.data(), Why);
        } else if (Dir.Has(519) && Dir.Has(520) && Dir.Has(521)) {
            // Tables in their own tags and raw entropy-coded strips: build the JPEG stream.
            Data = BuildOldJpegStream(Comps);
            Got = Data.empty() ? 0
                               : DecodeJpegBlock(Data.data(), Data.size(), {}, Comps, false, Width,
                                                 Height, Pixels.data(), Why);
        } else {
            // Each strip is a JPEG stream of its own, completed by JpegTables when abbreviated;
            // decoding stops at the first missing or short strip, and Got counts the rows up to
            // there.
            int64_t Rps = RowsPerStrip;
            // Strips that would start at or below the image's last row are not read.
            for (size_t i = 0; i < Offsets.size() && int64_t(i) * Rps < Height; ++i) {
                std::vector<uint8_t> Raw;
                if (!ReadBlockBytes(i, Raw)) break;
                int y0 = int(int64_t(i) * Rps);
                int Rows = int(std::min<int64_t>(Rps, Height - y0));
                int g = DecodeJpegBlock(
                    Raw.data(), Raw.size(), JpegTables, Comps, false, Width, Rows,
                    Pixels.data() + size_t(y0) * size_t(Width) * size_t(Comps), Why);
                Got = y0 + g;
                if (g < Rows) break;
            }
        }
        if (Got < Height) NoteShort(Why.empty() ? "JPEG data ends early" : "bad JPEG data");
        TLayout Use{Photometric == 6 ? 2 : Photometric, Comps, 8};
        for (int y = 0; y < Height; ++y) {
            PutRow(Pixels.data() + size_t(y) * size_t(Width) * size_t(Comps), Use, y, 0, Width);
            if (!Context.Step()) return;
        }
    }

    // Run calls these in order: LoadDirectory, ReadFields, FillParams, CheckDecodable, CheckSizes,
    // DefinePicture, the data, FinishPicture.
    void Run();
    bool LoadDirectory();
    bool ReadFields();
    void FillParams();
    bool CheckDecodable();
    bool CheckSizes(int& BlockW, int& BlockH, bool& Tiled);
    bool DefinePicture();
    void FinishPicture();
};

// Maps the compression tag to the code kept in the parameters: tag 3 gives 3 with bit 0 of
// T4Options (two-dimensional) and 2 without; 8 gives 10, 32773 gives 8, 32946 gives 9; any tag not
// listed gives 11.
int CompressionField(int Tag, uint32_t T4) {
    switch (Tag) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 3:
        return (T4 & 1) ? 3 : 2;
    case 4:
        return 4;
    case 5:
        return 5;
    case 6:
        return 6;
    case 7:
        return 7;
    case 8:
        return 10;
    case 32773:
        return 8;
    case 32946:
        return 9;
    default:
        return 11;
    }
}

bool TReader::LoadDirectory() {
    bool Big = false;
    uint32_t First = 0;
    // The header at offset 0 gives the byte order, the first directory offset and whether the file
    // is BigTIFF.
    if (!ReadTiffHeader(Stream, 0, FileLittle, First, &Big)) {
        Fail(Context, "not a TIFF file");
        return false;
    }
    Params.TiffLittleEndian = FileLittle ? 1 : 0;
    if (Big) {
        Fail(Context, "BigTIFF files are not supported");
        return false;
    }
    std::vector<uint32_t> Chain = WalkTiffDirectories(Stream, 0, First, FileLittle);
    // The frame count is set before the index is checked, so it is known even when the asked image
    // is absent.
    Params.SetFrameCount(int32_t(Chain.size()));
    int Index = Params.TiffFrameIndex;
    if (Chain.empty() || Index < 0 || size_t(Index) >= Chain.size()) {
        Fail(Context, Chain.empty() ? "no image directory" : "no image with that index");
        return false;
    }
    if (!Dir.Load(Stream, 0, Chain[size_t(Index)], FileLittle)) {
        Fail(Context, "image directory cannot be read");
        return false;
    }
    // A sub-image that is missing, unreadable or empty leaves the main directory in use.
    if (Params.TiffSubIndex >= 0) {
        uint32_t Sub = Dir.SubDirectoryOffset(tagSubIFDs, size_t(Params.TiffSubIndex));
        TTiffDirectory SubDir;
        if (Sub && SubDir.Load(Stream, 0, Sub, FileLittle) && !SubDir.Entries().empty())
            Dir = SubDir;
    }
    return true;
}

void TReader::FillParams() {
    TIOParams& P = Params;
    P.SampleBits = Bits;
    P.ChannelCount = Samples;
    P.PixelWidth = Width;
    P.PixelHeight = Height;
    // An orientation outside 1..8 is stored as 1.
    int Orientation = int(Dir.Integer(tagOrientation, 1));
    P.SetTiffOrientation(Orientation >= 1 && Orientation <= 8 ? Orientation : 1);
    P.TiffCompression = uint8_t(CompressionField(Compression, T4Options));
    // Photometric 8 (CIE L*a*b*) is stored as 7, any other value above 6 as 2.
    P.TiffPhotometric = uint8_t(Photometric == 8 ? 7 : Photometric <= 6 ? Photometric : 2);
    P.TiffPlanar = Planar;
    P.TiffDocumentName = Dir.Text(tagDocumentName);
    P.TiffImageDescription = Dir.Text(tagImageDescription);
    P.TiffPageName = Dir.Text(tagPageName);
    // Both values of PageNumber, -1 when absent.
    P.TiffPageNumber = int32_t(Dir.Integer(tagPageNumber, -1, 0));
    P.TiffPageCount = int32_t(Dir.Integer(tagPageNumber, -1, 1));
    P.TiffFillOrder = FillOrder;
    int64_t v;
    if (Dir.GetInteger(tagXPosition, v)) P.TiffX = int32_t(v);
    if (Dir.GetInteger(tagYPosition, v)) P.TiffY = int32_t(v);
    // Make, model and date: the EXIF fields also carry them for a TIFF file.
    if (Dir.Has(tagMake)) P.ExifMake = Dir.Text(tagMake);
    if (Dir.Has(tagModel)) P.ExifModel = Dir.Text(tagModel);
    if (Dir.Has(tagDateTime)) P.ExifDateTime = Dir.Text(tagDateTime);
    ReadExifTags(Stream, Dir, P); // EXIF and GPS sub-directories, camera texts, XP texts
    if (P.ExifPresent) P.ExifBlock = CopyExifBlock(Stream, Dir);
    int Unit = int(Dir.Integer(tagResolutionUnit, 2));
    // Unit 3 is centimetres, turned into per inch: 118.11 per cm gives 300.
    double Factor = Unit == 3 ? 2.54 : 1.0;
    if (Dir.Has(tagXResolution)) {
        double x = Dir.Real(tagXResolution, 0) * Factor;
        // Non-finite, negative and values of 1e9 or more are not stored.
        if (std::isfinite(x) && x >= 0 && x < 1e9) P.SetExifResolutionX(x);
    }
    if (Dir.Has(tagYResolution)) {
        double y = Dir.Real(tagYResolution, 0) * Factor;
        if (std::isfinite(y) && y >= 0 && y < 1e9) P.SetExifResolutionY(y);
    }
    if (Dir.Has(tagXPosition)) {
        double x = Dir.Real(tagXPosition, 0) * Factor;
        if (std::isfinite(x) && std::fabs(x) < 1e9) P.TiffX = int32_t(x);
    }
    if (Dir.Has(tagYPosition)) {
        double y = Dir.Real(tagYPosition, 0) * Factor;
        if (std::isfinite(y) && std::fabs(y) < 1e9) P.TiffY = int32_t(y);
    }
    std::vector<uint8_t> Bytes;
    const TTiffEntry* Xmp = Dir.Find(tagXmp);
    // XMP is taken only from byte or undefined entries, up to 16 MiB.
    if (Xmp && (Xmp->Type == ttByte || Xmp->Type == ttUndefined) &&
        Dir.GetBytes(tagXmp, Bytes, 16u << 20))
        P.XmpPacket.assign(Bytes.begin(), Bytes.end());
    // An ICC profile is taken up to 64 MiB.
    if (Dir.GetBytes(tagIccProfile, Bytes, 64u << 20)) P.IccProfile = Bytes;
    if (Dir.GetBytes(tagIptc, Bytes, 16u << 20) && !Bytes.empty())
        P.IptcRecords = jpeg::ParseIptc(Bytes.data(), Bytes.size());
    // Photoshop's resources travel as the APP13 block a JPEG file holds them in.
    if (Dir.GetBytes(tagPhotoshop, Bytes, 16u << 20) && !Bytes.empty()) {
        // 0xED is APP13; its data is the first PhotoshopSignatureSize bytes of the signature
        // string, then the resources.
        TJpegMarker Resources{0xED, {}};
        Resources.Data.assign("Photoshop 3.0", "Photoshop 3.0" + jpeg::PhotoshopSignatureSize);
        Resources.Data.insert(Resources.Data.end(), Bytes.begin(), Bytes.end());
        P.JpegMarkers.push_back(std::move(Resources));
    }
    // The palette mirrors the colour map and is emptied for images without one.
    P.Palette.clear();
    for (const TRGBPixel& c : ColorMap) P.Palette.push_back(c);
}

void TReader::Run() {
    StreamSize = Stream.Size();
    if (StreamSize < 0) StreamSize = 0;
    // Each step reports its failure through Context; nothing is decoded after one.
    if (!LoadDirectory() || !ReadFields()) return;
    FillParams();
    // An image of zero width or height ends here with its parameters filled, no picture and no
    // failure.
    if (Width == 0 || Height == 0) return;
    if (!CheckDecodable()) return;
    // Strips are full width and RowsPerStrip rows; CheckSizes replaces both for tiles.
    int BlockW = Width, BlockH = int(RowsPerStrip);
    bool Tiled = false;
    if (!CheckSizes(BlockW, BlockH, Tiled) || !DefinePicture()) return;

    const bool OldJpeg = Compression == 6;
    // Old-style JPEG with an interchange offset can do without strip offsets.
    if (Offsets.empty() && !(OldJpeg && Dir.Has(tagJpegInterchange))) {
        Fail(Context, "image has no data offsets");
        return;
    }
    if (OldJpeg || (Dir.Has(tagJpegInterchange) && Compression == 6))
        ReadOldJpeg();
    else
        ReadBlocks(BlockW, BlockH, Tiled);
    // A stopped read leaves alpha and orientation untouched.
    if (Context.Stopped()) return;

    FinishPicture();
    // A partial read is reported after the picture is finished, with the first reason noted.
    if (Truncated) Partial(Context, TruncatedReason);
}

// The fields of the directory the decoding needs, with the defaults TIFF 6.0 gives them, the
// colour map, the JPEG tables and which extra sample is alpha.
bool TReader::ReadFields() {
    // Sizes are clamped to 0..INT32_MAX, so a negative or huge value cannot overflow int.
    Width = int(std::clamp<int64_t>(Dir.Integer(tagImageWidth, 0), 0, INT32_MAX));
    Height = int(std::clamp<int64_t>(Dir.Integer(tagImageLength, 0), 0, INT32_MAX));
    Samples = int(std::clamp<int64_t>(Dir.Integer(tagSamplesPerPixel, 1), 1, 65535));
    // One BitsPerSample value per sample is asked for; they must all be equal, since the decoders
    // use one size.
    std::vector<int64_t> BitList = Dir.Integers(tagBitsPerSample, size_t(Samples));
    Bits = BitList.empty() ? 1 : int(BitList[0]);
    for (int64_t b : BitList)
        if (b != Bits) {
            Fail(Context, "samples of different sizes");
            return false;
        }
    Compression = int(Dir.Integer(tagCompression, 1));
    // -1 marks a missing photometric, resolved below.
    Photometric = int(Dir.Integer(tagPhotometric, -1));
    Planar = int(Dir.Integer(tagPlanarConfig, 1));
    Predictor = int(Dir.Integer(tagPredictor, 1));
    FillOrder = int(Dir.Integer(tagFillOrder, 1));
    SampleFormat = int(Dir.Integer(tagSampleFormat, 1));
    InkSet = int(Dir.Integer(tagInkSet, 1));
    T4Options = uint32_t(Dir.Integer(tagT4Options, 0));
    // The two values of YCbCrSubSampling, 2 each when absent.
    SubH = int(Dir.Integer(tagYCbCrSubSampling, 2, 0));
    SubV = int(Dir.Integer(tagYCbCrSubSampling, 2, 1));
    RowsPerStrip = Dir.Integer(tagRowsPerStrip, Height);
    // A missing, zero, negative or too large RowsPerStrip means one strip for the whole image.
    if (RowsPerStrip <= 0 || RowsPerStrip > Height) RowsPerStrip = Height;
    TileWidth = int(std::clamp<int64_t>(Dir.Integer(tagTileWidth, 0), 0, INT32_MAX));
    TileLength = int(std::clamp<int64_t>(Dir.Integer(tagTileLength, 0), 0, INT32_MAX));
    // Example: one 1-bit sample, or one sample with compression 2 to 4, becomes 0; any other
    // single sample 1; several samples 2.
    if (Photometric < 0) // missing: bilevel data is white-is-zero, colour data RGB
        Photometric = (Samples == 1 && (Bits == 1 || (Compression >= 2 && Compression <= 4))) ? 0
                      : Samples == 1                                                          ? 1
                                                                                              : 2;
    // Fax data marked RGB is read as white-is-zero.
    if (Samples == 1 && Bits == 1 && Compression >= 2 && Compression <= 4 && Photometric == 2)
        Photometric = 0;
    std::string Software = Dir.Text(tagSoftware);
    if (Software.rfind("Look@Molli v1.1", 0) == 0) GreyShift = 4;

    // The colour map: 8-bit values when all are below 256, else the high byte.
    if (Photometric == 3 && Bits <= 16) {
        size_t n = size_t(1) << Bits;
        std::vector<int64_t> Map = Dir.Integers(tagColorMap, 3 * n);
        if (Map.size() == 3 * n) {
            bool Small = std::all_of(Map.begin(), Map.end(), [](int64_t v) { return v < 256; });
            ColorMap.resize(std::min<size_t>(n, 65536));
            for (size_t i = 0; i < ColorMap.size(); ++i) {
                auto C = [&](size_t k) { return uint8_t(Small ? Map[k] : (Map[k] >> 8)); };
                ColorMap[i] = MakeRGB(C(i), C(n + i), C(2 * n + i));
            }
        }
    }
    // JPEG tables over 1 MiB, or absent, leave JpegTables empty.
    if (!Dir.GetBytes(tagJpegTables, JpegTables, 1u << 20)) JpegTables.clear();

    // Samples that are colour, and the alpha among the others.
    ColourSamples = Photometric == 2 || Photometric == 6 || Photometric == 8 ? 3
                    : Photometric == 5                                       ? 4
                                                                             : 1;
    if (Photometric == 2 && Samples == 1) ColourSamples = 1; // packed 5-5-5 colour
    std::vector<int64_t> Extra = Dir.Integers(tagExtraSamples, 16);
    // Only the first extra sample is checked: ExtraSamples 1 is associated (premultiplied) alpha,
    // 2 unassociated, anything else no alpha.
    if (Samples > ColourSamples) {
        int Kind0 = Extra.empty() ? -1 : int(Extra[0]);
        if (Kind0 == 1 || Kind0 == 2) {
            AlphaSample = ColourSamples;
            Associated = Kind0 == 1;
        } else if (Extra.empty() && ((Samples == 4 && Photometric == 2) ||
                                     (Samples == 2 && Bits == 8 && Photometric <= 1))) {
            AlphaSample = ColourSamples; // files of writers that leave ExtraSamples out
        }
    }
    return true;
}

// Refuses what this reader cannot decode: compressions, sample sizes, predictors, photometric
// interpretations and layouts.
bool TReader::CheckDecodable() {
    const bool Jpeg = Compression == 7, OldJpeg = Compression == 6;
    const bool KnownCompression = Compression == 1 || Compression == 2 || Compression == 3 ||
                                  Compression == 4 || Compression == 5 || Jpeg || OldJpeg ||
                                  Compression == 8 || Compression == 32946 || Compression == 32773;
    if (!KnownCompression) {
        Fail(Context, Compression == 34925   ? "LZMA compression is not supported"
                      : Compression == 50001 ? "WebP compression is not supported"
                                             : "compression not supported");
        return false;
    }
    // 1 to 16 bits, and 32 except for palette images.
    bool BitsOk = Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8 || Bits == 16 ||
                  (Bits >= 3 && Bits <= 15) || (Bits == 32 && Photometric != 3);
    if (!BitsOk || (SampleFormat == 3 && Bits != 32) ||
        (Bits == 32 && SampleFormat == 3 && Predictor == 3)) {
        Fail(Context, "sample size not supported");
        return false;
    }
    if (Predictor != 1 && Predictor != 2) {
        Fail(Context, "predictor not supported");
        return false;
    }
    // Each photometric needs enough samples for its colour; separated data only with ink set 1,
    // Lab only with 8 bits.
    bool PhotoOk = (Photometric <= 3 && Samples >= ColourSamples) ||
                   (Photometric == 5 && Samples >= 4 && InkSet == 1) ||
                   (Photometric == 6 && Samples >= 3) ||
                   (Photometric == 8 && Samples >= 3 && Bits == 8);
    if (!PhotoOk || (Photometric == 3 && ColorMap.empty())) {
        Fail(Context, "photometric interpretation not supported");
        return false;
    }
    // The fax decoders produce bilevel rows only.
    if ((Compression >= 2 && Compression <= 4) && (Bits != 1 || Samples != 1)) {
        Fail(Context, "fax compression of a picture that is not bilevel");
        return false;
    }
    // Planar interleaving copies whole bytes a sample.
    if (Planar == 2 && Bits % 8 != 0 && Samples > 1) {
        Fail(Context, "planar data of this sample size is not supported");
        return false;
    }
    if ((Jpeg || OldJpeg) && Bits != 8) {
        Fail(Context, "JPEG data of this sample size is not supported");
        return false;
    }
    // Non-JPEG YCbCr must be 8-bit with horizontal and vertical subsampling each 1, 2 or 4.
    if (Photometric == 6 && !Jpeg && !OldJpeg &&
        (Bits != 8 ||
         !((SubH == 1 || SubH == 2 || SubH == 4) && (SubV == 1 || SubV == 2 || SubV == 4)))) {
        Fail(Context, "YCbCr layout not supported");
        return false;
    }
    return true;
}

// Size checks before any allocation: the picture against the pixel limit and the file size,
// the strip or tile size; then the block offsets and byte counts.
bool TReader::CheckSizes(int& BlockW, int& BlockH, bool& Tiled) {
    TPictureSize Size;
    Size.Width = Width;
    Size.Height = Height;
    Size.BitsPerPixel = int64_t(Samples) * Bits;
    Size.BytesAvailable = StreamSize;
    Size.MaxExpansion = MaxExpansion;
    // 4096 x 16384 bytes, 64 MiB.
    Size.FreeBytes = MaxExpansion * 16384; // what a last 16 KiB of data could still give
    Size.ShortDataReason = "file too small for the picture size";
    if (!CheckPictureSize(Size, Context)) return false;
    // Either tile tag makes the image tiled; both tile sizes must then be 1..65536.
    Tiled = Dir.Has(tagTileWidth) || Dir.Has(tagTileLength);
    if (Tiled) {
        BlockW = TileWidth;
        BlockH = TileLength;
        if (BlockW <= 0 || BlockH <= 0 || BlockW > 65536 || BlockH > 65536) {
            Fail(Context, "bad tile size");
            return false;
        }
    }
    // Bytes a block may take, samples rounded up to 8 bits, 8 bytes of slack a row, times 3: 1000
    // pixels of 3 8-bit samples and 16 rows give (3000 + 8) x 16 x 3 = 144384.
    int64_t BlockBytes = (int64_t(BlockW) * Samples * std::max(Bits, 8) / 8 + 8) * BlockH * 3;
    if (BlockBytes > MaxBlockBytes || int64_t(BlockW) * BlockH > MaxReadPixels) {
        Fail(Context, "strip or tile too large");
        return false;
    }
    // Example: 100 x 100 pixels in 64 x 64 tiles gives 4 blocks; planar data has that many per
    // sample.
    size_t Blocks =
        Tiled ? size_t((Width + BlockW - 1) / BlockW) * size_t((Height + BlockH - 1) / BlockH)
              : size_t((Height + BlockH - 1) / BlockH);
    if (Planar == 2) Blocks *= size_t(Samples);
    // A tiled image without TileOffsets takes its offsets and counts from the strip tags.
    uint16_t OffTag = Tiled && Dir.Has(tagTileOffsets) ? tagTileOffsets : tagStripOffsets;
    uint16_t CountTag = Tiled && Dir.Has(tagTileOffsets) ? tagTileByteCounts : tagStripByteCounts;
    Offsets = Dir.Integers(OffTag, Blocks);
    ByteCounts = Dir.Integers(CountTag, Blocks);
    return true;
}

// The picture's kind (the file's own with KeepNativeFormat, else pk1g or pk24RGB), the
// picture, its palette and the alpha buffer.
bool TReader::DefinePicture() {
    const bool Jpeg = Compression == 7, OldJpeg = Compression == 6;
    const bool Native = Params.KeepNativeFormat != 0;
    // One-bit single-sample data other than palette is always pk1g, native or not; without
    // KeepNativeFormat every other image becomes pk24RGB.
    if (Samples == 1 && Bits == 1 && Photometric != 3)
        Kind = pk1g;
    else if (Native && Photometric == 3 && Bits <= 8)
        Kind = pk8p;
    else if (Native && Photometric <= 1 && Samples == 1 && Bits == 8)
        Kind = pk8g;
    else if (Native && Photometric <= 1 && Samples == 1 && Bits == 16)
        Kind = pkGrey16;
    else if (Native && Photometric == 5 && (Bits == 8 || Bits == 16) && !Jpeg && !OldJpeg)
        Kind = pkCMYK;
    else if (Native && Photometric == 2 && Samples == 3 && Bits == 16)
        Kind = pkRGB48;
    else
        Kind = pk24RGB;
    if (!Picture.Define(Width, Height, Kind)) {
        Fail(Context, "not enough memory for the picture");
        return false;
    }
    // Only the first 256 colour-map entries reach the palette.
    if (Kind == pk8p)
        for (size_t i = 0; i < ColorMap.size() && i < 256; ++i)
            Picture.SetPaletteEntry(int(i), ColorMap[i]);
    // The alpha buffer starts opaque, so pixels no block reaches count as opaque.
    if (AlphaSample >= 0 && Kind != pk1g) Alpha.assign(size_t(Width) * size_t(Height), 255);
    return true;
}

// The alpha plane, only when some pixel is not opaque; then the picture turned upright when
// asked.
void TReader::FinishPicture() {
    // When AlphaPlane gives null, the alpha is dropped.
    if (!Alpha.empty() &&
        std::any_of(Alpha.begin(), Alpha.end(), [](uint8_t a) { return a != 255; })) {
        TPicture* A = Picture.AlphaPlane();
        if (A)
            for (int y = 0; y < Height; ++y)
                std::memcpy(A->RowPointer(y), Alpha.data() + size_t(y) * size_t(Width),
                            size_t(Width));
        if (A) A->SetAlphaAllOpaque(false);
    }
    // Upright now: the next write says so, and viewers do not turn it a second time. A
    // picture that cannot be turned (no memory for the copy) keeps its orientation tag.
    if (Params.TiffAutoOrient) TurnPictureUpright(Picture, Params);
}

} // namespace

void ReadTiff(TStream& Stream, TPicture& Picture, TIOParams& Params, TProgressContext& Context) {
    // The reader lives on the heap; all results go through Picture, Params and Context.
    auto Reader = std::make_unique<TReader>(Stream, Picture, Params, Context);
    Reader->Run();
}

} // namespace korvo::tiff
