// The info subcommand: load a picture and print what the reader reported as one JSON object;
// optionally dump the picture as raw RGBA rows.
#include "app/cli.h"
#include "app/json_text.h"
#include "io/codec_table.h"
#include "io/rgba_dump.h"
#include "layers/view_io.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace korvo::cli {

const char* const InfoUsage =
    "       korvo-watermark info FILE [--pixels OUT] [--frame N] [--auto-orient]\n";

namespace {

// UTF-16 is converted to UTF-8. A high surrogate followed by a low one is combined into one code
// point, and any other surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& Text) {
    std::string Out;
    for (size_t i = 0; i < Text.size(); ++i) {
        uint32_t c = Text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
            Text[i + 1] <= 0xDFFF) {
            // For the pair D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
            // The low half of the pair is skipped because it was used above.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // This handles a high surrogate without a following low one, or a lone low surrogate.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            Out += char(c);
        } else if (c < 0x800) {
            // For U+00E9: 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
            Out += char(0xC0 | (c >> 6));
            Out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            Out += char(0xE0 | (c >> 12));
            Out += char(0x80 | ((c >> 6) & 0x3F));
            Out += char(0x80 | (c & 0x3F));
        } else {
            // Code points here are at most 0x10FFFF, so the lead byte is at most 0xF4.
            Out += char(0xF0 | (c >> 18));
            Out += char(0x80 | ((c >> 12) & 0x3F));
            Out += char(0x80 | ((c >> 6) & 0x3F));
            Out += char(0x80 | (c & 0x3F));
        }
    }
    return Out;
}

std::string JsonNumber(double Value) {
    // JSON has no NaN or infinity, so such values are printed as null.
    if (!std::isfinite(Value)) return "null";
    char Buffer[64];
    // Without a format argument, to_chars writes the shortest form that reads back as the same
    // double, so 72.0 gives "72" and 0.1 gives "0.1".
    auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
    return Error == std::errc() ? std::string(Buffer, End) : "null";
}

// One JSON object, built key by key in the order written.
class TJsonObject {
public:
    // The first entry opens the object and later ones are separated by a comma, each on its own
    // indented line. Json is inserted as given, so callers must pass valid JSON text; keys are not
    // checked for repeats.
    void Raw(std::string_view Key, const std::string& Json) {
        FText += FText.empty() ? "{\n  " : ",\n  ";
        AppendJsonString(FText, Key);
        FText += ": ";
        FText += Json;
    }
    void Number(std::string_view Key, double Value) { Raw(Key, JsonNumber(Value)); }
    void Bool(std::string_view Key, bool Value) { Raw(Key, Value ? "true" : "false"); }
    void String(std::string_view Key, std::string_view Value) {
        std::string Json;
        AppendJsonString(Json, Value);
        Raw(Key, Json);
    }
    void Strings(std::string_view Key, const std::vector<std::string>& Values) {
        std::string Json = "[";
        for (size_t i = 0; i < Values.size(); ++i) {
            if (i) Json += ", ";
            AppendJsonString(Json, Values[i]);
        }
        Raw(Key, Json + "]");
    }
    // The array size comes from the parameter's type, and each element is converted to double
    // before it is formatted.
    template <class T, size_t N> void Numbers(std::string_view Key, const T (&Values)[N]) {
        std::string Json = "[";
        for (size_t i = 0; i < N; ++i) Json += (i ? ", " : "") + JsonNumber(double(Values[i]));
        Raw(Key, Json + "]");
    }

    // Metadata is listed only where the file had it.
    void TextIfAny(std::string_view Key, std::string_view Value) {
        if (!Value.empty()) String(Key, Value);
    }
    void TextIfAny(std::string_view Key, const std::u16string& Value) {
        if (!Value.empty()) String(Key, Utf16ToUtf8(Value));
    }
    // Zero means unset by default; fields whose unset value is −1 pass it, so a real 0 is still
    // printed for them.
    void NumberIfSet(std::string_view Key, double Value, double Unset = 0) {
        if (Value != Unset) Number(Key, Value);
    }
    // One nonzero element prints the whole array, zeros included; an array of all zeros is left
    // out.
    template <class T, size_t N> void NumbersIfSet(std::string_view Key, const T (&Values)[N]) {
        for (const T& v : Values)
            if (v != T(0)) return Numbers(Key, Values);
    }

    // Entries carried without a field of their own: their tag numbers.
    void EntryTagsIfAny(std::string_view Key, const std::vector<TExifEntry>& Entries) {
        // An empty list adds no key at all.
        if (Entries.empty()) return;
        std::string Json = "[";
        for (size_t i = 0; i < Entries.size(); ++i)
            Json += (i ? ", " : "") + std::to_string(Entries[i].Tag);
        Raw(Key, Json + "]");
    }

    // An object with no keys prints as "{}"; otherwise the text is closed with a newline and a
    // brace.
    std::string Text() const { return FText.empty() ? "{}\n" : FText + "\n}\n"; }

private:
    std::string FText;
};

// Keys are written in this fixed order, each only when the reader filled it in, so two files can
// give objects with different sets of keys.
void AddMetadata(TJsonObject& J, const TIOParams& P) {
    J.NumberIfSet("ExifPresent", P.ExifPresent);
    // For binary blocks only the size in bytes is printed, never the content.
    J.NumberIfSet("ExifBlock", double(P.ExifBlock.size())); // bytes
    J.NumberIfSet("ExifOrientation", P.ExifOrientation);
    J.NumberIfSet("ExifResolutionUnit", P.ExifResolutionUnit);
    J.TextIfAny("ExifImageDescription", P.ExifImageDescription);
    J.TextIfAny("ExifSoftware", P.ExifSoftware);
    J.TextIfAny("ExifArtist", P.ExifArtist);
    J.TextIfAny("ExifMake", P.ExifMake);
    J.TextIfAny("ExifModel", P.ExifModel);
    J.TextIfAny("ExifDateTime", P.ExifDateTime);
    J.TextIfAny("ExifCopyright", P.ExifCopyright);
    J.TextIfAny("ExifXPTitle", P.ExifXPTitle);
    J.TextIfAny("ExifXPComment", P.ExifXPComment);
    J.TextIfAny("ExifXPAuthor", P.ExifXPAuthor);
    J.TextIfAny("ExifXPKeywords", P.ExifXPKeywords);
    J.TextIfAny("ExifXPSubject", P.ExifXPSubject);
    J.NumbersIfSet("ExifWhitePoint", P.ExifWhitePoint);
    J.NumberIfSet("ExifYCbCrPositioning", P.ExifYCbCrPositioning);
    J.NumbersIfSet("ExifPrimaryChromaticities", P.ExifPrimaryChromaticities);
    J.NumbersIfSet("ExifYCbCrCoefficients", P.ExifYCbCrCoefficients);
    J.NumbersIfSet("ExifReferenceBlackWhite", P.ExifReferenceBlackWhite);
    J.NumberIfSet("ExifExposureTime", P.ExifExposureTime);
    J.NumberIfSet("ExifFNumber", P.ExifFNumber);
    J.NumberIfSet("ExifExposureProgram", P.ExifExposureProgram);
    J.NumbersIfSet("ExifISOSpeedRatings", P.ExifISOSpeedRatings);
    J.NumberIfSet("ExifISOSpeedRatingsCount", P.ExifISOSpeedRatingsCount);
    J.TextIfAny("ExifExifVersion", P.ExifExifVersion);
    J.TextIfAny("ExifDateTimeOriginal", P.ExifDateTimeOriginal);
    J.TextIfAny("ExifDateTimeDigitized", P.ExifDateTimeDigitized);
    J.NumberIfSet("ExifCompressedBitsPerPixel", P.ExifCompressedBitsPerPixel);
    J.NumberIfSet("ExifShutterSpeedValue", P.ExifShutterSpeedValue);
    J.NumberIfSet("ExifApertureValue", P.ExifApertureValue);
    J.NumberIfSet("ExifBrightnessValue", P.ExifBrightnessValue);
    J.NumberIfSet("ExifExposureBiasValue", P.ExifExposureBiasValue);
    J.NumberIfSet("ExifMaxApertureValue", P.ExifMaxApertureValue);
    J.NumberIfSet("ExifSubjectDistance", P.ExifSubjectDistance);
    J.NumberIfSet("ExifMeteringMode", P.ExifMeteringMode);
    J.NumberIfSet("ExifLightSource", P.ExifLightSource);
    J.NumberIfSet("ExifFlash", P.ExifFlash);
    J.NumberIfSet("ExifFocalLength", P.ExifFocalLength);
    J.TextIfAny("ExifSubsecTime", P.ExifSubsecTime);
    J.TextIfAny("ExifSubsecTimeOriginal", P.ExifSubsecTimeOriginal);
    J.TextIfAny("ExifSubsecTimeDigitized", P.ExifSubsecTimeDigitized);
    J.TextIfAny("ExifFlashpixVersion", P.ExifFlashpixVersion);
    J.NumberIfSet("ExifColorSpace", P.ExifColorSpace);
    J.NumberIfSet("ExifPixelXDimension", P.ExifPixelXDimension);
    J.NumberIfSet("ExifPixelYDimension", P.ExifPixelYDimension);
    J.TextIfAny("ExifRelatedSoundFile", P.ExifRelatedSoundFile);
    J.NumberIfSet("ExifFocalPlaneXResolution", P.ExifFocalPlaneXResolution);
    J.NumberIfSet("ExifFocalPlaneYResolution", P.ExifFocalPlaneYResolution);
    J.NumberIfSet("ExifFocalPlaneResolutionUnit", P.ExifFocalPlaneResolutionUnit);
    J.NumberIfSet("ExifExposureIndex", P.ExifExposureIndex);
    J.NumberIfSet("ExifSensingMethod", P.ExifSensingMethod);
    J.NumberIfSet("ExifFileSource", P.ExifFileSource);
    J.NumberIfSet("ExifSceneType", P.ExifSceneType);
    // From here on, these fields use −1 as unset, so a stored 0 is printed.
    J.NumberIfSet("ExifExposureMode", P.ExifExposureMode, -1);
    J.NumberIfSet("ExifWhiteBalance", P.ExifWhiteBalance, -1);
    J.NumberIfSet("ExifDigitalZoomRatio", P.ExifDigitalZoomRatio, -1);
    J.NumberIfSet("ExifFocalLengthIn35mmFilm", P.ExifFocalLengthIn35mmFilm, -1);
    J.NumberIfSet("ExifSceneCaptureType", P.ExifSceneCaptureType, -1);
    J.NumberIfSet("ExifGainControl", P.ExifGainControl, -1);
    J.NumberIfSet("ExifContrast", P.ExifContrast, -1);
    J.NumberIfSet("ExifSaturation", P.ExifSaturation, -1);
    J.NumberIfSet("ExifSharpness", P.ExifSharpness, -1);
    J.NumberIfSet("ExifSubjectDistanceRange", P.ExifSubjectDistanceRange, -1);
    J.TextIfAny("ExifImageUniqueID", P.ExifImageUniqueID);
    J.TextIfAny("ExifUserCommentCode", P.ExifUserCommentCode);
    J.TextIfAny("ExifUserComment", P.ExifUserComment);
    J.NumberIfSet("ExifMakerNote", double(P.ExifMakerNote.size())); // bytes
    J.NumberIfSet("ExifMakerNoteRaw", P.ExifMakerNoteRaw);
    J.EntryTagsIfAny("ExifOtherEntries", P.ExifOtherEntries);
    // The thumbnail is reported as [width, height], and only when the pointer is set and the
    // picture is not empty.
    if (P.ExifThumbnail && !P.ExifThumbnail->IsEmpty())
        J.Numbers("ExifThumbnail", {P.ExifThumbnail->Width(), P.ExifThumbnail->Height()});

    J.TextIfAny("GpsVersionID", P.GpsVersionID);
    J.TextIfAny("GpsLatitudeRef", P.GpsLatitudeRef);
    J.NumbersIfSet("GpsLatitude", P.GpsLatitude);
    J.TextIfAny("GpsLongitudeRef", P.GpsLongitudeRef);
    J.NumbersIfSet("GpsLongitude", P.GpsLongitude);
    J.TextIfAny("GpsAltitudeRef", P.GpsAltitudeRef);
    J.NumberIfSet("GpsAltitude", P.GpsAltitude);
    J.NumbersIfSet("GpsTimeStamp", P.GpsTimeStamp);
    J.TextIfAny("GpsSatellites", P.GpsSatellites);
    J.TextIfAny("GpsStatus", P.GpsStatus);
    J.TextIfAny("GpsMeasureMode", P.GpsMeasureMode);
    J.NumberIfSet("GpsDOP", P.GpsDOP);
    J.TextIfAny("GpsSpeedRef", P.GpsSpeedRef);
    J.NumberIfSet("GpsSpeed", P.GpsSpeed);
    J.TextIfAny("GpsTrackRef", P.GpsTrackRef);
    J.NumberIfSet("GpsTrack", P.GpsTrack);
    J.TextIfAny("GpsImgDirectionRef", P.GpsImgDirectionRef);
    J.NumberIfSet("GpsImgDirection", P.GpsImgDirection);
    J.TextIfAny("GpsMapDatum", P.GpsMapDatum);
    J.TextIfAny("GpsDestLatitudeRef", P.GpsDestLatitudeRef);
    J.NumbersIfSet("GpsDestLatitude", P.GpsDestLatitude);
    J.TextIfAny("GpsDestLongitudeRef", P.GpsDestLongitudeRef);
    J.NumbersIfSet("GpsDestLongitude", P.GpsDestLongitude);
    J.TextIfAny("GpsDestBearingRef", P.GpsDestBearingRef);
    J.NumberIfSet("GpsDestBearing", P.GpsDestBearing);
    J.TextIfAny("GpsDestDistanceRef", P.GpsDestDistanceRef);
    J.NumberIfSet("GpsDestDistance", P.GpsDestDistance);
    J.TextIfAny("GpsDateStamp", P.GpsDateStamp);
    J.EntryTagsIfAny("GpsOtherEntries", P.GpsOtherEntries);

    // The XMP packet is printed whole, as one escaped string.
    J.TextIfAny("XmpPacket", P.XmpPacket);
    J.NumberIfSet("IccProfile", double(P.IccProfile.size())); // bytes
    // This is a count of markers, not a size in bytes.
    J.NumberIfSet("JpegMarkers", double(P.JpegMarkers.size()));
    // Each IPTC record becomes an object with its record number, dataset number and value, in the
    // order they are stored.
    if (!P.IptcRecords.empty()) {
        std::string Json = "[";
        for (size_t i = 0; i < P.IptcRecords.size(); ++i) {
            const TIptcRecord& R = P.IptcRecords[i];
            Json += (i ? ", " : "") + std::string("{\"Record\": ") + std::to_string(R.Record) +
                    ", \"DataSet\": " + std::to_string(R.DataSet) + ", \"Value\": ";
            AppendJsonString(Json, R.Value);
            Json += "}";
        }
        J.Raw("IptcRecords", Json + "]");
    }
    // Keys and values are printed as two separate arrays, each left out when empty.
    if (!P.PngTextKeys.empty()) J.Strings("PngTextKeys", P.PngTextKeys);
    if (!P.PngTextValues.empty()) J.Strings("PngTextValues", P.PngTextValues);
    if (!P.GifComments.empty()) J.Strings("GifComments", P.GifComments);
    J.TextIfAny("TiffDocumentName", P.TiffDocumentName);
    J.TextIfAny("TiffImageDescription", P.TiffImageDescription);
    J.TextIfAny("TiffPageName", P.TiffPageName);
}

// The facts a reader reports about the file, by format.
void AddFormatFacts(TJsonObject& J, const TIOParams& P) {
    // These keys are written with Number rather than NumberIfSet, so zeros are printed too; any
    // format not listed adds nothing.
    switch (P.SourceFormat) {
    case fiBMP:
        J.Number("BmpHeaderKind", P.BmpHeaderKind);
        J.Number("BmpRunLength", P.BmpRunLength);
        J.Number("BmpUseAlpha", P.BmpUseAlpha);
        break;
    case fiJPEG:
        J.Number("JpegStoredColorSpace", P.JpegStoredColorSpace);
        J.Number("JpegProgressiveScan", P.JpegProgressiveScan);
        J.Number("JpegFullWidth", P.JpegFullWidth);
        J.Number("JpegFullHeight", P.JpegFullHeight);
        J.Number("JpegScaleApplied", P.JpegScaleApplied);
        J.Number("JpegWarningCount", P.JpegWarningCount);
        break;
    case fiPNG:
        J.Number("PngInterlaced", P.PngInterlaced);
        break;
    case fiTIFF:
        J.Number("TiffCompression", P.TiffCompression);
        J.Number("TiffPhotometric", P.TiffPhotometric);
        J.Number("TiffPlanar", P.TiffPlanar);
        J.Number("TiffFillOrder", P.TiffFillOrder);
        J.Number("TiffOrientation", P.TiffOrientation);
        J.Number("TiffLittleEndian", P.TiffLittleEndian);
        J.Number("TiffFrameIndex", P.TiffFrameIndex);
        J.Number("TiffPageNumber", P.TiffPageNumber);
        J.Number("TiffPageCount", P.TiffPageCount);
        break;
    case fiWEBP:
        J.Number("WebpBitstream", P.WebpBitstream);
        J.Number("WebpAnimated", P.WebpAnimated);
        J.Number("WebpFrameIndex", P.WebpFrameIndex);
        break;
    case fiHEIF:
    case fiAVIF:
        // HEIF and AVIF share the same fields.
        J.String("HeifBrand", P.HeifBrand);
        J.Number("HeifBitDepth", P.HeifBitDepth);
        J.Number("HeifFrameIndex", P.HeifFrameIndex);
        break;
    default:
        break;
    }
}

bool WriteRGBA(TPicture& Picture, const std::string& OutFile, std::string& Reason) {
    // The whole picture is converted to RGBA bytes before the file is opened.
    const std::vector<uint8_t> Bytes = PictureToRGBA(Picture);
    TFileStream Out(OutFile, TFileStream::fmCreate);
    // When the file cannot be opened, the reason comes from the stream and there is no file to
    // remove.
    if (!Out.IsOpen()) {
        Reason = Out.ErrorText();
        return false;
    }
    bool Ok = Out.WriteExact(Bytes.data(), Bytes.size());
    // Close runs even after a failed write, and both must succeed.
    Ok = Out.Close() && Ok;
    if (!Ok) {
        // After a failed write or close, the reason comes from errno and the partial file is
        // removed.
        Reason = std::strerror(errno);
        std::remove(OutFile.c_str());
    }
    return Ok;
}

} // namespace

int RunInfo(const std::vector<std::string>& Args) {
    if (AsksForHelp(Args)) return Help("info");
    std::string File, PixelsFile;
    TReadOptions ReadOptions;
    bool OptionsEnded = false; // after "--" every argument is a file
    for (size_t i = 0; i < Args.size(); ++i) {
        std::string Problem;
        // Only the first "--" ends the options; a later "--" is taken as the file name.
        if (!OptionsEnded && Args[i] == "--") {
            OptionsEnded = true;
        } else if (OptionsEnded) {
            if (!File.empty()) return Usage("info takes one file");
            File = Args[i];
        } else if (int Taken = ParseReadOption(Args, i, ReadOptions, Problem)) {
            if (Taken < 0) return Usage(Problem);
        } else if (Args[i] == "--pixels") {
            if (i + 1 >= Args.size() || Args[i + 1].empty() || IsOptionName(Args[i + 1]))
                return Usage("--pixels needs an output file");
            PixelsFile = Args[++i];
        } else if (Args[i].size() > 1 && Args[i][0] == '-') {
            return Usage("unknown option '" + Args[i] + "'");
        } else if (File.empty()) {
            File = Args[i];
        } else {
            return Usage("info takes one file");
        }
    }
    if (File.empty()) return Usage("info takes one file");

    // The view is made first and the reader attached to it, with layer 0 made current before the
    // load. Picture is then taken from the view, not from the reader.
    TLayerView View;
    TImageIO IO;
    AttachImageIO(IO, View);
    View.SetCurrentLayer(0);
    ApplyReadOptions(ReadOptions, IO);
    // The JSON object is built and printed even when the load fails, so the reader's result text
    // and the facts it gathered still appear.
    const bool Loaded = LoadReporting(IO, File);
    TPicture& Picture = View.Picture();
    const TIOParams& P = IO.FileParams;

    TJsonObject J;
    J.String("LoadResult", IO.ResultText());
    // Without a loaded picture, the size is 0 and the pixel kind is pkNoFormat; the picture is not
    // consulted.
    J.Number("Width", Loaded ? Picture.Width() : 0);
    J.Number("Height", Loaded ? Picture.Height() : 0);
    J.String("PixelKind", PixelKindName(Loaded ? Picture.PixelKind() : pkNoFormat));
    J.Bool("HasAlpha", Loaded && Picture.HasAlphaPlane());
    J.String("SourceFileName", P.SourceFileName);
    J.Number("SourceFormat", P.SourceFormat);
    // Read by its content, not by its extension: which format it turned out to be.
    if (IO.FormatByContent() != fiNone)
        for (const TFormatEntry& Entry : FormatRegistry())
            if (Entry.FormatId == IO.FormatByContent())
                J.String("DetectedFormat", Entry.Description);
    J.Number("PixelWidth", P.PixelWidth);
    J.Number("PixelHeight", P.PixelHeight);
    J.Number("SampleBits", P.SampleBits);
    J.Number("ChannelCount", P.ChannelCount);
    J.Number("ResolutionX", P.ResolutionX);
    J.Number("ResolutionY", P.ResolutionY);
    J.Number("FrameCount", P.FrameCount);
    J.Number("PaletteSize", P.PaletteSize());
    AddFormatFacts(J, P);
    AddMetadata(J, P);
    // The object goes to stdout before the exit status is decided; a failed load returns
    // ExitFailed after printing it.
    const std::string Text = J.Text();
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    if (!Loaded) return ExitFailed;

    // The RGBA dump is written only after a successful load, and a failure to write it also gives
    // ExitFailed.
    if (!PixelsFile.empty()) {
        std::string Reason;
        if (!WriteRGBA(Picture, PixelsFile, Reason)) {
            std::fprintf(stderr, "korvo-watermark: cannot write '%s': %s\n", PixelsFile.c_str(),
                         Reason.c_str());
            return ExitFailed;
        }
    }
    return ExitOk;
}

} // namespace korvo::cli
