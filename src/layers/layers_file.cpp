// The layers file: a header "PICTURELAYERS", one record per layer, then one zlib-compressed raw
// picture stream per layer. All numbers little-endian.
#include "layers/layer_view.h"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <memory>

namespace korvo {

namespace {

constexpr char Magic[13] = {'P', 'I', 'C', 'T', 'U', 'R', 'E', 'L', 'A', 'Y', 'E', 'R', 'S'};
constexpr int32_t WrittenVersion = 6;
constexpr int32_t RawPayload = -1;
constexpr int HeaderSize = 25;
// A decompressed picture stream larger than this is refused (a damaged or hostile file).
constexpr uint64_t MaxPayloadBytes = uint64_t(4) << 30;

bool SetReason(std::string* Reason, std::string Text) {
    if (Reason) *Reason = std::move(Text);
    return false;
}

// The fields of one record; the version that introduced each is noted where above 1.
struct TRecord {
    uint8_t Visible = 1, FrameVisible = 1;
    int32_t Opacity = 255, Left = 0, Top = 0;
    uint8_t ClipToBase = 0, Fixed = 0, Magnifier = 0;
    double Magnification = 2.0;
    uint8_t MagnifierShape = 0;
    uint8_t MagnifierSource = 1; // 3
    uint8_t BlendMode = 0;
    int32_t DisplayWidth = 0, DisplayHeight = 0;
    uint8_t ScaleFilter = 0, UseScaleFilter = 0; // 3
    std::string Name;                            // 3
    std::vector<uint8_t> ExtraData;              // 3
    uint8_t IsMaskLayer = 0;                     // 3
    uint8_t Selectable = 1;                      // 4
    uint8_t DimOutside = 0;                      // 6
    uint32_t PayloadOffset = 0;
};

TRecord RecordOf(const TLayer& Layer) {
    TRecord r;
    r.Visible = Layer.Visible, r.FrameVisible = Layer.FrameVisible;
    r.Opacity = Layer.Opacity, r.Left = Layer.Left, r.Top = Layer.Top;
    r.ClipToBase = Layer.ClipToBase, r.Fixed = Layer.Fixed, r.Magnifier = Layer.Magnifier;
    r.Magnification = Layer.Magnification, r.MagnifierShape = Layer.MagnifierShape;
    r.MagnifierSource = Layer.MagnifierSource, r.BlendMode = Layer.BlendMode;
    r.DisplayWidth = Layer.DisplayWidth, r.DisplayHeight = Layer.DisplayHeight;
    r.ScaleFilter = Layer.ScaleFilter, r.UseScaleFilter = Layer.UseScaleFilter;
    r.Name = Layer.Name, r.ExtraData = Layer.ExtraData, r.IsMaskLayer = Layer.IsMaskLayer;
    r.Selectable = Layer.Selectable, r.DimOutside = Layer.DimOutside;
    return r;
}

// Fields the file's version holds replace the layer's; the others keep their values.
void ApplyRecord(const TRecord& r, int Version, TLayer& Layer) {
    Layer.Visible = r.Visible, Layer.FrameVisible = r.FrameVisible;
    Layer.Opacity = r.Opacity, Layer.Left = r.Left, Layer.Top = r.Top;
    Layer.ClipToBase = r.ClipToBase, Layer.Fixed = r.Fixed, Layer.Magnifier = r.Magnifier;
    Layer.Magnification = r.Magnification, Layer.MagnifierShape = r.MagnifierShape;
    Layer.BlendMode = r.BlendMode;
    Layer.DisplayWidth = r.DisplayWidth, Layer.DisplayHeight = r.DisplayHeight;
    if (Version >= 3) {
        Layer.MagnifierSource = r.MagnifierSource;
        Layer.ScaleFilter =
            r.ScaleFilter < ResampleFilterCount ? TResampleFilter(r.ScaleFilter) : rfNone;
        Layer.UseScaleFilter = r.UseScaleFilter;
        Layer.Name = r.Name;
        Layer.ExtraData = r.ExtraData;
        Layer.IsMaskLayer = r.IsMaskLayer;
    }
    if (Version >= 4) Layer.Selectable = r.Selectable;
    if (Version >= 6) Layer.DimOutside = r.DimOutside;
    Layer.DrawnBox = TRect{};
}

class TWriter {
public:
    std::vector<uint8_t> Bytes;
    template <class T> void Put(T Value) {
        const auto* p = reinterpret_cast<const uint8_t*>(&Value);
        Bytes.insert(Bytes.end(), p, p + sizeof(T));
    }
    void PutBytes(const void* Data, size_t Size) {
        const auto* p = static_cast<const uint8_t*>(Data);
        Bytes.insert(Bytes.end(), p, p + Size);
    }
};

void WriteRecord(TWriter& w, const TRecord& r) {
    w.Put(r.Visible), w.Put(r.FrameVisible), w.Put(r.Opacity), w.Put(r.Left), w.Put(r.Top);
    w.Put(r.ClipToBase), w.Put(r.Fixed), w.Put(r.Magnifier), w.Put(r.Magnification);
    w.Put(r.MagnifierShape), w.Put(r.MagnifierSource), w.Put(r.BlendMode);
    w.Put(r.DisplayWidth), w.Put(r.DisplayHeight), w.Put(r.ScaleFilter), w.Put(r.UseScaleFilter);
    w.Put(int32_t(r.Name.size()));
    w.PutBytes(r.Name.data(), r.Name.size());
    w.Put(int32_t(r.ExtraData.size()));
    w.PutBytes(r.ExtraData.data(), r.ExtraData.size());
    w.Put(r.IsMaskLayer), w.Put(r.Selectable), w.Put(r.DimOutside);
}

// Bounded reads over the whole file held in memory: every read checks what is left.
class TReader {
public:
    explicit TReader(const std::vector<uint8_t>& Data) : FData(Data) {}
    size_t Position() const { return FPosition; }
    size_t Left() const { return FData.size() - FPosition; }
    bool Seek(size_t Position) {
        if (Position > FData.size()) return false;
        FPosition = Position;
        return true;
    }
    template <class T> bool Get(T& Value) { return GetBytes(&Value, sizeof(T)); }
    bool GetBytes(void* Out, size_t Size) {
        if (Size > Left()) return false;
        if (Size) std::memcpy(Out, FData.data() + FPosition, Size);
        FPosition += Size;
        return true;
    }
    const uint8_t* Here() const { return FData.data() + FPosition; }

private:
    const std::vector<uint8_t>& FData;
    size_t FPosition = 0;
};

bool ReadRecord(TReader& r, int Version, TRecord& Out) {
    bool Ok = r.Get(Out.Visible) && r.Get(Out.FrameVisible) && r.Get(Out.Opacity) &&
              r.Get(Out.Left) && r.Get(Out.Top) && r.Get(Out.ClipToBase) && r.Get(Out.Fixed) &&
              r.Get(Out.Magnifier) && r.Get(Out.Magnification) && r.Get(Out.MagnifierShape);
    if (Ok && Version >= 3) Ok = r.Get(Out.MagnifierSource);
    Ok = Ok && r.Get(Out.BlendMode) && r.Get(Out.DisplayWidth) && r.Get(Out.DisplayHeight);
    if (Ok && Version >= 3) {
        int32_t NameSize = 0, ExtraSize = 0;
        Ok = r.Get(Out.ScaleFilter) && r.Get(Out.UseScaleFilter) && r.Get(NameSize) &&
             NameSize >= 0 && size_t(NameSize) <= r.Left();
        if (Ok) {
            Out.Name.assign(reinterpret_cast<const char*>(r.Here()), size_t(NameSize));
            r.Seek(r.Position() + size_t(NameSize));
            Ok = r.Get(ExtraSize) && ExtraSize >= 0 && size_t(ExtraSize) <= r.Left();
        }
        if (Ok) {
            Out.ExtraData.assign(r.Here(), r.Here() + ExtraSize);
            r.Seek(r.Position() + size_t(ExtraSize));
            Ok = r.Get(Out.IsMaskLayer);
        }
    }
    if (Ok && Version >= 4) Ok = r.Get(Out.Selectable);
    if (Ok && Version >= 6) Ok = r.Get(Out.DimOutside);
    int32_t Low = 0, High = 0;
    Ok = Ok && r.Get(Low) && r.Get(High);
    // The reader uses the sum of the two halves as a 32-bit position.
    Out.PayloadOffset = uint32_t(Low) + uint32_t(High);
    return Ok;
}

bool Inflate(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(Data);
    z.avail_in = uInt(std::min<size_t>(Size, std::numeric_limits<uInt>::max()));
    Out.clear();
    uint8_t Chunk[65536];
    int Result = Z_OK;
    while (Result == Z_OK) {
        z.next_out = Chunk;
        z.avail_out = sizeof Chunk;
        Result = inflate(&z, Z_NO_FLUSH);
        if (Result != Z_OK && Result != Z_STREAM_END) break;
        Out.insert(Out.end(), Chunk, Chunk + (sizeof Chunk - z.avail_out));
        if (Out.size() > MaxPayloadBytes) Result = Z_MEM_ERROR;
        if (Result == Z_OK && z.avail_in == 0 && z.avail_out != 0) Result = Z_DATA_ERROR;
    }
    inflateEnd(&z);
    return Result == Z_STREAM_END;
}

} // namespace

bool TLayerView::SaveLayersFile(const std::string& FileName, int PayloadCode, std::string* Reason) {
    if (PayloadCode != RawPayload)
        return SetReason(Reason, "only raw picture payloads are written");
    TWriter w;
    w.PutBytes(Magic, sizeof Magic);
    w.Put(WrittenVersion);
    w.Put(int32_t(PayloadCode));
    w.Put(int32_t(LayerCount()));
    std::vector<size_t> OffsetSlots;
    for (int i = 0; i < LayerCount(); ++i) {
        WriteRecord(w, RecordOf(GetLayer(i)));
        OffsetSlots.push_back(w.Bytes.size());
        w.Put(int32_t(0)), w.Put(int32_t(0));
    }
    for (int i = 0; i < LayerCount(); ++i) {
        const uint64_t Offset = w.Bytes.size();
        const int32_t Low = int32_t(uint32_t(Offset)), High = int32_t(uint32_t(Offset >> 32));
        std::memcpy(w.Bytes.data() + OffsetSlots[size_t(i)], &Low, 4);
        std::memcpy(w.Bytes.data() + OffsetSlots[size_t(i)] + 4, &High, 4);
        // Each layer's own picture is written; the current layer does not change.
        TMemoryStream Raw;
        if (!GetLayer(i).Picture->WriteRawStream(Raw))
            return SetReason(Reason, "cannot serialise a layer picture");
        uLongf Packed = compressBound(uLong(Raw.Data().size()));
        std::vector<uint8_t> Buffer(Packed);
        if (compress2(Buffer.data(), &Packed, Raw.Data().data(), uLong(Raw.Data().size()),
                      Z_DEFAULT_COMPRESSION) != Z_OK ||
            Packed > uLongf(std::numeric_limits<int32_t>::max()))
            return SetReason(Reason, "cannot compress a layer picture");
        w.Put(int32_t(Packed));
        w.PutBytes(Buffer.data(), Packed);
    }
    TFileStream File(FileName, TFileStream::fmCreate);
    if (!File.IsOpen()) return SetReason(Reason, File.ErrorText());
    if (!File.WriteExact(w.Bytes.data(), w.Bytes.size()) || !File.Close())
        return SetReason(Reason, "cannot write the whole file");
    return true;
}

bool TLayerView::LoadLayersFile(const std::string& FileName, std::string* Reason) {
    TFileStream File(FileName, TFileStream::fmOpenRead);
    if (!File.IsOpen()) return SetReason(Reason, File.ErrorText());
    const int64_t Size = File.Size();
    if (Size < 0 || uint64_t(Size) > std::numeric_limits<uint32_t>::max())
        return SetReason(Reason, "file too large");
    std::vector<uint8_t> Data(static_cast<size_t>(Size));
    if (!File.ReadExact(Data.data(), Data.size())) return SetReason(Reason, "cannot read the file");

    TReader r(Data);
    char Head[sizeof Magic];
    int32_t Version = 0, PayloadCode = 0, Count = 0;
    if (!r.GetBytes(Head, sizeof Head) || std::memcmp(Head, Magic, sizeof Magic) != 0)
        return SetReason(Reason, "not a layers file");
    if (!r.Get(Version) || !r.Get(PayloadCode) || !r.Get(Count))
        return SetReason(Reason, "truncated header");
    if (Version <= 0) {
        Redraw();
        return SetReason(Reason, "bad version");
    }
    if (Version > WrittenVersion) return SetReason(Reason, "newer layers file version");
    if (PayloadCode != RawPayload) return SetReason(Reason, "unsupported payload code");
    // Each record takes at least 40 bytes and each payload 4: a count the file cannot hold
    // is refused before anything is allocated.
    if (Count < 0 || uint64_t(Count) * 44 > r.Left()) return SetReason(Reason, "bad layer count");

    // Everything is read and checked first; the view changes only when all of it is sound.
    std::vector<TRecord> Records(static_cast<size_t>(Count));
    std::vector<std::unique_ptr<TPicture>> Pictures(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        TRecord& Record = Records[size_t(i)];
        if (!ReadRecord(r, Version, Record)) return SetReason(Reason, "truncated layer record");
        const size_t After = r.Position();
        int32_t Packed = 0;
        if (Record.PayloadOffset < HeaderSize || !r.Seek(Record.PayloadOffset) || !r.Get(Packed) ||
            Packed < 0 || size_t(Packed) > r.Left())
            return SetReason(Reason, "layer payload outside the file");
        std::vector<uint8_t> Raw;
        if (!Inflate(r.Here(), size_t(Packed), Raw))
            return SetReason(Reason, "damaged layer payload");
        auto Picture = std::make_unique<TPicture>();
        TMemoryStream Stream(std::move(Raw));
        // A stream with a wrong signature leaves that layer's picture as it is.
        if (Picture->ReadRawStream(Stream)) Pictures[size_t(i)] = std::move(Picture);
        r.Seek(After);
    }

    while (LayerCount() > 1) RemoveLayer(LayerCount() - 1);
    for (int i = 0; i < Count; ++i) {
        if (i > 0)
            AddLayer();
        else
            SetCurrentLayer(0);
        TLayer& Layer = GetLayer(i);
        ApplyRecord(Records[size_t(i)], Version, Layer);
        if (TPicture* Read = Pictures[size_t(i)].get()) {
            if (Layer.Picture->Location() == stTBitmap)
                Layer.Picture->CopyFrom(*Read);
            else
                Layer.Picture->TakeFrom(*Read);
        }
    }
    Redraw();
    return true;
}

} // namespace korvo
