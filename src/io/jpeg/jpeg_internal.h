// Pieces the JPEG reader and writer share: the libjpeg error manager and the metadata blocks
// carried in APPn markers (IPTC in the Photoshop APP13 block, XMP in APP1, ICC in APP2).
#pragma once

#include "io/io_params.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include <jpeglib.h>
// jerror.h needs jpeglib.h first.
#include <jerror.h>

namespace korvo::jpeg {

constexpr int MarkerAPP0 = JPEG_APP0;
constexpr int MarkerAPP1 = JPEG_APP0 + 1;
constexpr int MarkerAPP2 = JPEG_APP0 + 2;
constexpr int MarkerAPP13 = JPEG_APP0 + 13;
constexpr int MarkerAPP14 = JPEG_APP0 + 14;
constexpr int MarkerCOM = JPEG_COM;

/// Bytes the stream adapters move at a time.
constexpr size_t StreamBufferSize = 64 * 1024;
/// Largest marker payload a JPEG segment can hold (the length field counts itself).
constexpr size_t MaxMarkerData = 65533;

/// The error manager: a fatal error formats the library's message into Message and jumps to
/// Jump (set by the one function of each direction that calls the library); warnings are
/// counted. Plain C state only, so a jump skips no destructor.
struct TJpegError {
    jpeg_error_mgr Pub; // first: the library sees a jpeg_error_mgr*
    std::jmp_buf Jump;
    int Warnings;
    int LastWarningCode;
    /// A warning that means pixels were lost (bad entropy data, data ending early).
    int DataWarnings;
    char Message[JMSG_LENGTH_MAX];
    char FirstDataWarning[JMSG_LENGTH_MAX];
};

/// Fills Error and returns the manager to hand to the library.
jpeg_error_mgr* InitJpegError(TJpegError& Error);

/// "ICC_PROFILE\0" and the XMP namespace identifier with its NUL (29 bytes).
extern const char IccSignature[12];
extern const char XmpSignature[29];

/// An APP1 marker that holds an XMP packet: at least 30 bytes, starting with the first 24
/// characters of the namespace identifier.
bool IsXmpMarker(const TJpegMarker& Marker);
/// The first APP1 marker beginning with "Exif".
bool IsExifMarker(const TJpegMarker& Marker);
/// The JFIF header APP0 the library writes itself.
bool IsJfifMarker(const TJpegMarker& Marker);

/// The IPTC records of an APP13 block: from the Photoshop 0x0404 resource when the block is a
/// "Photoshop 3.0" resource list, otherwise from the first 0x1C byte on. Never reads past Size.
std::vector<TIptcRecord> ParseIptc(const uint8_t* Data, size_t Size);
/// The IPTC-IIM data sets of Records (tag 0x1C, record, data set, length, value), as the
/// Photoshop resource and the TIFF IPTC tag hold them; records with an empty value are left
/// out.
std::vector<uint8_t> BuildIptcRecords(const std::vector<TIptcRecord>& Records);
/// Block ("Photoshop 3.0" and its resources) without the resources Ids; a block that is no
/// resource list comes back as it is.
std::vector<uint8_t> WithoutPhotoshopResources(const std::vector<uint8_t>& Block,
                                               std::initializer_list<uint16_t> Ids);
/// Block without its Photoshop thumbnail resources (0x0409, 0x040C), which show the picture as
/// it was before any change.
std::vector<uint8_t> WithoutPhotoshopThumbnail(const std::vector<uint8_t>& Block);
/// "Photoshop 3.0" with its NUL: the start of an APP13 resource list.
constexpr size_t PhotoshopSignatureSize = 14;
/// A new APP13 block for Records (without the record version 2:00). Keeps the other Photoshop
/// resources of Existing (when it is a resource list) and replaces its 0x0404 resource. Empty
/// result: no block is needed.
std::vector<uint8_t> BuildIptcBlock(const std::vector<TIptcRecord>& Records,
                                    const std::vector<uint8_t>* Existing);

/// Copies the markers the library saved into Params.JpegMarkers, in file order, leaving out the
/// first JFIF APP0 (the writer regenerates it).
void TakeSavedMarkers(const jpeg_decompress_struct& Info, TIOParams& Params);
/// ResolutionX/Y from the JFIF density read with the header (units 0 and 1 as they are, dots
/// per centimetre rounded toward zero to dots per inch, other units leave them alone).
void SetResolutionFromDensity(const jpeg_decompress_struct& Info, TIOParams& Params);
/// The IPTC records, XMP packet and ICC profile carried by Params.JpegMarkers.
void ParseMetadataMarkers(TIOParams& Params);
/// Puts the IPTC records, the XMP packet and (when no APP2 profile markers are there, as after
/// reading another format) the ICC profile of Params into JpegMarkers (the writer's first
/// step), removing the Photoshop thumbnail from APP13 and the multi-picture index (MPF APP2),
/// whose pictures are not written.
void RefreshMetadataMarkers(TIOParams& Params);
/// Sorts JpegMarkers into writing order (by code, the EXIF block first among the APP1 markers)
/// and lists those to write: no APP14 (the writer's own Adobe marker takes its place), no
/// JFIF APP0 when the writer makes its own, none over MaxMarkerData (Oversized is then set).
/// The pointers go into Params.JpegMarkers.
std::vector<const TJpegMarker*> MarkersInWritingOrder(TIOParams& Params, bool LibraryWritesJfif,
                                                      bool& Oversized);

/// The ICC profile spread over the APP2 "ICC_PROFILE" markers, put together in sequence
/// order; empty when the chunks are incomplete or inconsistent.
std::vector<uint8_t> AssembleIccProfile(const std::vector<TJpegMarker>& Markers);

} // namespace korvo::jpeg
