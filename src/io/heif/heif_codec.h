// The HEIF codec: HEIF and HEIC files (ISO/IEC 23008-12) and AV1 image files (AVIF) read through
// libheif, AVIF written through libheif's AV1 encoder.
#pragma once

#include "io/codec.h"

namespace korvo {

/// The reader's contract, shared by both descriptors. The file is held in memory and its
/// top-level images counted (FrameCount); HeifFrameIndex 0 is the primary image, 1 onward the
/// other top-level images in file order. The image's size (its ispe box, then the size after
/// the file's own crop, rotation and mirror) is checked against MaxReadPixels before decoding.
/// libheif decodes it with those transformations applied, so it reads as it is seen; samples
/// of 10 or 12 bits become 8 bits. The picture is pk24RGB with an alpha plane when the image
/// has alpha. SampleBits is 8, ChannelCount 3, or 4 with alpha; HeifBitDepth
/// the file's luma bits, HeifBrand its main brand. The Exif item fills the EXIF and GPS fields,
/// with the orientation set to 1: the pixels are already turned. A raw ICC profile goes to
/// IccProfile, an XMP item to XmpPacket. libheif's errors fail the load with its message.
///
/// The HEIF descriptor: FormatId 25 (fiHEIF), "High Efficiency Image File", reader only.
TCodecInfo HeifCodec();

/// The AVIF descriptor: FormatId 26 (fiAVIF), "AV1 Image File", the reader above and a writer.
/// The writer codes the picture with libheif's AV1 encoder at AvifQuality and AvifSpeed, an
/// alpha plane that is not all opaque as an alpha image, an EXIF orientation of 2 to 8 as the
/// file's rotation and mirror boxes (the pixels are stored as they are), and adds the EXIF
/// fields (ExifPresent) as an Exif item, IccProfile as the colour profile and XmpPacket as an
/// XMP item.
TCodecInfo AvifCodec();

} // namespace korvo
