// IPTC records in the APP13 marker: the Photoshop "8BIM" resource 0x0404 holding IPTC-IIM
// data sets (IPTC-NAA Information Interchange Model 4.1), parsed and rebuilt.
#include "io/jpeg/jpeg_internal.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace korvo::jpeg {
namespace {

constexpr char PhotoshopSignature[14] = "Photoshop 3.0"; // with its NUL
constexpr uint16_t IptcResourceId = 0x0404;

uint32_t BigEndian(const uint8_t* p, int Count) {
    uint32_t Value = 0;
    for (int i = 0; i < Count; ++i) Value = (Value << 8) | p[i];
    return Value;
}

void PutBigEndian(std::vector<uint8_t>& Out, uint32_t Value, int Count) {
    for (int i = Count - 1; i >= 0; --i) Out.push_back(uint8_t(Value >> (8 * i)));
}

/// One Photoshop image resource: "8BIM", id, Pascal name padded to even, size, data padded to
/// even.
struct TResource {
    uint16_t Id = 0;
    const uint8_t* Start = nullptr; // the "8BIM" of the resource
    size_t Length = 0;              // whole resource, padding included
    const uint8_t* Data = nullptr;
    size_t DataSize = 0;
};

/// The resources of a "Photoshop 3.0" block; false when it is not one or is malformed.
bool WalkResources(const uint8_t* Data, size_t Size, std::vector<TResource>& Out) {
    if (Size < sizeof(PhotoshopSignature) ||
        std::memcmp(Data, PhotoshopSignature, sizeof(PhotoshopSignature)) != 0)
        return false;
    size_t Pos = sizeof(PhotoshopSignature);
    while (Pos < Size) {
        if (Size - Pos < 4 + 2 + 1) return Size - Pos < 4 && !Out.empty(); // trailing padding
        if (std::memcmp(Data + Pos, "8BIM", 4) != 0) return false;
        TResource r;
        r.Start = Data + Pos;
        r.Id = uint16_t(BigEndian(Data + Pos + 4, 2));
        size_t p = Pos + 6;
        const size_t NameLength = (size_t(Data[p]) + 2) & ~size_t(1); // count byte + text, even
        if (Size - p < NameLength + 4) return false;
        p += NameLength;
        r.DataSize = BigEndian(Data + p, 4);
        p += 4;
        if (r.DataSize > Size - p) return false;
        r.Data = Data + p;
        p += r.DataSize;
        if ((r.DataSize & 1) && p < Size) ++p;
        r.Length = p - Pos;
        Out.push_back(r);
        Pos = p;
    }
    return true;
}

/// IPTC data sets from Data[0..Size), starting at the first 0x1C (the last of a run, so a
/// length byte of 0x1C just before the records is not taken for a tag).
std::vector<TIptcRecord> ParseRecords(const uint8_t* Data, size_t Size, bool SkipToTag) {
    std::vector<TIptcRecord> Records;
    size_t Pos = 0;
    if (SkipToTag) {
        while (Pos < Size && Data[Pos] != 0x1C) ++Pos;
        while (Pos + 1 < Size && Data[Pos + 1] == 0x1C) ++Pos;
    }
    while (Size - Pos >= 5 && Data[Pos] == 0x1C) {
        TIptcRecord r;
        r.Record = Data[Pos + 1];
        r.DataSet = Data[Pos + 2];
        size_t Length = BigEndian(Data + Pos + 3, 2);
        Pos += 5;
        if (Length & 0x8000) { // extended data set: the low bits count the length bytes
            const size_t LengthBytes = Length & 0x7FFF;
            if (LengthBytes == 0 || LengthBytes > 4 || Size - Pos < LengthBytes) break;
            Length = BigEndian(Data + Pos, int(LengthBytes));
            Pos += LengthBytes;
        }
        if (Length > Size - Pos) break;
        r.Value.assign(reinterpret_cast<const char*>(Data + Pos), Length);
        Pos += Length;
        Records.push_back(std::move(r));
    }
    return Records;
}

} // namespace

std::vector<uint8_t> WithoutPhotoshopResources(const std::vector<uint8_t>& Block,
                                               std::initializer_list<uint16_t> Ids) {
    std::vector<TResource> Resources;
    if (!WalkResources(Block.data(), Block.size(), Resources)) return Block;
    auto Leaves = [&](const TResource& r) {
        return std::find(Ids.begin(), Ids.end(), r.Id) != Ids.end();
    };
    if (std::none_of(Resources.begin(), Resources.end(), Leaves)) return Block;
    std::vector<uint8_t> Out(Block.begin(), Block.begin() + sizeof(PhotoshopSignature));
    for (const TResource& r : Resources) {
        if (Leaves(r)) continue;
        Out.insert(Out.end(), r.Start, r.Start + r.Length);
        if (r.DataSize & 1 && (r.Length & 1)) Out.push_back(0); // last resource unpadded
    }
    return Out;
}

std::vector<uint8_t> WithoutPhotoshopThumbnail(const std::vector<uint8_t>& Block) {
    return WithoutPhotoshopResources(Block, {0x0409, 0x040C}); // Photoshop 4.0, and 5.0 on
}

std::vector<TIptcRecord> ParseIptc(const uint8_t* Data, size_t Size) {
    std::vector<TResource> Resources;
    if (WalkResources(Data, Size, Resources)) {
        for (const TResource& r : Resources)
            if (r.Id == IptcResourceId) return ParseRecords(r.Data, r.DataSize, false);
        return {};
    }
    return ParseRecords(Data, Size, true);
}

std::vector<uint8_t> BuildIptcRecords(const std::vector<TIptcRecord>& Records) {
    std::vector<uint8_t> Iim;
    for (const TIptcRecord& r : Records) {
        if (r.Value.empty()) continue;
        Iim.push_back(0x1C);
        Iim.push_back(r.Record);
        Iim.push_back(r.DataSet);
        if (r.Value.size() < 0x8000) {
            PutBigEndian(Iim, uint32_t(r.Value.size()), 2);
        } else {
            Iim.push_back(0x80);
            Iim.push_back(0x04);
            PutBigEndian(Iim, uint32_t(r.Value.size()), 4);
        }
        Iim.insert(Iim.end(), r.Value.begin(), r.Value.end());
    }
    return Iim;
}

std::vector<uint8_t> BuildIptcBlock(const std::vector<TIptcRecord>& Records,
                                    const std::vector<uint8_t>* Existing) {
    std::vector<TIptcRecord> Kept;
    for (const TIptcRecord& r : Records)
        if (!(r.Record == 2 && r.DataSet == 0)) Kept.push_back(r);
    const std::vector<uint8_t> Iim = BuildIptcRecords(Kept);
    std::vector<uint8_t> Block(PhotoshopSignature, PhotoshopSignature + sizeof(PhotoshopSignature));
    std::vector<TResource> Resources;
    bool KeptOthers = false;
    if (Existing && WalkResources(Existing->data(), Existing->size(), Resources)) {
        for (const TResource& r : Resources) {
            if (r.Id == IptcResourceId) continue;
            Block.insert(Block.end(), r.Start, r.Start + r.Length);
            if (r.DataSize & 1 && (r.Length & 1)) Block.push_back(0); // last resource unpadded
            KeptOthers = true;
        }
    }
    if (!Iim.empty()) {
        Block.insert(Block.end(), {'8', 'B', 'I', 'M'});
        PutBigEndian(Block, IptcResourceId, 2);
        Block.insert(Block.end(), {0, 0}); // empty name, padded to even
        PutBigEndian(Block, uint32_t(Iim.size()), 4);
        Block.insert(Block.end(), Iim.begin(), Iim.end());
        if (Iim.size() & 1) Block.push_back(0);
    } else if (!KeptOthers) {
        return {};
    }
    return Block;
}

} // namespace korvo::jpeg
