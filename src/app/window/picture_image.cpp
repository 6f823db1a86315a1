// TPicture to QImage: fast paths for the kinds the preview meets most (24-bit colour and grey),
// the library's own per-pixel conversion for the rest.
#include "app/window/picture_image.h"

#include <cstring>

namespace korvo {

int SampleStep(int Width, int Height, int64_t MaxPixels) {
    if (Width <= 0 || Height <= 0 || MaxPixels <= 0) return 1;
    int Step = 1;
    while ((int64_t(Width) + Step - 1) / Step * ((int64_t(Height) + Step - 1) / Step) > MaxPixels)
        ++Step;
    return Step;
}

QImage PictureToQImage(TPicture& Picture, int Step, bool UseAlpha) {
    if (Picture.IsEmpty() || Step < 1) return {};
    const int W = Picture.Width(), H = Picture.Height();
    const int OutW = (W + Step - 1) / Step, OutH = (H + Step - 1) / Step;
    const bool WithAlpha = UseAlpha && Picture.HasAlphaPlane();
    const TPixelKind Kind = Picture.PixelKind();
    if (Step == 1 && Kind == pk24RGB && !WithAlpha) {
        // Rows as they are (blue, green, red), then Qt's own converter: a picture shown in
        // the preview costs a copy, not a pass per pixel.
        QImage Rows(W, H, QImage::Format_BGR888);
        if (Rows.isNull()) return {};
        for (int y = 0; y < H; ++y)
            std::memcpy(Rows.scanLine(y), Picture.RowPointer(y), size_t(W) * 3);
        Picture.ReleaseMappedRow();
        return Rows.convertToFormat(QImage::Format_RGB32);
    }
    QImage Image(OutW, OutH, WithAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (Image.isNull()) return {};
    for (int oy = 0; oy < OutH; ++oy) {
        const int y = oy * Step;
        auto* Out = reinterpret_cast<QRgb*>(Image.scanLine(oy));
        if (Kind == pk24RGB || Kind == pk8g) {
            const uint8_t* Row = Picture.RowPointer(y);
            for (int ox = 0, x = 0; ox < OutW; ++ox, x += Step) {
                Out[ox] = Kind == pk24RGB ? qRgb(Row[3 * x + 2], Row[3 * x + 1], Row[3 * x])
                                          : qRgb(Row[x], Row[x], Row[x]);
            }
        } else {
            for (int ox = 0, x = 0; ox < OutW; ++ox, x += Step) {
                const TRGBPixel p = Picture.PixelAsRGB(x, y);
                Out[ox] = qRgb(p.r, p.g, p.b);
            }
        }
        if (WithAlpha) {
            const uint8_t* Alpha = Picture.AlphaPlane()->RowPointer(y);
            for (int ox = 0, x = 0; ox < OutW; ++ox, x += Step)
                Out[ox] = (Out[ox] & 0x00FFFFFFu) | (QRgb(Alpha[x]) << 24);
        }
    }
    return Image;
}

} // namespace korvo
