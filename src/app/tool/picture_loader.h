// Pictures read to be shown, away from the window's thread: reduced where the format allows it
// (JPEG's DCT scaling), kept in a small cache; and the overview's thumbnails, stamped with the
// mark as the run lays it out on the whole picture.
#pragma once

#include "app/platform/tool_platform.h"
#include "app/tool/batch_run.h"
#include "app/tool/mark.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvo {

/// Reads Path upright, as the run reads it. With MinEdge > 0 a JPEG is decoded at 1/2, 1/4
/// or 1/8 of its size (the decoder's DCT scaling) while its shorter edge keeps at least
/// MinEdge pixels, and any other picture is read whole and then reduced by a whole factor to
/// no less than MinEdge; MinEdge 0 reads the whole picture. The result is pk24RGB, with the
/// file's alpha plane if it has one. When Stop turns true while a JPEG or other row-wise
/// reader is at work, the read is abandoned (no picture, Reason "stopped").
TShownPicture ReadShownPicture(const std::string& Path, int MinEdge,
                               const std::atomic<bool>* Stop = nullptr);

/// Picture (pk24RGB, its alpha plane too) reduced by Factor: each pixel the mean of a
/// Factor x Factor block (the last row and column of blocks take the pixels there are).
/// Factor below 2 leaves it alone.
void ReduceBy(TPicture& Picture, int Factor);

/// What the overview's thumbnails are stamped with: the window's mark at one moment, complete
/// in itself. Each stamper copies the pictures it uses, so threads never share one.
struct TThumbnailMark {
    /// Changes whenever the mark does: thumbnails of an older mark are stale.
    int Generation = 0;
    /// Per picture: the mark, or a text with tokens drawn for each picture, and the placement.
    std::optional<TMark> Mark;
    std::optional<TTokenMark> Tokens;
    TPlacement Placement;
    /// The run shrinks pictures before it stamps them: the mark is laid out on that size.
    TResize Resize;
    /// At fixed pixel positions: the upper layers as one picture, its top-left corner over
    /// every picture's own top-left corner at FixedLeft, FixedTop.
    std::shared_ptr<TPicture> Fixed;
    int FixedLeft = 0, FixedTop = 0, FixedOpacity = 255;
};

/// One thumbnail to make: the picture and its number in the run (the {序号} of a text).
struct TThumbnailRequest {
    std::string Path;
    int Number = 1;
    friend bool operator==(const TThumbnailRequest&, const TThumbnailRequest&) = default;
};

/// A finished thumbnail: pk24RGB fitting the size asked for, stamped with the mark of
/// Generation; no picture when the file could not be read (Reason says why).
struct TThumbnail {
    std::string Path;
    int Generation = 0;
    std::shared_ptr<TPicture> Picture;
    std::string Reason;
};

/// Stamps thumbnails with one mark, keeping the mark's layouts for the picture sizes it has
/// met (a folder of one camera's photographs lays the mark out once). One per thread.
class TThumbnailStamper {
public:
    explicit TThumbnailStamper(const TThumbnailMark& Mark);
    int Generation() const { return FGeneration; }
    /// Stamps Thumbnail, the picture at Path of FullWidth x FullHeight shown smaller: the mark
    /// is laid out on the whole picture (the size the run stamps, after its shrink) by
    /// LayOutMark, and each copy drawn at the thumbnail's scale.
    void Stamp(TPicture& Thumbnail, int FullWidth, int FullHeight, const std::string& Path,
               int Number, const TExifMetadata& Exif);

private:
    int FGeneration;
    std::unique_ptr<TMarkLayouts> FLayouts;
    std::optional<TTokenMark> FTokens;
    TPlacement FPlacement;
    TResize FResize;
    std::vector<std::pair<std::string, std::unique_ptr<TMarkLayouts>>> FTokenLayouts;
    std::optional<TMarkLayout> FFixed;
    struct TScaled {
        const TMarkLayout* From;
        int Width, Height;
        TMarkLayout Layout;
    };
    std::vector<TScaled> FScaled; // most recent last
};

/// The preview's background reader (IPictureLoader) and the overview's thumbnail maker. The
/// preview is read by threads of its own: a click is taken even while a slow picture (a large
/// HEIC) is still being read, and thumbnails wait while a preview is read. The last few
/// pictures read are kept, so going back and forth costs nothing.
class TPictureLoader : public IPictureLoader {
public:
    /// Hands a finished result to the window's thread; called from the worker threads.
    using TPost = std::function<void(std::function<void()>)>;
    explicit TPictureLoader(TPost Post, int ThumbnailThreads = 2);
    /// Waits for the reads in flight; their results are not handed on.
    ~TPictureLoader() override;
    TPictureLoader(const TPictureLoader&) = delete;
    TPictureLoader& operator=(const TPictureLoader&) = delete;

    void LoadPreview(const std::string& Path, int MinEdge) override;

    /// Makes thumbnails of Requests in order, Size pixels at most a side, stamped with Mark,
    /// in place of any asked for before; each is handed to OnThumbnail on the window's
    /// thread. The pictures, read reduced, are kept, so a new mark restamps them quickly.
    void LoadThumbnails(std::vector<TThumbnailRequest> Requests,
                        std::shared_ptr<const TThumbnailMark> Mark, int Size);
    /// Drops the thumbnails not yet started.
    void StopThumbnails();
    std::function<void(const TThumbnail&)> OnThumbnail;

    /// Pictures kept for the preview, and their pixels in all, at most.
    static constexpr size_t PreviewCacheEntries = 16;
    static constexpr int64_t PreviewCachePixels = 60'000'000;
    /// Reduced pictures kept for thumbnails.
    static constexpr size_t ThumbnailCacheEntries = 600;

private:
    struct TCached {
        std::string Path;
        int64_t Stamp = 0; // the file's size and time of change, mixed
        int MinEdge = 0;   // the reduction it was read at (0: whole)
        TShownPicture Shown;
    };
    void PreviewWorker();
    void ThumbnailWorker();
    std::optional<TShownPicture> FromCache(std::deque<TCached>& Cache, const std::string& Path,
                                           int64_t Stamp, int MinEdge);
    void Keep(std::deque<TCached>& Cache, TCached Entry, size_t MaxEntries, int64_t MaxPixels);

    TPost FPost;
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
    std::mutex FLock;
    std::condition_variable FWake;
    bool FQuit = false;
    // The newest preview request not yet started.
    std::optional<std::pair<std::string, int>> FPreviewRequest;
    int FPreviewsReading = 0;
    std::deque<TCached> FPreviewCache;
    // The thumbnails still to make, in order, and what they are made with.
    std::deque<TThumbnailRequest> FThumbnailQueue;
    std::shared_ptr<const TThumbnailMark> FThumbnailMark;
    int FThumbnailSize = 0;
    std::deque<TCached> FThumbnailCache;
    std::vector<std::thread> FThreads;
};

} // namespace korvo
