// ITextDrawing: text drawing as a program provides it. The program with Qt draws with Qt; the
// plain command-line program has none and hands the runs that draw text to the one that does.
#pragma once

#include "app/platform/text_surface.h"

#include <memory>
#include <string>

namespace korvo {

class ITextDrawing {
public:
    virtual ~ITextDrawing() = default;
    /// The family drawn in place of the font family Name when Name is not installed; empty
    /// when Name is installed or empty.
    virtual std::string SubstituteFontFamily(const std::string& Name) = 0;
    /// A new surface to measure and draw text on; one thread uses a surface at a time.
    virtual std::unique_ptr<ITextSurface> NewSurface() = 0;
};

/// Starts a program's text drawing (what it needs lives as long as the returned object).
using TStartTextDrawing = std::unique_ptr<ITextDrawing> (*)();

} // namespace korvo
