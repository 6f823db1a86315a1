// The dispatcher's tables: the format registry (every format known by extension), the save
// table (output extension to format) and the codec table (format to reader and writer).
#pragma once

#include "io/codec.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

/// One format known by extension. Extensions are upper case, without dots, separated by ";".
/// CanRead/CanWrite tell whether the format has that direction at all; whether this program
/// has a codec for it is the codec table's business (FindCodec).
struct TFormatEntry {
    int32_t FormatId = 0;
    std::string_view Description;
    std::string_view Extensions;
    bool CanRead = false;
    bool CanWrite = false;
};

/// Every known format, in the fixed registry order.
std::span<const TFormatEntry> FormatRegistry();

/// The registry entry listing Extension (with or without the leading dot, any case); null
/// when no entry lists it. The first entry in registry order wins.
const TFormatEntry* FindFormatByExtension(std::string_view Extension);

/// The format a save writes for an extension (with the dot, any case): the save table first,
/// then a registry entry that can be written. fiNone when neither knows the extension.
int32_t SaveFormatFor(std::string_view Extension);

/// The codec built into this program for a format; null when there is none (yet).
const TCodecInfo* FindCodec(int32_t FormatId);

/// The extensions of the pictures the window's file list and batch's folders take (".tif",
/// ...: lower case, with the dot), codec by codec in the table's order.
std::vector<std::string> ListedExtensions();

/// The output formats the window and batch offer (".JPG", ...), in the order of the window's
/// choice, whose position the settings store.
std::vector<std::string> OutputChoices();

/// True for the formats this program is meant to read (TIFF, GIF, JPEG, BMP, ICO, CUR, PNG,
/// WBMP, JPEG 2000) and to write (JPEG, GIF, BMP, PNG, TIFF). A missing codec of such a format
/// is "not yet supported"; every other format is "not supported".
bool IsPlannedReader(int32_t FormatId);
bool IsPlannedWriter(int32_t FormatId);

/// Bytes of a file's opening that FormatBySignature and SignatureFits look at.
constexpr size_t SignatureBytes = 128;

/// The format whose signature opens Head (the first bytes of a file), among the formats whose
/// signature other data hardly ever has: JPEG, PNG, GIF, BMP, TIFF, WebP, JPEG 2000 (file or
/// code stream) and HEIF/AVIF (by the brand of the file-type box). fiNone when none does.
int32_t FormatBySignature(std::span<const uint8_t> Head);

/// False when the reader of FormatId refuses a file opening with Head at its first check, the
/// signature (a JPEG reader finds the start of image within the first 100 bytes, an icon
/// reader also takes a bitmap, a wireless bitmap opens with its type 0); true for formats
/// without a reader.
bool SignatureFits(int32_t FormatId, std::span<const uint8_t> Head);

/// The extension of a file name: the text from the last "." of its last path component, the
/// dot included, lower-cased; empty when the name has none.
std::string LowerExtension(std::string_view FileName);

} // namespace korvo
