// Fuzz target: the EXIF block of a JPEG file on its own. The input is the TIFF structure that
// follows "Exif", NUL, NUL in the APP1 marker; it is parsed with its sub-directories and
// thumbnail, then the block rebuilt from the fields must parse again.
#include "fuzz/fuzz_support.h"
#include "io/exif/exif_jpeg.h"
#include "io/jpeg/jpeg_codec.h"

#include <algorithm>
#include <vector>

namespace {

korvo::TJpegMarker ExifMarker(const uint8_t* Data, size_t Size) {
    korvo::TJpegMarker Marker;
    Marker.Code = 0xE1;
    Marker.Data = {'E', 'x', 'i', 'f', 0, 0};
    Marker.Data.insert(Marker.Data.end(), Data,
                       Data + std::min(Size, korvo::MaxExifBlockSize - Marker.Data.size()));
    return Marker;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    fuzz::Setup();
    const uint64_t Options = fuzz::InputHash(Data, Size);
    TPicture Picture;
    Picture.Define(5, 3, pk24RGB);
    TIOParams Params;
    Params.JpegApplyExifOrientation = Options & 1;
    Params.JpegMarkers.push_back(ExifMarker(Data, Size));
    ReadJpegExifBlock(Picture, Params, JpegCodec().Read);
    if (!Params.ExifPresent) return 0;
    if (Picture.Width() * Picture.Height() != 15) fuzz::Violation("the turn lost pixels");

    // The writer's step drops what does not fit one marker; whatever it writes reads back.
    WriteJpegExifBlock(Picture, Params, JpegCodec().Write);
    const auto Written = std::find_if(Params.JpegMarkers.begin(), Params.JpegMarkers.end(),
                                      [](const TJpegMarker& m) { return m.Code == 0xE1; });
    if (Written == Params.JpegMarkers.end()) return 0;
    if (Written->Data.size() > MaxExifBlockSize) fuzz::Violation("the block passes one marker");
    TIOParams Again;
    Again.JpegMarkers.push_back(*Written);
    ReadJpegExifBlock(Picture, Again, JpegCodec().Read);
    if (!Again.ExifPresent) fuzz::Violation("the rebuilt block does not read back");
    return 0;
}
