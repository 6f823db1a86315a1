// libjpeg used directly on a file: what it holds at the coefficient level (frame, sampling,
// quantisation tables, blocks) and its plain decode, for tests that check which blocks a
// stamp kept.
#pragma once

#include "image/picture.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace korvo::test {

// Pub must stay the first member: libjpeg hands back only the jpeg_error_mgr pointer stored in
// Info->err, and TestErrorExit casts that pointer to the whole struct to reach Jump.
struct TTestError {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
};

// Installed as error_exit in place of libjpeg's default, which ends the process; jumping with 1
// makes the pending setjmp return non-zero, so the read reports false instead.
inline void TestErrorExit(j_common_ptr Info) {
    std::longjmp(reinterpret_cast<TTestError*>(Info->err)->Jump, 1);
}

/// What a file holds at the coefficient level.
struct TCoefficients {
    int Width = 0, Height = 0, Components = 0, Restart = 0;
    J_COLOR_SPACE Space = JCS_UNKNOWN;
    // Indexed by component number; only the first Components entries are filled and the rest stay
    // 0. Wide and High count blocks, not pixels.
    int H[4] = {}, V[4] = {}, QuantIndex[4] = {}, Wide[4] = {}, High[4] = {};
    // Indexed by table slot, and QuantIndex[c] picks the slot a component uses; slots the file
    // does not define stay all zero.
    uint16_t Quant[4][64] = {};
    std::vector<JCOEF> Blocks[4]; // Wide x High real blocks of each component
    // Blocks are stored row by row, 64 coefficients each: for Wide[c] = 10, block (by 2, bx 3)
    // starts at (2 × 10 + 3) × 64 = 1472. There is no bounds check, so the caller keeps by <
    // High[c] and bx < Wide[c].
    const JCOEF* Block(int c, int by, int bx) const {
        return Blocks[c].data() + (size_t(by) * size_t(Wide[c]) + size_t(bx)) * 64;
    }
};

struct TCoefficientRead {
    jpeg_decompress_struct Info;
    TTestError Error;
};

// Fills Out from the file and returns false on any libjpeg error. The decompressor and error state
// live in Job, outside this frame, so they keep their values after the long jump and the caller
// can destroy the decompressor either way.
inline bool ReadCoefficientsInto(TCoefficientRead& Job, const std::vector<uint8_t>& File,
                                 TCoefficients& Out) {
    Job.Info.err = jpeg_std_error(&Job.Error.Pub);
    Job.Error.Pub.error_exit = &TestErrorExit;
    // Zero on the first pass; non-zero when TestErrorExit jumps back from any libjpeg call below,
    // which leaves Out partly filled.
    if (setjmp(Job.Error.Jump)) return false;
    jpeg_create_decompress(&Job.Info);
    jpeg_mem_src(&Job.Info, File.data(), static_cast<unsigned long>(File.size()));
    jpeg_read_header(&Job.Info, TRUE);
    // Reads the quantised coefficients without an inverse DCT; Arrays holds one virtual block
    // array per component.
    jvirt_barray_ptr* Arrays = jpeg_read_coefficients(&Job.Info);
    jpeg_decompress_struct& I = Job.Info;
    Out.Width = int(I.image_width), Out.Height = int(I.image_height);
    Out.Components = I.num_components, Out.Space = I.jpeg_color_space;
    Out.Restart = int(I.restart_interval);
    for (int t = 0; t < 4; ++t)
        if (I.quant_tbl_ptrs[t])
            for (int k = 0; k < 64; ++k) Out.Quant[t][k] = I.quant_tbl_ptrs[t]->quantval[k];
    for (int c = 0; c < I.num_components; ++c) {
        jpeg_component_info& Comp = I.comp_info[c];
        Out.H[c] = Comp.h_samp_factor, Out.V[c] = Comp.v_samp_factor;
        Out.QuantIndex[c] = Comp.quant_tbl_no;
        Out.Wide[c] = int(Comp.width_in_blocks), Out.High[c] = int(Comp.height_in_blocks);
        // Sized before the row copies so that each memcpy below writes into storage the vector
        // already owns.
        Out.Blocks[c].resize(size_t(Out.Wide[c]) * size_t(Out.High[c]) * 64);
        for (int y = 0; y < Out.High[c]; ++y) {
            // Fetches block row y read-only, and Row[0] points at its first block. Only the first
            // Wide[c] blocks are copied, so padding blocks the array may hold past them are left
            // out.
            JBLOCKARRAY Row = (*I.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&I),
                                                           Arrays[c], JDIMENSION(y), 1, FALSE);
            std::memcpy(&Out.Blocks[c][size_t(y) * size_t(Out.Wide[c]) * 64], Row[0],
                        size_t(Out.Wide[c]) * sizeof(JBLOCK));
        }
    }
    jpeg_finish_decompress(&Job.Info);
    return true;
}

// Heap-allocates the job so that the state the long jump returns to lives outside the reading
// frame. A failed read yields Components = 0, which callers can test before trusting the other
// fields.
inline TCoefficients ReadCoefficients(const std::vector<uint8_t>& File) {
    TCoefficients Out;
    auto Job = std::make_unique<TCoefficientRead>();
    const bool Ok = ReadCoefficientsInto(*Job, File, Out);
    jpeg_destroy_decompress(&Job->Info);
    if (!Ok) Out.Components = 0;
    return Out;
}

/// The file decoded as the JPEG reader decodes it (blue, green, red rows).
struct TBgrDecode {
    jpeg_decompress_struct Info;
    TTestError Error;
};

inline bool DecodeBgrInto(TBgrDecode& Job, const std::vector<uint8_t>& File, TPicture& Out) {
    Job.Info.err = jpeg_std_error(&Job.Error.Pub);
    Job.Error.Pub.error_exit = &TestErrorExit;
    if (setjmp(Job.Error.Jump)) return false;
    jpeg_create_decompress(&Job.Info);
    jpeg_mem_src(&Job.Info, File.data(), static_cast<unsigned long>(File.size()));
    jpeg_read_header(&Job.Info, TRUE);
    // Must be set after jpeg_read_header, which fills in the default output colour space, and
    // before jpeg_start_decompress, which fixes the output format.
    Job.Info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&Job.Info);
    if (!Out.Define(int(Job.Info.output_width), int(Job.Info.output_height), pk24RGB)) return false;
    // Each call reads one scanline straight into the picture's row; output_scanline advances after
    // each call, so the loop ends after the last row.
    while (Job.Info.output_scanline < Job.Info.output_height) {
        JSAMPROW Row = Out.RowPointer(int(Job.Info.output_scanline));
        jpeg_read_scanlines(&Job.Info, &Row, 1);
    }
    jpeg_finish_decompress(&Job.Info);
    return true;
}

// Destroys the decompressor whether or not decoding succeeded.
inline bool DecodeBgr(const std::vector<uint8_t>& File, TPicture& Out) {
    auto Job = std::make_unique<TBgrDecode>();
    const bool Ok = DecodeBgrInto(*Job, File, Out);
    jpeg_destroy_decompress(&Job->Info);
    return Ok;
}

} // namespace korvo::test
