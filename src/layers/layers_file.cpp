// The layers file: a header "PICTURELAYERS", one record per layer, then one zlib-compressed raw
// picture stream per layer. All numbers little-endian.
#include "layers/layer_view.h"

#include <zlib.h>

#include <algorithm>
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
// The largest display width or height a layer record may give.
constexpr int32_t MaxDisplaySide = 65535;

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

// A payload inflated as it is read, so that a layer's picture is never held twice. Deflate
// packs at most about 1032 bytes into one: the payload's length bounds what it can hold, and
// Size() reports that bound, so a picture stream that claims more is refused before its
// pixels are allocated.
class TInflateStream : public TStream {
public:
    TInflateStream(const uint8_t* Data, size_t Size)
        : FBound(int64_t(std::min<uint64_t>(MaxPayloadBytes, uint64_t(Size) * 1040 + 4096))) {
        FOk = inflateInit(&FZ) == Z_OK;
        FZ.next_in = const_cast<Bytef*>(Data);
        FZ.avail_in = uInt(std::min<size_t>(Size, std::numeric_limits<uInt>::max()));
    }
    ~TInflateStream() override { inflateEnd(&FZ); }
    TInflateStream(const TInflateStream&) = delete;
    TInflateStream& operator=(const TInflateStream&) = delete;

    size_t Read(void* Buffer, size_t Count) override {
        size_t Done = 0;
        while (Done < Count && FOk && !FEnded && FPosition < FBound) {
            const size_t Want = size_t(std::min<int64_t>(
                {int64_t(Count - Done), FBound - FPosition, std::numeric_limits<uInt>::max()}));
            FZ.next_out = static_cast<Bytef*>(Buffer) + Done;
            FZ.avail_out = uInt(Want);
            const int Result = inflate(&FZ, Z_NO_FLUSH);
            const size_t Got = Want - FZ.avail_out;
            Done += Got;
            FPosition += int64_t(Got);
            if (Result == Z_STREAM_END)
                FEnded = true;
            else if (Result != Z_OK || (Got == 0 && FZ.avail_in == 0))
                FOk = false;
        }
        return Done;
    }
    size_t Write(const void*, size_t) override { return 0; }
    bool Seek(int64_t Position) override { return Position == FPosition; }
    int64_t Position() const override { return FPosition; }
    int64_t Size() const override { return FBound; }

    /// Reads what is left; true when the payload is a whole, undamaged zlib stream.
    bool Finish() {
        uint8_t Chunk[65536];
        while (FOk && !FEnded && Read(Chunk, sizeof Chunk) > 0) {
        }
        return FOk && FEnded;
    }

private:
    z_stream FZ{};
    int64_t FBound;
    int64_t FPosition = 0;
    bool FOk = false, FEnded = false;
};

} // namespace

bool TLayerView::SaveLayersData(std::vector<uint8_t>& Data, int PayloadCode, std::string* Reason) {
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
    Data = std::move(w.Bytes);
    return true;
}

bool TLayerView::SaveLayersFile(const std::string& FileName, int PayloadCode, std::string* Reason) {
    std::vector<uint8_t> Bytes;
    if (!SaveLayersData(Bytes, PayloadCode, Reason)) return false;
    TFileStream File(FileName, TFileStream::fmCreate);
    if (!File.IsOpen()) return SetReason(Reason, File.ErrorText());
    if (!File.WriteExact(Bytes.data(), Bytes.size()) || !File.Close())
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
    return LoadLayersData(Data, Reason);
}

bool TLayerView::LoadLayersData(const std::vector<uint8_t>& Data, std::string* Reason) {
    if (uint64_t(Data.size()) > std::numeric_limits<uint32_t>::max())
        return SetReason(Reason, "file too large");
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
        // A display size is a picture's size on the merged canvas: a damaged one must not
        // make a canvas of gigapixels.
        if (Record.DisplayWidth < 0 || Record.DisplayHeight < 0 ||
            Record.DisplayWidth > MaxDisplaySide || Record.DisplayHeight > MaxDisplaySide)
            return SetReason(Reason, "bad layer size");
        const size_t After = r.Position();
        int32_t Packed = 0;
        if (Record.PayloadOffset < HeaderSize || !r.Seek(Record.PayloadOffset) || !r.Get(Packed) ||
            Packed < 0 || size_t(Packed) > r.Left())
            return SetReason(Reason, "layer payload outside the file");
        TInflateStream Stream(r.Here(), size_t(Packed));
        auto Picture = std::make_unique<TPicture>();
        const bool Read = Picture->ReadRawStream(Stream);
        if (!Stream.Finish()) return SetReason(Reason, "damaged layer payload");
        // A stream with a wrong signature leaves that layer's picture as it is.
        if (Read) Pictures[size_t(i)] = std::move(Picture);
        r.Seek(After);
    }

    while (LayerCount() > 1) RemoveLayer(LayerCount() - 1);
    // The layers are added before layer 0 takes its picture: a new layer starts at the size of
    // the current picture, which the loaded picture replaces at once anyway.
    SetCurrentLayer(0);
    for (int i = 1; i < Count; ++i) AddLayer();
    for (int i = 0; i < Count; ++i) {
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
