// AttachImageIO: a layer view as the target of an image I/O component.
#include "layers/view_io.h"

namespace korvo {

void AttachImageIO(TImageIO& IO, TLayerView& View) {
    TLayerView* Target = &View;
    IO.SetTargetProvider([Target]() -> TPicture* {
        if (Target->LayerCount() == 0) return nullptr;
        return Target->CurrentLayer().Picture;
    });
    IO.OnLoaded = [Target](TImageIO&) { Target->Redraw(); };
}

void DetachImageIO(TImageIO& IO) {
    IO.SetTargetProvider(nullptr);
    IO.OnLoaded = nullptr;
}

} // namespace korvo
