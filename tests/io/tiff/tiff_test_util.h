// Helpers of the TIFF tests: read and write through the codec in memory.
#pragma once

#include "image/picture.h"
#include "image/stream.h"
#include "io/codec.h"
#include "io/io_params.h"
#include "io/tiff/tiff_internal.h"
#include "support/picture_builders.h"

#include <memory>
#include <vector>

namespace korvo::test {

/// A pk24RGB test picture; with Alpha, an alpha plane of varied values.
inline std::unique_ptr<TPicture> Photo(int W, int H, bool Alpha) {
    // Each alpha value is (x * 37 + y * 11) & 255, so values wrap and vary across the plane; for
    // example x = 7, y = 0 gives 259 & 255 = 3. The plane is then marked as not all opaque, to
    // match those values.
    auto p = MakePicture(pk24RGB, W, H);
    if (Alpha) {
        TPicture* a = p->AlphaPlane();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) a->RowPointer(y)[x] = uint8_t((x * 37 + y * 11) & 255);
        a->SetAlphaAllOpaque(false);
    }
    return p;
}

struct TTiffRead {
    std::unique_ptr<TPicture> Picture = std::make_unique<TPicture>();
    TIOParams Params;
    TIOStatus Status;
};

// Frame goes into TiffFrameIndex and Native into KeepNativeFormat as 1 or 0. Both are set before
// the read, so the reader sees them.
inline std::unique_ptr<TTiffRead> ReadTiffBytes(const std::vector<uint8_t>& Bytes, int Frame = 0,
                                                bool Native = false) {
    auto r = std::make_unique<TTiffRead>();
    r->Params.TiffFrameIndex = Frame;
    r->Params.KeepNativeFormat = Native ? 1 : 0;
    TSpanStream s(Bytes.data(), Bytes.size());
    TProgressContext c;
    // The reader reports failure through this pointer into r->Status, not through a return value;
    // callers check the returned Status.
    c.Status = &r->Status;
    tiff::ReadTiff(s, *r->Picture, r->Params, c);
    return r;
}

inline std::vector<uint8_t> WriteTiffBytes(TPicture& Picture, TIOParams& Params,
                                           TIOStatus* StatusOut = nullptr) {
    TMemoryStream s;
    TIOStatus Status;
    TProgressContext c;
    c.Status = &Status;
    tiff::WriteTiff(s, false, &Picture, c, Params);
    // The status is copied out only when StatusOut is given. The stream's bytes are returned even
    // when the write failed.
    if (StatusOut) *StatusOut = Status;
    return s.Data();
}

} // namespace korvo::test
