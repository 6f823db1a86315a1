// Binds an image I/O component to a layer view: the view's current layer picture becomes the
// component's target, and a load redraws the view.
#pragma once

#include "io/image_io.h"
#include "layers/layer_view.h"

namespace korvo {

/// From now on IO reads into and writes from View's current layer picture (whichever layer is
/// current at the time of the call), and every load ends with View.Redraw(). The view must
/// outlive the binding; DetachImageIO undoes it.
void AttachImageIO(TImageIO& IO, TLayerView& View);
/// IO goes back to a picture of its own.
void DetachImageIO(TImageIO& IO);

} // namespace korvo
