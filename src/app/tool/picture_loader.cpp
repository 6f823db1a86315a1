// Reading pictures to be shown: the reduced read, the whole-factor reduction, the thumbnail
// stamper and the threads of TPictureLoader.
#include "app/tool/picture_loader.h"

#include "app/tool/text_tokens.h"
#include "image/alpha_transform.h"
#include "io/image_io.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace korvo {

namespace {

// The file's size and time of change in one number: a picture written anew is read anew.
int64_t FileStamp(const std::string& Path) {
    // Both filesystem calls use the error_code overloads, so a missing or unreadable file gives -1
    // instead of throwing, and Keep refuses to cache an entry with a negative stamp.
    std::error_code Error;
    const auto Size = std::filesystem::file_size(Path, Error);
    if (Error) return -1;
    const auto Time = std::filesystem::last_write_time(Path, Error);
    if (Error) return -1;
    // Mixed without overflow and kept non-negative: -1 stands for a file that cannot be read.
    const uint64_t Mixed = uint64_t(Size) * 1'000'003u ^ uint64_t(Time.time_since_epoch().count());
    return int64_t(Mixed & uint64_t(INT64_MAX));
}

// A whole factor that keeps the shorter edge at least MinEdge.
int ReductionFor(int Width, int Height, int MinEdge) {
    // A MinEdge of zero or less asks for no reduction.
    if (MinEdge <= 0) return 1;
    // Example: 4000 x 3000 with MinEdge 1000 gives 3000 / 1000 = 3, so the shorter edge lands at
    // 1000. With MinEdge 1200 it gives 2, and the shorter edge lands at 1500, never below MinEdge.
    return std::max(1, std::min(Width, Height) / MinEdge);
}

// Box-averages each Factor x Factor block of a packed plane with Channels bytes per pixel, then
// puts the smaller plane in place of Picture's pixels.
template <int Channels> void ReducePlane(TPicture& Picture, int Factor) {
    const int W = Picture.Width(), H = Picture.Height();
    // Output edges round up, so the partial blocks at the right and bottom still get a pixel.
    // Example: W 10 with Factor 3 gives 4 columns, the last covering one source column.
    const int OutW = (W + Factor - 1) / Factor, OutH = (H + Factor - 1) / Factor;
    TPicture Out;
    Out.Define(OutW, OutH, Picture.PixelKind());
    // Holds the running block sums for one output row and is cleared at the start of each output
    // row.
    std::vector<uint32_t> Sums(size_t(OutW) * size_t(Channels));
    for (int oy = 0; oy < OutH; ++oy) {
        std::fill(Sums.begin(), Sums.end(), 0);
        const int y0 = oy * Factor, y1 = std::min(H, y0 + Factor);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* Row = Picture.RowPointer(y);
            uint32_t* Sum = Sums.data();
            // Block by block along the row: no division per pixel.
            for (int x0 = 0; x0 < W; x0 += Factor, Sum += Channels) {
                const uint8_t* p = Row + size_t(x0) * size_t(Channels);
                const int n = std::min(Factor, W - x0) * Channels;
                for (int i = 0; i < n; i += Channels)
                    for (int c = 0; c < Channels; ++c) Sum[c] += p[i + c];
            }
        }
        uint8_t* Dest = Out.RowPointer(oy);
        for (int ox = 0; ox < OutW; ++ox) {
            // Divides by the pixels the block really holds. For W 10 and Factor 3, column 3 has
            // min(3, 1) = 1 column, multiplied by the rows, which are fewer in the last band.
            const uint32_t Count = uint32_t(std::min(Factor, W - ox * Factor) * (y1 - y0));
            for (int c = 0; c < Channels; ++c) {
                const size_t i = size_t(ox) * size_t(Channels) + size_t(c);
                // Adding Count / 2 rounds to nearest: a sum of 5 over 2 pixels gives 3, not 2.
                Dest[i] = uint8_t((Sums[i] + Count / 2) / Count);
            }
        }
    }
    Picture.ReleaseMappedRow();
    Out.ReleaseMappedRow();
    Picture.ReleasePixels(false);
    Picture.TakeFrom(Out);
}

} // namespace

// Leaves the picture unchanged unless it is a non-empty pk24RGB and Factor is at least 2. The
// alpha plane is copied out and dropped so that the colour pass sees only RGB, then it is reduced
// on its own as a one-channel plane.
void ReduceBy(TPicture& Picture, int Factor) {
    if (Factor < 2 || Picture.IsEmpty() || Picture.PixelKind() != pk24RGB) return;
    std::unique_ptr<TPicture> Alpha;
    if (Picture.HasAlphaPlane()) {
        Alpha = std::make_unique<TPicture>();
        Alpha->CopyFrom(*Picture.AlphaPlane());
        Picture.DiscardAlphaPlane(false);
    }
    ReducePlane<3>(Picture, Factor);
    if (Alpha) {
        ReducePlane<1>(*Alpha, Factor);
        // The plane Picture gives back is filled row by row from the reduced copy. Its opaque
        // state is then rechecked, because the bytes were written directly.
        TPicture& Plane = *Picture.AlphaPlane();
        for (int y = 0; y < Plane.Height(); ++y)
            std::copy_n(Alpha->RowPointer(y), Plane.Width(), Plane.RowPointer(y));
        Plane.RecheckOpaque();
    }
}

// Reads the file turned upright, lets the decoder reduce a JPEG where it can, and converts to
// pk24RGB. It records the full-size edges and otherwise reduces by a whole factor. A failed or
// stopped read returns a result with a Reason and no Picture.
TShownPicture ReadShownPicture(const std::string& Path, int MinEdge,
                               const std::atomic<bool>* Stop) {
    TShownPicture Shown;
    Shown.Path = Path;
    TImageIO IO;
    SetUprightRead(IO.FileParams);
    // The JPEG reader picks the largest reduction that keeps both edges of the stored picture
    // at MinEdge: whichever way the picture is turned, its shorter edge keeps MinEdge.
    IO.FileParams.JpegReadScale = MinEdge > 0 ? 0 : 1;
    // Both edges get the same bound, and a negative MinEdge is clamped to 0.
    IO.FileParams.PixelWidth = IO.FileParams.PixelHeight = std::max(0, MinEdge);
    if (Stop)
        IO.OnProgress = [Stop](TImageIO& Sender, int) {
            if (Stop->load(std::memory_order_relaxed)) Sender.Stop();
        };
    IO.LoadImageFile(Path);
    TPicture& Picture = *IO.TargetPicture();
    if (IO.StopFlag() || Picture.IsEmpty()) {
        Shown.Reason =
            IO.Status.Reason.empty() ? std::string("cannot read the picture") : IO.Status.Reason;
        return Shown;
    }
    if (Picture.PixelKind() != pk24RGB) Picture.ConvertTo(pk24RGB);
    const TIOParams& p = IO.FileParams;
    Shown.FullWidth = Picture.Width(), Shown.FullHeight = Picture.Height();
    // Example: a stored 4000 x 3000 JPEG read at n = 4 comes out 1000 x 750. If it arrives as 750
    // x 1000, it was turned, and the full size becomes 3000 x 4000.
    if (const int n = p.JpegScaleApplied; n > 1) {
        // The decoder rounds each reduced edge up; the picture may have been turned upright.
        const bool Turned = (p.JpegFullWidth + n - 1) / n != Picture.Width() ||
                            (p.JpegFullHeight + n - 1) / n != Picture.Height();
        Shown.FullWidth = Turned ? p.JpegFullHeight : p.JpegFullWidth;
        Shown.FullHeight = Turned ? p.JpegFullWidth : p.JpegFullHeight;
    } else {
        // No decoder reduction took place here, so the full size is the size as read, and the
        // whole-factor reduction is applied now.
        ReduceBy(Picture, ReductionFor(Picture.Width(), Picture.Height(), MinEdge));
    }
    Shown.Exif = p;
    // The pixels are moved into a shared picture, which the cache entries and the posted result
    // then hold together.
    auto Kept = std::make_shared<TPicture>();
    Kept->TakeFrom(Picture);
    Shown.Picture = std::move(Kept);
    return Shown;
}

// ---- thumbnails ------------------------------------------------------------------------------

TThumbnailStamper::TThumbnailStamper(const TThumbnailMark& Mark)
    : FGeneration(Mark.Generation), FTokens(Mark.Tokens), FPlacement(Mark.Placement),
      FResize(Mark.Resize) {
    // Copies of the pictures: a picture is never read by two threads at once.
    if (Mark.Mark && !Mark.Mark->IsEmpty()) {
        TMark Own = *Mark.Mark;
        Own.Picture = std::make_shared<TPicture>();
        Own.Picture->CopyFrom(*Mark.Mark->Picture);
        FLayouts = std::make_unique<TMarkLayouts>(std::move(Own), FPlacement);
    }
    if (Mark.Fixed && !Mark.Fixed->IsEmpty()) {
        TMarkLayout Fixed;
        Fixed.Picture = std::make_shared<TPicture>();
        Fixed.Picture->CopyFrom(*Mark.Fixed);
        // A fixed mark has exactly one copy, at the given pixel corner, and its layout skips
        // LayOutMark.
        Fixed.Positions = {{Mark.FixedLeft, Mark.FixedTop}};
        Fixed.Opacity = Mark.FixedOpacity;
        FFixed = std::move(Fixed);
    }
}

// Lays the mark out for the full picture, or for its shrunk size, or for its own expanded token
// text. It then scales that layout to the thumbnail and stamps it. Layouts for up to 8 texts and 8
// scaled results are cached for the thumbnails that follow.
void TThumbnailStamper::Stamp(TPicture& Thumbnail, int FullWidth, int FullHeight,
                              const std::string& Path, int Number, const TExifMetadata& Exif) {
    if (Thumbnail.IsEmpty() || FullWidth <= 0 || FullHeight <= 0) return;
    // The size the run stamps: the whole picture, after the shrink it may ask for. A fixed
    // mark is merged at its pixel position before the shrink.
    int W = FullWidth, H = FullHeight;
    const TMarkLayout* Layout = nullptr;
    TMarkLayout FixedAtSize;
    if (FFixed) {
        FixedAtSize = *FFixed;
        FixedAtSize.Width = W, FixedAtSize.Height = H;
        Layout = &FixedAtSize;
    } else {
        // The resize applies only to a laid-out mark, so its scale follows the size the run
        // writes. A fixed mark keeps the full size.
        if (FResize.IsSet()) std::tie(W, H) = FittedSize(FullWidth, FullHeight, FResize);
        TMarkLayouts* Layouts = FLayouts.get();
        // The expanded text can differ per picture (path, number, Exif), so each distinct text
        // gets its own TMarkLayouts, built by FTokens->Make.
        if (FTokens) {
            const std::string Text =
                ExpandTokens(FTokens->Text, TokenValuesOf(Path, Number, Exif, FTokens->Today));
            Layouts = nullptr;
            for (auto& [Known, Kept] : FTokenLayouts)
                if (Known == Text) Layouts = Kept.get();
            if (!Layouts) {
                // At most 8 texts are kept, and the oldest is dropped first.
                if (FTokenLayouts.size() >= 8) FTokenLayouts.erase(FTokenLayouts.begin());
                FTokenLayouts.emplace_back(
                    Text, std::make_unique<TMarkLayouts>(FTokens->Make(Text), FPlacement));
                Layouts = FTokenLayouts.back().second.get();
                FScaled.clear(); // they may point into a layout dropped just now
            }
        }
        // No mark, or an empty one, leaves the thumbnail untouched.
        if (!Layouts || Layouts->Mark().IsEmpty()) return;
        Layout = &Layouts->For(W, H);
    }
    const int TW = Thumbnail.Width(), TH = Thumbnail.Height();
    // A fixed mark's entry never matches, because FixedAtSize lives only for this call, so it is
    // rescaled every time.
    auto Found = std::find_if(FScaled.begin(), FScaled.end(), [&](const TScaled& s) {
        return !FFixed && s.From == Layout && s.Width == TW && s.Height == TH;
    });
    if (Found == FScaled.end()) {
        if (FScaled.size() >= 8) FScaled.erase(FScaled.begin());
        // The scale is thumbnail width over stamped width. Example: 240 / 6000 = 0.04.
        FScaled.push_back({Layout, TW, TH, ScaledLayout(*Layout, double(TW) / W, TW, TH)});
        Found = FScaled.end() - 1;
    }
    StampMark(Found->Layout, Thumbnail);
}

// ---- the loader's threads
// ------------------------------------------------------------------------

namespace {

constexpr int PreviewThreads = 3;

} // namespace

// Starts three preview threads and at least one thumbnail thread, all sharing FLock and FWake.
TPictureLoader::TPictureLoader(TPost Post, int ThumbnailThreads) : FPost(std::move(Post)) {
    for (int i = 0; i < PreviewThreads; ++i) FThreads.emplace_back([this] { PreviewWorker(); });
    for (int i = 0; i < std::max(1, ThumbnailThreads); ++i)
        FThreads.emplace_back([this] { ThumbnailWorker(); });
}

// Under the lock, the pending work is emptied and FQuit is set, so waiting workers return.
// Clearing FAlive makes results already posted but not yet run do nothing. A worker that is
// mid-read finishes that read before it is joined.
TPictureLoader::~TPictureLoader() {
    {
        std::lock_guard Guard(FLock);
        FQuit = true;
        FThumbnailQueue.clear();
        FPreviewRequest.reset();
    }
    FAlive->store(false);
    FWake.notify_all();
    for (std::thread& Thread : FThreads) Thread.join();
}

// A newer request replaces one not yet taken. A preview already being read still completes and is
// posted.
void TPictureLoader::LoadPreview(const std::string& Path, int MinEdge) {
    {
        std::lock_guard Guard(FLock);
        FPreviewRequest = std::pair{Path, MinEdge};
    }
    FWake.notify_all();
}

// Replaces the pending queue, the mark and the size together. Requests already taken by workers
// finish with the old mark and size.
void TPictureLoader::LoadThumbnails(std::vector<TThumbnailRequest> Requests,
                                    std::shared_ptr<const TThumbnailMark> Mark, int Size) {
    {
        std::lock_guard Guard(FLock);
        FThumbnailQueue.assign(Requests.begin(), Requests.end());
        FThumbnailMark = std::move(Mark);
        FThumbnailSize = Size;
    }
    FWake.notify_all();
}

void TPictureLoader::StopThumbnails() {
    std::lock_guard Guard(FLock);
    FThumbnailQueue.clear();
}

// Callers hold FLock. A hit must match path and stamp, and the entry is moved to the back as most
// recently used. Example: an entry read at MinEdge 800 serves 600, but not 1000 and not 0, which
// asks for the whole picture.
std::optional<TShownPicture> TPictureLoader::FromCache(std::deque<TCached>& Cache,
                                                       const std::string& Path, int64_t Stamp,
                                                       int MinEdge) {
    for (auto i = Cache.begin(); i != Cache.end(); ++i) {
        if (i->Path != Path || i->Stamp != Stamp) continue;
        // A picture read whole serves every request; a reduced one those that ask no more.
        const bool Enough = i->MinEdge == 0 || (MinEdge > 0 && i->MinEdge >= MinEdge);
        if (!Enough) continue;
        TCached Entry = std::move(*i);
        Cache.erase(i);
        Cache.push_back(Entry);
        return Entry.Shown;
    }
    return std::nullopt;
}

void TPictureLoader::Keep(std::deque<TCached>& Cache, TCached Entry, size_t MaxEntries,
                          int64_t MaxPixels) {
    // Failed reads and files whose stamp could not be read are never cached.
    if (!Entry.Shown.Picture || Entry.Stamp < 0) return;
    // A sharper reading of the same file replaces the others.
    std::erase_if(Cache, [&](const TCached& c) { return c.Path == Entry.Path; });
    Cache.push_back(std::move(Entry));
    const auto Pixels = [&] {
        int64_t n = 0;
        for (const TCached& c : Cache)
            n += int64_t(c.Shown.Picture->Width()) * c.Shown.Picture->Height();
        return n;
    };
    // Evicts the oldest entries until both limits hold. The newest entry always stays, even if it
    // alone exceeds MaxPixels.
    while (Cache.size() > MaxEntries || (Cache.size() > 1 && Pixels() > MaxPixels))
        Cache.pop_front();
}

void TPictureLoader::PreviewWorker() {
    for (;;) {
        std::pair<std::string, int> Request;
        {
            std::unique_lock Guard(FLock);
            FWake.wait(Guard, [this] { return FQuit || FPreviewRequest; });
            if (FQuit) return;
            Request = std::move(*FPreviewRequest);
            FPreviewRequest.reset();
            // While this count is above zero, thumbnail workers keep waiting.
            ++FPreviewsReading;
        }
        const auto& [Path, MinEdge] = Request;
        const int64_t Stamp = FileStamp(Path);
        std::optional<TShownPicture> Shown;
        {
            std::lock_guard Guard(FLock);
            Shown = FromCache(FPreviewCache, Path, Stamp, MinEdge);
        }
        if (!Shown) {
            // Reads outside the lock and with no Stop flag, so a superseded preview is still read
            // to the end.
            Shown = ReadShownPicture(Path, MinEdge);
            std::lock_guard Guard(FLock);
            Keep(FPreviewCache, {Path, Stamp, MinEdge, *Shown}, PreviewCacheEntries,
                 PreviewCachePixels);
        }
        {
            std::lock_guard Guard(FLock);
            --FPreviewsReading;
        }
        FWake.notify_all(); // thumbnails waiting for the preview go on
        // Alive is captured by value, so the callback can check it even after the loader is gone.
        FPost([this, Alive = FAlive, Result = std::move(*Shown)] {
            if (Alive->load() && OnPreviewLoaded) OnPreviewLoaded(Result);
        });
    }
}

void TPictureLoader::ThumbnailWorker() {
    // Each thread keeps its own stamper, so its layout caches are never shared between threads.
    std::unique_ptr<TThumbnailStamper> Stamper;
    for (;;) {
        TThumbnailRequest Request;
        std::shared_ptr<const TThumbnailMark> Mark;
        int Size = 0;
        {
            std::unique_lock Guard(FLock);
            // Thumbnails wait while the preview is read: a click goes first.
            FWake.wait(Guard, [this] {
                return FQuit ||
                       (!FThumbnailQueue.empty() && FPreviewsReading == 0 && !FPreviewRequest);
            });
            if (FQuit) return;
            Request = std::move(FThumbnailQueue.front());
            FThumbnailQueue.pop_front();
            // The mark and size are taken with the request, under the same lock as the queue.
            Mark = FThumbnailMark;
            Size = FThumbnailSize;
        }
        TThumbnail Thumbnail;
        Thumbnail.Path = Request.Path;
        Thumbnail.Generation = Mark ? Mark->Generation : 0;
        const int64_t Stamp = FileStamp(Request.Path);
        std::optional<TShownPicture> Shown;
        {
            std::lock_guard Guard(FLock);
            Shown = FromCache(FThumbnailCache, Request.Path, Stamp, Size);
        }
        if (!Shown) {
            Shown = ReadShownPicture(Request.Path, Size);
            if (Shown->Picture) {
                // Kept at the thumbnail's size: the cache holds hundreds of them.
                TPicture& p = *Shown->Picture;
                // Example: 1000 x 750 with Size 256 gives Fit 0.256 and a target of 256 x 192.
                // ReduceBy(min(3, 3)) gives 334 x 250, which is then resampled to 256 x 192.
                const double Fit = std::min(1.0, double(Size) / std::max(p.Width(), p.Height()));
                const int W = std::max(1, int(std::lround(p.Width() * Fit)));
                const int H = std::max(1, int(std::lround(p.Height() * Fit)));
                if (W != p.Width() || H != p.Height()) {
                    // Integer division keeps the whole-factor step from going below W x H, and the
                    // resample does the rest.
                    ReduceBy(p, std::min(p.Width() / W, p.Height() / H));
                    auto Small = std::make_shared<TPicture>();
                    if (ResampleWithAlpha(p, *Small, W, H)) {
                        // Drops the alpha plane the resample adds when the source had none.
                        if (!p.HasAlphaPlane()) Small->DiscardAlphaPlane(false);
                        Shown->Picture = std::move(Small);
                    }
                }
            }
            std::lock_guard Guard(FLock);
            // The pixel budget is the entry count times a Size x Size square.
            Keep(FThumbnailCache, {Request.Path, Stamp, Size, *Shown}, ThumbnailCacheEntries,
                 int64_t(ThumbnailCacheEntries) * Size * Size);
        }
        if (!Shown->Picture) {
            Thumbnail.Reason = Shown->Reason;
        } else {
            // The stamp goes on a copy so that the cached picture stays unmarked. Transparency is
            // flattened onto white first.
            auto Picture = std::make_shared<TPicture>();
            Picture->CopyFrom(*Shown->Picture);
            if (Picture->HasAlphaPlane())
                Picture->DiscardAlphaPlane(true, RGBToColor(255, 255, 255));
            if (Mark) {
                // A new mark generation rebuilds the stamper along with its caches.
                if (!Stamper || Stamper->Generation() != Mark->Generation)
                    Stamper = std::make_unique<TThumbnailStamper>(*Mark);
                // The full-size edges are passed so that the mark lands on the thumbnail where it
                // lands on the full picture.
                Stamper->Stamp(*Picture, Shown->FullWidth, Shown->FullHeight, Request.Path,
                               Request.Number, Shown->Exif);
            }
            Thumbnail.Picture = std::move(Picture);
        }
        FPost([this, Alive = FAlive, Result = std::move(Thumbnail)] {
            if (Alive->load() && OnThumbnail) OnThumbnail(Result);
        });
    }
}

} // namespace korvo
