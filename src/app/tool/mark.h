// The watermark as one picture with alpha, laid out on each picture against that picture's own
// size: scaled, turned, placed at an anchor or repeated over the whole picture, and stamped.
#pragma once

#include "app/tool/placement.h"
#include "image/picture.h"
#include "layers/layer_view.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

/// A watermark ready to be laid out: a pk24RGB picture with an alpha plane, and the opacity
/// it is drawn with.
struct TMark {
    std::shared_ptr<TPicture> Picture;
    int Opacity = 255;
    /// When set, draws the mark afresh at Factor times Picture's size into Out (pk24RGB with
    /// alpha), so that a scaled mark is drawn at its final size rather than enlarged; false
    /// when it cannot, and the picture is resampled instead. May be called from several
    /// threads.
    std::function<bool(double Factor, TPicture& Out)> DrawAt = nullptr;
    bool IsEmpty() const { return !Picture || Picture->IsEmpty(); }
};

/// A mark prepared for pictures of one size: the picture scaled and turned as the placement
/// asks, and where its copies go.
struct TMarkLayout {
    std::shared_ptr<TPicture> Picture;
    std::vector<TAnchorPosition> Positions;
    int Opacity = 255;
    int Width = 0, Height = 0; ///< the size of the pictures it is for
    /// Per row of Picture, the columns from the first to past the last pixel that is not
    /// fully transparent (equal when the row is empty): a turned mark's corners are skipped.
    std::vector<std::pair<int, int>> Spans;
};

/// Lays Mark out for a W x H picture. The scale sets the mark's width to ScalePercent of the
/// shorter edge (height in proportion, at least one pixel): drawn at that size by DrawAt when
/// the mark has it (its width then as near as the font allows), else filtered with alpha
/// kept; then it is turned by Angle. The picture is shared with Mark when neither applies.
TMarkLayout LayOutMark(const TMark& Mark, const TPlacement& Placement, int W, int H);

/// Draws every copy of Layout onto Dest (pk24RGB), clipped at Dest's edges, each pixel moved
/// towards the mark by min(opacity, alpha) as a layer is merged. UseAlpha false ignores the
/// mark's alpha plane (a view whose alpha channel is switched off). Where Dest has an alpha
/// plane with transparent pixels, the mark is composited over those (BlendOver): over a fully
/// transparent pixel it shows at its own opacity; opaque pixels blend as above.
void StampMark(const TMarkLayout& Layout, TPicture& Dest, bool UseAlpha = true);

/// StampMark with the mark's alpha in use, for a frame of an animation (transparent in places:
/// the mark is laid over those pixels as StampMark lays it).
void StampMarkOver(const TMarkLayout& Layout, TPicture& Dest);

/// The layout drawn into a transparent picture of its pictures' size (pk24RGB with alpha),
/// for a preview layer or a saved layers file; Opacity is not applied.
void RenderLayout(const TMarkLayout& Layout, TPicture& Out);

/// Layout as it lands on the same picture shown Scale times its size (a reduced preview, a
/// thumbnail): the mark's picture resampled once by Scale (at least 1 x 1), every copy's
/// corner multiplied by Scale and rounded, for pictures of Width x Height (the scaled size,
/// as the caller has it). Positions come from the layout at full size, so the copies land
/// where the run puts them.
TMarkLayout ScaledLayout(const TMarkLayout& Layout, double Scale, int Width, int Height);

/// Layouts of one mark, kept for the last few picture sizes: a folder of one camera's
/// photographs prepares the mark once.
class TMarkLayouts {
public:
    TMarkLayouts(TMark Mark, TPlacement Placement)
        : FMark(std::move(Mark)), FPlacement(Placement) {}
    const TMarkLayout& For(int W, int H);
    const TMark& Mark() const { return FMark; }
    const TPlacement& Placement() const { return FPlacement; }

private:
    TMark FMark;
    TPlacement FPlacement;
    std::vector<TMarkLayout> FKept; // most recent last
};

/// One picture of Parts stacked top to bottom, each centred across, Gap pixels apart: a logo
/// above lines of text. Parts are pk24RGB, with or without alpha; the result has alpha.
bool StackMarks(const std::vector<TPicture*>& Parts, int Gap, TPicture& Out);

/// The upper layers of View as one mark, arranged as they lie over layer 0: a single layer is
/// its picture with its opacity; several are drawn into one picture with their opacities.
TMark MarkFromLayers(TLayerView& View);

/// The mark of a picture mark above lines of text (either may be null or empty), a third of the
/// text's height apart, drawn with Opacity; empty when both are.
TMark ComposeMark(TPicture* Text, TPicture* PictureMark, int Opacity);

/// Reads a picture file as a mark (pk24RGB with alpha; a PNG's soft edges are kept). False,
/// with Reason, when it cannot be read, or only in part ("read only in part: ...").
bool LoadPictureMark(const std::string& File, TPicture& Out, std::string& Reason);

} // namespace korvo
