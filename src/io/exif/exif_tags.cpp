// The EXIF and GPS fields of TIOParams to and from TIFF directories (EXIF 2.3, TIFF 6.0).
#include "io/exif/exif_tags.h"

#include "io/exif/exif_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvo {

using namespace tiff;
using namespace exif;

namespace {

enum TDir : uint8_t { dMain, dExif, dGps };

enum TKind : uint8_t {
    kText,          // ASCII with its terminator, written when not empty
    kVersion,       // UNDEFINED, 4 bytes (a version such as "0230"), always written
    kVersionSet,    // the same, written only when not empty
    kUndefinedByte, // UNDEFINED, 1 byte holding the value, written unless 0
    kFixedText,     // ASCII with its terminator, padded with zeros to Count bytes
    kShort,         // SHORT, written unless 0
    kShortSet,      // SHORT, written unless -1 (absent)
    kShortNonZero,  // SHORT, written unless 0
    kRationals,     // Count RATIONAL, written when one of them is not 0
    kSRational,     // SRATIONAL (the tags EXIF gives as signed), written unless 0
    kRationalSet,   // RATIONAL, written unless -1 (absent)
    kRationalsSet,  // Count RATIONAL, written when one of them is not 0
    kXpText,        // BYTE, UTF-16LE with a terminating zero, written when not empty
    kGpsText,       // ASCII with its terminator (a GPS reference, count 2), written when set
    kGpsRationals,  // Count RATIONAL, written when one is not 0 or the text of RefTag is set
};

struct TTagInfo {
    uint16_t Tag;
    TDir Dir;
    TKind Kind;
    uint8_t Count;   // values of kRationals, kRationalsSet, kGpsRationals; bytes of kFixedText
    uint16_t RefTag; // kGpsRationals: the tag whose text also asks for the entry (0 none)
    void* (*Field)(TExifMetadata&);
};

#define KORVO_FIELD(Name) [](TExifMetadata& m) -> void* { return static_cast<void*>(&m.Name); }

// The tags that map to a field of their own. ISOSpeedRatings, UserComment, MakerNote,
// PixelX/YDimension, GPSVersionID and GPSAltitudeRef have their own code below.
const TTagInfo TagTable[] = {
    // main directory
    {270, dMain, kText, 1, 0, KORVO_FIELD(ExifImageDescription)},
    {305, dMain, kText, 1, 0, KORVO_FIELD(ExifSoftware)},
    {315, dMain, kText, 1, 0, KORVO_FIELD(ExifArtist)},
    {271, dMain, kText, 1, 0, KORVO_FIELD(ExifMake)},
    {272, dMain, kText, 1, 0, KORVO_FIELD(ExifModel)},
    {306, dMain, kText, 1, 0, KORVO_FIELD(ExifDateTime)},
    {33432, dMain, kText, 1, 0, KORVO_FIELD(ExifCopyright)},
    {40091, dMain, kXpText, 1, 0, KORVO_FIELD(ExifXPTitle)},
    {40092, dMain, kXpText, 1, 0, KORVO_FIELD(ExifXPComment)},
    {40093, dMain, kXpText, 1, 0, KORVO_FIELD(ExifXPAuthor)},
    {40094, dMain, kXpText, 1, 0, KORVO_FIELD(ExifXPKeywords)},
    {40095, dMain, kXpText, 1, 0, KORVO_FIELD(ExifXPSubject)},
    // Colour description of the main image: zeros would tell TIFF readers a wrong colour
    // model, so these go only when the file had them.
    {318, dMain, kRationalsSet, 2, 0, KORVO_FIELD(ExifWhitePoint)},
    {531, dMain, kShortNonZero, 1, 0, KORVO_FIELD(ExifYCbCrPositioning)},
    {319, dMain, kRationalsSet, 6, 0, KORVO_FIELD(ExifPrimaryChromaticities)},
    {529, dMain, kRationalsSet, 3, 0, KORVO_FIELD(ExifYCbCrCoefficients)},
    {532, dMain, kRationalsSet, 6, 0, KORVO_FIELD(ExifReferenceBlackWhite)},
    // EXIF sub-directory
    {33434, dExif, kRationals, 1, 0, KORVO_FIELD(ExifExposureTime)},
    {33437, dExif, kRationals, 1, 0, KORVO_FIELD(ExifFNumber)},
    {34850, dExif, kShort, 1, 0, KORVO_FIELD(ExifExposureProgram)},
    {36864, dExif, kVersion, 1, 0, KORVO_FIELD(ExifExifVersion)},
    {36867, dExif, kText, 1, 0, KORVO_FIELD(ExifDateTimeOriginal)},
    {36868, dExif, kText, 1, 0, KORVO_FIELD(ExifDateTimeDigitized)},
    {37122, dExif, kRationals, 1, 0, KORVO_FIELD(ExifCompressedBitsPerPixel)},
    {37377, dExif, kSRational, 1, 0, KORVO_FIELD(ExifShutterSpeedValue)},
    {37378, dExif, kRationals, 1, 0, KORVO_FIELD(ExifApertureValue)},
    {37379, dExif, kSRational, 1, 0, KORVO_FIELD(ExifBrightnessValue)},
    {37380, dExif, kSRational, 1, 0, KORVO_FIELD(ExifExposureBiasValue)},
    {37381, dExif, kRationals, 1, 0, KORVO_FIELD(ExifMaxApertureValue)},
    {37382, dExif, kRationals, 1, 0, KORVO_FIELD(ExifSubjectDistance)},
    {37383, dExif, kShort, 1, 0, KORVO_FIELD(ExifMeteringMode)},
    {37384, dExif, kShort, 1, 0, KORVO_FIELD(ExifLightSource)},
    {37385, dExif, kShort, 1, 0, KORVO_FIELD(ExifFlash)},
    {37386, dExif, kRationals, 1, 0, KORVO_FIELD(ExifFocalLength)},
    {37520, dExif, kText, 1, 0, KORVO_FIELD(ExifSubsecTime)},
    {37521, dExif, kText, 1, 0, KORVO_FIELD(ExifSubsecTimeOriginal)},
    {37522, dExif, kText, 1, 0, KORVO_FIELD(ExifSubsecTimeDigitized)},
    {40960, dExif, kVersionSet, 1, 0, KORVO_FIELD(ExifFlashpixVersion)},
    {40961, dExif, kShort, 1, 0, KORVO_FIELD(ExifColorSpace)},
    {40964, dExif, kText, 1, 0, KORVO_FIELD(ExifRelatedSoundFile)},
    {41486, dExif, kRationals, 1, 0, KORVO_FIELD(ExifFocalPlaneXResolution)},
    {41487, dExif, kRationals, 1, 0, KORVO_FIELD(ExifFocalPlaneYResolution)},
    {41488, dExif, kShort, 1, 0, KORVO_FIELD(ExifFocalPlaneResolutionUnit)},
    {41493, dExif, kRationals, 1, 0, KORVO_FIELD(ExifExposureIndex)},
    {41495, dExif, kShort, 1, 0, KORVO_FIELD(ExifSensingMethod)},
    {41728, dExif, kUndefinedByte, 1, 0, KORVO_FIELD(ExifFileSource)},
    {41729, dExif, kUndefinedByte, 1, 0, KORVO_FIELD(ExifSceneType)},
    {41986, dExif, kShortSet, 1, 0, KORVO_FIELD(ExifExposureMode)},
    {41987, dExif, kShortSet, 1, 0, KORVO_FIELD(ExifWhiteBalance)},
    {41988, dExif, kRationalSet, 1, 0, KORVO_FIELD(ExifDigitalZoomRatio)},
    {41989, dExif, kShortSet, 1, 0, KORVO_FIELD(ExifFocalLengthIn35mmFilm)},
    {41990, dExif, kShortSet, 1, 0, KORVO_FIELD(ExifSceneCaptureType)},
    {41991, dExif, kShortSet, 1, 0, KORVO_FIELD(ExifGainControl)},
    {41992, dExif, kShortSet, 1, 0, KORVO_FIELD(ExifContrast)},
    {41993, dExif, kShortSet, 1, 0, KORVO_FIELD(ExifSaturation)},
    {41994, dExif, kShortSet, 1, 0, KORVO_FIELD(ExifSharpness)},
    {41996, dExif, kShortSet, 1, 0, KORVO_FIELD(ExifSubjectDistanceRange)},
    {42016, dExif, kFixedText, 33, 0, KORVO_FIELD(ExifImageUniqueID)},
    // GPS sub-directory: an entry goes only where the file had a value, so that no position,
    // destination or precision of 0 is made up.
    {1, dGps, kGpsText, 1, 0, KORVO_FIELD(GpsLatitudeRef)},
    {2, dGps, kGpsRationals, 3, 1, KORVO_FIELD(GpsLatitude)},
    {3, dGps, kGpsText, 1, 0, KORVO_FIELD(GpsLongitudeRef)},
    {4, dGps, kGpsRationals, 3, 3, KORVO_FIELD(GpsLongitude)},
    {6, dGps, kGpsRationals, 1, 5, KORVO_FIELD(GpsAltitude)},
    {7, dGps, kGpsRationals, 3, 29, KORVO_FIELD(GpsTimeStamp)}, // midnight with a date
    {8, dGps, kText, 1, 0, KORVO_FIELD(GpsSatellites)},
    {9, dGps, kGpsText, 1, 0, KORVO_FIELD(GpsStatus)},
    {10, dGps, kGpsText, 1, 0, KORVO_FIELD(GpsMeasureMode)},
    {11, dGps, kGpsRationals, 1, 0, KORVO_FIELD(GpsDOP)},
    {12, dGps, kGpsText, 1, 0, KORVO_FIELD(GpsSpeedRef)},
    {13, dGps, kGpsRationals, 1, 12, KORVO_FIELD(GpsSpeed)},
    {14, dGps, kGpsText, 1, 0, KORVO_FIELD(GpsTrackRef)},
    {15, dGps, kGpsRationals, 1, 14, KORVO_FIELD(GpsTrack)},
    {16, dGps, kGpsText, 1, 0, KORVO_FIELD(GpsImgDirectionRef)},
    {17, dGps, kGpsRationals, 1, 16, KORVO_FIELD(GpsImgDirection)},
    {18, dGps, kText, 1, 0, KORVO_FIELD(GpsMapDatum)},
    {19, dGps, kGpsText, 1, 0, KORVO_FIELD(GpsDestLatitudeRef)},
    {20, dGps, kGpsRationals, 3, 19, KORVO_FIELD(GpsDestLatitude)},
    {21, dGps, kGpsText, 1, 0, KORVO_FIELD(GpsDestLongitudeRef)},
    {22, dGps, kGpsRationals, 3, 21, KORVO_FIELD(GpsDestLongitude)},
    {23, dGps, kGpsText, 1, 0, KORVO_FIELD(GpsDestBearingRef)},
    {24, dGps, kGpsRationals, 1, 23, KORVO_FIELD(GpsDestBearing)},
    {25, dGps, kGpsText, 1, 0, KORVO_FIELD(GpsDestDistanceRef)},
    {26, dGps, kGpsRationals, 1, 25, KORVO_FIELD(GpsDestDistance)},
    {29, dGps, kText, 1, 0, KORVO_FIELD(GpsDateStamp)},
};

#undef KORVO_FIELD

constexpr uint16_t TagISOSpeedRatings = 34855;
constexpr uint16_t TagUserComment = 37510;
constexpr uint16_t TagMakerNote = 37500;
constexpr uint16_t TagPixelXDimension = 40962;
constexpr uint16_t TagPixelYDimension = 40963;
constexpr uint16_t TagInteropIfd = 40965;
constexpr uint16_t TagGpsVersionID = 0;
constexpr uint16_t TagGpsAltitudeRef = 5;

/// Largest value read for a text, a carried entry or a maker note: far above any real one,
/// and a bound on what a damaged count can make us allocate.
constexpr size_t MaxValueBytes = 1 << 20;
/// Maker note: most entries, and largest value kept when the note is rebuilt.
constexpr uint32_t MaxMakerNoteEntries = 256;
constexpr size_t MaxMakerNoteValue = 1024;

// ---- byte order ----

uint16_t Load16(const uint8_t* p, bool Little) {
    return Little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}
uint32_t Load32(const uint8_t* p, bool Little) {
    return Little
               ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
               : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void Store16(uint8_t* p, uint16_t v, bool Little) {
    if (Little) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    } else {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    }
}
void Store32(uint8_t* p, uint32_t v, bool Little) {
    for (int i = 0; i < 4; ++i) p[Little ? i : 3 - i] = uint8_t(v >> (8 * i));
}

/// Reverses the bytes of every element of a value of Type when the two orders differ
/// (RATIONAL: numerator and denominator each).
void ConvertOrder(uint16_t Type, uint8_t* Data, size_t Size, bool FromLittle, bool ToLittle) {
    if (FromLittle == ToLittle) return;
    size_t Unit = TiffTypeSize(Type);
    if (Type == ttRational || Type == ttSRational) Unit = 4;
    if (Unit < 2) return;
    for (size_t i = 0; i + Unit <= Size; i += Unit) std::reverse(Data + i, Data + i + Unit);
}

/// The value bytes of Entry (Count x type size, in the file's byte order); false when they
/// lie outside the stream or pass MaxBytes.
bool EntryBytes(TStream& Stream, const TTiffDirectory& Dir, const TTiffEntry& Entry,
                size_t MaxBytes, std::vector<uint8_t>& Bytes) {
    int64_t Position;
    size_t Size;
    bool Inline;
    if (!Dir.ValueLocation(Entry, Position, Size, Inline) || Size > MaxBytes) return false;
    if (Inline) {
        Bytes.assign(Entry.ValueField, Entry.ValueField + Size);
        return true;
    }
    Bytes.resize(Size);
    return Stream.Seek(Position) && Stream.ReadExact(Bytes.data(), Size);
}

int32_t ClampInt32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

/// A rational element. The tags EXIF gives as signed read their numerator and denominator as
/// signed 32-bit values in either rational type (files that stored them as RATIONAL in two's
/// complement read back right); the others read as the entry's type says, so an unsigned
/// RATIONAL above 2^31 keeps its value.
double ReadRational(const TTiffDirectory& Dir, uint16_t Tag, size_t Index, bool Signed = false) {
    TTiffRational r;
    // A zero denominator is how cameras write "unknown": it has no value, not its numerator.
    if (!Dir.GetRational(Tag, r, Index) || r.Denominator == 0) return 0;
    const TTiffEntry* e = Dir.Find(Tag);
    if (e && (e->Type == ttSRational || (Signed && e->Type == ttRational)))
        return RationalToDouble(uint32_t(r.Numerator), uint32_t(r.Denominator));
    return r.Value();
}

const TTagInfo* TableTag(TDir Dir, uint16_t Tag) {
    for (const TTagInfo& t : TagTable)
        if (t.Dir == Dir && t.Tag == Tag) return &t;
    return nullptr;
}

/// An entry of the EXIF or GPS directory that its field cannot hold as it is: a rational with
/// a zero denominator (unknown), or in the GPS directory an empty text. Cameras without a fix
/// write such placeholders; the entry is carried unchanged among the other entries, so that it
/// is written back as it was and never becomes a value (an unknown altitude is not 0 m).
bool KeptAsEntry(const TTiffDirectory& Dir, TDir Which, const TTagInfo& t) {
    if (Which == dMain) return false;
    switch (t.Kind) {
    case kRationals:
    case kSRational:
    case kRationalSet:
    case kRationalsSet:
    case kGpsRationals: {
        const TTiffEntry* e = Dir.Find(t.Tag);
        if (!e) return false;
        for (size_t i = 0; i < std::min<size_t>(e->Count, t.Count); ++i) {
            TTiffRational r;
            if (Dir.GetRational(t.Tag, r, i) && r.Denominator == 0) return true;
        }
        return false;
    }
    case kGpsText:
    case kText:
        return Which == dGps && Dir.Has(t.Tag) && Dir.Text(t.Tag, MaxValueBytes).empty();
    default:
        return false;
    }
}

// ---- reading ----

void ReadTable(const TTiffDirectory& Dir, TDir Which, TExifMetadata& m) {
    for (const TTagInfo& t : TagTable) {
        if (t.Dir != Which || !Dir.Has(t.Tag) || KeptAsEntry(Dir, Which, t)) continue;
        void* Field = t.Field(m);
        switch (t.Kind) {
        // Versions and references are read from ASCII entries as well as from the UNDEFINED
        // ones the standard has (files written before kept them as text), up to a zero byte.
        case kText:
        case kVersion:
        case kVersionSet:
        case kFixedText:
        case kGpsText:
            *static_cast<std::string*>(Field) = Dir.Text(t.Tag, MaxValueBytes);
            break;
        case kUndefinedByte:
        case kShort:
        case kShortSet:
        case kShortNonZero: {
            int64_t v;
            if (Dir.GetInteger(t.Tag, v)) *static_cast<int32_t*>(Field) = ClampInt32(v);
            break;
        }
        case kRationals:
        case kSRational:
        case kRationalSet:
        case kRationalsSet:
        case kGpsRationals: {
            auto* Values = static_cast<double*>(Field);
            for (size_t i = 0; i < t.Count; ++i)
                Values[i] = ReadRational(Dir, t.Tag, i, t.Kind == kSRational);
            break;
        }
        case kXpText: {
            std::vector<uint8_t> Bytes;
            if (Dir.GetBytes(t.Tag, Bytes, MaxValueBytes))
                *static_cast<std::u16string*>(Field) = XpTextFromBytes(Bytes);
            break;
        }
        }
    }
}

/// Entries of an EXIF or GPS directory that have no field, kept with their values in
/// little-endian order. Pointers to other directories are left out: their offsets would
/// point nowhere once written elsewhere.
void ReadOtherEntries(TStream& Stream, const TTiffDirectory& Dir, TDir Which,
                      std::vector<TExifEntry>& Out) {
    size_t Total = 0; // many entries may point at the same large span: the sum is bounded
    for (const TTiffEntry& e : Dir.Entries()) {
        if (const TTagInfo* t = TableTag(Which, e.Tag); t && !KeptAsEntry(Dir, Which, *t)) continue;
        if (Which == dExif &&
            (e.Tag == TagISOSpeedRatings || e.Tag == TagUserComment || e.Tag == TagMakerNote ||
             e.Tag == TagPixelXDimension || e.Tag == TagPixelYDimension || e.Tag == TagInteropIfd))
            continue;
        if (Which == dGps && (e.Tag == TagGpsVersionID || e.Tag == TagGpsAltitudeRef)) continue;
        if (e.Tag == TagExifIfd || e.Tag == TagGpsIfd) continue;
        if (e.Type == 0 || e.Type > ttDouble) continue;
        if (std::any_of(Out.begin(), Out.end(),
                        [&](const TExifEntry& o) { return o.Tag == e.Tag; }))
            continue; // a repeated tag: the first one counts, as for the fields
        TExifEntry Entry;
        Entry.Tag = e.Tag;
        Entry.Type = e.Type;
        Entry.Count = e.Count;
        if (!EntryBytes(Stream, Dir, e, MaxValueBytes - Total, Entry.Value)) continue;
        Total += Entry.Value.size();
        ConvertOrder(e.Type, Entry.Value.data(), Entry.Value.size(), Dir.LittleEndian(), true);
        Out.push_back(std::move(Entry));
    }
    std::stable_sort(Out.begin(), Out.end(),
                     [](const TExifEntry& a, const TExifEntry& b) { return a.Tag < b.Tag; });
}

/// The maker note as a self-contained little-endian directory block (entry count, entries,
/// then the values over 4 bytes, offsets counted from the block's start), when the note is a
/// plain directory whose values lie in the file; otherwise its bytes as they are.
void ReadMakerNote(TStream& Stream, const TTiffDirectory& Exif, TExifMetadata& m) {
    const TTiffEntry* Note = Exif.Find(TagMakerNote);
    if (!Note) return;
    std::vector<uint8_t> Raw;
    if (!EntryBytes(Stream, Exif, *Note, MaxValueBytes, Raw) || Raw.empty()) return;

    auto KeepRaw = [&] {
        m.ExifMakerNote = std::move(Raw);
        m.ExifMakerNoteRaw = 1;
    };
    const bool Little = Exif.LittleEndian();
    if (Raw.size() < 2 + 12) return KeepRaw();
    const uint32_t Count = Load16(Raw.data(), Little);
    if (Count == 0 || Count > MaxMakerNoteEntries || Raw.size() < 2 + size_t(Count) * 12)
        return KeepRaw();
    for (uint32_t i = 0; i < Count; ++i) {
        const uint16_t Type = Load16(Raw.data() + 2 + i * 12 + 2, Little);
        if (Type == 0 || Type > ttDouble) return KeepRaw();
    }
    int64_t NotePosition;
    size_t NoteSize;
    bool Inline;
    if (!Exif.ValueLocation(*Note, NotePosition, NoteSize, Inline) || Inline) return KeepRaw();

    TTiffDirectory Dir;
    const int64_t Relative = NotePosition - Exif.Base();
    if (Relative < 0 || Relative > std::numeric_limits<uint32_t>::max() ||
        !Dir.Load(Stream, Exif.Base(), uint32_t(Relative), Little))
        return KeepRaw();

    std::vector<uint8_t> Entries, Values;
    uint16_t Kept = 0;
    const size_t ValuesStart = 2 + Dir.Entries().size() * 12;
    for (const TTiffEntry& e : Dir.Entries()) {
        std::vector<uint8_t> Bytes;
        int64_t Position;
        size_t Size;
        bool EntryInline;
        if (!Dir.ValueLocation(e, Position, Size, EntryInline)) continue; // not in the file
        if (!EntryInline && Load32(e.ValueField, Little) == 0) continue;
        const size_t Room = Values.size() < MaxValueBytes ? MaxValueBytes - Values.size() : 0;
        if (!EntryBytes(Stream, Dir, e, Room, Bytes)) continue;
        ConvertOrder(e.Type, Bytes.data(), Bytes.size(), Little, true);
        uint8_t Item[12];
        Store16(Item, e.Tag, true);
        Store16(Item + 2, e.Type, true);
        Store32(Item + 4, e.Count, true);
        std::memset(Item + 8, 0, 4);
        if (Bytes.size() <= 4) {
            if (!Bytes.empty()) std::memcpy(Item + 8, Bytes.data(), Bytes.size());
        } else {
            if (Values.size() & 1) Values.push_back(0);
            Store32(Item + 8, uint32_t(ValuesStart + Values.size()), true);
            Values.insert(Values.end(), Bytes.begin(), Bytes.end());
        }
        Entries.insert(Entries.end(), Item, Item + 12);
        ++Kept;
    }
    // The count stays that of the entries read, so the value offsets computed above hold; the
    // slots of entries left out are zero-filled (tag 0, type 0) and skipped when written.
    std::vector<uint8_t> Block(2, 0);
    Store16(Block.data(), uint16_t(Dir.Entries().size()), true);
    Block.insert(Block.end(), Entries.begin(), Entries.end());
    Block.resize(ValuesStart, 0);
    Block.insert(Block.end(), Values.begin(), Values.end());
    if (Kept == 0) return;
    m.ExifMakerNote = std::move(Block);
    m.ExifMakerNoteRaw = 0;
}

void ReadExifDirectory(TStream& Stream, const TTiffDirectory& Dir, TExifMetadata& m) {
    ReadTable(Dir, dExif, m);
    const std::vector<int64_t> Iso = Dir.Integers(TagISOSpeedRatings, 2);
    for (size_t i = 0; i < Iso.size(); ++i) m.ExifISOSpeedRatings[i] = ClampInt32(Iso[i]);
    m.ExifISOSpeedRatingsCount = int32_t(Iso.size());
    int64_t v;
    if (Dir.GetInteger(TagPixelXDimension, v)) m.ExifPixelXDimension = ClampInt32(v);
    if (Dir.GetInteger(TagPixelYDimension, v)) m.ExifPixelYDimension = ClampInt32(v);
    std::vector<uint8_t> Comment;
    if (Dir.GetBytes(TagUserComment, Comment, MaxValueBytes))
        SplitUserComment(Comment, m.ExifUserCommentCode, m.ExifUserComment);
    ReadMakerNote(Stream, Dir, m);
    ReadOtherEntries(Stream, Dir, dExif, m.ExifOtherEntries);
}

void ReadGpsDirectory(TStream& Stream, const TTiffDirectory& Dir, TExifMetadata& m) {
    ReadTable(Dir, dGps, m);
    std::vector<uint8_t> Bytes;
    if (Dir.GetBytes(TagGpsVersionID, Bytes, 64) && !Bytes.empty()) {
        const TTiffEntry* e = Dir.Find(TagGpsVersionID);
        const bool Dotted = e->Type == ttAscii &&
                            std::find(Bytes.begin(), Bytes.end(), uint8_t('.')) != Bytes.end();
        m.GpsVersionID = Dotted ? Dir.Text(TagGpsVersionID)
                                : GpsVersionToText(Bytes.data(), std::min<size_t>(Bytes.size(), 4));
    }
    if (Dir.GetBytes(TagGpsAltitudeRef, Bytes, 64) && !Bytes.empty()) {
        // BYTE as the standard has it; an ASCII digit from writers that stored text.
        const uint8_t b = Bytes[0];
        m.GpsAltitudeRef = b >= '0' && b <= '9' ? std::string(1, char(b)) : ByteToDecimalText(b);
    }
    ReadOtherEntries(Stream, Dir, dGps, m.GpsOtherEntries);
}

// ---- writing ----

/// A tag the standard gives as SHORT only: a value outside 0..65535 (possible only from a
/// damaged entry) is clamped rather than written with a type readers reject.
void AddShortValue(TTiffDirectoryWriter& W, uint16_t Tag, int32_t Value) {
    W.AddShort(Tag, uint16_t(std::clamp(Value, 0, 65535)));
}

void AddRationalValues(TTiffDirectoryWriter& W, uint16_t Tag, const double* Values, size_t n,
                       uint16_t Type = ttRational) {
    std::vector<uint8_t> Bytes(n * 8);
    const bool Little = W.LittleEndian();
    for (size_t i = 0; i < n; ++i) {
        const TRational32 r = DoubleToRational(Values[i], Type == ttSRational);
        Store32(Bytes.data() + i * 8, uint32_t(r.Numerator), Little);
        Store32(Bytes.data() + i * 8 + 4, r.Denominator, Little);
    }
    W.AddRaw(Tag, Type, uint32_t(n), Bytes.data(), Bytes.size());
}

/// A version (ExifVersion, FlashpixVersion): UNDEFINED, exactly 4 bytes, the text's first four
/// characters with zeros after a shorter one. An empty ExifVersion (metadata that did not come
/// from a camera file) says the version this directory follows.
void AddVersion(TTiffDirectoryWriter& W, uint16_t Tag, const std::string& Text) {
    const std::string& Value = Text.empty() ? std::string("0230") : Text;
    uint8_t Bytes[4] = {0, 0, 0, 0};
    std::memcpy(Bytes, Value.data(), std::min<size_t>(Value.size(), 4));
    W.AddRaw(Tag, ttUndefined, 4, Bytes, 4);
}

/// ASCII of a fixed count (ImageUniqueID: 32 characters and the terminator): a shorter text
/// is padded with zeros, which readers take as the end of the text; a longer one is kept
/// whole rather than cut.
void AddFixedText(TTiffDirectoryWriter& W, uint16_t Tag, const std::string& Text, size_t Count) {
    std::string s(Text.c_str()); // up to an embedded zero
    if (s.empty()) return;
    s.resize(std::max(s.size() + 1, Count), '\0');
    W.AddRaw(Tag, ttAscii, uint32_t(s.size()), s.data(), s.size());
}

bool AnyNonZero(const double* Values, size_t n) {
    return std::any_of(Values, Values + n, [](double v) { return v != 0; });
}

const std::string* TextOfTag(TExifMetadata& m, TDir Dir, uint16_t Tag) {
    for (const TTagInfo& t : TagTable)
        if (t.Dir == Dir && t.Tag == Tag && (t.Kind == kText || t.Kind == kGpsText))
            return static_cast<const std::string*>(t.Field(m));
    return nullptr;
}

void WriteTable(TTiffDirectoryWriter& W, TDir Which, const TExifMetadata& Const) {
    auto& m = const_cast<TExifMetadata&>(Const); // the accessors are shared with reading
    for (const TTagInfo& t : TagTable) {
        // A tag already there is an entry carried as it was read (see KeptAsEntry).
        if (t.Dir != Which || W.Has(t.Tag)) continue;
        void* Field = t.Field(m);
        switch (t.Kind) {
        case kText:
        case kGpsText: // refs are one character and the terminator: count 2
            W.AddText(t.Tag, *static_cast<std::string*>(Field));
            break;
        case kVersion:
            AddVersion(W, t.Tag, *static_cast<std::string*>(Field));
            break;
        case kVersionSet:
            if (!static_cast<std::string*>(Field)->empty())
                AddVersion(W, t.Tag, *static_cast<std::string*>(Field));
            break;
        case kFixedText:
            AddFixedText(W, t.Tag, *static_cast<std::string*>(Field), t.Count);
            break;
        case kUndefinedByte: {
            const auto Value = uint8_t(std::clamp(*static_cast<int32_t*>(Field), 0, 255));
            if (Value != 0) W.AddBytes(t.Tag, ttUndefined, &Value, 1);
            break;
        }
        case kShort:
        case kShortNonZero:
            if (*static_cast<int32_t*>(Field) != 0)
                AddShortValue(W, t.Tag, *static_cast<int32_t*>(Field));
            break;
        case kShortSet:
            if (*static_cast<int32_t*>(Field) != -1)
                AddShortValue(W, t.Tag, *static_cast<int32_t*>(Field));
            break;
        case kSRational:
            if (*static_cast<double*>(Field) != 0)
                AddRationalValues(W, t.Tag, static_cast<double*>(Field), 1, ttSRational);
            break;
        case kRationalSet:
            if (*static_cast<double*>(Field) != -1)
                AddRationalValues(W, t.Tag, static_cast<double*>(Field), 1);
            break;
        case kRationals:
        case kRationalsSet:
            if (AnyNonZero(static_cast<double*>(Field), t.Count))
                AddRationalValues(W, t.Tag, static_cast<double*>(Field), t.Count);
            break;
        case kGpsRationals: {
            const std::string* Ref = t.RefTag ? TextOfTag(m, dGps, t.RefTag) : nullptr;
            const bool RefSet = (Ref && !Ref->empty()) ||
                                (t.RefTag == TagGpsAltitudeRef && !m.GpsAltitudeRef.empty());
            if (RefSet || AnyNonZero(static_cast<double*>(Field), t.Count))
                AddRationalValues(W, t.Tag, static_cast<double*>(Field), t.Count);
            break;
        }
        case kXpText: {
            const std::vector<uint8_t> Bytes = XpTextToBytes(*static_cast<std::u16string*>(Field));
            W.AddBytes(t.Tag, ttByte, Bytes.data(), Bytes.size());
            break;
        }
        }
    }
}

void WriteOtherEntries(TTiffDirectoryWriter& W, const std::vector<TExifEntry>& Entries) {
    for (const TExifEntry& e : Entries) {
        if (W.Has(e.Tag) || e.Type == 0 || e.Type > ttDouble) continue;
        if (uint64_t(e.Count) * TiffTypeSize(e.Type) != e.Value.size()) continue;
        std::vector<uint8_t> Bytes = e.Value;
        ConvertOrder(e.Type, Bytes.data(), Bytes.size(), true, W.LittleEndian());
        W.AddRaw(e.Tag, e.Type, e.Count, Bytes.data(), Bytes.size());
    }
}

/// The stored maker-note block rebuilt for the place it is written at: the entries whose value
/// is below 1024 bytes, values over 4 bytes after the entries at even positions, each offset
/// the value's position in the TIFF structure.
void WriteMakerNote(TTiffDirectoryWriter& W, const TExifMetadata& m) {
    const std::vector<uint8_t>& Block = m.ExifMakerNote;
    if (m.ExifMakerNoteRaw) {
        W.AddBytes(TagMakerNote, ttUndefined, Block.data(), Block.size());
        return;
    }
    if (Block.size() < 12) return;
    const bool Little = W.LittleEndian();
    const uint32_t Count = Load16(Block.data(), true);
    struct TItem {
        uint16_t Tag, Type;
        uint32_t Count;
        const uint8_t* Value;
        size_t Size;
    };
    std::vector<TItem> Items;
    for (uint32_t i = 0; i < Count && 2 + (i + 1) * size_t(12) <= Block.size(); ++i) {
        const uint8_t* e = Block.data() + 2 + i * 12;
        TItem Item{Load16(e, true), Load16(e + 2, true), Load32(e + 4, true), nullptr, 0};
        const size_t Unit = TiffTypeSize(Item.Type);
        if (Unit == 0) continue; // a slot left empty on reading
        const uint64_t Size = uint64_t(Item.Count) * Unit;
        if (Size >= MaxMakerNoteValue) continue;
        Item.Size = size_t(Size);
        if (Size <= 4) {
            Item.Value = e + 8;
        } else {
            const uint32_t Offset = Load32(e + 8, true);
            if (Offset > Block.size() || Size > Block.size() - Offset) continue;
            Item.Value = Block.data() + Offset;
        }
        Items.push_back(Item);
    }
    if (Items.empty()) return;

    // The note lands at the next even position: the writer puts it there.
    const uint32_t Start = W.AlignEven();
    std::vector<uint8_t> Out(2 + Items.size() * 12, 0);
    Store16(Out.data(), uint16_t(Items.size()), Little);
    for (size_t i = 0; i < Items.size(); ++i) {
        const TItem& Item = Items[i];
        uint8_t* e = Out.data() + 2 + i * 12;
        Store16(e, Item.Tag, Little);
        Store16(e + 2, Item.Type, Little);
        Store32(e + 4, Item.Count, Little);
        std::vector<uint8_t> Value(Item.Value, Item.Value + Item.Size);
        ConvertOrder(Item.Type, Value.data(), Value.size(), true, Little);
        if (Item.Size <= 4) {
            if (!Value.empty()) std::memcpy(e + 8, Value.data(), Value.size());
        } else {
            if (Out.size() & 1) Out.push_back(0);
            Store32(e + 8, Start + uint32_t(Out.size()), Little);
            Out.insert(Out.end(), Value.begin(), Value.end());
        }
    }
    W.AddBytes(TagMakerNote, ttUndefined, Out.data(), Out.size());
}

/// GPS data to write: a version, or any GPS field or entry set. Cameras that leave out the
/// version tag (phones among them) still have their position kept.
bool HasGpsData(const TExifMetadata& Const) {
    if (!Const.GpsVersionID.empty() || !Const.GpsAltitudeRef.empty() ||
        !Const.GpsOtherEntries.empty())
        return true;
    auto& m = const_cast<TExifMetadata&>(Const);
    for (const TTagInfo& t : TagTable) {
        if (t.Dir != dGps) continue;
        const void* Field = t.Field(m);
        if (t.Kind == kGpsRationals ? AnyNonZero(static_cast<const double*>(Field), t.Count)
                                    : !static_cast<const std::string*>(Field)->empty())
            return true;
    }
    return false;
}

} // namespace

void ReadExifTags(TStream& Stream, const TTiffDirectory& Main, TIOParams& Params) {
    TExifMetadata& m = Params;
    const int64_t Saved = Stream.Position();
    ReadTable(Main, dMain, m);
    int64_t Unit;
    if (Main.GetInteger(296, Unit)) m.ExifResolutionUnit = ClampInt32(Unit);

    // A sub-directory that is the main one or the other one would be read twice (a loop in a
    // damaged file): it is dropped.
    const uint32_t ExifOffset = Main.SubDirectoryOffset(TagExifIfd);
    const uint32_t GpsOffset = Main.SubDirectoryOffset(TagGpsIfd);
    TTiffDirectory Dir;
    // A directory whose entries run past the end of the data is damaged as a whole: what
    // would be read past its real entries is other data taken for entries.
    if (ExifOffset != 0 && ExifOffset != Main.Offset() &&
        Dir.Load(Stream, Main.Base(), ExifOffset, Main.LittleEndian()) && !Dir.Truncated()) {
        m.ExifPresent = 1;
        ReadExifDirectory(Stream, Dir, m);
    }
    if (GpsOffset != 0 && GpsOffset != Main.Offset() && GpsOffset != ExifOffset &&
        Dir.Load(Stream, Main.Base(), GpsOffset, Main.LittleEndian()) && !Dir.Truncated())
        ReadGpsDirectory(Stream, Dir, m);
    Stream.Seek(Saved);
}

void ReadExifResolutionAndOrientation(const TTiffDirectory& Main, TIOParams& Params) {
    int64_t Unit = 0;
    Main.GetInteger(296, Unit);
    Params.ExifResolutionUnit = ClampInt32(Unit);
    const double Factor = Unit == 3 ? 2.54 : 1.0;
    Params.SetExifResolutionX(Main.Has(282) ? ReadRational(Main, 282, 0) * Factor : 0);
    Params.SetExifResolutionY(Main.Has(283) ? ReadRational(Main, 283, 0) * Factor : 0);
    Params.SetTiffOrientation(ClampInt32(Main.Integer(274, 1)));
}

bool WriteExifTags(TTiffDirectoryWriter& Main, const TIOParams& Params,
                   const TExifWriteOptions& Options) {
    if (!Params.ExifPresent) return true;
    const TExifMetadata& m = Params;
    TStream& Stream = Main.Stream();
    const int64_t Base = Stream.Position() - int64_t(Main.Here());
    const bool Little = Main.LittleEndian();

    // EXIF sub-directory.
    TTiffDirectoryWriter Exif(Stream, Little, Base);
    if (!Options.DropOtherEntries) WriteOtherEntries(Exif, m.ExifOtherEntries);
    WriteTable(Exif, dExif, m);
    // ISOSpeedRatings with the count it was read with. A file without the tag gets none: an ISO
    // of 0 would hide the one readers find in the maker note.
    if (m.ExifISOSpeedRatingsCount > 0 || m.ExifISOSpeedRatings[0] != 0 ||
        m.ExifISOSpeedRatings[1] != 0) {
        const int32_t Count = m.ExifISOSpeedRatingsCount == 1 || m.ExifISOSpeedRatingsCount == 2
                                  ? m.ExifISOSpeedRatingsCount
                              : m.ExifISOSpeedRatings[1] != 0 ? 2
                                                              : 1;
        std::vector<uint16_t> Iso;
        for (int32_t i = 0; i < Count; ++i)
            Iso.push_back(uint16_t(std::clamp(m.ExifISOSpeedRatings[i], 0, 65535)));
        Exif.AddShorts(TagISOSpeedRatings, Iso);
    }
    const bool Resized = Options.PictureWidth > 0 && Options.PictureHeight > 0;
    // The pixel dimensions are LONG: the standard allows SHORT or LONG, and LONG is what
    // every reader accepts for any size. Only metadata that had them gets them.
    auto Dimension = [](int32_t v) { return uint32_t(std::max(v, 0)); };
    if (m.ExifPixelXDimension != 0)
        Exif.AddLong(TagPixelXDimension,
                     Dimension(Resized ? Options.PictureWidth : m.ExifPixelXDimension));
    if (m.ExifPixelYDimension != 0)
        Exif.AddLong(TagPixelYDimension,
                     Dimension(Resized ? Options.PictureHeight : m.ExifPixelYDimension));
    const std::vector<uint8_t> Comment = JoinUserComment(m.ExifUserCommentCode, m.ExifUserComment);
    Exif.AddBytes(TagUserComment, ttUndefined, Comment.data(), Comment.size());
    if (!Options.DropMakerNote) WriteMakerNote(Exif, m);
    const uint32_t ExifOffset = Exif.WriteDirectory(0);

    // GPS sub-directory.
    uint32_t GpsOffset = 0;
    bool GpsFailed = false;
    if (HasGpsData(m)) {
        TTiffDirectoryWriter Gps(Stream, Little, Base);
        if (!m.GpsVersionID.empty()) {
            const std::array<uint8_t, 4> Version = GpsVersionToBytes(m.GpsVersionID);
            Gps.AddBytes(TagGpsVersionID, ttByte, Version.data(), Version.size());
        }
        if (!m.GpsAltitudeRef.empty() || m.GpsAltitude != 0) {
            const uint8_t Ref = DecimalTextToByte(m.GpsAltitudeRef);
            Gps.AddBytes(TagGpsAltitudeRef, ttByte, &Ref, 1);
        }
        if (!Options.DropOtherEntries) WriteOtherEntries(Gps, m.GpsOtherEntries);
        WriteTable(Gps, dGps, m);
        GpsOffset = Gps.WriteDirectory(0);
        GpsFailed = Gps.Failed();
    }

    // Main-directory tags.
    WriteTable(Main, dMain, m);
    auto Truncated = [](double v) { return v >= 1 ? uint32_t(std::min(v, 4294967295.0)) : 0u; };
    if (const uint32_t x = Truncated(Params.ExifResolutionX)) Main.AddRational(282, x, 1);
    if (const uint32_t y = Truncated(Params.ExifResolutionY)) Main.AddRational(283, y, 1);
    Main.AddShort(274, uint16_t(std::clamp(Params.TiffOrientation, 0, 65535)));
    Main.AddShort(296, 2);
    Main.AddLong(TagExifIfd, ExifOffset);
    if (GpsOffset) Main.AddLong(TagGpsIfd, GpsOffset);
    return !Exif.Failed() && !GpsFailed;
}

} // namespace korvo
