// The canvases that grid and overlay items declare in their own data, read from the file's boxes
// before libheif opens it: libheif allocates such a canvas as its data declares when it decodes
// the item, even when the item is a tile of a picture whose own size is small.
#include "io/heif/heif_internal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

namespace korvo {

namespace {

/// A bounded view of bytes, read big-endian; reading past the end sets Bad and yields 0.
struct TReader {
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
    bool Bad = false;

    uint64_t Get(size_t Bytes) {
        if (At > Size || Bytes > Size - At) {
            Bad = true;
            At = Size;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < Bytes; ++i) v = v << 8 | Data[At + i];
        At += Bytes;
        return v;
    }
};

/// One box: its type and its payload (after the header) within the enclosing bytes.
struct TBox {
    char Type[4] = {};
    size_t Start = 0, End = 0;
};

/// The boxes one after another in Data[From, To); stops at the first that does not fit.
std::vector<TBox> Boxes(const uint8_t* Data, size_t From, size_t To) {
    std::vector<TBox> Out;
    while (To - From >= 8) {
        TReader r{Data, To, From};
        uint64_t Length = r.Get(4);
        TBox Box;
        std::memcpy(Box.Type, Data + From + 4, 4);
        r.At += 4;
        if (Length == 1)
            Length = r.Get(8);
        else if (Length == 0)
            Length = To - From;
        if (r.Bad || Length < r.At - From || Length > To - From) break;
        Box.Start = r.At;
        Box.End = From + size_t(Length);
        Out.push_back(Box);
        From = Box.End;
    }
    return Out;
}

const TBox* Find(const std::vector<TBox>& List, const char* Type) {
    for (const TBox& Box : List)
        if (std::memcmp(Box.Type, Type, 4) == 0) return &Box;
    return nullptr;
}

/// The grid and overlay items of iinf, by item id (only version 2 and 3 entries carry a type).
std::unordered_map<uint32_t, std::string> DerivedItems(const uint8_t* Data, const TBox& Iinf) {
    std::unordered_map<uint32_t, std::string> Out;
    TReader r{Data, Iinf.End, Iinf.Start};
    const int Version = int(r.Get(1));
    r.Get(3);
    r.Get(Version == 0 ? 2 : 4); // entry count: the boxes that follow are counted instead
    if (r.Bad) return Out;
    for (const TBox& Infe : Boxes(Data, r.At, Iinf.End)) {
        if (std::memcmp(Infe.Type, "infe", 4) != 0) continue;
        TReader e{Data, Infe.End, Infe.Start};
        const int InfeVersion = int(e.Get(1));
        e.Get(3);
        if (InfeVersion < 2) continue;
        const uint32_t Id = uint32_t(e.Get(InfeVersion == 2 ? 2 : 4));
        e.Get(2);
        if (e.Bad || Infe.End - e.At < 4) continue;
        std::string Type(reinterpret_cast<const char*>(Data + e.At), 4);
        if (Type == "grid" || Type == "iovl") Out.emplace(Id, std::move(Type));
    }
    return Out;
}

/// The first extent of each item in iloc (offset and length; length 0 for the rest), with its
/// construction method (0: in the file, 1: in idat).
struct TLocation {
    uint32_t Id = 0;
    int Method = 0;
    uint64_t Offset = 0, Length = 0;
};

std::vector<TLocation> Locations(const uint8_t* Data, const TBox& Iloc) {
    std::vector<TLocation> Out;
    TReader r{Data, Iloc.End, Iloc.Start};
    const int Version = int(r.Get(1));
    r.Get(3);
    const int Sizes = int(r.Get(1)), More = int(r.Get(1));
    const size_t OffsetSize = size_t(Sizes >> 4), LengthSize = size_t(Sizes & 15);
    const size_t BaseSize = size_t(More >> 4);
    const size_t IndexSize = Version == 1 || Version == 2 ? size_t(More & 15) : 0;
    // Field sizes are 0, 4 or 8 bytes; with none at all an extent takes no bytes, and a
    // count of them could not bound the walk.
    for (const size_t FieldSize : {OffsetSize, LengthSize, BaseSize, IndexSize})
        if (FieldSize != 0 && FieldSize != 4 && FieldSize != 8) return Out;
    const size_t ExtentSize = IndexSize + OffsetSize + LengthSize;
    const uint64_t Count = r.Get(Version < 2 ? 2 : 4);
    for (uint64_t i = 0; i < Count && !r.Bad; ++i) {
        TLocation Item;
        Item.Id = uint32_t(r.Get(Version < 2 ? 2 : 4));
        if (Version == 1 || Version == 2) Item.Method = int(r.Get(2) & 15);
        r.Get(2); // data reference index
        const uint64_t Base = r.Get(BaseSize);
        const uint64_t Extents = r.Get(2);
        if (ExtentSize == 0) {
            Item.Offset = Base;
        } else {
            for (uint64_t x = 0; x < Extents && !r.Bad; ++x) {
                r.Get(IndexSize);
                const uint64_t Offset = r.Get(OffsetSize), Length = r.Get(LengthSize);
                if (x == 0) Item.Offset = Base + Offset, Item.Length = Length;
            }
        }
        if (!r.Bad && Extents > 0) Out.push_back(Item);
    }
    return Out;
}

/// The canvas a grid or overlay item's data declares: after the version and flags (and for an
/// overlay its four 16-bit fill values), the width and height in 16 or 32 bits (flag bit 0).
bool CanvasOf(const std::string& Type, const uint8_t* Data, size_t Size, THeifCanvas& Canvas) {
    TReader r{Data, Size};
    r.Get(1);
    const int Flags = int(r.Get(1));
    r.Get(Type == "grid" ? 2 : 8);
    const size_t Field = (Flags & 1) ? 4 : 2;
    Canvas.Width = int64_t(r.Get(Field));
    Canvas.Height = int64_t(r.Get(Field));
    return !r.Bad;
}

} // namespace

std::vector<THeifCanvas> DerivedCanvases(const uint8_t* Data, size_t Size) {
    std::vector<THeifCanvas> Out;
    const std::vector<TBox> Top = Boxes(Data, 0, Size);
    const TBox* Meta = Find(Top, "meta");
    if (!Meta || Meta->End - Meta->Start < 4) return Out;
    const std::vector<TBox> InMeta = Boxes(Data, Meta->Start + 4, Meta->End);
    const TBox* Iinf = Find(InMeta, "iinf");
    const TBox* Iloc = Find(InMeta, "iloc");
    if (!Iinf || !Iloc) return Out;
    const TBox* Idat = Find(InMeta, "idat");
    std::unordered_map<uint32_t, std::string> Derived = DerivedItems(Data, *Iinf);
    for (const TLocation& Item : Locations(Data, *Iloc)) {
        const auto It = Derived.find(Item.Id);
        if (It == Derived.end()) continue;
        const std::string Type = It->second;
        Derived.erase(It); // an item listed twice in iloc counts once
        size_t From = 0, To = Size;
        if (Item.Method == 1 && Idat) {
            From = Idat->Start, To = Idat->End;
        } else if (Item.Method != 0) {
            continue;
        }
        if (Item.Offset > To - From) continue;
        const size_t Start = From + size_t(Item.Offset);
        // A length of 0 means the item runs to the end of the file or of idat.
        const size_t Length =
            Item.Length == 0 ? To - Start : size_t(std::min<uint64_t>(Item.Length, To - Start));
        THeifCanvas Canvas;
        if (CanvasOf(Type, Data + Start, Length, Canvas)) Out.push_back(Canvas);
    }
    return Out;
}

} // namespace korvo
