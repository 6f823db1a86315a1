// Dropping the GPS metadata or all metadata but the colour profile before a write, and XMP's
// orientation after a turn.
#include "io/exif/metadata_drop.h"

#include "io/exif/exif_edit.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>
#include <vector>

namespace korvo {

namespace {

// Characters of an XML name as matched here. ':' is included, so a prefixed name such as
// xmlns:exif or exif:GPSLatitude is read as one run.
bool IsNameChar(char c) {
    return std::isalnum(uint8_t(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

// The prefixes bound to the namespace Uri (xmlns:exif="http://ns.adobe.com/exif/1.0/"),
// Usual when the packet binds none.
std::vector<std::string> PrefixesOf(std::string_view Packet, std::string_view Uri,
                                    std::string_view Usual) {
    std::vector<std::string> Prefixes;
    // Each occurrence of Uri is tested. Only one written as a quoted attribute value after "name
    // =" counts, so the URI appearing in other text is skipped.
    for (size_t At = Packet.find(Uri); At != std::string_view::npos;
         At = Packet.find(Uri, At + 1)) {
        // Back over the quote, "=" and blanks to the attribute name xmlns:PREFIX.
        size_t i = At;
        if (i == 0 || (Packet[i - 1] != '"' && Packet[i - 1] != '\'')) continue;
        --i;
        while (i > 0 && std::isspace(uint8_t(Packet[i - 1]))) --i;
        if (i == 0 || Packet[i - 1] != '=') continue;
        --i;
        while (i > 0 && std::isspace(uint8_t(Packet[i - 1]))) --i;
        size_t Start = i;
        while (Start > 0 && IsNameChar(Packet[Start - 1])) --Start;
        const std::string_view Name = Packet.substr(Start, i - Start);
        if (Name.starts_with("xmlns:")) Prefixes.emplace_back(Name.substr(6));
    }
    // The fallback lets a packet in which no binding was found still be searched under the usual
    // prefix.
    if (Prefixes.empty()) Prefixes.emplace_back(Usual);
    return Prefixes;
}

// Removes, at Pos (which starts "PREFIX:GPS"), an attribute with its value and the blanks
// before it. False when Pos is not an attribute.
bool RemoveAttribute(std::string& x, size_t Pos) {
    size_t End = Pos;
    while (End < x.size() && IsNameChar(x[End])) ++End;
    size_t i = End;
    while (i < x.size() && std::isspace(uint8_t(x[i]))) ++i;
    // A name not followed by = and a quoted value, such as one inside an end tag, is left alone
    // and false is returned.
    if (i >= x.size() || x[i] != '=') return false;
    ++i;
    while (i < x.size() && std::isspace(uint8_t(x[i]))) ++i;
    if (i >= x.size() || (x[i] != '"' && x[i] != '\'')) return false;
    // The value ends at the next quote of the same kind, so an apostrophe inside a double-quoted
    // value does not end it.
    const size_t Close = x.find(x[i], i + 1);
    if (Close == std::string::npos) return false;
    size_t Start = Pos;
    while (Start > 0 && std::isspace(uint8_t(x[Start - 1]))) --Start;
    x.erase(Start, Close + 1 - Start);
    return true;
}

// Removes the element whose start tag begins at Open ('<'), with everything up to its end tag
// and the blanks before it. False when no end is found.
bool RemoveElement(std::string& x, size_t Open) {
    size_t NameEnd = Open + 1;
    while (NameEnd < x.size() && IsNameChar(x[NameEnd])) ++NameEnd;
    const std::string Name = x.substr(Open + 1, NameEnd - Open - 1);
    const size_t TagEnd = x.find('>', NameEnd);
    if (TagEnd == std::string::npos) return false;
    size_t End = TagEnd + 1;
    // A start tag ending in "/>" has no end tag, so the element ends at its own '>'.
    if (x[TagEnd - 1] != '/') {
        // The first "</Name" after the start tag is taken as the element's end.
        const size_t Close = x.find("</" + Name, TagEnd);
        if (Close == std::string::npos) return false;
        const size_t CloseEnd = x.find('>', Close);
        if (CloseEnd == std::string::npos) return false;
        End = CloseEnd + 1;
    }
    // Blanks before the element on its own line go with it, and so does the one newline that ends
    // the line before. An element on a line of its own therefore leaves no blank line.
    size_t Start = Open;
    while (Start > 0 && std::isspace(uint8_t(x[Start - 1])) && x[Start - 1] != '\n') --Start;
    if (Start > 0 && x[Start - 1] == '\n') --Start;
    x.erase(Start, End - Start);
    return true;
}

} // namespace

std::string XmpWithoutGps(std::string_view Packet) {
    std::string x(Packet);
    for (const std::string& Prefix : PrefixesOf(Packet, "http://ns.adobe.com/exif/1.0/", "exif")) {
        // The key is a prefix of every GPS name in this namespace, so one search finds
        // GPSLatitude, GPSVersionID and the rest.
        const std::string Key = Prefix + ":GPS";
        size_t From = 0;
        for (size_t At; (At = x.find(Key, From)) != std::string::npos;) {
            // A match inside a longer name, such as myexif:GPS..., has a name character before it,
            // so it counts as neither element nor attribute and is skipped.
            const bool NameStart = At == 0 || !IsNameChar(x[At - 1]);
            const bool Element = At > 0 && x[At - 1] == '<';
            bool Removed = false;
            if (Element)
                Removed = RemoveElement(x, At - 1);
            else if (NameStart)
                Removed = RemoveAttribute(x, At);
            // After a removal, the search restarts just before the old match, where the text that
            // followed now sits. A failed removal, for example at an end tag, skips past the key
            // so the same spot is not tried again.
            From = Removed ? (At > 1 ? At - 1 : 0) : At + Key.size();
        }
    }
    return x;
}

// Only digit runs are replaced. With Orientation 8, tiff:Orientation="6" becomes
// tiff:Orientation="8", and <tiff:Orientation> 6 </tiff:Orientation> keeps its blanks.
std::string XmpWithOrientation(std::string_view Packet, int Orientation) {
    std::string x(Packet);
    const std::string Value = std::to_string(Orientation);
    for (const std::string& Prefix : PrefixesOf(Packet, "http://ns.adobe.com/tiff/1.0/", "tiff")) {
        const std::string Key = Prefix + ":Orientation";
        for (size_t At = x.find(Key); At != std::string::npos; At = x.find(Key, At + 1)) {
            const size_t After = At + Key.size();
            // Whole names only: tiff:OrientationX and xtiff:Orientation are skipped.
            if ((At > 0 && IsNameChar(x[At - 1])) || (After < x.size() && IsNameChar(x[After])))
                continue;
            // <tiff:Orientation>6</tiff:Orientation> or tiff:Orientation="6": the digits of
            // the value, blanks around them kept.
            size_t i = After;
            if (At > 0 && x[At - 1] == '<') {
                while (i < x.size() && x[i] != '>') ++i;
                // A self-closing tiff:Orientation element has no text to change.
                if (i >= x.size() || x[i - 1] == '/') continue; // an empty element
            } else {
                while (i < x.size() && std::isspace(uint8_t(x[i]))) ++i;
                if (i >= x.size() || x[i] != '=') continue;
                ++i;
                while (i < x.size() && std::isspace(uint8_t(x[i]))) ++i;
                if (i >= x.size() || (x[i] != '"' && x[i] != '\'')) continue;
            }
            if (i >= x.size()) continue;
            // Steps past the '>' or the opening quote to reach the value.
            ++i;
            while (i < x.size() && std::isspace(uint8_t(x[i]))) ++i;
            size_t End = i;
            while (End < x.size() && std::isdigit(uint8_t(x[End]))) ++End;
            // A value that does not start with digits, an empty one included, is left unchanged.
            if (End == i) continue;
            // The replacement can change the length, but the next search starts at At+1, before
            // the digits, so the positions used stay valid.
            x.replace(i, End - i, Value);
        }
    }
    return x;
}

// Every GPS field takes the value held by a default-constructed TExifMetadata. The arrays are
// copied element by element because built-in arrays cannot be assigned.
void DropGpsMetadata(TIOParams& Params) {
    const TExifMetadata None;
    // Binds to the metadata part of Params, so the assignments below touch only TExifMetadata
    // members.
    TExifMetadata& m = Params;
    m.GpsVersionID = None.GpsVersionID;
    m.GpsLatitudeRef = None.GpsLatitudeRef;
    std::copy(std::begin(None.GpsLatitude), std::end(None.GpsLatitude), m.GpsLatitude);
    m.GpsLongitudeRef = None.GpsLongitudeRef;
    std::copy(std::begin(None.GpsLongitude), std::end(None.GpsLongitude), m.GpsLongitude);
    m.GpsAltitudeRef = None.GpsAltitudeRef;
    m.GpsAltitude = None.GpsAltitude;
    std::copy(std::begin(None.GpsTimeStamp), std::end(None.GpsTimeStamp), m.GpsTimeStamp);
    m.GpsSatellites = None.GpsSatellites;
    m.GpsStatus = None.GpsStatus;
    m.GpsMeasureMode = None.GpsMeasureMode;
    m.GpsDOP = None.GpsDOP;
    m.GpsSpeedRef = None.GpsSpeedRef;
    m.GpsSpeed = None.GpsSpeed;
    m.GpsTrackRef = None.GpsTrackRef;
    m.GpsTrack = None.GpsTrack;
    m.GpsImgDirectionRef = None.GpsImgDirectionRef;
    m.GpsImgDirection = None.GpsImgDirection;
    m.GpsMapDatum = None.GpsMapDatum;
    m.GpsDestLatitudeRef = None.GpsDestLatitudeRef;
    std::copy(std::begin(None.GpsDestLatitude), std::end(None.GpsDestLatitude), m.GpsDestLatitude);
    m.GpsDestLongitudeRef = None.GpsDestLongitudeRef;
    std::copy(std::begin(None.GpsDestLongitude), std::end(None.GpsDestLongitude),
              m.GpsDestLongitude);
    m.GpsDestBearingRef = None.GpsDestBearingRef;
    m.GpsDestBearing = None.GpsDestBearing;
    m.GpsDestDistanceRef = None.GpsDestDistanceRef;
    m.GpsDestDistance = None.GpsDestDistance;
    m.GpsDateStamp = None.GpsDateStamp;
    // GPS entries that have no field of their own are held here, so clearing the fields alone
    // would leave them.
    m.GpsOtherEntries.clear();
    // The raw EXIF block and the XMP packet can hold their own copies of the GPS data, so each is
    // passed to its stripper. An empty packet is left as it is.
    DropExifBlockGps(m.ExifBlock);
    if (!Params.XmpPacket.empty()) Params.XmpPacket = XmpWithoutGps(Params.XmpPacket);
}

void DropMetadataButColorProfile(TIOParams& Params) {
    // A JPEG's profile travels as its APP2 markers, other formats take IccProfile.
    constexpr std::string_view IccSignature{"ICC_PROFILE\0", 12};
    std::vector<TJpegMarker> IccMarkers;
    // Only APP2 markers whose data starts with the 12-byte signature, terminating zero included,
    // are moved out before the reset.
    for (TJpegMarker& m : Params.JpegMarkers)
        if (m.Code == 0xE2 && m.Data.size() >= IccSignature.size() &&
            std::equal(IccSignature.begin(), IccSignature.end(), m.Data.begin()))
            IccMarkers.push_back(std::move(m));
    // The profile is moved out before ResetForRead and back after it. Whatever the reset does to
    // IccProfile and JpegMarkers, both then hold the saved profile.
    std::vector<uint8_t> Profile = std::move(Params.IccProfile);
    Params.ResetForRead();
    Params.IccProfile = std::move(Profile);
    // The moved-from entries left in the old list are discarded by this assignment.
    Params.JpegMarkers = std::move(IccMarkers);
}

} // namespace korvo
