// The processing frame of TImageProc around the effects of the image library.
#include "layers/image_proc.h"

namespace korvo {

// Keeps at most UndoLimit copies. For example, with a limit of 3 and three copies already saved,
// the oldest is dropped and the new one added, leaving three.
void TImageProc::SaveUndo(TPicture& Picture, const char* Caption) {
    // Pictures smaller than 2 x 2 get no copy, and OnSaveUndo is then not called.
    if (!AutoUndo || UndoLimit <= 0 || Picture.Width() < 2 || Picture.Height() < 2) return;
    auto Copy = std::make_unique<TPicture>();
    // Threshold 0 keeps the copy (and its alpha plane) in a temporary file, out of memory.
    Copy->MemoryThreshold = 0;
    Copy->SetLocation(stInTempFile);
    Copy->CopyFrom(Picture);
    // Records the layer the copy came from, or -1 when no view is attached.
    Copy->SourceLayerIndex = AttachedView ? AttachedView->CurrentLayerIndex() : -1;
    while (!FUndo.empty() && int(FUndo.size()) >= UndoLimit) FUndo.pop_front();
    FUndo.push_back(TUndoEntry{Caption, std::move(Copy)});
    if (OnSaveUndo) OnSaveUndo(*this, 1);
}

// Returns without saving a copy, running the operation or firing any callback when there is no
// view, no layer, or no picture in the current layer.
template <class TOperation> void TImageProc::Run(const char* Caption, TOperation&& Operation) {
    if (!AttachedView || AttachedView->LayerCount() == 0 || !AttachedView->CurrentLayer().Picture)
        return;
    TPicture& Picture = AttachedView->Picture();
    // The copy is taken before the operation, so it holds the state from before the change.
    SaveUndo(Picture, Caption);
    TProgressFunc Progress;
    // Without OnProgress, Progress stays an empty function object, and that is what the effect
    // receives.
    if (OnProgress) Progress = [this](int Percent) { OnProgress(*this, Percent); };
    Operation(Picture, Progress);
    AttachedView->Redraw();
    // Sends 100 at the end whatever the effect itself reported, and then calls OnFinishWork.
    if (OnProgress) OnProgress(*this, 100);
    if (OnFinishWork) OnFinishWork(*this);
}

void TImageProc::SetTransparentColors(TRGBPixel MinColor, TRGBPixel MaxColor, uint8_t Alpha) {
    // The lambda captures by reference, which works because Run calls it right away, before this
    // method returns.
    Run("SetTransparentColors", [&](TPicture& Picture, const TProgressFunc& Progress) {
        korvo::SetTransparentColors(Picture, MinColor, MaxColor, Alpha, Progress);
    });
}

void TImageProc::AddSoftShadow(double Radius, int OffsetX, int OffsetY, bool AdaptSize,
                               TColor ShadowColor) {
    Run("AddSoftShadow", [&](TPicture& Picture, const TProgressFunc& Progress) {
        korvo::AddSoftShadow(Picture, Radius, OffsetX, OffsetY, AdaptSize, ShadowColor, Progress);
    });
}

void TImageProc::AddInnerShadow(double Radius, int OffsetX, int OffsetY, TColor ShadowColor) {
    Run("AddInnerShadow", [&](TPicture& Picture, const TProgressFunc& Progress) {
        korvo::AddInnerShadow(Picture, Radius, OffsetX, OffsetY, ShadowColor, Progress);
    });
}

} // namespace korvo
