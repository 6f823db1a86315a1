// TImageProc: runs the watermark effects on the working picture of a layer view, inside one
// processing frame (undo copy, progress, repaint, finish).
#pragma once

#include "image/effects.h"
#include "image/picture.h"
#include "layers/layer_view.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace korvo {

/// One saved state of a picture, taken before an operation.
struct TUndoEntry {
    std::string Caption;               // the operation's name: "AddSoftShadow" ...
    std::unique_ptr<TPicture> Picture; // pixels, palette and alpha plane, in a temporary file
};

/// The image processor of a view. Every operation acts in place on the picture of the attached
/// view's current layer (`AttachedView->Picture()`) and runs in this frame:
/// 1. nothing happens without a view or picture;
/// 2. with AutoUndo, UndoLimit > 0 and a picture of at least 2 x 2 pixels, a copy of the picture
///    is kept in a temporary file under the operation's caption, the oldest copies being
///    dropped so that at most UndoLimit remain, and OnSaveUndo is called with source 1;
/// 3. the operation runs, reporting progress through OnProgress;
/// 4. the view is redrawn, OnProgress gets 100 and OnFinishWork is called.
class TImageProc {
public:
    explicit TImageProc(TLayerView* View = nullptr) : AttachedView(View) {}

    TLayerView* AttachedView = nullptr;
    bool AutoUndo = true;
    int UndoLimit = 1;
    /// Convert pictures an operation cannot take; the three effects take every kind.
    bool AutoConvertFormat = true;

    std::function<void(TImageProc& Sender, int Percent)> OnProgress;
    std::function<void(TImageProc& Sender)> OnFinishWork;
    /// Source 1: a picture copy was saved.
    std::function<void(TImageProc& Sender, int Source)> OnSaveUndo;

    /// Keys the pixels inside the colour box to Alpha (see korvo::SetTransparentColors).
    /// Caption "SetTransparentColors".
    void SetTransparentColors(TRGBPixel MinColor, TRGBPixel MaxColor, uint8_t Alpha);
    /// Outer glow (see korvo::AddSoftShadow). Caption "AddSoftShadow".
    void AddSoftShadow(double Radius, int OffsetX, int OffsetY, bool AdaptSize, TColor ShadowColor);
    /// Inner glow (see korvo::AddInnerShadow). Caption "AddInnerShadow".
    void AddInnerShadow(double Radius, int OffsetX, int OffsetY, TColor ShadowColor);

    /// Saved copies, oldest first. Each picture's SourceLayerIndex is the layer it came from.
    int UndoCount() const { return int(FUndo.size()); }
    const TUndoEntry& UndoEntry(int Index) const { return FUndo.at(size_t(Index)); }
    void ClearUndo() { FUndo.clear(); }

private:
    template <class TOperation> void Run(const char* Caption, TOperation&& Operation);
    void SaveUndo(TPicture& Picture, const char* Caption);

    std::deque<TUndoEntry> FUndo;
};

} // namespace korvo
