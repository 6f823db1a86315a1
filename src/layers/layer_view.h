// TLayer and TLayerView: the layer stack of a view and the merge of all layers into one picture.
#pragma once

#include "image/draw_scaled.h"
#include "image/picture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

class TLayerView;

enum TBackgroundStyle : uint8_t { bsSolid, bsChessboard };

/// The platform's button-face colour resolved once for every machine: (240, 240, 240).
constexpr TColor ButtonFaceColor = RGBToColor(240, 240, 240);

/// One layer: a picture placed over layer 0 at an integer position, optionally shown at a
/// display size of its own, with an opacity and the per-pixel alpha of its picture.
struct TLayer {
    TLayer() = default;
    ~TLayer();
    TLayer(const TLayer&) = delete;
    TLayer& operator=(const TLayer&) = delete;

    int32_t DisplayWidth = 0;  // 0: the picture's own width
    int32_t DisplayHeight = 0; // 0: the picture's own height
    TLayerView* Owner = nullptr;
    TPicture* Picture = nullptr;
    bool Visible = true;
    bool FrameVisible = true;
    int32_t Opacity = 255;
    int32_t Left = 0;
    int32_t Top = 0;
    TRect DrawnBox;
    bool ClipToBase = false;
    bool Fixed = false;
    bool Selectable = true;
    bool Magnifier = false;
    double Magnification = 2.0;
    uint8_t MagnifierShape = 0;
    uint8_t MagnifierSource = 1;
    uint8_t BlendMode = 0;
    std::vector<uint8_t> ExtraData; // its size is ExtraDataSize
    bool OwnsPicture = true;
    TResampleFilter ScaleFilter = rfNone;
    bool UseScaleFilter = false;
    std::string Name;
    bool IsMaskLayer = false;
    int32_t DrawnDest[4] = {0, 0, 0, 0};   // x, y, width, height of the last drawing
    int32_t DrawnSource[4] = {0, 0, 0, 0}; // the same in picture pixels
    bool DimOutside = false;

    int32_t ExtraDataSize() const { return int32_t(ExtraData.size()); }
    /// DisplayWidth when set, else the picture's width; likewise the height.
    int EffectiveWidth() const;
    int EffectiveHeight() const;
};

/// A stack of layers with a current layer whose picture is the view's working picture. Works
/// without any screen; a screen view subscribes to OnRedraw.
class TLayerView {
public:
    TLayerView();
    ~TLayerView();
    TLayerView(const TLayerView&) = delete;
    TLayerView& operator=(const TLayerView&) = delete;

    int LayerCount() const { return int(FLayers.size()); }
    TLayer& GetLayer(int Index) { return *FLayers.at(size_t(Index)); }
    const TLayer& GetLayer(int Index) const { return *FLayers.at(size_t(Index)); }
    int CurrentLayerIndex() const { return FCurrent; }
    TLayer& CurrentLayer() { return GetLayer(FCurrent); }
    /// The current layer's picture: loading, effects and text drawing act on it.
    TPicture& Picture() { return *CurrentLayer().Picture; }

    /// Makes a layer current, walking down to the nearest Selectable layer (or layer 0).
    void SetCurrentLayer(int Index);
    /// Adds a layer on top with a picture like the working picture filled with Background,
    /// makes it current and returns its index.
    int AddLayer();
    /// Removes a layer (and a mask layer directly above it); ignored for a single layer.
    void RemoveLayer(int Index);
    /// Removes every layer but layer 0 and fills layer 0's picture with Background.
    void ClearLayers();
    /// Flattens all layers into layer 0: a pk24RGB picture without alpha plane, enlarged to
    /// the right and downwards by layers that stick out (unless ClipToBase).
    void MergeAllLayers();
    /// The width and height MergeAllLayers would give, without the int limit.
    struct TMergedSize {
        int64_t Width = 0, Height = 0;
    };
    TMergedSize MergedSize() const;
    /// Draws every visible layer onto Canvas (pk24RGB) at 1:1 with layer 0's origin at the
    /// canvas origin.
    void RenderLayers(TPicture& Canvas);
    /// Writes every layer's fields and picture (zlib-compressed raw picture stream) into a
    /// layers file "PICTURELAYERS" version 6, replacing the file. Only payload code -1 exists.
    /// False, with a reason, when the file cannot be written.
    bool SaveLayersFile(const std::string& FileName, int PayloadCode = -1,
                        std::string* Reason = nullptr);
    /// Reads a layers file into the view. Returns false, with a reason, and leaves the view as
    /// it was when the file is missing, not a layers file, or damaged (truncated records,
    /// counts or offsets beyond the file, bad compressed data).
    bool LoadLayersFile(const std::string& FileName, std::string* Reason = nullptr);
    /// The same two in memory: the bytes a layers file holds.
    bool SaveLayersData(std::vector<uint8_t>& Data, int PayloadCode = -1,
                        std::string* Reason = nullptr);
    bool LoadLayersData(const std::vector<uint8_t>& Data, std::string* Reason = nullptr);

    /// Sets every field to its default except Owner, Picture, OwnsPicture, ScaleFilter,
    /// UseScaleFilter and Name.
    static void ResetLayer(TLayer& Layer);

    /// Asks the screen view (if any) to repaint.
    void Redraw();
    std::function<void()> OnRedraw;

    /// Fills new layer pictures and the merge area no layer covers.
    TColor Background = ButtonFaceColor;
    TBackgroundStyle BackgroundStyle = bsSolid;
    bool EnableAlphaChannel = true;
    TResampleFilter ZoomFilter = rfNone;

    /// A layer narrower than this and lower than this is never drawn.
    static constexpr int MinimumDrawableSize = 2;

private:
    void DrawLayer(TPicture& Canvas, int Index, bool First);
    std::vector<std::unique_ptr<TLayer>> FLayers;
    int FCurrent = 0;
};

} // namespace korvo
