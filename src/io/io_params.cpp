// TIOParams: defaults, the reset before a read, the deep copy and the setters that keep
// related fields in step.
#include "io/io_params.h"

#include <cmath>
#include <cstdint>

namespace korvo {

// Default-constructs a whole object over this one, base EXIF part included, which also drops this
// object's share of the thumbnail; OwnerIO is saved around it because the default would make it
// null.
void TIOParams::ResetAll() {
    TImageIO* Owner = OwnerIO;
    *this = TIOParams();
    OwnerIO = Owner;
}

void TIOParams::ResetForRead() {
    // Assigning through the base reference resets only the TExifMetadata part, so
    // ExifResolutionX/Y (declared in TIOParams) and ResolutionX/Y stay as they were.
    static_cast<TExifMetadata&>(*this) = TExifMetadata();
    IptcRecords.clear();
    JpegMarkers.clear();
    GifComments.clear();
    PngTextKeys.clear();
    PngTextValues.clear();
    TiffDocumentName.clear();
    TiffImageDescription.clear();
    TiffPageName.clear();
    XmpPacket.clear();
    IccProfile.clear();
}

void TIOParams::CopyParams(const TIOParams& Source) {
    // Without this guard a self-copy would point ExifThumbnail at a new empty picture and then
    // copy that empty picture into itself, losing the thumbnail.
    if (&Source == this) return;
    TImageIO* Owner = OwnerIO;
    *this = Source;
    OwnerIO = Owner;
    // The plain assignment left both objects sharing one thumbnail; a fresh picture gives this
    // copy its own.
    if (Source.ExifThumbnail) {
        ExifThumbnail = std::make_shared<TPicture>();
        ExifThumbnail->CopyFrom(*Source.ExifThumbnail);
    }
}

void TIOParams::SetResolutionX(int32_t Value) {
    ResolutionX = Value;
    ExifResolutionX = Value;
}

void TIOParams::SetResolutionY(int32_t Value) {
    ResolutionY = Value;
    ExifResolutionY = Value;
}

// Truncation toward zero, kept inside int32 so that absurd EXIF values cannot overflow.
static int32_t TruncateResolution(double Value) {
    // NaN fails every comparison, so it is caught first. For example, 299.9 gives 299, -0.5 gives
    // 0 and 3e9 gives INT32_MAX.
    if (std::isnan(Value)) return 0;
    if (Value <= double(INT32_MIN)) return INT32_MIN;
    if (Value >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(Value);
}

void TIOParams::SetExifResolutionX(double Value) {
    ExifResolutionX = Value;
    ResolutionX = TruncateResolution(Value);
}

void TIOParams::SetExifResolutionY(double Value) {
    ExifResolutionY = Value;
    ResolutionY = TruncateResolution(Value);
}

void TIOParams::SetFrameIndex(int32_t Value) {
    FrameIndex = Value;
    TiffFrameIndex = Value;
    GifFrameIndex = Value;
    IcoFrameIndex = Value;
    CurFrameIndex = Value;
    WebpFrameIndex = Value;
    HeifFrameIndex = Value;
}

void TIOParams::SetFrameCount(int32_t Value) {
    FrameCount = Value;
    TiffFrameCount = Value;
    GifFrameCount = Value;
    WebpFrameCount = Value;
    HeifFrameCount = Value;
}

void TIOParams::SetThumbnailOnly(uint8_t Value) {
    ThumbnailOnly = Value;
    JpegExifThumbnailOnly = Value;
}

void TIOParams::SetTiffOrientation(int32_t Value) {
    TiffOrientation = Value;
    ExifOrientation = Value;
}

} // namespace korvo
