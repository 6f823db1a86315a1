// TQtTextSurface: text drawn straight into the picture's canvas bitmap where it is 24-bit,
// through a colour copy for the other kinds.
#include "app/qt/qt_text_surface.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <climits>
#include <cstring>
#include <functional>

namespace korvo {

namespace {

// TColor keeps red in the low byte, green in the next and blue in the third, and the masks drop
// any higher bits. For example, 0x0000FF gives QColor(255, 0, 0) and 0xFF0000 gives QColor(0, 0,
// 255).
QColor ToQColor(TColor Color) {
    return QColor(int(Color & 255), int((Color >> 8) & 255), int((Color >> 16) & 255));
}

// Runs Paint on a QImage that shows the picture's pixels and makes sure the picture ends up
// holding what was painted.
void PaintOn(TPicture& Picture, const std::function<void(QPainter&)>& Paint) {
    // An empty picture, or one without a bitmap, leaves Paint uncalled, so the draw has no effect
    // and no error is given.
    if (Picture.IsEmpty()) return;
    TBitmap* Bitmap = Picture.VclBitmapOf();
    if (!Bitmap) return;
    const int W = Picture.Width(), H = Picture.Height();
    if (Bitmap->BitCount() == 24) {
        // The QImage wraps the bitmap's own rows with the bitmap's stride, so the painter writes
        // straight into the picture and no copy back is needed. The fallback below fills its copy
        // in the same blue, green, red byte order.
        QImage Image(Bitmap->ScanLine(0), W, H, Bitmap->BytesPerLine(), QImage::Format_BGR888);
        QPainter Painter(&Image);
        // The painter is destroyed when the function returns, which ends painting before the
        // caller looks at the picture.
        Paint(Painter);
        return;
    }
    // QPainter cannot paint on 1- and 8-bit images: paint on a colour copy and map back.
    QImage Image(W, H, QImage::Format_BGR888);
    // Each pixel is fetched as RGB whatever its kind and stored blue first, as Format_BGR888 lays
    // it out.
    for (int y = 0; y < H; ++y) {
        uint8_t* Row = Image.scanLine(y);
        for (int x = 0; x < W; ++x) {
            TRGBPixel p = Picture.PixelAsRGB(x, y);
            Row[3 * x] = p.b, Row[3 * x + 1] = p.g, Row[3 * x + 2] = p.r;
        }
    }
    {
        // This scope destroys the painter before the read-back loop, so every stroke is in Image
        // when it is mapped back.
        QPainter Painter(&Image);
        Paint(Painter);
    }
    const TPixelKind Kind = Picture.PixelKind();
    for (int y = 0; y < H; ++y) {
        const uint8_t* In = Image.constScanLine(y);
        uint8_t* Out = Picture.RowPointer(y);
        for (int x = 0; x < W; ++x) {
            const TRGBPixel c{In[3 * x], In[3 * x + 1], In[3 * x + 2]};
            if (Kind == pk1g) {
                // Pixels are packed eight to a byte with the leftmost pixel in the top bit. For
                // example, x = 10 lands in byte 1 under mask 0x80 >> 2 = 0x20. A grey of 128 or
                // more sets the bit.
                const uint8_t Bit = uint8_t(0x80 >> (x & 7));
                if (GreyOf(c) >= 128)
                    Out[x >> 3] |= Bit;
                else
                    Out[x >> 3] &= uint8_t(~Bit);
            } else if (Kind == pk8g) {
                Out[x] = GreyOf(c);
            } else { // pk8p: the nearest palette entry
                // The squared RGB distance is compared only with '<', so on a tie the lower
                // palette index wins. With an empty palette every pixel becomes index 0.
                int Best = 0, BestDistance = INT32_MAX;
                for (int i = 0; i < Picture.PaletteCount(); ++i) {
                    TRGBPixel e = Picture.PaletteEntry(i);
                    int d = (e.r - c.r) * (e.r - c.r) + (e.g - c.g) * (e.g - c.g) +
                            (e.b - c.b) * (e.b - c.b);
                    if (d < BestDistance) Best = i, BestDistance = d;
                }
                Out[x] = uint8_t(Best);
            }
        }
    }
}

} // namespace

std::string SubstituteFontFamily(const std::string& Name) {
    const QString Family = QString::fromStdString(Name);
    // An empty result means no substitution: either the name is empty or the font database knows
    // the family.
    if (Family.isEmpty() || QFontDatabase::hasFamily(Family)) return {};
    return InstalledFontFamily(Name);
}

TQtTextSurface::TQtTextSurface() {
    SetFont(TFontSpec{});
}

void TQtTextSurface::SetFont(const TFontSpec& Font) {
    FSpec = Font;
    FFont = QFont(QString::fromStdString(Font.Name));
    // A positive PixelSize takes precedence. Otherwise the point size goes through PointsToPixels,
    // so the font is always sized in pixels.
    FFont.setPixelSize(Font.PixelSize > 0 ? Font.PixelSize : PointsToPixels(Font.Size));
    FFont.setBold(Font.Bold);
    FFont.setItalic(Font.Italic);
    FFont.setUnderline(Font.Underline);
    FFont.setStrikeOut(Font.StrikeOut);
    // With Antialias off, NoAntialias asks Qt for unsmoothed glyphs. TextOut also turns off the
    // painter's text antialiasing.
    FFont.setStyleStrategy(Font.Antialias ? QFont::PreferDefault : QFont::NoAntialias);
}

int TQtTextSurface::TextWidth(const std::string& Text) {
    // This is the advance of the whole string in the current font. TextHeight ignores its text and
    // gives the font's line height.
    return QFontMetrics(FFont).horizontalAdvance(QString::fromStdString(Text));
}

int TQtTextSurface::TextHeight(const std::string&) {
    return QFontMetrics(FFont).height();
}

void TQtTextSurface::FillRect(TPicture& Picture, int x1, int y1, int x2, int y2, TColor Color) {
    PaintOn(Picture, [&](QPainter& p) {
        // A QRect built from two corner points includes both corners. For example, x1 = 0 and x2 =
        // 9 fill 10 columns.
        p.fillRect(QRect(QPoint(x1, y1), QPoint(x2, y2)), ToQColor(Color));
    });
}

std::string InstalledFontFamily(const std::string& Family) {
    const QString Name = QString::fromStdString(Family);
    // A case-insensitive match returns the database's own spelling. Failing that, QFontInfo
    // reports the family Qt actually resolves for the name.
    for (const QString& Installed : QFontDatabase::families())
        if (Installed.compare(Name, Qt::CaseInsensitive) == 0) return Installed.toStdString();
    return QFontInfo(QFont(Name)).family().toStdString();
}

void TQtTextSurface::TextOut(TPicture& Picture, int x, int y, const std::string& Text,
                             TColor Background) {
    PaintOn(Picture, [&](QPainter& p) {
        p.setRenderHint(QPainter::TextAntialiasing, FSpec.Antialias);
        p.setFont(FFont);
        p.setPen(ToQColor(FSpec.Color));
        // Opaque mode paints Background behind the glyphs, so the text's cell is filled and not
        // blended over the picture.
        p.setBackgroundMode(Qt::OpaqueMode);
        p.setBackground(ToQColor(Background));
        // drawText takes a baseline, so adding the ascent makes y the top edge of the text,
        // matching TextHeight's box.
        p.drawText(x, y + QFontMetrics(FFont).ascent(), QString::fromStdString(Text));
    });
}

} // namespace korvo
