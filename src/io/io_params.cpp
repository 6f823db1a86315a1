// TIOParams: defaults and the reset before a read.
#include "io/io_params.h"

namespace korvo {

void TIOParams::ResetAll() { *this = TIOParams(); }

void TIOParams::ResetForRead() {
    IptcRecords.clear();
    JpegMarkers.clear();
    ExifPresent = 0;
    ExifThumbnail.reset();
    ExifOrientation = 0;
    PngTextKeys.clear();
    PngTextValues.clear();
    XmpPacket.clear();
    IccProfile.clear();
}

} // namespace korvo
