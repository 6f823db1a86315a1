// The canvases that grid and overlay items declare in their own data, read from the file's boxes
// before libheif opens it: libheif allocates such a canvas as its data declares when it decodes
// the item, even when the item is a tile of a small picture or its ispe box gives 128 x 128.
#include "io/heif/heif_internal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

/// The grid and overlay items of iinf ("grid" or "iovl"), by item id; only version 2 and 3
/// entries carry a type. The walks below keep only these items, so that what they hold stays
/// small however many other items a file lists.
using TDerivedTypes = std::unordered_map<uint32_t, std::string>;

TDerivedTypes DerivedTypes(const uint8_t* Data, const TBox& Iinf) {
    TDerivedTypes Out;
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
        const std::string Type(reinterpret_cast<const char*>(Data + e.At), 4);
        if (Type == "grid" || Type == "iovl") Out.emplace(Id, Type);
    }
    return Out;
}

/// The first extent of an item in iloc (offset and length; length 0 for the rest), with its
/// construction method (0: in the file, 1: in idat).
struct TLocation {
    uint32_t Id = 0;
    int Method = 0;
    uint64_t Offset = 0, Length = 0;
};

/// The locations of the wanted items in the order of iloc; an item listed twice counts once,
/// as first listed.
std::vector<TLocation> Locations(const uint8_t* Data, const TBox& Iloc,
                                 const TDerivedTypes& Wanted) {
    std::vector<TLocation> Out;
    std::unordered_set<uint32_t> Seen;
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
        if (!r.Bad && Extents > 0 && Wanted.count(Item.Id) && Seen.insert(Item.Id).second)
            Out.push_back(Item);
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

/// The width and height an ispe property gives.
struct TIspe {
    int64_t Width = 0, Height = 0;
};

/// The ispe property of each wanted item (ipma's associations into ipco's boxes; the last
/// whole ispe associated counts), by item id. Every ipma box counts, as libheif merges them.
std::unordered_map<uint32_t, TIspe> Ispes(const uint8_t* Data, const TBox& Iprp,
                                          const TDerivedTypes& Wanted) {
    std::unordered_map<uint32_t, TIspe> Out;
    const std::vector<TBox> InIprp = Boxes(Data, Iprp.Start, Iprp.End);
    const TBox* Ipco = Find(InIprp, "ipco");
    if (!Ipco) return Out;
    const std::vector<TBox> List = Boxes(Data, Ipco->Start, Ipco->End);
    for (const TBox& Ipma : InIprp) {
        if (std::memcmp(Ipma.Type, "ipma", 4) != 0) continue;
        TReader r{Data, Ipma.End, Ipma.Start};
        const int Version = int(r.Get(1));
        const int Flags = int(r.Get(3));
        const uint64_t Count = r.Get(4);
        for (uint64_t i = 0; i < Count && !r.Bad; ++i) {
            const uint32_t Id = uint32_t(r.Get(Version < 1 ? 2 : 4));
            const uint64_t Associations = r.Get(1);
            for (uint64_t a = 0; a < Associations && !r.Bad; ++a) {
                const uint64_t Index = (Flags & 1) ? r.Get(2) & 0x7FFF : r.Get(1) & 0x7F;
                if (r.Bad || Index < 1 || Index > List.size()) continue;
                const TBox& Property = List[Index - 1];
                if (std::memcmp(Property.Type, "ispe", 4) != 0 || !Wanted.count(Id)) continue;
                TReader p{Data, Property.End, Property.Start};
                p.Get(4); // version and flags
                const TIspe Ispe{int64_t(p.Get(4)), int64_t(p.Get(4))};
                if (!p.Bad) Out[Id] = Ispe;
            }
        }
    }
    return Out;
}

/// What the meta box says of the grid and overlay items: types, first extents, ispe boxes, and
/// idat.
struct TMeta {
    TDerivedTypes Types;
    std::vector<TLocation> Locations;
    std::unordered_map<uint32_t, TIspe> Ispes;
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    TBox Idat;
    bool HasIdat = false;

    /// The bytes of an item's first extent, cut at the end of the file or idat; false when
    /// they are elsewhere (another file, a construction method libheif derives).
    bool ItemBytes(const TLocation& Item, const uint8_t*& Bytes, size_t& Length) const {
        size_t From = 0, To = Size;
        if (Item.Method == 1 && HasIdat) {
            From = Idat.Start, To = Idat.End;
        } else if (Item.Method != 0) {
            return false;
        }
        if (Item.Offset > To - From) return false;
        const size_t Start = From + size_t(Item.Offset);
        // A length of 0 means the item runs to the end of the file or of idat.
        Length =
            Item.Length == 0 ? To - Start : size_t(std::min<uint64_t>(Item.Length, To - Start));
        Bytes = Data + Start;
        return true;
    }
};

bool ReadMeta(const uint8_t* Data, size_t Size, TMeta& Meta) {
    const std::vector<TBox> Top = Boxes(Data, 0, Size);
    const TBox* MetaBox = Find(Top, "meta");
    if (!MetaBox || MetaBox->End - MetaBox->Start < 4) return false;
    const std::vector<TBox> InMeta = Boxes(Data, MetaBox->Start + 4, MetaBox->End);
    const TBox* Iinf = Find(InMeta, "iinf");
    const TBox* Iloc = Find(InMeta, "iloc");
    if (!Iinf || !Iloc) return false;
    Meta.Data = Data;
    Meta.Size = Size;
    Meta.Types = DerivedTypes(Data, *Iinf);
    if (Meta.Types.empty()) return true;
    Meta.Locations = Locations(Data, *Iloc, Meta.Types);
    if (const TBox* Iprp = Find(InMeta, "iprp")) Meta.Ispes = Ispes(Data, *Iprp, Meta.Types);
    if (const TBox* Idat = Find(InMeta, "idat")) Meta.Idat = *Idat, Meta.HasIdat = true;
    return true;
}

} // namespace

std::vector<THeifCanvas> DerivedCanvases(const uint8_t* Data, size_t Size) {
    std::vector<THeifCanvas> Out;
    TMeta Meta;
    if (!ReadMeta(Data, Size, Meta)) return Out;
    for (const TLocation& Item : Meta.Locations) {
        const uint8_t* Bytes = nullptr;
        size_t Length = 0;
        THeifCanvas Canvas;
        if (!Meta.ItemBytes(Item, Bytes, Length) ||
            !CanvasOf(Meta.Types.at(Item.Id), Bytes, Length, Canvas))
            continue;
        if (const auto Ispe = Meta.Ispes.find(Item.Id); Ispe != Meta.Ispes.end())
            Canvas.IspeWidth = Ispe->second.Width, Canvas.IspeHeight = Ispe->second.Height;
        Out.push_back(Canvas);
    }
    return Out;
}

} // namespace korvo
