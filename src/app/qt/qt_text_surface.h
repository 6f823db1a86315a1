// TQtTextSurface: ITextSurface with QFont, QFontMetrics and QPainter. Needs a QGuiApplication.
#pragma once

#include "app/platform/text_surface.h"

#include <QFont>

#include <string>

namespace korvo {

/// The family drawn in place of the font family Name when Name is not installed
/// (InstalledFontFamily); empty when Name is installed or empty.
std::string SubstituteFontFamily(const std::string& Name);

class TQtTextSurface : public ITextSurface {
public:
    TQtTextSurface();
    void SetFont(const TFontSpec& Font) override;
    int TextWidth(const std::string& Text) override;
    int TextHeight(const std::string& Text) override;
    void FillRect(TPicture& Picture, int x1, int y1, int x2, int y2, TColor Color) override;
    void TextOut(TPicture& Picture, int x, int y, const std::string& Text,
                 TColor Background) override;

private:
    TFontSpec FSpec;
    QFont FFont;
};

/// The installed font family a text in Family is drawn with: Family itself when it is
/// installed (spelt as the font database spells it), else the family Qt's font matching puts
/// in its place (an alias such as Liberation Sans for Arial, else the default family).
std::string InstalledFontFamily(const std::string& Family);

} // namespace korvo
