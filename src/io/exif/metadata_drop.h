// Leaving metadata out of the next write: the position a picture was taken at (EXIF GPS and
// XMP's GPS properties), or everything but the colour profile; and XMP's orientation after a
// turn.
#pragma once

#include "io/io_params.h"

#include <string>
#include <string_view>

namespace korvo {

/// Clears the GPS directory of Params (every GPS field and entry, and the GPS directory of the
/// carried EXIF block, see DropExifBlockGps) and removes XMP's GPS properties; every other
/// field stays.
void DropGpsMetadata(TIOParams& Params);

/// Clears all metadata ResetForRead clears (EXIF, GPS, IPTC, XMP, comments, texts, markers)
/// except the ICC colour profile, which the pixels' colours depend on.
void DropMetadataButColorProfile(TIOParams& Params);

/// Packet without the GPS properties of the EXIF namespace (exif:GPSLatitude="..." as an
/// attribute, <exif:GPSLatitude>...</exif:GPSLatitude> or an empty element), under whatever
/// prefix the packet binds to that namespace.
std::string XmpWithoutGps(std::string_view Packet);

/// Packet with the value of every tiff:Orientation property (an attribute or an element, under
/// whatever prefix the packet binds to the TIFF namespace) replaced by Orientation; every
/// other byte stays.
std::string XmpWithOrientation(std::string_view Packet, int Orientation);

} // namespace korvo
