// Fuzz target: the raw picture stream ("TPICTURE_RAW", the layer pictures of a layers file).
// A stream that reads converts to RGBA, and written again it reads back to the same bytes.
#include "fuzz/fuzz_support.h"
#include "image/picture.h"
#include "image/stream.h"
#include "io/rgba_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    fuzz::Setup();
    TSpanStream Stream(Data, Size);
    TPicture Picture;
    if (!Picture.ReadRawStream(Stream)) {
        if (!Picture.IsEmpty()) fuzz::Violation("a refused stream changed the picture");
        return 0;
    }
    PictureToRGBA(Picture, true);
    TMemoryStream First, Second;
    if (!Picture.WriteRawStream(First)) fuzz::Violation("a picture read cannot be written");
    First.Seek(0);
    TPicture Again;
    if (!Again.ReadRawStream(First)) fuzz::Violation("a written stream does not read back");
    if (!Again.WriteRawStream(Second) || Second.Data() != First.Data())
        fuzz::Violation("a written stream reads back different");
    return 0;
}
